// Backs the engine's main-thread dispatcher with Qt's event loop: a queued
// call posts an event whose handler runs the queue on the main thread, and a
// waiting main thread pumps Qt's events.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <memory>

class TQtMainThreadHost : public QObject {
 public:
  // Installs itself as the dispatcher's host; create on the main thread after
  // the application object.
  TQtMainThreadHost();
  // Uninstalls; a wake-up racing with this is dropped safely.
  ~TQtMainThreadHost() override;

  // What a pump asks of Qt's event loop: a wait that holds the user's input
  // back leaves clicks and keys queued until it is over.
  static QEventLoop::ProcessEventsFlags PumpFlags(bool holdUserInput);

 protected:
  void customEvent(QEvent* event) override;

 private:
  struct Target;
  std::shared_ptr<Target> target_;
};
