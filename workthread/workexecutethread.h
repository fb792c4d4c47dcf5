// The worker thread of a thread component. It waits at a start gate until the
// component releases it, runs the component's work, and hands its end to the
// main thread, which joins and frees it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <sys/types.h>
#include <thread>

#include "workthread/workthreadtypes.h"

namespace vq::workthread {

class TWorkExecuteThread {
 public:
  TWorkExecuteThread(TWorkThread* AThreadOwner, void* AUpdateData);
  ~TWorkExecuteThread();
  TWorkExecuteThread(const TWorkExecuteThread&) = delete;
  TWorkExecuteThread& operator=(const TWorkExecuteThread&) = delete;

  TWorkThread* ThreadOwner() const { return FThreadOwner; }
  void*& UpdateData() { return FUpdateData; }
  int PercentProgress() const { return FPercentProgress.load(); }
  void SetPercentProgress(int Value) { FPercentProgress = Value; }
  bool Terminated() const { return FTerminated.load(); }
  // What the work threw, once the worker has ended (read it in OnTerminate).
  std::exception_ptr FatalException() const { return FFatalException; }

  // Sets the terminated flag and opens the start and pause gates.
  void Terminate();
  // The work's safe point for a pause: waits while suspended and not terminated.
  void CheckSuspended();

  // Run the event in the main thread and wait for it; on the main thread they
  // are direct calls. Ignored once terminated or when the event is empty. What
  // the event throws is re-thrown here. A lambda whose sender is QObject* must
  // be wrapped in its event type, as it would fit two overloads.
  void Synchronize(const TNotifyEvent& Event);
  void Synchronize(const TWorkThreadSynchroNotifyEvent& Event);
  void Synchronize(const TWorkThreadNotifyEvent& Event);
  void Synchronize(const TWorkThreadSynchroDataNotifyEvent& Event, void* Data);
  void Synchronize(const TWorkThreadDataNotifyEvent& Event, void* Data);

 private:
  friend class TWorkThread;

  void Launch();
  void Release();
  void Suspend();
  void Resume();
  void Join();
  void ApplyPriority(TThreadPriority Priority);
  void Execute();
  template <typename Call>
  void RunSynchronized(const Call& call);

  TWorkThread* const FThreadOwner;
  void* FUpdateData;
  void* FData = nullptr;
  std::atomic<int> FPercentProgress{0};
  std::atomic<bool> FTerminated{false};
  std::exception_ptr FFatalException;
  std::atomic<pid_t> FTid{0};

  std::mutex FGateMutex;
  std::condition_variable FGateChanged;
  bool FStartOpen = false;
  bool FSuspended = false;

  std::thread FThread;
};

}  // namespace vq::workthread
