#include "bench/convertfloor.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "bench/benchsupport.h"

namespace {

struct FloorStream {
  AVCodecContext* dec = nullptr;
  AVCodecContext* enc = nullptr;
  AVStream* out = nullptr;
};

void SetOptions(void* target, const TOptionPairs& options) {
  for (const auto& [name, value] : options)
    Check(ff::avutil.av_opt_set(target, name.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN), name.c_str());
}

class Floor {
 public:
  explicit Floor(const TFloorSettings& settings) : s_(settings) {}
  ~Floor() {
    ff::swscale.sws_freeContext(sws_);
    ff::swresample.swr_free(&swr_);
    if (fifo_) ff::avutil.av_audio_fifo_free(fifo_);
    ff::avutil.av_frame_free(&decoded_);
    ff::avutil.av_frame_free(&scaled_);
    ff::avutil.av_frame_free(&samples_);
    ff::avcodec.av_packet_free(&packet_);
    for (FloorStream& s : streams_) {
      ff::avcodec.avcodec_free_context(&s.dec);
      ff::avcodec.avcodec_free_context(&s.enc);
    }
    if (oc_) {
      if (oc_->pb) ff::avformat.avio_closep(&oc_->pb);
      ff::avformat.avformat_free_context(oc_);
    }
    ff::avformat.avformat_close_input(&ic_);
  }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  void Run(const std::string& source, const std::string& target) {
    Open(source, target);
    while (ff::avformat.av_read_frame(ic_, packet_) >= 0) {
      const int index = packet_->stream_index;
      if (index >= 0 && size_t(index) < streams_.size() && streams_[size_t(index)].dec) Decode(size_t(index), packet_);
      ff::avcodec.av_packet_unref(packet_);
    }
    for (size_t i = 0; i < streams_.size(); ++i)
      if (streams_[i].dec) Decode(i, nullptr);
    if (audio_ >= 0) {
      Resample(nullptr);
      SendSamples(true);
      Encode(size_t(audio_), nullptr);
    }
    if (video_ >= 0) {
      LastPictureLength();
      Encode(size_t(video_), nullptr);
    }
    Check(ff::avformat.av_write_trailer(oc_), "av_write_trailer");
  }

 private:
  void Open(const std::string& source, const std::string& target) {
    Check(ff::avformat.avformat_open_input(&ic_, source.c_str(), nullptr, nullptr), "avformat_open_input");
    Check(ff::avformat.avformat_find_stream_info(ic_, nullptr), "avformat_find_stream_info");
    start_ = ic_->start_time == AV_NOPTS_VALUE ? 0 : ic_->start_time;
    Check(ff::avformat.avformat_alloc_output_context2(&oc_, nullptr, s_.muxer.c_str(), target.c_str()),
          "avformat_alloc_output_context2");
    if (s_.packetSize > 0) oc_->packet_size = unsigned(s_.packetSize);
    oc_->max_delay = 700000;  // the muxing delay every converter of this kind sets
    if (oc_->priv_data) SetOptions(oc_->priv_data, s_.muxerOptions);
    streams_.resize(ic_->nb_streams);
    for (unsigned i = 0; i < ic_->nb_streams; ++i) {
      const AVMediaType type = ic_->streams[i]->codecpar->codec_type;
      if (type == AVMEDIA_TYPE_VIDEO && video_ < 0 && !s_.videoEncoder.empty()) {
        OpenStream(i, type);
        video_ = int(i);
      } else if (type == AVMEDIA_TYPE_AUDIO && audio_ < 0 && !s_.audioEncoder.empty()) {
        OpenStream(i, type);
        audio_ = int(i);
      }
    }
    Check(ff::avformat.avio_open(&oc_->pb, target.c_str(), AVIO_FLAG_WRITE), "avio_open");
    Check(ff::avformat.avformat_write_header(oc_, nullptr), "avformat_write_header");
    packet_ = NotNull(ff::avcodec.av_packet_alloc(), "av_packet_alloc");
    decoded_ = NotNull(ff::avutil.av_frame_alloc(), "av_frame_alloc");
  }

  void OpenStream(unsigned index, AVMediaType type) {
    FloorStream& s = streams_[index];
    const AVStream* st = ic_->streams[index];
    const AVCodec* decoder = NotNull(ff::avcodec.avcodec_find_decoder(st->codecpar->codec_id), "no decoder");
    s.dec = NotNull(ff::avcodec.avcodec_alloc_context3(decoder), "avcodec_alloc_context3");
    Check(ff::avcodec.avcodec_parameters_to_context(s.dec, st->codecpar), "avcodec_parameters_to_context");
    s.dec->pkt_timebase = st->time_base;
    s.dec->thread_count = s_.threads;
    Check(ff::avcodec.avcodec_open2(s.dec, decoder, nullptr), "open decoder");

    const bool video = type == AVMEDIA_TYPE_VIDEO;
    const std::string& name = video ? s_.videoEncoder : s_.audioEncoder;
    const AVCodec* encoder = NotNull(ff::avcodec.avcodec_find_encoder_by_name(name.c_str()), "no encoder");
    s.enc = NotNull(ff::avcodec.avcodec_alloc_context3(encoder), "avcodec_alloc_context3");
    AVCodecContext* enc = s.enc;
    enc->thread_count = s_.threads;
    if (video) {
      enc->width = s_.width ? s_.width : s.dec->width;
      enc->height = s_.height ? s_.height : s.dec->height;
      enc->pix_fmt = SupportedOr(encoder->pix_fmts, s.dec->pix_fmt);
      AVRational rate = st->r_frame_rate.num ? st->r_frame_rate : AVRational{25, 1};
      if (!s_.frameRate.empty()) Check(ff::avutil.av_parse_video_rate(&rate, s_.frameRate.c_str()), "frame rate");
      enc->time_base = AVRational{rate.den, rate.num};
      enc->framerate = rate;
      enc->sample_aspect_ratio = s_.sampleAspect.num ? s_.sampleAspect : st->codecpar->sample_aspect_ratio;
      if (s_.videoBitrate > 0) enc->bit_rate = s_.videoBitrate;
      SetOptions(enc, s_.videoOptions);
    } else {
      enc->sample_fmt = SupportedOr(encoder->sample_fmts, s.dec->sample_fmt);
      enc->sample_rate = s_.sampleRate ? s_.sampleRate : s.dec->sample_rate;
      enc->time_base = AVRational{1, enc->sample_rate};
      if (s_.audioBitrate > 0) enc->bit_rate = s_.audioBitrate;
      if (s_.channels)
        ff::avutil.av_channel_layout_default(&enc->ch_layout, s_.channels);
      else
        Check(ff::avutil.av_channel_layout_copy(&enc->ch_layout, &s.dec->ch_layout), "av_channel_layout_copy");
    }
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(ff::avcodec.avcodec_open2(enc, encoder, nullptr), "open encoder");
    s.out = NotNull(ff::avformat.avformat_new_stream(oc_, nullptr), "avformat_new_stream");
    s.out->time_base = enc->time_base;
    s.out->sample_aspect_ratio = enc->sample_aspect_ratio;
    Check(ff::avcodec.avcodec_parameters_from_context(s.out->codecpar, enc), "avcodec_parameters_from_context");
    // The program-stream muxers read the video buffer size from here.
    for (int k = 0; k < enc->nb_coded_side_data; ++k) {
      const AVPacketSideData& side = enc->coded_side_data[k];
      uint8_t* data = NotNull(ff::avformat.av_stream_new_side_data(s.out, side.type, side.size), "side data");
      std::copy(side.data, side.data + side.size, data);
    }

    if (video) {
      variableRate_ = oc_->oformat->flags & AVFMT_VARIABLE_FPS;
      sws_ = NotNull(ff::swscale.sws_getContext(s.dec->width, s.dec->height, s.dec->pix_fmt, enc->width, enc->height,
                                                enc->pix_fmt, s_.swsFlags, nullptr, nullptr, nullptr),
                     "sws_getContext");
      scaled_ = NotNull(ff::avutil.av_frame_alloc(), "av_frame_alloc");
    } else {
      Check(ff::swresample.swr_alloc_set_opts2(&swr_, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                               &s.dec->ch_layout, s.dec->sample_fmt, s.dec->sample_rate, 0, nullptr),
            "swr_alloc_set_opts2");
      SetOptions(swr_, s_.resamplerOptions);
      Check(ff::swresample.swr_init(swr_), "swr_init");
      fifo_ = NotNull(ff::avutil.av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1),
                      "av_audio_fifo_alloc");
      samples_ = NotNull(ff::avutil.av_frame_alloc(), "av_frame_alloc");
    }
  }

  // The decoder's own format when the encoder takes it, else the encoder's first.
  template <typename Format>
  static Format SupportedOr(const Format* list, Format wanted) {
    if (!list) return wanted;
    for (const Format* f = list; int(*f) != -1; ++f)
      if (*f == wanted) return wanted;
    return list[0];
  }

  void Decode(size_t index, const AVPacket* packet) {
    AVCodecContext* dec = streams_[index].dec;
    Check(ff::avcodec.avcodec_send_packet(dec, packet), "avcodec_send_packet");
    for (;;) {
      const int ret = ff::avcodec.avcodec_receive_frame(dec, decoded_);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      Check(ret, "avcodec_receive_frame");
      if (int(index) == video_) {
        Picture(index);
      } else {
        if (s_.volume != 256) Scale(decoded_);
        Resample(decoded_);
        SendSamples(false);
      }
      ff::avutil.av_frame_unref(decoded_);
    }
  }

  // How many times the picture goes out at the output rate: a muxer that
  // takes variable rates gets each picture unless it comes too early, the
  // others a constant rate with pictures repeated or dropped.
  int Copies(double position) {
    const double delta = position - double(nextPicture_);
    if (delta < -1.1) return 0;
    if (variableRate_) {
      if (delta <= -0.6) return 0;
      if (delta > 0.6) nextPicture_ = std::llrint(position);
      return 1;
    }
    return delta > 1.1 ? int(std::nearbyint(delta)) : 1;
  }

  void Picture(size_t index) {
    const FloorStream& s = streams_[index];
    const AVStream* st = ic_->streams[index];
    const int64_t pts = decoded_->best_effort_timestamp;
    const double seconds = pts == AV_NOPTS_VALUE ? double(nextPicture_) * av_q2d(s.enc->time_base)
                                                 : double(pts) * av_q2d(st->time_base) - double(start_) / AV_TIME_BASE;
    const int copies = Copies(seconds / av_q2d(s.enc->time_base));
    if (copies == 0) return;
    // The encoder may still hold the last picture: a fresh buffer when it does.
    if (!scaled_->buf[0] || !ff::avutil.av_frame_is_writable(scaled_)) {
      ff::avutil.av_frame_unref(scaled_);
      scaled_->format = s.enc->pix_fmt;
      scaled_->width = s.enc->width;
      scaled_->height = s.enc->height;
      Check(ff::avutil.av_frame_get_buffer(scaled_, 0), "av_frame_get_buffer");
    }
    Check(ff::swscale.sws_scale(sws_, decoded_->data, decoded_->linesize, 0, decoded_->height, scaled_->data,
                                scaled_->linesize),
          "sws_scale");
    for (int i = 0; i < copies; ++i) {
      scaled_->pts = nextPicture_++;
      Encode(index, scaled_);
    }
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    const double length = decoded_->pkt_duration > 0 ? double(decoded_->pkt_duration) * av_q2d(st->time_base)
                          : rate.num > 0 && rate.den > 0 ? 1 / av_q2d(rate)
                                                         : 0;
    lastPictureEnd_ = (seconds + length) / av_q2d(s.enc->time_base);
  }

  // At a constant rate the last picture lasts its own length, as every
  // picture before it does.
  void LastPictureLength() {
    if (variableRate_ || !scaled_ || !scaled_->buf[0]) return;
    const int64_t end = int64_t(std::ceil(lastPictureEnd_ - 0.5));
    while (nextPicture_ < end) {
      scaled_->pts = nextPicture_++;
      Encode(size_t(video_), scaled_);
    }
  }

  // The gain on the decoder's samples, rounded and clamped as the converter's
  // volume option does it.
  void Scale(AVFrame* frame) {
    Check(ff::avutil.av_frame_make_writable(frame), "av_frame_make_writable");
    const auto format = AVSampleFormat(frame->format);
    const bool planar = ff::avutil.av_sample_fmt_is_planar(format);
    const int planes = planar ? frame->ch_layout.nb_channels : 1;
    const int count = frame->nb_samples * (planar ? 1 : frame->ch_layout.nb_channels);
    const AVSampleFormat packed = ff::avutil.av_get_packed_sample_fmt(format);
    for (int p = 0; p < planes; ++p) {
      if (packed == AV_SAMPLE_FMT_S16) {
        auto* samples = reinterpret_cast<int16_t*>(frame->extended_data[p]);
        for (int i = 0; i < count; ++i)
          samples[i] = int16_t(std::clamp((int32_t(samples[i]) * s_.volume + 128) >> 8, -32768, 32767));
      } else if (packed == AV_SAMPLE_FMT_FLT) {
        auto* samples = reinterpret_cast<float*>(frame->extended_data[p]);
        for (int i = 0; i < count; ++i) samples[i] = samples[i] * float(s_.volume) / 256.0f;
      } else {
        throw std::runtime_error("no volume for this sample format");
      }
    }
  }

  // Resamples into the FIFO; null flushes the resampler.
  void Resample(const AVFrame* frame) {
    const AVCodecContext* enc = streams_[size_t(audio_)].enc;
    const int room = ff::swresample.swr_get_out_samples(swr_, frame ? frame->nb_samples : 0);
    if (room <= 0) return;
    buffer_.resize(size_t(room) * size_t(ff::avutil.av_get_bytes_per_sample(enc->sample_fmt)) *
                   size_t(enc->ch_layout.nb_channels));
    uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
    Check(ff::avutil.av_samples_fill_arrays(planes, nullptr, buffer_.data(), enc->ch_layout.nb_channels, room,
                                            enc->sample_fmt, 1),
          "av_samples_fill_arrays");
    const int got = ff::swresample.swr_convert(swr_, planes, room,
                                               frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                                               frame ? frame->nb_samples : 0);
    Check(got, "swr_convert");
    if (got > 0) Check(ff::avutil.av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes), got), "fifo write");
  }

  // Whole encoder frames; at the end also the short rest.
  void SendSamples(bool last) {
    const AVCodecContext* enc = streams_[size_t(audio_)].enc;
    const int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
    for (;;) {
      const int available = ff::avutil.av_audio_fifo_size(fifo_);
      if (available == 0 || (available < frameSize && !last)) return;
      const int n = std::min(available, frameSize);
      if (!samples_->buf[0] || samples_->nb_samples != n || !ff::avutil.av_frame_is_writable(samples_)) {
        ff::avutil.av_frame_unref(samples_);
        samples_->format = enc->sample_fmt;
        samples_->sample_rate = enc->sample_rate;
        samples_->nb_samples = n;
        Check(ff::avutil.av_channel_layout_copy(&samples_->ch_layout, &enc->ch_layout), "av_channel_layout_copy");
        Check(ff::avutil.av_frame_get_buffer(samples_, 0), "av_frame_get_buffer");
      }
      Check(ff::avutil.av_audio_fifo_read(fifo_, reinterpret_cast<void**>(samples_->data), n), "fifo read");
      samples_->pts = samplesSent_;
      samplesSent_ += n;
      Encode(size_t(audio_), samples_);
    }
  }

  void Encode(size_t index, const AVFrame* frame) {
    const FloorStream& s = streams_[index];
    Check(ff::avcodec.avcodec_send_frame(s.enc, frame), "avcodec_send_frame");
    for (;;) {
      const int ret = ff::avcodec.avcodec_receive_packet(s.enc, packet_);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      Check(ret, "avcodec_receive_packet");
      packet_->stream_index = s.out->index;
      ff::avcodec.av_packet_rescale_ts(packet_, s.enc->time_base, s.out->time_base);
      Check(ff::avformat.av_interleaved_write_frame(oc_, packet_), "av_interleaved_write_frame");
    }
  }

  const TFloorSettings& s_;
  AVFormatContext* ic_ = nullptr;
  AVFormatContext* oc_ = nullptr;
  int64_t start_ = 0;
  std::vector<FloorStream> streams_;
  int video_ = -1;
  int audio_ = -1;
  bool variableRate_ = false;
  AVPacket* packet_ = nullptr;
  AVFrame* decoded_ = nullptr;
  AVFrame* scaled_ = nullptr;
  AVFrame* samples_ = nullptr;
  SwsContext* sws_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  std::vector<uint8_t> buffer_;
  int64_t nextPicture_ = 0;
  double lastPictureEnd_ = 0;  // in output ticks
  int64_t samplesSent_ = 0;
};

}  // namespace

void RunFloor(const TFloorSettings& settings, const std::string& source, const std::string& target) {
  Floor(settings).Run(source, target);
}

TOutputCounts CountOutput(const std::string& path) {
  TOutputCounts counts;
  std::error_code ec;
  counts.bytes = int64_t(std::filesystem::file_size(path, ec));
  AVFormatContext* ic = nullptr;
  if (ec || ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return counts;
  std::vector<AVCodecContext*> decoders;
  AVPacket* packet = ff::avcodec.av_packet_alloc();
  AVFrame* frame = ff::avutil.av_frame_alloc();
  if (ff::avformat.avformat_find_stream_info(ic, nullptr) >= 0 && packet && frame) {
    decoders.resize(ic->nb_streams);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      const AVCodecParameters* par = ic->streams[i]->codecpar;
      counts.codecs += std::string(counts.codecs.empty() ? "" : " ") + ff::avcodec.avcodec_get_name(par->codec_id);
      if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      const AVCodec* decoder = ff::avcodec.avcodec_find_decoder(par->codec_id);
      decoders[i] = decoder ? ff::avcodec.avcodec_alloc_context3(decoder) : nullptr;
      if (decoders[i] && (ff::avcodec.avcodec_parameters_to_context(decoders[i], par) < 0 ||
                          ff::avcodec.avcodec_open2(decoders[i], decoder, nullptr) < 0))
        ff::avcodec.avcodec_free_context(&decoders[i]);
    }
    auto drain = [&](AVCodecContext* dec) {
      while (ff::avcodec.avcodec_receive_frame(dec, frame) >= 0) {
        counts.audioSamples += frame->nb_samples;
        ff::avutil.av_frame_unref(frame);
      }
    };
    while (ff::avformat.av_read_frame(ic, packet) >= 0) {
      const AVCodecParameters* par = ic->streams[packet->stream_index]->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_VIDEO) ++counts.videoFrames;
      if (AVCodecContext* dec = decoders[size_t(packet->stream_index)]) {
        if (ff::avcodec.avcodec_send_packet(dec, packet) >= 0) drain(dec);
      }
      ff::avcodec.av_packet_unref(packet);
    }
    for (AVCodecContext* dec : decoders)
      if (dec && ff::avcodec.avcodec_send_packet(dec, nullptr) >= 0) drain(dec);
  }
  for (AVCodecContext*& dec : decoders) ff::avcodec.avcodec_free_context(&dec);
  ff::avutil.av_frame_free(&frame);
  ff::avcodec.av_packet_free(&packet);
  ff::avformat.avformat_close_input(&ic);
  return counts;
}
