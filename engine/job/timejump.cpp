// Time stamps that jump. A forward jump further than the input can hold (a
// damaged time stamp, a clock wrap the demuxer did not undo) would have the
// outputs fill the gap with copies of one picture, without end; such a jump
// is a discontinuity whatever the format says. Each stream corrects its own
// jumps, so the input's other streams keep their times.
#include <algorithm>
#include <cstdlib>

#include "engine/job/ffmpegjob.h"
#include "engine/job/transcodeutil.h"
#include "engine/services/fflog.h"
#include "engine/services/ffutils.h"

using transcode::kTimeBaseQ;
using transcode::SaturatingAdd;
using transcode::SaturatingSub;
using transcode::Sprintf;

namespace {

// How far past the input's known end a stream may still run: the last
// frame's own length, streams that end a little apart.
constexpr int64_t kEndMargin = AV_TIME_BASE;
// A step forward up to this is the stream going on, not a jump.
constexpr int64_t kSmallestJump = AV_TIME_BASE / 2;
// A step forward past this is remembered, so that a step back by as much
// can be told from a new clock: more than the rounding of any container's
// times, less than a lost block of sound.
constexpr int64_t kSmallestStep = AV_TIME_BASE / 20;

bool Known(int64_t time) {
  return time != AV_NOPTS_VALUE;
}

// The discontinuity threshold in microseconds; a value past any time (the
// option takes any real) is held at the largest.
int64_t ThresholdUs(float seconds) {
  const double us = double(seconds) * AV_TIME_BASE;
  if (!(us < 9e18)) return transcode::kLargestTime;
  return us > -9e18 ? int64_t(us) : -transcode::kLargestTime;
}

// Streams whose clock the others can be measured against: not subtitles,
// data or cover pictures, which are sparse or hold one packet.
bool RunsContinuously(const TAVInputStream& ist) {
  const AVStream* st = ist.st;
  const AVMediaType type = st->codecpar->codec_type;
  return (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// How long a packet lasts: its own duration, else one frame of its stream
// (transport streams leave it out for video).
int64_t PacketUs(const AVStream* st, const AVPacket* pkt) {
  if (pkt->duration > 0) return ff::avutil.av_rescale_q(pkt->duration, st->time_base, kTimeBaseQ);
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    const AVRational rate =
        st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? int64_t(AV_TIME_BASE) * rate.den / rate.num : 0;
  }
  if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0 && par->frame_size > 0)
    return int64_t(AV_TIME_BASE) * par->frame_size / par->sample_rate;
  return 0;
}

}  // namespace

int64_t TCustomFFmpeg::InputStartTime(int file) const {
  const AVFormatContext* ic = Finput_files[size_t(file)]->ctx;
  return SaturatingAdd(Known(ic->start_time) ? ic->start_time : 0, Finput_files_ts_offset[size_t(file)]);
}

int64_t TCustomFFmpeg::InputEndFor(const TAVInputStream& ist) const {
  const AVFormatContext* ic = Finput_files[size_t(ist.file_index)]->ctx;
  int64_t duration = Known(ic->duration) && ic->duration > 0 ? ic->duration : AV_NOPTS_VALUE;
  if (Known(ist.st->duration) && ist.st->duration > 0)
    duration = std::max(duration, ff::avutil.av_rescale_q(ist.st->duration, ist.st->time_base, kTimeBaseQ));
  if (!Known(duration)) return AV_NOPTS_VALUE;
  return SaturatingAdd(SaturatingAdd(InputStartTime(ist.file_index), duration), kEndMargin);
}

bool TCustomFFmpeg::StreamEnded(const TAVInputStream& ist) const {
  if (ist.is_past_recording_time) return true;
  const AVStream* st = ist.st;
  if (!Known(ist.next_pts) || !Known(st->duration) || st->duration <= 0) return false;
  // The packets read, not the pictures decoded: a reordering decoder holds
  // its last pictures until the drain, and the last packets' decoding times
  // trail the presentation times the duration is measured by.
  const int64_t read = Known(ist.next_dts) ? std::max(ist.next_dts, ist.next_pts) : ist.next_pts;
  const int64_t reached = SaturatingAdd(read, kSmallestJump);
  const int64_t start = Known(st->start_time) ? ff::avutil.av_rescale_q(st->start_time, st->time_base, kTimeBaseQ) : 0;
  const int64_t end = SaturatingAdd(SaturatingAdd(start, Finput_files_ts_offset[size_t(ist.file_index)]),
                                    ff::avutil.av_rescale_q(st->duration, st->time_base, kTimeBaseQ));
  return reached >= end;
}

bool TCustomFFmpeg::RunsBeside(const TAVInputStream& other, const TAVInputStream& self) const {
  // A stream that has sent nothing yet tells nothing: the file may write it
  // well behind the others.
  return &other != &self && !other.discard && RunsContinuously(other) && Known(other.next_pts) && !StreamEnded(other);
}

int64_t TCustomFFmpeg::FurthestOtherTime(const TAVInputStream& self) const {
  const TAVInputFile& file = *Finput_files[size_t(self.file_index)];
  int64_t furthest = AV_NOPTS_VALUE;
  for (int i = file.ist_index; i < file.ist_index + file.nb_streams; ++i) {
    const TAVInputStream& other = *Finput_streams[size_t(i)];
    if (RunsBeside(other, self)) furthest = Known(furthest) ? std::max(furthest, other.next_pts) : other.next_pts;
  }
  return furthest;
}

bool TCustomFFmpeg::ReturnsFromStepAhead(const TAVInputStream& ist, int64_t dts, int64_t delta, int64_t threshold) {
  if (ist.step_ahead == 0 || delta >= 0) return false;
  // Only while the step is fresh: a stream that has run on from it for a
  // discontinuity's length took it for real.
  if (SaturatingSub(SaturatingSub(dts, delta), ist.step_ahead_to) > threshold) return false;
  return std::llabs(SaturatingAdd(delta, ist.step_ahead)) <= std::min(kSmallestJump, ist.step_ahead / 4);
}

bool TCustomFFmpeg::ForwardJumpTooFar(const TAVInputStream& ist, int64_t dts, int64_t delta, bool soundJudges) const {
  const int64_t threshold = ThresholdUs(Fdts_delta_threshold);
  const int64_t end = InputEndFor(ist);
  if (Known(end) ? dts > end : delta > threshold) return true;
  // A shorter step inside the input is the stream going on, whatever the
  // others do: pictures written only when they change, beside sound that
  // has ended or lies far behind them in the file.
  if (delta <= threshold) return false;
  // A gap inside the input in a sound that has started is judged by the
  // sound's own stamps as it is played out: how far the pictures were read
  // tells nothing of it, and pictures that have ended still read as running
  // where the container gives no stream duration.
  if (soundJudges && ist.st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && Known(end)) return false;
  // A container's duration can be as damaged as the times: the input's
  // running streams tell where the input really is.
  const int64_t others = FurthestOtherTime(ist);
  return Known(others) && dts > SaturatingAdd(others, threshold);
}

void TCustomFFmpeg::CorrectTimeJump(int file, TAVInputStream* ist, AVPacket* pkt) {
  if (pkt->dts == AV_NOPTS_VALUE) return;
  const AVRational tb = ist->st->time_base;
  const int64_t raw = ff::avutil.av_rescale_q(pkt->dts, tb, kTimeBaseQ);
  const bool first = !Known(ist->next_pts);
  // A decoder that reorders or decodes pictures in threads holds several
  // back, so the decoded clock trails the packets by that much: measured
  // against it, a jump would come out that many pictures short and they
  // would be dropped as late.
  const int64_t expected = Known(ist->next_dts) ? ist->next_dts : ist->next_pts;
  // Times that come back to where the stream is end its correction: the
  // jump was a few damaged packets.
  if (!first && ist->ts_shift != 0 && std::llabs(SaturatingSub(raw, expected)) <= kSmallestJump) ist->ts_shift = 0;
  const int64_t dts = SaturatingAdd(raw, ist->ts_shift);

  const AVFormatContext* ic = Finput_files[size_t(file)]->ctx;
  const int64_t threshold = ThresholdUs(Fdts_delta_threshold);
  const auto forwardJump = [&](int64_t delta) {
    return delta > kSmallestJump && RunsContinuously(*ist) && ForwardJumpTooFar(*ist, dts, delta, !first);
  };
  const auto warn = [&](int64_t delta) {
    FFLogger().Log(
        this, llWarning,
        Sprintf("Input stream #%d.%d (%s): time stamps jump %.3f s ahead; the stream goes on from where it was",
                ist->file_index, ist->st->index, MediaTypeToStr(ist->st->codecpar->codec_type).c_str(),
                double(delta) / AV_TIME_BASE));
  };
  if (first) {
    // The gap before a stream's first packet is its start offset, kept as
    // long as the input can hold it; beyond, the stream starts where the
    // others are.
    const int64_t start = InputStartTime(file);
    if (forwardJump(SaturatingSub(dts, start))) {
      const int64_t others = FurthestOtherTime(*ist);
      const int64_t jump = SaturatingSub(dts, Known(others) ? others : start);
      warn(jump);
      ist->ts_shift = SaturatingSub(ist->ts_shift, jump);
    }
  } else {
    const int64_t delta = SaturatingSub(dts, expected);
    if (ReturnsFromStepAhead(*ist, dts, delta, threshold)) {
      // Back where the stream would be without its step ahead: that step was
      // one damaged time stamp, and nothing after it moves.
      ist->step_ahead = 0;
    } else if ((ic->iformat->flags & AVFMT_TS_DISCONT) && !Fcopy_ts &&
               (delta < -threshold || SaturatingAdd(dts, 1) < ist->pts ||
                (delta > threshold && ForwardJumpTooFar(*ist, dts, delta, false)))) {
      // A transport stream's new clock moves all its streams at one place in
      // the file, so the others tell it from a gap in one stream, which
      // stays: inside the input's end, not beyond the others.
      ist->ts_shift = SaturatingSub(ist->ts_shift, delta);
      ist->step_ahead = 0;
      if (Fverbose > 2)
        FFLogger().Log(this, llVerbose,
                       Sprintf("timestamp discontinuity %lld, new offset= %lld", (long long)delta,
                               (long long)SaturatingAdd(Finput_files_ts_offset[size_t(file)], ist->ts_shift)));
    } else if (forwardJump(delta)) {
      warn(delta);
      ist->ts_shift = SaturatingSub(ist->ts_shift, delta);
      ist->step_ahead = 0;
    } else if (delta > kSmallestStep) {
      ist->step_ahead = delta;
      ist->step_ahead_to = dts;
    }
  }
  ist->next_dts = SaturatingAdd(SaturatingAdd(raw, ist->ts_shift), PacketUs(ist->st, pkt));
  if (ist->ts_shift == 0) return;
  const int64_t shift = ff::avutil.av_rescale_q(ist->ts_shift, kTimeBaseQ, tb);
  pkt->dts = SaturatingAdd(pkt->dts, shift);
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = SaturatingAdd(pkt->pts, shift);
}
