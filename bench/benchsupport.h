// The start and end every benchmark program shares: flags, engine start-up,
// the bound media libraries, and a scratch folder holding the source clip.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/binding/ffload.h"
#include "engine/binding/startup.h"
#include "tests/support/mediagen.h"

// Reads the benchmark flags, starts the engine and loads the media libraries;
// false (after saying why) when the program should end with 1.
inline bool StartBenchmark(const char* program, int* argc, char** argv) {
  benchmark::Initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
  Startup();
  if (!FFLoader().Load(TLibraries::All())) {
    std::fprintf(stderr, "%s: loading the media libraries failed: %s\n", program, FFLoader().LastErrMsg().c_str());
    Shutdown();
    return false;
  }
  return true;
}

// Makes the scratch folder dir and writes the clip path in it; false (after
// saying why) when either fails.
inline bool MakeBenchClip(const char* program, const std::filesystem::path& dir, const ClipRecipe& recipe,
                          const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string error;
  if (ec || !WriteClip(recipe, path, error)) {
    std::fprintf(stderr, "%s: cannot make the clip: %s\n", program, ec ? ec.message().c_str() : error.c_str());
    return false;
  }
  return true;
}

// The other end of a successful StartBenchmark; dir is removed.
inline void EndBenchmark(const std::filesystem::path& dir) {
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  Shutdown();
}
