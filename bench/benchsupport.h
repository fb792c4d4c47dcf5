// The start and end every benchmark program shares: flags, engine start-up,
// the bound media libraries, and a scratch folder holding the source clips;
// the clocks, runs measured in a process of their own, and the statistics of
// runs taken in turns with a floor.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/binding/ffload.h"
#include "engine/binding/startup.h"
#include "tests/support/mediagen.h"

// Reads the benchmark flags, starts the engine and loads the media libraries
// (running beforeLoading, when given, just before); false (after saying why)
// when the program should end with 1.
inline bool StartBenchmark(const char* program, int* argc, char** argv, void (*beforeLoading)() = nullptr) {
  benchmark::Initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
  Startup();
  if (beforeLoading) beforeLoading();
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

// ---- Clocks and library errors ----

inline double Now(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

inline void Check(int ret, const char* what) {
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

// "load average 1.23 4.56 7.89": the machine is shared, and a figure taken
// under load says so.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  char text[80];
  std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f", one, five, fifteen);
  return text;
}

// ---- Runs in a process of their own ----

// A kilobyte figure of /proc/self/status ("VmRSS", "VmHWM"); -1 when unreadable.
inline long StatusKilobytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

// Maps in every page of the files this process has mapped (the libraries'
// code and tables), which a forked child would otherwise fault in one by one
// as it first touches them: what loading brought in counts neither in a
// run's time nor in its memory.
inline void MapFilePages() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    char path[512] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %*s %511s", &start, &end, perms, path) != 4) continue;
    if (path[0] != '/' || perms[0] != 'r') continue;
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ);
  }
}

// Wall time, CPU time of the whole process (every codec thread included) and
// how far the resident size rose above where it stood at the start.
struct TRunFigures {
  double wall = 0;
  double cpu = 0;
  double memoryMB = 0;
  double part = 0;  // a part of the wall time the run measured itself (RunPart)
};

// Where a run notes the part of its time it measures itself.
inline double& RunPart() {
  static double part = 0;
  return part;
}

// Runs body in a child forked from this process and returns its figures;
// throws what body threw (by its text) or when the child died. Every run
// thus starts from the same heap, the same thread arenas and the same
// high-water mark, whatever ran before it; what the process set up once
// (libraries, tables a warm-up built) the child has already.
template <typename Body>
TRunFigures MeasureRun(Body&& body) {
  struct TReport {
    TRunFigures figures;
    bool failed;
    char error[400];
  };
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    MapFilePages();
    // Free memory of every allocation arena goes back to the system, so
    // what the run uses counts whichever arena its threads draw from; then
    // the high-water mark starts from here.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    TReport report{};
    try {
      const long base = StatusKilobytes("VmRSS");
      const double wall = Now(CLOCK_MONOTONIC);
      const double cpu = Now(CLOCK_PROCESS_CPUTIME_ID);
      RunPart() = 0;
      body();
      report.figures = {Now(CLOCK_MONOTONIC) - wall, Now(CLOCK_PROCESS_CPUTIME_ID) - cpu,
                        double(StatusKilobytes("VmHWM") - base) / 1024.0, RunPart()};
    } catch (const std::exception& e) {
      report.failed = true;
      std::snprintf(report.error, sizeof report.error, "%s", e.what());
    }
    const ssize_t written = write(fds[1], &report, sizeof report);
    _exit(written == ssize_t(sizeof report) ? 0 : 1);
  }
  close(fds[1]);
  TReport report{};
  const bool got = pid > 0 && read(fds[0], &report, sizeof report) == ssize_t(sizeof report);
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  if (!got) throw std::runtime_error("the run's process ended without a report");
  if (report.failed) throw std::runtime_error(report.error);
  return report.figures;
}

inline double Quantile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = p * double(v.size() - 1);
  const size_t low = size_t(at);
  const size_t high = std::min(low + 1, v.size() - 1);
  return v[low] + (v[high] - v[low]) * (at - double(low));
}

inline double Median(const std::vector<double>& v) {
  return Quantile(v, 0.5);
}

// One side's runs and the ratios of each pair (the side over its floor).
struct TPairs {
  std::vector<TRunFigures> side, floor;

  std::vector<double> Ratios(double TRunFigures::*figure) const {
    std::vector<double> ratios;
    for (size_t i = 0; i < side.size() && i < floor.size(); ++i)
      if (floor[i].*figure > 0) ratios.push_back(side[i].*figure / (floor[i].*figure));
    return ratios;
  }
  std::vector<double> Of(const std::vector<TRunFigures>& runs, double TRunFigures::*figure) const {
    std::vector<double> values;
    for (const TRunFigures& run : runs) values.push_back(run.*figure);
    return values;
  }
};

// Wall and CPU time of body run here, in this process (for runs too short
// to carry the cost of a process of their own); no memory figure.
template <typename Body>
TRunFigures MeasureHere(Body&& body) {
  const double wall = Now(CLOCK_MONOTONIC);
  const double cpu = Now(CLOCK_PROCESS_CPUTIME_ID);
  RunPart() = 0;
  body();
  return {Now(CLOCK_MONOTONIC) - wall, Now(CLOCK_PROCESS_CPUTIME_ID) - cpu, 0, RunPart()};
}

enum class TRunPlace { OwnProcess, Here };

// A warm-up run of each side in this process (what the first run builds once
// is then there for every later one), then `pairs` pairs, each run in a
// process of its own or here, the side that goes first swapped every pair, so
// that what the rest of the machine does meanwhile falls on both alike.
template <typename Side, typename Floor>
TPairs RunInTurns(int pairs, Side&& side, Floor&& floor, TRunPlace place = TRunPlace::OwnProcess) {
  TPairs result;
  floor();
  side();
  auto measure = [place](auto& body) { return place == TRunPlace::Here ? MeasureHere(body) : MeasureRun(body); };
  for (int i = 0; i < pairs; ++i) {
    if (i % 2 == 0) {
      result.side.push_back(measure(side));
      result.floor.push_back(measure(floor));
    } else {
      result.floor.push_back(measure(floor));
      result.side.push_back(measure(side));
    }
  }
  return result;
}

// The median of the per-pair ratios and the spread of the middle half of
// them; a ratio is judged only when its spread is narrower than this.
constexpr double kNarrowSpread = 0.04;

struct TRatio {
  double median = 0;
  double spread = 0;  // third quartile minus first
  bool Narrow() const { return spread <= kNarrowSpread; }
};

inline TRatio RatioOf(const std::vector<double>& ratios) {
  return {Median(ratios), Quantile(ratios, 0.75) - Quantile(ratios, 0.25)};
}

// "1.012 (spread 0.018)", and the verdict against an upper or lower bound.
inline std::string RatioText(const TRatio& ratio) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f (spread %.3f)", ratio.median, ratio.spread);
  return text;
}

inline const char* Verdict(const TRatio& ratio, double bound, bool atMost) {
  if (!ratio.Narrow()) return "not judged: spread too wide";
  return (atMost ? ratio.median <= bound : ratio.median >= bound) ? "met" : "MISSED";
}
