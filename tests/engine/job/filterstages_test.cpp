// Chains that name the engine's own filters: the graphs around the stages,
// the encoder's geometry from the end of the whole chain, and whole jobs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/filters/ownfilters.h"
#include "engine/job/ffmpegjob.h"
#include "engine/job/transcodeutil.h"
#include "engine/job/videofilterchain.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/engine/job/transcodetestsupport.h"

using namespace transcodetest;
using transcode::TFrame;

namespace {

class FilterStagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    RegisterEqFilter();
    RegisterHueFilter();
  }

  static std::unique_ptr<TAVOutputStream> Record(int width, int height, const std::string& chain) {
    auto ost = std::make_unique<TAVOutputStream>();
    ost->enc_ctx = ff::avcodec.avcodec_alloc_context3(nullptr);
    ost->enc_ctx->width = width;
    ost->enc_ctx->height = height;
    ost->enc_ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ost->avfilter = chain;
    ost->sws_flags = SWS_BICUBIC;
    return ost;
  }

  static void Picture(TFrame& frame, int64_t pts, int luma) {
    frame->width = 640;
    frame->height = 480;
    frame->format = AV_PIX_FMT_YUV420P;
    ASSERT_GE(ff::avutil.av_frame_get_buffer(frame.get(), 0), 0);
    std::memset(frame->data[0], luma, size_t(frame->linesize[0]) * 480);
    for (int p = 1; p < 3; ++p) std::memset(frame->data[p], 128, size_t(frame->linesize[p]) * 240);
    frame->pts = pts;
  }

  jobtest::Watchdog watchdog_{std::chrono::seconds(60), "filter stages test"};
};

constexpr TVideoSourceFormat kVga{640, 480, AV_PIX_FMT_YUV420P, {16, 15}};

}  // namespace

TEST_F(FilterStagesTest, TheEncoderTakesItsGeometryFromTheEndOfTheWholeChain) {
  struct Case {
    const char* chain;
    int width, height;
    AVRational sar;
  };
  const Case cases[] = {
      {"nativeeq=0:100,scale=320:240,rotate=90", 240, 320, {15, 16}},
      // The engine's rotation, not the library's (radians, size kept).
      {"rotate=90", 480, 640, {15, 16}},
      {"rotate", 791, 791, {15, 16}},
      {"nativehue=10:20,nativeeq=5", 640, 480, {16, 15}},
      {"hflip,rotate=180,format=gray,vflip", 640, 480, {16, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain);
    auto ost = Record(640, 480, c.chain);
    TVideoFilterChain chain(*ost);
    ASSERT_EQ(chain.Configure(kVga, ost->enc_ctx), 0);
    EXPECT_TRUE(chain.Active());
    EXPECT_TRUE(ost->avfilter.empty()) << "the chain text is consumed";
    EXPECT_EQ(ost->enc_ctx->width, c.width);
    EXPECT_EQ(ost->enc_ctx->height, c.height);
    EXPECT_EQ(ost->enc_ctx->sample_aspect_ratio.num, c.sar.num);
    EXPECT_EQ(ost->enc_ctx->sample_aspect_ratio.den, c.sar.den);
    EXPECT_EQ(ff::avfilter.av_buffersink_get_format(ost->output_video_filter), AV_PIX_FMT_YUV420P);

    std::vector<int64_t> times;
    TFrame out;
    const auto pullAll = [&] {
      for (;;) {
        const int ret = chain.Pull(out.get());
        if (ret < 0) return ret;
        EXPECT_EQ(out->width, c.width);
        EXPECT_EQ(out->height, c.height);
        EXPECT_EQ(out->format, AV_PIX_FMT_YUV420P);
        times.push_back(out->pts);
        ff::avutil.av_frame_unref(out.get());
      }
    };
    for (int i = 0; i < 3; ++i) {
      TFrame in;
      Picture(in, 40000 * i, 50 + 40 * i);
      in->sample_aspect_ratio = kVga.sampleAspect;
      ASSERT_GE(chain.Push(in.get()), 0);
      EXPECT_EQ(pullAll(), AVERROR(EAGAIN));
    }
    ASSERT_GE(chain.Flush(), 0);
    EXPECT_EQ(pullAll(), AVERROR_EOF);
    EXPECT_EQ(times, (std::vector<int64_t>{0, 40000, 80000}));
  }
}

TEST_F(FilterStagesTest, PicturesHeldByAGraphBeforeAStageComeOutAtTheEnd) {
  auto ost = Record(640, 480, "reverse,nativeeq=0:100,tpad=stop=1:stop_mode=clone");
  TVideoFilterChain chain(*ost);
  ASSERT_EQ(chain.Configure(kVga, ost->enc_ctx), 0);
  for (int i = 0; i < 3; ++i) {
    TFrame in;
    Picture(in, 40000 * i, 100 + 10 * i);
    ASSERT_GE(chain.Push(in.get()), 0);
  }
  TFrame out;
  EXPECT_EQ(chain.Pull(out.get()), AVERROR(EAGAIN));
  ASSERT_GE(chain.Flush(), 0);
  std::vector<int> lumas;
  while (chain.Pull(out.get()) == 0) {
    lumas.push_back(out->data[0][0]);
    ff::avutil.av_frame_unref(out.get());
  }
  // Last picture first, each through the doubled contrast, then the pad.
  EXPECT_EQ(lumas, (std::vector<int>{111, 91, 71, 71}));
}

TEST_F(FilterStagesTest, WhatCannotBeBuiltIsRefused) {
  for (const char* chain :
       {"nativeeq=abc", "rotate=abc", "[a]nativeeq[b]", "nativeeq;hflip", "hflip,rotate=90,nosuch"}) {
    SCOPED_TRACE(chain);
    auto ost = Record(640, 480, chain);
    EXPECT_LT(TVideoFilterChain(*ost).Configure(kVga, ost->enc_ctx), 0);
    EXPECT_FALSE(TVideoFilterChain(*ost).Active());
  }
}

namespace {

class FilterStagesJobTest : public FilterStagesTest {};

struct Decoded {
  int frames = 0;
  int width = 0;
  int height = 0;
};

Decoded DecodeVideo(const std::string& path) {
  Decoded d;
  AVFormatContext* ic = nullptr;
  if (ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return d;
  ff::avformat.avformat_find_stream_info(ic, nullptr);
  int video = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = int(i);
  const AVCodec* codec =
      video >= 0 ? ff::avcodec.avcodec_find_decoder(ic->streams[video]->codecpar->codec_id) : nullptr;
  AVCodecContext* dec = codec ? ff::avcodec.avcodec_alloc_context3(codec) : nullptr;
  if (dec && ff::avcodec.avcodec_parameters_to_context(dec, ic->streams[video]->codecpar) >= 0 &&
      ff::avcodec.avcodec_open2(dec, codec, nullptr) >= 0) {
    AVPacket* pkt = ff::avcodec.av_packet_alloc();
    TFrame frame;
    const auto receive = [&] {
      while (ff::avcodec.avcodec_receive_frame(dec, frame.get()) == 0) {
        ++d.frames;
        d.width = frame->width;
        d.height = frame->height;
        ff::avutil.av_frame_unref(frame.get());
      }
    };
    while (ff::avformat.av_read_frame(ic, pkt) >= 0) {
      if (pkt->stream_index == video && ff::avcodec.avcodec_send_packet(dec, pkt) >= 0) receive();
      ff::avcodec.av_packet_unref(pkt);
    }
    ff::avcodec.avcodec_send_packet(dec, nullptr);
    receive();
    ff::avcodec.av_packet_free(&pkt);
  }
  ff::avcodec.avcodec_free_context(&dec);
  ff::avformat.avformat_close_input(&ic);
  return d;
}

}  // namespace

TEST_F(FilterStagesJobTest, AJobTurnsItsPicturesThroughTheEnginesRotation) {
  ClipRecipe recipe;
  recipe.width = 64;
  recipe.height = 48;
  recipe.duration = 1.0;
  recipe.withAudio = false;
  const std::string input = Out("small64x48.mkv");
  std::string error;
  ASSERT_TRUE(WriteClip(recipe, input, error)) << error;
  const int inputFrames = DecodeVideo(input).frames;
  ASSERT_GT(inputFrames, 0);

  const std::string output = Out("rotated64x48.mkv");
  TCustomFFmpeg job(2);
  ASSERT_TRUE(job.OpenInputFile(input)) << job.LastErrMsg();
  job.SetExtOption("vcodec", "mpeg4");
  job.SetExtOption("vf", "nativeeq=10:10,rotate=90,nativehue=20");
  ASSERT_EQ(job.OpenOutputFile(output, false), 1) << job.LastErrMsg();
  job.StartConvert(false);
  ASSERT_FALSE(job.FatalException()) << job.FatalMessage();
  ASSERT_TRUE(job.Finished());
  const Decoded out = DecodeVideo(output);
  EXPECT_EQ(out.width, 48);
  EXPECT_EQ(out.height, 64);
  EXPECT_EQ(out.frames, inputFrames);
}

TEST_F(FilterStagesJobTest, AChainWithAStageThatCannotStartEndsTheRunBeforeWriting) {
  for (const char* chain : {"nativeeq=abc", "[in]rotate=90[out]"}) {
    SCOPED_TRACE(chain);
    const std::string output = Out("badstage.mkv");
    std::filesystem::remove(output);
    TCustomFFmpeg job(2);
    ASSERT_TRUE(job.OpenInputFile(Clip("video2.mkv"))) << job.LastErrMsg();
    job.SetExtOption("vcodec", "mpeg4");
    job.SetExtOption("vf", chain);
    ASSERT_EQ(job.OpenOutputFile(output, false), 1) << job.LastErrMsg();
    job.StartConvert(false);
    EXPECT_TRUE(job.FatalException());
    EXPECT_EQ(job.FatalMessage(), "Error opening filters!");
    EXPECT_FALSE(std::filesystem::exists(output)) << "the empty output is deleted";
  }
}

TEST_F(FilterStagesJobTest, AnOddSizeTheEncoderRefusesEndsWithItsOpenError) {
  // 45 degrees of 160x120 is 197x197, which this encoder cannot take in 4:2:0.
  const std::string output = Out("odd.mp4");
  std::filesystem::remove(output);
  TCustomFFmpeg job(2);
  ASSERT_TRUE(job.OpenInputFile(Clip("video2.mkv"))) << job.LastErrMsg();
  job.SetExtOption("vcodec", "libx264");
  job.SetExtOption("vf", "rotate");
  ASSERT_EQ(job.OpenOutputFile(output, false), 1) << job.LastErrMsg();
  job.StartConvert(false);
  EXPECT_TRUE(job.FatalException());
  EXPECT_EQ(job.FatalMessage().rfind("Error while opening encoder for output stream", 0), 0u) << job.FatalMessage();
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(FilterStagesJobTest, JoinedInputsEachRunTheirOwnStages) {
  // Each input's chain ends with it and the next one starts afresh; nothing
  // of either is left once the job is gone (the sanitizer build checks).
  const std::string output = Out("joined-stages.mkv");
  int written = 0;
  {
    TCustomFFmpeg job(4);
    for (const char* name : {"part1.mkv", "part2.mkv"}) ASSERT_TRUE(job.OpenInputFile(Clip(name))) << job.LastErrMsg();
    job.SetExtOption("an", "");
    job.SetExtOption("vcodec", "mpeg4");
    job.SetExtOption("vf", "nativeeq=20,rotate=90");
    ASSERT_EQ(job.OpenOutputFile(output, true), 1) << job.LastErrMsg();
    job.ComputeJoinDuration();
    job.StartConvert(false);
    ASSERT_FALSE(job.FatalException()) << job.FatalMessage();
  }
  written = DecodeVideo(output).frames;
  EXPECT_EQ(written, 2 * DecodeVideo(Clip("part1.mkv")).frames);
}
