// A conversion through a chain of the engine's own filters against the floor:
// demux -> decode -> the same three stages called in turn on each picture (no
// splitting of the chain, no library graphs around the stages) -> the
// library scaler to the encoder's format -> encode -> mux, written straight on
// the bound libraries with the job's settings. What the job takes beyond the
// floor is the cost of running the stages between library graphs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "bench/benchsupport.h"
#include "engine/binding/ffapi.h"
#include "engine/filters/framestage.h"
#include "engine/filters/ownfilters.h"
#include "engine/job/ffmpegjob.h"

namespace fs = std::filesystem;

namespace {

// The job's default scaler flags; one codec thread on both sides, so the
// figures compare the work and not the scheduling.
constexpr int kSwsFlags = SWS_BICUBIC;
constexpr int kCodecThreads = 1;
constexpr const char* kChain = "nativeeq=20:10,nativehue=10:20,rotate=90";
// The chain's stages, as the floor calls them.
constexpr const char* kStages[][2] = {{"nativeeq", "20:10"}, {"nativehue", "10:20"}, {"rotate", "90"}};

std::string gClip;
std::string gJobOut;
std::string gFloorOut;

struct Timing {
  std::vector<double> wall;
  std::vector<double> cpu;
};
Timing gJob;
Timing gFloor;

// ---- The floor ----

class Floor {
 public:
  ~Floor() {
    ff::swscale.sws_freeContext(sws_);
    for (AVFrame** frame : {&decoded_, &staged_, &scaled_}) ff::avutil.av_frame_free(frame);
    ff::avcodec.av_packet_free(&packet_);
    ff::avcodec.avcodec_free_context(&dec_);
    ff::avcodec.avcodec_free_context(&enc_);
    if (oc_) {
      if (oc_->pb) ff::avformat.avio_closep(&oc_->pb);
      ff::avformat.avformat_free_context(oc_);
    }
    ff::avformat.avformat_close_input(&ic_);
  }

  void Run(const std::string& source, const std::string& target) {
    Open(source, target);
    while (ff::avformat.av_read_frame(ic_, packet_) >= 0) {
      if (packet_->stream_index == video_) Decode(packet_);
      ff::avcodec.av_packet_unref(packet_);
    }
    Decode(nullptr);
    Encode(nullptr);
    Check(ff::avformat.av_write_trailer(oc_), "av_write_trailer");
  }

 private:
  void Open(const std::string& source, const std::string& target) {
    Check(ff::avformat.avformat_open_input(&ic_, source.c_str(), nullptr, nullptr), "avformat_open_input");
    Check(ff::avformat.avformat_find_stream_info(ic_, nullptr), "avformat_find_stream_info");
    for (unsigned i = 0; i < ic_->nb_streams && video_ < 0; ++i)
      if (ic_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video_ = int(i);
    if (video_ < 0) throw std::runtime_error("no video stream");
    const AVStream* st = ic_->streams[video_];
    const AVCodec* decoder = NotNull(ff::avcodec.avcodec_find_decoder(st->codecpar->codec_id), "no decoder");
    dec_ = NotNull(ff::avcodec.avcodec_alloc_context3(decoder), "avcodec_alloc_context3");
    Check(ff::avcodec.avcodec_parameters_to_context(dec_, st->codecpar), "avcodec_parameters_to_context");
    dec_->pkt_timebase = st->time_base;
    dec_->thread_count = kCodecThreads;
    Check(ff::avcodec.avcodec_open2(dec_, decoder, nullptr), "open decoder");

    // The stages, configured from the decoder's pictures as the chain's are.
    TStageProps props;
    props.width = dec_->width;
    props.height = dec_->height;
    props.format = dec_->pix_fmt;
    props.sampleAspect = st->codecpar->sample_aspect_ratio;
    for (const auto& [name, args] : kStages) {
      const TFrameStageFactory* factory = NotNull(FindFrameStage(name), "a stage is not registered");
      stages_.push_back(factory->make());
      if (stages_.back()->Init(args) < 0) throw std::runtime_error(std::string("init of ") + name);
      Check(stages_.back()->Configure(props, &props), name);
    }

    Check(ff::avformat.avformat_alloc_output_context2(&oc_, nullptr, "mp4", target.c_str()),
          "avformat_alloc_output_context2");
    const AVCodec* encoder = NotNull(ff::avcodec.avcodec_find_encoder_by_name("mpeg4"), "no encoder");
    enc_ = NotNull(ff::avcodec.avcodec_alloc_context3(encoder), "avcodec_alloc_context3");
    enc_->thread_count = kCodecThreads;
    enc_->width = props.width;
    enc_->height = props.height;
    enc_->pix_fmt = AV_PIX_FMT_YUV420P;
    const AVRational rate = st->r_frame_rate.num ? st->r_frame_rate : AVRational{25, 1};
    enc_->time_base = AVRational{rate.den, rate.num};
    enc_->sample_aspect_ratio = props.sampleAspect;
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(ff::avcodec.avcodec_open2(enc_, encoder, nullptr), "open encoder");
    out_ = NotNull(ff::avformat.avformat_new_stream(oc_, nullptr), "avformat_new_stream");
    out_->time_base = enc_->time_base;
    out_->sample_aspect_ratio = enc_->sample_aspect_ratio;
    Check(ff::avcodec.avcodec_parameters_from_context(out_->codecpar, enc_), "avcodec_parameters_from_context");

    sws_ = NotNull(ff::swscale.sws_getContext(props.width, props.height, props.format, enc_->width, enc_->height,
                                              enc_->pix_fmt, kSwsFlags, nullptr, nullptr, nullptr),
                   "sws_getContext");
    scaled_ = NotNull(ff::avutil.av_frame_alloc(), "av_frame_alloc");
    scaled_->format = enc_->pix_fmt;
    scaled_->width = enc_->width;
    scaled_->height = enc_->height;
    Check(ff::avutil.av_frame_get_buffer(scaled_, 0), "av_frame_get_buffer");

    Check(ff::avformat.avio_open(&oc_->pb, target.c_str(), AVIO_FLAG_WRITE), "avio_open");
    Check(ff::avformat.avformat_write_header(oc_, nullptr), "avformat_write_header");
    packet_ = NotNull(ff::avcodec.av_packet_alloc(), "av_packet_alloc");
    decoded_ = NotNull(ff::avutil.av_frame_alloc(), "av_frame_alloc");
    staged_ = NotNull(ff::avutil.av_frame_alloc(), "av_frame_alloc");
  }

  void Decode(const AVPacket* packet) {
    Check(ff::avcodec.avcodec_send_packet(dec_, packet), "avcodec_send_packet");
    for (;;) {
      const int ret = ff::avcodec.avcodec_receive_frame(dec_, decoded_);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      Check(ret, "avcodec_receive_frame");
      const int64_t pts = decoded_->best_effort_timestamp;
      // Each stage takes its picture and gives the next one.
      for (const std::unique_ptr<TFrameStage>& stage : stages_) {
        Check(stage->Filter(decoded_, staged_), stage->Name());
        std::swap(decoded_, staged_);
      }
      Picture(pts);
      ff::avutil.av_frame_unref(decoded_);
    }
  }

  void Picture(int64_t pts) {
    Check(ff::avutil.av_frame_make_writable(scaled_), "av_frame_make_writable");
    Check(ff::swscale.sws_scale(sws_, decoded_->data, decoded_->linesize, 0, decoded_->height, scaled_->data,
                                scaled_->linesize),
          "sws_scale");
    scaled_->pts = pts == AV_NOPTS_VALUE
                       ? nextPicture_
                       : ff::avutil.av_rescale_q(pts, ic_->streams[video_]->time_base, enc_->time_base);
    nextPicture_ = scaled_->pts + 1;
    Encode(scaled_);
  }

  void Encode(const AVFrame* frame) {
    Check(ff::avcodec.avcodec_send_frame(enc_, frame), "avcodec_send_frame");
    for (;;) {
      const int ret = ff::avcodec.avcodec_receive_packet(enc_, packet_);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      Check(ret, "avcodec_receive_packet");
      packet_->stream_index = out_->index;
      ff::avcodec.av_packet_rescale_ts(packet_, enc_->time_base, out_->time_base);
      Check(ff::avformat.av_interleaved_write_frame(oc_, packet_), "av_interleaved_write_frame");
    }
  }

  AVFormatContext* ic_ = nullptr;
  AVFormatContext* oc_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  AVStream* out_ = nullptr;
  int video_ = -1;
  std::vector<std::unique_ptr<TFrameStage>> stages_;
  AVPacket* packet_ = nullptr;
  AVFrame* decoded_ = nullptr;
  AVFrame* staged_ = nullptr;
  AVFrame* scaled_ = nullptr;
  SwsContext* sws_ = nullptr;
  int64_t nextPicture_ = 0;
};

// ---- The benchmark ----

std::string RunJob() {
  TCustomFFmpeg job(2);
  job.FOnProgress = [](TObject*, int, int, int, float, float, int64_t, int64_t, int64_t) {};
  job.SetExtOption("threads", std::to_string(kCodecThreads));
  if (!job.OpenInputFile(gClip)) return "OpenInputFile: " + job.LastErrMsg();
  job.SetExtOption("vcodec", "mpeg4");
  job.SetExtOption("vf", kChain);
  if (job.OpenOutputFile(gJobOut, false) != 1) return "OpenOutputFile: " + job.LastErrMsg();
  job.StartConvert(false);
  if (job.FatalException() || !job.Finished()) return "the job failed: " + job.FatalMessage();
  return std::string();
}

// The job and the floor take turns, the order swapped every round, so what
// else the machine is doing meanwhile falls on both alike.
void BM_JobAndFloor(benchmark::State& state) {
  for (auto _ : state) {
    const bool floorFirst = state.iterations() % 2 == 0;
    std::string error;
    for (int turn = 0; turn < 2 && error.empty(); ++turn) {
      const bool floor = (turn == 0) == floorFirst;
      Timing& timing = floor ? gFloor : gJob;
      const double wall = Now(CLOCK_MONOTONIC);
      const double cpu = Now(CLOCK_PROCESS_CPUTIME_ID);
      try {
        if (floor)
          Floor().Run(gClip, gFloorOut);
        else
          error = RunJob();
      } catch (const std::exception& e) {
        error = e.what();
      }
      timing.wall.push_back(Now(CLOCK_MONOTONIC) - wall);
      timing.cpu.push_back(Now(CLOCK_PROCESS_CPUTIME_ID) - cpu);
    }
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  const double floor = Median(gFloor.wall);
  if (floor > 0) state.counters["ratio"] = Median(gJob.wall) / floor;
}

BENCHMARK(BM_JobAndFloor)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// Bytes, packets, size and duration of an output, so the two sides can be
// seen to have done the same work.
std::string Summary(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  AVFormatContext* ic = nullptr;
  if (ec || ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return "unreadable";
  std::string text = std::to_string(size) + " bytes";
  if (ff::avformat.avformat_find_stream_info(ic, nullptr) >= 0 && ic->nb_streams > 0) {
    int packets = 0;
    AVPacket* packet = ff::avcodec.av_packet_alloc();
    while (packet && ff::avformat.av_read_frame(ic, packet) >= 0) {
      ++packets;
      ff::avcodec.av_packet_unref(packet);
    }
    ff::avcodec.av_packet_free(&packet);
    const AVCodecParameters* par = ic->streams[0]->codecpar;
    text += ", " + std::string(ff::avcodec.avcodec_get_name(par->codec_id)) + " " + std::to_string(par->width) + "x" +
            std::to_string(par->height) + ", " + std::to_string(packets) + " packets, " +
            std::to_string(double(ic->duration) / AV_TIME_BASE) + " s";
  }
  ff::avformat.avformat_close_input(&ic);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (!StartBenchmark("bench_filters", &argc, argv)) return 1;
  ff::avutil.av_log_set_level(AV_LOG_ERROR);
  RegisterEqFilter();
  RegisterHueFilter();
  const fs::path dir = fs::temp_directory_path() / ("vidquill-bench-filters-" + std::to_string(getpid()));
  gClip = (dir / "source.avi").string();
  gJobOut = (dir / "job.mp4").string();
  gFloorOut = (dir / "floor.mp4").string();
  ClipRecipe recipe;
  recipe.format = "avi";
  recipe.duration = 10.0;
  recipe.width = 640;
  recipe.height = 480;
  recipe.frameRate = 25;
  recipe.videoCodec = "mpeg4";
  recipe.withAudio = false;
  int result = 0;
  if (!MakeBenchClip("bench_filters", dir, recipe, gClip)) {
    result = 1;
  } else {
    // One untimed run first: the first conversion of a process pays for
    // loading code and tables, whichever side runs it.
    try {
      Floor().Run(gClip, gFloorOut);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_filters: the warm-up failed: %s\n", e.what());
    }
    benchmark::RunSpecifiedBenchmarks();
    const double job = Median(gJob.wall);
    const double floor = Median(gFloor.wall);
    if (job > 0 && floor > 0) {
      std::printf(
          "job %.3f s (cpu %.3f s), floor %.3f s (cpu %.3f s), ratio %.3f (cpu %.3f), target <= 1.10 "
          "(medians)\n",
          job, Median(gJob.cpu), floor, Median(gFloor.cpu), job / floor, Median(gJob.cpu) / Median(gFloor.cpu));
      std::printf("job output:   %s\nfloor output: %s\n", Summary(gJobOut).c_str(), Summary(gFloorOut).c_str());
    }
  }
  EndBenchmark(dir);
  return result;
}
