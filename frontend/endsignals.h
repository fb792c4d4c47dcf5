// The signals that end the program from outside: a logout or shutdown
// (SIGTERM, SIGHUP), kill, Ctrl+C (SIGINT). The first is handed to the event
// loop, which ends the program in order; a second ends it at once.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

class TEndSignals : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; onSignal runs in the event loop after the first
  // signal. One instance per process; it must outlive everything that may
  // still be ending when a signal comes.
  explicit TEndSignals(std::function<void()> onSignal, QObject* parent = nullptr);
  // Puts the handlers found at construction back.
  ~TEndSignals() override;
  TEndSignals(const TEndSignals&) = delete;
  TEndSignals& operator=(const TEndSignals&) = delete;

 private:
  void Wake();

  std::function<void()> onSignal_;
  int wakeRead_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};
