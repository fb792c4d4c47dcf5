#include "workthread/workexecutethread.h"

#include <QThread>
#include <array>
#include <cerrno>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

#include "workthread/workthread.h"

namespace vq::workthread {

namespace {

// Nice values by priority. Above normal would need privileges, so it stays at 0.
constexpr std::array<int, 7> kNiceByPriority = {19, 10, 5, 0, 0, 0, 0};

}  // namespace

TWorkExecuteThread::TWorkExecuteThread(TWorkThread* AThreadOwner, void* AUpdateData)
    : FThreadOwner(AThreadOwner), FUpdateData(AUpdateData) {}

TWorkExecuteThread::~TWorkExecuteThread() {
  Terminate();
  Join();
}

void TWorkExecuteThread::Launch() {
  FThread = std::thread([this] { Execute(); });
}

void TWorkExecuteThread::Join() {
  if (FThread.joinable()) FThread.join();
}

void TWorkExecuteThread::Release() {
  {
    std::lock_guard lock(FGateMutex);
    FStartOpen = true;
  }
  FGateChanged.notify_all();
}

void TWorkExecuteThread::Terminate() {
  {
    std::lock_guard lock(FGateMutex);
    FTerminated = true;
    FStartOpen = true;
    FSuspended = false;
  }
  FGateChanged.notify_all();
}

void TWorkExecuteThread::Suspend() {
  std::lock_guard lock(FGateMutex);
  if (!FTerminated) FSuspended = true;
}

void TWorkExecuteThread::Resume() {
  {
    std::lock_guard lock(FGateMutex);
    FSuspended = false;
  }
  FGateChanged.notify_all();
}

void TWorkExecuteThread::CheckSuspended() {
  std::unique_lock lock(FGateMutex);
  FGateChanged.wait(lock, [this] { return !FSuspended || FTerminated; });
}

void TWorkExecuteThread::ApplyPriority(TThreadPriority Priority) {
  const pid_t tid = FTid.load();
  if (tid == 0) return;
  const int nice = kNiceByPriority[static_cast<size_t>(Priority)];
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  // Lowering is always allowed; raising back needs privileges, so it is skipped.
  if (errno == 0 && nice > current) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

void TWorkExecuteThread::Execute() {
  FTid = gettid();
  ApplyPriority(FThreadOwner->Priority());
  {
    std::unique_lock lock(FGateMutex);
    FGateChanged.wait(lock, [this] { return FStartOpen; });
  }
  try {
    FThreadOwner->DoExecute();
  } catch (...) {
    FFatalException = std::current_exception();
  }
  FThreadOwner->PostWorkerEnd(this);
}

template <typename Call>
void TWorkExecuteThread::RunSynchronized(const Call& call) {
  if (Terminated()) return;
  if (QThread::currentThread() == FThreadOwner->thread()) {
    call();
    return;
  }
  struct TPending {
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    std::exception_ptr error;
  };
  auto pending = std::make_shared<TPending>();
  // Checked again on the main thread: a stop may come while the call waits,
  // and the component's destructor must not run user code.
  FThreadOwner->PostToMainThread([this, pending, &call] {
    if (!Terminated()) {
      try {
        call();
      } catch (...) {
        pending->error = std::current_exception();
      }
    }
    {
      std::lock_guard lock(pending->mutex);
      pending->done = true;
    }
    pending->ran.notify_all();
  });
  std::unique_lock lock(pending->mutex);
  pending->ran.wait(lock, [&] { return pending->done; });
  if (pending->error) std::rethrow_exception(pending->error);
}

void TWorkExecuteThread::Synchronize(const TNotifyEvent& Event) {
  if (Event) RunSynchronized([&] { Event(FThreadOwner); });
}

void TWorkExecuteThread::Synchronize(const TWorkThreadSynchroNotifyEvent& Event) {
  if (Event) RunSynchronized([&] { Event(FThreadOwner, this); });
}

void TWorkExecuteThread::Synchronize(const TWorkThreadNotifyEvent& Event) {
  if (Event) RunSynchronized([&] { Event(FThreadOwner, this); });
}

void TWorkExecuteThread::Synchronize(const TWorkThreadSynchroDataNotifyEvent& Event, void* Data) {
  if (!Event) return;
  RunSynchronized([&] {
    FData = Data;
    Event(FThreadOwner, this, FData);
  });
}

void TWorkExecuteThread::Synchronize(const TWorkThreadDataNotifyEvent& Event, void* Data) {
  if (!Event) return;
  RunSynchronized([&] {
    FData = Data;
    Event(FThreadOwner, this, FData);
  });
}

}  // namespace vq::workthread
