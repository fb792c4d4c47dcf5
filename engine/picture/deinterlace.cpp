#include "engine/picture/deinterlace.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace {

// The formats taken, with the chroma planes' size as a right shift of the luma's.
struct PlanarFormat {
  AVPixelFormat format;
  int planes;
  int chromaShiftX;
  int chromaShiftY;
};
constexpr PlanarFormat kFormats[] = {
    {AV_PIX_FMT_YUV420P, 3, 1, 1},  {AV_PIX_FMT_YUVJ420P, 3, 1, 1}, {AV_PIX_FMT_YUV422P, 3, 1, 0},
    {AV_PIX_FMT_YUVJ422P, 3, 1, 0}, {AV_PIX_FMT_YUV444P, 3, 0, 0},  {AV_PIX_FMT_YUVJ444P, 3, 0, 0},
    {AV_PIX_FMT_YUV411P, 3, 2, 0},  {AV_PIX_FMT_GRAY8, 1, 0, 0},
};

void DeinterlacePlane(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width, int height) {
  auto line = [&](int y) { return src + ptrdiff_t(std::clamp(y, 0, height - 1)) * srcStride; };
  for (int y = 0; y < height; ++y) {
    uint8_t* out = dst + ptrdiff_t(y) * dstStride;
    if (y % 2 == 0) {
      std::memcpy(out, line(y), size_t(width));
      continue;
    }
    const uint8_t* m2 = line(y - 2);
    const uint8_t* m1 = line(y - 1);
    const uint8_t* c = line(y);
    const uint8_t* p1 = line(y + 1);
    const uint8_t* p2 = line(y + 2);
    for (int x = 0; x < width; ++x) {
      const int sum = -m2[x] + 4 * m1[x] + 2 * c[x] + 4 * p1[x] - p2[x];
      out[x] = uint8_t(std::clamp((sum + 4) >> 3, 0, 255));
    }
  }
}

}  // namespace

bool DeinterlacePicture(const TAVPicture& dst, const TAVPicture& src, AVPixelFormat pixFmt, int width, int height) {
  const auto format =
      std::find_if(std::begin(kFormats), std::end(kFormats), [&](const PlanarFormat& f) { return f.format == pixFmt; });
  if (format == std::end(kFormats) || width <= 0 || height <= 0 || width % 4 != 0 || height % 4 != 0) return false;
  for (int plane = 0; plane < format->planes; ++plane) {
    if (!dst.data[plane] || !src.data[plane]) return false;
  }
  for (int plane = 0; plane < format->planes; ++plane) {
    const int shiftX = plane == 0 ? 0 : format->chromaShiftX;
    const int shiftY = plane == 0 ? 0 : format->chromaShiftY;
    DeinterlacePlane(dst.data[plane], dst.linesize[plane], src.data[plane], src.linesize[plane], width >> shiftX,
                     height >> shiftY);
  }
  return true;
}
