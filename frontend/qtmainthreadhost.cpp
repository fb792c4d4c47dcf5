#include "frontend/qtmainthreadhost.h"

#include <QCoreApplication>
#include <QEvent>
#include <mutex>

#include "engine/services/mainthread.h"

namespace {

const QEvent::Type kRunQueuedCalls = QEvent::Type(QEvent::registerEventType());

}  // namespace

QEventLoop::ProcessEventsFlags TQtMainThreadHost::PumpFlags(bool holdUserInput) {
  return holdUserInput ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents;
}

// Workers may still hold a copy of wake() after the host is gone, so they
// reach it only through this guarded pointer; the same lock hands each
// wake-up event over to the main thread.
struct TQtMainThreadHost::Target {
  std::mutex mutex;
  QObject* object = nullptr;
};

TQtMainThreadHost::TQtMainThreadHost() : target_(std::make_shared<Target>()) {
  target_->object = this;
  std::shared_ptr<Target> target = target_;
  SetMainThreadHost({[target] {
                       std::lock_guard lock(target->mutex);
                       if (target->object) QCoreApplication::postEvent(target->object, new QEvent(kRunQueuedCalls));
                     },
                     // processEvents never consumes a quit request: a quit that
                     // arrives while the main thread waits still ends exec().
                     [](bool holdUserInput) { QCoreApplication::processEvents(PumpFlags(holdUserInput)); }});
}

TQtMainThreadHost::~TQtMainThreadHost() {
  SetMainThreadHost({});
  std::lock_guard lock(target_->mutex);
  target_->object = nullptr;
}

void TQtMainThreadHost::customEvent(QEvent* event) {
  // The wake-up was made on the posting thread under this lock: the hand-off
  // does not rest on Qt's own locking of its event queue alone, which the
  // thread sanitizer cannot see.
  bool runQueue;
  {
    std::lock_guard lock(target_->mutex);
    runQueue = event->type() == kRunQueuedCalls;
  }
  if (runQueue) RunQueuedMainThreadCalls();
}
