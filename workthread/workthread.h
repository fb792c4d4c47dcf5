// The thread component: runs OnExecute in a worker thread and reports the run's
// start (in the starting thread), periodic updates and end (in the main thread).
#pragma once

#include <QTimer>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "workthread/workthreadbase.h"

namespace vq::workthread {

class TWorkExecuteThread;

class TWorkThread : public TWorkThreadBase {
  Q_OBJECT

 public:
  explicit TWorkThread(QObject* Owner = nullptr);
  // Stops the worker, runs its pending main-thread calls (without the user's
  // events) until it is gone, and joins it.
  ~TWorkThread() override;

  using TWorkThreadBase::Start;
  // Does nothing while a worker exists. OnStart runs in the calling thread
  // before this returns; whatever it does, the worker is released afterwards.
  void Start(void* Data) override;
  // Asks the worker to end; does not wait.
  void Stop() override;
  // A cooperative pause: the work waits at TWorkExecuteThread::CheckSuspended.
  void Suspend() override;
  void Resume() override;

  bool Interrupted() const { return FInterrupted.load(); }
  TWorkExecuteThread* Thread() const { return FExecuteThread.load(); }

  uint32_t RefreshInterval() const { return FRefreshInterval.load(); }
  void SetRefreshInterval(uint32_t Value);
  TThreadPriority Priority() const { return FPriority.load(); }
  void SetPriority(TThreadPriority Value);
  bool UpdateEnabled() const { return FUpdateEnabled.load(); }
  void SetUpdateEnabled(bool Value);

  TWorkThreadDataNotifyEvent OnExecute;

 protected:
  friend class TWorkExecuteThread;

  bool GetRuning() const override { return FExecuteThread.load() != nullptr; }
  void NotifyGroupStarted(TWorkThreadGroup* Group) override;
  void NotifyGroupTerminated(TWorkThreadGroup* Group) override;
  bool AddToGroup(TWorkThreadGroup* Group) override;
  void RemoveFromGroup(TWorkThreadGroup* Group) override;

  virtual void DoUpdate();
  virtual void DoExecute();
  virtual void DoTerminate(TWorkExecuteThread* Sender);
  virtual void ClearThread(TWorkExecuteThread* Sender);

 private:
  // Queues a call for the main thread (this object's thread) and wakes it.
  void PostToMainThread(std::function<void()> Call);
  Q_INVOKABLE void RunMainThreadCalls();
  // The worker's last act: hands its end to the main thread.
  void PostWorkerEnd(TWorkExecuteThread* Worker);
  void WorkerEnded(TWorkExecuteThread* Worker);
  std::shared_ptr<TWorkExecuteThread> CurrentWorker() const;
  void SetTimerActive(bool Active);
  void ApplyTimer();

  // Calls from other threads wait here; the queued wake-up carries no data, so
  // everything the calls touch is handed over under this lock.
  std::mutex FMainThreadCallsMutex;
  std::deque<std::function<void()>> FMainThreadCalls;

  QTimer* FUpdateTimer;
  std::atomic<bool> FTimerWanted{false};
  std::atomic<uint32_t> FRefreshInterval{100};
  std::atomic<TThreadPriority> FPriority{TThreadPriority::tpNormal};
  std::atomic<bool> FUpdateEnabled{false};
  std::atomic<bool> FInterrupted{false};

  // The owning reference lives here until the worker's end has been handled;
  // code that may pump while using the worker holds its own reference.
  mutable std::mutex FWorkerMutex;
  std::shared_ptr<TWorkExecuteThread> FWorker;
  std::atomic<TWorkExecuteThread*> FExecuteThread{nullptr};
  // The worker whose end is being reported, so the group still receives it.
  TWorkExecuteThread* FEndingThread = nullptr;
  // Set by the destructor: the end then only clears the worker.
  std::atomic<bool> FEndToClearThread{false};
};

}  // namespace vq::workthread
