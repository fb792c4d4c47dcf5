// A whole conversion through the job against the floor: the same demux ->
// decode -> scale -> resample -> encode -> mux loop written straight on the
// bound libraries, with the job's codecs, options, scaler flags, resampler
// settings and thread counts. What the job takes beyond the floor is the
// engine's own cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench/benchsupport.h"
#include "engine/binding/ffapi.h"
#include "engine/job/ffmpegjob.h"

namespace fs = std::filesystem;

namespace {

// The job's own settings, repeated so the floor does the same work: its
// default scaler flags, its resampler options and its codec thread count.
constexpr int kSwsFlags = SWS_BICUBIC;
constexpr const char* kSwrOptions[][2] = {
    {"filter_size", "16"}, {"phase_shift", "10"}, {"linear_interp", "0"}, {"cutoff", "0.8"}};
constexpr int kCodecThreads = 1;

struct Timing {
  std::vector<double> wall;
  std::vector<double> cpu;
};

using TOptionPairs = std::vector<std::pair<const char*, const char*>>;

// One conversion as the job is asked for it and as the floor does it.
struct TConversion {
  const char* name;
  TOptionPairs inputOptions;  // the job's, before the input opens
  TOptionPairs jobOptions;
  const char* extension;
  // The floor's side: container, codecs and their settings as the job ends up with them.
  const char* muxer;
  const char* videoEncoder;
  int width, height;
  AVRational sampleAspect;  // 0/1: the source's
  TOptionPairs videoOptions;
  const char* audioEncoder;
  int sampleRate;
  int64_t audioBitrate;  // 0: the encoder's own
  int packetSize;        // 0: the muxer's own
  TOptionPairs muxerOptions;
  Timing job{}, floor{};
  std::string jobOut{}, floorOut{};
};

TConversion gMp4 = {"mp4",  {},    {{"vcodec", "mpeg4"}, {"s", "320x240"}, {"acodec", "aac"}, {"ar", "48000"}},
                    ".mp4", "mp4", "mpeg4",
                    320,    240,   {0, 1},
                    {},     "aac", 48000,
                    0,      0,     {}};
// A PAL DVD: whole MPEG-2 pictures at 720x576 with the disc's rate control,
// AC-3, the DVD muxer's packets, mux rate and preload; one codec thread on
// both sides.
TConversion gDvd = {"dvd",
                    {{"threads", "1"}},
                    {{"target", "pal-dvd"}},
                    ".mpg",
                    "dvd",
                    "mpeg2video",
                    720,
                    576,
                    {64, 45},
                    {{"b", "6000000"},
                     {"maxrate", "9000000"},
                     {"minrate", "0"},
                     {"bufsize", "1835008"},
                     {"g", "15"},
                     {"rc_init_occupancy", "1376256"}},
                    "ac3",
                    48000,
                    448000,
                    2048,
                    {{"muxrate", "10080000"}, {"preload", "500000"}}};

std::string gClip;

double Now(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Check(int ret, const char* what) {
  if (ret >= 0) return;
  char text[128] = {};
  ff::avutil.av_strerror(ret, text, sizeof text);
  throw std::runtime_error(std::string(what) + ": " + text);
}

template <typename T>
T* NotNull(T* p, const char* what) {
  if (!p) throw std::runtime_error(what);
  return p;
}

// ---- The floor ----

struct FloorStream {
  AVCodecContext* dec = nullptr;
  AVCodecContext* enc = nullptr;
  AVStream* out = nullptr;
};

class Floor {
 public:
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

  explicit Floor(const TConversion& conversion) : c_(conversion) {}

  void Run(const std::string& source, const std::string& target) {
    Open(source, target);
    while (ff::avformat.av_read_frame(ic_, packet_) >= 0) {
      const int index = packet_->stream_index;
      if (index >= 0 && size_t(index) < streams_.size() && streams_[size_t(index)].dec)
        Decode(size_t(index), packet_);
      ff::avcodec.av_packet_unref(packet_);
    }
    for (size_t i = 0; i < streams_.size(); ++i)
      if (streams_[i].dec) Decode(i, nullptr);
    if (audio_ >= 0) {
      Resample(nullptr);
      SendSamples(true);
      Encode(size_t(audio_), nullptr);
    }
    if (video_ >= 0) Encode(size_t(video_), nullptr);
    Check(ff::avformat.av_write_trailer(oc_), "av_write_trailer");
  }

 private:
  void Open(const std::string& source, const std::string& target) {
    Check(ff::avformat.avformat_open_input(&ic_, source.c_str(), nullptr, nullptr), "avformat_open_input");
    Check(ff::avformat.avformat_find_stream_info(ic_, nullptr), "avformat_find_stream_info");
    Check(ff::avformat.avformat_alloc_output_context2(&oc_, nullptr, c_.muxer, target.c_str()),
          "avformat_alloc_output_context2");
    if (c_.packetSize > 0) oc_->packet_size = unsigned(c_.packetSize);
    oc_->max_delay = 700000;  // the job's default
    for (const auto& [name, value] : c_.muxerOptions)
      Check(ff::avutil.av_opt_set(oc_->priv_data, name, value, 0), name);
    streams_.resize(ic_->nb_streams);
    for (unsigned i = 0; i < ic_->nb_streams; ++i) {
      const AVStream* st = ic_->streams[i];
      const AVMediaType type = st->codecpar->codec_type;
      if ((type == AVMEDIA_TYPE_VIDEO && video_ < 0) || (type == AVMEDIA_TYPE_AUDIO && audio_ < 0)) {
        OpenStream(i, type);
        (type == AVMEDIA_TYPE_VIDEO ? video_ : audio_) = int(i);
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
    s.dec->thread_count = kCodecThreads;
    Check(ff::avcodec.avcodec_open2(s.dec, decoder, nullptr), "open decoder");

    const AVCodec* encoder = NotNull(
        ff::avcodec.avcodec_find_encoder_by_name(type == AVMEDIA_TYPE_VIDEO ? c_.videoEncoder : c_.audioEncoder),
        "no encoder");
    s.enc = NotNull(ff::avcodec.avcodec_alloc_context3(encoder), "avcodec_alloc_context3");
    AVCodecContext* enc = s.enc;
    enc->thread_count = kCodecThreads;
    if (type == AVMEDIA_TYPE_VIDEO) {
      enc->width = c_.width;
      enc->height = c_.height;
      enc->pix_fmt = AV_PIX_FMT_YUV420P;
      const AVRational rate = st->r_frame_rate.num ? st->r_frame_rate : AVRational{25, 1};
      enc->time_base = AVRational{rate.den, rate.num};
      enc->framerate = rate;
      enc->sample_aspect_ratio = c_.sampleAspect.num ? c_.sampleAspect : st->codecpar->sample_aspect_ratio;
      for (const auto& [name, value] : c_.videoOptions) Check(ff::avutil.av_opt_set(enc, name, value, 0), name);
    } else {
      enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
      enc->sample_rate = c_.sampleRate;
      enc->time_base = AVRational{1, c_.sampleRate};
      if (c_.audioBitrate > 0) enc->bit_rate = c_.audioBitrate;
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

    if (type == AVMEDIA_TYPE_VIDEO) {
      sws_ = NotNull(ff::swscale.sws_getContext(s.dec->width, s.dec->height, s.dec->pix_fmt, enc->width, enc->height,
                                                enc->pix_fmt, kSwsFlags, nullptr, nullptr, nullptr),
                     "sws_getContext");
      scaled_ = NotNull(ff::avutil.av_frame_alloc(), "av_frame_alloc");
      scaled_->format = enc->pix_fmt;
      scaled_->width = enc->width;
      scaled_->height = enc->height;
      Check(ff::avutil.av_frame_get_buffer(scaled_, 0), "av_frame_get_buffer");
    } else {
      Check(ff::swresample.swr_alloc_set_opts2(&swr_, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                                &s.dec->ch_layout, s.dec->sample_fmt, s.dec->sample_rate, 0, nullptr),
            "swr_alloc_set_opts2");
      for (const auto& option : kSwrOptions) Check(ff::avutil.av_opt_set(swr_, option[0], option[1], 0), option[0]);
      Check(ff::swresample.swr_init(swr_), "swr_init");
      fifo_ = NotNull(ff::avutil.av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1),
                      "av_audio_fifo_alloc");
      samples_ = NotNull(ff::avutil.av_frame_alloc(), "av_frame_alloc");
      samples_->format = enc->sample_fmt;
      samples_->sample_rate = enc->sample_rate;
      samples_->nb_samples = enc->frame_size;
      Check(ff::avutil.av_channel_layout_copy(&samples_->ch_layout, &enc->ch_layout), "av_channel_layout_copy");
      Check(ff::avutil.av_frame_get_buffer(samples_, 0), "av_frame_get_buffer");
    }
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
        Resample(decoded_);
        SendSamples(false);
      }
      ff::avutil.av_frame_unref(decoded_);
    }
  }

  void Picture(size_t index) {
    const FloorStream& s = streams_[index];
    Check(ff::avutil.av_frame_make_writable(scaled_), "av_frame_make_writable");
    Check(ff::swscale.sws_scale(sws_, decoded_->data, decoded_->linesize, 0, decoded_->height, scaled_->data,
                                scaled_->linesize),
          "sws_scale");
    const int64_t pts = decoded_->best_effort_timestamp;
    scaled_->pts = pts == AV_NOPTS_VALUE ? nextPicture_
                                         : ff::avutil.av_rescale_q(pts, ic_->streams[index]->time_base, s.enc->time_base);
    nextPicture_ = scaled_->pts + 1;
    Encode(index, scaled_);
  }

  // Resamples into the FIFO; null flushes the resampler.
  void Resample(const AVFrame* frame) {
    const int room = ff::swresample.swr_get_out_samples(swr_, frame ? frame->nb_samples : 0);
    if (room <= 0) return;
    buffer_.resize(size_t(room) * sizeof(float) * size_t(samples_->ch_layout.nb_channels));
    uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
    Check(ff::avutil.av_samples_fill_arrays(planes, nullptr, buffer_.data(), samples_->ch_layout.nb_channels, room,
                                            AVSampleFormat(samples_->format), 1),
          "av_samples_fill_arrays");
    const int got = ff::swresample.swr_convert(swr_, planes, room, frame ? const_cast<const uint8_t**>(frame->extended_data)
                                                                         : nullptr,
                                               frame ? frame->nb_samples : 0);
    Check(got, "swr_convert");
    // The FIFO grows as it is written.
    if (got > 0) Check(ff::avutil.av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes), got), "fifo write");
  }

  // Whole encoder frames; at the end also the short rest.
  void SendSamples(bool last) {
    const int frameSize = streams_[size_t(audio_)].enc->frame_size;
    for (;;) {
      const int available = ff::avutil.av_audio_fifo_size(fifo_);
      if (available == 0 || (available < frameSize && !last)) return;
      const int n = std::min(available, frameSize);
      Check(ff::avutil.av_frame_make_writable(samples_), "av_frame_make_writable");
      samples_->nb_samples = n;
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

  const TConversion& c_;
  AVFormatContext* ic_ = nullptr;
  AVFormatContext* oc_ = nullptr;
  std::vector<FloorStream> streams_;
  int video_ = -1;
  int audio_ = -1;
  AVPacket* packet_ = nullptr;
  AVFrame* decoded_ = nullptr;
  AVFrame* scaled_ = nullptr;
  AVFrame* samples_ = nullptr;
  SwsContext* sws_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  std::vector<uint8_t> buffer_;
  int64_t nextPicture_ = 0;
  int64_t samplesSent_ = 0;
};

// ---- The two benchmarks ----

template <typename Body>
void Timed(benchmark::State& state, Timing& timing, Body body) {
  for (auto _ : state) {
    const double wall = Now(CLOCK_MONOTONIC);
    const double cpu = Now(CLOCK_PROCESS_CPUTIME_ID);
    std::string error;
    try {
      error = body();
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    timing.wall.push_back(Now(CLOCK_MONOTONIC) - wall);
    timing.cpu.push_back(Now(CLOCK_PROCESS_CPUTIME_ID) - cpu);
  }
}

void BM_Floor(benchmark::State& state, TConversion* c) {
  Timed(state, c->floor, [c] {
    Floor(*c).Run(gClip, c->floorOut);
    return std::string();
  });
}

void BM_Job(benchmark::State& state, TConversion* c) {
  Timed(state, c->job, [c] {
    TCustomFFmpeg job(2);
    job.FOnProgress = [](TObject*, int, int, int, float, float, int64_t, int64_t, int64_t) {};
    for (const auto& [name, value] : c->inputOptions) job.SetExtOption(name, value);
    if (!job.OpenInputFile(gClip)) return "OpenInputFile: " + job.LastErrMsg();
    for (const auto& [name, value] : c->jobOptions) job.SetExtOption(name, value);
    if (job.OpenOutputFile(c->jobOut, false) != 1) return "OpenOutputFile: " + job.LastErrMsg();
    job.StartConvert(false);
    if (job.FatalException() || !job.Finished()) return "the job failed: " + job.FatalMessage();
    return std::string();
  });
  const double floor = Median(c->floor.wall);
  if (floor > 0) state.counters["ratio"] = Median(c->job.wall) / floor;
}

// Floor first, so the job's line can carry the ratio.
BENCHMARK_CAPTURE(BM_Floor, mp4, &gMp4)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Job, mp4, &gMp4)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Floor, dvd, &gDvd)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Job, dvd, &gDvd)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Bytes, packets per stream and duration of an output, so the two sides can
// be seen to have done the same work.
std::string Summary(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  AVFormatContext* ic = nullptr;
  if (ec || ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return "unreadable";
  std::string text = std::to_string(size) + " bytes";
  if (ff::avformat.avformat_find_stream_info(ic, nullptr) >= 0) {
    std::vector<int> packets(ic->nb_streams);
    AVPacket* packet = ff::avcodec.av_packet_alloc();
    while (packet && ff::avformat.av_read_frame(ic, packet) >= 0) {
      ++packets[size_t(packet->stream_index)];
      ff::avcodec.av_packet_unref(packet);
    }
    ff::avcodec.av_packet_free(&packet);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      const AVCodecParameters* par = ic->streams[i]->codecpar;
      text += ", " + std::string(ff::avcodec.avcodec_get_name(par->codec_id)) + " " + std::to_string(packets[i]) +
              " packets";
    }
    text += ", " + std::to_string(double(ic->duration) / AV_TIME_BASE) + " s";
  }
  ff::avformat.avformat_close_input(&ic);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (!StartBenchmark("bench_convert", &argc, argv)) return 1;
  ff::avutil.av_log_set_level(AV_LOG_ERROR);
  const fs::path dir = fs::temp_directory_path() / ("vidquill-bench-convert-" + std::to_string(getpid()));
  gClip = (dir / "source.avi").string();
  for (TConversion* c : {&gMp4, &gDvd}) {
    c->jobOut = (dir / (std::string("job-") + c->name + c->extension)).string();
    c->floorOut = (dir / (std::string("floor-") + c->name + c->extension)).string();
  }
  ClipRecipe recipe;
  recipe.format = "avi";
  recipe.duration = 10.0;
  recipe.width = 640;
  recipe.height = 480;
  recipe.frameRate = 25;
  recipe.videoCodec = "mpeg4";
  recipe.audioCodec = "mp2";
  recipe.sampleRate = 44100;
  recipe.channels = 2;
  int result = 0;
  if (!MakeBenchClip("bench_convert", dir, recipe, gClip)) {
    result = 1;
  } else {
    // One untimed run first: the first conversion of a process pays for
    // loading code and tables, whichever side runs it.
    try {
      Floor(gMp4).Run(gClip, gMp4.floorOut);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_convert: the warm-up failed: %s\n", e.what());
    }
    benchmark::RunSpecifiedBenchmarks();
    for (TConversion* c : {&gMp4, &gDvd}) {
      const double job = Median(c->job.wall);
      const double floor = Median(c->floor.wall);
      if (job <= 0 || floor <= 0) continue;
      std::printf(
          "%s: job %.3f s (cpu %.3f s), floor %.3f s (cpu %.3f s), ratio %.3f (cpu %.3f), target <= 1.10 "
          "(medians)\n",
          c->name, job, Median(c->job.cpu), floor, Median(c->floor.cpu), job / floor,
          Median(c->job.cpu) / Median(c->floor.cpu));
      std::printf("  job output:   %s\n  floor output: %s\n", Summary(c->jobOut).c_str(), Summary(c->floorOut).c_str());
    }
  }
  EndBenchmark(dir);
  return result;
}
