#include "engine/job/ffmpegjob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "engine/services/interruptlist.h"
#include "engine/services/mainthread.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/support/testmedia.h"

using namespace std::chrono_literals;
using jobtest::PumpUntil;
using jobtest::Watchdog;

namespace {

// A conversion body that loops until stopped (or for a number of passes),
// parks at the pause gate when asked and can fail.
class StubJob : public TCustomFFmpeg {
 public:
  explicit StubJob(int passes = -1) : TCustomFFmpeg(2), passes_(passes) {
    Fnb_output_files = 1;
    Fnb_input_files = 1;
    FOnTerminate = [this](TObject* sender) {
      EXPECT_EQ(sender, this);
      terminateThread = std::this_thread::get_id();
      ++terminations;
      if (onTerminate) onTerminate();
    };
  }
  ~StubJob() override { StopAndWait(); }

  std::atomic<int> progress{0};
  std::atomic<bool> entered{false};
  std::atomic<bool> parked{false};
  std::atomic<int> terminations{0};
  std::atomic<std::thread::id> terminateThread{};
  std::function<void()> onPass;
  std::function<void()> onTerminate;
  bool fail = false;

 protected:
  void Transcode() override {
    entered = true;
    while (!FBroken) {
      if (Paused()) {
        parked = true;
        WaitWhilePaused();
        parked = false;
      }
      ++progress;
      if (onPass) onPass();
      if (fail) throw FFmpegException("stub failure");
      if (passes_ >= 0 && progress >= passes_) {
        FFinished = true;
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  }

 private:
  int passes_;
};

bool WaitFor(const std::atomic<bool>& flag, std::chrono::milliseconds limit = 5000ms) {
  return PumpUntil([&] { return flag.load(); }, limit);
}

}  // namespace

class JobRun : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
  Watchdog watchdog_{std::chrono::seconds(30), "job run control"};
};

TEST_F(JobRun, RefusedStartsEndAtOnceWithTheirMessage) {
  struct Row {
    int outputs, inputs;
    const char* message;
  };
  for (const Row& row : {Row{0, 1, "At least one output file must be specified"},
                         Row{1, 0, "At least one input file must be specified"}}) {
    TCustomFFmpeg job(1);
    job.Fnb_output_files = row.outputs;
    job.Fnb_input_files = row.inputs;
    int terminations = 0;
    std::thread::id where;
    job.FOnTerminate = [&](TObject*) {
      ++terminations;
      where = std::this_thread::get_id();
    };
    EXPECT_EQ(job.StartConvert(true), nullptr);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(where, std::this_thread::get_id());
    EXPECT_TRUE(job.Terminated());
    EXPECT_TRUE(job.FatalException());
    EXPECT_EQ(job.FatalMessage(), row.message);
    EXPECT_EQ(job.StartConvert(false), nullptr);
    EXPECT_EQ(terminations, 1);
  }
}

TEST_F(JobRun, ThreadedStartRunsOnlyAfterResume) {
  StubJob job(3);
  TConvertThread* thread = job.StartConvert(true, tpLower);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(job.Converting());
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(job.entered);
  EXPECT_EQ(job.terminations, 0);
  job.Resume();
  ASSERT_TRUE(PumpUntil([&] { return job.Terminated(); }, 5000ms));
  job.StopAndWait();
  EXPECT_EQ(job.terminations, 1);
  EXPECT_NE(job.terminateThread.load(), std::this_thread::get_id());
  EXPECT_TRUE(job.Finished());
  EXPECT_FALSE(job.Converting());
  EXPECT_EQ(job.StartConvert(true), nullptr);
}

TEST_F(JobRun, InlineRunTerminatesInTheCallersThread) {
  StubJob job(3);
  EXPECT_EQ(job.StartConvert(false), nullptr);
  EXPECT_EQ(job.terminations, 1);
  EXPECT_EQ(job.terminateThread.load(), std::this_thread::get_id());
  EXPECT_TRUE(job.Finished());
  EXPECT_TRUE(job.Terminated());
}

TEST_F(JobRun, FailureIsCapturedAndTheEndStillComes) {
  StubJob job;
  job.fail = true;
  EXPECT_EQ(job.StartConvert(false), nullptr);
  EXPECT_EQ(job.terminations, 1);
  EXPECT_TRUE(job.FatalException());
  EXPECT_EQ(job.FatalMessage(), "stub failure");
  EXPECT_FALSE(job.Finished());
}

TEST_F(JobRun, StopWithWaitReturnsAfterTheEndRunningOrPaused) {
  for (bool paused : {false, true}) {
    StubJob job;
    job.StartConvert(true)->Resume();
    ASSERT_TRUE(PumpUntil([&] { return job.progress > 2; }, 5000ms));
    if (paused) {
      job.Pause();
      ASSERT_TRUE(WaitFor(job.parked));
    }
    job.Stop(true);
    EXPECT_EQ(job.terminations, 1) << paused;
    EXPECT_TRUE(job.Terminated());
    EXPECT_FALSE(job.Finished());
    EXPECT_FALSE(job.FatalException());
  }
}

TEST_F(JobRun, PauseHoldsTheWorkAndResumeLetsItGoOn) {
  StubJob job;
  job.StartConvert(true)->Resume();
  ASSERT_TRUE(PumpUntil([&] { return job.progress > 2; }, 5000ms));
  job.Pause();
  EXPECT_TRUE(job.Paused());
  ASSERT_TRUE(WaitFor(job.parked));
  const int held = job.progress;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(job.progress, held);
  job.Resume();
  EXPECT_TRUE(PumpUntil([&] { return job.progress > held + 2; }, 5000ms));
  job.Stop(true);
  EXPECT_EQ(job.terminations, 1);
}

TEST_F(JobRun, StopWaitsWhileTheJobCallsIntoTheMainThread) {
  ASSERT_TRUE(IsMainThread());
  StubJob job;
  std::atomic<int> mainCalls{0};
  job.onPass = [&] { CallInMainThread([&] { ++mainCalls; }); };
  job.onTerminate = [&] { CallInMainThread([&] { ++mainCalls; }); };
  job.StartConvert(true)->Resume();
  ASSERT_TRUE(PumpUntil([&] { return mainCalls > 2; }, 5000ms));
  job.Stop(true);
  EXPECT_EQ(job.terminations, 1);
}

TEST_F(JobRun, StopFromTheJobsOwnThreadOnlyAsks) {
  StubJob job;
  std::atomic<bool> returned{false};
  job.onPass = [&] {
    if (job.progress == 2) {
      job.Stop(true);
      returned = true;
    }
  };
  job.StartConvert(true)->Resume();
  ASSERT_TRUE(WaitFor(returned));
  ASSERT_TRUE(PumpUntil([&] { return job.Terminated(); }, 5000ms));
  EXPECT_EQ(job.progress, 2);
}

TEST_F(JobRun, StopOrTerminateOnASetUpJobDeliversFromAnotherThread) {
  StubJob job;
  job.StopOrTerminate(true);
  EXPECT_EQ(job.terminations, 1);
  EXPECT_NE(job.terminateThread.load(), std::this_thread::get_id());
  EXPECT_TRUE(job.Terminated());
  EXPECT_FALSE(job.entered);
  job.StopOrTerminate(true);
  job.StopOrTerminate(false);
  EXPECT_EQ(job.terminations, 1);
}

TEST_F(JobRun, StopOnANeverStartedJobReturnsAtOnceAndCancelsOpens) {
  StubJob job;
  const auto start = std::chrono::steady_clock::now();
  job.Stop(true);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(job.LastRead(), 0);
  EXPECT_EQ(job.terminations, 0);
}

TEST_F(JobRun, StopLaunchesACreatedThreadWhichEnds) {
  StubJob job;
  ASSERT_NE(job.StartConvert(true), nullptr);
  job.Stop(true);
  EXPECT_EQ(job.terminations, 1);
  EXPECT_EQ(job.progress, 0);
}

TEST_F(JobRun, LifetimeStress) {
  for (int round = 0; round < 50; ++round) {
    {
      auto job = std::make_unique<StubJob>(2);
      std::atomic<bool> seen{false};
      job->onTerminate = [&] { seen = true; };
      job->StartConvert(true)->Resume();
      ASSERT_TRUE(WaitFor(seen));
    }
    {
      auto job = std::make_unique<StubJob>();
      job->StopOrTerminate(false);
    }
    {
      auto job = std::make_unique<StubJob>();
      job->StartConvert(true)->Resume();
    }
    {
      auto job = std::make_unique<StubJob>();
      job->StartConvert(true);  // never resumed
    }
  }
}

// ---- interrupts of a job's blocking opens ----

namespace {

// Opens the URL on this thread with the job's read time-out registered, as the
// job's file opening does.
std::pair<int, std::chrono::milliseconds> TimedOpen(TCustomFFmpeg& job, const std::string& url) {
  const uint32_t tid = CurrentThreadID();
  InterruptCB().Add(tid, &job, job.ReadTimeoutProc());
  job.StartReadTimer();
  const auto result = jobtest::TimedInterruptibleOpen(url);
  job.StopReadTimer();
  InterruptCB().Remove(tid, &job, job.ReadTimeoutProc());
  return result;
}

}  // namespace

TEST_F(JobRun, ReadTimeoutAbortsASilentOpen) {
  jobtest::LogCapture log;
  jobtest::SilentListener listener;
  TCustomFFmpeg job(1);
  job.SetReadTimeout(300);
  const auto [ret, took] = TimedOpen(job, listener.Url());
  EXPECT_EQ(ret, AVERROR_EXIT);
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2000ms);
  EXPECT_TRUE(log.Contains("connecting/reading/writing timeout"));
  EXPECT_EQ(job.LastRead(), INT64_MAX);
}

TEST_F(JobRun, StopCancelsAnOpenOnAnotherThread) {
  jobtest::LogCapture log;
  jobtest::SilentListener listener;
  TCustomFFmpeg job(1);
  auto open = std::async(std::launch::async, [&] { return TimedOpen(job, listener.Url()); });
  std::this_thread::sleep_for(200ms);
  job.Stop(false);
  ASSERT_EQ(open.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(open.get().first, AVERROR_EXIT);
  EXPECT_TRUE(log.Contains("connecting/reading/writing canceled"));

  // A later open phase restarts the clock; the cancel still holds.
  job.StartReadTimer();
  EXPECT_TRUE(job.ReadTimeoutCallback(&job));
  EXPECT_FALSE(job.ReadTimeoutCallback(nullptr)) << "another sender";
  EXPECT_TRUE(job.BrokenCallback(&job));
  EXPECT_FALSE(job.BrokenCallback(nullptr)) << "another sender";
}

TEST_F(JobRun, ZeroReadTimeoutNeverFires) {
  jobtest::SilentListener listener;
  TCustomFFmpeg job(1);
  job.SetReadTimeout(0);
  EXPECT_FALSE(job.BrokenCallback(&job));
  auto open = std::async(std::launch::async, [&] { return TimedOpen(job, listener.Url()); });
  EXPECT_EQ(open.wait_for(1s), std::future_status::timeout);
  listener.Close();
  job.SetReadTimeout(1);  // in case the closed listener leaves the connection silent
  ASSERT_EQ(open.wait_for(5s), std::future_status::ready);
  EXPECT_LT(open.get().first, 0);
}
