#include "engine/picture/bitmap.h"

#include "engine/services/engineerror.h"

namespace {

std::vector<uint32_t> ColorTableOf(TPixelFormat format) {
  if (format != pf8bit) return {};
  std::vector<uint32_t> table(256);
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t red = (i & 7) * 255 / 7;
    const uint32_t green = ((i >> 3) & 7) * 255 / 7;
    const uint32_t blue = (i >> 6) * 255 / 3;
    table[i] = 0xFF000000u | (red << 16) | (green << 8) | blue;
  }
  return table;
}

}  // namespace

int BitmapBitsPerPixel(TPixelFormat format) {
  switch (format) {
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: throw EEngineError("Invalid PixelFormat " + std::to_string(int(format)));
  }
}

int BitmapStride(int width, TPixelFormat format) {
  return int((int64_t(width) * BitmapBitsPerPixel(format) + 31) / 32 * 4);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == format_) return;
  Allocate(width_, height_, format);
}

void TBitmap::SetSize(int width, int height) {
  if (width == width_ && height == height_) return;
  Allocate(width, height, format_);
}

void TBitmap::Allocate(int width, int height, TPixelFormat format) {
  EngineAssert(width >= 0 && height >= 0, "Bitmap", "Negative bitmap size");
  const int stride = BitmapStride(width, format);
  std::vector<uint8_t> bytes(std::size_t(stride) * std::size_t(height));
  std::vector<uint32_t> table = ColorTableOf(format);
  bytes_.swap(bytes);
  colorTable_.swap(table);
  width_ = width;
  height_ = height;
  stride_ = stride;
  format_ = format;
}
