// Frame rates an encoder refuses though it lists none: the nearest it holds,
// and sources at capture programs' rates converted with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/encoder/ffencoder.h"
#include "engine/encoder/librarycheck.h"
#include "engine/job/encoderrates.h"
#include "tests/engine/job/conversiontestsupport.h"
#include "tests/engine/job/transcodetestsupport.h"
#include "tests/support/mediagen.h"
#include "tests/support/testmedia.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

TEST(EncoderRates, ABoundedEncoderGetsTheNearestRateItOpensWith) {
  LoadMediaLibrariesForTest();
  struct Case {
    const char* encoder;
    AVRational asked;
    AVRational held;
  };
  const Case cases[] = {
      {"mpeg4", {1000000, 66667}, {15, 1}},
      {"mpeg4", {1000000, 33367}, {54455, 1817}},
      {"mpeg4", {30000, 1001}, {30000, 1001}},
      {"mpeg4", {65535, 1}, {65535, 1}},
      {"mpeg4", {100000, 1}, {65535, 1}},
      {"mpeg4", {1, 3}, {1, 3}},
      {"libaom-av1", {1, 2}, {1, 1}},
      {"libaom-av1", {1000000, 66667}, {1000000, 66667}},
      {"libx264", {1000000, 66667}, {1000000, 66667}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoder) + " " + std::to_string(c.asked.num) + "/" + std::to_string(c.asked.den));
    const AVRational held = FrameRateEncoderHolds(c.encoder, c.asked);
    EXPECT_EQ(held.num, c.held.num);
    EXPECT_EQ(held.den, c.held.den);
    if (!HasEncoder(c.encoder)) continue;
    TEncoderTrial trial;
    trial.Encoder = c.encoder;
    trial.Width = 176;
    trial.Height = 144;
    trial.FrameRate = held;
    EXPECT_EQ(EncoderRefusal(trial), "");
    // A fitted rate is a bound the encoder holds to, not a needless change.
    if (av_cmp_q(held, c.asked) != 0) {
      trial.FrameRate = c.asked;
      EXPECT_NE(EncoderRefusal(trial), "") << "the asked rate opens too";
    }
  }
}

class CaptureRates : public jobtest::ConversionTest {
 protected:
  CaptureRates() : ConversionTest("capturerates", 120s, "capture rates test") {}

  // An MP4 of MPEG-4 video with no rate asked.
  static std::string ConvertToMp4(const std::string& source, const std::string& output, const std::string& extOptions) {
    return jobtest::Convert(source, output, [&](TOutputOptions& o) {
      o.VideoCodec = "mpeg4";
      o.AudioCodec = "aac";
      o.ExtOptions = extOptions;
    });
  }
};

// The pictures of the file's video stream: how many, and where the last one ends.
struct TPictures {
  int count = 0;
  double end = 0;
};
TPictures PicturesOf(const std::string& path) {
  const transcodetest::Demuxed d = transcodetest::Demux(path);
  TPictures pictures;
  for (const transcodetest::PacketInfo& p : d.Of(d.StreamOf(AVMEDIA_TYPE_VIDEO))) {
    ++pictures.count;
    pictures.end = std::max(pictures.end, p.Pts() + double(p.duration) * av_q2d(p.tb));
  }
  return pictures;
}

TEST_F(CaptureRates, AnAviAtACaptureRateConvertsToMpeg4WithItsPicturesInPlace) {
  struct Case {
    const char* name;
    int rate, base;
  };
  // How capture programs write 15 and 29.97 pictures a second.
  for (const Case& c : {Case{"fifteen", 1000000, 66667}, Case{"ntsc", 1000000, 33367}}) {
    SCOPED_TRACE(c.name);
    ClipRecipe recipe;
    recipe.format = "avi";
    recipe.videoCodec = "msmpeg4";
    recipe.width = 160;
    recipe.height = 120;
    recipe.frameRate = c.rate;
    recipe.frameRateBase = c.base;
    recipe.duration = 2.0;
    const std::string source = Path(std::string(c.name) + ".avi");
    std::string error;
    ASSERT_TRUE(WriteClip(recipe, source, error)) << error;
    const TPictures before = PicturesOf(source);
    ASSERT_GT(before.count, 20);

    jobtest::LogCapture log;
    const std::string output = Path(std::string(c.name) + ".mp4");
    EXPECT_EQ(ConvertToMp4(source, output, ""), "");
    EXPECT_TRUE(log.Contains("unsupported by encoder mpeg4, using closest supported")) << log.All();
    const TPictures after = PicturesOf(output);
    EXPECT_EQ(after.count, before.count);
    EXPECT_NEAR(after.end, before.end, 0.002);

    // Kept as asked, the rate is one the encoder refuses.
    EXPECT_NE(ConvertToMp4(source, Path(std::string(c.name) + "-forced.mp4"), "force_fps="), "");
  }
}

}  // namespace
