// The read thread's decisions that need no file: the bounds and fallback of
// a seek request, when the queues hold enough, and a video stream's nominal
// frame duration.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

namespace vq::player {

// Bounds for avformat_seek_file and the flags of the first av_seek_frame
// tried when it fails (the second try flips the backward bit of the
// request's flags).
struct TSeekPlan {
  int64_t min;
  int64_t max;
  int fallbackFlags;
};
// target and rel as asked: rel is 0 for an absolute request.
TSeekPlan PlanSeek(int64_t target, int64_t rel, int flags);

// What the fill test reads of one queue; a stream that is not open counts
// as satisfied.
struct TQueueFill {
  bool open;
  int size;  // accounted bytes
  int packets;
};
inline constexpr int kMaxQueuedBytes = 0xF00000;
inline constexpr int kMinAudioBytes = 0x50000;
inline constexpr int kMinPackets = 5;
// True when reading should wait for the decoders.
bool QueuesHoldEnough(const TQueueFill& audio, const TQueueFill& video, const TQueueFill& subtitle);

// The rates a video stream offers when its decoder was just opened.
struct TFrameRates {
  std::string forced;      // the player's ForceFrameRate text, may be empty or junk
  bool autoAdjust = true;  // compare the codec's rate with the container's
  AVRational codecTimeBase{0, 1};
  int ticksPerFrame = 1;
  AVRational codecRate{0, 1};  // the decoder's framerate
  AVRational rFrameRate{0, 1};
  AVRational avgFrameRate{0, 1};
};
struct TFrameDelay {
  double seconds;
  std::string log;  // the line to log at info level, empty for none
};
// Only rates with both numbers positive count; without one the delay is 1/25.
TFrameDelay ChooseFrameDelay(const TFrameRates& rates, int streamIndex);

}  // namespace vq::player
