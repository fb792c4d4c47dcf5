#include "engine/encoder/ffencoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/decoder/ffdecoder.h"
#include "engine/services/engineerror.h"
#include "engine/services/mainthread.h"
#include "engine/services/metadatatags.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/support/testmedia.h"

using namespace std::chrono_literals;
using jobtest::PumpUntil;
using jobtest::Watchdog;

namespace {

// What the scripted tasks of one test share: the calls that reached the job,
// the run's behaviour and its measurements.
struct Script {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::set<std::string> badOptions;       // refused like an unknown option
  std::set<std::string> missingInputs;    // "No such file or directory"
  bool outputOpenFails = false;
  std::atomic<int> steps{3};              // progress reports per run (-1: until stopped)
  std::chrono::milliseconds stepDelay{2};
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> atGate{0};
  std::atomic<int> started{0};
  std::latch* release = nullptr;          // every run waits here before it ends
  std::function<void(int runIndex)> onRun;  // in the run, before the steps
  std::set<int> failRuns;                 // runs (in start order) that fail

  void Record(const std::string& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// A task whose job entry points are recorded and whose run is a script: no
// media, no libraries needed for the run.
class ScriptedTask : public TFFmpeg {
 public:
  ScriptedTask(int maxFiles, std::shared_ptr<Script> script) : TFFmpeg(maxFiles), script_(std::move(script)) {}
  ~ScriptedTask() override { StopAndWait(); }

  void JobSetOption(const std::string& name, const std::string& value) override {
    script_->Record("opt " + name + "=" + value);
    if (script_->badOptions.count(name)) throw FFmpegException("Unrecognized option '" + name + "'");
  }
  void JobSetField(const char* name, const std::function<void()>& assign) override {
    script_->Record(std::string("field ") + name);
    assign();
  }
  bool JobOpenInputFile(const std::string& fileName) override {
    script_->Record("open input " + fileName);
    if (script_->missingInputs.count(fileName)) {
      FLastErrMsg = fileName + ": No such file or directory";
      return false;
    }
    ++Fnb_input_files;
    return true;
  }
  int JobOpenOutputFile(const std::string& fileName, bool join) override {
    script_->Record("open output " + fileName + (join ? " join" : ""));
    if (script_->outputOpenFails) {
      FLastErrMsg = fileName + ": Permission denied";
      return -1;
    }
    return ++Fnb_output_files;
  }
  void JobSetTarget(const std::string& type, const std::string& norm, const std::string& defaultNorm) override {
    script_->Record("target " + type + " " + norm + " " + defaultNorm);
  }
  void JobComputeJoinDuration() override { script_->Record("join duration"); }

 protected:
  void Transcode() override {
    Script& s = *script_;
    const int run = s.started++;
    const int now = ++s.running;
    int peak = s.peak.load();
    while (now > peak && !s.peak.compare_exchange_weak(peak, now)) {
    }
    if (s.onRun) s.onRun(run);
    for (int step = 0; (s.steps < 0 || step < s.steps) && !FBroken; ++step) {
      if (Paused()) {
        ++s.atGate;
        WaitWhilePaused();
        --s.atGate;
      }
      if (FOnProgress) FOnProgress(this, 0, step, 25, 2.0f, 100.0f, step * 1000, step * 40000, 120000);
      std::this_thread::sleep_for(s.stepDelay);
    }
    if (s.release) s.release->arrive_and_wait();
    // The final report, as the real run gives it (file index -1).
    if (FOnProgress) FOnProgress(this, -1, 99, 25, 2.0f, 100.0f, 99000, 120000, 120000);
    --s.running;
    if (s.failRuns.count(run)) throw FFmpegException("scripted failure");
    if (!FBroken) FFinished = true;
  }

 private:
  std::shared_ptr<Script> script_;
};

// One delivered event, as the tests read them.
struct Event {
  std::string kind;  // "progress" or "terminate"
  int task = 0;
  int file = 0;      // progress: file index; terminate: Finished
  bool exception = false;
  std::string message;
  bool onMain = false;
};

class EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    encoder_ = std::make_unique<TFFEncoder>();
    UseScriptedTasks(*encoder_);
    Listen(*encoder_);
  }
  void TearDown() override { encoder_.reset(); }

  void UseScriptedTasks(TCustomEncoder& encoder) {
    encoder.SetTaskFactory([s = script_](int maxFiles) { return std::make_unique<ScriptedTask>(maxFiles, s); });
  }
  void Listen(TCustomEncoder& encoder) {
    encoder.OnProgress = [this](TObject*, const TProgressInfo& info) {
      Add({"progress", info.TaskIndex, info.FileIndex, false, "", IsMainThread()});
      if (onProgress) onProgress(info);
    };
    encoder.OnTerminate = [this](TObject*, const TTerminateInfo& info) {
      Add({"terminate", info.TaskIndex, info.Finished, info.Exception, info.ExceptionMsg, IsMainThread()});
      if (onTerminate) onTerminate(info);
    };
  }
  void Add(const Event& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::vector<Event> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> Terminations() {
    std::vector<Event> result;
    for (const Event& e : Events())
      if (e.kind == "terminate") result.push_back(e);
    return result;
  }
  bool AllDoneSeen() {
    for (const Event& e : Events())
      if (e.kind == "terminate" && e.task == -1) return true;
    return false;
  }
  bool PumpUntilAllDone(std::chrono::milliseconds limit = 10s) {
    return PumpUntil([this] { return AllDoneSeen(); }, limit);
  }
  void AddTasks(int count) {
    for (int i = 0; i < count; ++i) {
      const int index = encoder_->AddTask("in" + std::to_string(i));
      ASSERT_EQ(index, i) << encoder_->LastErrMsg();
      ASSERT_TRUE(encoder_->SetOutputFile(index, "out" + std::to_string(i))) << encoder_->LastErrMsg();
    }
  }
  // Every task reports exactly once, each after its own progress, and -1
  // comes once and last.
  void ExpectCompleteOrder(int tasks) {
    const std::vector<Event> events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, "terminate");
    EXPECT_EQ(events.back().task, -1);
    for (int t = -1; t < tasks; ++t) {
      const auto isEnd = [t](const Event& e) { return e.kind == "terminate" && e.task == t; };
      EXPECT_EQ(std::count_if(events.begin(), events.end(), isEnd), 1) << "task " << t;
      if (t < 0) continue;
      const auto end = std::find_if(events.begin(), events.end(), isEnd);
      const auto lastProgress = std::find_if(events.rbegin(), events.rend(), [t](const Event& e) {
        return e.kind == "progress" && e.task == t;
      });
      ASSERT_NE(lastProgress, events.rend()) << "task " << t;
      EXPECT_LT(lastProgress.base() - 1 - events.begin(), end - events.begin()) << "task " << t;
    }
  }

  Watchdog watchdog_{60s, "encoder test"};
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  std::unique_ptr<TFFEncoder> encoder_;
  std::function<void(const TProgressInfo&)> onProgress;
  std::function<void(const TTerminateInfo&)> onTerminate;
  std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace

// ---- records and option flow ----

TEST(EncoderRecords, InitialisersGiveTheDefaults) {
  TOutputOptions out;
  out.AudioBitrate = 5;
  out.Info.Year = 2000;
  out.ExtOptions = "x=1";
  InitOutputOptions(out);
  for (int32_t value : {out.PacketSize, out.MuxRate, out.AudioVolume, out.AudioChannels, out.AudioSampleRate,
                        out.AudioBitrate, out.AudioBitRateTolerance, out.GroupPictureSize, out.VideoBitrate,
                        out.VideoMaxRate, out.VideoMinRate, out.VideoBitRateTolerance, out.VideoBufSize,
                        out.VideoSyncMethod, out.Info.Year, out.Info.Track})
    EXPECT_EQ(value, -1);
  EXPECT_EQ(out.AudioSyncMethod, 0);
  EXPECT_EQ(out.MuxDelay, -1.0f);
  EXPECT_EQ(out.MuxPreload, -1.0f);
  EXPECT_EQ(out.TimeStart, AV_NOPTS_VALUE);
  EXPECT_EQ(out.TimeLength, AV_NOPTS_VALUE);
  EXPECT_EQ(out.VideoHookBitsPixel, 24);
  EXPECT_EQ(out.Info.TimeStamp, -1.0);
  EXPECT_EQ(out.TargetType, ttIgnore);
  EXPECT_EQ(out.NormType, ntAuto);
  EXPECT_EQ(out.NormDefault, ntPAL);
  EXPECT_TRUE(out.ExtOptions.empty());
  EXPECT_FALSE(out.DisableAudio || out.DisableVideo || out.DisableSubtitle || out.InputSync || out.CopyTimestamp ||
               out.AudioHook || out.VideoInputHook || out.VideoOutputHook || out.FrameInputHook ||
               out.FrameOutputHook || out.Join);
  EXPECT_EQ(out.Tag, 0);
  EXPECT_EQ(out.Data, nullptr);

  TInputOptions in;
  in.ProgramID = 3;
  InitInputOptions(in);
  EXPECT_EQ(in.TimeStart, AV_NOPTS_VALUE);
  EXPECT_EQ(in.ProgramID, -1);
  EXPECT_TRUE(in.FileName.empty() && in.ForceFormat.empty() && in.ExtOptions.empty());
  EXPECT_EQ(in.Tag, 0);
  EXPECT_EQ(in.Data, nullptr);
}

TEST(EncoderRecords, RecordingTimeFollowsDaylightSaving) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no time-zone data";
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // 1 July 2021 12:00 and 1 January 2021 12:00, local time (CEST, CET).
  const int64_t summer = RecordingTimestampOf(44378.5);
  const int64_t winter = RecordingTimestampOf(44197.5);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(summer, 1625133600);  // 10:00 UTC
  EXPECT_EQ(winter, 1609498800);  // 11:00 UTC
  EXPECT_NEAR(double(RecordingTimestampOf(0)), double(std::time(nullptr)), 2.0);
}

TEST_F(EncoderTest, InputTextSetsTheStartAndPassesTheRestOn) {
  const int index = encoder_->AddTask("clip.avi", std::string("TimeStart=5000000<CRLF>threads=2<CRLF>acodec=mp2"));
  ASSERT_EQ(index, 0) << encoder_->LastErrMsg();
  EXPECT_EQ(encoder_->Task(0)->Fstart_time, 5000000);
  const std::vector<std::string> calls = script_->Calls();
  const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  // Inputs take codec names; everything goes in before the open.
  EXPECT_LT(at("opt threads=2"), at("open input clip.avi"));
  EXPECT_LT(at("opt acodec=mp2"), at("open input clip.avi"));
  EXPECT_LT(at("field start_time"), at("open input clip.avi"));
  ASSERT_NE(encoder_->Task(0)->InputOptions(0), nullptr);
  EXPECT_EQ(encoder_->Task(0)->InputOptions(0)->FileName, "clip.avi");

  // A start that is no number is no start.
  ASSERT_EQ(encoder_->AddTask("b.avi", std::string("timestart=soon")), 1);
  EXPECT_EQ(encoder_->Task(1)->Fstart_time, 0);
}

TEST_F(EncoderTest, OutputRecordsReachTheJobInOrder) {
  struct Case {
    const char* name;
    std::function<void(TOutputOptions&)> set;
    std::vector<std::string> inOrder;  // a subsequence of the calls
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"an ext acodec is the default",
       [](TOutputOptions& o) { o.ExtOptions = "acodec=mp2"; },
       {"opt acodec=mp2", "open output out.avi"},
       {}},
      {"the record's codec stays the default, the line waits for its stream",
       [](TOutputOptions& o) {
         o.AudioCodec = "aac";
         o.ExtOptions = "acodec=mp2\nnewaudio=";
       },
       {"opt acodec=aac", "open output out.avi", "opt acodec=mp2", "opt newaudio="},
       {}},
      {"a second new stream falls back to the default",
       [](TOutputOptions& o) {
         o.AudioCodec = "aac";
         o.ExtOptions = "acodec=mp2\nnewaudio=\nnewaudio=";
       },
       {"open output out.avi", "opt acodec=mp2", "opt newaudio=", "opt acodec=aac", "opt newaudio="},
       {}},
      {"a disc target owns the bit rates",
       [](TOutputOptions& o) {
         o.AudioBitrate = 128000;
         o.VideoBitrate = 1000000;
         o.TargetType = ttDVD;
         o.NormType = ntNTSC;
       },
       {"target dvd ntsc pal", "open output out.avi"},
       {"opt ab=128000", "opt vb=1000000"}},
      {"bit rates without a target",
       [](TOutputOptions& o) { o.AudioBitrate = 128000; },
       {"opt ab=128000", "open output out.avi"},
       {}},
      {"sync methods always, size and filters after the fields",
       [](TOutputOptions& o) {
         o.FrameSize = "320x240";
         o.ExtOptions = "vfilters=hflip\nthreads=2";
       },
       {"opt threads=2", "field audio_sync_method", "field video_sync_method", "opt s=320x240", "opt vf=hflip",
        "open output out.avi"},
       {}},
      {"the new video stream takes its pending codec, size and filters",
       [](TOutputOptions& o) {
         o.VideoCodec = "mpeg4";
         o.ExtOptions = "vcodec=mpeg2video\ns=640x480\nnewvideo=";
       },
       {"opt vcodec=mpeg4", "opt s=640x480", "open output out.avi", "opt vcodec=mpeg2video", "opt s=640x480",
        "opt newvideo="},
       {"opt vcodec=mpeg2video\nnewvideo="}},
      {"metadata and a join",
       [](TOutputOptions& o) {
         o.Info.Year = 2011;
         o.Info.Title = "T";
         o.Join = true;
       },
       {"opt metadata=year=2011", "opt metadata=title=T", "open output out.avi join", "join duration"},
       {"opt metadata=track=-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    encoder_->ClearTasks();
    {
      std::lock_guard lock(script_->mutex);
      script_->calls.clear();
    }
    ASSERT_EQ(encoder_->AddTask("in.avi"), 0);
    TOutputOptions options;
    c.set(options);
    ASSERT_TRUE(encoder_->SetOutputFile(0, "out.avi", &options)) << encoder_->LastErrMsg();
    EXPECT_EQ(options.FileName, "out.avi");
    const std::vector<std::string> calls = script_->Calls();
    auto from = calls.begin();
    for (const std::string& expected : c.inOrder) {
      from = std::find(from, calls.end(), expected);
      ASSERT_NE(from, calls.end()) << "missing or out of order: " << expected;
      ++from;
    }
    for (const std::string& unexpected : c.absent)
      EXPECT_EQ(std::find(calls.begin(), calls.end(), unexpected), calls.end()) << unexpected;
  }

  // A refused open leaves the slot empty, with the job's reason.
  script_->outputOpenFails = true;
  TOutputOptions options;
  EXPECT_FALSE(encoder_->SetOutputFile(0, "/nowhere/out.avi", &options));
  EXPECT_EQ(encoder_->LastErrMsg(), "/nowhere/out.avi: Permission denied");
  EXPECT_EQ(encoder_->Task(0)->OutputOptions(1), nullptr);
}

TEST_F(EncoderTest, OutputTextKeysSetTheRecord) {
  ASSERT_EQ(encoder_->AddTask("in.avi"), 0);
  ASSERT_TRUE(encoder_->SetOutputFile(
      0, "out.avi", std::string("Join=1<CRLF>AudioHook=0<CRLF>VideoHookBitsPixel=x<CRLF>TimeLength=2000000<CRLF>ab=64000")));
  const TOutputOptions* stored = encoder_->Task(0)->OutputOptions(0);
  ASSERT_NE(stored, nullptr);
  EXPECT_TRUE(stored->Join);
  EXPECT_FALSE(stored->AudioHook);
  EXPECT_EQ(stored->VideoHookBitsPixel, 24);
  EXPECT_EQ(stored->TimeLength, 2000000);
  EXPECT_EQ(stored->ExtOptions, "ab=64000");
  EXPECT_EQ(encoder_->Task(0)->Frecording_time, 2000000);
}

// ---- guards and refusals ----

TEST_F(EncoderTest, GuardsAndLimits) {
  encoder_->SetProgressInterval(50);
  EXPECT_EQ(encoder_->ProgressInterval(), 100);
  encoder_->SetProgressInterval(101);
  EXPECT_EQ(encoder_->ProgressInterval(), 101);

  // Limits.
  encoder_->SetCustomMaxFiles(0);
  EXPECT_EQ(encoder_->AddTask("a.avi"), -1);
  EXPECT_NE(encoder_->LastErrMsg().find("CustomMaxFiles"), std::string::npos);
  encoder_->SetCustomMaxFiles(2);
  ASSERT_EQ(encoder_->AddTask("a.avi"), 0);
  EXPECT_TRUE(encoder_->AddInputFile(0, "b.avi"));
  EXPECT_FALSE(encoder_->AddInputFile(0, "c.avi"));
  EXPECT_EQ(encoder_->LastErrMsg(), "max input files 2 reached");
  EXPECT_FALSE(encoder_->AddInputFile(7, "c.avi"));
  EXPECT_THROW(encoder_->RemoveTask(7), std::out_of_range);
  EXPECT_THROW(encoder_->Exchange(0, 7), std::out_of_range);

  // Refusals by the job: the task is not added.
  script_->badOptions = {"nosuchopt"};
  script_->missingInputs = {"gone.avi"};
  EXPECT_EQ(encoder_->AddTask("x.avi", std::string("nosuchopt=1")), -1);
  EXPECT_EQ(encoder_->LastErrMsg(), "Unrecognized option 'nosuchopt'");
  EXPECT_EQ(encoder_->AddTask("gone.avi"), -1);
  EXPECT_EQ(encoder_->LastErrMsg(), "gone.avi: No such file or directory");
  encoder_->HaltOnInvalidOption = false;
  EXPECT_EQ(encoder_->AddTask("x.avi", std::string("nosuchopt=1")), 1);
  EXPECT_EQ(encoder_->TasksCount(), 2);
  encoder_->RemoveTask(1);
  ASSERT_TRUE(encoder_->SetOutputFile(0, "out.avi"));

  // From Start until ClearTasks the list is fixed.
  std::latch release(2);  // the task and the test
  script_->release = &release;
  encoder_->Start(1);
  EXPECT_TRUE(encoder_->Working());
  const auto expectRefused = [](const std::function<void()>& call, const std::string& message) {
    try {
      call();
      ADD_FAILURE() << "not refused: " << message;
    } catch (const EEngineError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  };
  expectRefused([&] { encoder_->AddTask("a.avi"); }, "Cannot AddTask while working.");
  expectRefused([&] { encoder_->AddInputFile(0, "a.avi"); }, "Cannot AddInputFile while working.");
  expectRefused([&] { encoder_->SetOutputFile(0, "o.avi"); }, "Cannot SetOutputFile while working.");
  expectRefused([&] { encoder_->Exchange(0, 0); }, "Cannot Exchange while working.");
  expectRefused([&] { encoder_->RemoveTask(0); }, "Cannot RemoveTask while working.");
  expectRefused([&] { encoder_->Start(1); }, "Cannot StartTask while working.");
  expectRefused([&] { encoder_->ClearTasks(); }, "Cannot ClearTasks while working.");
  release.count_down();
  ASSERT_TRUE(PumpUntilAllDone());
  EXPECT_TRUE(encoder_->Working());
  EXPECT_TRUE(encoder_->Terminated());
  expectRefused([&] { encoder_->AddTask("a.avi"); }, "Cannot AddTask while working.");
  encoder_->ClearTasks();
  EXPECT_FALSE(encoder_->Working());
  EXPECT_EQ(encoder_->AddTask("a.avi"), 0);
}

TEST_F(EncoderTest, RealJobRefusesBadOptionsAndMissingInputs) {
  TFFEncoder real;
  const std::string media = TestMedia("av.avi");
  EXPECT_EQ(real.AddTask(media, std::string("nosuchopt=1")), -1);
  EXPECT_NE(real.LastErrMsg().find("nosuchopt"), std::string::npos) << real.LastErrMsg();
  const std::string missing = (std::filesystem::temp_directory_path() / "vq-no-such-input.avi").string();
  EXPECT_EQ(real.AddTask(missing), -1);
  EXPECT_NE(real.LastErrMsg().find("No such file or directory"), std::string::npos) << real.LastErrMsg();
  std::vector<TObject*> senders;
  real.OnBeforeFindStreamInfo = [&](TObject* sender, AVFormatContext* context) {
    EXPECT_TRUE(IsMainThread());
    EXPECT_NE(context, nullptr);
    senders.push_back(sender);
  };
  ASSERT_EQ(real.AddTask(media), 0) << real.LastErrMsg();
  // The sender of this one is the task, not the encoder.
  EXPECT_EQ(senders, std::vector<TObject*>{real.Task(0)});
  // The decoder of the input reads the job's opened file.
  EXPECT_GT(real.Task(0)->GetDecoder(0)->StreamCount(), 0);
  EXPECT_FALSE(real.AddInputFile(0, missing));
  EXPECT_EQ(real.TasksCount(), 1);
}

// ---- running ----

TEST_F(EncoderTest, EveryModeReportsEachTaskOnceAndAllDoneLast) {
  const struct {
    int threads;
    int peak;
  } modes[] = {{0, 1}, {1, 1}, {2, 2}};
  script_->stepDelay = 10ms;
  for (const auto& mode : modes) {
    SCOPED_TRACE("Start(" + std::to_string(mode.threads) + ")");
    encoder_->ClearTasks();
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    script_->peak = 0;
    AddTasks(3);
    encoder_->Start(mode.threads);
    if (mode.threads == 0) {
      EXPECT_TRUE(AllDoneSeen()) << "inline runs report before Start returns";
    }
    ASSERT_TRUE(PumpUntilAllDone());
    ExpectCompleteOrder(3);
    for (const Event& e : Events()) EXPECT_TRUE(e.onMain) << e.kind << " " << e.task;
    for (const Event& e : Terminations()) EXPECT_TRUE(e.file) << "task " << e.task << " finished";
    EXPECT_EQ(script_->peak.load(), mode.peak);
    EXPECT_TRUE(encoder_->Terminated());
  }
}

TEST_F(EncoderTest, ParallelEndsNeverOvertakeAllDone) {
  script_->steps = 1;
  script_->stepDelay = 0ms;
  for (int round = 0; round < 500; ++round) {
    encoder_->ClearTasks();
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    std::latch barrier(2);
    script_->release = &barrier;
    AddTasks(2);
    encoder_->Start(2);
    ASSERT_TRUE(PumpUntilAllDone()) << "round " << round;
    // Both tasks have reported and nothing follows -1.
    ProcessMessages();
    const std::vector<Event> ends = Terminations();
    ASSERT_EQ(ends.size(), 3u) << "round " << round;
    ASSERT_EQ(ends.back().task, -1) << "round " << round;
    ASSERT_NE(ends[0].task, ends[1].task) << "round " << round;
  }
  script_->release = nullptr;
}

TEST_F(EncoderTest, FailedTaskReportsItsErrorAndTheBatchGoesOn) {
  script_->failRuns = {0};
  AddTasks(2);
  encoder_->Start(1);
  ASSERT_TRUE(PumpUntilAllDone());
  const std::vector<Event> ends = Terminations();
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[0].task, 0);
  EXPECT_TRUE(ends[0].exception);
  EXPECT_EQ(ends[0].message, "scripted failure");
  EXPECT_EQ(ends[1].task, 1);
  EXPECT_TRUE(ends[1].file);
  EXPECT_FALSE(ends[1].exception);
}

TEST_F(EncoderTest, ThrowingProgressHandlerEndsItsTask) {
  AddTasks(1);
  onProgress = [](const TProgressInfo&) { throw std::runtime_error("handler failed"); };
  encoder_->Start(1);
  ASSERT_TRUE(PumpUntilAllDone());
  const std::vector<Event> ends = Terminations();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_TRUE(ends[0].exception);
  EXPECT_EQ(ends[0].message, "handler failed");
}

TEST_F(EncoderTest, EmptyBatchEndsAtOnce) {
  for (int threads : {0, 1}) {
    encoder_->ClearTasks();
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    encoder_->Start(threads);
    ASSERT_TRUE(PumpUntilAllDone());
    ProcessMessages();
    EXPECT_TRUE(encoder_->Terminated());
    ASSERT_EQ(Terminations().size(), 1u);
  }
}

// ---- stop ----

TEST_F(EncoderTest, StopWithoutWaitEndsTheRunningTaskAndReportsTheRest) {
  // The first task ends by itself, the second runs until stopped.
  std::atomic<bool> secondRuns{false};
  script_->steps = 2;
  script_->onRun = [&](int run) {
    if (run == 1) {
      script_->steps = -1;
      secondRuns = true;
    }
  };
  AddTasks(3);
  encoder_->Start(1);
  ASSERT_TRUE(PumpUntil([&] { return secondRuns.load(); }, 10s));
  encoder_->Stop(false);
  ASSERT_TRUE(PumpUntilAllDone());
  ProcessMessages();
  // The stopped and the never-started task may report in either order.
  std::vector<Event> ends = Terminations();
  ASSERT_EQ(ends.size(), 4u);
  std::sort(ends.begin(), ends.end() - 1, [](const Event& a, const Event& b) { return a.task < b.task; });
  EXPECT_EQ(ends[0].task, 0);
  EXPECT_TRUE(ends[0].file);
  EXPECT_EQ(ends[1].task, 1);
  EXPECT_FALSE(ends[1].file);
  EXPECT_EQ(ends[2].task, 2);
  EXPECT_FALSE(ends[2].file);
  EXPECT_EQ(script_->started.load(), 2) << "the third task never ran";
}

TEST_F(EncoderTest, StopWithWaitReturnsAfterTheReports) {
  script_->steps = -1;
  AddTasks(1);
  encoder_->Start(1);
  ASSERT_TRUE(PumpUntil([&] { return !Events().empty(); }, 10s));
  encoder_->Stop(true);
  const std::vector<Event> events = Events();
  ASSERT_GE(events.size(), 3u);
  const Event& last = events[events.size() - 1];
  const Event& end = events[events.size() - 2];
  const Event& final = events[events.size() - 3];
  EXPECT_EQ(final.kind, "progress");
  EXPECT_EQ(final.file, -1);
  EXPECT_EQ(end.kind, "terminate");
  EXPECT_EQ(end.task, 0);
  EXPECT_FALSE(end.file);
  EXPECT_EQ(last.kind, "terminate");
  EXPECT_EQ(last.task, -1);
}

TEST_F(EncoderTest, ThreadedStopWithTasksQueuedStartsNoneOfThem) {
  // Waiting for the running task lets its end come before the queued tasks
  // are told: the stop must already hold them back.
  script_->steps = -1;
  AddTasks(3);
  encoder_->Start(1);
  ASSERT_TRUE(PumpUntil([&] { return !Events().empty(); }, 10s));
  encoder_->Stop(true);
  EXPECT_EQ(script_->started.load(), 1);
  const std::vector<Event> ends = Terminations();
  ASSERT_EQ(ends.size(), 4u);
  for (const Event& e : ends) EXPECT_FALSE(e.file && e.task >= 0) << "task " << e.task;
  EXPECT_EQ(ends.back().task, -1);
}

TEST_F(EncoderTest, StopWithWaitInsideProgressDoesNotDeadlock) {
  script_->steps = -1;
  AddTasks(2);
  std::chrono::steady_clock::duration took{};
  bool stopped = false;
  onProgress = [&](const TProgressInfo&) {
    if (stopped) return;
    stopped = true;
    const auto start = std::chrono::steady_clock::now();
    encoder_->Stop(true);
    took = std::chrono::steady_clock::now() - start;
  };
  encoder_->Start(1);
  ASSERT_TRUE(PumpUntilAllDone());
  EXPECT_LT(took, 2s);
  ProcessMessages();
  EXPECT_EQ(Terminations().size(), 3u);
}

TEST_F(EncoderTest, StopInsideAnInlineRunStillReportsEveryTaskBeforeStartReturns) {
  script_->steps = -1;
  AddTasks(3);
  bool stopped = false;
  onProgress = [&](const TProgressInfo&) {
    if (stopped) return;
    stopped = true;
    encoder_->Stop(true);
  };
  encoder_->Start(0);
  ASSERT_TRUE(AllDoneSeen());
  const std::vector<Event> ends = Terminations();
  ASSERT_EQ(ends.size(), 4u);
  for (const Event& e : ends) EXPECT_FALSE(e.file && e.task >= 0) << "task " << e.task;
  EXPECT_EQ(ends.back().task, -1);
  EXPECT_EQ(script_->started.load(), 1);
}

// ---- lifetime ----

TEST_F(EncoderTest, ClearTasksInTheAllDoneHandlerWaitsForLingeringWorkers) {
  AddTasks(1);
  TFFmpeg* task = encoder_->Task(0);
  auto report = task->FOnTerminate;
  task->FOnTerminate = [report](TObject* sender) {
    report(sender);
    std::this_thread::sleep_for(200ms);  // the worker lingers after its report
  };
  bool cleared = false;
  onTerminate = [&](const TTerminateInfo& info) {
    if (info.TaskIndex != -1) return;
    encoder_->ClearTasks();
    cleared = true;
  };
  encoder_->Start(1);
  ASSERT_TRUE(PumpUntil([&] { return cleared; }, 10s));
  EXPECT_EQ(encoder_->TasksCount(), 0);
  EXPECT_FALSE(encoder_->Working());
}

TEST_F(EncoderTest, ClearTasksInTheInlineAllDoneHandler) {
  AddTasks(2);
  onTerminate = [&](const TTerminateInfo& info) {
    if (info.TaskIndex == -1) encoder_->ClearTasks();
  };
  encoder_->Start(0);
  EXPECT_EQ(encoder_->TasksCount(), 0);
  EXPECT_EQ(Terminations().size(), 3u);
}

TEST_F(EncoderTest, NoHandlerRunsAfterDestruction) {
  auto encoder = std::make_unique<TFFEncoder>();
  UseScriptedTasks(*encoder);
  Listen(*encoder);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(encoder->AddTask("in"), i);
    ASSERT_TRUE(encoder->SetOutputFile(i, "out"));
  }
  encoder->OnProgress = nullptr;
  encoder->Start(2);
  // The reports are queued for the main thread, which does not pump yet.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!encoder->Terminated() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(encoder->Terminated());
  encoder.reset();
  ProcessMessages();
  EXPECT_TRUE(Events().empty());
}

TEST_F(EncoderTest, DestroyingWhileTasksRunStopsThemFirst) {
  script_->steps = -1;
  AddTasks(3);
  encoder_->Start(2);
  ASSERT_TRUE(PumpUntil([&] { return script_->running.load() == 2; }, 10s));
  encoder_.reset();
  ProcessMessages();
  for (const Event& e : Events()) EXPECT_NE(e.kind, "terminate");
}

// ---- pause ----

TEST_F(EncoderTest, PauseHoldsTheTaskAtItsGate) {
  script_->steps = -1;
  std::atomic<int> progress{0};
  onProgress = [&](const TProgressInfo&) { ++progress; };
  AddTasks(1);
  encoder_->Start(1);
  ASSERT_TRUE(PumpUntil([&] { return progress.load() > 0; }, 10s));
  encoder_->Pause();
  encoder_->Pause();
  EXPECT_TRUE(encoder_->Paused());
  ASSERT_TRUE(PumpUntil([&] { return script_->atGate.load() == 1; }, 10s));
  const int held = progress.load();
  PumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(progress.load(), held);
  encoder_->Resume();
  EXPECT_FALSE(encoder_->Paused());
  ASSERT_TRUE(PumpUntil([&] { return progress.load() > held; }, 10s));
  EXPECT_FALSE(encoder_->Terminated());
  encoder_->Stop(true);
  EXPECT_TRUE(AllDoneSeen());
}

// ---- delivery off the main thread ----

TEST_F(EncoderTest, WithTheSettingOffEventsArriveOffTheMainThread) {
  encoder_->SetTriggerEventInMainThread(false);
  AddTasks(3);
  encoder_->Start(2);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!AllDoneSeen() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(AllDoneSeen());
  std::this_thread::sleep_for(20ms);
  ExpectCompleteOrder(3);
  for (const Event& e : Events()) EXPECT_FALSE(e.onMain) << e.kind << " " << e.task;
}

// ---- end to end ----

class EncoderEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
  Watchdog watchdog_{120s, "encoder end to end"};
};

TEST_F(EncoderEndToEnd, ConvertsAnAviToMp4OnAThread) {
  const std::string output = (std::filesystem::temp_directory_path() / "vq-encoder-e2e.mp4").string();
  std::filesystem::remove(output);
  TFFEncoder encoder;
  std::vector<std::string> order;
  bool offMain = false;
  bool allDone = false;
  TTerminateInfo end;
  encoder.OnProgress = [&](TObject*, const TProgressInfo& info) {
    offMain |= !IsMainThread();
    order.push_back(info.FileIndex == -1 ? "final progress" : "progress");
  };
  encoder.OnTerminate = [&](TObject*, const TTerminateInfo& info) {
    offMain |= !IsMainThread();
    if (info.TaskIndex == -1) {
      allDone = true;
      return;
    }
    end = info;
    order.push_back("terminate");
  };
  ASSERT_EQ(encoder.AddTask(TestMedia("av.avi")), 0) << encoder.LastErrMsg();
  TOutputOptions options;
  options.VideoCodec = "mpeg4";
  options.AudioCodec = "aac";
  ASSERT_TRUE(encoder.SetOutputFile(0, output, &options)) << encoder.LastErrMsg();
  encoder.Start(1);
  ASSERT_TRUE(PumpUntil([&] { return allDone; }, 60s));
  EXPECT_FALSE(end.Exception) << end.ExceptionMsg;
  EXPECT_TRUE(end.Finished);
  EXPECT_FALSE(offMain);
  EXPECT_TRUE(std::filesystem::exists(output));
  EXPECT_GT(std::filesystem::file_size(output), 0u);
  std::filesystem::remove(output);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[order.size() - 2], "final progress");
  EXPECT_EQ(order.back(), "terminate");
}

TEST_F(EncoderEndToEnd, AnEncoderThatCannotOpenFailsItsTaskOnly) {
  const auto folder = std::filesystem::temp_directory_path();
  const std::string bad = (folder / "vq-encoder-e2e-bad.avi").string();
  const std::string good = (folder / "vq-encoder-e2e-good.avi").string();
  TFFEncoder encoder;
  std::vector<TTerminateInfo> ends;
  encoder.OnTerminate = [&](TObject*, const TTerminateInfo& info) { ends.push_back(info); };
  ASSERT_EQ(encoder.AddTask(TestMedia("av.avi")), 0) << encoder.LastErrMsg();
  TOutputOptions options;
  options.VideoCodec = "mpeg4";
  options.AudioCodec = "mp2";
  options.AudioSampleRate = 44100;
  // MPEG-4 part 2 takes no time base beyond 16 bits, and a rate kept as
  // asked is not brought within them.
  options.FrameRate = "100000/1";
  options.ExtOptions = "force_fps=";
  ASSERT_TRUE(encoder.SetOutputFile(0, bad, &options)) << encoder.LastErrMsg();
  ASSERT_EQ(encoder.AddTask(TestMedia("av.avi")), 1) << encoder.LastErrMsg();
  TOutputOptions plain;
  plain.VideoCodec = "mpeg4";
  plain.AudioCodec = "mp2";
  ASSERT_TRUE(encoder.SetOutputFile(1, good, &plain)) << encoder.LastErrMsg();
  encoder.Start(1);
  ASSERT_TRUE(PumpUntil([&] { return !ends.empty() && ends.back().TaskIndex == -1; }, 60s));
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[0].TaskIndex, 0);
  EXPECT_TRUE(ends[0].Exception);
  EXPECT_NE(ends[0].ExceptionMsg.find("opening encoder"), std::string::npos) << ends[0].ExceptionMsg;
  EXPECT_FALSE(std::filesystem::exists(bad)) << "the failed task leaves its file";
  // The next task converts as if alone.
  EXPECT_EQ(ends[1].TaskIndex, 1);
  EXPECT_FALSE(ends[1].Exception) << ends[1].ExceptionMsg;
  EXPECT_TRUE(ends[1].Finished);
  TFFDecoder written;
  ASSERT_TRUE(written.LoadFile(good)) << written.LastErrMsg();
  EXPECT_EQ(written.VideoStreamCount(), 1);
  EXPECT_EQ(written.AudioStreamCount(), 1);
  EXPECT_NEAR(double(written.FileStreamInfo().Duration) / 1e6, 2.0, 0.5);
  std::filesystem::remove(bad);
  std::filesystem::remove(good);
}
