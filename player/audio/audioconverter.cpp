#include "player/audio/audioconverter.h"

#include <cstring>

#include "engine/binding/ffapi.h"

namespace vq::player {

namespace {

// Lengthening may add a tenth to a block: the buffer keeps room for it.
constexpr int kHeadroomPercent = 10;

std::string SampleFormatName(AVSampleFormat format) {
  const char* name = ff::avutil.av_get_sample_fmt_name(format);
  return name ? name : "unknown";
}

}  // namespace

TAudioConverter::~TAudioConverter() {
  Reset();
}

void TAudioConverter::Reset() {
  // Freed, not closed: a closed converter refuses every later call.
  if (swr_) ff::swresample.swr_free(&swr_);
  if (inLayout_.nb_channels) ff::avutil.av_channel_layout_uninit(&inLayout_);
  inFormat_ = AV_SAMPLE_FMT_NONE;
  inRate_ = outRate_ = outChannels_ = 0;
}

void TAudioConverter::Reserve(int bytes) {
  if (Capacity() >= bytes) return;
  buffer_.resize(size_t(bytes) + size_t(bytes) * kHeadroomPercent / 100);
}

uint8_t* TAudioConverter::Silence(int bytes) {
  Reserve(bytes);
  std::memset(buffer_.data(), 0, size_t(bytes));
  return buffer_.data();
}

bool TAudioConverter::Rebuild(const AVFrame* frame, AVChannelLayout& in, int deviceRate, int deviceChannels) {
  Reset();
  AVChannelLayout out{};
  ff::avutil.av_channel_layout_default(&out, deviceChannels);
  const AVSampleFormat format = AVSampleFormat(frame->format);
  const int ret = ff::swresample.swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, deviceRate, &in, format,
                                                     frame->sample_rate, 0, nullptr);
  ff::avutil.av_channel_layout_uninit(&out);
  if (ret < 0 || ff::swresample.swr_init(swr_) < 0) {
    if (swr_) ff::swresample.swr_free(&swr_);
    error_ = "Cannot convert " + SampleFormatName(format) + " sample format to " + SampleFormatName(AV_SAMPLE_FMT_S16) +
             " sample format";
    return false;
  }
  inFormat_ = format;
  ff::avutil.av_channel_layout_copy(&inLayout_, &in);
  inRate_ = frame->sample_rate;
  outRate_ = deviceRate;
  outChannels_ = deviceChannels;
  return true;
}

int TAudioConverter::Convert(const AVFrame* frame, int deviceRate, int deviceChannels) {
  // A layout the stream does not name is the usual one for its channel count.
  AVChannelLayout in{};
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    ff::avutil.av_channel_layout_default(&in, frame->ch_layout.nb_channels);
  else
    ff::avutil.av_channel_layout_copy(&in, &frame->ch_layout);
  const bool same = swr_ && inFormat_ == frame->format && inRate_ == frame->sample_rate && outRate_ == deviceRate &&
                    outChannels_ == deviceChannels && ff::avutil.av_channel_layout_compare(&inLayout_, &in) == 0;
  const bool ready = same || Rebuild(frame, in, deviceRate, deviceChannels);
  ff::avutil.av_channel_layout_uninit(&in);
  if (!ready) return -1;

  const int frameBytes = 2 * deviceChannels;
  const int most = ff::swresample.swr_get_out_samples(swr_, frame->nb_samples);
  if (most < 0) {
    error_ = "av_audio_convert() failed";
    return -1;
  }
  Reserve(most * frameBytes);
  uint8_t* out[] = {buffer_.data()};
  const int samples = ff::swresample.swr_convert(swr_, out, Capacity() / frameBytes,
                                                 const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (samples < 0) {
    error_ = "av_audio_convert() failed";
    return -1;
  }
  return samples * frameBytes;
}

}  // namespace vq::player
