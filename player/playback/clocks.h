// The playback's clocks and the timing of its pictures. Times are seconds;
// "now" is the monotonic clock (av_gettime_relative) and is passed in, so the
// decisions are pure and tests give them any time they like.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#include "player/playertypes.h"

namespace vq::player {

struct TVideoState;

inline constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();
inline bool IsTime(double t) {
  return !std::isnan(t);
}

// When the queued pictures are due. Written by the video thread (and the
// flush) and by a resume, always under the picture queue's mutex.
struct TFrameTimer {
  double frame_timer = 0;           // when the picture queued last is due
  double frame_last_pts = kNoTime;  // none right after a flush
  double frame_last_delay = 0;      // the last accepted distance between two pictures
};

// What the refresh publishes about the picture shown last; read by the clocks
// on any thread.
struct TShownClock {
  std::atomic<bool> started{false};  // a picture has been shown since the open
  std::atomic<double> pts{0};        // video_current_pts
  std::atomic<double> drift{0};      // video_current_pts_drift: pts − the wall time it was shown at
  std::atomic<int64_t> pos{-1};
};

// The master clock's reading the delay computation compares with.
struct TSyncReading {
  bool sync = false;  // the video follows another clock
  double video = 0;
  double master = 0;
};

// The picture's due time: frame_timer moved on by the distance to the last
// picture, shortened to 0 when the video is late on the master clock and
// doubled when it is early.
double ComputeFrameDelay(TFrameTimer& timer, double pts, const TSyncReading& reading);

// A queued picture's time and where the next one is expected: a picture
// without a time of its own follows the one before it (0 is a time like any
// other); a repeated field lengthens it by half a frame.
struct TPictureTime {
  double pts;
  double nextClock;  // video_clock afterwards
};
TPictureTime TimePicture(double pts, double videoClock, double frameDelay, int repeatPict);

// Whether the pictures are timed against another clock.
bool SyncsVideo(Tav_sync_type type, bool hasAudio);

double VideoClockAt(const TShownClock& shown, bool paused, double startSeconds, double now);
// The audio clock less what the device has not played of the current buffer.
double AudioClockAt(double audioClock, int64_t pendingBytes, int bytesPerSecond);
double MasterClockOf(Tav_sync_type type, bool hasVideo, bool hasAudio, double video, double audio, double external);

// A resume moves the due times on by the time since the picture shown last
// (the pause included), so the next picture is not late; the shown clock
// restarts from now.
void ResumeClocks(TFrameTimer& timer, TShownClock& shown, double now, bool demuxerPaused);

// Seconds on the monotonic clock.
double NowSeconds();

// The record's clocks.
double GetVideoClock(const TVideoState& vs);
double GetAudioClock(const TVideoState& vs);
double GetExternalClock(const TVideoState& vs);
double GetMasterClock(const TVideoState& vs);

}  // namespace vq::player
