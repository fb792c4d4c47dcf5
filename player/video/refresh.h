// The refresh: on each tick of the refresh thread the play thread shows the
// picture at the head of the queue once it is due, drops pictures that are
// too late (and makes the decoder skip more), lets spent subtitles go and
// runs the position check. What it draws and checks is the caller's.
#pragma once

#include "player/video/picturequeue.h"

namespace vq::player {

struct TVideoState;

class TRefreshSink {
 public:
  virtual ~TRefreshSink() = default;
  // head: the picture at the head of the queue, now due; else the one shown
  // last is drawn again.
  virtual void Display(bool head) = 0;
  virtual void CheckPosition() = 0;
  // The head picture was just drawn, at `now`.
  virtual void Shown(const TQueuedPicture&, double) {}
  virtual void FreeSubtitle(TQueuedSubtitle& sp) = 0;
};

// When the refresh thread asks for the next refresh. A refresh before the
// head picture is due would find nothing to do, so the thread sleeps until
// then (at most kLongestRefreshWait). The refresh it asks for shows the head,
// so it then sleeps until the next picture is due; while no picture is
// queued (the position check runs on the refreshes), or the one it asked for
// is still pending, it looks again every tick.
inline constexpr double kRefreshTick = 0.005;
inline constexpr double kLongestRefreshWait = 0.04;
struct TRefreshWait {
  bool ask;     // ask for a refresh now
  double wait;  // seconds until the next look
};
// pending: a refresh asked for earlier has not been carried out yet.
TRefreshWait NextRefresh(const TDueTimes& due, bool pending, double now);

// advance: the timer's refresh (a shown picture is used up); false redraws
// the head picture (an expose while paused).
void VideoRefreshAt(TVideoState& vs, bool advance, double now, int framedrop, TRefreshSink& sink);

}  // namespace vq::player
