// Decoded audio on its way to an encoder.
//
// The simple path: each block goes through a resampler to the encoder's
// format, rate and layout, into the stream's sample queue, and leaves it in
// whole encoder frames. Drift compensation and the sync rules build on this.
#include <algorithm>

#include "engine/ffmpegjob.h"
#include "engine/transcodeutil.h"

using transcode::Sprintf;

void TCustomFFmpeg::do_audio_out(AVFormatContext*, TAVOutputStream* ost, TAVInputStream*, const AVFrame* decoded,
                                 uint8_t* buf, int size) {
  AVCodecContext* enc = EncoderOf(ost);
  const AVSampleFormat inFormat = ff::avutil.av_get_packed_sample_fmt(AVSampleFormat(decoded->format));
  const int inChannels = decoded->ch_layout.nb_channels;
  const int inBytes = ff::avutil.av_get_bytes_per_sample(inFormat) * inChannels;
  if (inBytes <= 0 || decoded->sample_rate <= 0 || enc->sample_rate <= 0) return;

  // Rebuilt when the input changes.
  if (!ost->resample || ost->resample_sample_fmt != inFormat || ost->resample_sample_rate != decoded->sample_rate ||
      ost->resample_channels != inChannels) {
    ff::swresample.swr_free(&ost->resample);
    AVChannelLayout inLayout{};
    if (decoded->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      ff::avutil.av_channel_layout_default(&inLayout, inChannels);
    else
      ff::avutil.av_channel_layout_copy(&inLayout, &decoded->ch_layout);
    const int ret =
        ff::swresample.swr_alloc_set_opts2(&ost->resample, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                           &inLayout, inFormat, decoded->sample_rate, 0, nullptr);
    ff::avutil.av_channel_layout_uninit(&inLayout);
    if (ret < 0 || ff::swresample.swr_init(ost->resample) < 0) {
      ff::swresample.swr_free(&ost->resample);
      throw FFmpegException(Sprintf("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", inChannels,
                                    decoded->sample_rate, enc->ch_layout.nb_channels, enc->sample_rate));
    }
    ost->resample_sample_fmt = inFormat;
    ost->resample_sample_rate = decoded->sample_rate;
    ost->resample_channels = inChannels;
  }

  const int inSamples = size / inBytes;
  transcode::TFrame converted;
  if (!converted) throw FFmpegException("Out of memory in do_audio_out");
  converted->format = enc->sample_fmt;
  converted->sample_rate = enc->sample_rate;
  converted->nb_samples = std::max(1, ff::swresample.swr_get_out_samples(ost->resample, inSamples));
  if (ff::avutil.av_channel_layout_copy(&converted->ch_layout, &enc->ch_layout) < 0 ||
      ff::avutil.av_frame_get_buffer(converted.get(), 0) < 0)
    throw FFmpegException("Out of memory in do_audio_out");
  const uint8_t* in[1] = {buf};
  const int got =
      ff::swresample.swr_convert(ost->resample, converted->extended_data, converted->nb_samples, in, inSamples);
  if (got < 0) throw FFmpegException("av_audio_convert() failed");
  if (got > 0 &&
      ff::avutil.av_audio_fifo_write(ost->fifo, reinterpret_cast<void**>(converted->extended_data), got) < got)
    throw FFmpegException("av_fifo_realloc2() failed");

  // Encoders with a fixed frame size take whole frames; PCM takes what is there.
  const bool fixed = enc->frame_size > 1;
  for (;;) {
    const int queued = ff::avutil.av_audio_fifo_size(ost->fifo);
    const int take = fixed ? enc->frame_size : queued;
    if (queued <= 0 || queued < take) break;
    transcode::TFrame frame;
    if (!frame) throw FFmpegException("Out of memory in do_audio_out");
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    frame->nb_samples = take;
    if (ff::avutil.av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
        ff::avutil.av_frame_get_buffer(frame.get(), 0) < 0)
      throw FFmpegException("Out of memory in do_audio_out");
    ff::avutil.av_audio_fifo_read(ost->fifo, reinterpret_cast<void**>(frame->extended_data), take);
    frame->pts = ff::avutil.av_rescale_q(ost->sync_opts, AVRational{1, enc->sample_rate}, enc->time_base);
    ost->sync_opts += take;
    EncodeAndWrite(ost, frame.get());
  }
}
