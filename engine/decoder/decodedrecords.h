// What the decoder hands out after decoding: the last picture. Times are
// microseconds from the stream's start unless said otherwise; a missing time
// is the library's no-time-stamp value.
#pragma once

#include <cstdint>

#include "engine/picture/formatconverter.h"

extern "C" {
#include <libavutil/avutil.h>
}

struct TFrameInfo {
  int32_t PixFmt = -1;  // AVPixelFormat
  int32_t Width = -1;
  int32_t Height = -1;
  bool IsKeyFrame = false;
  int32_t PictureType = 0;  // AVPictureType: 1 intra, 2 predicted, 3 bidirectional ...
  int64_t PTS = AV_NOPTS_VALUE;
  int64_t OriginalDTS = AV_NOPTS_VALUE;  // in the stream's time base
  int64_t OriginalPTS = AV_NOPTS_VALUE;  // in the stream's time base
  int32_t StreamIndex = -1;
  int64_t Position = -1;      // byte position of the picture's packet; -1 when unknown
  bool Ready = false;         // a picture is held
  TAVPicture Picture;         // planes laid over Buffer
  uint8_t* Buffer = nullptr;  // library allocator; grows only, kept from picture to picture
  int32_t Size = 0;           // bytes in Buffer
};
