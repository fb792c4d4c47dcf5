#include "engine/services/stderrlog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "engine/binding/ffapi.h"
#include "engine/binding/ffload.h"

// A sender whose class name the line shows.
class TStderrLogSender : public TObject {};

namespace {

TEST(LogOnStandardError, EnvironmentNamesTheLevelElseWarning) {
  const struct {
    const char* value;
    TLogLevel level;
  } cases[] = {{nullptr, llWarning}, {"", llWarning},        {"debug", llDebug},  {"Info", llInfo},
               {"ERROR", llError},   {"verbose", llVerbose}, {"loud", llWarning}, {"48", llWarning}};
  for (const auto& c : cases) EXPECT_EQ(LogLevelOfEnvironment(c.value), c.level) << (c.value ? c.value : "(unset)");
}

TEST(LogOnStandardError, OneLineWithTimeLevelAndSender) {
  std::tm local{};
  local.tm_year = 124;
  local.tm_mon = 4;
  local.tm_mday = 6;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 7;
  local.tm_isdst = -1;
  const auto time = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(42);
  const TStderrLogSender sender;
  EXPECT_EQ(FormatLogRecord(time, llError, &sender, "clip.avi: Permission denied"),
            "09:05:07.042 error TStderrLogSender: clip.avi: Permission denied\n");
  EXPECT_EQ(FormatLogRecord(time, llDebug, nullptr, "no sender"), "09:05:07.042 debug no sender\n");
}

class LogOnStandardErrorWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FFLoader().Load(TLibraries::All())) << FFLoader().LastErrMsg();
    FFLogger().InstallAVLogCallback();
    before_ = FFLogger().LogLevel();
    stream_ = std::tmpfile();
    ASSERT_NE(stream_, nullptr);
  }
  void TearDown() override {
    TFFLogger& logger = FFLogger();
    logger.SetOnLog(nullptr);
    logger.SetTriggerEventInMainThread(true);
    logger.SetLogLevel(before_);
    if (stream_) std::fclose(stream_);
  }
  std::string Written() {
    std::fflush(stream_);
    std::rewind(stream_);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream_)) > 0;) text.append(buffer, n);
    return text;
  }

  std::FILE* stream_ = nullptr;
  TLogLevel before_ = llInfo;
};

// The main thread joins the worker without pumping: a writer that waited for
// the main thread would hang here.
TEST_F(LogOnStandardErrorWriter, WritesOnTheLoggingThreadFromItsLevelUp) {
  WriteLogTo(stream_, llWarning);
  TStderrLogSender sender;
  std::thread worker([&] {
    FFLogger().Log(&sender, llError, "worker failed");
    FFLogger().Log(&sender, llInfo, "worker chatter");
    FFLogger().Log(&sender, llVerbose, "worker detail");
    ff::avutil.av_log(nullptr, AV_LOG_WARNING, "library %s\n", "warned");
  });
  worker.join();
  const std::string text = Written();
  EXPECT_NE(text.find(" error TStderrLogSender: worker failed\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" warning TFFLogger: library warned\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("chatter"), std::string::npos) << text;
  EXPECT_EQ(text.find("detail"), std::string::npos) << text;
}

TEST_F(LogOnStandardErrorWriter, DebugLetsEveryLevelThroughTheLibrariesIncluded) {
  WriteLogTo(stream_, llDebug);
  FFLogger().Log(nullptr, llVerbose, "own detail");
  ff::avutil.av_log(nullptr, AV_LOG_DEBUG, "library detail\n");
  const std::string text = Written();
  EXPECT_NE(text.find(" verbose own detail\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" debug TFFLogger: library detail\n"), std::string::npos) << text;
}

}  // namespace
