// What the program's event loop does for the engine, for a benchmark's main
// thread: a call queued for the main thread wakes its wait at once, so the
// wait need not look every few milliseconds (each look would be CPU time
// charged to what is measured).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/services/mainthread.h"

class TMainThreadWake {
 public:
  using Clock = std::chrono::steady_clock;

  TMainThreadWake() {
    SetMainThreadHost({[this] {
                         {
                           std::lock_guard lock(mutex_);
                           woken_ = true;
                         }
                         wake_.notify_one();
                       },
                       [](bool) {}});
  }
  ~TMainThreadWake() { SetMainThreadHost({}); }
  TMainThreadWake(const TMainThreadWake&) = delete;
  TMainThreadWake& operator=(const TMainThreadWake&) = delete;

  // Forgets the wakes so far: called before the queued calls are run, so a
  // call queued after them ends the next wait.
  void Arm() {
    std::lock_guard lock(mutex_);
    woken_ = false;
  }
  void WaitUntil(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, until, [this] { return woken_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
};
