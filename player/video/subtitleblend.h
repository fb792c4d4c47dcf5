// Bitmap subtitles on a picture: their palettes turned to YUV once decoded,
// and each rectangle blended into a planar YUV 4:2:0 picture by its alpha.
#pragma once

#include <cstdint>

#include "engine/picture/formatconverter.h"

namespace vq::player {

// 0xAARRGGBB to 0xAAYYUUVV, the studio-range BT.601 matrix in 10-bit fixed
// point.
uint32_t PaletteEntryToYUV(uint32_t argb);

// A rectangle of palette indices and its palette (0xAAYYUUVV).
struct TSubtitleBitmap {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  const uint8_t* indices = nullptr;
  int linesize = 0;
  const uint32_t* palette = nullptr;
};

// Blends the rectangle into the picture, moved (never cut from its corner)
// to lie inside it when it sticks out.
void BlendSubRect(const TAVPicture& dst, const TSubtitleBitmap& rect, int imgWidth, int imgHeight);

}  // namespace vq::player
