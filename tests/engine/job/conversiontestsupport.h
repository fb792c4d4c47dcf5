// A fixture for the suites that convert made clips through the encoder
// component, as a program embedding the engine would.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/encoder/ffencoder.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/support/mediagen.h"
#include "tests/support/testmedia.h"

namespace jobtest {

// Converts source into output, the output's options set by set; the task's
// exception text, empty when it finished. Input options given as text, even
// empty, are read as an input record; none leaves the input's options clear.
inline std::string Convert(const std::string& source, const std::string& output,
                           const std::function<void(TOutputOptions&)>& set, const char* inputOptions = nullptr) {
  using namespace std::chrono_literals;
  TFFEncoder encoder;
  bool allDone = false;
  TTerminateInfo end;
  encoder.OnTerminate = [&](TObject*, const TTerminateInfo& info) {
    if (info.TaskIndex == -1)
      allDone = true;
    else
      end = info;
  };
  const int added = inputOptions ? encoder.AddTask(source, std::string(inputOptions)) : encoder.AddTask(source);
  if (added != 0) return "not added: " + encoder.LastErrMsg();
  TOutputOptions options;
  set(options);
  if (!encoder.SetOutputFile(0, output, &options)) return "not set: " + encoder.LastErrMsg();
  encoder.Start(1);
  EXPECT_TRUE(PumpUntil([&] { return allDone; }, 60s));
  return end.Finished ? std::string() : "failed: " + end.ExceptionMsg;
}

// A folder of clips made for each test; named by suite and process so that
// suites and runs side by side do not share one.
class ConversionTest : public ::testing::Test {
 protected:
  ConversionTest(const std::string& suite, std::chrono::seconds limit, const char* what)
      : watchdog_(limit, what),
        folder_(std::filesystem::temp_directory_path() / ("vq-" + suite + "-" + std::to_string(getpid()))) {}

  void SetUp() override {
    LoadMediaLibrariesForTest();
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  std::string Make(const ClipRecipe& recipe, const std::string& name) {
    std::string error;
    EXPECT_TRUE(WriteClip(recipe, Path(name), error)) << name << ": " << error;
    return Path(name);
  }

  // For a test that cannot go on without the clip: empty when it was made.
  std::string TryMake(const ClipRecipe& recipe, const std::string& name) {
    std::string error;
    return WriteClip(recipe, Path(name), error) ? std::string() : error;
  }

  Watchdog watchdog_;
  std::filesystem::path folder_;
};

}  // namespace jobtest
