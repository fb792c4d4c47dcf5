#include "engine/ui/bitmapimage.h"

#include <QList>

namespace {

struct FormatRow {
  TPixelFormat bitmap;
  QImage::Format image;
};

// Same memory layout on both sides: 15 and 16 bits are little-endian words
// with red high, 24 bits are blue-green-red bytes, 32 bits 0xffRRGGBB words.
constexpr FormatRow kFormats[] = {
    {pf8bit, QImage::Format_Indexed8}, {pf15bit, QImage::Format_RGB555}, {pf16bit, QImage::Format_RGB16},
    {pf24bit, QImage::Format_BGR888},  {pf32bit, QImage::Format_RGB32},
};

void SetColorTable(QImage& image, const TBitmap& bitmap) {
  if (bitmap.PixelFormat() != pf8bit) return;
  const auto& table = bitmap.ColorTable();
  image.setColorTable(QList<QRgb>(table.begin(), table.end()));
}

}  // namespace

QImage::Format BitmapImageFormat(TPixelFormat format) {
  for (const FormatRow& row : kFormats)
    if (row.bitmap == format) return row.image;
  return QImage::Format_Invalid;
}

QImage BitmapImage(const TBitmap& bitmap) {
  const QImage::Format format = BitmapImageFormat(bitmap.PixelFormat());
  if (format == QImage::Format_Invalid || bitmap.Width() == 0 || bitmap.Height() == 0) return QImage();
  QImage image(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.Stride(), format);
  SetColorTable(image, bitmap);
  return image;
}

QImage BitmapImage(TBitmap& bitmap) {
  const QImage::Format format = BitmapImageFormat(bitmap.PixelFormat());
  if (format == QImage::Format_Invalid || bitmap.Width() == 0 || bitmap.Height() == 0) return QImage();
  QImage image(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.Stride(), format);
  SetColorTable(image, bitmap);
  return image;
}
