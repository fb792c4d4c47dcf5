// Reads a media file back by decoding it: per stream, when its first frame is
// stamped and when its content begins.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/binding/ffapi.h"

struct StreamStart {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  double firstStamp = -1;  // seconds: the first decoded frame's time
  // Seconds: the first audible sample (a tone above a tenth of its level), or
  // the time of the last picture of the unchanging run the stream opens with
  // (a still picture filling a late start ends where the moving clip begins).
  double content = -1;
  int64_t frames = 0;  // pictures, or samples per channel
  double frame = 0;    // seconds of the longest decoded audio frame; 0 for video
};

// The first channel's sample i of a decoded frame, in [-1, 1]; 0 for sample
// formats the tones are not decoded in.
double FirstChannelSample(const AVFrame* frame, int i);

// One entry per stream of the file, in stream order; false with a reason when
// the file cannot be opened.
bool ReadStreamStarts(const std::string& path, std::vector<StreamStart>& streams, std::string& error);

// Decodes the file's best stream of a type and hands each frame to take, in
// the order the decoder gives them, the decoder drained at the end; false
// with a reason when the file or its decoder cannot be opened.
bool DecodeEachFrame(const std::string& path, AVMediaType type,
                     const std::function<void(const AVStream& st, const AVFrame& frame)>& take, std::string& error);

// The number a picture of the counter pattern shows (mediagen.h), read from
// the middle of each block.
int ReadPictureNumber(const AVFrame* frame);

// The pictures of the file's first video stream as decoded: each one's time
// in seconds and the counter it shows; end: where the last one ends (its
// time plus its duration).
struct ShownPicture {
  double time = 0;
  int number = -1;
};
bool ReadShownPictures(const std::string& path, std::vector<ShownPicture>& pictures, double& end, std::string& error);
