// Decoded pictures on their way to an encoder.
//
// The simple path: every picture is encoded once, scaled to the encoder's
// size and format when it differs, at the position of its own time. Frame
// duplication and dropping to the output rate, the hooks and the two-pass
// statistics build on this.
#include "engine/ffmpegjob.h"
#include "engine/transcodeutil.h"

void TCustomFFmpeg::DoVideoOut(AVFormatContext*, TAVOutputStream* ost, TAVInputStream* ist, AVFrame* picture,
                               int* frameSize) {
  if (frameSize) *frameSize = 0;
  if (ost->frame_number >= Fmax_frames[AVMEDIA_TYPE_VIDEO]) return;
  AVCodecContext* enc = EncoderOf(ost);

  // The picture belongs to the caller: what is sent is a reference or a
  // scaled copy of it.
  transcode::TFrame ref;
  AVFrame* send = ref.get();
  if (!send) throw FFmpegException("Video encoding failed");
  if (picture->width != enc->width || picture->height != enc->height || picture->format != enc->pix_fmt) {
    ost->img_resample_ctx = ff::swscale.sws_getCachedContext(
        ost->img_resample_ctx, picture->width, picture->height, AVPixelFormat(picture->format), enc->width, enc->height,
        enc->pix_fmt, ost->sws_flags ? ost->sws_flags : SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!ost->img_resample_ctx) throw FFmpegException("Cannot get resampling context");
    if (!ost->resample_frame) {
      ost->resample_frame = ff::avutil.av_frame_alloc();
      if (!ost->resample_frame) throw FFmpegException("Cannot allocate temp picture, check pix fmt");
      ost->resample_frame->format = enc->pix_fmt;
      ost->resample_frame->width = enc->width;
      ost->resample_frame->height = enc->height;
      if (ff::avutil.av_frame_get_buffer(ost->resample_frame, 0) < 0)
        throw FFmpegException("Cannot allocate temp picture, check pix fmt");
    }
    // The encoder may still hold the last picture sent.
    if (ff::avutil.av_frame_make_writable(ost->resample_frame) < 0)
      throw FFmpegException("Cannot allocate temp picture, check pix fmt");
    ff::swscale.sws_scale(ost->img_resample_ctx, picture->data, picture->linesize, 0, picture->height,
                          ost->resample_frame->data, ost->resample_frame->linesize);
    if (ff::avutil.av_frame_ref(send, ost->resample_frame) < 0) throw FFmpegException("Video encoding failed");
  } else if (ff::avutil.av_frame_ref(send, picture) < 0) {
    throw FFmpegException("Video encoding failed");
  }

  int64_t pts = ff::avutil.av_rescale_q(ist->pts - Fstart_time, transcode::kTimeBaseQ, enc->time_base);
  pts = std::max(pts, ost->sync_opts);
  ost->sync_opts = pts + 1;
  send->pts = pts;
  send->pict_type = AV_PICTURE_TYPE_NONE;  // the encoder chooses
  send->sample_aspect_ratio = enc->sample_aspect_ratio;
  const int size = EncodeAndWrite(ost, send);
  if (frameSize) *frameSize = size;
  ost->frame_number++;
}
