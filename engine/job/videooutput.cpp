// Decoded pictures on their way to an encoder: repeated or dropped to keep
// the output rate, cut at the frame limit, scaled to the encoder's geometry
// when they differ from it, and encoded with their per-picture settings.
#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/job/ffmpegjob.h"
#include "engine/job/streamstarts.h"
#include "engine/job/transcodeutil.h"
#include "engine/job/videofilterchain.h"
#include "engine/services/fflog.h"

using transcode::Sprintf;

namespace {

const char* PixFmtName(AVPixelFormat format) {
  const char* name = format == AV_PIX_FMT_NONE ? nullptr : ff::avutil.av_get_pix_fmt_name(format);
  return name ? name : "none";
}

// The picture in the encoder's geometry: the stream's own scaler into the
// stream's own picture, sized from the picture itself (a decoder context under
// frame threading may already describe a later picture).
AVFrame* Scaled(TAVOutputStream* ost, const AVCodecContext* enc, const AVFrame* picture) {
  ost->img_resample_ctx = ff::swscale.sws_getCachedContext(
      ost->img_resample_ctx, picture->width, picture->height, AVPixelFormat(picture->format), enc->width, enc->height,
      enc->pix_fmt, ost->sws_flags ? ost->sws_flags : SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!ost->img_resample_ctx) throw FFmpegException("Cannot get resampling context");
  AVFrame*& target = ost->resample_frame;
  if (!target) {
    target = ff::avutil.av_frame_alloc();
    if (!target) throw FFmpegException("Cannot allocate temp picture, check pix fmt");
  }
  // An encoder may keep a reference to a picture it was sent: such a buffer
  // is left to it and a fresh one taken, never written over.
  if (!target->buf[0] || target->width != enc->width || target->height != enc->height ||
      target->format != enc->pix_fmt || !ff::avutil.av_frame_is_writable(target)) {
    ff::avutil.av_frame_unref(target);
    target->format = enc->pix_fmt;
    target->width = enc->width;
    target->height = enc->height;
    if (ff::avutil.av_frame_get_buffer(target, 0) < 0)
      throw FFmpegException("Cannot allocate temp picture, check pix fmt");
  }
  if (ff::swscale.sws_scale(ost->img_resample_ctx, picture->data, picture->linesize, 0, picture->height, target->data,
                            target->linesize) <= 0)
    throw FFmpegException("Cannot get resampling context");
  return target;
}

// The first picture of a stream that starts late: where the file keeps each
// stream's start it is stamped at its own time, else it is repeated from the
// output's start up to its own place. A start further off than a timestamp
// discontinuity is a damaged time: the picture is stamped there, nothing is
// repeated. -1 for a picture that is not late: the sync method decides.
int LateStartFrames(bool keepsStarts, double position, double tick, float discontinuity, int64_t& syncOpts) {
  if (!std::isfinite(position) || position < double(syncOpts) + 0.5) return -1;
  const int64_t start = std::llrint(std::min(position, 9e15));
  if (keepsStarts || double(start - syncOpts) * tick > double(discontinuity)) {
    syncOpts = start;
    return 1;
  }
  return int(start - syncOpts + 1);
}

// Encoder ticks a picture lasts: its own length on the clock, else one frame
// at the input's rate, else one tick.
double LengthInTicks(const TAVInputStream* ist, double tick, float discontinuity) {
  if (ist->pts != AV_NOPTS_VALUE && ist->next_pts != AV_NOPTS_VALUE) {
    const int64_t us = ist->next_pts - ist->pts;
    if (us > 0 && double(us) <= double(discontinuity) * AV_TIME_BASE) return double(us) / AV_TIME_BASE / tick;
  }
  if (ist->st) {
    const AVRational rate = ist->st->avg_frame_rate.num > 0 && ist->st->avg_frame_rate.den > 0 ? ist->st->avg_frame_rate
                                                                                               : ist->st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) return 1.0 / (av_q2d(rate) * tick);
  }
  return 1;
}

double EncoderTick(const AVCodecContext* enc) {
  return enc->time_base.num > 0 && enc->time_base.den > 0 ? av_q2d(enc->time_base) : 1.0 / 25;
}

bool ConstantRate(int method, const AVFormatContext* s) {
  const bool variableFps = s && s->oformat && (s->oformat->flags & AVFMT_VARIABLE_FPS);
  return method != 0 && method != 2 && !(method < 0 && variableFps);
}

// The tick nearest a position, a tie going to the earlier one.
double NearestTick(double position) {
  return std::ceil(position - 0.5);
}

int ClampedCount(double count) {
  return int(std::clamp<double>(count, 0, INT_MAX));
}

}  // namespace

TCustomFFmpeg::TVideoFrames TCustomFFmpeg::VideoFrameCount(int method, bool variableFps, double position, bool anySent,
                                                           int64_t& syncOpts) {
  if (!std::isfinite(position)) return {0, 0};
  position = std::clamp(position, -9e15, 9e15);
  if (method == 0) {
    // The clock's own tick; one that would not follow the last frame sent
    // would give two frames the same time.
    const int64_t tick = std::llrint(position);
    if (anySent && tick < syncOpts) return {0, 0};
    syncOpts = tick;
    return {0, 1};
  }
  const double delta = position - double(syncOpts);
  if (delta < -1.1) return {0, 0};
  if (method == 2 || (method < 0 && variableFps)) {
    if (delta <= -0.6) return {0, 0};
    if (delta > 0.6) syncOpts = std::llrint(position);
    return {0, 1};
  }
  if (!anySent) return {0, 1};
  // Each picture takes the tick nearest its time and the ticks before it
  // hold the picture given before, so none is shown early; a picture whose
  // tick another already took is dropped.
  const double own = NearestTick(position);
  if (own < double(syncOpts)) return {0, 0};
  return {ClampedCount(own - double(syncOpts)), 1};
}

void TCustomFFmpeg::DoVideoOut(AVFormatContext* s, TAVOutputStream* ost, TAVInputStream* ist, AVFrame* picture,
                               int* frameSize) {
  if (frameSize) *frameSize = 0;
  AVCodecContext* enc = EncoderOf(ost);

  const TAVInputStream* clock = ost->sync_ist ? ost->sync_ist : ist;
  const double syncTime = double(transcode::SaturatingSub(clock->pts, Fstart_time)) / AV_TIME_BASE;
  const double tick = EncoderTick(enc);
  const bool variableFps = s && s->oformat && (s->oformat->flags & AVFMT_VARIABLE_FPS);
  const bool constantRate = ConstantRate(Fvideo_sync_method, s);
  const double position = syncTime / tick;
  const bool first = ost->frame_number == 0;
  TVideoFrames decision{0, -1};
  if (first && Fvideo_sync_method != 0)
    decision.frames = LateStartFrames(OutputKeepsStreamStarts(s), position, tick, Fdts_delta_threshold, ost->sync_opts);
  // Where a late first picture is stamped at its own time the clock has
  // already moved to its tick: the phase is measured from there.
  const int64_t syncBefore = ost->sync_opts;
  if (decision.frames < 0)
    decision = VideoFrameCount(Fvideo_sync_method, variableFps,
                               constantRate && !first ? position - ost->sync_phase : position, !first, ost->sync_opts);
  const int dups = decision.repeats + std::max(decision.frames - 1, 0);
  if (decision.frames == 0) {
    ++Fnb_frames_drop;
    FShowDupOrDrop = true;
    if (Fverbose > 2) FFLogger().Log(this, llVerbose, "*** drop!");
  } else if (dups > 0) {
    Fnb_frames_dup += dups;
    FShowDupOrDrop = true;
    if (Fverbose > 2) FFLogger().Log(this, llVerbose, Sprintf("*** %d dup!", dups));
  }
  // A frame the limit cuts is not counted as dropped.
  const int room = std::max(Fmax_frames[AVMEDIA_TYPE_VIDEO] - ost->frame_number, 0);
  const int repeats = std::min(decision.repeats, room);
  const int frames = std::min(decision.frames, room - repeats);
  if (repeats > 0) WritePicture(ost, ist, ost->last_picture ? ost->last_picture : picture, repeats, frameSize);
  if (frames > 0) {
    // The constant-rate clock keeps the first picture's offset from its
    // tick, so a source at the output's rate never wavers between two ticks.
    if (first) ost->sync_phase = std::clamp(position - double(syncBefore + decision.repeats + frames - 1), -1.1, 0.5);
    WritePicture(ost, ist, picture, frames, frameSize);
  }

  // Also a dropped picture: it is the newest, which a gap after it shows.
  if (!ost->last_picture) ost->last_picture = ff::avutil.av_frame_alloc();
  if (!ost->last_picture) throw FFmpegException("Video encoding failed");
  ff::avutil.av_frame_unref(ost->last_picture);
  if (ff::avutil.av_frame_ref(ost->last_picture, picture) < 0) throw FFmpegException("Video encoding failed");
  ost->last_picture_end = position + LengthInTicks(ist, tick, Fdts_delta_threshold);
}

void TCustomFFmpeg::FinishVideoOut(AVFormatContext* s, TAVOutputStream* ost) {
  if (!ost->last_picture) return;
  const struct TRelease {
    AVFrame*& picture;
    ~TRelease() { ff::avutil.av_frame_free(&picture); }
  } release{ost->last_picture};
  AVCodecContext* enc = EncoderOf(ost);
  const double tick = EncoderTick(enc);
  double end = ost->last_picture_end;
  if (Frecording_time != INT64_MAX) end = std::min(end, double(Frecording_time) / AV_TIME_BASE / tick);
  if (!std::isfinite(end)) return;
  end = std::min(end, 9e15);
  int count = 0;
  if (ConstantRate(Fvideo_sync_method, s)) {
    count = ClampedCount(NearestTick(end - ost->sync_phase) - double(ost->sync_opts));
  } else {
    // The clock jumps to the last tick of the picture's length, one frame.
    const double last = NearestTick(end) - 1;
    if (last >= double(ost->sync_opts)) {
      ost->sync_opts = std::llrint(last);
      count = 1;
    }
  }
  count = std::min(count, Fmax_frames[AVMEDIA_TYPE_VIDEO] - ost->frame_number);
  if (count <= 0) return;
  Fnb_frames_dup += count;
  FShowDupOrDrop = true;
  if (Fverbose > 2) FFLogger().Log(this, llVerbose, Sprintf("*** %d dup!", count));
  int frameSize = 0;
  WritePicture(ost, Finput_streams[size_t(ost->source_index)].get(), ost->last_picture, count, &frameSize);
  if (!Fvstats_filename.empty() && frameSize != 0) DoVideoStats(ost, frameSize);
}

void TCustomFFmpeg::WritePicture(TAVOutputStream* ost, const TAVInputStream* ist, const AVFrame* picture, int frames,
                                 int* frameSize) {
  AVCodecContext* enc = EncoderOf(ost);
  const auto format = AVPixelFormat(picture->format);
  ost->video_resample = picture->width != enc->width || picture->height != enc->height || format != enc->pix_fmt;
  if (!TVideoFilterChain(*ost).Active() &&
      (picture->width != ost->resample_width || picture->height != ost->resample_height ||
       format != ost->resample_pix_fmt)) {
    FFLogger().Log(nullptr, llInfo,
                   Sprintf("Input stream #%d.%d frame changed from size:%dx%d fmt:%s to size:%dx%d fmt:%s",
                           ist->file_index, ist->st ? ist->st->index : 0, ost->resample_width, ost->resample_height,
                           PixFmtName(ost->resample_pix_fmt), picture->width, picture->height, PixFmtName(format)));
    ost->resample_width = picture->width;
    ost->resample_height = picture->height;
    ost->resample_pix_fmt = format;
  }
  // Also behind a filter graph: it was built for the first picture, and a
  // later one of another geometry would reach the encoder as it is.
  const AVFrame* toEncode = ost->video_resample ? Scaled(ost, enc, picture) : picture;

  const bool interlaced = enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME);
  const int quality = Fsame_quality && picture->quality > 0 ? picture->quality : enc->global_quality;
  for (int i = 0; i < frames && !FBroken; ++i) {
    // A reference with its own fields: the picture itself stays the caller's.
    transcode::TFrame work;
    if (!work || ff::avutil.av_frame_ref(work.get(), toEncode) < 0) throw FFmpegException("Video encoding failed");
    work->interlaced_frame = picture->interlaced_frame;
    if (interlaced) work->top_field_first = Ftop_field_first == -1 ? picture->top_field_first : Ftop_field_first;
    work->quality = quality;
    work->pict_type = Fme_threshold == 0 ? AV_PICTURE_TYPE_NONE : picture->pict_type;
    work->pts = ost->sync_opts;
    work->sample_aspect_ratio = enc->sample_aspect_ratio;
    if (ost->forced_kf_index < ost->forced_kf_count && size_t(ost->forced_kf_index) < ost->forced_kf_pts.size() &&
        work->pts >= ost->forced_kf_pts[size_t(ost->forced_kf_index)]) {
      work->pict_type = AV_PICTURE_TYPE_I;
      ++ost->forced_kf_index;
    }
    if (FOnOutputVideoHook || FOnOutputFrameHook || FPostHooks.load() != 0) {
      const int frameNumber = ost->frame_number + 1;
      const int64_t hookTime = ff::avutil.av_rescale_q(work->pts, enc->time_base, transcode::kTimeBaseQ);
      bool bitmapCurrent = false;
      if (FOnOutputVideoHook || FOnOutputFrameHook)
        PostProcessVideoFrame(work.get(), frameNumber, hookTime, bitmapCurrent);
      if (FPostHooks.load() != 0) DoPostHooks(work.get(), frameNumber, hookTime, bitmapCurrent);
    }
    // The size of the last packet this call wrote; 0 while the encoder holds
    // pictures back (they come out at the drain).
    const int size = EncodeAndWrite(ost, work.get());
    if (size > 0 && frameSize) *frameSize = size;
    ost->sync_opts++;
    ost->frame_number++;
  }
}
