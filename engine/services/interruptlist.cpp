#include "engine/services/interruptlist.h"

#include <unistd.h>

#include <algorithm>
#include <optional>

namespace {

bool SameEntry(const TInterruptItem& item, uint32_t threadId, TObject* sender, const TInterruptProc& interrupt) {
  return item.ThreadID == threadId && item.Sender == sender && item.Interrupt.code == interrupt.code;
}

}  // namespace

TInterruptCB::~TInterruptCB() { Clear(); }

void TInterruptCB::Add(uint32_t threadId, TObject* sender, TInterruptProc interrupt) {
  std::lock_guard guard(lock_);
  const bool present = std::any_of(list_.begin(), list_.end(), [&](const TInterruptItem& item) {
    return SameEntry(item, threadId, sender, interrupt);
  });
  if (!present) list_.push_back(TInterruptItem{threadId, interrupt, sender});
}

void TInterruptCB::Remove(uint32_t threadId, TObject* sender, TInterruptProc interrupt) {
  std::lock_guard guard(lock_);
  const auto it = std::find_if(list_.begin(), list_.end(), [&](const TInterruptItem& item) {
    return SameEntry(item, threadId, sender, interrupt);
  });
  if (it != list_.end()) list_.erase(it);
}

void TInterruptCB::Clear() {
  std::lock_guard guard(lock_);
  list_.clear();
}

bool TInterruptCB::Interrupt(uint32_t threadId) {
  // The method may log through the main thread, which may itself be waiting
  // for this list; so it is called on a copy, outside the lock.
  std::optional<TInterruptItem> entry;
  {
    std::lock_guard guard(lock_);
    const auto it = std::find_if(list_.begin(), list_.end(),
                                 [threadId](const TInterruptItem& item) { return item.ThreadID == threadId; });
    if (it != list_.end()) entry = *it;
  }
  return entry && entry->Interrupt(entry->Sender);
}

std::vector<TInterruptItem>& TInterruptCB::LockList() {
  lock_.lock();
  return list_;
}

void TInterruptCB::UnlockList() { lock_.unlock(); }

TInterruptCB& InterruptCB() {
  static TInterruptCB* const list = new TInterruptCB();
  return *list;
}

uint32_t CurrentThreadID() {
  // The libraries ask for it on every read and at every packet they probe,
  // and a system call each time costs a probe a tenth of its time: a thread
  // asks the system once. (A child forked from a thread keeps that thread's
  // id, so the list sees it as the thread it continues.)
  thread_local const uint32_t id = uint32_t(gettid());
  return id;
}

int AVInterruptCallback(void*) { return InterruptCB().Interrupt(CurrentThreadID()) ? 1 : 0; }

AVIOInterruptCB InterruptCallbackStruct() { return AVIOInterruptCB{AVInterruptCallback, nullptr}; }

AVIOInterruptCB TInterruptGate::CallbackStruct() { return AVIOInterruptCB{AVOutputInterruptCallback, this}; }

int AVOutputInterruptCallback(void* opaque) {
  const auto* gate = static_cast<const TInterruptGate*>(opaque);
  if (!gate || !gate->IsOpen()) return 0;
  return AVInterruptCallback(nullptr);
}
