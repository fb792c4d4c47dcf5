// A stream that starts later than the other keeps its place in every
// container: as its first time stamp where the file keeps per-stream starts,
// as leading silence or a repeated first picture where it does not.
#include "engine/job/streamstarts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/job/conversiontestsupport.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/support/avptr.h"
#include "tests/support/mediaread.h"
#include "tests/support/testmedia.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

struct TContainerCase {
  const char* extension;
  const char* videoCodec;
  const char* audioCodec;
  bool keepsStarts;  // else the late stream is filled from the start
};

void PrintTo(const TContainerCase& c, std::ostream* out) {
  *out << c.extension;
}

// The codecs the catalogue's entries use, at a size every one of them takes.
const TContainerCase kContainers[] = {
    {"mp4", "mpeg4", "aac", true},  {"mov", "mpeg4", "aac", true},      {"3gp", "h263", "aac", true},
    {"flv", "flv", "mp3", true},    {"mpg", "mpeg1video", "mp2", true}, {"avi", "mpeg4", "mp3", false},
    {"wmv", "wmv2", "wmav2", true}, {"rm", "rv10", "ac3", false},
};

class StreamStarts : public ::testing::TestWithParam<TContainerCase> {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Converts the clip through the encoder component; empty when it failed.
  std::string Convert(const std::string& clip) {
    const TContainerCase& c = GetParam();
    fs::create_directories(folder_);
    const std::string output = (folder_ / (fs::path(clip).stem().string() + "." + c.extension)).string();
    const std::string failure = jobtest::Convert(TestMedia(clip), output, [&](TOutputOptions& options) {
      options.VideoCodec = c.videoCodec;
      options.AudioCodec = c.audioCodec;
      options.FrameSize = "176x144";
      options.AudioSampleRate = 44100;
    });
    EXPECT_EQ(failure, "");
    return failure.empty() ? output : std::string();
  }

  jobtest::Watchdog watchdog_{120s, "stream start test"};
  fs::path folder_ = fs::temp_directory_path() / ("vq-streamstarts-" + std::to_string(getpid()));
};

TEST_P(StreamStarts, TheLateStreamKeepsItsHalfSecond) {
  for (const AVMediaType late : {AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO}) {
    const std::string clip = late == AVMEDIA_TYPE_AUDIO ? "lateaudio.mp4" : "latevideo.mp4";
    SCOPED_TRACE(clip);
    const std::string output = Convert(clip);
    ASSERT_FALSE(output.empty());
    std::vector<StreamStart> starts;
    std::string error;
    ASSERT_TRUE(ReadStreamStarts(output, starts, error)) << error;
    const StreamStart* lateStream = nullptr;
    const StreamStart* other = nullptr;
    for (const StreamStart& s : starts) (s.type == late ? lateStream : other) = &s;
    ASSERT_TRUE(lateStream && other) << starts.size() << " streams";
    ASSERT_GE(lateStream->content, 0);
    ASSERT_GE(other->content, 0);

    // An encoder's priming that the file cannot mark (WMA's is a whole
    // frame) delays its audio by up to a frame.
    const double audioFrame = std::max(lateStream->frame, other->frame);
    EXPECT_NEAR(lateStream->content - other->content, 0.5, std::max(0.03, audioFrame))
        << "late stream from " << lateStream->content << " s, the other from " << other->content << " s";
    const double stampGap = lateStream->firstStamp - other->firstStamp;
    if (GetParam().keepsStarts) {
      // An encoder's priming frame may stand before the late content.
      EXPECT_GT(stampGap, 0.4);
    } else {
      EXPECT_NEAR(stampGap, 0, 0.03);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, StreamStarts, ::testing::ValuesIn(kContainers),
                         [](const ::testing::TestParamInfo<TContainerCase>& info) {
                           return std::string(info.param.extension);
                         });

// Whether a file keeps a late stream's start, as the muxer's description
// tells: flags where the library has them, the known stamped muxers, and
// never for a file of one stream.
TEST(OutputKeepsStreamStarts, FollowsTheMuxer) {
  LoadMediaLibrariesForTest();
  const struct {
    const char* muxer;
    int streams;
    bool keeps;
  } cases[] = {{"mp4", 2, true},    {"mov", 2, true},  {"3gp", 2, true},  {"flv", 2, true},  {"matroska", 2, true},
               {"mpegts", 2, true}, {"vob", 2, true},  {"mpeg", 2, true}, {"asf", 2, true},  {"avi", 2, false},
               {"rm", 2, false},    {"swf", 2, false}, {"mp4", 1, false}, {"mp3", 2, false}, {"wav", 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.muxer) + " with " + std::to_string(c.streams) + " streams");
    AVFormatContext* raw = nullptr;
    ASSERT_GE(ff::avformat.avformat_alloc_output_context2(&raw, nullptr, c.muxer, nullptr), 0);
    OutputPtr oc(raw);
    for (int i = 0; i < c.streams; ++i) ASSERT_NE(ff::avformat.avformat_new_stream(oc.get(), nullptr), nullptr);
    EXPECT_EQ(OutputKeepsStreamStarts(oc.get()), c.keeps);
  }
  EXPECT_FALSE(OutputKeepsStreamStarts(nullptr));
}

}  // namespace
