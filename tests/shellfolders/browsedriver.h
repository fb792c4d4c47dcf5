// Drives a modal browse window from inside its own event loop: a zero-delay
// timer waits for the window to become the active modal widget, then acts.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <functional>

#include "shellfolders/browsewindow.h"

namespace vq::shellfolders::testing {

// Runs the event loop until done() or the time is up.
inline bool PumpUntil(const std::function<bool()>& done, int milliseconds = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// Acts on the first modal widget of type W that shows while it lives. Whatever
// the act leaves open is closed after it, so a failed expectation cannot hang
// the test.
template <typename W>
class TModalDriver {
 public:
  explicit TModalDriver(std::function<void(W&)> act) : act_(std::move(act)) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* window = qobject_cast<W*>(QApplication::activeModalWidget());
      if (!window) return;
      timer_.stop();
      act_(*window);
      ++acted_;
      if (window->isVisible()) window->reject();
    });
    timer_.start();
  }
  int Acted() const { return acted_; }

 private:
  std::function<void(W&)> act_;
  QTimer timer_;
  int acted_ = 0;
};

using TBrowseDriver = TModalDriver<TBrowseWindow>;

// The model lists in its own thread; selecting waits for the folder's listing.
inline bool WaitListed(const TBrowseWindow& window, const QString& folder) {
  return PumpUntil([&] { return window.IsListed(folder); });
}

}  // namespace vq::shellfolders::testing
