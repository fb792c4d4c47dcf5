// The refresh: on each tick of the refresh thread the play thread shows the
// picture at the head of the queue once it is due, drops pictures that are
// too late (and makes the decoder skip more), lets spent subtitles go and
// runs the position check. What it draws and checks is the caller's.
#pragma once

#include "player/picturequeue.h"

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

// advance: the timer's refresh (a shown picture is used up); false redraws
// the head picture (an expose while paused).
void VideoRefreshAt(TVideoState& vs, bool advance, double now, int framedrop, TRefreshSink& sink);

}  // namespace vq::player
