#include "engine/job/videofilterchain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/job/ffmpegjob.h"
#include "engine/job/transcodeutil.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/engine/job/transcodetestsupport.h"

using namespace transcodetest;
using transcode::TFrame;

namespace {

class VideoFilterChainTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }

  // A stream record with an encoder context of that geometry.
  static std::unique_ptr<TAVOutputStream> Record(int width, int height, AVPixelFormat format,
                                                 const std::string& chain = "", float aspect = 0) {
    auto ost = std::make_unique<TAVOutputStream>();
    ost->enc_ctx = ff::avcodec.avcodec_alloc_context3(nullptr);
    ost->enc_ctx->width = width;
    ost->enc_ctx->height = height;
    ost->enc_ctx->pix_fmt = format;
    ost->avfilter = chain;
    ost->frame_aspect_ratio = aspect;
    ost->sws_flags = SWS_BICUBIC;
    return ost;
  }

  static std::vector<std::string> FilterNames(const TAVOutputStream& ost) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < ost.graph->nb_filters; ++i) names.push_back(ost.graph->filters[i]->filter->name);
    return names;
  }

  static void Picture(TFrame& frame, int width, int height, AVPixelFormat format, int64_t pts, int luma) {
    frame->width = width;
    frame->height = height;
    frame->format = format;
    EXPECT_GE(ff::avutil.av_frame_get_buffer(frame.get(), 0), 0);
    std::memset(frame->data[0], luma, size_t(frame->linesize[0]) * size_t(height));
    for (int p = 1; p < 3 && frame->data[p]; ++p) std::memset(frame->data[p], 128, size_t(frame->linesize[p]) * size_t(height / 2));
    frame->pts = pts;
  }

  jobtest::Watchdog watchdog_{std::chrono::seconds(60), "video filter chain test"};
};

constexpr TVideoSourceFormat kVga{640, 480, AV_PIX_FMT_YUV420P, {1, 1}};

}  // namespace

TEST_F(VideoFilterChainTest, BuildsTheGraphTheEncoderNeeds) {
  struct Case {
    const char* name;
    TVideoSourceFormat source;
    int width, height;  // encoder
    const char* chain;
    float aspect;
    bool scale;  // a "scale" of our own
    AVRational sar;
  };
  const Case cases[] = {
      {"same size, no chain", kVga, 640, 480, "", 0, false, {1, 1}},
      {"smaller encoder", kVga, 320, 240, "", 0, true, {1, 1}},
      {"a chain that ends in another format", kVga, 640, 480, "format=rgb24", 0, false, {1, 1}},
      {"a 16:9 display aspect", {720, 576, AV_PIX_FMT_YUV420P, {1, 1}}, 720, 576, "", 1.7777778f, false, {64, 45}},
      {"no aspect asked keeps the source's", {720, 576, AV_PIX_FMT_YUV420P, {12, 11}}, 720, 576, "", 0, false, {12, 11}},
      {"a chain that changes the size", kVga, 640, 480, "scale=160:120", 0, false, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ost = Record(c.width, c.height, AV_PIX_FMT_YUV420P, c.chain, c.aspect);
    TVideoFilterChain chain(*ost);
    ASSERT_EQ(chain.Configure(c.source, ost->enc_ctx), 0);
    EXPECT_TRUE(chain.Active());
    EXPECT_TRUE(ost->avfilter.empty()) << "the chain text is consumed";
    const std::vector<std::string> names = FilterNames(*ost);
    // Only the explicit scaler has no instance name.
    bool ownScale = false;
    for (unsigned i = 0; i < ost->graph->nb_filters; ++i)
      ownScale |= std::string(ost->graph->filters[i]->filter->name) == "scale" &&
                  !ost->graph->filters[i]->name;
    EXPECT_EQ(ownScale, c.scale);
    const AVFilterContext* sink = ost->output_video_filter;
    EXPECT_EQ(ff::avfilter.av_buffersink_get_format(sink), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(ff::avfilter.av_buffersink_get_time_base(sink).num, 1);
    EXPECT_EQ(ff::avfilter.av_buffersink_get_time_base(sink).den, 1000000);
    const bool chainSizes = std::string(c.chain).rfind("scale=", 0) == 0;
    EXPECT_EQ(ost->enc_ctx->width, chainSizes ? 160 : c.width);
    EXPECT_EQ(ost->enc_ctx->height, chainSizes ? 120 : c.height);
    EXPECT_EQ(ost->enc_ctx->sample_aspect_ratio.num, c.sar.num);
    EXPECT_EQ(ost->enc_ctx->sample_aspect_ratio.den, c.sar.den);
  }
}

TEST_F(VideoFilterChainTest, RefusesWhatDoesNotParseOrNegotiate) {
  for (const char* chain : {"nosuchfilter", "scale=w=abc", "hflip[x];[y]vflip"}) {
    SCOPED_TRACE(chain);
    auto ost = Record(320, 240, AV_PIX_FMT_YUV420P, chain);
    EXPECT_LT(TVideoFilterChain(*ost).Configure(kVga, ost->enc_ctx), 0);
  }
  const AVRational square = AspectUpTo255(1.0);
  EXPECT_EQ(square.num, 1);
  EXPECT_EQ(square.den, 1);
}

TEST_F(VideoFilterChainTest, PicturesKeepTheirTimesAndHeldOnesComeOutAtTheEnd) {
  struct Case {
    const char* chain;
    int pushed;
    int beforeFlush;  // pictures out before the end is told
  };
  for (const Case& c : {Case{"", 3, 3}, Case{"reverse", 4, 0}, Case{"tpad=stop=2", 3, 3}}) {
    SCOPED_TRACE(c.chain);
    auto ost = Record(320, 240, AV_PIX_FMT_YUV420P, c.chain);
    TVideoFilterChain chain(*ost);
    ASSERT_EQ(chain.Configure(kVga, ost->enc_ctx), 0);
    std::vector<int64_t> times;
    std::vector<int> lumas;
    TFrame out;
    const auto pullAll = [&] {
      for (;;) {
        const int ret = chain.Pull(out.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return ret;
        EXPECT_GE(ret, 0);
        if (ret < 0) return ret;
        EXPECT_EQ(out->width, 320);
        EXPECT_EQ(out->format, AV_PIX_FMT_YUV420P);
        times.push_back(out->pts);
        lumas.push_back(out->data[0][out->linesize[0] * 100 + 100]);
        ff::avutil.av_frame_unref(out.get());
      }
    };
    for (int i = 0; i < c.pushed; ++i) {
      TFrame in;
      Picture(in, 640, 480, AV_PIX_FMT_YUV420P, 40000 * i, 40 + 40 * i);
      ASSERT_GE(chain.Push(in.get()), 0);
      EXPECT_EQ(pullAll(), AVERROR(EAGAIN));
    }
    EXPECT_EQ(int(times.size()), c.beforeFlush);
    ASSERT_GE(chain.Flush(), 0);
    EXPECT_EQ(pullAll(), AVERROR_EOF);
    const std::string name = c.chain;
    if (name.empty()) {
      EXPECT_EQ(times, (std::vector<int64_t>{0, 40000, 80000}));
    }
    if (name == "reverse") {
      ASSERT_EQ(lumas.size(), 4u);
      EXPECT_GT(lumas[0], lumas[3]) << "last picture first";
    }
    if (name.rfind("tpad", 0) == 0) {
      EXPECT_EQ(times.size(), 5u) << "padding appears only at the end";
    }
  }
}

TEST_F(VideoFilterChainTest, APictureOfAnotherGeometryStillComesOut) {
  // Whatever the graph passes on at another size, the video output scales;
  // a graph with a scaler of its own keeps the encoder's size.
  struct Case {
    int encoderWidth;
    int secondWidth;
    int expectedSecondWidth;
  };
  for (const Case& c : {Case{640, 320, 320}, Case{320, 800, 320}}) {
    SCOPED_TRACE(c.encoderWidth);
    auto ost = Record(c.encoderWidth, c.encoderWidth * 3 / 4, AV_PIX_FMT_YUV420P);
    TVideoFilterChain chain(*ost);
    ASSERT_EQ(chain.Configure(kVga, ost->enc_ctx), 0);
    std::vector<int> widths;
    int64_t pts = 0;
    for (const int width : {640, c.secondWidth}) {
      TFrame in;
      Picture(in, width, width * 3 / 4, AV_PIX_FMT_YUV420P, pts, 100);
      pts += 40000;
      ASSERT_GE(chain.Push(in.get()), 0);
    }
    ASSERT_GE(chain.Flush(), 0);
    TFrame out;
    while (chain.Pull(out.get()) >= 0) {
      widths.push_back(out->width);
      ff::avutil.av_frame_unref(out.get());
    }
    EXPECT_EQ(widths, (std::vector<int>{c.encoderWidth, c.expectedSecondWidth}));
  }
}

// ---- through a job ----

namespace {

class FilteredJobTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
  jobtest::Watchdog watchdog_{std::chrono::seconds(60), "filtered job test"};
};

struct VideoSummary {
  int frames = 0;
  int width = 0;
  int height = 0;
};

VideoSummary DecodeVideo(const std::string& path) {
  VideoSummary s;
  AVFormatContext* ic = nullptr;
  if (ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return s;
  ff::avformat.avformat_find_stream_info(ic, nullptr);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    s.width = par->width;
    s.height = par->height;
  }
  AVPacket* pkt = ff::avcodec.av_packet_alloc();
  while (ff::avformat.av_read_frame(ic, pkt) >= 0) {
    s.frames += ic->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    ff::avcodec.av_packet_unref(pkt);
  }
  ff::avcodec.av_packet_free(&pkt);
  ff::avformat.avformat_close_input(&ic);
  return s;
}

}  // namespace

TEST_F(FilteredJobTest, EveryPictureReachesTheOutputThroughTheChain) {
  const int inputFrames = DecodeVideo(Clip("video2.mkv")).frames;
  ASSERT_GT(inputFrames, 0);
  struct Case {
    const char* chain;
    const char* size;  // "" keeps the input's
    int width, height;
  };
  for (const Case& c : {Case{"hflip", "80x60", 80, 60}, Case{"reverse", "", 160, 120}, Case{"format=rgb24", "", 160, 120}}) {
    SCOPED_TRACE(c.chain);
    const std::string output = Out(std::string("filtered-") + c.chain[0] + ".mkv");
    TCustomFFmpeg job(2);
    ASSERT_TRUE(job.OpenInputFile(Clip("video2.mkv"))) << job.LastErrMsg();
    job.SetExtOption("vcodec", "mpeg4");
    if (*c.size) job.SetExtOption("s", c.size);
    job.SetExtOption("vf", c.chain);
    ASSERT_EQ(job.OpenOutputFile(output, false), 1) << job.LastErrMsg();
    job.StartConvert(false);
    ASSERT_FALSE(job.FatalException()) << job.FatalMessage();
    ASSERT_TRUE(job.Finished());
    const VideoSummary out = DecodeVideo(output);
    EXPECT_EQ(out.frames, inputFrames);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
  }
}

TEST_F(FilteredJobTest, JoinedInputsEachEndTheirOwnGraph) {
  // What filters hold at the end of each input comes out before the next one
  // starts: a reversing chain writes as many pictures as no chain does.
  const auto joined = [](const char* chain) {
    const std::string output = Out(std::string("joined-") + (*chain ? chain : "plain") + ".mkv");
    TCustomFFmpeg job(4);
    for (const char* name : {"part1.mkv", "part2.mkv"}) EXPECT_TRUE(job.OpenInputFile(Clip(name))) << job.LastErrMsg();
    job.SetExtOption("an", "");
    job.SetExtOption("vcodec", "mpeg4");
    if (*chain) job.SetExtOption("vf", chain);
    EXPECT_EQ(job.OpenOutputFile(output, true), 1) << job.LastErrMsg();
    job.ComputeJoinDuration();
    job.StartConvert(false);
    EXPECT_FALSE(job.FatalException()) << job.FatalMessage();
    return DecodeVideo(output).frames;
  };
  // Every picture of both inputs, the one at the join too.
  const int plain = joined("");
  EXPECT_EQ(plain, 2 * DecodeVideo(Clip("part1.mkv")).frames);
  EXPECT_EQ(joined("reverse"), plain);
}

TEST_F(FilteredJobTest, AChainThatDoesNotParseEndsTheRunBeforeWriting) {
  const std::string output = Out("badchain.mkv");
  std::filesystem::remove(output);
  TCustomFFmpeg job(2);
  ASSERT_TRUE(job.OpenInputFile(Clip("video2.mkv"))) << job.LastErrMsg();
  job.SetExtOption("vcodec", "mpeg4");
  job.SetExtOption("vf", "nosuchfilter");
  ASSERT_EQ(job.OpenOutputFile(output, false), 1) << job.LastErrMsg();
  job.StartConvert(false);
  EXPECT_TRUE(job.FatalException());
  EXPECT_EQ(job.FatalMessage(), "Error opening filters!");
  EXPECT_FALSE(job.Finished());
  EXPECT_FALSE(std::filesystem::exists(output)) << "the empty output is deleted";
}
