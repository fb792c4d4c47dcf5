// Whole conversions through the engine against the floor: the same work
// written straight on the bound libraries (bench/convertfloor), with the same
// codecs, bit rates, scaler flags, resampler settings and codec threads.
//   Jobs: catalogue-shaped conversions, each through the encoder component
//   as the batch driver runs a row, in turns with the floor (a warm-up of
//   each, then pairs); the medians of the per-pair ratios of wall time, CPU
//   time and memory rise, with their spread.
//   Batch: ten short clips one after another as the batch driver converts
//   them (its 50 ms timer between tasks) against the same ten conversions
//   back to back on the libraries: the time each file costs beyond its work.
//   Loading: the libraries as the engine loads them against the set a
//   program built on them would load, each in a fresh child process.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "bench/benchsupport.h"
#include "bench/mainthreadwake.h"
#include "bench/convertfloor.h"
#include "engine/encoder/ffencoder.h"
#include "engine/services/mainthread.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPairs = 7;
constexpr double kJobTarget = 1.03;
// A job whose owner watches its pictures pays for a copy of each one.
constexpr double kHookJobTarget = 1.15;
constexpr double kMemoryTarget = 1.20;
constexpr int kBatchFiles = 10;
constexpr int kBatchRounds = 3;
constexpr double kGapTargetMs = 100;

// The converter's resampler settings, which the floor takes too.
const TOptionPairs kResampler = {
    {"filter_size", "16"}, {"phase_shift", "10"}, {"linear_interp", "0"}, {"cutoff", "0.8"}};
// The volume the main window gives every task at "100%".
constexpr int kProgramVolume = 255;

fs::path gDir;

// ---- The main thread ----

// What the program's event loop does for the engine: runs the calls the
// encoder's threads queue for the main thread as soon as they come, and a
// timer like the batch driver's.
class TMainLoop {
 public:
  TMainLoop() = default;
  TMainLoop(const TMainLoop&) = delete;
  TMainLoop& operator=(const TMainLoop&) = delete;

  // The timer's handler; StartTimer restarts its period from now.
  std::function<void()> OnTimer;
  void StartTimer() {
    timerActive_ = true;
    nextTick_ = Clock::now() + kTimerInterval;
  }
  void StopTimer() { timerActive_ = false; }

  void RunUntil(const std::function<bool()>& done) {
    for (;;) {
      wake_.Arm();
      ProcessMessages();
      if (done()) return;
      if (timerActive_ && Clock::now() >= nextTick_) {
        nextTick_ += kTimerInterval;
        if (OnTimer) OnTimer();
        continue;
      }
      wake_.WaitUntil(timerActive_ ? nextTick_ : Clock::now() + std::chrono::seconds(1));
    }
  }

 private:
  using Clock = TMainThreadWake::Clock;
  static constexpr auto kTimerInterval = std::chrono::milliseconds(50);
  TMainThreadWake wake_;
  bool timerActive_ = false;
  Clock::time_point nextTick_{};
};

TMainLoop* gLoop = nullptr;

// ---- The conversions ----

// One catalogue-shaped conversion: the source the test media generator makes
// for it, the record the front end fills for the catalogue entry, and the
// floor's settings for the same work.
struct TCase {
  const char* name;
  const char* description;
  ClipRecipe source;
  const char* extension;
  std::function<void(TOutputOptions&)> record;
  TFloorSettings floor;
  // The owner takes the preview bitmaps and sees every picture to encode.
  bool hooks = false;

  std::string sourcePath{}, jobOut{}, floorOut{};
  TPairs pairs{};
  bool ran = false;
  int previews = 0;  // of the last job run
};

ClipRecipe Recipe(const char* format, double seconds, int width, int height, int rate, int rateBase,
                  const char* videoCodec, const char* audioCodec, int sampleRate) {
  ClipRecipe recipe;
  recipe.format = format;
  recipe.duration = seconds;
  recipe.width = width;
  recipe.height = height;
  recipe.frameRate = rate;
  recipe.frameRateBase = rateBase;
  recipe.videoCodec = videoCodec;
  recipe.audioCodec = audioCodec;
  recipe.sampleRate = sampleRate;
  recipe.channels = 2;
  return recipe;
}

// "MP4" with H264 and 640 x 360 chosen; the rest as the entry fills it (the
// source's 29.97 fps, 6000 Kbps, MPEG-4 AAC at 128 Kbps and 44100 Hz, stereo).
TCase MakeMp4Case() {
  ClipRecipe source = Recipe("mp4", 1.0, 1920, 1080, 30000, 1001, "libx264", "aac", 48000);
  source.videoBitRate = 8000000;
  source.gopSize = 30;
  source.maxBFrames = 2;
  source.videoOptions = {{"preset", "veryfast"}, {"threads", "0"}};
  TFloorSettings floor;
  floor.muxer = "mp4";
  floor.videoEncoder = "libx264";
  floor.width = 640;
  floor.height = 360;
  floor.frameRate = "29.97";
  floor.videoBitrate = 6000000;
  floor.audioEncoder = "aac";
  floor.sampleRate = 44100;
  floor.channels = 2;
  floor.audioBitrate = 128000;
  return {"mp4",
          "1080p h264/aac -> 640x360 x264/aac MP4",
          source,
          ".mp4",
          [](TOutputOptions& o) {
            o.VideoCodec = "libx264";
            o.AudioCodec = "libfaac";
            o.FrameSize = "640x360";
            o.FrameRate = "29.97";
            o.VideoBitrate = 6000000;
            o.AudioBitrate = 128000;
            o.AudioSampleRate = 44100;
          },
          floor};
}

// "FLV - Flash Video" as the entry fills it: FLV1 at 2500 Kbps and 15 fps,
// MP3 at 64 Kbps and 22050 Hz, stereo, the source's size.
void FlvRecord(TOutputOptions& o) {
  o.VideoCodec = "flv";
  o.AudioCodec = "libmp3lame";
  o.FrameSize = "640x360";
  o.FrameRate = "15.0";
  o.VideoBitrate = 2500000;
  o.AudioBitrate = 64000;
  o.AudioSampleRate = 22050;
}

TFloorSettings FlvFloor() {
  TFloorSettings floor;
  floor.muxer = "flv";
  floor.videoEncoder = "flv";
  floor.frameRate = "15.0";
  floor.videoBitrate = 2500000;
  floor.audioEncoder = "libmp3lame";
  floor.sampleRate = 22050;
  floor.channels = 2;
  floor.audioBitrate = 64000;
  return floor;
}

TCase MakeFlvCase() {
  return {"flv",
          "60 s 640x360 mpeg4/mp3 25 fps -> FLV flv1 15 fps, mp3",
          Recipe("avi", 60.0, 640, 360, 25, 1, "mpeg4", "libmp3lame", 44100),
          ".flv",
          FlvRecord,
          FlvFloor()};
}

// "AVI" with "29.97 fps [NTSC]" chosen for a 25 fps source; the rest as the
// entry fills it: MPEG-4 at 6000 Kbps, MP3 at 128 Kbps and 44100 Hz, stereo,
// the source's size.
TCase MakeAviCase() {
  TFloorSettings floor;
  floor.muxer = "avi";
  floor.videoEncoder = "mpeg4";
  floor.frameRate = "29.97";
  floor.videoBitrate = 6000000;
  floor.audioEncoder = "libmp3lame";
  floor.sampleRate = 44100;
  floor.channels = 2;
  floor.audioBitrate = 128000;
  return {"avi",
          "25 fps 640x480 mpeg4/mp2 -> AVI mpeg4 29.97 fps, mp3",
          Recipe("avi", 3.0, 640, 480, 25, 1, "mpeg4", "mp2", 44100),
          ".avi",
          [](TOutputOptions& o) {
            o.VideoCodec = "mpeg4";
            o.AudioCodec = "libmp3lame";
            o.FrameSize = "640x480";
            o.FrameRate = "29.97";
            o.VideoBitrate = 6000000;
            o.AudioBitrate = 128000;
            o.AudioSampleRate = 44100;
          },
          floor};
}

// The AVI case with a counting preview-bitmap handler and an output frame
// hook that does nothing: what watching a conversion costs.
TCase MakeAviHooksCase() {
  TCase c = MakeAviCase();
  c.name = "avi-hooks";
  c.description = "the avi case with preview bitmaps and an output frame hook";
  c.record = [record = c.record](TOutputOptions& o) {
    record(o);
    o.FrameOutputHook = true;
  };
  c.hooks = true;
  return c;
}

// "DVD - DVD Mpeg2 Format" with "25 fps [PAL]": the PAL DVD target, whose
// settings the floor spells out (MPEG-2 at 720x576 with the disc's rate
// control, AC-3, the DVD muxer's packets, mux rate and preload).
TCase MakeDvdCase() {
  TFloorSettings floor;
  floor.muxer = "dvd";
  floor.packetSize = 2048;
  floor.muxerOptions = {{"muxrate", "10080000"}, {"preload", "500000"}};
  floor.videoEncoder = "mpeg2video";
  floor.width = 720;
  floor.height = 576;
  floor.frameRate = "25";
  floor.sampleAspect = {16, 15};  // the source's 4:3
  floor.videoBitrate = 6000000;
  floor.videoOptions = {
      {"maxrate", "9000000"}, {"minrate", "0"}, {"bufsize", "1835008"}, {"g", "15"}, {"rc_init_occupancy", "1376256"}};
  floor.audioEncoder = "ac3";
  floor.sampleRate = 48000;
  floor.channels = 2;
  floor.audioBitrate = 448000;
  return {"dvd",
          "25 fps 640x480 mpeg4/mp2 -> PAL DVD",
          Recipe("avi", 3.0, 640, 480, 25, 1, "mpeg4", "mp2", 44100),
          ".mpg",
          [](TOutputOptions& o) {
            o.VideoCodec = "mpeg2video";
            o.AudioCodec = "ac3";
            o.FrameRate = "25";
            o.TargetType = ttDVD;
            o.NormType = ntPAL;
          },
          floor};
}

std::vector<TCase>& Cases() {
  static std::vector<TCase> cases = {MakeMp4Case(), MakeFlvCase(), MakeAviCase(), MakeAviHooksCase(),
                                     MakeDvdCase()};
  return cases;
}

// The record as the batch driver leaves it for a row: the catalogue's
// values, stereo, the main window's volume.
TOutputOptions RowRecord(const TCase& c) {
  TOutputOptions options;
  InitOutputOptions(options);
  c.record(options);
  options.AudioChannels = 2;
  options.AudioVolume = kProgramVolume;
  return options;
}

TFloorSettings FloorOf(const TCase& c) {
  TFloorSettings floor = c.floor;
  floor.volume = kProgramVolume;
  floor.resamplerOptions = kResampler;
  return floor;
}

// ---- The program's side ----

// The encoder component as the main window holds it: handlers on both
// events, reports delivered on the main thread.
class TProgramEncoder {
 public:
  TProgramEncoder() {
    encoder_.OnProgress = [](TObject*, const TProgressInfo&) {};
    encoder_.OnTerminate = [this](TObject*, const TTerminateInfo& info) {
      if (info.TaskIndex >= 0) {
        failed_ = info.Exception;
        if (info.Exception) error_ = info.ExceptionMsg;
      } else {
        allDone_ = true;
      }
      if (OnTerminate) OnTerminate(info);
    };
  }

  std::function<void(const TTerminateInfo&)> OnTerminate;

  // Handlers on the preview bitmap (counting) and the output frame hook.
  void WatchPictures() {
    encoder_.SetPreviewBitmap(true);
    encoder_.OnPreviewBitmap = [this](TObject*, TPreviewInfo&) { ++previews_; };
    encoder_.OnOutputFrameHook = [](TObject*, TFrameHookInfo&) {};
  }
  int Previews() const { return previews_; }

  // Clears the last task, adds the input and gives it its output, as the
  // batch driver sets up a row; false with the reason.
  bool SetUp(const std::string& input, const std::string& output, TOutputOptions options) {
    encoder_.ClearTasks();
    TInputOptions inputOptions;
    InitInputOptions(inputOptions);
    inputOptions.FileName = input;
    const int task = encoder_.AddTask(input, &inputOptions);
    if (task < 0 || !encoder_.SetOutputFile(task, output, &options)) {
      error_ = encoder_.LastErrMsg();
      return false;
    }
    return true;
  }

  // The task on a thread of its own.
  void Start() {
    allDone_ = false;
    failed_ = false;
    encoder_.Start(1);
  }
  bool AllDone() const { return allDone_; }
  bool Failed() const { return failed_; }
  const std::string& Error() const { return error_; }

 private:
  bool allDone_ = false;
  bool failed_ = false;
  std::atomic<int> previews_{0};
  std::string error_;
  TFFEncoder encoder_;
};

// One row from its set-up to the all-done report.
void RunRow(TProgramEncoder& encoder, const std::string& input, const std::string& output,
            const TOutputOptions& options) {
  if (!encoder.SetUp(input, output, options)) throw std::runtime_error("set-up: " + encoder.Error());
  encoder.Start();
  gLoop->RunUntil([&] { return encoder.AllDone(); });
  if (encoder.Failed()) throw std::runtime_error("the task failed: " + encoder.Error());
}

// ---- The batch ----

// The batch driver's rounds over its job list, from the Convert click to the
// tick that finds the last row done: a row is set up (the task added, the
// input probed, the output given) and started on one thread; its end and the
// all-done report come through the main thread; the second idle tick of the
// 50 ms timer sets up the next row.
class TBatch {
 public:
  TBatch(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs, const TCase& shape)
      : inputs_(inputs), outputs_(outputs), shape_(shape) {
    encoder_.OnTerminate = [this](const TTerminateInfo& info) {
      converting_ = false;
      if (info.TaskIndex >= 0) {
        if (info.Exception) failures_ += 1;
      } else {
        awaitingFinal_ = false;
      }
    };
  }

  // From the click to the end of the batch.
  void Run() {
    failures_ = 0;
    row_ = -1;
    ended_ = false;
    kount_ = 0;
    gLoop->OnTimer = [this] { Tick(); };
    converting_ = true;
    gLoop->StartTimer();
    ConvertNextFile();
    gLoop->RunUntil([this] { return ended_; });
    gLoop->StopTimer();
    gLoop->OnTimer = nullptr;
    if (failures_ > 0) throw std::runtime_error(std::to_string(failures_) + " rows failed: " + encoder_.Error());
  }

 private:
  // The row's set-up, timed: it is the batch's own part of the gap.
  void ConvertNextFile() {
    const double start = Now(CLOCK_MONOTONIC);
    SetUpNextFile();
    RunPart() += Now(CLOCK_MONOTONIC) - start;
  }

  void SetUpNextFile() {
    noMoreFiles_ = false;
    converting_ = false;
    gLoop->StopTimer();
    row_ += 1;
    const bool last = row_ == int(inputs_.size()) - 1;
    const std::string& input = inputs_[size_t(row_)];
    if (!encoder_.SetUp(input, outputs_[size_t(row_)], Record(input))) {
      failures_ += 1;
      if (last) noMoreFiles_ = true;
      gLoop->StartTimer();
      return;
    }
    converting_ = true;
    gLoop->StartTimer();
    awaitingFinal_ = true;
    encoder_.Start();
    if (last) noMoreFiles_ = true;
  }

  // The driver probes the input with the decoder component before it fills
  // the record (the source size for "Original Video Size", the audio check).
  TOutputOptions Record(const std::string& input) {
    TOutputOptions options = RowRecord(shape_);
    if (!probe_.LoadAVLib(FFLoader().LibraryPath()) || !probe_.LoadFile(input))
      throw std::runtime_error("probe: " + probe_.LastErrMsg());
    const TVideoStreamInfo info = probe_.GetVideoStreamInfo(probe_.FirstVideoStreamIndex());
    options.FrameSize = std::to_string(info.Width) + "x" + std::to_string(info.Height);
    if (probe_.FirstAudioStreamIndex() < 0) throw std::runtime_error("probe: no audio");
    return options;
  }

  void Tick() {
    if (converting_ || awaitingFinal_) return;
    if (noMoreFiles_) {
      ended_ = true;
      return;
    }
    if (++kount_ < 2) return;
    kount_ = 0;
    converting_ = true;
    ConvertNextFile();
  }

  const std::vector<std::string>& inputs_;
  const std::vector<std::string>& outputs_;
  const TCase& shape_;
  TProgramEncoder encoder_;
  TFFDecoder probe_;
  int row_ = -1;
  int kount_ = 0;
  int failures_ = 0;
  bool converting_ = false;
  bool awaitingFinal_ = false;
  bool noMoreFiles_ = false;
  bool ended_ = false;
};

TPairs gBatch;  // rounds of all the files
bool gBatchRan = false;
std::vector<std::string> gBatchInputs, gBatchJobOutputs, gBatchFloorOutputs;

// Paths of every case; the clips are made when a case's benchmark runs, so
// a filtered run makes only what it uses.
void NameFiles() {
  for (TCase& c : Cases()) {
    c.sourcePath = (gDir / (std::string("source-") + c.name + "." + c.source.format)).string();
    c.jobOut = (gDir / (std::string("job-") + c.name + c.extension)).string();
    c.floorOut = (gDir / (std::string("floor-") + c.name + c.extension)).string();
  }
  for (int i = 0; i < kBatchFiles; ++i) {
    gBatchInputs.push_back((gDir / ("batch-" + std::to_string(i) + ".avi")).string());
    gBatchJobOutputs.push_back((gDir / ("batch-job-" + std::to_string(i) + ".flv")).string());
    gBatchFloorOutputs.push_back((gDir / ("batch-floor-" + std::to_string(i) + ".flv")).string());
  }
}

// Ten copies of one 2-second clip of the FLV case's kind.
void MakeBatchClips() {
  ClipRecipe clip = MakeFlvCase().source;
  clip.duration = 2.0;
  if (!MakeBenchClip("bench_convert", gDir, clip, gBatchInputs[0])) throw std::runtime_error("cannot make the clips");
  for (size_t i = 1; i < gBatchInputs.size(); ++i)
    fs::copy_file(gBatchInputs[0], gBatchInputs[i], fs::copy_options::overwrite_existing);
}

// ---- Loading ----

// Milliseconds and megabytes of resident memory the loading took in a child
// process that had loaded nothing; negative milliseconds when it failed.
struct TLoadFigures {
  double ms = -1;
  double mb = 0;
};

// What a program linked against the libraries it calls would load.
bool LoadBare() {
  for (TLibrary lib : {avUtil, swResample, swScale, avCodec, avFormat})
    if (!dlopen(LibrarySoname(lib).c_str(), RTLD_NOW | RTLD_LOCAL)) return false;
  return true;
}

TLoadFigures LoadInChild(bool engine) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const long before = StatusKilobytes("VmRSS");
    const double start = Now(CLOCK_MONOTONIC);
    const bool ok = engine ? FFLoader().Load(TLibraries::All()) : LoadBare();
    TLoadFigures figures{(Now(CLOCK_MONOTONIC) - start) * 1e3, double(StatusKilobytes("VmRSS") - before) / 1024.0};
    if (!ok) figures.ms = -1;
    const ssize_t written = write(fds[1], &figures, sizeof figures);
    _exit(written == sizeof figures ? 0 : 1);
  }
  close(fds[1]);
  TLoadFigures figures;
  if (pid > 0) {
    if (read(fds[0], &figures, sizeof figures) != sizeof figures) figures = {};
    waitpid(pid, nullptr, 0);
  }
  close(fds[0]);
  return figures;
}

struct TLoading {
  std::vector<double> engineMs, engineMb, bareMs, bareMb;
};
TLoading gLoading;

void MeasureLoading() {
  for (int i = 0; i < 3; ++i) {
    for (const bool engine : {i % 2 == 0, i % 2 != 0}) {
      const TLoadFigures figures = LoadInChild(engine);
      if (figures.ms < 0) continue;
      (engine ? gLoading.engineMs : gLoading.bareMs).push_back(figures.ms);
      (engine ? gLoading.engineMb : gLoading.bareMb).push_back(figures.mb);
    }
  }
}

// ---- The benchmarks ----

bool gFailed = false;

void BM_Job(benchmark::State& state, TCase* c) {
  for (auto _ : state) {
    try {
      if (!MakeBenchClip("bench_convert", gDir, c->source, c->sourcePath))
        throw std::runtime_error("cannot make the clip");
      const TOutputOptions record = RowRecord(*c);
      const TFloorSettings floor = FloorOf(*c);
      // A fresh encoder each run, gone (its threads joined) before the next.
      c->pairs = RunInTurns(
          kPairs,
          [&] {
            TProgramEncoder encoder;
            if (c->hooks) encoder.WatchPictures();
            RunRow(encoder, c->sourcePath, c->jobOut, record);
            c->previews = encoder.Previews();
          },
          [&] { RunFloor(floor, c->sourcePath, c->floorOut); });
      c->ran = true;
    } catch (const std::exception& e) {
      gFailed = true;
      state.SkipWithError(e.what());
      break;
    }
  }
  if (!c->ran) return;
  state.counters["wall_ratio"] = RatioOf(c->pairs.Ratios(&TRunFigures::wall)).median;
  state.counters["cpu_ratio"] = RatioOf(c->pairs.Ratios(&TRunFigures::cpu)).median;
  state.counters["memory_ratio"] = RatioOf(c->pairs.Ratios(&TRunFigures::memoryMB)).median;
}

void BM_Batch(benchmark::State& state) {
  for (auto _ : state) {
    try {
      MakeBatchClips();
      const TCase shape = MakeFlvCase();
      const TFloorSettings floor = FloorOf(shape);
      auto batch = [&] { TBatch(gBatchInputs, gBatchJobOutputs, shape).Run(); };
      auto floorFiles = [&] {
        for (size_t i = 0; i < gBatchInputs.size(); ++i) RunFloor(floor, gBatchInputs[i], gBatchFloorOutputs[i]);
      };
      gBatch = RunInTurns(kBatchRounds, batch, floorFiles);
      gBatchRan = true;
    } catch (const std::exception& e) {
      gFailed = true;
      state.SkipWithError(e.what());
      break;
    }
  }
}

void RegisterBenchmarks() {
  for (TCase& c : Cases())
    benchmark::RegisterBenchmark((std::string("Job/") + c.name).c_str(), BM_Job, &c)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("Batch/flv", BM_Batch)->Iterations(1)->Unit(benchmark::kSecond);
}

// ---- The report ----

std::string CountsText(const TOutputCounts& counts) {
  return std::to_string(counts.bytes) + " bytes, " + counts.codecs + ", " + std::to_string(counts.videoFrames) +
         " frames, " + std::to_string(counts.audioSamples) + " samples";
}

void ReportCase(const TCase& c) {
  const TPairs& p = c.pairs;
  const TRatio wall = RatioOf(p.Ratios(&TRunFigures::wall));
  const TRatio cpu = RatioOf(p.Ratios(&TRunFigures::cpu));
  const TRatio memory = RatioOf(p.Ratios(&TRunFigures::memoryMB));
  std::printf("%s: %s\n", c.name, c.description);
  std::printf("  job   %.3f s, cpu %.3f s, memory +%.1f MB\n", Median(p.Of(p.side, &TRunFigures::wall)),
              Median(p.Of(p.side, &TRunFigures::cpu)), Median(p.Of(p.side, &TRunFigures::memoryMB)));
  std::printf("  floor %.3f s, cpu %.3f s, memory +%.1f MB\n", Median(p.Of(p.floor, &TRunFigures::wall)),
              Median(p.Of(p.floor, &TRunFigures::cpu)), Median(p.Of(p.floor, &TRunFigures::memoryMB)));
  const double target = c.hooks ? kHookJobTarget : kJobTarget;
  std::printf("  wall ratio %s, target <= %.2f: %s\n", RatioText(wall).c_str(), target, Verdict(wall, target, true));
  std::printf("  cpu ratio %s\n", RatioText(cpu).c_str());
  std::printf("  memory ratio %s, target <= %.2f: %s\n", RatioText(memory).c_str(), kMemoryTarget,
              Verdict(memory, kMemoryTarget, true));
  const TOutputCounts job = CountOutput(c.jobOut);
  const TOutputCounts floor = CountOutput(c.floorOut);
  std::printf("  job output:   %s\n  floor output: %s\n  %s\n", CountsText(job).c_str(), CountsText(floor).c_str(),
              job == floor ? "same frame and sample counts" : "COUNTS DIFFER: the two sides did not do the same work");
  if (c.hooks) std::printf("  preview bitmaps delivered in the last job: %d\n", c.previews);
}

void ReportBatch() {
  const std::vector<double> batch = gBatch.Of(gBatch.side, &TRunFigures::wall);
  const std::vector<double> floor = gBatch.Of(gBatch.floor, &TRunFigures::wall);
  std::vector<double> gaps;
  for (size_t i = 0; i < batch.size() && i < floor.size(); ++i)
    gaps.push_back((batch[i] - floor[i]) / kBatchFiles * 1e3);
  const double gap = Median(gaps);
  std::printf("batch: %d clips of 2 s 640x360 -> FLV, one after another through the encoder component\n", kBatchFiles);
  std::printf("  batch %.3f s, the same conversions back to back on the libraries %.3f s (medians of %zu rounds)\n",
              Median(batch), Median(floor), gaps.size());
  std::printf("  per-file gap %.1f ms (rounds %.1f to %.1f ms), target <= %.0f ms: %s\n", gap,
              *std::min_element(gaps.begin(), gaps.end()), *std::max_element(gaps.begin(), gaps.end()), kGapTargetMs,
              gap <= kGapTargetMs ? "met" : "MISSED");
  std::printf(
      "  of it, setting up a row (task, probe, output, start) %.1f ms; the rest is the driver's two idle ticks of 50 "
      "ms after each all-done report and the conversions' own difference\n",
      Median(gBatch.Of(gBatch.side, &TRunFigures::part)) / kBatchFiles * 1e3);
}

void ReportLoading() {
  if (gLoading.engineMs.empty() || gLoading.bareMs.empty()) return;
  std::printf(
      "loading: engine (all seven libraries) %.1f ms, +%.1f MB; a program linked to the five it calls %.1f ms, +%.1f "
      "MB (medians of %zu fresh processes; not in the ratios above)\n",
      Median(gLoading.engineMs), Median(gLoading.engineMb), Median(gLoading.bareMs), Median(gLoading.bareMb),
      gLoading.engineMs.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (!StartBenchmark("bench_convert", &argc, argv, MeasureLoading)) return 1;
  ff::avutil.av_log_set_level(AV_LOG_ERROR);
  gDir = fs::temp_directory_path() / ("vidquill-bench-convert-" + std::to_string(getpid()));
  TMainLoop loop;
  gLoop = &loop;
  const std::string loadBefore = LoadAverage();
  NameFiles();
  RegisterBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%s before, %s after; %d pairs after a warm-up of each, medians of the per-pair ratios\n",
              loadBefore.c_str(), LoadAverage().c_str(), kPairs);
  for (const TCase& c : Cases())
    if (c.ran) ReportCase(c);
  if (gBatchRan) ReportBatch();
  ReportLoading();
  gLoop = nullptr;
  EndBenchmark(gDir);
  return gFailed ? 1 : 0;
}
