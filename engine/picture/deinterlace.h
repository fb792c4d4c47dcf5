// The engine's own de-interlacer. It works inside one picture, so every
// picture comes out at once: a library filter graph (yadif and its kind)
// would hold pictures back, which a caller pulling one picture at a time
// cannot wait for.
#pragma once

#include "engine/picture/formatconverter.h"

// Keeps the even lines of every plane and rebuilds each odd line from its
// five vertical neighbours weighted (-1 4 2 4 -1)/8, lines beyond the edges
// standing in for the nearest edge line. Takes 8-bit planar YUV and gray
// pictures whose width and height are multiples of 4; false for anything
// else, dst untouched. dst and src must not overlap.
bool DeinterlacePicture(const TAVPicture& dst, const TAVPicture& src, AVPixelFormat pixFmt, int width, int height);
