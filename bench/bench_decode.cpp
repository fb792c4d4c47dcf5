// The decoder component against the floor: the same reading, decoding,
// seeking and RGB conversion written straight on the bound libraries, with
// the decoder's codec settings and scaler flags. What the decoder takes
// beyond the floor is its own cost.
//   Decode to bitmaps: Decode + CopyToBitmap (32 bits) to the end.
//   Seek latency: Seek to a time + Decode of the first picture, 50 seeded positions.
//   DecodePreviousFrame latency: printed for information.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "engine/binding/ffapi.h"
#include "engine/decoder/ffdecoder.h"

namespace fs = std::filesystem;

namespace {

// The converter's scaler flags and the bitmap's row alignment.
constexpr int kSwsFlags = SWS_BICUBIC;
constexpr int kRowAlign = 4;
constexpr int kSeeks = 50;
constexpr double kClipSeconds = 10.0;

std::string gClip;

struct Figures {
  std::vector<double> decodeCpu;  // pictures per second of CPU time, one per run
  std::vector<double> decodeWall;
  std::vector<double> seekMs;  // CPU time of each seek and its first picture
  std::vector<double> previousMs;
};
Figures gDecoder;
Figures gFloor;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
  return v[i];
}

// The same positions for both sides, drawn once.
std::vector<int64_t> SeekPositions() {
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int64_t> pick(0, int64_t((kClipSeconds - 0.5) * 1e6));
  std::vector<int64_t> positions(kSeeks);
  for (int64_t& p : positions) p = pick(random);
  return positions;
}

// ---- The floor ----

class Floor {
 public:
  Floor() {
    Check(ff::avformat.avformat_open_input(&ic_, gClip.c_str(), nullptr, nullptr), "avformat_open_input");
    Check(ff::avformat.avformat_find_stream_info(ic_, nullptr), "avformat_find_stream_info");
    for (unsigned i = 0; i < ic_->nb_streams && video_ < 0; ++i)
      if (ic_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video_ = int(i);
    if (video_ < 0) throw std::runtime_error("no video stream");
    const AVStream* st = ic_->streams[video_];
    const AVCodec* decoder = NotNull(ff::avcodec.avcodec_find_decoder(st->codecpar->codec_id), "no decoder");
    dec_ = NotNull(ff::avcodec.avcodec_alloc_context3(decoder), "avcodec_alloc_context3");
    Check(ff::avcodec.avcodec_parameters_to_context(dec_, st->codecpar), "avcodec_parameters_to_context");
    dec_->pkt_timebase = st->time_base;
    Check(ff::avcodec.avcodec_open2(dec_, decoder, nullptr), "avcodec_open2");
    packet_ = NotNull(ff::avcodec.av_packet_alloc(), "av_packet_alloc");
    frame_ = NotNull(ff::avutil.av_frame_alloc(), "av_frame_alloc");
  }
  ~Floor() {
    ff::swscale.sws_freeContext(sws_);
    ff::avutil.av_free(rgb_);
    ff::avutil.av_frame_free(&frame_);
    ff::avcodec.av_packet_free(&packet_);
    ff::avcodec.avcodec_free_context(&dec_);
    ff::avformat.avformat_close_input(&ic_);
  }

  // Every picture to the end, each converted to 32-bit RGB; the count.
  int DecodeAll() {
    int pictures = 0;
    while (NextPicture()) {
      ToRGB();
      ++pictures;
    }
    return pictures;
  }

  // To the key frame at or before t (microseconds from the start), then the first picture.
  void SeekAndDecode(int64_t t) {
    const AVStream* st = ic_->streams[video_];
    int64_t target = ff::avutil.av_rescale_q(t, AVRational{1, AV_TIME_BASE}, st->time_base);
    if (st->start_time != AV_NOPTS_VALUE) target += st->start_time;
    Check(ff::avformat.av_seek_frame(ic_, video_, target, AVSEEK_FLAG_BACKWARD), "av_seek_frame");
    ff::avcodec.avcodec_flush_buffers(dec_);
    draining_ = false;
    if (!NextPicture()) throw std::runtime_error("no picture after the seek");
  }

 private:
  bool NextPicture() {
    for (;;) {
      const int ret = ff::avcodec.avcodec_receive_frame(dec_, frame_);
      if (ret >= 0) return true;
      if (ret == AVERROR_EOF || draining_) return false;
      if (ret != AVERROR(EAGAIN)) Check(ret, "avcodec_receive_frame");
      for (;;) {
        if (ff::avformat.av_read_frame(ic_, packet_) < 0) {
          ff::avcodec.avcodec_send_packet(dec_, nullptr);
          draining_ = true;
          break;
        }
        const bool ours = packet_->stream_index == video_;
        if (ours) ff::avcodec.avcodec_send_packet(dec_, packet_);
        ff::avcodec.av_packet_unref(packet_);
        if (ours) break;
      }
    }
  }

  void ToRGB() {
    if (!rgb_) {
      const int size = ff::avutil.av_image_get_buffer_size(AV_PIX_FMT_BGRA, frame_->width, frame_->height, kRowAlign);
      rgb_ = NotNull(static_cast<uint8_t*>(ff::avutil.av_malloc(size_t(size))), "av_malloc");
      ff::avutil.av_image_fill_arrays(rgbData_, rgbLines_, rgb_, AV_PIX_FMT_BGRA, frame_->width, frame_->height,
                                      kRowAlign);
    }
    sws_ = ff::swscale.sws_getCachedContext(sws_, frame_->width, frame_->height, AVPixelFormat(frame_->format),
                                            frame_->width, frame_->height, AV_PIX_FMT_BGRA, kSwsFlags, nullptr, nullptr,
                                            nullptr);
    NotNull(sws_, "sws_getCachedContext");
    ff::swscale.sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, rgbData_, rgbLines_);
  }

  AVFormatContext* ic_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  uint8_t* rgb_ = nullptr;
  uint8_t* rgbData_[4] = {};
  int rgbLines_[4] = {};
  int video_ = -1;
  bool draining_ = false;
};

void OpenDecoder(TFFDecoder& decoder) {
  if (!decoder.LoadFile(gClip, "")) throw std::runtime_error("LoadFile: " + decoder.LastErrMsg());
  decoder.SetBitmapBitsPixel(32);
}

// ---- The benchmarks ----

// The decoder and the floor take turns, the order swapped every round, so
// what else the machine is doing meanwhile falls on both alike. The thread's
// CPU time is the figure compared (the codecs run on the calling thread);
// wall time is printed beside it.
struct Clock {
  double wall = Now(CLOCK_MONOTONIC);
  double cpu = Now(CLOCK_THREAD_CPUTIME_ID);
  double WallSince() const { return Now(CLOCK_MONOTONIC) - wall; }
  double CpuSince() const { return Now(CLOCK_THREAD_CPUTIME_ID) - cpu; }
};

template <typename Body>
void Run(benchmark::State& state, Body body) {
  for (auto _ : state) {
    try {
      body(state.iterations() % 2 == 0);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
}

int DecoderToBitmaps() {
  TFFDecoder decoder;
  OpenDecoder(decoder);
  TBitmap bitmap;
  int pictures = 0;
  while (decoder.Decode(-1)) {
    if (!decoder.CopyToBitmap(bitmap)) throw std::runtime_error("CopyToBitmap: " + decoder.LastErrMsg());
    ++pictures;
  }
  return pictures;
}

void BM_DecodeToBitmaps(benchmark::State& state) {
  Run(state, [&](bool floorFirst) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool floor = (turn == 0) == floorFirst;
      Figures& figures = floor ? gFloor : gDecoder;
      const Clock clock;
      const int pictures = floor ? Floor().DecodeAll() : DecoderToBitmaps();
      figures.decodeCpu.push_back(pictures / clock.CpuSince());
      figures.decodeWall.push_back(pictures / clock.WallSince());
    }
  });
}

void BM_SeekLatency(benchmark::State& state) {
  Run(state, [&](bool floorFirst) {
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == floorFirst) {
        Floor floor;
        for (int64_t t : SeekPositions()) {
          const Clock clock;
          floor.SeekAndDecode(t);
          gFloor.seekMs.push_back(clock.CpuSince() * 1e3);
        }
      } else {
        TFFDecoder decoder;
        OpenDecoder(decoder);
        for (int64_t t : SeekPositions()) {
          const Clock clock;
          if (!decoder.Seek(t, {}) || !decoder.Decode(-1)) throw std::runtime_error("seek: " + decoder.LastErrMsg());
          gDecoder.seekMs.push_back(clock.CpuSince() * 1e3);
        }
      }
    }
  });
}

void BM_PreviousFrame(benchmark::State& state) {
  Run(state, [&](bool) {
    TFFDecoder decoder;
    OpenDecoder(decoder);
    for (int64_t t : SeekPositions()) {
      if (!decoder.Seek(t, {}) || !decoder.Decode(-1) || !decoder.Decode(-1))
        throw std::runtime_error("seek: " + decoder.LastErrMsg());
      const Clock clock;
      if (!decoder.DecodePreviousFrame(-1)) throw std::runtime_error("previous: " + decoder.LastErrMsg());
      gDecoder.previousMs.push_back(clock.CpuSince() * 1e3);
    }
  });
}

BENCHMARK(BM_DecodeToBitmaps)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekLatency)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviousFrame)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!StartBenchmark("bench_decode", &argc, argv)) return 1;
  ff::avutil.av_log_set_level(AV_LOG_ERROR);
  const fs::path dir = fs::temp_directory_path() / ("vidquill-bench-decode-" + std::to_string(getpid()));
  gClip = (dir / "source.avi").string();
  ClipRecipe recipe;
  recipe.format = "avi";
  recipe.duration = kClipSeconds;
  recipe.width = 640;
  recipe.height = 480;
  recipe.frameRate = 25;
  recipe.videoCodec = "mpeg4";
  int result = 0;
  if (!MakeBenchClip("bench_decode", dir, recipe, gClip)) {
    result = 1;
  } else {
    // One untimed pass first: the first decoding of a process pays for
    // loading code and tables, whichever side runs it.
    try {
      Floor().DecodeAll();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_decode: the warm-up failed: %s\n", e.what());
    }
    benchmark::RunSpecifiedBenchmarks();
    // The best run of each: the one the rest of the machine disturbed least.
    const double fps = Percentile(gDecoder.decodeCpu, 1);
    const double floorFps = Percentile(gFloor.decodeCpu, 1);
    if (fps > 0 && floorFps > 0)
      std::printf(
          "decode to bitmaps: decoder %.1f fps, floor %.1f fps, ratio %.3f, target >= 0.90 (best of %zu runs, "
          "CPU time; wall %.1f and %.1f fps)\n",
          fps, floorFps, fps / floorFps, gDecoder.decodeCpu.size(), Percentile(gDecoder.decodeWall, 1),
          Percentile(gFloor.decodeWall, 1));
    const double seek = Percentile(gDecoder.seekMs, 0.5);
    const double seekFloor = Percentile(gFloor.seekMs, 0.5);
    if (seek > 0 && seekFloor > 0)
      std::printf(
          "seek latency: decoder median %.3f ms (p95 %.3f), floor median %.3f ms (p95 %.3f), ratio %.3f, "
          "target <= 1.10 (medians of %zu seeks, CPU time)\n",
          seek, Percentile(gDecoder.seekMs, 0.95), seekFloor, Percentile(gFloor.seekMs, 0.95), seek / seekFloor,
          gDecoder.seekMs.size());
    if (!gDecoder.previousMs.empty())
      std::printf("DecodePreviousFrame latency: median %.3f ms (p95 %.3f), CPU time, for information\n",
                  Percentile(gDecoder.previousMs, 0.5), Percentile(gDecoder.previousMs, 0.95));
  }
  EndBenchmark(dir);
  return result;
}
