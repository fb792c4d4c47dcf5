// Sources whose pictures are not evenly spaced (a slideshow, a phone's
// variable rate, a recorder that writes a picture only when the screen
// changes), converted through the encoder component: each output picture
// shows the source picture due at its time, and the last keeps its length.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/encoder/encoderoptions.h"
#include "engine/encoder/ffencoder.h"
#include "tests/engine/job/conversiontestsupport.h"
#include "tests/support/mediagen.h"
#include "tests/support/mediaread.h"
#include "tests/support/testmedia.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// A small clip of numbered pictures at the given times.
ClipRecipe Pictures(const std::vector<double>& times, double duration, int clockRate) {
  ClipRecipe recipe;
  recipe.width = 64;
  recipe.height = 48;
  recipe.pattern = VideoPattern::kCounter;
  recipe.pictureTimes = times;
  recipe.duration = duration;
  recipe.frameRate = clockRate;
  recipe.withAudio = false;
  return recipe;
}

ClipRecipe Slideshow() {
  return Pictures({0, 0.5, 3.5, 3.9}, 4.3, 10);
}

// A phone's clip: 28 pictures a second on average, each 25 to 46 ms after the
// one before, on a millisecond clock.
ClipRecipe PhoneClip() {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> step(25, 46);
  std::vector<double> times;
  for (int ms = 0; ms < 4000; ms += step(rng)) times.push_back(ms / 1000.0);
  return Pictures(times, 4.0, 1000);
}

// Pictures every 0.6 s for 30 s, as a capture that drops frames or a screen
// recorder leaves them, with a tone beside them.
ClipRecipe SparsePictures() {
  std::vector<double> times;
  for (int i = 0; i < 50; ++i) times.push_back(0.6 * i);
  ClipRecipe recipe = Pictures(times, 30.0, 25);
  recipe.withAudio = true;
  recipe.channels = 1;
  recipe.sampleRate = 22050;
  return recipe;
}

class FrameTimes : public jobtest::ConversionTest {
 protected:
  FrameTimes() : ConversionTest("frametimes", 120s, "frame times test") {}

  // Converts source to output at 25 pictures a second, the first length µs
  // of it; false when it failed.
  static bool Convert(const std::string& source, const std::string& output, int64_t length = kNoTime) {
    const std::string failure = jobtest::Convert(source, output, [&](TOutputOptions& o) {
      o.VideoCodec = "mpeg4";
      o.AudioCodec = "aac";
      o.FrameRate = "25";
      o.TimeLength = length;
    });
    EXPECT_EQ(failure, "");
    return failure.empty();
  }
};

// Each output picture shows the source picture due at its time, within one
// output frame either way, and the output ends where the source does (as
// far as its file keeps the last picture's length: MP4 does, AVI cannot), or
// where the recording time does.
void ExpectShownAtTheirTimes(const std::string& output, const std::string& source, const ClipRecipe& recipe,
                             int64_t length = kNoTime) {
  constexpr double kFrame = 1.0 / 25;
  std::vector<ShownPicture> shown;
  double end = 0, sourceEnd = 0;
  std::string error;
  ASSERT_TRUE(ReadShownPictures(source, shown, sourceEnd, error)) << error;
  ASSERT_TRUE(ReadShownPictures(output, shown, end, error)) << error;
  ASSERT_FALSE(shown.empty());
  const std::vector<double>& starts = recipe.pictureTimes;
  const double origin = shown.front().time;
  int wrong = 0;
  for (const ShownPicture& p : shown) {
    const double t = p.time - origin;
    const size_t n = size_t(p.number);
    const bool due = p.number >= 0 && n < starts.size() && starts[n] <= t + kFrame + 1e-3 &&
                     (n + 1 == starts.size() || starts[n + 1] > t - kFrame - 1e-3);
    if (!due && ++wrong <= 5) ADD_FAILURE() << "the picture at " << t << " s shows source picture " << p.number;
  }
  EXPECT_EQ(wrong, 0) << "of " << shown.size() << " pictures";
  if (length != kNoTime) sourceEnd = std::min(sourceEnd, double(length) / 1e6);
  EXPECT_NEAR(end - origin, sourceEnd, kFrame + 1e-3);
}

TEST_F(FrameTimes, UnevenPicturesShowAtTheirTimesAndTheLastKeepsItsLength) {
  struct Case {
    const char* name;
    ClipRecipe source;
    const char* output;  // a constant-rate MP4 or a variable-rate Matroska
    int64_t length = kNoTime;
  };
  const Case cases[] = {
      {"slideshow", Slideshow(), "slideshow.mp4"},
      {"slideshow", Slideshow(), "slideshow.mkv"},
      {"slideshow", Slideshow(), "slideshow-cut.mp4", 3700000},
      {"slideshow", Slideshow(), "slideshow-cut.mkv", 3700000},
      {"phone", PhoneClip(), "phone.mp4"},
      {"phone", PhoneClip(), "phone.mkv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string source = Make(c.source, std::string(c.name) + "-source.mp4");
    const std::string output = Path(c.output);
    ASSERT_TRUE(Convert(source, output, c.length));
    ExpectShownAtTheirTimes(output, source, c.source, c.length);
  }
}

TEST_F(FrameTimes, SparsePicturesBesideSoundThatEndedOrLagsKeepTheirTimes) {
  struct Case {
    const char* name;
    const char* source;
    double soundLength;
    double soundBehind;
  };
  const Case cases[] = {
      {"sound that ends at 2 s", "ended.avi", 2.0, 0},
      {"sound written 12 s behind", "behind.mkv", 30.0, 12.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipRecipe recipe = SparsePictures();
    recipe.audioDuration = c.soundLength;
    recipe.audioWrittenBehind = c.soundBehind;
    const std::string source = Make(recipe, c.source);
    jobtest::LogCapture log;
    const std::string output = Path(std::string(c.source) + ".mp4");
    ASSERT_TRUE(Convert(source, output));
    EXPECT_FALSE(log.Contains("time stamps jump")) << log.All();
    ExpectShownAtTheirTimes(output, source, recipe);
  }
}

// Numbered pictures, one a frame at 25 a second, starting late seconds after
// a tone that starts the file.
ClipRecipe LatePictures(double late, int bFrames) {
  ClipRecipe recipe = Pictures({}, 2.0, 25);
  recipe.videoStart = late;
  recipe.maxBFrames = bFrames;
  recipe.withAudio = true;
  recipe.channels = 1;
  return recipe;
}

// A late first picture sits at its own time where the file keeps stream
// starts (MP4, MOV, a program stream) and is repeated from the start where it
// does not (AVI); either way each later picture keeps its own tick, none lost,
// none early.
TEST_F(FrameTimes, PicturesStartingAfterTheSoundEachShowAtTheirTick) {
  struct Output {
    const char* extension;
    const char* videoCodec;
    // The tone's first sound is the source's zero: each file marks its
    // encoder's priming before it, and AVI, which cannot, gets PCM.
    const char* audioCodec;
  };
  const Output outputs[] = {
      {"mp4", "mpeg4", "aac"}, {"mov", "mpeg4", "aac"}, {"mpg", "mpeg1video", "mp2"}, {"avi", "mpeg4", "pcm_s16le"}};
  constexpr double kFrame = 1.0 / 25;
  constexpr int kPictures = 50;
  for (const double late : {0.03, 0.08, 0.48})
    for (const int bFrames : {0, 2}) {
      const ClipRecipe recipe = LatePictures(late, bFrames);
      const std::string name = "late" + std::to_string(int(late * 100)) + "-b" + std::to_string(bFrames);
      const std::string source = Make(recipe, name + "-source.mp4");
      for (const Output& o : outputs) {
        SCOPED_TRACE(name + "." + o.extension);
        const std::string output = Path(name + "." + o.extension);
        ASSERT_EQ(jobtest::Convert(source, output,
                                   [&](TOutputOptions& options) {
                                     options.VideoCodec = o.videoCodec;
                                     options.AudioCodec = o.audioCodec;
                                     options.FrameRate = "25";
                                   }),
                  "");
        std::vector<StreamStart> starts;
        std::vector<ShownPicture> shown;
        double end = 0;
        std::string error;
        ASSERT_TRUE(ReadStreamStarts(output, starts, error)) << error;
        ASSERT_TRUE(ReadShownPictures(output, shown, end, error)) << error;
        const auto sound = std::find_if(starts.begin(), starts.end(),
                                        [](const StreamStart& s) { return s.type == AVMEDIA_TYPE_AUDIO; });
        ASSERT_NE(sound, starts.end());
        const double origin = sound->content;
        std::vector<int> seen(kPictures);
        int wrong = 0;
        for (const ShownPicture& p : shown) {
          const double t = p.time - origin;
          const int due = std::max(0, int(std::floor((t - late) / kFrame + 0.5 + 1e-3)));
          if (p.number >= 0 && p.number < kPictures) ++seen[size_t(p.number)];
          if (p.number != due && ++wrong <= 5)
            ADD_FAILURE() << "the picture at " << t << " s shows source picture " << p.number << ", not " << due;
        }
        EXPECT_EQ(wrong, 0) << "of " << shown.size() << " pictures";
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0) << "source pictures never shown";
      }
    }
}

}  // namespace
