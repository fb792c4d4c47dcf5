#include "engine/encoder/librarycheck.h"

#include <gtest/gtest.h>

#include "engine/job/ffmpegjob.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/engine/job/transcodetestsupport.h"

using namespace transcodetest;

namespace {

AVRational VideoRateOf(const std::string& path) {
  AVFormatContext* ic = nullptr;
  AVRational rate{0, 1};
  if (ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return rate;
  ff::avformat.avformat_find_stream_info(ic, nullptr);
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) rate = ic->streams[i]->r_frame_rate;
  ff::avformat.avformat_close_input(&ic);
  return rate;
}

class FrameRateChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
  jobtest::Watchdog watchdog_{std::chrono::seconds(60), "frame rate choice test"};
};

// mpeg1video lists 15/1 but opens with it only at a lax strictness.
TEST_F(FrameRateChoiceTest, TheNearestRateTheEncoderOpensWithIsTaken) {
  const struct {
    const char* strict;
    const char* output;
    AVRational expected;
  } cases[] = {{nullptr, "rate-normal.mpg", {24000, 1001}}, {"-1", "rate-lax.mpg", {15, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    TCustomFFmpeg job(4);
    ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
    job.SetExtOption("vcodec", "mpeg1video");
    job.SetExtOption("r", "15");
    if (c.strict) job.SetExtOption("strict", c.strict);
    ASSERT_EQ(job.OpenOutputFile(Out(c.output), false), 1) << job.LastErrMsg();
    job.StartConvert(false);
    EXPECT_FALSE(job.FatalException()) << job.FatalMessage();
    EXPECT_TRUE(job.Finished());
    const AVRational rate = VideoRateOf(Out(c.output));
    EXPECT_EQ(rate.num, c.expected.num);
    EXPECT_EQ(rate.den, c.expected.den);
  }
}

}  // namespace
