// The player against the same work written directly on the libraries:
//   SeekToPacket: how soon the read thread has the first packet after a seek
//     in the video queue.
//   FramePacing: a clip played at 1x with the default settings on a real
//     display (an Xvfb of the program's own, SDL's x11 video and dummy audio
//     drivers), each picture timed by the refresh's observer.
//   SeekLatency: seeks that wait, playing and paused, timed to the first
//     picture after the flush on screen.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "bench/mainthreadwake.h"
#include "bench/playerfloor.h"
#include "engine/binding/ffapi.h"
#include "engine/services/mainthread.h"
#include "player/customplayer.h"
#include "player/playback/clocks.h"
#include "player/playback/ffplayengine.h"
#include "player/read/readpolicy.h"
#include "tests/support/packettakers.h"
#include "tests/support/xvfbserver.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string gClip;
constexpr int kTargets = 20;
constexpr double kClipSeconds = 20;

// When the first packet after the last flush reached the video consumer.
std::atomic<int64_t> gFirstAfterFlush{0};

vq::player::TStreamConsumers TimingConsumers() {
  return vq::player::testing::PacketTakers([](const AVPacket&, bool, bool firstAfterFlush) {
    if (firstAfterFlush) gFirstAfterFlush = Clock::now().time_since_epoch().count();
  });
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

// ---- Pacing and seeking on screen

// A picture is on time within this much of when it was due.
constexpr double kOnTime = 0.010;
// While a clip plays the main thread waits for the player's calls; it looks
// at the end only once a second otherwise.
constexpr int kPacingSliceMs = 1000;
// Floor and player runs of a pacing case, taken in turn.
constexpr int kPacingRounds = 3;

// The clips the player shows: MPEG-4 with MP2 stereo, a key frame every 12 pictures.
struct TShowClip {
  int width;
  int height;
  int rate;
  double seconds;
};
constexpr TShowClip kShowClips[] = {{640, 480, 25, kClipSeconds}, {1280, 720, 50, kClipSeconds}};
std::string gShowClips[std::size(kShowClips)];
fs::path gDir;

const std::string& ShowClip(size_t i) {
  if (gShowClips[i].empty()) {
    const TShowClip& c = kShowClips[i];
    ClipRecipe recipe;
    recipe.format = "matroska";
    recipe.duration = c.seconds;
    recipe.width = c.width;
    recipe.height = c.height;
    recipe.frameRate = c.rate;
    recipe.videoCodec = "mpeg4";
    recipe.videoBitRate = int64_t(c.width) * c.height * c.rate / 5;
    recipe.gopSize = 12;
    recipe.sceneChangeThreshold = 1000000000;
    const std::string path =
        (gDir / ("show-" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".mkv")).string();
    if (MakeBenchClip("bench_player", gDir, recipe, path)) gShowClips[i] = path;
  }
  return gShowClips[i];
}

// Runs the main thread's queued calls (the player's states come through
// them) until done says so or the time is up; false then. A queued call
// ends a slice early; the slices are for what is not a call (pictures the
// observer logs).
TMainThreadWake* gWake = nullptr;

bool PumpUntil(const std::function<bool()>& done, double seconds, int sliceMs = 1) {
  const double end = Now(CLOCK_MONOTONIC) + seconds;
  for (;;) {
    gWake->Arm();
    ProcessMessages();
    if (done()) return true;
    const double left = end - Now(CLOCK_MONOTONIC);
    if (left < 0) return false;
    gWake->WaitUntil(TMainThreadWake::Clock::now() +
                     std::chrono::duration_cast<TMainThreadWake::Clock::duration>(
                         std::chrono::duration<double>(std::min(left, sliceMs / 1000.0))));
  }
}

void PumpFor(double seconds, int sliceMs = 1) {
  PumpUntil([] { return false; }, seconds, sliceMs);
}

// What a playback showed, gathered on the play thread: the time each picture
// was due and when the observer saw it drawn (after the overlay was shown,
// as the floor takes it).
struct TShownLog {
  std::mutex mutex;
  std::vector<TFloorShown> shown;
  // While a seek is timed: the pictures it may land on, and when the first
  // of them was shown (0: not yet).
  double armedAt = 0;
  double from = 0;
  double to = 0;
  double landedAt = 0;

  void Arm(double at, double lowPts, double highPts) {
    std::lock_guard lock(mutex);
    armedAt = at;
    from = lowPts;
    to = highPts;
    landedAt = 0;
  }
  double LandedAt() {
    std::lock_guard lock(mutex);
    return landedAt;
  }
  size_t Count() {
    std::lock_guard lock(mutex);
    return shown.size();
  }
};

// A player on the program's own engine that logs every picture it shows.
struct TWatchedPlayer {
  std::shared_ptr<TShownLog> log = std::make_shared<TShownLog>();
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  vq::player::TFFPlayer player;

  TWatchedPlayer() {
    if (!player.LoadAVLib("", true)) throw std::runtime_error("cannot load the player: " + player.LastErrMsg());
    static_cast<vq::player::TFFPlayEngine&>(player.Engine())
        .SetPictureObserver([log = log](const vq::player::TPictureShown& shown) {
          const double at = vq::player::NowSeconds();
          std::lock_guard lock(log->mutex);
          log->shown.push_back({shown.pts, shown.due, at});
          if (log->armedAt > 0 && log->landedAt == 0 && shown.pts >= log->from && shown.pts <= log->to)
            log->landedAt = at;
        });
    player.SetOnState([ended = ended](TObject*, vq::player::TPlayState state) {
      if (state == vq::player::psEnd) *ended = true;
    });
  }
  ~TWatchedPlayer() { player.Stop(true); }
  void Open(const std::string& clip) {
    if (!player.Open(clip, 0, false)) throw std::runtime_error("cannot play the clip: " + player.LastErrMsg());
  }
};

// One side's figures of a playback.
struct TPacing {
  double onTimeShare = 0;  // percent of the pictures shown
  double drops = 0;        // pictures of the clip never shown
  double startDrops = 0;   // of them, in the first second, while the sound runs ahead of the first picture
  double late = 0;         // pictures shown more than kOnTime after they were due
  double p95LateMs = 0;
  double cpuMsPerPicture = 0;
  double wall = 0;
};

// A picture on time was shown within kOnTime of when it was due; drops are
// the clip's pictures (their times) that were never shown.
TPacing PacingOf(const std::vector<TFloorShown>& shown, const std::vector<double>& clip, double cpu, double wall) {
  TPacing pacing;
  pacing.wall = wall;
  if (shown.empty()) return pacing;
  std::vector<double> lateness;
  std::set<double> distinct;
  int onTime = 0;
  for (const TFloorShown& s : shown) {
    const double late = s.shownAt - s.due;
    lateness.push_back(late * 1e3);
    onTime += std::abs(late) <= kOnTime;
    pacing.late += late > kOnTime;
    distinct.insert(s.pts);
  }
  pacing.onTimeShare = 100.0 * onTime / double(shown.size());
  for (const double pts : clip) {
    if (distinct.count(pts)) continue;
    ++pacing.drops;
    pacing.startDrops += pts < clip.front() + 1;
  }
  pacing.p95LateMs = Quantile(lateness, 0.95);
  pacing.cpuMsPerPicture = cpu * 1e3 / double(shown.size());
  return pacing;
}

TPacing FloorPlays(const std::string& clip, std::vector<double>& pictures) {
  const double wall = Now(CLOCK_MONOTONIC);
  const double cpu = Now(CLOCK_PROCESS_CPUTIME_ID);
  std::vector<TFloorShown> shown;
  {
    TPlayerFloor floor(clip);
    shown = floor.Play();
  }
  pictures.clear();
  for (const TFloorShown& s : shown) pictures.push_back(s.pts);
  return PacingOf(shown, pictures, Now(CLOCK_PROCESS_CPUTIME_ID) - cpu, Now(CLOCK_MONOTONIC) - wall);
}

TPacing PlayerPlays(const std::string& clip, double seconds, const std::vector<double>& pictures) {
  TWatchedPlayer watched;
  const double wall = Now(CLOCK_MONOTONIC);
  const double cpu = Now(CLOCK_PROCESS_CPUTIME_ID);
  watched.Open(clip);
  if (!PumpUntil([&] { return watched.ended->load(); }, seconds + 10, kPacingSliceMs))
    throw std::runtime_error("the playback did not end");
  // The end is told as the last picture falls due: let it be drawn.
  PumpFor(0.2, kPacingSliceMs);
  const double used = Now(CLOCK_PROCESS_CPUTIME_ID) - cpu;
  const double took = Now(CLOCK_MONOTONIC) - wall;
  watched.player.Stop(true);
  std::lock_guard lock(watched.log->mutex);
  return PacingOf(watched.log->shown, pictures, used, took);
}

// Each figure at its worst over the rounds (CPU at its highest).
TPacing WorstOf(const std::vector<TPacing>& rounds) {
  TPacing worst = rounds.front();
  for (const TPacing& p : rounds) {
    worst.onTimeShare = std::min(worst.onTimeShare, p.onTimeShare);
    worst.drops = std::max(worst.drops, p.drops);
    worst.startDrops = std::max(worst.startDrops, p.startDrops);
    worst.late = std::max(worst.late, p.late);
    worst.p95LateMs = std::max(worst.p95LateMs, p.p95LateMs);
    worst.cpuMsPerPicture = std::max(worst.cpuMsPerPicture, p.cpuMsPerPicture);
  }
  return worst;
}

std::vector<double> CpuOf(const std::vector<TPacing>& rounds) {
  std::vector<double> cpu;
  for (const TPacing& p : rounds) cpu.push_back(p.cpuMsPerPicture);
  return cpu;
}

void SetPacingCounters(benchmark::State& state, const char* side, const TPacing& p) {
  const std::string prefix = side;
  state.counters[prefix + "_on_time_pct"] = p.onTimeShare;
  state.counters[prefix + "_drops"] = p.drops;
  state.counters[prefix + "_start_drops"] = p.startDrops;
  state.counters[prefix + "_late"] = p.late;
  state.counters[prefix + "_p95_late_ms"] = p.p95LateMs;
  state.counters[prefix + "_cpu_ms_per_pic"] = p.cpuMsPerPicture;
}

void BM_FramePacing(benchmark::State& state) {
  const size_t which = size_t(state.range(0));
  const std::string& clip = ShowClip(which);
  if (clip.empty()) {
    state.SkipWithError("cannot make the clip");
    return;
  }
  const TShowClip& c = kShowClips[which];
  std::vector<TPacing> players;
  std::vector<TPacing> floors;
  std::vector<double> ratios;
  std::vector<double> pictures;
  for (auto _ : state) {
    try {
      // The machine's load drifts over minutes: floor and player take turns,
      // and the CPU figure is the median of the rounds' ratios.
      for (int round = 0; round < kPacingRounds; ++round) {
        floors.push_back(FloorPlays(clip, pictures));
        players.push_back(PlayerPlays(clip, c.seconds, pictures));
        if (floors.back().cpuMsPerPicture > 0)
          ratios.push_back(players.back().cpuMsPerPicture / floors.back().cpuMsPerPicture);
        std::printf("  round %d: player %.2f ms per picture, floor %.2f ms; drops %.0f\n", round + 1,
                    players.back().cpuMsPerPicture, floors.back().cpuMsPerPicture, players.back().drops);
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    state.SetIterationTime(players.back().wall);
  }
  // The player's worst round for drops and timing, the medians for CPU.
  TPacing player = WorstOf(players);
  TPacing floor = WorstOf(floors);
  player.cpuMsPerPicture = Median(CpuOf(players));
  floor.cpuMsPerPicture = Median(CpuOf(floors));
  SetPacingCounters(state, "player", player);
  SetPacingCounters(state, "floor", floor);
  const TRatio cpuRatio = RatioOf(ratios);
  state.counters["cpu_ratio"] = cpuRatio.median;
  state.counters["cpu_ratio_spread"] = cpuRatio.spread;
  const bool hd = c.width > 640;
  const double count = double(pictures.size());
  const bool dropsMet = hd ? player.drops <= floor.late + 0.02 * count : player.drops == 0;
  std::printf(
      "frame pacing %dx%d at %d fps, %.0f pictures (%s): drops %.0f, %.0f of them in the first second (floor late "
      "%.0f) %s",
      c.width, c.height, c.rate, count, LoadAverage().c_str(), player.drops, player.startDrops, floor.late,
      dropsMet ? "met" : "MISSED");
  if (!hd)
    std::printf("; on time %.1f%% vs floor %.1f%% %s; CPU per picture %.2f ms vs floor %.2f ms %s", player.onTimeShare,
                floor.onTimeShare, player.onTimeShare >= floor.onTimeShare - 1 ? "met" : "MISSED",
                player.cpuMsPerPicture, floor.cpuMsPerPicture, cpuRatio.median <= 1.5 ? "met" : "MISSED");
  std::printf("; CPU ratio %s", RatioText(cpuRatio).c_str());
  std::printf("\n");
  std::fflush(stdout);
}
BENCHMARK(BM_FramePacing)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Where a seek to a target may land: the key frames around it.
constexpr double kLandingSpan = 0.6;

double ClipStartSeconds(const std::string& clip) {
  AVFormatContext* ic = nullptr;
  if (ff::avformat.avformat_open_input(&ic, clip.c_str(), nullptr, nullptr) < 0) return 0;
  const double start = ic->start_time == AV_NOPTS_VALUE ? 0 : double(ic->start_time) / 1e6;
  ff::avformat.avformat_close_input(&ic);
  return start;
}

std::vector<double> PlayerSeeks(const std::string& clip, bool paused) {
  const double start = ClipStartSeconds(clip);
  TWatchedPlayer watched;
  watched.Open(clip);
  if (!PumpUntil([&] { return watched.log->Count() > 0; }, 10)) throw std::runtime_error("no picture shown");
  if (paused) watched.player.Pause();
  PumpFor(0.3);
  std::vector<double> ms;
  for (int i = 0; i < kTargets; ++i) {
    const double target = start + double(Target(i)) / 1e6;
    const double t0 = Now(CLOCK_MONOTONIC);
    watched.log->Arm(t0, target - kLandingSpan, target + kLandingSpan);
    watched.player.Seek(Target(i), {}, true);
    if (!PumpUntil([&] { return watched.log->LandedAt() > 0; }, 5)) throw std::runtime_error("a seek showed nothing");
    ms.push_back((watched.log->LandedAt() - t0) * 1e3);
    // Playing, the next seek comes from a playback that has gone on a while.
    PumpFor(paused ? 0.05 : 0.25);
  }
  return ms;
}

std::vector<double> FloorShowSeeks(const std::string& clip) {
  TPlayerFloor floor(clip);
  std::vector<double> ms;
  for (int i = 0; i < kTargets; ++i) {
    int64_t target = Target(i) + floor.StartTime();
    const double t0 = Now(CLOCK_MONOTONIC);
    const double shown = floor.SeekAndShow(target);
    if (shown < 0) throw std::runtime_error("the floor's seek showed nothing");
    ms.push_back((shown - t0) * 1e3);
  }
  return ms;
}

void BM_SeekLatency(benchmark::State& state) {
  const bool paused = state.range(0) != 0;
  const std::string& clip = ShowClip(0);
  if (clip.empty()) {
    state.SkipWithError("cannot make the clip");
    return;
  }
  std::vector<double> player;
  std::vector<double> floor;
  for (auto _ : state) {
    try {
      player = PlayerSeeks(clip, paused);
      floor = FloorShowSeeks(clip);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    state.SetIterationTime(Median(player) / 1e3);
  }
  if (player.size() != size_t(kTargets) || floor.size() != size_t(kTargets)) return;
  const double median = Median(player);
  const double p95 = Quantile(player, 0.95);
  const double floorMedian = Median(floor);
  const double floorP95 = Quantile(floor, 0.95);
  state.counters["player_median_ms"] = median;
  state.counters["player_p95_ms"] = p95;
  state.counters["floor_median_ms"] = floorMedian;
  state.counters["floor_p95_ms"] = floorP95;
  std::printf("seek latency %s (%s): median %.1f ms vs floor %.1f ms + 15 %s; p95 %.1f ms vs floor %.1f ms + 40 %s\n",
              paused ? "paused" : "playing", LoadAverage().c_str(), median, floorMedian,
              median <= floorMedian + 15 ? "met" : "MISSED", p95, floorP95, p95 <= floorP95 + 40 ? "met" : "MISSED");
  std::fflush(stdout);
}
BENCHMARK(BM_SeekLatency)->ArgName("paused")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  // The pictures go to a display of the program's own, the sound nowhere
  // (the dummy driver takes it at about the real rate).
  TXvfbServer xvfb;
  std::string error;
  if (!xvfb.Start(error)) {
    std::fprintf(stderr, "bench_player: cannot start Xvfb: %s\n", error.c_str());
    return 1;
  }
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (!StartBenchmark("bench_player", &argc, argv)) return 1;
  const fs::path dir = fs::temp_directory_path() / ("vidquill-bench-" + std::to_string(getpid()));
  gDir = dir;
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
  TMainThreadWake wake;
  gWake = &wake;
  if (result == 0) benchmark::RunSpecifiedBenchmarks();
  EndBenchmark(dir);
  return result;
}
