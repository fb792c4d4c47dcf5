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
      ost->img_resample_ctx, picture->width, picture->height, AVPixelFormat(picture->format), enc->width,
      enc->height, enc->pix_fmt, ost->sws_flags ? ost->sws_flags : SWS_BICUBIC, nullptr, nullptr, nullptr);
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
  if (ff::swscale.sws_scale(ost->img_resample_ctx, picture->data, picture->linesize, 0, picture->height,
                            target->data, target->linesize) <= 0)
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

}  // namespace

int TCustomFFmpeg::VideoFrameCount(int method, bool variableFps, double position, bool anySent, int64_t& syncOpts) {
  if (!std::isfinite(position)) return 0;
  position = std::clamp(position, -9e15, 9e15);
  if (method == 0) {
    // The clock's own tick; one that would not follow the last frame sent
    // would give two frames the same time.
    const int64_t tick = std::llrint(position);
    if (anySent && tick < syncOpts) return 0;
    syncOpts = tick;
    return 1;
  }
  const double delta = position - double(syncOpts);
  if (delta < -1.1) return 0;
  if (method == 2 || (method < 0 && variableFps)) {
    if (delta <= -0.6) return 0;
    if (delta > 0.6) syncOpts = std::llrint(position);
    return 1;
  }
  if (delta > 1.1) return int(std::min<double>(std::nearbyint(delta), INT_MAX));
  return 1;
}

void TCustomFFmpeg::DoVideoOut(AVFormatContext* s, TAVOutputStream* ost, TAVInputStream* ist, AVFrame* picture,
                               int* frameSize) {
  if (frameSize) *frameSize = 0;
  AVCodecContext* enc = EncoderOf(ost);

  const TAVInputStream* clock = ost->sync_ist ? ost->sync_ist : ist;
  const double syncTime = double(clock->pts - Fstart_time) / AV_TIME_BASE;
  const double tick = enc->time_base.num > 0 && enc->time_base.den > 0 ? av_q2d(enc->time_base) : 1.0 / 25;
  const bool variableFps = s && s->oformat && (s->oformat->flags & AVFMT_VARIABLE_FPS);
  const double position = syncTime / tick;
  int frames = ost->frame_number == 0 && Fvideo_sync_method != 0
                   ? LateStartFrames(OutputKeepsStreamStarts(s), position, tick, Fdts_delta_threshold, ost->sync_opts)
                   : -1;
  if (frames < 0)
    frames = VideoFrameCount(Fvideo_sync_method, variableFps, position, ost->frame_number > 0, ost->sync_opts);
  if (frames == 0) {
    ++Fnb_frames_drop;
    FShowDupOrDrop = true;
    if (Fverbose > 2) FFLogger().Log(this, llVerbose, "*** drop!");
  } else if (frames > 1) {
    Fnb_frames_dup += frames - 1;
    FShowDupOrDrop = true;
    if (Fverbose > 2) FFLogger().Log(this, llVerbose, Sprintf("*** %d dup!", frames - 1));
  }
  // A frame the limit cuts is not counted as dropped.
  frames = std::min(frames, Fmax_frames[AVMEDIA_TYPE_VIDEO] - ost->frame_number);
  if (frames <= 0) return;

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
