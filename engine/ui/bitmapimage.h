// QImage views of the engine's bitmaps for the GUI side: the image shares the
// bitmap's bytes (no copy), so it is valid only while the bitmap keeps its
// size and format.
#pragma once

#include <QImage>

#include "engine/picture/bitmap.h"

QImage::Format BitmapImageFormat(TPixelFormat format);
// Read-only view.
QImage BitmapImage(const TBitmap& bitmap);
// Writable view: painting on the image edits the bitmap.
QImage BitmapImage(TBitmap& bitmap);
