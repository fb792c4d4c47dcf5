// The audio half of TFFDecoder: blocks of interleaved signed 16-bit samples.
#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/decoder/ffdecoder.h"
#include "engine/services/engineerror.h"
#include "engine/services/fflog.h"
#include "engine/services/strutils.h"

namespace {

constexpr const char* kUnit = "FFDecode";
constexpr int kLevelError = AV_LOG_ERROR;
constexpr int kLevelInfo = AV_LOG_INFO;
// A decoder that keeps failing without asking for packets is broken, not fed
// damaged data: after this many failures in a row the call gives up.
constexpr int kMaxReceiveErrors = 100;
constexpr int kBytesPerSample = 2;  // signed 16-bit, the one sample format handed out
// The block buffer grows at least to this and by half its size at a time,
// so a packet of many frames costs few reallocations.
constexpr int kMinBlockBuffer = 192000;

// The converter's settings: the filter the engine has always resampled with.
constexpr const char* kResamplerOptions[][2] = {
    {"filter_size", "16"}, {"phase_shift", "10"}, {"linear_interp", "0"}, {"cutoff", "0.8"}};

const char* SampleFormatName(int format) {
  const char* name = ff::avutil.av_get_sample_fmt_name(AVSampleFormat(format));
  return name ? name : "none";
}

}  // namespace

void TFFDecoder::SetDesireAudioChannels(int value) {
  if (value < 1) throw EEngineError(FormatStr("Invalid DesireAudioChannels %d", value));
  if (value == desireAudioChannels_) return;
  desireAudioChannels_ = value;
  FreeAudioResampler();
}

void TFFDecoder::SetDesireAudioSampleRate(int value) {
  if (value < 1) throw EEngineError(FormatStr("Invalid DesireAudioSampleRate %d", value));
  if (value == desireAudioSampleRate_) return;
  desireAudioSampleRate_ = value;
  FreeAudioResampler();
}

void TFFDecoder::ResetWaveInfo() {
  waveInfo_ = TWaveInfo();
  // The block's bytes are gone with it: a read must not start inside the old one.
  remainsAudioSize_ = 0;
}

void TFFDecoder::FreeAudioResampler() {
  if (resampler_ && ff::swresample.swr_free) ff::swresample.swr_free(&resampler_);
  resampler_ = nullptr;
  if (ff::avutil.av_channel_layout_uninit) ff::avutil.av_channel_layout_uninit(&resamplerInput_.layout);
  resamplerInput_ = ConverterInput();
}

int TFFDecoder::SelectAudioStream(int streamIndex) {
  if (!CheckSeekable()) return -1;
  int index = streamIndex;
  if (index < 0) index = desireAudioIndex_ >= 0 ? desireAudioIndex_ : FirstAudioStreamIndex();
  if (index < 0) {
    DoErrLog(kLevelError, "no audio stream.");
    return -1;
  }
  if (index >= StreamCount()) {
    DoErrLog(kLevelError, FormatStr("stream index #%d is invalid.", index));
    return -1;
  }
  if (FileHandle()->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    DoErrLog(kLevelError, FormatStr("stream #%d is not audio stream.", index));
    return -1;
  }
  if (index != desireAudioIndex_) {
    ResetWaveInfo();
    FreeAudioResampler();
  }
  desireAudioIndex_ = index;
  seekIndex_ = index;
  return index;
}

AVCodecContext* TFFDecoder::OpenAudioCodec(int streamIndex) {
  EngineAssert(FileHandle()->streams[streamIndex]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO, kUnit,
               "Stream is not an audio stream");
  return OpenCodec(audio_, streamIndex);
}

bool TFFDecoder::DecodeAudio(int streamIndex) {
  const int index = SelectAudioStream(streamIndex);
  if (index < 0) return false;
  if (eof_ && eofPkt_) {
    DoErrLog(kLevelInfo, "stream eof reached.");
    return false;
  }
  if (!OpenAudioCodec(index)) return false;
  lastPTS_ = AV_NOPTS_VALUE;

  // A block is what one packet decodes to; packets that give nothing are
  // passed over. At the end the decoder's rest and the converter's rest
  // make the last block.
  for (int errors = 0;;) {
    if (!audio_.drained && !FeedDecoder(audio_)) return false;
    const PacketFacts facts = audio_.packet;
    ResetWaveInfo();
    int used = 0;
    bool gotSamples = false;
    int64_t firstFramePts = AV_NOPTS_VALUE;
    int ret = 0;
    while ((ret = ff::avcodec.avcodec_receive_frame(audio_.codec, frame_)) >= 0) {
      if (!gotSamples) firstFramePts = frame_->best_effort_timestamp;
      gotSamples = gotSamples || frame_->nb_samples > 0;
      const bool appended = AppendSamples(frame_, used);
      ff::avutil.av_frame_unref(frame_);
      if (!appended) return false;
    }
    const bool ended = ret == AVERROR_EOF || (ret == AVERROR(EAGAIN) && audio_.drained);
    if (ended) {
      const int before = used;
      if (!AppendConverterRest(used)) return false;
      gotSamples = gotSamples || used > before;
    }
    if (gotSamples) {
      FinishBlock(facts, firstFramePts, used);
      return true;
    }
    if (ended) return EndOfStream();
    // Damaged data: the decoder has dropped it; the next packet goes on.
    if (ret != AVERROR(EAGAIN) && ++errors > kMaxReceiveErrors) {
      DoErrLog(kLevelInfo, FormatStr("unknown error #%d.", ret));
      return false;
    }
  }
}

bool TFFDecoder::AppendSamples(const AVFrame* frame, int& used) {
  const int channels = frame->ch_layout.nb_channels;
  const int rate = frame->sample_rate;
  if (channels <= 0 || rate <= 0) {
    DoErrLog(kLevelError, FormatStr("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", channels, rate,
                                    desireAudioChannels_, desireAudioSampleRate_));
    return false;
  }
  if (frame->nb_samples <= 0) return true;
  const bool asWanted =
      channels == desireAudioChannels_ && rate == desireAudioSampleRate_ && frame->format == kDesireAudioSampleFormat;
  if (asWanted) {
    if (!ReserveBlock(used, frame->nb_samples)) return false;
    const int bytes = frame->nb_samples * channels * kBytesPerSample;
    std::memcpy(audioBuffer_ + used, frame->data[0], size_t(bytes));
    used += bytes;
    return true;
  }
  if (!EnsureResampler(frame)) return false;
  const int room = ff::swresample.swr_get_out_samples(resampler_, frame->nb_samples);
  if (room < 0 || !ReserveBlock(used, room)) {
    if (room < 0) DoErrLog(kLevelError, "Buffer sizes too large in DecodeAudio");
    return false;
  }
  uint8_t* out = audioBuffer_ + used;
  const int got = ff::swresample.swr_convert(resampler_, &out, room, const_cast<const uint8_t**>(frame->extended_data),
                                             frame->nb_samples);
  if (got < 0) {
    DoErrLog(kLevelError, resamplerChangesLayout_
                              ? FormatStr("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", channels, rate,
                                          desireAudioChannels_, desireAudioSampleRate_)
                              : std::string("av_audio_convert() failed"));
    return false;
  }
  used += got * desireAudioChannels_ * kBytesPerSample;
  return true;
}

bool TFFDecoder::AppendConverterRest(int& used) {
  if (!resampler_) return true;
  const int room = ff::swresample.swr_get_out_samples(resampler_, 0);
  if (room <= 0) return true;
  if (!ReserveBlock(used, room)) return false;
  uint8_t* out = audioBuffer_ + used;
  const int got = ff::swresample.swr_convert(resampler_, &out, room, nullptr, 0);
  if (got > 0) used += got * desireAudioChannels_ * kBytesPerSample;
  return true;
}

bool TFFDecoder::ReserveBlock(int used, int64_t samples) {
  const int64_t need = int64_t(used) + samples * desireAudioChannels_ * kBytesPerSample;
  if (need > INT_MAX) {
    DoErrLog(kLevelError, "Buffer sizes too large in DecodeAudio");
    return false;
  }
  if (need <= audioBufferSize_) return true;
  const int64_t grown =
      std::min<int64_t>(INT_MAX, std::max<int64_t>({need, kMinBlockBuffer, audioBufferSize_ * 3 / 2}));
  // Kept on failure: the block so far stays where it is.
  void* buffer = ff::avutil.av_realloc(audioBuffer_, size_t(grown));
  if (!buffer) {
    DoErrLog(kLevelError, "Out of memory in DecodeAudio");
    return false;
  }
  audioBuffer_ = static_cast<uint8_t*>(buffer);
  audioBufferSize_ = int(grown);
  return true;
}

bool TFFDecoder::EnsureResampler(const AVFrame* frame) {
  if (resampler_ && resamplerInput_.format == frame->format && resamplerInput_.rate == frame->sample_rate &&
      ff::avutil.av_channel_layout_compare(&resamplerInput_.layout, &frame->ch_layout) == 0)
    return true;
  FreeAudioResampler();
  const int channels = frame->ch_layout.nb_channels;
  const int rate = frame->sample_rate;
  resamplerChangesLayout_ = channels != desireAudioChannels_ || rate != desireAudioSampleRate_;

  // A stream that does not say where its channels go gets the usual places for their count.
  AVChannelLayout in{};
  int ret = frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC
                ? (ff::avutil.av_channel_layout_default(&in, channels), 0)
                : ff::avutil.av_channel_layout_copy(&in, &frame->ch_layout);
  AVChannelLayout out{};
  ff::avutil.av_channel_layout_default(&out, desireAudioChannels_);
  if (ret >= 0)
    ret = ff::swresample.swr_alloc_set_opts2(&resampler_, &out, kDesireAudioSampleFormat, desireAudioSampleRate_, &in,
                                             AVSampleFormat(frame->format), rate, 0, nullptr);
  for (const auto& option : kResamplerOptions)
    if (ret >= 0) ret = ff::avutil.av_opt_set(resampler_, option[0], option[1], 0);
  // A single channel is heard at full level on every wanted channel, as it
  // always was; the library's own mix would lower it by 3 dB.
  if (ret >= 0 && channels == 1) {
    const std::vector<double> everywhere(size_t(desireAudioChannels_), 1.0);
    ret = ff::swresample.swr_set_matrix(resampler_, everywhere.data(), 1);
  }
  if (ret >= 0) ret = ff::swresample.swr_init(resampler_);
  ff::avutil.av_channel_layout_uninit(&in);
  ff::avutil.av_channel_layout_uninit(&out);
  if (ret >= 0) ret = ff::avutil.av_channel_layout_copy(&resamplerInput_.layout, &frame->ch_layout);
  if (ret < 0) {
    FreeAudioResampler();
    DoErrLog(kLevelError, resamplerChangesLayout_
                              ? FormatStr("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", channels, rate,
                                          desireAudioChannels_, desireAudioSampleRate_)
                              : FormatStr("Cannot convert %s sample format to %s sample format",
                                          SampleFormatName(frame->format), SampleFormatName(kDesireAudioSampleFormat)));
    return false;
  }
  resamplerInput_.format = frame->format;
  resamplerInput_.rate = rate;
  DoErrLog(kLevelInfo, resamplerChangesLayout_
                           ? FormatStr("need resample %d channels @ %d Hz to %d channels @ %d Hz", channels, rate,
                                       desireAudioChannels_, desireAudioSampleRate_)
                           : FormatStr("need convert %s sample format to %s sample format",
                                       SampleFormatName(frame->format), SampleFormatName(kDesireAudioSampleFormat)));
  return true;
}

void TFFDecoder::FinishBlock(const PacketFacts& facts, int64_t fallbackPts, int used) {
  const int64_t channels = desireAudioChannels_;
  const int64_t rate = desireAudioSampleRate_;
  waveInfo_.Channels = desireAudioChannels_;
  waveInfo_.SampleRate = desireAudioSampleRate_;
  waveInfo_.SampleFormat = kDesireAudioSampleFormat;
  waveInfo_.BytesPerSample = kBytesPerSample;
  waveInfo_.BytesPerSecond = int32_t(std::min<int64_t>(INT_MAX, rate * channels * kBytesPerSample));
  waveInfo_.Buffer = audioBuffer_;
  waveInfo_.Size = used;
  // The packet's time; the drain's block, which has no packet, takes its first frame's.
  int64_t time = facts.dts != AV_NOPTS_VALUE ? facts.dts : facts.pts;
  if (time == AV_NOPTS_VALUE) time = fallbackPts;
  waveInfo_.PTS = PresentationTime(desireAudioIndex_, time);
  waveInfo_.OriginalDTS = facts.dts;
  waveInfo_.OriginalPTS = facts.pts;
  waveInfo_.StreamIndex = desireAudioIndex_;
  waveInfo_.Ready = true;
  waveInfo_.Duration = 1000000 / kBytesPerSample * int64_t(used) / (rate * channels);
  remainsAudioSize_ = used;
  FFLogger().LogFmt(this, llDebug, "pkt.st_idx=%d, dts=%" PRId64 ", pts=%" PRId64 ", flags=%d, samples data size=%d",
                    desireAudioIndex_, facts.dts, facts.pts, facts.flags, used);
}

int TFFDecoder::ReadAudio(uint8_t* buffer, int count, int streamIndex) {
  if (count <= 0) return 0;
  // A block the converter shrank to nothing (at the very start) gives way to the next.
  while (remainsAudioSize_ < 1)
    if (!DecodeAudio(streamIndex)) return -1;
  const int n = std::min(remainsAudioSize_, count);
  if (!buffer) return n;
  std::memcpy(buffer, waveInfo_.Buffer + (waveInfo_.Size - remainsAudioSize_), size_t(n));
  remainsAudioSize_ -= n;
  return n;
}
