#include "engine/picture/deinterlace.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A picture of the given planes, each plane's lines alternating between the
// two values (even lines first); all planes share one stride.
struct Planes {
  std::vector<uint8_t> bytes[3];
  TAVPicture picture;
  Planes(int stride, const int (&heights)[3], uint8_t even, uint8_t odd) {
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < heights[p]; ++y) bytes[p].insert(bytes[p].end(), size_t(stride), y % 2 ? odd : even);
      picture.data[p] = heights[p] ? bytes[p].data() : nullptr;
      picture.linesize[p] = stride;
    }
  }
  uint8_t At(int plane, int x, int y) const { return bytes[plane][size_t(y * picture.linesize[plane] + x)]; }
};

TEST(Deinterlace, OddLinesFilteredEvenLinesKeptInEveryPlane) {
  const int heights[3] = {8, 4, 4};
  const Planes src(8, heights, 16, 235);
  Planes dst(8, heights, 0, 0);
  ASSERT_TRUE(DeinterlacePicture(dst.picture, src.picture, AV_PIX_FMT_YUV420P, 8, 8));
  // Line by line: (-1 4 2 4 -1)/8, rounded; at the edges the edge line stands in.
  // Line 1: -16 + 4x16 + 2x235 + 4x16 - 235; line 7: -235 + 4x16 + 2x235 + 4x235 - 235.
  const int luma[8] = {16, 43, 16, 16, 16, 16, 16, 126};
  for (int y = 0; y < 8; ++y) EXPECT_EQ(dst.At(0, 3, y), luma[y]) << y;
  // The chroma planes are half as high: 4 lines, of which 1 and 3 are rebuilt.
  const int chroma[4] = {16, 43, 16, 126};
  for (int plane = 1; plane < 3; ++plane)
    for (int y = 0; y < 4; ++y) EXPECT_EQ(dst.At(plane, 1, y), chroma[y]) << plane << ", " << y;
}

TEST(Deinterlace, RefusesWhatItCannotTakeAndLeavesTheTargetAlone) {
  const int heights[3] = {8, 8, 8};
  const Planes src(8, heights, 16, 235);
  const struct {
    AVPixelFormat format;
    int width, height;
  } rows[] = {
      {AV_PIX_FMT_BGR24, 8, 8},   {AV_PIX_FMT_YUV420P10LE, 8, 8}, {AV_PIX_FMT_NV12, 8, 8},
      {AV_PIX_FMT_YUV420P, 6, 8}, {AV_PIX_FMT_YUV420P, 8, 6},     {AV_PIX_FMT_GRAY8, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.format) + " " + std::to_string(row.width) + "x" + std::to_string(row.height));
    Planes dst(8, heights, 7, 7);
    EXPECT_FALSE(DeinterlacePicture(dst.picture, src.picture, row.format, row.width, row.height));
    EXPECT_EQ(dst.At(0, 0, 1), 7);
  }
  Planes gray(8, heights, 7, 7);
  EXPECT_TRUE(DeinterlacePicture(gray.picture, src.picture, AV_PIX_FMT_GRAY8, 8, 8));
  // One plane only.
  EXPECT_EQ(gray.At(1, 0, 1), 7);
}

}  // namespace
