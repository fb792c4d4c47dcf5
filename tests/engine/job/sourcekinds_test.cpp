// Sources dressed as people's files are, converted through the encoder
// component as a program embedding the engine would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/encoder/ffencoder.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/support/mediagen.h"
#include "tests/support/testmedia.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

class SourceKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  std::string Make(const ClipRecipe& recipe, const std::string& name) {
    std::string error;
    EXPECT_TRUE(WriteClip(recipe, Path(name), error)) << name << ": " << error;
    return Path(name);
  }

  // Converts source into output; the task's exception text, empty when it finished.
  std::string Convert(const std::string& source, const std::string& output,
                      const std::function<void(TOutputOptions&)>& set) {
    TFFEncoder encoder;
    bool allDone = false;
    TTerminateInfo end;
    encoder.OnTerminate = [&](TObject*, const TTerminateInfo& info) {
      if (info.TaskIndex == -1)
        allDone = true;
      else
        end = info;
    };
    if (encoder.AddTask(source) != 0) return "not added: " + encoder.LastErrMsg();
    TOutputOptions options;
    set(options);
    if (!encoder.SetOutputFile(0, output, &options)) return "not set: " + encoder.LastErrMsg();
    encoder.Start(1);
    EXPECT_TRUE(jobtest::PumpUntil([&] { return allDone; }, 60s));
    return end.Finished ? std::string() : "failed: " + end.ExceptionMsg;
  }

  jobtest::Watchdog watchdog_{240s, "source kinds test"};
  fs::path folder_ = fs::temp_directory_path() / ("vq-sourcekinds-" + std::to_string(getpid()));
};

// The pixel format of the file's first video stream.
AVPixelFormat VideoPixelFormat(const std::string& path) {
  AVFormatContext* ic = nullptr;
  if (ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return AV_PIX_FMT_NONE;
  ff::avformat.avformat_find_stream_info(ic, nullptr);
  AVPixelFormat format = AV_PIX_FMT_NONE;
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      format = AVPixelFormat(ic->streams[i]->codecpar->format);
      break;
    }
  ff::avformat.avformat_close_input(&ic);
  return format;
}

// The file's first video stream: its disposition and its average rate.
struct TVideoFacts {
  bool found = false;
  int disposition = 0;
  AVRational rate{0, 1};
};
TVideoFacts VideoFacts(const std::string& path) {
  TVideoFacts facts;
  AVFormatContext* ic = nullptr;
  if (ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return facts;
  ff::avformat.avformat_find_stream_info(ic, nullptr);
  for (unsigned i = 0; i < ic->nb_streams && !facts.found; ++i)
    if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      facts = {true, ic->streams[i]->disposition, ic->streams[i]->avg_frame_rate};
  ff::avformat.avformat_close_input(&ic);
  return facts;
}

TEST_F(SourceKinds, ASongsCoverConvertsAsAnOrdinaryPicture) {
  ClipRecipe recipe;
  recipe.format = "mp3";
  recipe.duration = 1.0;
  recipe.videoCodec = "mjpeg";
  recipe.pixelFormat = AV_PIX_FMT_YUVJ420P;
  recipe.coverPicture = true;
  recipe.audioCodec = "libmp3lame";
  const std::string song = Make(recipe, "song.mp3");
  ASSERT_TRUE(VideoFacts(song).disposition & AV_DISPOSITION_ATTACHED_PIC);

  struct Case {
    const char* name;
    const char* rate;  // asked; empty for none
  };
  for (const Case& c : {Case{"engine.mp4", ""}, Case{"window.mp4", "29.97"}}) {
    SCOPED_TRACE(c.name);
    const std::string output = Path(c.name);
    EXPECT_EQ(Convert(song, output,
                      [&](TOutputOptions& o) {
                        o.VideoCodec = "mpeg4";
                        o.AudioCodec = "aac";
                        o.FrameRate = c.rate;
                      }),
              "");
    const TVideoFacts facts = VideoFacts(output);
    ASSERT_TRUE(facts.found);
    EXPECT_FALSE(facts.disposition & AV_DISPOSITION_ATTACHED_PIC);
    if (!*c.rate) EXPECT_LE(av_q2d(facts.rate), 25.0 + 1e-6);
  }
}

TEST_F(SourceKinds, DeepAndWideColourSourcesGiveEightBit420UnlessAFormatIsAsked) {
  struct Case {
    AVPixelFormat source;
    const char* encoder;
    const char* asked;  // "pix_fmt", empty for none
    AVPixelFormat expected;
  };
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P10LE, "libx264", "", AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUV422P10LE, "libx264", "", AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUV444P, "libx264", "", AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_GRAY8, "libx264", "", AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUV420P10LE, "mpeg4", "", AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUV422P10LE, "mpeg4", "", AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUV422P10LE, "libx264", "yuv422p", AV_PIX_FMT_YUV422P},
      {AV_PIX_FMT_YUV420P, "libx264", "", AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUVJ422P, "libx264", "", AV_PIX_FMT_YUVJ420P},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(ff::avutil.av_get_pix_fmt_name(c.source)) + "-" + c.encoder + "-" + c.asked;
    SCOPED_TRACE(name);
    ClipRecipe recipe;
    recipe.videoCodec = c.source == AV_PIX_FMT_YUVJ422P ? "mjpeg" : "ffv1";
    recipe.pixelFormat = c.source;
    recipe.width = 160;
    recipe.height = 120;
    recipe.duration = 0.4;
    recipe.withAudio = false;
    const std::string source = Make(recipe, name + ".mkv");
    const std::string output = Path(name + ".mp4");
    EXPECT_EQ(Convert(source, output,
                      [&](TOutputOptions& o) {
                        o.VideoCodec = c.encoder;
                        if (*c.asked) o.ExtOptions = std::string("pix_fmt=") + c.asked;
                      }),
              "");
    EXPECT_EQ(VideoPixelFormat(output), c.expected) << ff::avutil.av_get_pix_fmt_name(VideoPixelFormat(output));
  }
}

}  // namespace
