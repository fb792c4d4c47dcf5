// What the decoder reports about a file and its streams: plain records,
// returned by value. Fields named ...Scaled hold microseconds. A record keeps
// its preset values (numbers -1, texts empty) when the request fails.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

using TAVRational = AVRational;

struct TFileStreamInfo {
  int64_t StartTime = -1;  // microseconds; -1 when unknown
  int64_t Duration = -1;   // microseconds; -1 when unknown
  int32_t BitRate = -1;    // bits per second; 0 when the library does not know it
  // Creation time, seconds since 1970-01-01 UTC; 0 when unknown (read from the
  // file in engine/services/metadatatags).
  int64_t TimeStamp = -1;
  int32_t Year = -1;       // 0 unless the value is a plain decimal integer
  int32_t Track = -1;
  std::string Title;
  std::string Author;
  std::string Copyright;
  std::string Comment;
  std::string Album;
  std::string Genre;
};

struct TVideoStreamInfo {
  std::string Language;
  std::string CodecName;
  int64_t StartTime = -1;  // in the stream's time base, as the library reports it
  int64_t StartTimeScaled = -1;
  int64_t Duration = -1;
  int64_t DurationScaled = -1;
  int32_t BitRate = -1;
  int32_t Height = -1;
  int32_t Width = -1;
  float AspectRatio = -1.0f;  // display aspect; 0 when the sample aspect is unknown
  int32_t PixFmt = -1;        // AVPixelFormat
  TAVRational FrameRate{-1, -1};
  // A song's cover or a file's thumbnail: one picture, whose rate is the
  // container's clock, not a frame rate.
  bool AttachedPicture = false;
  // Degrees clockwise by which players turn the stored pictures (0, 90, 180
  // or 270), from the stream's display matrix; Width and Height stay the
  // stored size.
  int32_t Rotation = 0;
};

struct TAudioStreamInfo {
  std::string Language;
  std::string CodecName;
  int64_t StartTime = -1;
  int64_t StartTimeScaled = -1;
  int64_t Duration = -1;
  int64_t DurationScaled = -1;
  int32_t BitRate = -1;
  int32_t Channels = -1;
  int32_t SampleRate = -1;
  int32_t SampleFormat = -1;  // AVSampleFormat
};

struct TSubtitleStreamInfo {
  std::string Language;
  std::string CodecName;
};
