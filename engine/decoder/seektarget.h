// Where a seek lands, in the terms the library's seek takes: a pure function
// of the caller's position and the stream seeks refer to.
#pragma once

#include <cstdint>

#include "engine/services/ffbasecomponent.h"

extern "C" {
#include <libavutil/rational.h>
}

struct TSeekReference {
  bool hasStream = false;  // false: the file's default stream, times in microseconds
  bool isVideo = false;
  AVRational frameRate{0, 0};       // the stepping rate of a video stream
  AVRational timeBase{1, 1000000};  // the stream's
  int64_t startTime = 0;            // the stream's (or the file's) start; AV_NOPTS_VALUE when unknown
};

// pts is microseconds from the start, or a byte position with sfByte (taken
// as it is). A time of exactly 0 on a video stream aims half a frame before
// the start, so the first picture is found whatever the rounding of its time.
int64_t SeekTarget(int64_t pts, TSeekFlags flags, const TSeekReference& ref);
