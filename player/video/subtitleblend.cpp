#include "player/video/subtitleblend.h"

#include <algorithm>

namespace vq::player {

namespace {

int FloorShift10(int value) {
  // An arithmetic shift: the floor, for negative values too.
  return value >> 10;
}

}  // namespace

uint32_t PaletteEntryToYUV(uint32_t argb) {
  const int r = int((argb >> 16) & 0xFF);
  const int g = int((argb >> 8) & 0xFF);
  const int b = int(argb & 0xFF);
  const int y = FloorShift10(263 * r + 517 * g + 101 * b + 0x4200);
  const int u = FloorShift10(-152 * r - 298 * g + 450 * b + 0x1FF) + 128;
  const int v = FloorShift10(450 * r - 377 * g - 74 * b + 0x1FF) + 128;
  return (argb & 0xFF000000u) | uint32_t(std::clamp(y, 0, 255)) << 16 | uint32_t(std::clamp(u, 0, 255)) << 8 |
         uint32_t(std::clamp(v, 0, 255));
}

void BlendSubRect(const TAVPicture& dst, const TSubtitleBitmap& rect, int imgWidth, int imgHeight) {
  const int w = std::clamp(rect.w, 0, imgWidth);
  const int h = std::clamp(rect.h, 0, imgHeight);
  const int x0 = std::clamp(rect.x, 0, imgWidth - w);
  const int y0 = std::clamp(rect.y, 0, imgHeight - h);
  if (w == 0 || h == 0) return;
  auto entry = [&](int i, int j) { return rect.palette[rect.indices[ptrdiff_t(j) * rect.linesize + i]]; };

  for (int j = 0; j < h; ++j) {
    uint8_t* row = dst.data[0] + ptrdiff_t(y0 + j) * dst.linesize[0] + x0;
    for (int i = 0; i < w; ++i) {
      const uint32_t c = entry(i, j);
      const unsigned a = c >> 24;
      row[i] = uint8_t((row[i] * (255 - a) + ((c >> 16) & 0xFF) * a) / 255);
    }
  }
  // Chroma: one sample per 2x2 block of picture pixels, blended with the
  // covered pixels' sums and a quarter of their alphas.
  for (int by = y0 & ~1; by < y0 + h; by += 2) {
    for (int bx = x0 & ~1; bx < x0 + w; bx += 2) {
      unsigned n = 0;
      unsigned alpha = 0;
      unsigned su = 0;
      unsigned sv = 0;
      for (int py = by; py < by + 2; ++py) {
        for (int px = bx; px < bx + 2; ++px) {
          if (px < x0 || px >= x0 + w || py < y0 || py >= y0 + h) continue;
          const uint32_t c = entry(px - x0, py - y0);
          ++n;
          alpha += c >> 24;
          su += (c >> 8) & 0xFF;
          sv += c & 0xFF;
        }
      }
      const unsigned a = alpha >> 2;
      uint8_t* u = dst.data[1] + ptrdiff_t(by / 2) * dst.linesize[1] + bx / 2;
      uint8_t* v = dst.data[2] + ptrdiff_t(by / 2) * dst.linesize[2] + bx / 2;
      *u = uint8_t((*u * n * (255 - a) + su * a) / (255 * n));
      *v = uint8_t((*v * n * (255 - a) + sv * a) / (255 * n));
    }
  }
}

}  // namespace vq::player
