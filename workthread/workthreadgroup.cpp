#include "workthread/workthreadgroup.h"

#include <algorithm>

#include "workthread/workthread.h"

namespace vq::workthread {

TWorkThreadGroup::TWorkThreadGroup(QObject* Owner) : TWorkThreadBase(Owner) {}

TWorkThreadGroup::~TWorkThreadGroup() {
  // Detaching edits the member list, so walk a copy.
  for (TWorkThreadBase* item : Items()) item->SetThreadGroup(nullptr);
  SetThreadGroup(nullptr);
}

std::vector<TWorkThreadBase*> TWorkThreadGroup::Items() const {
  std::lock_guard lock(UpdateCriticalSection());
  return ThreadItemsList;
}

int TWorkThreadGroup::ThreadItemsCount() const {
  std::lock_guard lock(UpdateCriticalSection());
  return static_cast<int>(ThreadItemsList.size());
}

TWorkThreadBase* TWorkThreadGroup::ThreadItems(int Index) const {
  std::lock_guard lock(UpdateCriticalSection());
  return ThreadItemsList.at(static_cast<size_t>(Index));
}

std::vector<TWorkThread*> TWorkThreadGroup::ThreadsList() const {
  std::vector<TWorkThread*> threads;
  for (TWorkThreadBase* item : Items()) {
    if (auto* thread = dynamic_cast<TWorkThread*>(item)) {
      threads.push_back(thread);
    } else if (auto* group = dynamic_cast<TWorkThreadGroup*>(item)) {
      std::vector<TWorkThread*> nested = group->ThreadsList();
      threads.insert(threads.end(), nested.begin(), nested.end());
    }
  }
  return threads;
}

int TWorkThreadGroup::ThreadsCount() const { return static_cast<int>(ThreadsList().size()); }

TWorkThread* TWorkThreadGroup::Threads(int Index) const { return ThreadsList().at(static_cast<size_t>(Index)); }

int TWorkThreadGroup::GetCountRuning() const {
  std::lock_guard lock(UpdateCriticalSection());
  return FCountRuning;
}

bool TWorkThreadGroup::InGroupChain(const TWorkThreadGroup* Group, const TWorkThreadBase* Item) {
  for (const TWorkThreadGroup* g = Group; g; g = g->ThreadGroup())
    if (g == Item) return true;
  return false;
}

bool TWorkThreadGroup::AddItem(TWorkThreadBase* Item) {
  if (InGroupChain(this, Item)) return false;
  {
    std::lock_guard lock(UpdateCriticalSection());
    if (std::find(ThreadItemsList.begin(), ThreadItemsList.end(), Item) != ThreadItemsList.end()) return false;
  }
  if (Item->Runing()) Item->NotifyGroupStarted(this);
  std::lock_guard lock(UpdateCriticalSection());
  ThreadItemsList.push_back(Item);
  return true;
}

void TWorkThreadGroup::RemoveItem(TWorkThreadBase* Item) {
  {
    std::lock_guard lock(UpdateCriticalSection());
    if (std::find(ThreadItemsList.begin(), ThreadItemsList.end(), Item) == ThreadItemsList.end()) return;
  }
  if (Item->Runing()) Item->NotifyGroupTerminated(this);
  std::lock_guard lock(UpdateCriticalSection());
  std::erase(ThreadItemsList, Item);
}

bool TWorkThreadGroup::AddThread(TWorkThread* AThread) { return AddItem(AThread); }
bool TWorkThreadGroup::AddThreadGroup(TWorkThreadGroup* AThreadGroup) { return AddItem(AThreadGroup); }
void TWorkThreadGroup::RemoveThread(TWorkThread* AThread) { RemoveItem(AThread); }
void TWorkThreadGroup::RemoveThreadGroup(TWorkThreadGroup* AThreadGroup) { RemoveItem(AThreadGroup); }

bool TWorkThreadGroup::AddToGroup(TWorkThreadGroup* Group) { return Group->AddThreadGroup(this); }
void TWorkThreadGroup::RemoveFromGroup(TWorkThreadGroup* Group) { Group->RemoveThreadGroup(this); }

void TWorkThreadGroup::NotifyGroupStarted(TWorkThreadGroup* Group) {
  if (!Group) return;
  for (TWorkThreadBase* item : Items()) item->NotifyGroupStarted(Group);
}

void TWorkThreadGroup::NotifyGroupTerminated(TWorkThreadGroup* Group) {
  if (!Group) return;
  for (TWorkThreadBase* item : Items()) item->NotifyGroupTerminated(Group);
}

void TWorkThreadGroup::Start(void* Data) {
  for (TWorkThreadBase* item : Items()) item->Start(Data);
}
void TWorkThreadGroup::Stop() {
  for (TWorkThreadBase* item : Items()) item->Stop();
}
void TWorkThreadGroup::Suspend() {
  for (TWorkThreadBase* item : Items()) item->Suspend();
}
void TWorkThreadGroup::Resume() {
  for (TWorkThreadBase* item : Items()) item->Resume();
}

void TWorkThreadGroup::ThreadStarted(QObject* Sender, TWorkExecuteThread* Thread, void*& Data) {
  int previous;
  {
    std::lock_guard lock(UpdateCriticalSection());
    previous = FCountRuning;
    FCountRuning = previous + 1;
    if (OnThreadStart) OnThreadStart(Sender, Thread, Data);
  }
  if (TWorkThreadGroup* parent = ThreadGroup()) parent->ThreadStarted(Sender, Thread, Data);
  if (previous == 0 && OnStart) OnStart(Sender, Thread, Data);
}

void TWorkThreadGroup::ThreadTerminated(QObject* Sender, TWorkExecuteThread* Thread, void*& Data) {
  int count;
  {
    std::lock_guard lock(UpdateCriticalSection());
    if (FCountRuning > 0) --FCountRuning;
    count = FCountRuning;
  }
  if (OnThreadTerminate) OnThreadTerminate(Sender, Thread, Data);
  if (TWorkThreadGroup* parent = ThreadGroup()) parent->ThreadTerminated(Sender, Thread, Data);
  if (count == 0 && OnTerminate) OnTerminate(Sender, Thread, Data);
}

void TWorkThreadGroup::ThreadUpdate(QObject* Sender, TWorkExecuteThread* Thread, void*& Data, int AUpdatePriority,
                                    int PercentProgres) {
  if (OnThreadUpdate) OnThreadUpdate(Sender, Thread, Data, PercentProgres);
  if (!OnUpdate) return;
  // The group's own update reports only the running members of the highest priority.
  for (TWorkThreadBase* item : Items())
    if (item->Runing() && item->UpdatePriority() > AUpdatePriority) return;
  OnUpdate(Sender, Thread, Data, PercentProgres);
}

}  // namespace vq::workthread
