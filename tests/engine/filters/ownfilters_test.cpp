#include "engine/filters/ownfilters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/filters/framestage.h"
#include "engine/filters/hostvalues.h"
#include "engine/services/fflog.h"
#include "engine/services/registries.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/support/testmedia.h"

namespace {

struct FrameFree {
  void operator()(AVFrame* frame) const { ff::avutil.av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// Stage outputs get buffers full of 0xAA, so a sample a stage never wrote shows.
int MarkedBuffer(AVFrame* frame) {
  const int ret = ff::avutil.av_frame_get_buffer(frame, 0);
  if (ret < 0) return ret;
  for (int p = 0; p < 4 && frame->buf[p]; ++p) std::memset(frame->buf[p]->data, 0xAA, frame->buf[p]->size);
  return 0;
}

class OwnFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    RegisterEqFilter();
    RegisterHueFilter();
  }

  // A picture whose every sample of plane p at (x, y) is value(p, x, y).
  static Frame Picture(int width, int height, AVPixelFormat format, const std::function<int(int, int, int)>& value,
                       AVRational aspect = {1, 1}) {
    Frame frame(ff::avutil.av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = format;
    frame->sample_aspect_ratio = aspect;
    frame->pts = 1234;
    EXPECT_GE(ff::avutil.av_frame_get_buffer(frame.get(), 0), 0);
    int hsub = 0, vsub = 0;
    ChromaShifts(format, &hsub, &vsub);
    for (int p = 0; p < 3 && frame->data[p]; ++p) {
      const int rows = p ? AV_CEIL_RSHIFT(height, vsub) : height;
      const int columns = p ? AV_CEIL_RSHIFT(width, hsub) : width;
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) frame->data[p][y * frame->linesize[p] + x] = uint8_t(value(p, x, y));
    }
    return frame;
  }

  static Frame Uniform(int width, int height, AVPixelFormat format, int luma, int u, int v) {
    return Picture(width, height, format, [=](int p, int, int) { return p == 0 ? luma : p == 1 ? u : v; });
  }

  static int At(const AVFrame* frame, int plane, int x, int y) {
    return frame->data[plane][y * frame->linesize[plane] + x];
  }

  // Made, initialised from args and configured for the picture's geometry.
  static std::unique_ptr<TFrameStage> Stage(const std::string& name, const std::string& args, const AVFrame* like,
                                            int* initResult = nullptr) {
    const TFrameStageFactory* factory = FindFrameStage(name);
    EXPECT_TRUE(factory) << name;
    if (!factory) return nullptr;
    std::unique_ptr<TFrameStage> stage = factory->make();
    stage->SetBufferAllocator(MarkedBuffer);
    const int ret = stage->Init(args);
    if (initResult) *initResult = ret;
    if (ret < 0) return nullptr;
    TStageProps in;
    in.width = like->width;
    in.height = like->height;
    in.format = AVPixelFormat(like->format);
    in.sampleAspect = like->sample_aspect_ratio;
    EXPECT_EQ(stage->Configure(in, nullptr), 0);
    return stage;
  }

  // The stage's output for a copy of the picture, or, shared, for a picture
  // another holder still reads (which the stage must not change).
  static Frame Run(TFrameStage& stage, const AVFrame* picture, bool shared = false) {
    Frame in(ff::avutil.av_frame_alloc());
    Frame out(ff::avutil.av_frame_alloc());
    EXPECT_GE(ff::avutil.av_frame_ref(in.get(), picture), 0);
    if (!shared) {
      EXPECT_GE(ff::avutil.av_frame_make_writable(in.get()), 0);
    }
    EXPECT_EQ(stage.Filter(in.get(), out.get()), 0);
    return out;
  }

  static bool Logged(const TLogCapture& log, const std::string& text) {
    for (const TLogCapture::TLine& line : log.Lines())
      if (line.text.find(text) != std::string::npos) return true;
    return false;
  }
};

// A pattern that differs at every position of every plane.
int Pattern(int p, int x, int y) {
  return (x * 7 + y * 13 + p * 61) & 0xFF;
}

}  // namespace

TEST_F(OwnFilterTest, RegisteringTwiceLeavesOneEntryWithTheDescription) {
  RegisterEqFilter();
  RegisterEqFilter();
  int count = 0;
  for (const std::string& name : RegisteredFilterNames()) count += name == "nativeeq";
  EXPECT_EQ(count, 1);
  EXPECT_EQ(FindRegisteredFilter("nativeeq")->description, "Software video equalizer(brightness and contrast)");
  EXPECT_EQ(FindRegisteredFilter("nativehue")->description, "Software video equalizer(hue and saturation)");
  EXPECT_TRUE(IsFilterRegistered("rotate")) << "the loader registers it with the filter library";
  EXPECT_FALSE(FindFrameStage("hflip"));
}

TEST_F(OwnFilterTest, RotateSizesFillAndAspect) {
  struct Case {
    const char* args;
    int width, height;
    AVRational aspect, turnedAspect;
  };
  const Case cases[] = {
      {"", 791, 791, {4, 3}, {3, 4}},    {"90", 480, 640, {0, 1}, {0, 1}},  {"30", 794, 735, {1, 1}, {1, 1}},
      {"0", 640, 480, {4, 3}, {4, 3}},   {"-90", 480, 640, {1, 1}, {1, 1}}, {"$5A", 480, 640, {16, 15}, {15, 16}},
      {"180", 640, 480, {4, 3}, {4, 3}}, {"45", 791, 791, {4, 3}, {3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Frame in = Picture(
        640, 480, AV_PIX_FMT_YUV420P, [](int p, int, int) { return p == 0 ? 100 : 60; }, c.aspect);
    auto stage = Stage("rotate", c.args, in.get());
    ASSERT_TRUE(stage);
    EXPECT_EQ(stage->Output().width, c.width);
    EXPECT_EQ(stage->Output().height, c.height);
    EXPECT_EQ(stage->Output().sampleAspect.num, c.turnedAspect.num);
    EXPECT_EQ(stage->Output().sampleAspect.den, c.turnedAspect.den);
    const Frame out = Run(*stage, in.get());
    ASSERT_EQ(out->width, c.width);
    ASSERT_EQ(out->height, c.height);
    EXPECT_EQ(out->pts, 1234);
    EXPECT_EQ(out->sample_aspect_ratio.num, c.turnedAspect.num);
    EXPECT_EQ(out->sample_aspect_ratio.den, c.turnedAspect.den);
    // Every sample written: the picture or the black background, never the
    // allocator's mark (odd sizes have a chroma row and column of their own).
    int background = 0;
    for (int p = 0; p < 3; ++p) {
      const int picture = p ? 60 : 100;
      const int black = p ? 128 : 16;
      int stray = 0;
      for (int y = 0; y < AV_CEIL_RSHIFT(c.height, p ? 1 : 0); ++y)
        for (int x = 0; x < AV_CEIL_RSHIFT(c.width, p ? 1 : 0); ++x) {
          const int v = At(out.get(), p, x, y);
          stray += v != picture && v != black;
          background += v == black;
        }
      EXPECT_EQ(stray, 0) << "plane " << p;
    }
    const bool rightAngle = c.width == 640 || c.width == 480;
    EXPECT_EQ(background == 0, rightAngle);
    if (std::string(c.args) == "30") {
      for (const auto& [x, y] : {std::pair{0, 0}, {c.width - 1, 0}, {0, c.height - 1}, {c.width - 1, c.height - 1}}) {
        EXPECT_EQ(At(out.get(), 0, x, y), 16);
        EXPECT_EQ(At(out.get(), 1, x / 2, y / 2), 128);
        EXPECT_EQ(At(out.get(), 2, x / 2, y / 2), 128);
      }
    }
  }
}

TEST_F(OwnFilterTest, RotateByRightAnglesMovesEverySampleExactly) {
  for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P}) {
    SCOPED_TRACE(ff::avutil.av_get_pix_fmt_name(format));
    const Frame in = Picture(640, 480, format, Pattern);
    int hsub = 0, vsub = 0;
    ChromaShifts(format, &hsub, &vsub);
    for (const char* args : {"90", "0"}) {
      SCOPED_TRACE(args);
      auto stage = Stage("rotate", args, in.get());
      ASSERT_TRUE(stage);
      const Frame out = Run(*stage, in.get());
      const bool turn = std::string(args) == "90";
      int wrong = 0;
      for (int p = 0; p < 3; ++p) {
        const int inRows = p ? 480 >> vsub : 480;
        const int outRows = p ? out->height >> vsub : out->height;
        const int outColumns = p ? out->width >> hsub : out->width;
        for (int i = 0; i < outRows; ++i)
          for (int j = 0; j < outColumns; ++j)
            wrong += At(out.get(), p, j, i) != (turn ? At(in.get(), p, i, inRows - 1 - j) : At(in.get(), p, j, i));
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST_F(OwnFilterTest, RotateRefusesAnArgumentThatIsNotAnInteger) {
  const Frame in = Uniform(64, 48, AV_PIX_FMT_YUV420P, 100, 60, 60);
  for (const char* args : {"abc", "90.5", "9 0"}) {
    SCOPED_TRACE(args);
    TLogCapture log;
    int ret = 0;
    EXPECT_FALSE(Stage("rotate", args, in.get(), &ret));
    EXPECT_EQ(ret, -1);
    EXPECT_TRUE(Logged(log, std::string("failed to parsing parameters: '") + args + "' is not a valid integer value"))
        << log.FirstError();
  }
}

TEST_F(OwnFilterTest, BrightnessAndContrast) {
  struct Case {
    const char* args;
    int in, out;
    const char* logged;
  };
  const Case cases[] = {
      {"0:100", 200, 255, nullptr},
      {"0:100", 100, 71, nullptr},
      {"0:100", 64, 0, nullptr},
      {"", 100, 100, nullptr},
      {"0:0", 37, 37, nullptr},
      {"150", 100, 255, "Invalid brightness value 150, force to 100"},
      {"0:-300", 100, 127, "Invalid contrast value -300, force to -100"},
      {"$10", 100, 140, nullptr},  // brightness 16
      {" 20 : -10 ", 100, 152, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " on " + std::to_string(c.in));
    TLogCapture log;
    const Frame in = Uniform(33, 17, AV_PIX_FMT_YUV420P, c.in, 90, 170);
    auto stage = Stage("nativeeq", c.args, in.get());
    ASSERT_TRUE(stage);
    for (const bool shared : {false, true}) {
      const Frame out = Run(*stage, in.get(), shared);
      EXPECT_EQ(At(out.get(), 0, 0, 0), c.out) << shared;
      EXPECT_EQ(At(out.get(), 0, 32, 16), c.out) << shared;
      EXPECT_EQ(At(out.get(), 1, 16, 8), 90) << "chroma passes unchanged";
      EXPECT_EQ(At(out.get(), 2, 0, 0), 170) << "chroma passes unchanged";
    }
    EXPECT_EQ(At(in.get(), 0, 0, 0), c.in) << "a picture another holder reads is not changed";
    if (c.logged) {
      EXPECT_TRUE(Logged(log, c.logged)) << log.FirstError();
    }
  }
  for (const char* args : {"abc", "1:2:3:4:5", "0:0:x"}) {
    SCOPED_TRACE(args);
    TLogCapture log;
    int ret = 0;
    const Frame in = Uniform(16, 16, AV_PIX_FMT_YUV420P, 100, 128, 128);
    EXPECT_FALSE(Stage("nativeeq", args, in.get(), &ret));
    EXPECT_EQ(ret, -1);
    EXPECT_TRUE(Logged(log, "failed to parsing parameters: '")) << log.FirstError();
  }
}

TEST_F(OwnFilterTest, HostValuesAreReadForEveryPictureAndClampedBack) {
  std::atomic<int> brightness{0};
  std::atomic<int> contrast{0};
  ASSERT_TRUE(RegisterFilterHostValue(9101, &brightness));
  ASSERT_TRUE(RegisterFilterHostValue(9102, &contrast));
  EXPECT_FALSE(RegisterFilterHostValue(9101, &contrast)) << "an id is taken once";
  EXPECT_FALSE(RegisterFilterHostValue(0, &contrast)) << "0 is the filter's own value";
  const Frame in = Uniform(16, 16, AV_PIX_FMT_YUV444P, 100, 128, 128);
  auto stage = Stage("nativeeq", "0:0:9101:9102", in.get());
  ASSERT_TRUE(stage);
  EXPECT_EQ(At(Run(*stage, in.get()).get(), 0, 3, 3), 100);
  contrast = 100;
  EXPECT_EQ(At(Run(*stage, in.get()).get(), 0, 3, 3), 71);
  {
    jobtest::LogCapture log;  // the change of values is a debug line
    brightness = 150;
    EXPECT_EQ(At(Run(*stage, in.get()).get(), 0, 3, 3), 255);
    EXPECT_EQ(brightness.load(), 100) << "the clamped value is written back";
    EXPECT_TRUE(log.Contains("Invalid brightness value 150, force to 100")) << log.All();
    EXPECT_TRUE(log.Contains("[nativeeq @ 0x")) << log.All();
    EXPECT_TRUE(log.Contains("brightness:100, contrast:100")) << log.All();
  }
  UnregisterFilterHostValue(9101);
  UnregisterFilterHostValue(9102);
  TLogCapture log;
  int ret = 0;
  EXPECT_FALSE(Stage("nativeeq", "0:0:9101", in.get(), &ret));
  EXPECT_EQ(ret, -1) << "an id nobody registered";
  EXPECT_TRUE(Logged(log, "failed to parsing parameters: '9101'")) << log.FirstError();
}

TEST_F(OwnFilterTest, HueAndSaturation) {
  struct Case {
    const char* args;
    int u, v;
    int outU, outV;
  };
  // 50 turns the chroma by a right angle: (u, v) becomes (-v, u).
  const Case cases[] = {
      {"0:100", 0, 128, 0, 128}, {"0:100", 200, 128, 255, 128}, {"50", 158, 118, 138, 158},
      {"50", 100, 200, 56, 100}, {"", 77, 99, 77, 99},          {"-50", 158, 118, 118, 98},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " on " + std::to_string(c.u) + "," + std::to_string(c.v));
    // An odd size: the last chroma row and column are adjusted too.
    const Frame in = Uniform(33, 17, AV_PIX_FMT_YUV420P, 100, c.u, c.v);
    auto stage = Stage("nativehue", c.args, in.get());
    ASSERT_TRUE(stage);
    for (const bool shared : {false, true}) {
      const Frame out = Run(*stage, in.get(), shared);
      for (const auto& [x, y] : {std::pair{0, 0}, {16, 8}, {16, 0}, {0, 8}}) {
        EXPECT_NEAR(At(out.get(), 1, x, y), c.outU, 1) << x << "," << y << (shared ? " shared" : "");
        EXPECT_NEAR(At(out.get(), 2, x, y), c.outV, 1) << x << "," << y << (shared ? " shared" : "");
      }
      EXPECT_EQ(At(out.get(), 0, 0, 0), 100) << "luma passes unchanged";
      EXPECT_EQ(At(out.get(), 0, 32, 16), 100) << "luma passes unchanged";
    }
  }
  TLogCapture log;
  const Frame in = Uniform(16, 16, AV_PIX_FMT_YUV420P, 100, 128, 128);
  EXPECT_FALSE(Stage("nativehue", "-1000:abc", in.get()));
  EXPECT_TRUE(Logged(log, "failed to parsing parameters: 'abc' is not a valid integer value")) << log.FirstError();
}

TEST_F(OwnFilterTest, APictureOfAnotherSizeReconfiguresTheStage) {
  const Frame small = Uniform(64, 48, AV_PIX_FMT_YUV420P, 100, 60, 60);
  const Frame large = Uniform(80, 60, AV_PIX_FMT_YUV420P, 100, 60, 60);
  auto stage = Stage("rotate", "90", small.get());
  ASSERT_TRUE(stage);
  EXPECT_EQ(Run(*stage, small.get())->width, 48);
  const Frame out = Run(*stage, large.get());
  EXPECT_EQ(out->width, 60);
  EXPECT_EQ(out->height, 80);
  // A format the stage does not take is refused, not read past its planes.
  const Frame rgb = Picture(16, 16, AV_PIX_FMT_RGB24, [](int, int, int) { return 0; });
  Frame in(ff::avutil.av_frame_alloc());
  Frame none(ff::avutil.av_frame_alloc());
  ASSERT_GE(ff::avutil.av_frame_ref(in.get(), rgb.get()), 0);
  EXPECT_LT(stage->Filter(in.get(), none.get()), 0);
}
