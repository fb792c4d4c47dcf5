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
  // The stream's own clock, in samples sent before one on the output's
  // scale: where the next block is due by the stamps of the block before it
  // (its stamp plus its length). Stamps are compared only with each other, so
  // a slow drift against the samples never builds up into a jump.
  bool clockStarted = false;
  double clockNext = 0;
  // A block stamped a frame or more away from the clock starts a suspected
  // jump: it and the blocks that go on from it wait in `held` until the
  // sound bears the jump out (it goes on from there for a while, or the
  // input ends) or shows it was one damaged stamp (a block back where the
  // sound would be without it).
  struct TSuspectedJump {
    bool active = false;
    double from = 0;      // the clock when the jump was met
    double to = 0;        // where the held sound's stamps start
    double received = 0;  // samples held since
    double next = 0;      // where a block going on from the held sound is due
  } jump;
  AVAudioFifo* held = nullptr;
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

// How far a gap in the sound may reach (samples sent before one): up to the
// input's end; where that is unknown, no further than a timestamp
// discontinuity. A gap beyond is a damaged stamp.
struct TGapBound {
  double end = HUGE_VAL;
  double discontinuity = HUGE_VAL;
  bool Exceeded(double from, double stamp) const {
    return std::isfinite(end) ? stamp > end : stamp - from > discontinuity;
  }
};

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
  // Without timing correction each block is placed by the stream's own
  // clock: it follows on, or a jump in the stamps is suspected, believed or
  // dismissed. The output's stamps never go back; a believed hole stays, as
  // a jump of the stamps or as silence where the file plays its samples one
  // after another. True when the block is to be held.
  bool PlaceOnSoundClock(const TAVInputStream& clock, double syncTime, int64_t blockSamples);
  // The first block: a late start is a jump from the output's start.
  bool PlaceFirstBlock(double stamp, double length, double least, const TGapBound& bound);
  // A block while no jump is suspected: it follows on or starts one.
  bool FollowOrSuspect(double stamp, double length, double least, const TGapBound& bound);
  // A block while a jump is suspected: it goes on from the held sound, goes
  // back to the clock, or jumps again.
  bool GoOnOrDecide(double stamp, double length, double least, const TGapBound& bound);
  void SuspectJump(double from, double stamp, double length);
  // The sound bore the jump out: a step forward is a hole.
  void BelieveJump();
  // The jump was one damaged stamp: the held sound goes on from the clock.
  void DismissJump();
  void ReleaseHeld();
  // Samples sent before the one that plays at the given second of the clock,
  // or at the given time of the job's clock.
  double SamplesBefore(double seconds) const;
  double SamplesBeforeTime(int64_t time) const;
  // The sound goes on samples later: silence, or a jump of the stamps.
  void FillHole(double samples);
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
  bool holding_ = false;  // what is queued now goes into the held sound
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
  return SamplesBefore(double(transcode::SaturatingSub(time, job_.Fstart_time)) / AV_TIME_BASE);
}

void TAudioOut::FillHole(double samples) {
  if (samples < 1) return;
  if (!OutputKeepsStreamStarts(oc_)) {
    QueueSilence(int64_t(std::min(samples, 9e18)));
    return;
  }
  // The sound before the hole goes out in a frame of its own, padded, so it
  // keeps its place rather than taking the stamps after the hole.
  const int64_t queued = ost_->fifo ? ff::avutil.av_audio_fifo_size(ost_->fifo) : 0;
  const double resumes = double(ost_->sync_opts + queued) + samples;
  if (queued > 0 && enc_->frame_size > 1) SendFrame(int(queued), enc_->frame_size);
  ost_->sync_opts = int64_t(std::min(std::max(double(ost_->sync_opts), resumes), 9e18));
}

bool TAudioOut::PlaceOnSoundClock(const TAVInputStream& clock, double syncTime, int64_t blockSamples) {
  // Where the file keeps no time stamps at all, the encoder's priming is
  // played first and counts towards a late start.
  if (!state_.clockStarted && !OutputKeepsStreamStarts(oc_) && !MuxerKeepsStreamStarts(oc_ ? oc_->oformat : nullptr))
    state_.priming = enc_->initial_padding;
  const double stamp = SamplesBefore(syncTime);
  if (!std::isfinite(stamp)) return state_.jump.active;
  const double length = double(blockSamples);
  // Stamps closer than a frame (the encoder's or the block's) to where the
  // block is due are its wobble and drift; a lost frame is a jump. The
  // rounding of the container's stamps is no part of a frame.
  const double frame = double(std::max<int64_t>(enc_->frame_size, blockSamples));
  const double rounding = std::max(kIgnoredTimingError, 0.002 * enc_->sample_rate);
  const double least = frame - std::min(rounding, frame / 4);
  TGapBound bound;
  const int64_t endTime = job_.InputEndFor(clock);
  if (endTime != AV_NOPTS_VALUE) bound.end = SamplesBeforeTime(endTime);
  bound.discontinuity = double(job_.Fdts_delta_threshold) * enc_->sample_rate;
  if (!state_.clockStarted) {
    state_.clockStarted = true;
    return PlaceFirstBlock(stamp, length, least, bound);
  }
  return state_.jump.active ? GoOnOrDecide(stamp, length, least, bound) : FollowOrSuspect(stamp, length, least, bound);
}

bool TAudioOut::PlaceFirstBlock(double stamp, double length, double least, const TGapBound& bound) {
  const double start = double(ost_->sync_opts + (ost_->fifo ? ff::avutil.av_audio_fifo_size(ost_->fifo) : 0));
  const double late = stamp - start;
  state_.clockNext = stamp + length;
  if (late < least) {
    FillHole(late);
    return false;
  }
  if (bound.Exceeded(start, stamp)) {
    state_.clockNext = start + length;
    return false;
  }
  SuspectJump(start, stamp, length);
  return true;
}

bool TAudioOut::FollowOrSuspect(double stamp, double length, double least, const TGapBound& bound) {
  const double step = stamp - state_.clockNext;
  if (std::fabs(step) < least) {
    state_.clockNext = stamp + length;
    return false;
  }
  if (step > 0 && bound.Exceeded(state_.clockNext, stamp)) {
    state_.clockNext += length;
    return false;
  }
  SuspectJump(state_.clockNext, stamp, length);
  return true;
}

bool TAudioOut::GoOnOrDecide(double stamp, double length, double least, const TGapBound& bound) {
  TCustomFFmpeg::TAudioOutState::TSuspectedJump& jump = state_.jump;
  const double onward = stamp - jump.next;
  if (std::fabs(onward) < least) {
    // About a second of the sound going on from the jump bears it out.
    const double wait = std::max(double(enc_->sample_rate), 2 * least);
    jump.received += length;
    jump.next = stamp + length;
    if (jump.received < wait) return true;
    BelieveJump();
    state_.clockNext = stamp + length;
    return false;
  }
  if (std::fabs(stamp - (jump.from + jump.received)) < least) {
    DismissJump();
    state_.clockNext = stamp + length;
    return false;
  }
  // Another jump ahead bears this one out and starts its own: bursts of
  // sound between pauses keep every pause. A step back elsewhere leaves the
  // first unproven.
  if (onward > 0)
    BelieveJump();
  else
    DismissJump();
  return FollowOrSuspect(stamp, length, least, bound);
}

void TAudioOut::SuspectJump(double from, double stamp, double length) {
  TCustomFFmpeg::TAudioOutState::TSuspectedJump& jump = state_.jump;
  jump.active = true;
  jump.from = from;
  jump.to = stamp;
  jump.received = length;
  jump.next = stamp + length;
}

void TAudioOut::BelieveJump() {
  TCustomFFmpeg::TAudioOutState::TSuspectedJump& jump = state_.jump;
  if (!jump.active) return;
  jump.active = false;
  // A step back cuts nothing: the sound goes on from where it is.
  FillHole(jump.to - jump.from);
  state_.clockNext = jump.next;
  ReleaseHeld();
}

void TAudioOut::DismissJump() {
  TCustomFFmpeg::TAudioOutState::TSuspectedJump& jump = state_.jump;
  if (!jump.active) return;
  jump.active = false;
  state_.clockNext = jump.from + jump.received;
  ReleaseHeld();
}

void TAudioOut::ReleaseHeld() {
  constexpr int kChunk = 16384;
  if (!state_.held || ff::avutil.av_audio_fifo_size(state_.held) <= 0) return;
  const bool wasHolding = holding_;
  holding_ = false;
  std::vector<uint8_t*> planes = ScratchPlanes(kChunk);
  while (ff::avutil.av_audio_fifo_size(state_.held) > 0) {
    const int got = ff::avutil.av_audio_fifo_read(state_.held, reinterpret_cast<void**>(planes.data()), kChunk);
    if (got <= 0) Fail("Audio encoding failed");
    Queue(planes.data(), got);
    SendFrames();
  }
  holding_ = wasHolding;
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
  // The sound went on from a suspected jump up to the end of the input.
  BelieveJump();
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
  const double syncTime = double(transcode::SaturatingSub(clock->pts, job_.Fstart_time)) / AV_TIME_BASE;
  // A new converter flushes the old one's rest where the block before went.
  holding_ = state_.jump.active;
  Prepare(in);
  holding_ = false;

  if (job_.Faudio_sync_method == 0) {
    holding_ = PlaceOnSoundClock(*clock, syncTime, blockSamples);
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
  TAudioOut(*this, Foutput_files[size_t(ost->file_index)], ost, nullptr).Drain();
}
