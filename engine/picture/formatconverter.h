// Pictures of any library pixel format to RGB bitmaps and back. A converter
// keeps its buffer and scaler contexts between calls, so a run of same-size
// frames allocates once, and it hands a picture that already has the bitmap's
// layout on without copying. A converter belongs to one thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/picture/bitmap.h"
#include "engine/services/object.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;
struct AVFrame;

// Plane pointers and line sizes of a picture, as the library lays them out.
struct TAVPicture {
  uint8_t* data[4] = {};
  int linesize[4] = {};
};
TAVPicture PictureOf(const AVFrame* frame);

// The layout of the last RGB picture, as a device-independent bitmap record.
struct TDIB {
  int bmType = 0;
  int bmWidth = 0;
  int bmHeight = 0;
  int bmWidthBytes = 0;
  int bmPlanes = 0;
  int bmBitsPixel = 0;
  uint8_t* bmBits = nullptr;
};

using TBMPPixelFormat = TPixelFormat;  // pf8bit to pf32bit

class TFormatConverter : public TObject {
 public:
  TFormatConverter();
  ~TFormatConverter() override;
  TFormatConverter(const TFormatConverter&) = delete;
  TFormatConverter& operator=(const TFormatConverter&) = delete;

  // 8, 15, 16, 24 or 32; reading gives the bits a pixel occupies (16 for 15).
  int BitsPixel() const { return FBitsPixel; }
  void SetBitsPixel(int value);
  TBMPPixelFormat BMPPixFmt() const { return FBMPPixFmt; }
  void SetBMPPixFmt(TBMPPixelFormat value);
  AVPixelFormat AVPixFmt() const { return FAVPixFmt; }

  TBitmap& Bitmap() { return FBitmap; }
  const TDIB* DIB() const { return &FDIB; }
  const TAVPicture* RGBPicture() const { return &FRGBPicture; }
  // The RGB picture of the last conversion, or null. Without copying it is the
  // caller's own picture, valid only until the caller releases its frame.
  const TAVPicture* RGBPictureRef() const { return FHasRGBPicture ? &FRGBPictureRef : nullptr; }
  int RGBBufSize() const { return FRGBBufSize; }
  const std::string& LastErrMsg() const { return FLastErrMsg; }

  bool PictureToRGB(const TAVPicture& picture, AVPixelFormat pixFmt, int width, int height, bool toBitmap);
  // Converts the picture straight into the caller's bitmap, which takes the
  // converter's pixel format and the picture's size: for a caller who keeps
  // the bitmap, the one copy it needs. Leaves the converter's own RGB
  // picture, DIB and bitmap as they were; false with LastErrMsg on failure.
  bool PictureToBitmap(const TAVPicture& picture, AVPixelFormat pixFmt, int width, int height, TBitmap& bitmap);
  void RGBToBitmap();
  void BitmapToRGB();
  bool RGBToPicture(const TAVPicture& picture, AVPixelFormat pixFmt, int width, int height);

 private:
  void Reset();
  bool Fail(const std::string& message);
  bool EnsureBuffer(int size);

  int FBitsPixel = 0;
  AVPixelFormat FAVPixFmt = AV_PIX_FMT_NONE;
  TBMPPixelFormat FBMPPixFmt = pf24bit;
  TBitmap FBitmap;
  TDIB FDIB;
  uint8_t* FRGBBuffer = nullptr;
  int FRGBBufSize = 0;
  TAVPicture FRGBPicture;
  TAVPicture FRGBPictureRef;
  bool FHasRGBPicture = false;
  SwsContext* FtoRGB_convert_ctx = nullptr;
  SwsContext* FfromRGB_convert_ctx = nullptr;
  std::string FLastErrMsg;
};
