#include "workthread/workthread.h"

#include <QThread>
#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "workthread/workexecutethread.h"
#include "workthread/workthreadgroup.h"

namespace vq::workthread {

namespace {

// Runs the action when the scope ends, also on the way out of an exception.
template <typename Action>
class TScopeExit {
 public:
  explicit TScopeExit(Action action) : action_(std::move(action)) {}
  ~TScopeExit() { action_(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  Action action_;
};

}  // namespace

TWorkThread::TWorkThread(QObject* Owner) : TWorkThreadBase(Owner), FUpdateTimer(new QTimer(this)) {
  FUpdateTimer->setInterval(static_cast<int>(FRefreshInterval.load()));
  QObject::connect(FUpdateTimer, &QTimer::timeout, this, [this] { DoUpdate(); });
}

TWorkThread::~TWorkThread() {
  // Leaving while still running keeps the group's count right: the end below
  // reports to nobody.
  SetThreadGroup(nullptr);
  FTimerWanted = false;
  FUpdateTimer->stop();
  if (std::shared_ptr<TWorkExecuteThread> worker = CurrentWorker()) {
    FEndToClearThread = true;
    worker->Terminate();
    worker.reset();
    // The worker may be waiting in a synchronised call; its end, too, arrives
    // as a queued call.
    while (FExecuteThread.load()) {
      RunMainThreadCalls();
      if (FExecuteThread.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Releases any other thread still waiting in a synchronised call.
  RunMainThreadCalls();
}

void TWorkThread::PostToMainThread(std::function<void()> Call) {
  {
    std::lock_guard lock(FMainThreadCallsMutex);
    FMainThreadCalls.push_back(std::move(Call));
  }
  QMetaObject::invokeMethod(this, "RunMainThreadCalls", Qt::QueuedConnection);
}

void TWorkThread::RunMainThreadCalls() {
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(FMainThreadCallsMutex);
      if (FMainThreadCalls.empty()) return;
      call = std::move(FMainThreadCalls.front());
      FMainThreadCalls.pop_front();
    }
    call();
  }
}

std::shared_ptr<TWorkExecuteThread> TWorkThread::CurrentWorker() const {
  std::lock_guard lock(FWorkerMutex);
  return FWorker;
}

void TWorkThread::Start(void* Data) {
  std::shared_ptr<TWorkExecuteThread> worker;
  {
    std::lock_guard lock(FWorkerMutex);
    if (FExecuteThread.load()) return;
    worker = std::make_shared<TWorkExecuteThread>(this, Data);
    FWorker = worker;
    FExecuteThread = worker.get();
  }
  try {
    worker->Launch();
  } catch (...) {
    std::lock_guard lock(FWorkerMutex);
    FWorker.reset();
    FExecuteThread = nullptr;
    throw;
  }
  FInterrupted = false;
  NotifyGroupStarted(ThreadGroup());
  // Whatever OnStart does, the worker must run to its end, or the component
  // would stay running for good; after a failed start the work is skipped.
  bool started = false;
  TScopeExit release([&] {
    if (!started) worker->Terminate();
    worker->Release();
    if (UpdateEnabled()) SetTimerActive(true);
  });
  if (OnStart) {
    std::lock_guard lock(UpdateCriticalSection());
    OnStart(this, worker.get(), worker->UpdateData());
  }
  started = true;
}

void TWorkThread::Stop() {
  if (std::shared_ptr<TWorkExecuteThread> worker = CurrentWorker()) worker->Terminate();
}

void TWorkThread::Suspend() {
  if (std::shared_ptr<TWorkExecuteThread> worker = CurrentWorker()) worker->Suspend();
}

void TWorkThread::Resume() {
  if (std::shared_ptr<TWorkExecuteThread> worker = CurrentWorker()) worker->Resume();
}

void TWorkThread::SetPriority(TThreadPriority Value) {
  FPriority = Value;
  if (std::shared_ptr<TWorkExecuteThread> worker = CurrentWorker()) worker->ApplyPriority(Value);
}

void TWorkThread::SetUpdateEnabled(bool Value) {
  if (FUpdateEnabled.exchange(Value) == Value) return;
  SetTimerActive(Value);
}

void TWorkThread::SetRefreshInterval(uint32_t Value) {
  FRefreshInterval = Value;
  SetTimerActive(FTimerWanted.load());
}

void TWorkThread::SetTimerActive(bool Active) {
  FTimerWanted = Active;
  // The timer belongs to the main thread; from elsewhere the change goes
  // there. The queued call applies the latest wish, so order does not matter.
  if (QThread::currentThread() == thread())
    ApplyTimer();
  else
    PostToMainThread([this] { ApplyTimer(); });
}

void TWorkThread::ApplyTimer() {
  const int interval = static_cast<int>(std::min<uint32_t>(FRefreshInterval.load(), INT_MAX));
  if (FUpdateTimer->interval() != interval) FUpdateTimer->setInterval(interval);
  if (!FTimerWanted.load())
    FUpdateTimer->stop();
  else if (!FUpdateTimer->isActive())
    FUpdateTimer->start();
}

void TWorkThread::DoUpdate() {
  std::shared_ptr<TWorkExecuteThread> worker = CurrentWorker();
  if (!worker) return;
  if (TWorkThreadGroup* group = ThreadGroup())
    group->ThreadUpdate(this, worker.get(), worker->UpdateData(), UpdatePriority(), worker->PercentProgress());
  if (OnUpdate) {
    std::lock_guard lock(UpdateCriticalSection());
    OnUpdate(this, worker.get(), worker->UpdateData(), worker->PercentProgress());
  }
}

void TWorkThread::DoExecute() {
  TWorkExecuteThread* worker = Thread();
  if (!worker->Terminated() && OnExecute) OnExecute(this, worker, worker->UpdateData());
  FInterrupted = worker->Terminated();
}

void TWorkThread::PostWorkerEnd(TWorkExecuteThread* Worker) {
  PostToMainThread([this, Worker] { WorkerEnded(Worker); });
}

void TWorkThread::WorkerEnded(TWorkExecuteThread* Worker) {
  std::shared_ptr<TWorkExecuteThread> owned;
  {
    std::lock_guard lock(FWorkerMutex);
    if (FWorker.get() == Worker) owned = std::move(FWorker);
  }
  Worker->Join();
  if (FEndToClearThread.load())
    ClearThread(Worker);
  else
    DoTerminate(Worker);
}

void TWorkThread::DoTerminate(TWorkExecuteThread* Sender) {
  SetTimerActive(false);
  FExecuteThread = nullptr;
  FEndingThread = Sender;
  NotifyGroupTerminated(ThreadGroup());
  FEndingThread = nullptr;
  TScopeExit restoreTimer([this] {
    if (UpdateEnabled()) SetTimerActive(true);
  });
  if (OnTerminate) {
    std::lock_guard lock(UpdateCriticalSection());
    OnTerminate(this, Sender, Sender->UpdateData());
  }
}

void TWorkThread::ClearThread(TWorkExecuteThread*) { FExecuteThread = nullptr; }

void TWorkThread::NotifyGroupStarted(TWorkThreadGroup* Group) {
  TWorkExecuteThread* worker = Thread();
  if (Group && worker) Group->ThreadStarted(this, worker, worker->UpdateData());
}

void TWorkThread::NotifyGroupTerminated(TWorkThreadGroup* Group) {
  // During DoTerminate the component is already idle but the group still
  // receives the ending worker; otherwise (leaving a group) the running one.
  TWorkExecuteThread* worker = FEndingThread ? FEndingThread : Thread();
  if (Group && worker) Group->ThreadTerminated(this, worker, worker->UpdateData());
}

bool TWorkThread::AddToGroup(TWorkThreadGroup* Group) { return Group->AddThread(this); }

void TWorkThread::RemoveFromGroup(TWorkThreadGroup* Group) { Group->RemoveThread(this); }

}  // namespace vq::workthread
