// What the decoder hands out after decoding: the last picture and the last
// block of sound. Times are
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

// One block of sound: what one packet of the stream decoded to, as
// interleaved samples in the wanted format.
struct TWaveInfo {
  int32_t Channels = 0;
  int32_t SampleRate = 0;
  int32_t SampleFormat = -1;  // AVSampleFormat
  int32_t BytesPerSample = 0;
  int32_t BytesPerSecond = 0;
  int64_t PTS = AV_NOPTS_VALUE;
  int64_t OriginalDTS = AV_NOPTS_VALUE;  // the packet's, in the stream's time base
  int64_t OriginalPTS = AV_NOPTS_VALUE;
  int32_t StreamIndex = -1;
  bool Ready = false;
  uint8_t* Buffer = nullptr;  // the decoder's own, valid until the next decode, seek or close
  int32_t Size = 0;           // bytes in Buffer
  int64_t Duration = AV_NOPTS_VALUE;
};
