// How soon the player's read thread has the first packet after a seek in the
// video queue, against the same seek written directly on the libraries.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "engine/binding/ffapi.h"
#include "player/customplayer.h"
#include "player/ffplayengine.h"
#include "player/readpolicy.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string gClip;
constexpr int kTargets = 20;
constexpr double kClipSeconds = 20;

// When the first packet after the last flush reached the video consumer.
std::atomic<int64_t> gFirstAfterFlush{0};

vq::player::TStreamConsumers TimingConsumers() {
  vq::player::TStreamConsumers consumers = vq::player::StandInConsumers();
  consumers.video = [](vq::player::TVideoState& vs) {
    AVPacket packet{};
    bool flushed = false;
    while (vs.videoq.Get(&packet, true) == 1) {
      if (packet.data == vs.Owner->FlushPacket()->data) {
        flushed = true;
        vs.seek_flushed = 1;
      } else if (flushed && packet.data) {
        flushed = false;
        gFirstAfterFlush = Clock::now().time_since_epoch().count();
        vs.seek_flushed = 0;
        vs.seek_done = 0;
        vs.Owner->SetSeeking(false);
        vs.Owner->PictEvent().Set();
      }
      ff::avcodec.av_packet_unref(&packet);
    }
  };
  return consumers;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

int64_t Target(int i) {
  // Spread over the clip, not in order, so reads are not merely continued.
  return int64_t((i * 7 % kTargets) * kClipSeconds / kTargets * 1e6);
}

// Milliseconds per seek: the libraries alone, on the same file and with the
// same bounds and flags, until the first video packet.
std::vector<double> FloorSeeks() {
  std::vector<double> ms;
  AVFormatContext* ic = nullptr;
  if (ff::avformat.avformat_open_input(&ic, gClip.c_str(), nullptr, nullptr) < 0) return ms;
  ff::avformat.avformat_find_stream_info(ic, nullptr);
  const int video = ff::avformat.av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int64_t start = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time;
  AVPacket* packet = ff::avcodec.av_packet_alloc();
  for (int i = 0; i < kTargets; ++i) {
    const int64_t target = Target(i) + start;
    const vq::player::TSeekPlan plan = vq::player::PlanSeek(target, 0, 0);
    const Clock::time_point t0 = Clock::now();
    ff::avformat.avformat_seek_file(ic, -1, plan.min, target, plan.max, 0);
    while (ff::avformat.av_read_frame(ic, packet) >= 0) {
      const bool isVideo = packet->stream_index == video;
      ff::avcodec.av_packet_unref(packet);
      if (isVideo) break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  ff::avcodec.av_packet_free(&packet);
  ff::avformat.avformat_close_input(&ic);
  return ms;
}

void BM_SeekToPacket(benchmark::State& state) {
  vq::player::TFFPlayer player(
      [](vq::player::TCustomPlayer& p) { return std::make_unique<vq::player::TFFPlayEngine>(p, TimingConsumers()); });
  if (!player.LoadAVLib("", true) || !player.Open(gClip, 0, false)) {
    state.SkipWithError(("cannot play the clip: " + player.LastErrMsg()).c_str());
    return;
  }
  std::vector<double> playerMs;
  std::vector<double> floorMs;
  for (auto _ : state) {
    for (int i = 0; i < kTargets; ++i) {
      gFirstAfterFlush = 0;
      const Clock::time_point t0 = Clock::now();
      player.Seek(Target(i), {}, true);
      const int64_t at = gFirstAfterFlush;
      if (at == 0) continue;
      playerMs.push_back(
          std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(at)) - t0).count());
    }
    const std::vector<double> floor = FloorSeeks();
    floorMs.insert(floorMs.end(), floor.begin(), floor.end());
  }
  player.Stop(true);
  if (playerMs.empty() || floorMs.empty()) {
    state.SkipWithError("no seek reached a packet");
    return;
  }
  state.counters["player_median_ms"] = Percentile(playerMs, 0.5);
  state.counters["player_p95_ms"] = Percentile(playerMs, 0.95);
  state.counters["floor_median_ms"] = Percentile(floorMs, 0.5);
  state.counters["floor_p95_ms"] = Percentile(floorMs, 0.95);
  state.counters["median_ratio"] = Percentile(playerMs, 0.5) / Percentile(floorMs, 0.5);
}
BENCHMARK(BM_SeekToPacket)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // No window or sound card is needed to read.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (!StartBenchmark("bench_player", &argc, argv)) return 1;
  const fs::path dir = fs::temp_directory_path() / ("vidquill-bench-" + std::to_string(getpid()));
  gClip = (dir / "long.ts").string();
  ClipRecipe recipe;
  recipe.format = "mpegts";
  recipe.duration = kClipSeconds;
  recipe.width = 640;
  recipe.height = 480;
  recipe.videoCodec = "mpeg2video";
  recipe.videoBitRate = 2000000;
  recipe.sceneChangeThreshold = 1000000000;
  const int result = MakeBenchClip("bench_player", dir, recipe, gClip) ? 0 : 1;
  if (result == 0) benchmark::RunSpecifiedBenchmarks();
  EndBenchmark(dir);
  return result;
}
