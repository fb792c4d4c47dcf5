#include "player/video/refresh.h"

#include <algorithm>

#include "player/playback/videostate.h"

namespace vq::player {

namespace {

// Later than its successor's due time by this much, a picture goes even when
// it is the only one queued.
constexpr double kHopelesslyLate = 0.5;
constexpr double kSkipGrowth = 1.05;

// At most one subtitle goes per refresh: the head when it has ended, or when
// the next one has begun.
void ExpireSubtitles(TVideoState& vs, TRefreshSink& sink) {
  TSubtitleQueue& q = vs.subpq;
  if (vs.subtitle_stream_changed.exchange(0)) {
    {
      std::lock_guard lock(q.mutex);
      while (q.size > 0) {
        sink.FreeSubtitle(q.entries[q.rindex]);
        q.rindex = (q.rindex + 1) % TSubtitleQueue::kSlots;
        --q.size;
      }
    }
    q.cond.notify_all();
    return;
  }
  if (q.size == 0) return;
  const double current = vs.shown.pts;
  TQueuedSubtitle& sp = q.entries[q.rindex];
  const TQueuedSubtitle* next = q.size > 1 ? &q.entries[(q.rindex + 1) % TSubtitleQueue::kSlots] : nullptr;
  const bool ended = sp.pts + sp.subtitle.end_display_time / 1000.0 < current;
  const bool followed = next && next->pts + next->subtitle.start_display_time / 1000.0 < current;
  if (!ended && !followed) return;
  sink.FreeSubtitle(sp);
  q.rindex = (q.rindex + 1) % TSubtitleQueue::kSlots;
  {
    std::lock_guard lock(q.mutex);
    --q.size;
  }
  q.cond.notify_all();
}

}  // namespace

TRefreshWait NextRefresh(const TDueTimes& due, bool pending, double now) {
  if (!due.head) return {!pending, kRefreshTick};
  if (*due.head > now) return {false, std::min(*due.head - now, kLongestRefreshWait)};
  if (pending) return {false, kRefreshTick};
  if (due.next && *due.next > now) return {true, std::min(*due.next - now, kLongestRefreshWait)};
  return {true, kRefreshTick};
}

void VideoRefreshAt(TVideoState& vs, bool advance, double now, int framedrop, TRefreshSink& sink) {
  if (!vs.video_st) {
    if (vs.audio_st) {
      sink.Display(false);
      sink.CheckPosition();
    }
    return;
  }
  TPictureQueue& q = vs.pictq;
  bool dropping = vs.seek_done != 0;
  bool check = true;
  for (;;) {
    std::lock_guard showing(vs.showLock);
    if (vs.seek_done) dropping = true;
    if (q.size == 0) {
      if (!advance) sink.Display(false);
      break;
    }
    TQueuedPicture& vp = q.Head();
    double due;
    double nextTarget;
    {
      // The video thread's flush rewrites the due times.
      std::lock_guard lock(q.mutex);
      due = vp.display_time;
      nextTarget = q.size > 1 ? q.entries[(q.rindex + 1) % TPictureQueue::kSlots].display_time
                              : vp.display_time + vs.video_clock - vp.pts;
    }
    if (now < due) return;
    vs.shown.pts = vp.pts;
    vs.shown.drift = vp.pts - now;
    vs.shown.pos = vp.pos;
    vs.shown.started = true;

    const bool late = (framedrop > 0 || (framedrop != 0 && vs.audio_st)) && now > nextTarget && !vs.IsDevice;
    if (dropping || late) {
      vs.skip_frames = vs.skip_frames * kSkipGrowth;
      if (q.size > 1 || now > nextTarget + kHopelesslyLate || dropping) {
        q.Advance();
        check = false;
        continue;
      }
    }
    if (vs.subtitle_st) ExpireSubtitles(vs, sink);
    sink.Display(true);
    sink.Shown(vp, now);
    if (advance) q.Advance();
    break;
  }
  if (check) sink.CheckPosition();
}

}  // namespace vq::player
