// Small helpers shared by the conversion loop's sources: printf-style texts,
// owners of library objects that free them on every exit path, and sums of
// times that cannot overflow.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "engine/binding/ffapi.h"

namespace transcode {

std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline std::string Sprintf(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  if (needed < 0) {
    va_end(again);
    return text;
  }
  if (size_t(needed) < sizeof small) {
    text.assign(small, size_t(needed));
  } else {
    text.resize(size_t(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(size_t(needed));
  }
  va_end(again);
  return text;
}

// The reason a failed write to oc gives: the error its I/O context met when
// it holds one (a full disk), since some muxers answer a failed write with an
// error of their own; else the muxer's. Outputs that write through no I/O
// context of their own have only the muxer's.
inline int WriteErrorOf(const AVFormatContext* oc, int ret) {
  if (ret < 0 && oc && oc->pb && oc->pb->error < 0) return oc->pb->error;
  return ret;
}

// A packet owned for one scope.
class TPacket {
 public:
  TPacket() : pkt_(ff::avcodec.av_packet_alloc()) {}
  ~TPacket() { ff::avcodec.av_packet_free(&pkt_); }
  TPacket(const TPacket&) = delete;
  TPacket& operator=(const TPacket&) = delete;
  AVPacket* get() const { return pkt_; }
  AVPacket* operator->() const { return pkt_; }
  explicit operator bool() const { return pkt_ != nullptr; }

 private:
  AVPacket* pkt_;
};

// A frame owned for one scope.
class TFrame {
 public:
  TFrame() : frame_(ff::avutil.av_frame_alloc()) {}
  ~TFrame() { ff::avutil.av_frame_free(&frame_); }
  TFrame(const TFrame&) = delete;
  TFrame& operator=(const TFrame&) = delete;
  AVFrame* get() const { return frame_; }
  AVFrame* operator->() const { return frame_; }
  explicit operator bool() const { return frame_ != nullptr; }

 private:
  AVFrame* frame_;
};

// A decoded subtitle, freed when the scope ends (also by an exception).
class TSubtitle {
 public:
  TSubtitle() = default;
  ~TSubtitle() { Free(); }
  TSubtitle(const TSubtitle&) = delete;
  TSubtitle& operator=(const TSubtitle&) = delete;
  AVSubtitle* get() { return &sub_; }
  void SetDecoded() { decoded_ = true; }
  bool Decoded() const { return decoded_; }
  void Free() {
    if (decoded_) ff::avcodec.avsubtitle_free(&sub_);
    decoded_ = false;
  }

 private:
  AVSubtitle sub_{};
  bool decoded_ = false;
};

constexpr AVRational kTimeBaseQ{1, AV_TIME_BASE};

// Sums and differences of times that would overflow are held at the largest
// or the smallest time; the value below the smallest is the libraries' "no
// time", which an overflow never becomes.
constexpr int64_t kLargestTime = std::numeric_limits<int64_t>::max();
constexpr int64_t kSmallestTime = std::numeric_limits<int64_t>::min() + 1;

inline int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kLargestTime : kSmallestTime;
  return sum;
}

inline int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? kLargestTime : kSmallestTime;
  return difference;
}

}  // namespace transcode
