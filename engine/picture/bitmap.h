// The engine's device-independent bitmap: rows run top-down, each padded to a
// multiple of 4 bytes, so a picture in the matching library pixel format with
// a 4-byte-aligned line size has exactly this layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The bitmap pixel formats of the desktop toolkit, in its order.
enum TPixelFormat : int { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// pf8bit: an index into the colour table; pf15bit: 16-bit words, red in bits
// 10-14, green 5-9, blue 0-4; pf16bit: red 11-15, green 5-10, blue 0-4;
// pf24bit: bytes blue, green, red; pf32bit: bytes blue, green, red, unused.
constexpr bool IsBitmapPixelFormat(TPixelFormat format) { return format >= pf8bit && format <= pf32bit; }
int BitmapBitsPerPixel(TPixelFormat format);
// Bytes of one row: width x bits rounded up to whole 32-bit words.
int BitmapStride(int width, TPixelFormat format);

class TBitmap {
 public:
  TBitmap() = default;

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }
  TPixelFormat PixelFormat() const { return format_; }
  // 0xAARRGGBB entries. Empty unless the format is pf8bit: then the 256 colours
  // of the 3:3:2 layout (blue in the two
  // high bits, green in the middle three, red in the low three).
  const std::vector<uint32_t>& ColorTable() const { return colorTable_; }

  // Both keep nothing of the old pixels; the new ones are black. They throw
  // std::bad_alloc when the memory is not there, leaving the bitmap as it was.
  void SetPixelFormat(TPixelFormat format);
  void SetSize(int width, int height);

  uint8_t* Bits() { return bytes_.data(); }
  const uint8_t* Bits() const { return bytes_.data(); }
  uint8_t* ScanLine(int y) { return bytes_.data() + std::size_t(y) * std::size_t(stride_); }
  const uint8_t* ScanLine(int y) const { return bytes_.data() + std::size_t(y) * std::size_t(stride_); }
  std::size_t ByteSize() const { return bytes_.size(); }

 private:
  void Allocate(int width, int height, TPixelFormat format);

  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  TPixelFormat format_ = pf24bit;
  std::vector<uint8_t> bytes_;
  std::vector<uint32_t> colorTable_;
};
