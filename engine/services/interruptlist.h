// Per-thread interrupts of blocking library I/O.
//
// The libraries ask a context's interrupt callback while a thread blocks in
// their I/O. Every context the engine opens carries the same callback, which
// asks one process-wide list for the entry of the calling thread, so a stop or
// a time-out of one job never aborts the I/O of another job or of the player.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/services/object.h"

// A method (code plus object) asked with its entry's sender; true aborts the
// blocking I/O now. Entries are told apart by the code only, as the object of
// a method is not part of its identity in the list.
struct TInterruptProc {
  using TCode = bool (*)(void* object, TObject* sender);
  TCode code = nullptr;
  void* object = nullptr;

  bool operator()(TObject* sender) const { return code && code(object, sender); }

  // TInterruptProc::Of<&TJob::Callback>(job): one code per member function.
  template <auto Method, typename T>
  static TInterruptProc Of(T* object) {
    return {[](void* o, TObject* sender) -> bool { return (static_cast<T*>(o)->*Method)(sender); }, object};
  }
};

struct TInterruptItem {
  uint32_t ThreadID = 0;
  TInterruptProc Interrupt;
  TObject* Sender = nullptr;
};

class TInterruptCB {
 public:
  TInterruptCB() = default;
  ~TInterruptCB();
  TInterruptCB(const TInterruptCB&) = delete;
  TInterruptCB& operator=(const TInterruptCB&) = delete;

  // A second entry with the same thread, sender and code is not added.
  void Add(uint32_t threadId, TObject* sender, TInterruptProc interrupt);
  // Removes the first entry with that thread, sender and code, if any.
  void Remove(uint32_t threadId, TObject* sender, TInterruptProc interrupt);
  void Clear();
  // Asks the thread's first entry (false without one). The method runs after
  // the list lock is released, so it may log, wait briefly or change the list.
  bool Interrupt(uint32_t threadId);

  // Holds the list still for a caller outside; pair every LockList with UnlockList.
  std::vector<TInterruptItem>& LockList();
  void UnlockList();

 private:
  std::recursive_mutex lock_;
  std::vector<TInterruptItem> list_;
};

// The process-wide list; it lives until the process ends, so a library thread
// that still polls during exit never meets a freed list.
TInterruptCB& InterruptCB();

// The kernel id of the calling thread, the key of the list.
uint32_t CurrentThreadID();

// The library's interrupt callback: 1 when the calling thread's first entry
// answers true, else 0.
int AVInterruptCallback(void* opaque);

// The callback record every input context the engine opens carries (set in
// ctx->interrupt_callback before avformat_open_input).
AVIOInterruptCB InterruptCallbackStruct();

// The gate of an output's I/O. Once a callback has answered true, the
// libraries fail every later write of that context, so on outputs the list is
// asked only while the gate is open: while the file is being opened. A stop
// then never cuts a trailer. The gate must outlive the I/O context it was
// handed to (the job keeps one per output slot).
class TInterruptGate {
 public:
  // For avio_open2(&oc->pb, url, AVIO_FLAG_WRITE, &cb, nullptr).
  AVIOInterruptCB CallbackStruct();
  void Open() { open_.store(true, std::memory_order_release); }
  void Close() { open_.store(false, std::memory_order_release); }
  bool IsOpen() const { return open_.load(std::memory_order_acquire); }

  // Opens the gate for the lifetime of the guard.
  class TScope {
   public:
    explicit TScope(TInterruptGate& gate) : gate_(gate) { gate_.Open(); }
    ~TScope() { gate_.Close(); }
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

   private:
    TInterruptGate& gate_;
  };

 private:
  std::atomic<bool> open_{false};
};

// The output callback: opaque is a TInterruptGate; a closed gate answers 0.
int AVOutputInterruptCallback(void* opaque);
