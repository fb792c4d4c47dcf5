// Bad inputs through the encoder component, as a program that embeds the
// engine meets them: each gets a refusal or a failure that says why, the
// input stays byte for byte what it was, and no broken output is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/decoder/ffdecoder.h"
#include "engine/encoder/ffencoder.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/engine/job/transcodetestsupport.h"
#include "tests/support/mediagen.h"
#include "tests/support/testmedia.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<char>;

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// A fresh folder per case, removed with the fixture.
class BadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    folder_ = fs::temp_directory_path() / ("vq-badinput-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
    return names;
  }

  fs::path folder_;
  jobtest::Watchdog watchdog_{120s, "bad input test"};
};

// The end of one task run inline by the encoder.
struct TaskEnd {
  bool added = false;
  std::string refusal;  // of AddTask or SetOutputFile
  TTerminateInfo end;
};

TOutputOptions Mp4Options() {
  TOutputOptions options;
  options.VideoCodec = "mpeg4";
  options.AudioCodec = "aac";
  return options;
}

TaskEnd RunTask(const std::string& input, const std::string& output, TOutputOptions options = Mp4Options()) {
  TFFEncoder encoder;
  encoder.ReadTimeout = 2000;
  TaskEnd result;
  encoder.OnTerminate = [&](TObject*, const TTerminateInfo& info) {
    if (info.TaskIndex != -1) result.end = info;
  };
  if (encoder.AddTask(input) != 0) {
    result.refusal = encoder.LastErrMsg();
    return result;
  }
  if (!encoder.SetOutputFile(0, output, &options)) {
    result.refusal = encoder.LastErrMsg();
    return result;
  }
  result.added = true;
  encoder.Start(0);
  return result;
}

// ---- inputs made from the generated clips ----

// The bytes up to (and with) the first occurrence of tag and `after` more.
Bytes CutAfter(const Bytes& bytes, const std::string& tag, size_t after) {
  const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
  EXPECT_NE(at, bytes.end()) << tag;
  const size_t end = std::min(bytes.size(), size_t(at - bytes.begin()) + tag.size() + after);
  return Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(end));
}

uint32_t BigEndian32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}

// The file's top-level boxes without its media data.
Bytes WithoutMdat(const Bytes& mp4) {
  Bytes kept;
  size_t at = 0;
  while (at + 8 <= mp4.size()) {
    const size_t size = BigEndian32(&mp4[at]);
    if (size < 8 || at + size > mp4.size()) break;
    if (std::string(&mp4[at + 4], 4) != "mdat")
      kept.insert(kept.end(), mp4.begin() + std::ptrdiff_t(at), mp4.begin() + std::ptrdiff_t(at + size));
    at += size;
  }
  return kept;
}

std::string MadeClip(const std::string& path, ClipRecipe recipe) {
  recipe.width = 160;
  recipe.height = 120;
  recipe.duration = 1.0;
  std::string error;
  EXPECT_TRUE(WriteClip(recipe, path, error)) << error;
  return path;
}

// ---- a call that must not hang, in a child process ----

// What the body said, or that the child had to be killed after the limit.
struct ChildEnd {
  bool inTime = false;
  std::string text;
};

ChildEnd RunInChild(std::chrono::milliseconds limit, const std::function<std::string()>& body) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const std::string text = body();
    const ssize_t ignored = write(channel[1], text.data(), text.size());
    (void)ignored;
    _exit(0);
  }
  close(channel[1]);
  ChildEnd result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      close(channel[0]);
      return result;
    }
    std::this_thread::sleep_for(10ms);
  }
  result.inTime = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  char buffer[4096];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) result.text.append(buffer, size_t(n));
  close(channel[0]);
  return result;
}

}  // namespace

// ---- the table ----

namespace {

// How a case ends: refused when the task is built, or run and failed.
enum class Stage { kRefused, kFailed };

struct BadInput {
  const char* name;
  // Makes the input in the folder (a helper path maker is passed) and names
  // the output for it.
  std::function<std::string(const std::function<std::string(const std::string&)>& path)> input;
  std::function<std::string(const std::string& input, const std::function<std::string(const std::string&)>& path)>
      output;
  Stage stage;
  std::function<std::string(const std::string& input, const std::string& output)> message;
};

void PrintTo(const BadInput& c, std::ostream* os) {
  *os << c.name;
}

using PathOf = std::function<std::string(const std::string&)>;

std::string CopiedClip(const PathOf& path) {
  const std::string input = path("in.avi");
  fs::copy_file(TestMedia("av.avi"), input);
  return input;
}

std::string SameFileText(const std::string& input, const std::string& output) {
  return "Output file #0 (" + output + ") is the same file as input file #0 (" + input + ")";
}

std::string NoDataText(const std::string&, const std::string&) {
  return "Output file #0 received no audio or video data";
}

std::string OutMp4(const std::string&, const PathOf& path) {
  return path("out.mp4");
}

const BadInput kBadInputs[] = {
    {"OutputIsTheInput", CopiedClip, [](const std::string& in, const PathOf&) { return in; }, Stage::kRefused,
     SameFileText},
    {"OutputThroughDotDot", CopiedClip,
     [](const std::string&, const PathOf& path) {
       fs::create_directory(path("sub"));
       return path("sub/../in.avi");
     },
     Stage::kRefused, SameFileText},
    {"OutputIsASymbolicLinkToTheInput", CopiedClip,
     [](const std::string& in, const PathOf& path) {
       fs::create_symlink(in, path("link.avi"));
       return path("link.avi");
     },
     Stage::kRefused, SameFileText},
    {"OutputIsAHardLinkToTheInput", CopiedClip,
     [](const std::string& in, const PathOf& path) {
       fs::create_hard_link(in, path("hard.avi"));
       return path("hard.avi");
     },
     Stage::kRefused, SameFileText},
    {"WavHeaderOnly",
     [](const PathOf& path) {
       WriteBytes(path("header.wav"), CutAfter(ReadBytes(TestMedia("audio.wav")), "data", 4));
       return path("header.wav");
     },
     OutMp4, Stage::kFailed, NoDataText},
    // Audio only: without its data an MPEG-4 picture stream has no size, and
    // the encoder refuses it before the run.
    {"Mp4WithoutMdat",
     [](const PathOf& path) {
       ClipRecipe recipe;
       recipe.withVideo = false;
       recipe.audioCodec = "aac";
       const std::string intact = MadeClip(path("intact.mp4"), recipe);
       WriteBytes(path("nomdat.mp4"), WithoutMdat(ReadBytes(intact)));
       fs::remove(intact);
       return path("nomdat.mp4");
     },
     OutMp4, Stage::kFailed, NoDataText},
    {"AviCutAfterMovi",
     [](const PathOf& path) {
       WriteBytes(path("cut.avi"), CutAfter(ReadBytes(TestMedia("av.avi")), "movi", 0));
       return path("cut.avi");
     },
     OutMp4, Stage::kFailed, NoDataText},
    // The head of a transport stream: the AC-3 stream is announced, its
    // decoder parameters (channels, rate) never come.
    {"Ac3StreamWithoutParameters",
     [](const PathOf& path) {
       ClipRecipe recipe;
       recipe.format = "mpegts";
       recipe.withVideo = false;
       recipe.audioCodec = "ac3";
       const std::string intact = MadeClip(path("intact.ts"), recipe);
       Bytes bytes = ReadBytes(intact);
       bytes.resize(564);
       WriteBytes(path("head.ts"), bytes);
       fs::remove(intact);
       return path("head.ts");
     },
     OutMp4, Stage::kFailed,
     [](const std::string&, const std::string&) {
       return std::string("Error while opening decoder for input stream #0.0 (Audio)");
     }},
};

class BadInputTable : public BadInputTest, public ::testing::WithParamInterface<BadInput> {};

}  // namespace

TEST_P(BadInputTable, SaysWhyKeepsTheInputAndLeavesNoBrokenOutput) {
  const BadInput& c = GetParam();
  const PathOf path = [this](const std::string& name) { return Path(name); };
  const std::string input = c.input(path);
  const std::string output = c.output(input, path);
  const Bytes before = ReadBytes(input);
  const std::set<std::string> entries = Entries();

  const TaskEnd end = RunTask(input, output);
  const std::string expected = c.message(input, output);
  if (c.stage == Stage::kRefused) {
    EXPECT_FALSE(end.added);
    EXPECT_EQ(end.refusal, expected);
  } else {
    ASSERT_TRUE(end.added) << end.refusal;
    EXPECT_TRUE(end.end.Exception);
    EXPECT_FALSE(end.end.Finished);
    EXPECT_EQ(end.end.ExceptionMsg, expected);
  }
  EXPECT_EQ(ReadBytes(input), before);
  EXPECT_EQ(Entries(), entries);  // no output left
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputTable, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadInputTest, AnInputAddedLaterMayNotBeTheTasksOutput) {
  const std::string input = CopiedClip([this](const std::string& name) { return Path(name); });
  const std::string output = Path("out.mp4");
  fs::create_symlink(output, Path("link.mp4"));
  {
    TFFEncoder encoder;
    ASSERT_EQ(encoder.AddTask(input), 0) << encoder.LastErrMsg();
    TOutputOptions options = Mp4Options();
    ASSERT_TRUE(encoder.SetOutputFile(0, output, &options)) << encoder.LastErrMsg();
    for (const std::string& name : {output, Path("link.mp4")}) {
      EXPECT_FALSE(encoder.AddInputFile(0, name));
      EXPECT_EQ(encoder.LastErrMsg(),
                "Output file #0 (" + output + ") is the same file as input file #1 (" + name + ")");
    }
  }
  // The task never ran: its empty output is gone, its input is not.
  EXPECT_FALSE(fs::exists(output));
  EXPECT_EQ(ReadBytes(input), ReadBytes(TestMedia("av.avi")));
}

TEST_F(BadInputTest, AStopRightAfterTheStartLeavesNoShell) {
  const std::string input = TestMedia("av.avi");
  const Bytes before = ReadBytes(input);
  for (const auto delay : {0ms, 10ms, 25ms, 50ms}) {
    SCOPED_TRACE(delay.count());
    const std::string output = Path("stopped.mp4");
    TFFEncoder encoder;
    std::vector<TTerminateInfo> ends;
    encoder.OnTerminate = [&](TObject*, const TTerminateInfo& info) { ends.push_back(info); };
    ASSERT_EQ(encoder.AddTask(input), 0) << encoder.LastErrMsg();
    TOutputOptions options = Mp4Options();
    ASSERT_TRUE(encoder.SetOutputFile(0, output, &options)) << encoder.LastErrMsg();
    encoder.Start(1);
    std::this_thread::sleep_for(delay);
    encoder.Stop(true);
    ASSERT_TRUE(jobtest::PumpUntil([&] { return !ends.empty() && ends.back().TaskIndex == -1; }, 30s));
    EXPECT_FALSE(ends.front().Exception) << ends.front().ExceptionMsg;
    // Either the stop came before the first packet and the shell is gone, or
    // the output holds media and opens.
    if (fs::exists(output)) {
      const transcodetest::Demuxed out = transcodetest::Demux(output);
      EXPECT_TRUE(out.opened);
      EXPECT_FALSE(out.packets.empty());
      fs::remove(output);
    }
  }
  EXPECT_EQ(ReadBytes(input), before);
}

TEST_F(BadInputTest, AFullDiskFailsTheTaskAndRemovesThePartialOutput) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot follow the job's threads in a forked child";
#endif
  const std::string input = TestMedia("av.avi");
  const std::string output = Path("full.mp4");
  // A file size limit makes every write past it fail with "File too large".
  const ChildEnd child = RunInChild(60s, [&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{32 * 1024, 32 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    const TaskEnd end = RunTask(input, output);
    return end.refusal + "|" + std::to_string(end.end.Exception) + "|" + end.end.ExceptionMsg;
  });
  ASSERT_TRUE(child.inTime);
  EXPECT_NE(child.text.find("|1|"), std::string::npos) << child.text;
  EXPECT_NE(child.text.find("File too large"), std::string::npos) << child.text;
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(BadInputTest, AFifoNeverHoldsTheCallerPastTheReadTimeout) {
  const std::string fifo = Path("pipe.avi");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string refusal = fifo + ": not a regular file or device";
  for (const bool writer : {false, true}) {
    SCOPED_TRACE(writer ? "a writer that goes silent" : "no writer");
    // The writer sends the head of a clip, as much as the pipe holds, and
    // then nothing while it keeps the pipe open.
    int fd = -1;
    if (writer) {
      fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      ASSERT_GE(fd, 0);
      const Bytes clip = ReadBytes(TestMedia("av.avi"));
      const ssize_t sent = write(fd, clip.data(), clip.size());
      EXPECT_GT(sent, 0);
    }
    const ChildEnd child = RunInChild(2000ms + 5s, [&] {
      TFFEncoder encoder;
      encoder.ReadTimeout = 2000;
      const int task = encoder.AddTask(fifo);
      TFFDecoder decoder;
      const bool loaded = decoder.LoadFile(fifo);
      return std::to_string(task) + "|" + encoder.LastErrMsg() + "|" + std::to_string(loaded) + "|" +
             decoder.LastErrMsg();
    });
    if (fd >= 0) close(fd);
    ASSERT_TRUE(child.inTime) << "the call hung";
    EXPECT_EQ(child.text, "-1|" + refusal + "|0|" + refusal);
  }
}
