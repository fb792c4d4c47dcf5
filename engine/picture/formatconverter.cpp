#include "engine/picture/formatconverter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>

#include "engine/binding/ffapi.h"
#include "engine/services/engineerror.h"

namespace {

constexpr const char* kUnit = "FFUtils";
// Rows of the RGB picture are 4-byte aligned, as the bitmap's are.
constexpr int kRowAlign = 4;

struct FormatRow {
  TBMPPixelFormat bmp;
  int bitsPixel;
  AVPixelFormat av;
};

// The library formats whose memory layout is the bitmap's. 15 and 16 bits put
// red in the high bits, as the bitmap does; 8 bits are 3:3:2 indices that the
// bitmap's colour table resolves.
constexpr FormatRow kFormats[] = {
    {pf8bit, 8, AV_PIX_FMT_BGR8},        {pf15bit, 16, AV_PIX_FMT_RGB555LE}, {pf16bit, 16, AV_PIX_FMT_RGB565LE},
    {pf24bit, 24, AV_PIX_FMT_BGR24},     {pf32bit, 32, AV_PIX_FMT_BGRA},
};

const FormatRow& RowOf(TBMPPixelFormat format) {
  return *std::find_if(std::begin(kFormats), std::end(kFormats), [&](const FormatRow& r) { return r.bmp == format; });
}

struct DepthRow {
  int bits;
  TBMPPixelFormat bmp;
};
constexpr DepthRow kDepths[] = {{8, pf8bit}, {15, pf15bit}, {16, pf16bit}, {24, pf24bit}, {32, pf32bit}};

std::string SizeText(int width, int height) {
  char text[64];
  std::snprintf(text, sizeof text, "Invalid picture size %dx%d", width, height);
  return text;
}

}  // namespace

TAVPicture PictureOf(const AVFrame* frame) {
  TAVPicture picture;
  std::copy_n(frame->data, 4, picture.data);
  std::copy_n(frame->linesize, 4, picture.linesize);
  return picture;
}

TFormatConverter::TFormatConverter() { Reset(); }

TFormatConverter::~TFormatConverter() {
  if (FRGBBuffer) ff::avutil.av_free(FRGBBuffer);
  if (FtoRGB_convert_ctx) ff::swscale.sws_freeContext(FtoRGB_convert_ctx);
  if (FfromRGB_convert_ctx) ff::swscale.sws_freeContext(FfromRGB_convert_ctx);
}

void TFormatConverter::Reset() {
  FDIB = TDIB();
  FRGBPicture = TAVPicture();
  FRGBPictureRef = TAVPicture();
  FHasRGBPicture = false;
  const FormatRow& row = RowOf(FBMPPixFmt);
  FBitsPixel = row.bitsPixel;
  FAVPixFmt = row.av;
  FBitmap.SetPixelFormat(FBMPPixFmt);
}

void TFormatConverter::SetBitsPixel(int value) {
  const auto depth = std::find_if(std::begin(kDepths), std::end(kDepths), [&](const DepthRow& r) { return r.bits == value; });
  if (depth == std::end(kDepths)) throw EEngineError("Invalid BitsPixel " + std::to_string(value));
  SetBMPPixFmt(depth->bmp);
}

void TFormatConverter::SetBMPPixFmt(TBMPPixelFormat value) {
  if (!IsBitmapPixelFormat(value)) throw EEngineError("Invalid PixelFormat " + std::to_string(int(value)));
  if (value == FBMPPixFmt) return;
  FBMPPixFmt = value;
  Reset();
}

bool TFormatConverter::Fail(const std::string& message) {
  FHasRGBPicture = false;
  FRGBPictureRef = TAVPicture();
  FDIB = TDIB();
  FLastErrMsg = message;
  return false;
}

bool TFormatConverter::EnsureBuffer(int size) {
  if (FRGBBuffer && FRGBBufSize >= size) return true;
  if (FRGBBuffer) ff::avutil.av_free(FRGBBuffer);
  FRGBBuffer = static_cast<uint8_t*>(ff::avutil.av_malloc(size_t(size)));
  FRGBBufSize = FRGBBuffer ? size : 0;
  return FRGBBuffer != nullptr;
}

bool TFormatConverter::PictureToRGB(const TAVPicture& picture, AVPixelFormat pixFmt, int width, int height,
                                    bool toBitmap) {
  // Checked first: a size of 0 or less, or one whose bytes overflow, would
  // otherwise reach the allocator and the scaler.
  if (width <= 0 || height <= 0 || ff::avutil.av_image_check_size(unsigned(width), unsigned(height), 0, nullptr) < 0)
    return Fail(SizeText(width, height));
  EngineAssert(picture.data[0] != nullptr, kUnit, "No source picture");
  try {
    FBitmap.SetSize(width, height);
  } catch (const std::bad_alloc&) {
    return Fail("Cannot allocate the bitmap");
  }

  const bool sameLayout = pixFmt == FAVPixFmt && width % 2 == 0 && height % 2 == 0 &&
                          BitmapStride(width, FBMPPixFmt) == picture.linesize[0];
  if (sameLayout) {
    FRGBPictureRef = picture;
  } else {
    const int size = ff::avutil.av_image_get_buffer_size(FAVPixFmt, width, height, kRowAlign);
    if (size < 0) return Fail(SizeText(width, height));
    if (!EnsureBuffer(size)) return Fail("Cannot allocate the RGB buffer");
    ff::avutil.av_image_fill_arrays(FRGBPicture.data, FRGBPicture.linesize, FRGBBuffer, FAVPixFmt, width, height,
                                    kRowAlign);
    FtoRGB_convert_ctx = ff::swscale.sws_getCachedContext(FtoRGB_convert_ctx, width, height, pixFmt, width, height,
                                                          FAVPixFmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!FtoRGB_convert_ctx) return Fail("Cannot initialize the toRGB conversion context");
    if (ff::swscale.sws_scale(FtoRGB_convert_ctx, picture.data, picture.linesize, 0, height, FRGBPicture.data,
                              FRGBPicture.linesize) < 0)
      return Fail("Cannot convert the picture to RGB");
    FRGBPictureRef = FRGBPicture;
  }
  FHasRGBPicture = true;

  FDIB.bmType = 0;
  FDIB.bmWidth = width;
  FDIB.bmHeight = height;
  FDIB.bmWidthBytes = FRGBPictureRef.linesize[0];
  FDIB.bmPlanes = 1;
  FDIB.bmBitsPixel = FBitsPixel;
  FDIB.bmBits = FRGBPictureRef.data[0];

  if (toBitmap) RGBToBitmap();
  return true;
}

bool TFormatConverter::PictureToBitmap(const TAVPicture& picture, AVPixelFormat pixFmt, int width, int height,
                                       TBitmap& bitmap) {
  if (width <= 0 || height <= 0 || ff::avutil.av_image_check_size(unsigned(width), unsigned(height), 0, nullptr) < 0) {
    FLastErrMsg = SizeText(width, height);
    return false;
  }
  EngineAssert(picture.data[0] != nullptr, kUnit, "No source picture");
  try {
    bitmap.SetPixelFormat(FBMPPixFmt);
    bitmap.SetSize(width, height);
  } catch (const std::bad_alloc&) {
    FLastErrMsg = "Cannot allocate the bitmap";
    return false;
  }
  // The bitmap's rows are the RGB picture's layout.
  TAVPicture target;
  target.data[0] = bitmap.Bits();
  target.linesize[0] = bitmap.Stride();
  if (pixFmt == FAVPixFmt) {
    const size_t rowBytes = std::min<size_t>(size_t(bitmap.Stride()), size_t(std::abs(picture.linesize[0])));
    for (int y = 0; y < height; ++y)
      std::copy_n(picture.data[0] + ptrdiff_t(y) * picture.linesize[0], rowBytes, bitmap.ScanLine(y));
    return true;
  }
  FtoRGB_convert_ctx = ff::swscale.sws_getCachedContext(FtoRGB_convert_ctx, width, height, pixFmt, width, height,
                                                        FAVPixFmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!FtoRGB_convert_ctx) {
    FLastErrMsg = "Cannot initialize the toRGB conversion context";
    return false;
  }
  if (ff::swscale.sws_scale(FtoRGB_convert_ctx, picture.data, picture.linesize, 0, height, target.data,
                            target.linesize) < 0) {
    FLastErrMsg = "Cannot convert the picture to RGB";
    return false;
  }
  return true;
}

void TFormatConverter::RGBToBitmap() {
  EngineAssert(FHasRGBPicture, kUnit, "No RGB picture");
  // Each side steps by its own stride; only the pixels of a row are copied,
  // and never more rows or bytes than the bitmap holds.
  const int rows = std::min(FBitmap.Height(), FDIB.bmHeight);
  const size_t rowBytes = std::min<size_t>({(size_t(FDIB.bmWidth) * size_t(FBitsPixel) + 7) / 8,
                                            size_t(FBitmap.Stride()), size_t(FRGBPictureRef.linesize[0])});
  for (int y = 0; y < rows; ++y)
    std::copy_n(FRGBPictureRef.data[0] + ptrdiff_t(y) * FRGBPictureRef.linesize[0], rowBytes, FBitmap.ScanLine(y));
}

void TFormatConverter::BitmapToRGB() {
  EngineAssert(FHasRGBPicture, kUnit, "No RGB picture");
  const int rows = std::min(FBitmap.Height(), FDIB.bmHeight);
  const size_t rowBytes = std::min<size_t>({(size_t(FDIB.bmWidth) * size_t(FBitsPixel) + 7) / 8,
                                            size_t(FBitmap.Stride()), size_t(FRGBPictureRef.linesize[0])});
  for (int y = 0; y < rows; ++y)
    std::copy_n(FBitmap.ScanLine(y), rowBytes, FRGBPictureRef.data[0] + ptrdiff_t(y) * FRGBPictureRef.linesize[0]);
}

bool TFormatConverter::RGBToPicture(const TAVPicture& picture, AVPixelFormat pixFmt, int width, int height) {
  EngineAssert(FHasRGBPicture, kUnit, "No RGB picture");
  // The scaler reads width x height from the RGB picture: never more than it has.
  if (width <= 0 || height <= 0 || width > FDIB.bmWidth || height > FDIB.bmHeight) {
    FLastErrMsg = SizeText(width, height);
    return false;
  }
  FfromRGB_convert_ctx = ff::swscale.sws_getCachedContext(FfromRGB_convert_ctx, width, height, FAVPixFmt, width,
                                                          height, pixFmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!FfromRGB_convert_ctx) {
    FLastErrMsg = "Cannot initialize the fromRGB conversion context";
    return false;
  }
  if (ff::swscale.sws_scale(FfromRGB_convert_ctx, FRGBPictureRef.data, FRGBPictureRef.linesize, 0, height,
                            picture.data, picture.linesize) < 0) {
    FLastErrMsg = "Cannot convert the picture from RGB";
    return false;
  }
  return true;
}
