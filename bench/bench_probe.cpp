// Opening a clip and probing its streams through the bound libraries: the
// baseline later probing and conversion benchmarks compare against.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/benchsupport.h"
#include "engine/binding/ffapi.h"

namespace fs = std::filesystem;

namespace {

std::string gClip;

void BM_OpenAndFindStreamInfo(benchmark::State& state) {
  for (auto _ : state) {
    AVFormatContext* ic = nullptr;
    if (ff::avformat.avformat_open_input(&ic, gClip.c_str(), nullptr, nullptr) < 0) {
      state.SkipWithError("cannot open the clip");
      break;
    }
    const int ret = ff::avformat.avformat_find_stream_info(ic, nullptr);
    benchmark::DoNotOptimize(ret);
    benchmark::DoNotOptimize(ic->nb_streams);
    ff::avformat.avformat_close_input(&ic);
  }
}
BENCHMARK(BM_OpenAndFindStreamInfo)->Unit(benchmark::kMicrosecond);

// Reading every packet, so the demuxer's share of later conversions is known.
void BM_ReadAllPackets(benchmark::State& state) {
  AVPacket* packet = ff::avcodec.av_packet_alloc();
  for (auto _ : state) {
    AVFormatContext* ic = nullptr;
    if (ff::avformat.avformat_open_input(&ic, gClip.c_str(), nullptr, nullptr) < 0) {
      state.SkipWithError("cannot open the clip");
      break;
    }
    int64_t packets = 0;
    while (ff::avformat.av_read_frame(ic, packet) >= 0) {
      ++packets;
      ff::avcodec.av_packet_unref(packet);
    }
    benchmark::DoNotOptimize(packets);
    ff::avformat.avformat_close_input(&ic);
  }
  ff::avcodec.av_packet_free(&packet);
}
BENCHMARK(BM_ReadAllPackets)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!StartBenchmark("bench_probe", &argc, argv)) return 1;
  const fs::path dir = fs::temp_directory_path() / ("vidquill-bench-" + std::to_string(getpid()));
  gClip = (dir / "av.avi").string();
  ClipRecipe recipe;
  recipe.format = "avi";
  const int result = MakeBenchClip("bench_probe", dir, recipe, gClip) ? 0 : 1;
  if (result == 0) benchmark::RunSpecifiedBenchmarks();
  EndBenchmark(dir);
  return result;
}
