// Sources whose packets do not say when their frames come out: lossless songs,
// whose decoders hand out their first samples only after several packets when
// they run on frame threads, and raw video streams, whose packets carry no
// time at all. Converted through the encoder component, each keeps its start,
// every frame and its length.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/encoder/ffencoder.h"
#include "tests/engine/job/conversiontestsupport.h"
#include "tests/support/avptr.h"
#include "tests/support/mediagen.h"
#include "tests/support/mediaread.h"
#include "tests/support/remux.h"
#include "tests/support/testmedia.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 2.0;

using jobtest::Convert;

class SourceTimes : public jobtest::ConversionTest {
 protected:
  SourceTimes() : ConversionTest("sourcetimes", 240s, "source times test") {}
};

// The file's length as its container tells it, in seconds.
double FileSeconds(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (ff::avformat.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return -1;
  InputPtr ic(raw);
  ff::avformat.avformat_find_stream_info(ic.get(), nullptr);
  return ic->duration == AV_NOPTS_VALUE ? -1 : double(ic->duration) / AV_TIME_BASE;
}

bool HasEncoder(const char* name) {
  return ff::avcodec.avcodec_find_encoder_by_name(name) != nullptr;
}

// The decoders of these codecs run on frame threads: with four of them the
// first samples come out after the fourth packet.
TEST_F(SourceTimes, ALosslessSongStartsOnTimeAndKeepsItsLength) {
  struct TSong {
    const char* name;
    const char* format;
    const char* codec;
    int frameSize;  // 0 for the encoder's own
  };
  const TSong songs[] = {
      {"song.flac", "flac", "flac", 0},
      {"flac.mkv", "matroska", "flac", 0},
      {"song.m4a", "ipod", "alac", 0},
      {"song.wv", "wv", "wavpack", 22050},  // half-second blocks
  };
  struct TTarget {
    const char* extension;
    const char* codec;
  };
  const TTarget targets[] = {{"wav", "pcm_s16le"}, {"m4a", "aac"}};

  for (const TSong& song : songs) {
    if (!HasEncoder(song.codec)) {
      ADD_FAILURE() << "no " << song.codec << " encoder";
      continue;
    }
    ClipRecipe recipe;
    recipe.format = song.format;
    recipe.withVideo = false;
    recipe.duration = kSeconds;
    recipe.audioCodec = song.codec;
    recipe.audioFrameSize = song.frameSize;
    ASSERT_EQ(TryMake(recipe, song.name), "");
    for (const TTarget& target : targets) {
      const std::string output = Path(std::string(song.name) + "." + target.extension);
      SCOPED_TRACE(output);
      ASSERT_EQ(Convert(
                    Path(song.name), output, [&](TOutputOptions& o) { o.AudioCodec = target.codec; }, "threads=4"),
                "");
      std::vector<StreamStart> streams;
      std::string error;
      ASSERT_TRUE(ReadStreamStarts(output, streams, error)) << error;
      ASSERT_EQ(streams.size(), 1u);
      const StreamStart& sound = streams[0];
      // The encoder's own frame is the delay it may add.
      const double allowed = 0.05 + sound.frame;
      EXPECT_NEAR(sound.content, 0, allowed) << "first sound";
      EXPECT_NEAR(double(sound.frames) / recipe.sampleRate, kSeconds, allowed) << "length";
    }
  }
}

// One frame stamped 13 hours on while its packet keeps its place (a transport
// stream's presentation time with a flipped bit): the sound goes on from
// where it was, not after 13 hours of silence.
TEST_F(SourceTimes, AWildSoundTimeIsNotFollowed) {
  ClipRecipe recipe;
  recipe.format = "mpegts";
  recipe.withVideo = false;
  recipe.duration = kSeconds;
  ASSERT_EQ(TryMake(recipe, "tone.ts"), "");
  TestRemux remux(Path("tone.ts"), Path("wild.ts"));
  ASSERT_TRUE(remux.ok() && remux.CopyAllStreams() && remux.Begin());
  int packets = 0;
  remux.ForEachPacket([&](AVPacket* p) {
    if (++packets == 10)
      p->pts += ff::avutil.av_rescale_q(int64_t(1) << 32, AVRational{1, 90000}, remux.in()->streams[0]->time_base);
    EXPECT_TRUE(remux.Write(p, remux.out()->streams[0]));
  });
  ASSERT_TRUE(remux.End());

  for (const char* name : {"wild.wav", "wild.mka"}) {
    SCOPED_TRACE(name);
    const std::string output = Path(name);
    ASSERT_EQ(Convert(
                  Path("wild.ts"), output, [](TOutputOptions& o) { o.AudioCodec = "pcm_s16le"; }, ""),
              "");
    std::vector<StreamStart> streams;
    std::string error;
    ASSERT_TRUE(ReadStreamStarts(output, streams, error)) << error;
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_NEAR(streams[0].content, 0, 0.05);
    EXPECT_NEAR(double(streams[0].frames) / recipe.sampleRate, kSeconds, 0.05);
    EXPECT_NEAR(FileSeconds(output), kSeconds, 0.1);
  }
}

// No packet of a raw stream has a time: the pictures follow one another at
// the stream's rate, each shown once, in order, at its own time.
TEST_F(SourceTimes, ARawVideoStreamKeepsEveryPicture) {
  struct TRawCase {
    const char* name;
    const char* format;
    const char* encoder;
    int bFrames;
    int vsync;  // -1: the automatic choice
  };
  const TRawCase cases[] = {
      {"plain.h264", "h264", "libx264", 0, -1},
      {"bframes.h264", "h264", "libx264", 2, -1},
      {"passthrough.h264", "h264", "libx264", 2, 0},
      {"bframes.hevc", "hevc", "libx265", 2, -1},
  };
  int tried = 0;
  for (const TRawCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!HasEncoder(c.encoder)) continue;  // the stream cannot be made here
    ++tried;
    ClipRecipe recipe;
    recipe.format = c.format;
    recipe.withAudio = false;
    recipe.duration = kSeconds;
    recipe.width = 160;
    recipe.height = 120;
    recipe.videoCodec = c.encoder;
    recipe.pattern = VideoPattern::kCounter;
    recipe.maxBFrames = c.bFrames;
    if (std::string(c.encoder) == "libx265") recipe.videoOptions = {{"x265-params", "log-level=error"}};
    ASSERT_EQ(TryMake(recipe, c.name), "");
    const std::string output = Path(std::string(c.name) + ".mp4");
    ASSERT_EQ(Convert(
                  Path(c.name), output,
                  [&](TOutputOptions& o) {
                    o.VideoCodec = "mpeg4";
                    o.VideoSyncMethod = c.vsync;
                  },
                  ""),
              "");
    std::vector<ShownPicture> shown;
    double end = 0;
    std::string error;
    ASSERT_TRUE(ReadShownPictures(output, shown, end, error)) << error;
    const double frame = 1.0 / recipe.frameRate;
    EXPECT_EQ(shown.size(), size_t(kSeconds * recipe.frameRate));
    int wrong = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
      // A picture late or early by one is a whole frame off.
      const bool right = shown[i].number == int(i) && std::fabs(shown[i].time - double(i) * frame) < frame / 4;
      if (!right && ++wrong <= 5)
        ADD_FAILURE() << "picture " << i << " shows source picture " << shown[i].number << " at " << shown[i].time
                      << " s";
    }
    EXPECT_EQ(wrong, 0) << "of " << shown.size() << " pictures";
    EXPECT_NEAR(FileSeconds(output), kSeconds, frame);
  }
  if (tried == 0) GTEST_SKIP() << "no H.264 or HEVC encoder in the installed libraries";
}

}  // namespace
