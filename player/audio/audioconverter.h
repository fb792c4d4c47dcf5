// Matches decoded audio to the device: every frame becomes interleaved signed
// 16-bit samples in the device's channel layout and rate. The converter is
// kept while frames keep their format, layout and rate, and made anew when
// they change; its output buffer only grows, with a tenth to spare for drift
// correction, so playing allocates nothing once it runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

struct AVFrame;
struct SwrContext;

namespace vq::player {

class TAudioConverter {
 public:
  TAudioConverter() = default;
  ~TAudioConverter();
  TAudioConverter(const TAudioConverter&) = delete;
  TAudioConverter& operator=(const TAudioConverter&) = delete;

  // The frame's samples converted into Data(): their size in bytes, or -1
  // with the reason in Error().
  int Convert(const AVFrame* frame, int deviceRate, int deviceChannels);
  // Drops the converter, and what it still held of earlier frames.
  void Reset();

  uint8_t* Data() { return buffer_.data(); }
  int Capacity() const { return int(buffer_.size()); }
  // The buffer's start, `bytes` of it zeroed (at least that much is there).
  uint8_t* Silence(int bytes);
  const std::string& Error() const { return error_; }

 private:
  bool Rebuild(const AVFrame* frame, AVChannelLayout& in, int deviceRate, int deviceChannels);
  void Reserve(int bytes);

  SwrContext* swr_ = nullptr;
  // What swr_ was made for.
  AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
  AVChannelLayout inLayout_{};
  int inRate_ = 0;
  int outRate_ = 0;
  int outChannels_ = 0;
  std::vector<uint8_t> buffer_;
  std::string error_;
};

}  // namespace vq::player
