#include "player/read/packetqueue.h"

#include <new>

namespace vq::player {

void TPacketQueue::Init() {
  std::lock_guard lock(mutex_);
  FreeAllLocked();
  abort_request_.store(false, std::memory_order_release);
}

void TPacketQueue::Flush() {
  std::lock_guard lock(mutex_);
  FreeAllLocked();
}

void TPacketQueue::FreeAllLocked() {
  for (TNode* node = first_; node;) {
    TNode* next = node->next;
    ff::avcodec.av_packet_unref(&node->pkt);
    delete node;
    node = next;
  }
  first_ = last_ = nullptr;
  nb_packets_.store(0, std::memory_order_relaxed);
  size_.store(0, std::memory_order_relaxed);
}

int TPacketQueue::Put(AVPacket* packet, const AVPacket* flushPacket) {
  auto* node = new (std::nothrow) TNode;
  if (!node) {
    if (packet != flushPacket) ff::avcodec.av_packet_unref(packet);
    return -1;
  }
  if (packet == flushPacket) {
    // No buffer behind it: releasing a copy releases nothing.
    node->pkt = *packet;
  } else {
    // The empty end-of-input packet stays empty: given a buffer, it would no
    // longer tell the decoder to drain.
    if (packet->data && ff::avcodec.av_packet_make_refcounted(packet) < 0) {
      ff::avcodec.av_packet_unref(packet);
      delete node;
      return -1;
    }
    node->pkt = AVPacket{};
    ff::avcodec.av_packet_move_ref(&node->pkt, packet);
  }
  {
    std::lock_guard lock(mutex_);
    if (last_)
      last_->next = node;
    else
      first_ = node;
    last_ = node;
    nb_packets_.fetch_add(1, std::memory_order_relaxed);
    size_.fetch_add(node->pkt.size + kPacketNodeOverhead, std::memory_order_relaxed);
  }
  cond_.notify_one();
  return 0;
}

void TPacketQueue::Abort() {
  {
    std::lock_guard lock(mutex_);
    abort_request_.store(true, std::memory_order_release);
  }
  cond_.notify_all();
}

int TPacketQueue::Get(AVPacket* packet, bool block) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Tested before the list: an aborted queue hands out nothing more.
    if (abort_request_.load(std::memory_order_relaxed)) return -1;
    if (TNode* node = first_) {
      first_ = node->next;
      if (!first_) last_ = nullptr;
      nb_packets_.fetch_sub(1, std::memory_order_relaxed);
      size_.fetch_sub(node->pkt.size + kPacketNodeOverhead, std::memory_order_relaxed);
      *packet = node->pkt;
      delete node;
      return 1;
    }
    if (!block) return 0;
    cond_.wait(lock);
  }
}

}  // namespace vq::player
