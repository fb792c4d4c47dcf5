// Decoded audio on its way to an encoder: kept in step with its clock by
// dropping, padding or stretching, converted to the encoder's format, rate and
// layout, queued, and sent in whole encoder frames (PCM takes each block).
//
// Everything here counts in sample frames (one sample of every channel):
// counting bytes at a fixed sample width goes wrong for float and 32-bit audio
// and can cut a frame between its channels.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/job/ffmpegjob.h"
#include "engine/job/streamstarts.h"
#include "engine/job/transcodeutil.h"
#include "engine/services/engineerror.h"
#include "engine/services/fflog.h"

using transcode::Sprintf;

struct TCustomFFmpeg::TAudioOutState {
  TAudioOutState() = default;
  ~TAudioOutState() {
    ff::avutil.av_channel_layout_uninit(&layout);
    ff::avutil.av_frame_free(&frame);
    if (held) ff::avutil.av_audio_fifo_free(held);
  }
  TAudioOutState(const TAudioOutState&) = delete;
  TAudioOutState& operator=(const TAudioOutState&) = delete;

  AVChannelLayout layout{};  // the input layout the conversion is set up for
  bool ready = false;        // a conversion is decided for the current input
  bool converts = false;     // blocks go through the record's resampler
  bool started = false;      // a block of this stream has reached the queue
  int64_t priming = 0;       // samples the file plays before the first one sent
  AVFrame* frame = nullptr;  // feeds the encoder; refilled for every frame
  // Sound after a gap the input has not borne out yet, held back until the
  // blocks after it tell a hole (they go on from it and the input reaches
  // it) from a damaged time (they go back). Positions in samples sent before
  // one: where the held sound wants to start, where a block that goes on
  // from it starts, give or take least.
  AVAudioFifo* held = nullptr;
  bool holds = false;
  double heldStart = 0;
  double heldNext = 0;
  double heldLeast = 0;
};

void TCustomFFmpeg::TAudioOutStateFree::operator()(TAudioOutState* state) const {
  delete state;
}

namespace {

// Resampler settings: 16 taps, 2^10 phases, not linear, cut-off at 0.8 of
// the Nyquist frequency.
struct TSwrOption {
  const char* name;
  const char* value;
};
// A mix to fewer channels is scaled so that no output channel's gains sum
// past 1: the resampler does that by itself only for integer formats, and a
// float encoder would get (and an MP3 or AAC decoder give back) samples over
// full scale.
constexpr TSwrOption kSwrOptions[] = {{"filter_size", "16"},
                                      {"phase_shift", "10"},
                                      {"linear_interp", "0"},
                                      {"cutoff", "0.8"},
                                      {"rematrix_maxval", "1.0"}};

// The block as it arrives: interleaved, in the packed form of the decoder's
// format, at the frame's rate and layout.
struct TAudioInput {
  TAudioInput() = default;
  ~TAudioInput() { ff::avutil.av_channel_layout_uninit(&layout); }
  TAudioInput(const TAudioInput&) = delete;
  TAudioInput& operator=(const TAudioInput&) = delete;

  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  int rate = 0;
  int channels = 0;
  int bytes = 0;  // per sample frame
  AVChannelLayout layout{};
};

const char* SampleFmtName(AVSampleFormat format) {
  const char* name = format == AV_SAMPLE_FMT_NONE ? nullptr : ff::avutil.av_get_sample_fmt_name(format);
  return name ? name : "none";
}

AVSampleFormat Packed(AVSampleFormat format) {
  return format == AV_SAMPLE_FMT_NONE ? format : ff::avutil.av_get_packed_sample_fmt(format);
}

[[noreturn]] void Fail(const std::string& message) {
  throw FFmpegException(message);
}

[[noreturn]] void CannotResample(const TAudioInput& in, const AVCodecContext* enc) {
  throw FFmpegException(Sprintf("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", in.channels, in.rate,
                                enc->ch_layout.nb_channels, enc->sample_rate));
}

// Timing errors of at most this many samples are left alone: they are the
// rounding of the input's time stamps and the resampler's delay.
constexpr double kIgnoredTimingError = 50;

int64_t Checked(int64_t value) {
  if (value > INT_MAX || value < 0) Fail("Buffer sizes too large in do_audio_out");
  return value;
}

class TAudioOut {
 public:
  TAudioOut(TCustomFFmpeg& job, AVFormatContext* oc, TAVOutputStream* ost, TAVInputStream* ist)
      : job_(job), oc_(oc), ost_(ost), ist_(ist), enc_(TCustomFFmpeg::EncoderOf(ost)), state_(StateOf(job, ost)) {}

  void Run(const AVFrame* decoded, uint8_t* buf, int size);
  // End of input: what the resampler and the queue hold goes out, then the
  // encoder is drained.
  void Drain();

 private:
  static TCustomFFmpeg::TAudioOutState& StateOf(TCustomFFmpeg& job, const TAVOutputStream* ost) {
    auto& slot = job.FAudioOut[ost];
    if (!slot) slot.reset(new TCustomFFmpeg::TAudioOutState);
    return *slot;
  }
  void Prepare(const TAudioInput& in);
  // Without timing correction the output's time stamps follow the sync
  // clock, never going back; a late first block is placed at its time, and
  // a hole in the sound stays: as a jump of the stamps, or as silence where
  // the file plays its samples one after another. blockSamples: the block's
  // length at the encoder's rate. True when the block is to be held.
  bool FollowClock(const TAVInputStream& clock, double syncTime, int64_t blockSamples);
  // True when the block goes on from the held sound, which the input has not
  // reached yet: it joins it. Else the held sound is released.
  bool KeepHolding(const TAVInputStream& clock, double syncTime, int64_t blockSamples);
  // Samples sent before the one that plays at the given second of the clock,
  // or at the given time of the job's clock.
  double SamplesBefore(double seconds) const;
  double SamplesBeforeTime(int64_t time) const;
  // The sound goes on gap samples later: silence, or a jump of the stamps.
  void CloseGap(double gap);
  // The held sound joins the queue, after its hole when it is one.
  void ReleaseHeld(bool hole);
  void QueueSilence(int64_t count);
  // Planes over the job's scratch buffer, room for count samples in the
  // encoder's format.
  std::vector<uint8_t*> ScratchPlanes(int64_t count);
  void Build(const TAudioInput& in);
  // Whatever the resampler still holds joins the queue.
  void FlushResampler();
  // Converts count sample frames (nullptr: the resampler's rest) into the
  // queue; false when a conversion failed and the block is to be dropped.
  bool ConvertIntoQueue(const uint8_t* data, int64_t count, int64_t inRate);
  void Queue(uint8_t* const* planes, int64_t count);
  void SendFrames();
  // samples from the queue in a frame of frameSamples, the rest silence.
  void SendFrame(int samples, int frameSamples);

  TCustomFFmpeg& job_;
  AVFormatContext* oc_;
  TAVOutputStream* ost_;
  TAVInputStream* ist_;
  AVCodecContext* enc_;
  TCustomFFmpeg::TAudioOutState& state_;
  bool holding_ = false;  // the block being queued is held
};

void TAudioOut::Prepare(const TAudioInput& in) {
  const bool layoutChanged =
      state_.ready && ff::avutil.av_channel_layout_compare(&state_.layout, &in.layout) != 0;
  const bool changed = Packed(ost_->resample_sample_fmt) != in.format || ost_->resample_sample_rate != in.rate ||
                       ost_->resample_channels != in.channels || layoutChanged;
  if (changed) {
    FFLogger().Log(&job_, llInfo,
                   Sprintf("Input stream #%d.%d frame changed from rate:%d fmt:%s ch:%d to rate:%d fmt:%s ch:%d",
                           ist_->file_index, ist_->st ? ist_->st->index : 0, ost_->resample_sample_rate,
                           SampleFmtName(Packed(ost_->resample_sample_fmt)), ost_->resample_channels, in.rate,
                           SampleFmtName(in.format), in.channels));
    ost_->resample_sample_fmt = in.format;
    ost_->resample_sample_rate = in.rate;
    ost_->resample_channels = in.channels;
  }
  if (state_.ready && !changed && (!state_.converts || ost_->resample)) return;
  Build(in);
}

void TAudioOut::Build(const TAudioInput& in) {
  // What the old resampler holds belongs to the old input.
  FlushResampler();
  ff::swresample.swr_free(&ost_->resample);
  ff::avutil.av_channel_layout_uninit(&state_.layout);
  if (ff::avutil.av_channel_layout_copy(&state_.layout, &in.layout) < 0) Fail("Out of memory in do_audio_out");
  state_.ready = false;

  const bool otherLayout = in.channels != enc_->ch_layout.nb_channels ||
                           ff::avutil.av_channel_layout_compare(&in.layout, &enc_->ch_layout) != 0;
  ost_->audio_resample = in.rate != enc_->sample_rate || otherLayout || job_.Faudio_sync_method > 1;
  state_.converts = ost_->audio_resample || in.format != enc_->sample_fmt;
  ost_->reformat_pair = state_.converts && !ost_->audio_resample
                            ? int(enc_->sample_fmt) + AV_SAMPLE_FMT_NB * int(in.format)
                            : -6;
  if (state_.converts) {
    int ret = ff::swresample.swr_alloc_set_opts2(&ost_->resample, &enc_->ch_layout, enc_->sample_fmt,
                                                 enc_->sample_rate, const_cast<AVChannelLayout*>(&in.layout),
                                                 in.format, in.rate, 0, nullptr);  // only read
    for (const TSwrOption& option : kSwrOptions)
      if (ret >= 0) ret = ff::avutil.av_opt_set(ost_->resample, option.name, option.value, 0);
    if (ret >= 0) ret = ff::swresample.swr_init(ost_->resample);
    if (ret < 0) {
      ff::swresample.swr_free(&ost_->resample);
      if (ost_->audio_resample) CannotResample(in, enc_);
      Fail(Sprintf("Cannot convert %s sample format to %s sample format", SampleFmtName(in.format),
                   SampleFmtName(enc_->sample_fmt)));
    }
  }
  state_.ready = true;
}

void TAudioOut::FlushResampler() {
  if (!ost_->resample) return;
  const int pending = ff::swresample.swr_get_out_samples(ost_->resample, 0);
  if (pending > 0) ConvertIntoQueue(nullptr, 0, enc_->sample_rate);
}

bool TAudioOut::ConvertIntoQueue(const uint8_t* data, int64_t count, int64_t inRate) {
  // Room for the block at the output rate, with head room for the resampler.
  int64_t room = (count * enc_->sample_rate + inRate) / inRate * 2 + 10000;
  room = std::max<int64_t>({room, enc_->frame_size, ff::swresample.swr_get_out_samples(ost_->resample, int(count))});
  std::vector<uint8_t*> planes = ScratchPlanes(room);
  const uint8_t* in[1] = {data};
  const int got = ff::swresample.swr_convert(ost_->resample, planes.data(), int(room), data ? in : nullptr,
                                             data ? int(count) : 0);
  if (got < 0) {
    static constexpr char kFailed[] = "av_audio_convert() failed";
    if (job_.Fexit_on_error) Fail(kFailed);
    FFLogger().Log(&job_, llError, kFailed);
    return false;
  }
  Queue(planes.data(), got);
  return true;
}

std::vector<uint8_t*> TAudioOut::ScratchPlanes(int64_t count) {
  const int channels = enc_->ch_layout.nb_channels;
  const int64_t bytes = Checked(count * ff::avutil.av_get_bytes_per_sample(enc_->sample_fmt) * channels);
  ff::avutil.av_fast_malloc(&job_.Faudio_buf, &job_.Fallocated_audio_buf_size, size_t(std::max<int64_t>(bytes, 1)));
  if (!job_.Faudio_buf) Fail("Out of memory in do_audio_out");
  std::vector<uint8_t*> planes(size_t(std::max(channels, 1)));
  if (ff::avutil.av_samples_fill_arrays(planes.data(), nullptr, job_.Faudio_buf, channels, int(count), enc_->sample_fmt,
                                        1) < 0)
    Fail("Out of memory in do_audio_out");
  return planes;
}

void TAudioOut::QueueSilence(int64_t count) {
  const int64_t chunk = std::min<int64_t>(count, 16384);
  std::vector<uint8_t*> planes = ScratchPlanes(chunk);
  if (ff::avutil.av_samples_set_silence(planes.data(), 0, int(chunk), enc_->ch_layout.nb_channels, enc_->sample_fmt) <
      0)
    Fail("Out of memory in do_audio_out");
  // Sent as it goes, so the queue never holds the whole gap.
  for (int64_t left = count; left > 0; left -= chunk) {
    Queue(planes.data(), std::min(left, chunk));
    SendFrames();
  }
}

double TAudioOut::SamplesBefore(double seconds) const {
  return std::nearbyint(seconds * enc_->sample_rate) - double(state_.priming);
}

double TAudioOut::SamplesBeforeTime(int64_t time) const {
  return SamplesBefore(double(time - job_.Fstart_time) / AV_TIME_BASE);
}

void TAudioOut::CloseGap(double gap) {
  if (gap < 1) return;
  if (!OutputKeepsStreamStarts(oc_))
    QueueSilence(int64_t(gap));
  else
    ost_->sync_opts = int64_t(std::min(double(ost_->sync_opts) + gap, 9e18));
}

bool TAudioOut::FollowClock(const TAVInputStream& clock, double syncTime, int64_t blockSamples) {
  const bool first = !state_.started;
  // Where the file does not keep a stream's own start, the gap before a late
  // start is silence; where it keeps no time stamps at all, the encoder's
  // priming is played first and counts towards the gap.
  const bool fills = !OutputKeepsStreamStarts(oc_);
  if (first && fills && !MuxerKeepsStreamStarts(oc_ ? oc_->oformat : nullptr)) state_.priming = enc_->initial_padding;
  const int64_t queued = ost_->fifo ? ff::avutil.av_audio_fifo_size(ost_->fifo) : 0;
  const double wanted = SamplesBefore(syncTime);
  if (!std::isfinite(wanted)) return false;
  state_.started = true;
  const double gap = wanted - double(ost_->sync_opts + queued);
  // The muxer refuses a packet out of order: the stamps only move forward.
  // Later, stamps that wander by less than a frame are no hole where the
  // file plays its samples one after another.
  const double least = first   ? 1
                       : fills ? double(std::max<int64_t>(enc_->frame_size, blockSamples))
                               : kIgnoredTimingError;
  if (gap < least) return false;
  // A gap the input's other streams have been read past is a hole. Beyond
  // the input's end (or without one, further than a timestamp
  // discontinuity) it is a damaged time. Else the sound after it waits
  // until the blocks after it go on from it and the other streams reach it:
  // the sound may be written ahead of them, or one packet damaged.
  const TCustomFFmpeg::TInputReach reach = job_.InputReachBeside(clock);
  const double threshold = double(job_.Fdts_delta_threshold) * enc_->sample_rate;
  const bool hole = reach.others != AV_NOPTS_VALUE && wanted <= SamplesBeforeTime(reach.others);
  const bool inside = reach.end != AV_NOPTS_VALUE ? wanted <= SamplesBeforeTime(reach.end) : gap <= threshold;
  if (first) {
    // A start is no hole: a file that keeps stream starts keeps this one,
    // and silence in front of it goes as far as the input bears out, or up to
    // a timestamp discontinuity.
    if (!fills || hole || gap <= threshold) CloseGap(gap);
    return false;
  }
  if (hole) {
    CloseGap(gap);
    return false;
  }
  if (!inside) return false;
  state_.holds = true;
  state_.heldStart = wanted;
  state_.heldNext = wanted + double(blockSamples);
  state_.heldLeast = least;
  return true;
}

bool TAudioOut::KeepHolding(const TAVInputStream& clock, double syncTime, int64_t blockSamples) {
  if (!state_.holds) return false;
  const double wanted = SamplesBefore(syncTime);
  if (!(std::fabs(wanted - state_.heldNext) < state_.heldLeast)) {
    ReleaseHeld(false);
    return false;
  }
  // Sound on its own has only itself to tell: going on is enough.
  const int64_t others = job_.InputReachBeside(clock).others;
  const bool reached = others == AV_NOPTS_VALUE || state_.heldStart <= SamplesBeforeTime(others);
  const double waited = double(ff::avutil.av_audio_fifo_size(state_.held));
  if (reached || waited > double(job_.Fdts_delta_threshold) * enc_->sample_rate) {
    ReleaseHeld(reached);
    return false;
  }
  state_.heldNext = wanted + double(blockSamples);
  return true;
}

void TAudioOut::ReleaseHeld(bool hole) {
  if (!state_.holds) return;
  state_.holds = false;
  const int64_t queued = ost_->fifo ? ff::avutil.av_audio_fifo_size(ost_->fifo) : 0;
  if (hole) CloseGap(state_.heldStart - double(ost_->sync_opts + queued));
  constexpr int kChunk = 16384;
  std::vector<uint8_t*> planes = ScratchPlanes(kChunk);
  while (state_.held && ff::avutil.av_audio_fifo_size(state_.held) > 0) {
    const int got = ff::avutil.av_audio_fifo_read(state_.held, reinterpret_cast<void**>(planes.data()), kChunk);
    if (got <= 0) Fail("Audio encoding failed");
    Queue(planes.data(), got);
    SendFrames();
  }
}

void TAudioOut::Queue(uint8_t* const* planes, int64_t count) {
  if (count <= 0) return;
  AVAudioFifo*& fifo = holding_ ? state_.held : ost_->fifo;
  if (!fifo) {
    fifo = ff::avutil.av_audio_fifo_alloc(enc_->sample_fmt, enc_->ch_layout.nb_channels, 1);
    if (!fifo) Fail("av_fifo_realloc2() failed");
  }
  Checked(ff::avutil.av_audio_fifo_size(fifo) + count);
  auto* const* data = reinterpret_cast<void* const*>(planes);
  if (ff::avutil.av_audio_fifo_write(fifo, const_cast<void**>(data), int(count)) < count)
    Fail("av_fifo_realloc2() failed");
}

void TAudioOut::SendFrame(int samples, int frameSamples) {
  if (!state_.frame) {
    state_.frame = ff::avutil.av_frame_alloc();
    if (!state_.frame) Fail("Out of memory in do_audio_out");
  }
  AVFrame* frame = state_.frame;
  if (!frame->buf[0] || frame->nb_samples != frameSamples || frame->format != enc_->sample_fmt ||
      frame->sample_rate != enc_->sample_rate ||
      ff::avutil.av_channel_layout_compare(&frame->ch_layout, &enc_->ch_layout) != 0) {
    ff::avutil.av_frame_unref(frame);
    frame->format = enc_->sample_fmt;
    frame->sample_rate = enc_->sample_rate;
    frame->nb_samples = frameSamples;
    if (ff::avutil.av_channel_layout_copy(&frame->ch_layout, &enc_->ch_layout) < 0 ||
        ff::avutil.av_frame_get_buffer(frame, 0) < 0)
      Fail("Out of memory in do_audio_out");
  }
  // The encoder may still hold the frame it was sent last.
  if (ff::avutil.av_frame_make_writable(frame) < 0) Fail("Out of memory in do_audio_out");
  if (ff::avutil.av_audio_fifo_read(ost_->fifo, reinterpret_cast<void**>(frame->extended_data), samples) < samples)
    Fail("Audio encoding failed");
  if (samples < frameSamples)
    ff::avutil.av_samples_set_silence(frame->extended_data, samples, frameSamples - samples,
                                      enc_->ch_layout.nb_channels, enc_->sample_fmt);
  // Contiguous: the samples this encoder was given before.
  frame->pts = ff::avutil.av_rescale_q(ost_->sync_opts, AVRational{1, enc_->sample_rate}, enc_->time_base);
  ost_->sync_opts += frameSamples;
  job_.EncodeAndWrite(ost_, frame);
}

void TAudioOut::SendFrames() {
  if (!ost_->fifo) return;
  if (enc_->frame_size > 1) {
    while (ff::avutil.av_audio_fifo_size(ost_->fifo) >= enc_->frame_size) SendFrame(enc_->frame_size, enc_->frame_size);
    return;
  }
  // No fixed frame size (PCM): the block goes out whole.
  const int queued = ff::avutil.av_audio_fifo_size(ost_->fifo);
  if (queued > 0) SendFrame(queued, queued);
}

void TAudioOut::Drain() {
  // Nothing comes after the held sound to bear its hole out.
  ReleaseHeld(false);
  FlushResampler();
  SendFrames();
  // Less than a frame is left: it goes out short where the encoder takes
  // that, else padded to a whole frame.
  const int rest = ost_->fifo ? ff::avutil.av_audio_fifo_size(ost_->fifo) : 0;
  if (rest > 0) SendFrame(rest, enc_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME ? rest : enc_->frame_size);
  job_.EncodeAndWrite(ost_, nullptr);
}

void TAudioOut::Run(const AVFrame* decoded, uint8_t* buf, int size) {
  TAudioInput in;
  in.format = Packed(AVSampleFormat(decoded->format));
  in.rate = decoded->sample_rate;
  in.channels = decoded->ch_layout.nb_channels;
  const int sampleBytes = in.format == AV_SAMPLE_FMT_NONE ? 0 : ff::avutil.av_get_bytes_per_sample(in.format);
  in.bytes = sampleBytes * in.channels;
  if (in.channels <= 0 || in.rate <= 0 || in.bytes <= 0 || enc_->sample_rate <= 0 ||
      enc_->ch_layout.nb_channels <= 0)
    CannotResample(in, enc_);
  // A bare channel count stands for its usual layout.
  const int ret = decoded->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC
                      ? (ff::avutil.av_channel_layout_default(&in.layout, in.channels), 0)
                      : ff::avutil.av_channel_layout_copy(&in.layout, &decoded->ch_layout);
  if (ret < 0) Fail("Out of memory in do_audio_out");

  int64_t samples = size / in.bytes;
  const uint8_t* data = buf;
  const int64_t blockSamples = samples * enc_->sample_rate / in.rate;
  const TAVInputStream* clock = ost_->sync_ist ? ost_->sync_ist : ist_;
  const double syncTime = double(clock->pts - job_.Fstart_time) / AV_TIME_BASE;
  // Decided before a new converter flushes the old one's rest, which goes
  // where the block goes.
  holding_ = job_.Faudio_sync_method == 0 && KeepHolding(*clock, syncTime, blockSamples);
  Prepare(in);

  if (job_.Faudio_sync_method == 0) {
    if (!holding_) holding_ = FollowClock(*clock, syncTime, blockSamples);
  } else {
    const int queued = ost_->fifo ? ff::avutil.av_audio_fifo_size(ost_->fifo) : 0;
    const TCustomFFmpeg::TAudioSyncAction action =
        TCustomFFmpeg::AudioSyncAction(syncTime, ost_->sync_opts, queued, enc_->sample_rate, in.rate,
                                       ist_->is_start != 0, job_.Faudio_sync_method, job_.Faudio_drift_threshold);
    const bool verbose = job_.Fverbose > 2;
    switch (action.kind) {
      case TCustomFFmpeg::TAudioSyncAction::asDrop: {
        if (verbose)
          FFLogger().Log(&job_, llVerbose,
                         Sprintf("discarding %lld audio samples", static_cast<long long>(std::trunc(-action.delta))));
        const int64_t drop = std::min(action.samples, samples);
        data += drop * in.bytes;
        samples -= drop;
        if (samples == 0) return;  // the block lies wholly inside the cut
        ist_->is_start = 0;
        break;
      }
      case TCustomFFmpeg::TAudioSyncAction::asPad: {
        const int64_t total = Checked(action.samples + samples);
        const int64_t bytes = Checked(total * in.bytes);
        auto* grown = static_cast<uint8_t*>(ff::avutil.av_realloc(job_.Finput_tmp, size_t(std::max<int64_t>(bytes, 1))));
        if (!grown) Fail("Out of memory in do_audio_out");
        job_.Finput_tmp = grown;
        // Silence of the input's own format: 0x80 for unsigned 8-bit.
        uint8_t* planes[1] = {grown};
        ff::avutil.av_samples_set_silence(planes, 0, int(action.samples), in.channels, in.format);
        if (samples > 0) std::memmove(grown + action.samples * in.bytes, data, size_t(samples * in.bytes));
        data = grown;
        samples = total;
        ist_->is_start = 0;
        if (verbose)
          FFLogger().Log(&job_, llVerbose,
                         Sprintf("adding %lld audio samples of silence",
                                 static_cast<long long>(std::trunc(action.delta))));
        break;
      }
      case TCustomFFmpeg::TAudioSyncAction::asCompensate:
        EngineAssert(ost_->resample != nullptr, "FFmpeg", "drift compensation without a resampler");
        if (verbose)
          FFLogger().Log(&job_, llVerbose,
                         Sprintf("compensating audio timestamp drift:%f compensation:%d in:%d", action.delta,
                                 int(action.samples), enc_->sample_rate));
        ff::swresample.swr_set_compensation(ost_->resample, int(action.samples), enc_->sample_rate);
        break;
      case TCustomFFmpeg::TAudioSyncAction::asNone:
        break;
    }
  }

  if (state_.converts) {
    if (!ConvertIntoQueue(data, samples, in.rate)) return;
  } else {
    uint8_t* planes[1] = {const_cast<uint8_t*>(data)};
    Queue(planes, samples);
  }
  if (!holding_) SendFrames();
}

}  // namespace

TCustomFFmpeg::TAudioSyncAction TCustomFFmpeg::AudioSyncAction(double syncTime, int64_t emitted, int64_t queued,
                                                               int encRate, int decRate, bool isStart, int method,
                                                               float driftThreshold) {
  TAudioSyncAction action;
  if (method == 0 || encRate <= 0 || decRate <= 0) return action;
  action.delta = syncTime * encRate - double(emitted) - double(queued);
  if (std::fabs(action.delta) <= kIgnoredTimingError) return action;
  if (isStart || std::fabs(action.delta) > double(driftThreshold) * encRate) {
    // Whole input sample frames.
    const double whole = std::trunc(action.delta * decRate / encRate);
    action.kind = whole < 0 ? TAudioSyncAction::asDrop : TAudioSyncAction::asPad;
    // Far beyond any buffer: the size check refuses it, without overflow.
    action.samples = int64_t(std::min(std::fabs(whole), 1e18));
  } else if (method > 1) {
    action.kind = TAudioSyncAction::asCompensate;
    action.samples = int64_t(std::clamp(std::trunc(action.delta), -double(method), double(method)));
  }
  return action;
}

void TCustomFFmpeg::do_audio_out(AVFormatContext* s, TAVOutputStream* ost, TAVInputStream* ist, const AVFrame* decoded,
                                 uint8_t* buf, int size) {
  TAudioOut(*this, s, ost, ist).Run(decoded, buf, size);
}

void TCustomFFmpeg::DrainAudioOut(TAVOutputStream* ost) {
  TAudioOut(*this, nullptr, ost, nullptr).Drain();
}
