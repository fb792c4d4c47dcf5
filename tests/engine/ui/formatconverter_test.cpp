#include "engine/picture/formatconverter.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "engine/binding/ffapi.h"
#include "engine/services/engineerror.h"
#include "engine/ui/bitmapimage.h"
#include "tests/support/testmedia.h"

namespace {

struct FrameDeleter {
  void operator()(AVFrame* frame) const { ff::avutil.av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

constexpr int kWhiteColumn = 7;

FramePtr NewFrame(AVPixelFormat format, int width, int height, int align = 32) {
  FramePtr frame(ff::avutil.av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (ff::avutil.av_frame_get_buffer(frame.get(), align) < 0) return nullptr;
  return frame;
}

// Red, green and blue bars of a third of the width each, and a white column.
QColor BarColor(int x, int width) {
  if (x == kWhiteColumn) return Qt::white;
  if (x < width / 3) return Qt::red;
  if (x < 2 * width / 3) return Qt::green;
  return Qt::blue;
}

// BGR24 with rows as tightly packed as `align` allows.
FramePtr BarsBGR24(int width, int height, int align) {
  FramePtr frame = NewFrame(AV_PIX_FMT_BGR24, width, height, align);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const QColor c = BarColor(x, width);
      uint8_t* p = frame->data[0] + y * frame->linesize[0] + 3 * x;
      p[0] = uint8_t(c.blue());
      p[1] = uint8_t(c.green());
      p[2] = uint8_t(c.red());
    }
  return frame;
}

FramePtr Convert(const AVFrame* source, AVPixelFormat format) {
  FramePtr target = NewFrame(format, source->width, source->height);
  SwsContext* context = ff::swscale.sws_getCachedContext(nullptr, source->width, source->height,
                                                         AVPixelFormat(source->format), source->width, source->height,
                                                         format, SWS_BICUBIC, nullptr, nullptr, nullptr);
  ff::swscale.sws_scale(context, source->data, source->linesize, 0, source->height, target->data, target->linesize);
  ff::swscale.sws_freeContext(context);
  return target;
}

int ColorDistance(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

class FormatConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    bars_ = Convert(BarsBGR24(320, 240, 1).get(), AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(bars_);
  }
  FramePtr bars_;
};

TEST_F(FormatConverterTest, BarsKeepTheirColoursAtEveryDepth) {
  struct Case {
    int bits;
    TPixelFormat format;
    int tolerance;
  } cases[] = {{8, pf8bit, 48}, {15, pf15bit, 16}, {16, pf16bit, 16}, {24, pf24bit, 12}, {32, pf32bit, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    TFormatConverter converter;
    converter.SetBitsPixel(c.bits);
    ASSERT_EQ(converter.BMPPixFmt(), c.format);
    ASSERT_TRUE(converter.PictureToRGB(PictureOf(bars_.get()), AV_PIX_FMT_YUV420P, 320, 240, true))
        << converter.LastErrMsg();
    const QImage image = BitmapImage(converter.Bitmap());
    ASSERT_EQ(image.size(), QSize(320, 240));
    for (int y : {0, 121, 239})
      for (int x : {50, 160, 270}) {
        const QColor expected = BarColor(x, 320);
        const QColor actual = image.pixelColor(x, y);
        EXPECT_LE(ColorDistance(actual, expected), c.tolerance)
            << "at " << x << "," << y << " got " << actual.name().toStdString() << " want "
            << expected.name().toStdString();
      }
  }
}

TEST_F(FormatConverterTest, MatchingLayoutIsUsedWithoutCopying) {
  TFormatConverter converter;
  FramePtr even = BarsBGR24(320, 240, 1);
  ASSERT_EQ(even->linesize[0], 960);
  ASSERT_TRUE(converter.PictureToRGB(PictureOf(even.get()), AV_PIX_FMT_BGR24, 320, 240, true));
  ASSERT_NE(converter.RGBPictureRef(), nullptr);
  EXPECT_EQ(converter.RGBPictureRef()->data[0], even->data[0]);
  EXPECT_EQ(converter.DIB()->bmBits, even->data[0]);
  EXPECT_EQ(converter.DIB()->bmWidthBytes, 960);
  EXPECT_EQ(converter.RGBBufSize(), 0);
}

TEST_F(FormatConverterTest, RowsThatDoNotMatchGoThroughTheBufferUnsheared) {
  for (auto [width, height] : {std::pair{321, 240}, std::pair{320, 239}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    TFormatConverter converter;
    FramePtr source = BarsBGR24(width, height, 1);
    ASSERT_TRUE(converter.PictureToRGB(PictureOf(source.get()), AV_PIX_FMT_BGR24, width, height, true));
    ASSERT_NE(converter.RGBPictureRef(), nullptr);
    EXPECT_NE(converter.RGBPictureRef()->data[0], source->data[0]);
    EXPECT_EQ(converter.DIB()->bmWidthBytes, converter.Bitmap().Stride());
    const QImage image = BitmapImage(converter.Bitmap());
    for (int y = 0; y < height; ++y) {
      ASSERT_EQ(image.pixelColor(kWhiteColumn, y), QColor(Qt::white)) << "row " << y;
      ASSERT_EQ(image.pixelColor(kWhiteColumn + 1, y), QColor(Qt::red)) << "row " << y;
    }
  }
}

TEST_F(FormatConverterTest, BufferGrowsOnlyForLargerPictures) {
  TFormatConverter converter;
  FramePtr large = Convert(BarsBGR24(321, 240, 1).get(), AV_PIX_FMT_YUV420P);
  ASSERT_TRUE(converter.PictureToRGB(PictureOf(large.get()), AV_PIX_FMT_YUV420P, 321, 240, false));
  const int size = converter.RGBBufSize();
  const uint8_t* buffer = converter.RGBPicture()->data[0];
  EXPECT_GE(size, 964 * 240);

  ASSERT_TRUE(converter.PictureToRGB(PictureOf(bars_.get()), AV_PIX_FMT_YUV420P, 160, 120, false));
  EXPECT_EQ(converter.RGBBufSize(), size);
  EXPECT_EQ(converter.RGBPicture()->data[0], buffer);

  FramePtr larger = Convert(BarsBGR24(640, 480, 1).get(), AV_PIX_FMT_YUV420P);
  ASSERT_TRUE(converter.PictureToRGB(PictureOf(larger.get()), AV_PIX_FMT_YUV420P, 640, 480, false));
  EXPECT_GT(converter.RGBBufSize(), size);
}

double PlanePSNR(const AVFrame* a, const AVFrame* b, int plane, int width, int height) {
  double squared = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double d = a->data[plane][y * a->linesize[plane] + x] - b->data[plane][y * b->linesize[plane] + x];
      squared += d * d;
    }
  const double mse = squared / (double(width) * height);
  return mse == 0 ? 100 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(FormatConverterTest, RoundTripThroughTheBitmapKeepsThePicture) {
  TFormatConverter converter;
  ASSERT_TRUE(converter.PictureToRGB(PictureOf(bars_.get()), AV_PIX_FMT_YUV420P, 320, 240, true));
  // Clear the RGB picture so the way back must come from the bitmap.
  uint8_t* rgb = converter.RGBPictureRef()->data[0];
  std::fill_n(rgb, size_t(converter.DIB()->bmWidthBytes) * 240, uint8_t(0));
  converter.BitmapToRGB();
  FramePtr back = NewFrame(AV_PIX_FMT_YUV420P, 320, 240);
  ASSERT_TRUE(converter.RGBToPicture(PictureOf(back.get()), AV_PIX_FMT_YUV420P, 320, 240)) << converter.LastErrMsg();
  EXPECT_GE(PlanePSNR(bars_.get(), back.get(), 0, 320, 240), 35);
  EXPECT_GE(PlanePSNR(bars_.get(), back.get(), 1, 160, 120), 35);
  EXPECT_GE(PlanePSNR(bars_.get(), back.get(), 2, 160, 120), 35);
}

TEST_F(FormatConverterTest, DepthAndFormatSetters) {
  TFormatConverter converter;
  EXPECT_EQ(converter.BitsPixel(), 24);
  ASSERT_TRUE(converter.PictureToRGB(PictureOf(bars_.get()), AV_PIX_FMT_YUV420P, 320, 240, false));
  try {
    converter.SetBitsPixel(12);
    FAIL() << "no exception";
  } catch (const EEngineError& e) {
    EXPECT_STREQ(e.what(), "Invalid BitsPixel 12");
  }
  EXPECT_THROW(converter.SetBMPPixFmt(pf1bit), EEngineError);
  EXPECT_EQ(converter.BitsPixel(), 24);
  EXPECT_NE(converter.RGBPictureRef(), nullptr);  // a refused value changes nothing

  converter.SetBitsPixel(24);  // the current format: still nothing changes
  EXPECT_NE(converter.RGBPictureRef(), nullptr);

  converter.SetBitsPixel(15);
  EXPECT_EQ(converter.BitsPixel(), 16);
  EXPECT_EQ(converter.BMPPixFmt(), pf15bit);
  EXPECT_EQ(converter.RGBPictureRef(), nullptr);
  converter.SetBitsPixel(16);
  EXPECT_EQ(converter.BMPPixFmt(), pf16bit);
  EXPECT_EQ(converter.AVPixFmt(), AV_PIX_FMT_RGB565LE);
}

TEST_F(FormatConverterTest, BadPicturesFailWithoutAnRGBPicture) {
  TFormatConverter converter;
  ASSERT_TRUE(converter.PictureToRGB(PictureOf(bars_.get()), AV_PIX_FMT_YUV420P, 320, 240, false));

  EXPECT_FALSE(converter.PictureToRGB(PictureOf(bars_.get()), AV_PIX_FMT_VAAPI, 320, 240, true));
  EXPECT_EQ(converter.LastErrMsg(), "Cannot initialize the toRGB conversion context");
  EXPECT_EQ(converter.RGBPictureRef(), nullptr);

  struct Size {
    int width, height;
    const char* text;
  } sizes[] = {{0, 240, "Invalid picture size 0x240"},
               {320, -1, "Invalid picture size 320x-1"},
               {1 << 30, 1 << 30, "Invalid picture size 1073741824x1073741824"}};
  for (const Size& s : sizes) {
    ASSERT_TRUE(converter.PictureToRGB(PictureOf(bars_.get()), AV_PIX_FMT_YUV420P, 320, 240, false));
    EXPECT_FALSE(converter.PictureToRGB(PictureOf(bars_.get()), AV_PIX_FMT_YUV420P, s.width, s.height, true));
    EXPECT_EQ(converter.LastErrMsg(), s.text);
    EXPECT_EQ(converter.RGBPictureRef(), nullptr);
  }
}

TEST_F(FormatConverterTest, CopiesWithoutAnRGBPictureAreCallersErrors) {
  TFormatConverter converter;
  FramePtr target = NewFrame(AV_PIX_FMT_YUV420P, 320, 240);
  try {
    converter.RGBToBitmap();
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Unit(), "FFUtils");
  }
  EXPECT_THROW(converter.BitmapToRGB(), EAssertionFailed);
  EXPECT_THROW(converter.RGBToPicture(PictureOf(target.get()), AV_PIX_FMT_YUV420P, 320, 240), EAssertionFailed);

  // A target larger than the RGB picture would make the scaler read past it.
  ASSERT_TRUE(converter.PictureToRGB(PictureOf(bars_.get()), AV_PIX_FMT_YUV420P, 160, 120, false));
  EXPECT_FALSE(converter.RGBToPicture(PictureOf(target.get()), AV_PIX_FMT_YUV420P, 320, 240));
  EXPECT_EQ(converter.LastErrMsg(), "Invalid picture size 320x240");
}

}  // namespace
