#include "workthread/workthread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/workthread/pumpsupport.h"
#include "workthread/workexecutethread.h"

using namespace std::chrono_literals;
using namespace vq::workthread;

namespace {

// Event log shared between threads.
class TLog {
 public:
  void Add(const std::string& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back({entry, std::this_thread::get_id()});
  }
  std::vector<std::string> Entries() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& e : entries_) names.push_back(e.first);
    return names;
  }
  std::thread::id ThreadOf(const std::string& entry) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
      if (e.first == entry) return e.second;
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::thread::id>> entries_;
};

// Work that runs until stopped, reporting progress.
void RunUntilStopped(TWorkExecuteThread* worker, int percent = 42) {
  worker->SetPercentProgress(percent);
  while (!worker->Terminated()) std::this_thread::sleep_for(1ms);
}

const std::thread::id kMain = std::this_thread::get_id();

TEST(WorkThread, StartWithoutExecuteRunsOnStartInCallerAndEndsThroughEventLoop) {
  TWorkThread thread;
  TLog log;
  int starts = 0;
  bool startReturned = false;
  bool lockHeldInStart = false;
  int marker = 0, replaced = 0;
  void* dataInTerminate = nullptr;
  bool idleInTerminate = false;
  thread.OnStart = [&](QObject* sender, TWorkExecuteThread* worker, void*& data) {
    ++starts;
    EXPECT_EQ(sender, &thread);
    EXPECT_FALSE(startReturned);
    EXPECT_EQ(data, &marker);
    EXPECT_EQ(worker->UpdateData(), &marker);
    std::thread probe([&] {
      lockHeldInStart = !thread.UpdateCriticalSection().try_lock();
      if (!lockHeldInStart) thread.UpdateCriticalSection().unlock();
    });
    probe.join();
    data = &replaced;
    log.Add("start");
    // On the main thread a synchronised call is a direct one.
    worker->Synchronize(TNotifyEvent([&](QObject*) { log.Add("direct"); }));
  };
  thread.OnTerminate = [&](QObject*, TWorkExecuteThread* worker, void*& data) {
    ASSERT_NE(worker, nullptr);
    dataInTerminate = data;
    idleInTerminate = !thread.Runing();
    log.Add("terminate");
  };

  thread.Start(&marker);
  startReturned = true;
  EXPECT_TRUE(lockHeldInStart);
  EXPECT_TRUE(thread.Runing());
  thread.Start(&marker);  // the worker still exists: ignored
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"start", "direct"}));

  ASSERT_TRUE(PumpUntil([&] { return !thread.Runing(); }));
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"start", "direct", "terminate"}));
  EXPECT_EQ(log.ThreadOf("start"), kMain);
  EXPECT_EQ(log.ThreadOf("terminate"), kMain);
  EXPECT_EQ(dataInTerminate, &replaced);
  EXPECT_TRUE(idleInTerminate);
  EXPECT_FALSE(thread.Interrupted());
  EXPECT_EQ(thread.Thread(), nullptr);
}

TEST(WorkThread, FailedOnStartPropagatesAndLeavesComponentIdle) {
  TWorkThread thread;
  int starts = 0, executes = 0, terminates = 0;
  thread.OnStart = [&](QObject*, TWorkExecuteThread*, void*&) {
    if (++starts == 1) throw std::runtime_error("refused");
  };
  thread.OnExecute = [&](QObject*, TWorkExecuteThread*, void*&) { ++executes; };
  thread.OnTerminate = [&](QObject*, TWorkExecuteThread*, void*&) { ++terminates; };

  EXPECT_THROW(thread.Start(), std::runtime_error);
  ASSERT_TRUE(PumpUntil([&] { return !thread.Runing(); }));
  EXPECT_EQ(executes, 0);
  EXPECT_EQ(terminates, 1);
  EXPECT_TRUE(thread.Interrupted());

  thread.Start();
  EXPECT_EQ(starts, 2);
  ASSERT_TRUE(PumpUntil([&] { return !thread.Runing(); }));
  EXPECT_EQ(executes, 1);
  EXPECT_EQ(terminates, 2);
  EXPECT_FALSE(thread.Interrupted());
}

TEST(WorkThread, ExecuteRunsInWorkerSynchronizeInMainAndStopInterrupts) {
  TWorkThread thread;
  TLog log;
  std::atomic<bool> working{false};
  std::atomic<int> lateSyncs{0};
  int payload = 7;
  void* syncData = nullptr;
  TWorkExecuteThread* syncWorker = nullptr;
  thread.OnStart = [&](QObject*, TWorkExecuteThread*, void*&) { log.Add("start"); };
  thread.OnExecute = [&](QObject* sender, TWorkExecuteThread* worker, void*&) {
    EXPECT_EQ(sender, &thread);
    log.Add("execute");
    worker->Synchronize(TNotifyEvent([&](QObject* s) {
      EXPECT_EQ(s, &thread);
      log.Add("sync-plain");
    }));
    worker->Synchronize([&](TWorkThread*, TWorkExecuteThread* w) {
      syncWorker = w;
      log.Add("sync-thread");
    });
    worker->Synchronize(TWorkThreadDataNotifyEvent([&](QObject*, TWorkExecuteThread*, void*& data) {
                          syncData = data;
                          log.Add("sync-data");
                        }),
                        &payload);
    working = true;
    RunUntilStopped(worker);
    worker->Synchronize(TNotifyEvent([&](QObject*) { ++lateSyncs; }));
  };
  thread.OnTerminate = [&](QObject*, TWorkExecuteThread* worker, void*&) {
    EXPECT_TRUE(worker->Terminated());
    log.Add("terminate");
  };

  thread.Start();
  ASSERT_TRUE(PumpUntil([&] { return working.load(); }));
  PumpFor(20ms);
  EXPECT_TRUE(thread.Runing());
  thread.Stop();
  ASSERT_TRUE(PumpUntil([&] { return !thread.Runing(); }));

  EXPECT_EQ(log.Entries(),
            (std::vector<std::string>{"start", "execute", "sync-plain", "sync-thread", "sync-data", "terminate"}));
  EXPECT_NE(log.ThreadOf("execute"), kMain);
  for (const char* name : {"start", "sync-plain", "sync-thread", "sync-data", "terminate"})
    EXPECT_EQ(log.ThreadOf(name), kMain) << name;
  EXPECT_NE(syncWorker, nullptr);
  EXPECT_EQ(syncData, &payload);
  EXPECT_EQ(lateSyncs, 0);
  EXPECT_TRUE(thread.Interrupted());
}

TEST(WorkThread, ExceptionsReachTheThreadThatAsked) {
  TWorkThread thread;
  std::atomic<bool> syncErrorCaught{false};
  bool fatalSeen = false;
  thread.OnExecute = [&](QObject*, TWorkExecuteThread* worker, void*&) {
    try {
      worker->Synchronize(TNotifyEvent([](QObject*) { throw std::runtime_error("in main"); }));
    } catch (const std::runtime_error&) {
      syncErrorCaught = true;
    }
    throw std::logic_error("work failed");
  };
  thread.OnTerminate = [&](QObject*, TWorkExecuteThread* worker, void*&) {
    fatalSeen = static_cast<bool>(worker->FatalException());
  };
  thread.Start();
  ASSERT_TRUE(PumpUntil([&] { return !thread.Runing(); }));
  EXPECT_TRUE(syncErrorCaught);
  EXPECT_TRUE(fatalSeen);
}

TEST(WorkThread, UpdatesOnlyWhenEnabledAndCarryProgress) {
  TWorkThread thread;
  thread.SetRefreshInterval(5);
  std::atomic<int> updates{0};
  int lastPercent = -1;
  thread.OnExecute = [](QObject*, TWorkExecuteThread* worker, void*&) { RunUntilStopped(worker, 42); };
  thread.OnUpdate = [&](QObject*, TWorkExecuteThread*, void*&, int percent) {
    ++updates;
    lastPercent = percent;
  };
  thread.Start();
  PumpFor(80ms);
  EXPECT_EQ(updates, 0);

  thread.SetUpdateEnabled(true);
  EXPECT_TRUE(PumpUntil([&] { return updates >= 3 && lastPercent == 42; }));
  thread.Stop();
  ASSERT_TRUE(PumpUntil([&] { return !thread.Runing(); }));
  const int afterEnd = updates;
  PumpFor(40ms);
  EXPECT_EQ(updates, afterEnd);
}

TEST(WorkThread, StartFromAnotherThreadAndEnableUpdatesFromWorker) {
  TWorkThread thread;
  thread.SetRefreshInterval(5);
  TLog log;
  std::atomic<int> updates{0};
  thread.OnStart = [&](QObject*, TWorkExecuteThread*, void*&) { log.Add("start"); };
  thread.OnExecute = [&](QObject*, TWorkExecuteThread* worker, void*&) {
    thread.SetUpdateEnabled(true);
    RunUntilStopped(worker, 10);
  };
  thread.OnUpdate = [&](QObject*, TWorkExecuteThread*, void*&, int) {
    if (++updates == 1) log.Add("update");
  };
  std::thread starter([&] { thread.Start(); });
  starter.join();
  EXPECT_TRUE(PumpUntil([&] { return updates >= 2; }));
  thread.Stop();
  ASSERT_TRUE(PumpUntil([&] { return !thread.Runing(); }));
  EXPECT_NE(log.ThreadOf("start"), kMain);
  EXPECT_EQ(log.ThreadOf("update"), kMain);
}

TEST(WorkThread, OnStartPumpingWithQueuedUpdatesAndRestartDoesNotDeadlock) {
  TWorkThread thread;
  thread.SetRefreshInterval(1);
  thread.SetUpdateEnabled(true);
  int runs = 0, updatesInStart = 0;
  bool inStart = false;
  thread.OnUpdate = [&](QObject*, TWorkExecuteThread*, void*&, int) {
    if (inStart) ++updatesInStart;
  };
  thread.OnStart = [&](QObject*, TWorkExecuteThread*, void*&) {
    ++runs;
    inStart = true;
    PumpFor(30ms);
    inStart = false;
  };
  // The second run starts inside the first run's end event, under the same lock.
  thread.OnTerminate = [&](QObject*, TWorkExecuteThread*, void*&) {
    if (runs < 2) thread.Start();
  };
  thread.Start();
  ASSERT_TRUE(PumpUntil([&] { return runs == 2 && !thread.Runing(); }));
  EXPECT_GT(updatesInStart, 0);
}

TEST(WorkThread, SuspendIsACooperativePauseAndDestroyingSuspendedReturns) {
  auto thread = std::make_unique<TWorkThread>();
  std::atomic<int> ticks{0};
  thread->OnExecute = [&](QObject*, TWorkExecuteThread* worker, void*&) {
    while (!worker->Terminated()) {
      worker->CheckSuspended();
      ++ticks;
      std::this_thread::sleep_for(1ms);
    }
  };
  thread->Start();
  ASSERT_TRUE(PumpUntil([&] { return ticks > 3; }));
  thread->Suspend();
  std::this_thread::sleep_for(20ms);
  const int paused = ticks;
  std::this_thread::sleep_for(30ms);
  EXPECT_LE(ticks, paused + 1);  // at most the round that was under way
  thread->Resume();
  ASSERT_TRUE(PumpUntil([&] { return ticks > paused + 3; }));
  thread->Suspend();
  thread.reset();  // opens the pause gate, stops and joins
}

TEST(WorkThread, DestroyingWhileWorkerWaitsInSynchronizeRunsNoUserEvent) {
  auto thread = std::make_unique<TWorkThread>();
  std::atomic<bool> aboutToSync{false};
  int syncRuns = 0, terminates = 0;
  thread->OnExecute = [&](QObject*, TWorkExecuteThread* worker, void*&) {
    aboutToSync = true;
    worker->Synchronize(TNotifyEvent([&](QObject*) { ++syncRuns; }));
  };
  thread->OnTerminate = [&](QObject*, TWorkExecuteThread*, void*&) { ++terminates; };
  thread->Start();
  while (!aboutToSync) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);  // no pumping: the worker is now blocked
  thread.reset();
  PumpFor(20ms);
  EXPECT_EQ(syncRuns, 0);
  EXPECT_EQ(terminates, 0);
}

TEST(WorkThread, LowerPriorityLowersTheWorkersNiceValue) {
  TWorkThread thread;
  thread.SetPriority(TThreadPriority::tpLowest);
  std::atomic<int> nice{-100};
  thread.OnExecute = [&](QObject*, TWorkExecuteThread*, void*&) {
    nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  };
  thread.Start();
  ASSERT_TRUE(PumpUntil([&] { return !thread.Runing(); }));
  EXPECT_GE(nice, 10);
}

}  // namespace
