// Common base of the thread component and the thread group: group membership,
// update priority, the start/update/terminate events and the lock around them.
#pragma once

#include <QObject>
#include <atomic>
#include <mutex>

#include "workthread/workthreadtypes.h"

namespace vq::workthread {

class TWorkThreadGroup;

class TWorkThreadBase : public QObject {
  Q_OBJECT

 public:
  explicit TWorkThreadBase(QObject* Owner = nullptr);
  // Derived destructors leave the group themselves: leaving calls virtual
  // operations, which are gone by the time this destructor runs.
  ~TWorkThreadBase() override;
  TWorkThreadBase(const TWorkThreadBase&) = delete;
  TWorkThreadBase& operator=(const TWorkThreadBase&) = delete;

  bool Runing() const { return GetRuning(); }

  TWorkThreadGroup* ThreadGroup() const { return FThreadGroup.load(); }
  void SetThreadGroup(TWorkThreadGroup* Value);

  int UpdatePriority() const { return FUpdatePriority.load(); }
  void SetUpdatePriority(int Value) { FUpdatePriority = Value; }

  // Recursive: held around the user's events, which may pump messages in
  // which a queued event of the same object takes it again.
  std::recursive_mutex& UpdateCriticalSection() const { return FUpdateCriticalSection; }

  void Start() { Start(nullptr); }
  virtual void Start(void* Data) = 0;
  virtual void Stop() = 0;
  virtual void Suspend() = 0;
  virtual void Resume() = 0;

  TWorkThreadUpdateNotifyEvent OnUpdate;
  TWorkThreadDataNotifyEvent OnStart;
  TWorkThreadDataNotifyEvent OnTerminate;

 protected:
  friend class TWorkThreadGroup;

  virtual bool GetRuning() const = 0;
  virtual void NotifyGroupStarted(TWorkThreadGroup* Group) = 0;
  virtual void NotifyGroupTerminated(TWorkThreadGroup* Group) = 0;
  virtual bool AddToGroup(TWorkThreadGroup* Group) = 0;
  virtual void RemoveFromGroup(TWorkThreadGroup* Group) = 0;

 private:
  std::atomic<TWorkThreadGroup*> FThreadGroup{nullptr};
  std::atomic<int> FUpdatePriority{0};
  mutable std::recursive_mutex FUpdateCriticalSection;
};

}  // namespace vq::workthread
