// Packets read ahead of the main loop and kept for it, in the order the
// demuxer gave them, with the end (end of file or error) met after them.
#pragma once

#include <cstddef>
#include <deque>

#include "engine/binding/ffapi.h"

class TPacketQueue {
 public:
  TPacketQueue() = default;
  ~TPacketQueue() { Clear(); }
  TPacketQueue(const TPacketQueue&) = delete;
  TPacketQueue& operator=(const TPacketQueue&) = delete;
  TPacketQueue(TPacketQueue&& other) noexcept;
  TPacketQueue& operator=(TPacketQueue&& other) noexcept;

  // Takes the packet's data over (the packet itself is left blank); false when
  // no packet could be allocated.
  bool PushMove(AVPacket* packet);
  // Moves the first packet into target; false when empty.
  bool PopInto(AVPacket* target);
  bool Empty() const { return packets_.empty(); }
  size_t Size() const { return packets_.size(); }
  const AVPacket* At(size_t index) const { return packets_[index]; }
  // Frees every packet and forgets the end.
  void Clear();

  // The library code that ended the read-ahead (AVERROR_EOF, AVERROR(EAGAIN),
  // an error), handed out once after the last packet; 0 for none.
  int end = 0;

 private:
  std::deque<AVPacket*> packets_;
};
