// A group of thread components and nested groups: counts its running threads,
// forwards their events upward and starts or stops all members at once.
#pragma once

#include <vector>

#include "workthread/workthreadbase.h"

namespace vq::workthread {

class TWorkThread;

class TWorkThreadGroup : public TWorkThreadBase {
  Q_OBJECT

 public:
  explicit TWorkThreadGroup(QObject* Owner = nullptr);
  ~TWorkThreadGroup() override;

  int CountRuning() const { return GetCountRuning(); }

  int ThreadItemsCount() const;
  TWorkThreadBase* ThreadItems(int Index) const;
  // The thread components of the whole member tree, taken when asked, so it
  // follows changes inside nested groups.
  std::vector<TWorkThread*> ThreadsList() const;
  int ThreadsCount() const;
  TWorkThread* Threads(int Index) const;

  using TWorkThreadBase::Start;
  void Start(void* Data) override;
  void Stop() override;
  void Suspend() override;
  void Resume() override;

  TWorkThreadUpdateNotifyEvent OnThreadUpdate;
  TWorkThreadDataNotifyEvent OnThreadStart;
  TWorkThreadDataNotifyEvent OnThreadTerminate;

  // True when Item is Group or one of Group's ancestors.
  static bool InGroupChain(const TWorkThreadGroup* Group, const TWorkThreadBase* Item);

 protected:
  friend class TWorkThread;

  bool GetRuning() const override { return CountRuning() > 0; }
  virtual int GetCountRuning() const;
  void NotifyGroupStarted(TWorkThreadGroup* Group) override;
  void NotifyGroupTerminated(TWorkThreadGroup* Group) override;
  bool AddToGroup(TWorkThreadGroup* Group) override;
  void RemoveFromGroup(TWorkThreadGroup* Group) override;

  bool AddThread(TWorkThread* AThread);
  bool AddThreadGroup(TWorkThreadGroup* AThreadGroup);
  void RemoveThread(TWorkThread* AThread);
  void RemoveThreadGroup(TWorkThreadGroup* AThreadGroup);

  void ThreadStarted(QObject* Sender, TWorkExecuteThread* Thread, void*& Data);
  void ThreadTerminated(QObject* Sender, TWorkExecuteThread* Thread, void*& Data);
  void ThreadUpdate(QObject* Sender, TWorkExecuteThread* Thread, void*& Data, int AUpdatePriority,
                    int PercentProgres);

 private:
  std::vector<TWorkThreadBase*> Items() const;
  bool AddItem(TWorkThreadBase* Item);
  void RemoveItem(TWorkThreadBase* Item);

  std::vector<TWorkThreadBase*> ThreadItemsList;
  int FCountRuning = 0;
};

}  // namespace vq::workthread
