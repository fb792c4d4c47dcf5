// A packet queue carries compressed packets from the read thread to one
// decoder: an unbounded FIFO under one lock, bounded from outside by the read
// thread's fill limits. Aborting wakes every blocked reader and fails every
// later read; flushing drops what is queued. The player's flush packet, put
// after a seek or flush, tells the decoder on the other side to reset.
//
// Not the converter's read-ahead queue (the global TPacketQueue): this one
// lives in the player's namespace and serves threads on both sides.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "engine/binding/ffapi.h"

namespace vq::player {

// What every queued packet adds to the accounted size besides its payload;
// the fill limits are tuned with it.
inline constexpr int kPacketNodeOverhead = 80;

class TPacketQueue {
 public:
  TPacketQueue() = default;
  ~TPacketQueue() { End(); }
  TPacketQueue(const TPacketQueue&) = delete;
  TPacketQueue& operator=(const TPacketQueue&) = delete;

  // Empty and not aborted: how a reopened stream gets a usable queue again.
  void Init();
  // Drops every queued packet; leaves the abort state and wakes nobody.
  void Flush();
  // Drops every queued packet; the queue may be initialised again.
  void End() { Flush(); }
  // Takes the packet over in every case (it is left blank), also when the
  // queue is aborted. The packet at flushPacket's address is queued as it
  // stands: decoders know it by its data pointer, and it owns nothing. 0, or
  // -1 when the payload could not be kept (the packet is then released).
  int Put(AVPacket* packet, const AVPacket* flushPacket);
  // Wakes every reader; no packet is handed out from now on.
  void Abort();
  // Moves the oldest packet into packet, which must be blank and which the
  // caller unrefs. 1 taken, 0 empty (only without block), -1 aborted.
  int Get(AVPacket* packet, bool block);

  // Read without the lock by the fill limits: they only steer how soon the
  // next packet is read.
  int NbPackets() const { return nb_packets_.load(std::memory_order_relaxed); }
  int Size() const { return size_.load(std::memory_order_relaxed); }
  bool Aborted() const { return abort_request_.load(std::memory_order_acquire); }

 private:
  struct TNode {
    AVPacket pkt;
    TNode* next = nullptr;
  };

  void FreeAllLocked();

  std::mutex mutex_;
  std::condition_variable cond_;
  TNode* first_ = nullptr;
  TNode* last_ = nullptr;
  std::atomic<int> nb_packets_{0};
  std::atomic<int> size_{0};
  std::atomic<bool> abort_request_{false};
};

}  // namespace vq::player
