// Opening a clip and probing its streams through the bound libraries: the
// baseline later probing and conversion benchmarks compare against.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/ffapi.h"
#include "engine/ffload.h"
#include "engine/startup.h"
#include "tests/support/mediagen.h"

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
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Startup();
  if (!FFLoader().Load(TLibraries::All())) {
    std::fprintf(stderr, "bench_probe: loading the media libraries failed: %s\n", FFLoader().LastErrMsg().c_str());
    Shutdown();
    return 1;
  }
  const fs::path dir = fs::temp_directory_path() / ("vidquill-bench-" + std::to_string(getpid()));
  std::error_code ec;
  fs::create_directories(dir, ec);
  gClip = (dir / "av.avi").string();
  std::string error;
  int result = 0;
  ClipSpec spec;
  spec.format = "avi";
  if (ec || !WriteClip(spec, gClip, error)) {
    std::fprintf(stderr, "bench_probe: cannot make the clip: %s\n", ec ? ec.message().c_str() : error.c_str());
    result = 1;
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  fs::remove_all(dir, ec);
  Shutdown();
  return result;
}
