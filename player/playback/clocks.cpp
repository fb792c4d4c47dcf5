#include "player/playback/clocks.h"

#include <cmath>

#include "engine/binding/ffapi.h"
#include "player/playback/videostate.h"

namespace vq::player {

namespace {

// Distances from here on are jumps in the time stamps, not a picture's length.
constexpr double kNoSyncThreshold = 10.0;
constexpr double kMinSyncThreshold = 0.01;

}  // namespace

double ComputeFrameDelay(TFrameTimer& timer, double pts, const TSyncReading& reading) {
  double delay = IsTime(timer.frame_last_pts) ? pts - timer.frame_last_pts : 0;
  if (delay > 0 && delay < kNoSyncThreshold)
    timer.frame_last_delay = delay;
  else
    delay = timer.frame_last_delay;
  timer.frame_last_pts = pts;

  if (reading.sync) {
    const double diff = reading.video - reading.master;
    const double threshold = delay > kMinSyncThreshold ? delay : kMinSyncThreshold;
    if (std::fabs(diff) < kNoSyncThreshold) {
      if (diff <= -threshold)
        delay = 0;
      else if (diff >= threshold)
        delay = 2 * delay;
    }
  }
  timer.frame_timer += delay;
  return timer.frame_timer;
}

TPictureTime TimePicture(double pts, double videoClock, double frameDelay, int repeatPict) {
  const double time = IsTime(pts) ? pts : videoClock;
  return {time, time + frameDelay + repeatPict * frameDelay / 2};
}

bool SyncsVideo(Tav_sync_type type, bool hasAudio) {
  return (type == AV_SYNC_AUDIO_MASTER && hasAudio) || type == AV_SYNC_EXTERNAL_CLOCK;
}

double VideoClockAt(const TShownClock& shown, bool paused, double startSeconds, double now) {
  if (paused) return shown.pts;
  if (shown.started) return shown.drift + now;
  return startSeconds;
}

double AudioClockAt(double audioClock, int64_t pendingBytes, int bytesPerSecond) {
  if (bytesPerSecond <= 0) return audioClock;
  return audioClock - double(pendingBytes) / bytesPerSecond;
}

double MasterClockOf(Tav_sync_type type, bool hasVideo, bool hasAudio, double video, double audio, double external) {
  switch (type) {
    case AV_SYNC_VIDEO_MASTER:
      return hasVideo ? video : audio;
    case AV_SYNC_AUDIO_MASTER:
      return hasAudio ? audio : video;
    case AV_SYNC_EXTERNAL_CLOCK:
      break;
  }
  return external;
}

void ResumeClocks(TFrameTimer& timer, TShownClock& shown, double now, bool demuxerPaused) {
  timer.frame_timer += now + shown.drift - shown.pts;
  if (!demuxerPaused) shown.pts = shown.drift + now;
  shown.drift = shown.pts - now;
}

double NowSeconds() {
  return double(ff::avutil.av_gettime_relative()) / 1000000.0;
}

double GetVideoClock(const TVideoState& vs) {
  return VideoClockAt(vs.shown, vs.paused != 0, double(vs.StartTime) / 1000000.0, NowSeconds());
}

double GetAudioClock(const TVideoState& vs) {
  if (!vs.audio_st) return vs.audio_clock;
  const int64_t pending = int64_t(vs.audio_buf_size) - vs.audio_buf_index;
  return AudioClockAt(vs.audio_clock, pending, vs.audio_freq * 2 * vs.audio_channels);
}

double GetExternalClock(const TVideoState&) {
  // Nothing else drives it: the wall clock.
  return NowSeconds();
}

double GetMasterClock(const TVideoState& vs) {
  const bool hasVideo = vs.video_st != nullptr;
  const bool hasAudio = vs.audio_st != nullptr;
  const double video = hasVideo || !hasAudio ? GetVideoClock(vs) : 0;
  const double audio = hasAudio || !hasVideo ? GetAudioClock(vs) : 0;
  return MasterClockOf(vs.av_sync_type, hasVideo, hasAudio, video, audio,
                       vs.av_sync_type == AV_SYNC_EXTERNAL_CLOCK ? GetExternalClock(vs) : 0);
}

}  // namespace vq::player
