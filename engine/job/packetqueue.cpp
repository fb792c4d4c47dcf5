#include "engine/job/packetqueue.h"

#include <utility>

TPacketQueue::TPacketQueue(TPacketQueue&& other) noexcept
    : end(std::exchange(other.end, 0)), packets_(std::move(other.packets_)) {
  other.packets_.clear();
}

TPacketQueue& TPacketQueue::operator=(TPacketQueue&& other) noexcept {
  if (this != &other) {
    Clear();
    packets_ = std::move(other.packets_);
    other.packets_.clear();
    end = std::exchange(other.end, 0);
  }
  return *this;
}

bool TPacketQueue::PushMove(AVPacket* packet) {
  AVPacket* kept = ff::avcodec.av_packet_alloc();
  if (!kept) return false;
  ff::avcodec.av_packet_move_ref(kept, packet);
  packets_.push_back(kept);
  return true;
}

bool TPacketQueue::PopInto(AVPacket* target) {
  if (packets_.empty()) return false;
  AVPacket* first = packets_.front();
  packets_.pop_front();
  ff::avcodec.av_packet_unref(target);
  ff::avcodec.av_packet_move_ref(target, first);
  ff::avcodec.av_packet_free(&first);
  return true;
}

void TPacketQueue::Clear() {
  // Packets only exist through the bound allocator, so it is bound here.
  for (AVPacket*& packet : packets_) ff::avcodec.av_packet_free(&packet);
  packets_.clear();
  end = 0;
}
