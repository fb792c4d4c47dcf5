#include "tests/support/mediaread.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "tests/support/avptr.h"

namespace {

template <typename T>
double Normalized(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  if constexpr (std::is_floating_point_v<T>)
    return double(value);
  else if constexpr (std::is_unsigned_v<T>)
    return (double(value) - 128.0) / 128.0;
  else
    return double(value) / -double(std::numeric_limits<T>::min());
}

struct SampleRule {
  AVSampleFormat packed;
  int bytes;
  double (*read)(const uint8_t*);
};
constexpr SampleRule kSampleRules[] = {
    {AV_SAMPLE_FMT_U8, 1, Normalized<uint8_t>},  {AV_SAMPLE_FMT_S16, 2, Normalized<int16_t>},
    {AV_SAMPLE_FMT_S32, 4, Normalized<int32_t>}, {AV_SAMPLE_FMT_FLT, 4, Normalized<float>},
    {AV_SAMPLE_FMT_DBL, 8, Normalized<double>},
};

// Mean absolute difference of two pictures' luma, over the rows and columns
// both have.
double LumaDifference(const AVFrame* a, const AVFrame* b) {
  const int w = std::min(a->width, b->width), h = std::min(a->height, b->height);
  if (w <= 0 || h <= 0) return 0;
  double sum = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* ra = a->data[0] + ptrdiff_t(y) * a->linesize[0];
    const uint8_t* rb = b->data[0] + ptrdiff_t(y) * b->linesize[0];
    for (int x = 0; x < w; ++x) sum += std::abs(int(ra[x]) - int(rb[x]));
  }
  return sum / (double(w) * h);
}

struct StreamReader {
  CodecContextPtr dec;
  AVRational timeBase{1, 1};
  FramePtr previous;  // the last picture of the opening run
  bool runEnded = false;
  StreamStart start;

  double Time(const AVFrame* f) const {
    const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    return ts == AV_NOPTS_VALUE ? -1 : double(ts) * av_q2d(timeBase);
  }

  void Take(const AVFrame* f) {
    if (start.firstStamp < 0 && start.frames == 0) start.firstStamp = Time(f);
    if (start.type == AVMEDIA_TYPE_AUDIO) {
      if (start.content < 0)
        for (int i = 0; i < f->nb_samples; ++i)
          if (std::fabs(FirstChannelSample(f, i)) > 0.03) {
            start.content = Time(f) + double(i) / f->sample_rate;
            break;
          }
      start.frames += f->nb_samples;
      if (f->sample_rate > 0) start.frame = std::max(start.frame, double(f->nb_samples) / f->sample_rate);
      return;
    }
    ++start.frames;
    if (runEnded) return;
    // Luma moving by more than a few levels on average is a new picture, not
    // the encoder refining a still one.
    if (previous && LumaDifference(previous.get(), f) > 3) {
      runEnded = true;
      return;
    }
    if (!previous) previous.reset(ff::avutil.av_frame_alloc());
    ff::avutil.av_frame_unref(previous.get());
    ff::avutil.av_frame_ref(previous.get(), f);
    start.content = Time(f);
  }

  void Decode(const AVPacket* packet, AVFrame* frame) {
    if (ff::avcodec.avcodec_send_packet(dec.get(), packet) < 0) return;
    while (ff::avcodec.avcodec_receive_frame(dec.get(), frame) >= 0) {
      Take(frame);
      ff::avutil.av_frame_unref(frame);
    }
  }
};

}  // namespace

double FirstChannelSample(const AVFrame* frame, int i) {
  const auto format = AVSampleFormat(frame->format);
  const AVSampleFormat packed = ff::avutil.av_get_packed_sample_fmt(format);
  const bool planar = ff::avutil.av_sample_fmt_is_planar(format);
  for (const SampleRule& rule : kSampleRules)
    if (rule.packed == packed)
      return rule.read(frame->extended_data[0] + ptrdiff_t(planar ? i : i * frame->ch_layout.nb_channels) * rule.bytes);
  return 0;
}

bool ReadStreamStarts(const std::string& path, std::vector<StreamStart>& streams, std::string& error) {
  streams.clear();
  AVFormatContext* raw = nullptr;
  if (ff::avformat.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    error = path + ": cannot open";
    return false;
  }
  InputPtr ic(raw);
  if (ff::avformat.avformat_find_stream_info(ic.get(), nullptr) < 0) {
    error = path + ": no stream information";
    return false;
  }
  std::vector<StreamReader> readers(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    StreamReader& r = readers[i];
    r.start.type = st->codecpar->codec_type;
    r.timeBase = st->time_base;
    const AVCodec* codec = ff::avcodec.avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec || (r.start.type != AVMEDIA_TYPE_AUDIO && r.start.type != AVMEDIA_TYPE_VIDEO)) continue;
    r.dec.reset(ff::avcodec.avcodec_alloc_context3(codec));
    if (!r.dec || ff::avcodec.avcodec_parameters_to_context(r.dec.get(), st->codecpar) < 0) continue;
    r.dec->pkt_timebase = st->time_base;
    if (ff::avcodec.avcodec_open2(r.dec.get(), codec, nullptr) < 0) r.dec.reset();
  }
  PacketPtr packet(ff::avcodec.av_packet_alloc());
  FramePtr frame(ff::avutil.av_frame_alloc());
  while (ff::avformat.av_read_frame(ic.get(), packet.get()) >= 0) {
    // Streams found after the header are not read.
    const size_t index = size_t(packet->stream_index);
    if (index < readers.size() && readers[index].dec) readers[index].Decode(packet.get(), frame.get());
    ff::avcodec.av_packet_unref(packet.get());
  }
  for (StreamReader& r : readers) {
    if (r.dec) r.Decode(nullptr, frame.get());
    streams.push_back(r.start);
  }
  return true;
}

int ReadPictureNumber(const AVFrame* frame) {
  int number = 0;
  for (int bit = 0; bit < 12; ++bit) {
    const int column = (11 - bit) % 4, row = (11 - bit) / 4;
    const int x = (2 * column + 1) * frame->width / 8, y = (2 * row + 1) * frame->height / 6;
    if (frame->data[0][ptrdiff_t(y) * frame->linesize[0] + x] > 125) number |= 1 << bit;
  }
  return number;
}

bool DecodeEachFrame(const std::string& path, AVMediaType type,
                     const std::function<void(const AVStream& st, const AVFrame& frame)>& take, std::string& error) {
  AVFormatContext* raw = nullptr;
  if (ff::avformat.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    error = path + ": cannot open";
    return false;
  }
  InputPtr ic(raw);
  // Streams a program stream announces only in its packets are found by the probe.
  const bool probed = ff::avformat.avformat_find_stream_info(ic.get(), nullptr) >= 0;
  const int index = ff::avformat.av_find_best_stream(ic.get(), type, -1, -1, nullptr, 0);
  if (!probed || index < 0) {
    error = path + (type == AVMEDIA_TYPE_VIDEO ? ": no video stream" : ": no such stream");
    return false;
  }
  const AVStream* st = ic->streams[index];
  const AVCodec* codec = ff::avcodec.avcodec_find_decoder(st->codecpar->codec_id);
  CodecContextPtr dec(codec ? ff::avcodec.avcodec_alloc_context3(codec) : nullptr);
  if (!dec || ff::avcodec.avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) {
    error = path + ": no decoder";
    return false;
  }
  dec->pkt_timebase = st->time_base;
  if (ff::avcodec.avcodec_open2(dec.get(), codec, nullptr) < 0) {
    error = path + ": no decoder";
    return false;
  }
  PacketPtr packet(ff::avcodec.av_packet_alloc());
  FramePtr frame(ff::avutil.av_frame_alloc());
  const auto receive = [&] {
    while (ff::avcodec.avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      take(*st, *frame);
      ff::avutil.av_frame_unref(frame.get());
    }
  };
  while (ff::avformat.av_read_frame(ic.get(), packet.get()) >= 0) {
    if (packet->stream_index == index && ff::avcodec.avcodec_send_packet(dec.get(), packet.get()) >= 0) receive();
    ff::avcodec.av_packet_unref(packet.get());
  }
  ff::avcodec.avcodec_send_packet(dec.get(), nullptr);
  receive();
  return true;
}

bool ReadShownPictures(const std::string& path, std::vector<ShownPicture>& pictures, double& end, std::string& error) {
  pictures.clear();
  end = 0;
  return DecodeEachFrame(
      path, AVMEDIA_TYPE_VIDEO,
      [&](const AVStream& st, const AVFrame& frame) {
        const AVRational rate = st.avg_frame_rate.num > 0 ? st.avg_frame_rate : st.r_frame_rate;
        const double frameLength = rate.num > 0 && rate.den > 0 ? 1 / av_q2d(rate) : 0;
        // A picture without a time (a program stream stamps only some) follows
        // the last by a frame.
        const double time = frame.best_effort_timestamp != AV_NOPTS_VALUE
                                ? double(frame.best_effort_timestamp) * av_q2d(st.time_base)
                            : pictures.empty() ? 0
                                               : pictures.back().time + frameLength;
        pictures.push_back({time, ReadPictureNumber(&frame)});
        end = std::max(end, time + double(frame.pkt_duration) * av_q2d(st.time_base));
      },
      error);
}
