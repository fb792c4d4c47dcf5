// Probing a file as the Add button does, through the decoder component's
// LoadFile, against the bare open and stream search on the bound libraries,
// over the containers users bring most. The two take turns in this process
// (a warm-up of each, then pairs of batches, the order swapped every pair);
// the figure is the median of the per-pair ratios of probing rates, with its
// spread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "engine/binding/ffapi.h"
#include "engine/decoder/ffdecoder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPairs = 15;
constexpr double kTarget = 0.95;

struct TContainer {
  const char* name;
  const char* file;
  ClipRecipe recipe;
  int probesPerRun;  // a run of some tens of milliseconds
  std::string path{};
  TPairs pairs{};
  bool ran = false;
};

ClipRecipe Clip(const char* format, const char* videoCodec, const char* audioCodec) {
  ClipRecipe recipe;
  recipe.format = format;
  recipe.withVideo = videoCodec != nullptr;
  if (videoCodec) recipe.videoCodec = videoCodec;
  recipe.audioCodec = audioCodec;
  return recipe;
}

std::vector<TContainer>& Containers() {
  static std::vector<TContainer> containers = {
      {"MP4", "clip.mp4", Clip("mp4", "mpeg4", "aac"), 60},
      {"MKV", "clip.mkv", Clip("matroska", "mpeg4", "mp2"), 60},
      {"AVI", "clip.avi", Clip("avi", "mpeg4", "mp2"), 60},
      {"MPEG-TS", "clip.ts", Clip("mpegts", "mpeg2video", "mp2"), 60},
      {"FLV", "clip.flv", Clip("flv", "flv", "libmp3lame"), 60},
      {"WAV", "clip.wav", Clip("wav", nullptr, "pcm_s16le"), 6},
  };
  return containers;
}

void ProbeBare(const std::string& path, int probes) {
  for (int i = 0; i < probes; ++i) {
    AVFormatContext* ic = nullptr;
    Check(ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr), "avformat_open_input");
    const int ret = ff::avformat.avformat_find_stream_info(ic, nullptr);
    ff::avformat.avformat_close_input(&ic);
    Check(ret, "avformat_find_stream_info");
  }
}

// The path of the Add button: one decoder component loads file after file
// and is asked for what the job list shows (size, rate, duration).
void ProbeWithDecoder(const std::string& path, int probes) {
  TFFDecoder decoder;
  for (int i = 0; i < probes; ++i) {
    if (!decoder.LoadFile(path)) throw std::runtime_error("LoadFile: " + decoder.LastErrMsg());
    const int video = decoder.FirstVideoStreamIndex();
    if (video >= 0) benchmark::DoNotOptimize(decoder.GetVideoStreamInfo(video).Width);
    benchmark::DoNotOptimize(decoder.FileStreamInfo().Duration);
  }
}

bool gFailed = false;

void BM_Probe(benchmark::State& state, TContainer* c) {
  for (auto _ : state) {
    try {
      c->pairs = RunInTurns(
          kPairs, [&] { ProbeWithDecoder(c->path, c->probesPerRun); }, [&] { ProbeBare(c->path, c->probesPerRun); },
          TRunPlace::Here);
      c->ran = true;
    } catch (const std::exception& e) {
      gFailed = true;
      state.SkipWithError(e.what());
      break;
    }
  }
  // The rate's ratio is the inverse of the time's.
  if (c->ran) state.counters["rate_ratio"] = 1.0 / RatioOf(c->pairs.Ratios(&TRunFigures::wall)).median;
}

// Rates of the engine over the bare ones, per pair.
std::vector<double> RateRatios(const TPairs& pairs, double TRunFigures::*figure) {
  std::vector<double> ratios = pairs.Ratios(figure);
  for (double& ratio : ratios) ratio = ratio > 0 ? 1.0 / ratio : 0;
  return ratios;
}

void Report(const TContainer& c) {
  const TRatio wall = RatioOf(RateRatios(c.pairs, &TRunFigures::wall));
  const TRatio cpu = RatioOf(RateRatios(c.pairs, &TRunFigures::cpu));
  const double probes = c.probesPerRun;
  std::printf("%-8s LoadFile %7.0f/s, bare %7.0f/s; rate ratio %s, target >= %.2f: %s; cpu %s\n", c.name,
              probes / Median(c.pairs.Of(c.pairs.side, &TRunFigures::wall)),
              probes / Median(c.pairs.Of(c.pairs.floor, &TRunFigures::wall)), RatioText(wall).c_str(), kTarget,
              Verdict(wall, kTarget, false), RatioText(cpu).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (!StartBenchmark("bench_probe", &argc, argv)) return 1;
  ff::avutil.av_log_set_level(AV_LOG_ERROR);
  const fs::path dir = fs::temp_directory_path() / ("vidquill-bench-probe-" + std::to_string(getpid()));
  bool made = true;
  for (TContainer& c : Containers()) {
    c.path = (dir / c.file).string();
    made = made && MakeBenchClip("bench_probe", dir, c.recipe, c.path);
  }
  if (made) {
    for (TContainer& c : Containers())
      benchmark::RegisterBenchmark((std::string("Probe/") + c.name).c_str(), BM_Probe, &c)->Iterations(1);
    const std::string loadBefore = LoadAverage();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%s before, %s after; %d pairs after a warm-up, medians of the per-pair ratios\n", loadBefore.c_str(),
                LoadAverage().c_str(), kPairs);
    for (const TContainer& c : Containers())
      if (c.ran) Report(c);
  }
  EndBenchmark(dir);
  return made && !gFailed ? 0 : 1;
}
