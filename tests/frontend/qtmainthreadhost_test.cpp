#include "frontend/qtmainthreadhost.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "engine/services/mainthread.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWatchdogExitCode = 99;

// Ends a stuck event loop with a code the tests can tell from a real quit.
class Watchdog {
 public:
  Watchdog() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [] { QCoreApplication::exit(kWatchdogExitCode); });
    timer_.start(5000);
  }

 private:
  QTimer timer_;
};

TEST(QtMainThreadHost, WorkerCallRunsFromTheEventLoop) {
  TQtMainThreadHost host;
  Watchdog watchdog;
  std::atomic<bool> ran{false};
  std::thread worker;
  QTimer::singleShot(0, [&] {
    worker = std::thread([&] {
      CallInMainThread([&] {
        ran = true;
        QCoreApplication::quit();
      });
    });
  });
  const int code = QCoreApplication::exec();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ran);
  // A worker still blocked here would have its call run by this pump.
  while (!ran) ProcessMessages();
  worker.join();
}

TEST(QtMainThreadHost, QuitDuringAPumpingWaitStillEndsTheLoop) {
  TQtMainThreadHost host;
  Watchdog watchdog;
  int callsRun = 0;
  bool waitFinished = false;
  std::thread worker;
  QTimer::singleShot(0, [&] {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    worker = std::thread([&, finished] {
      for (int i = 0; i < 2; ++i) CallInMainThread([&] { ++callsRun; });
      *finished = true;
    });
    // The quit arrives while the main thread waits for the worker.
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!*finished && std::chrono::steady_clock::now() < deadline) {
      ProcessMessages();
      std::this_thread::sleep_for(1ms);
    }
    waitFinished = *finished;
  });
  const int code = QCoreApplication::exec();
  EXPECT_TRUE(waitFinished);
  EXPECT_EQ(callsRun, 2);
  EXPECT_EQ(code, 0) << "the quit posted during the wait was lost";
  if (worker.joinable()) worker.join();
}

}  // namespace
