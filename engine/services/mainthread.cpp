#include "engine/services/mainthread.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct QueuedCall {
  std::function<void()> fn;
  std::exception_ptr error;
  bool done = false;
  bool posted = false;  // nobody waits: an exception is logged
};

struct Dispatcher {
  std::mutex mutex;
  std::condition_variable doneCv;
  std::deque<std::shared_ptr<QueuedCall>> queue;
  std::thread::id mainThread;
  TMainThreadHost host;
  std::function<void(const std::string&)> reportPostedError;
};

Dispatcher& TheDispatcher() {
  static Dispatcher dispatcher;
  return dispatcher;
}

}  // namespace

void SetMainThread() {
  Dispatcher& d = TheDispatcher();
  std::lock_guard lock(d.mutex);
  d.mainThread = std::this_thread::get_id();
}

bool IsMainThread() {
  Dispatcher& d = TheDispatcher();
  std::lock_guard lock(d.mutex);
  return d.mainThread == std::this_thread::get_id();
}

void SetPostedCallErrorReporter(std::function<void(const std::string&)> report) {
  Dispatcher& d = TheDispatcher();
  std::lock_guard lock(d.mutex);
  d.reportPostedError = std::move(report);
}

void SetMainThreadHost(TMainThreadHost host) {
  Dispatcher& d = TheDispatcher();
  std::lock_guard lock(d.mutex);
  d.host = std::move(host);
}

void CallInMainThread(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  Dispatcher& d = TheDispatcher();
  auto call = std::make_shared<QueuedCall>();
  call->fn = fn;
  std::function<void()> wake;
  {
    std::lock_guard lock(d.mutex);
    d.queue.push_back(call);
    wake = d.host.wake;
  }
  if (wake) wake();
  // The caller takes the exception over under the lock, so it ends on the
  // thread that handles it: the main thread's copy of the call, dropped at any
  // time, no longer shares it through the exception's own reference count.
  std::exception_ptr error;
  {
    std::unique_lock lock(d.mutex);
    d.doneCv.wait(lock, [&] { return call->done; });
    error = std::move(call->error);
  }
  if (error) std::rethrow_exception(error);
}

void PostToMainThread(std::function<void()> fn) {
  Dispatcher& d = TheDispatcher();
  auto call = std::make_shared<QueuedCall>();
  call->fn = std::move(fn);
  call->posted = true;
  std::function<void()> wake;
  {
    std::lock_guard lock(d.mutex);
    d.queue.push_back(std::move(call));
    wake = d.host.wake;
  }
  if (wake) wake();
}

namespace {

void LogPostedCallError(const std::exception_ptr& error) {
  std::string message = "Unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  std::function<void(const std::string&)> report;
  {
    Dispatcher& d = TheDispatcher();
    std::lock_guard lock(d.mutex);
    report = d.reportPostedError;
  }
  const std::string text = "Exception in a main-thread call: " + message;
  try {
    if (report)
      report(text);
    else
      std::fprintf(stderr, "%s\n", text.c_str());
  } catch (...) {
    // Reporting must not break the queue.
  }
}

}  // namespace

void RunQueuedMainThreadCalls() {
  if (!IsMainThread()) return;
  Dispatcher& d = TheDispatcher();
  for (;;) {
    std::shared_ptr<QueuedCall> call;
    {
      std::lock_guard lock(d.mutex);
      if (d.queue.empty()) return;
      call = d.queue.front();
      d.queue.pop_front();
    }
    try {
      call->fn();
    } catch (...) {
      call->error = std::current_exception();
    }
    if (call->posted) {
      if (call->error) LogPostedCallError(call->error);
      continue;
    }
    {
      std::lock_guard lock(d.mutex);
      call->done = true;
    }
    d.doneCv.notify_all();
  }
}

void ProcessMessages(bool holdUserInput) {
  RunQueuedMainThreadCalls();
  std::function<void(bool)> pump;
  {
    Dispatcher& d = TheDispatcher();
    std::lock_guard lock(d.mutex);
    pump = d.host.pump;
  }
  if (pump) pump(holdUserInput);
  RunQueuedMainThreadCalls();
}
