// Play events: states and positions go through the ring to the event thread,
// which delivers them (in the main thread by default). The position check
// turns the engine's clock into positions, the end of the file and the play
// time's repeat rule.
#include <cmath>
#include <cstdlib>

#include "engine/binding/ffapi.h"
#include "engine/services/fflog.h"
#include "engine/services/mainthread.h"
#include "player/customplayer.h"
#include "player/eventhandlers.h"

namespace vq::player {

namespace {

using namespace std::chrono_literals;

// Positions closer than this to the last one reported are not reported.
constexpr int64_t kPositionStep = 10000;  // microseconds

}  // namespace

void TCustomPlayer::SetPlayState(TPlayState state) {
  FState = state;
  if (handlers_->Get(&TEventHandlers::onState))
    PushPlayEvent({pekState, state});
  else if (state == psStop)
    PushPlayEvent({pekQuit, 0});  // the event thread still ends
}

void TCustomPlayer::StartEventThread() {
  eventTerminate_ = false;
  eventDone_.Reset();
  eventThread_ = std::thread([this] { EventThreadExecute(); });
}

void TCustomPlayer::JoinEventThread() {
  if (!eventThread_.joinable()) return;
  eventTerminate_ = true;
  FPlayEvent.Wake();
  // It may be waiting for the main thread to take an event.
  while (!eventDone_.WaitFor(10ms))
    if (IsMainThread()) ProcessMessages(true);
  eventThread_.join();
}

void TCustomPlayer::EventThreadExecute() {
  while (!eventTerminate_) {
    const TPlayEvent event = FPlayEvent.Pop();
    if (event.Kind == pekPosition) {
      DeliverInMainThread([this, pts = event.Value] { DoPosition(pts); });
    } else if (event.Kind == pekState) {
      const auto state = TPlayState(event.Value);
      DeliverInMainThread([this, state] { DoPlayState(state); });
      if (state == psStop) break;
    } else if (event.Kind == pekQuit) {
      break;
    }
    // Events and the end wake this wait; the time is a safety net only.
    while (!eventTerminate_ && !FPlayEvent.WaitFor(1s)) {
    }
  }
  eventDone_.Set();
}

void TCustomPlayer::DeliverInMainThread(const std::function<void()>& deliver) {
  try {
    if (FTriggerEventInMainThread)
      CallInMainThread(deliver);
    else
      deliver();
  } catch (const std::exception& e) {
    ReportError(std::string("Exception in a play event handler: ") + e.what(), false);
  }
}

void TCustomPlayer::DoPosition(int64_t pts) {
  if (const TPositionEvent handler = handlers_->Get(&TEventHandlers::onPosition)) handler(this, pts);
}

void TCustomPlayer::DoPlayState(TPlayState state) {
  if (const TPlayStateEvent handler = handlers_->Get(&TEventHandlers::onState)) handler(this, state);
}

void TCustomPlayer::CheckPosition() {
  // Called on the engine's threads while the record lives (the play thread
  // under the data lock, or a thread the close joins first).
  TVideoState* vs = VideoState();
  if (!vs || vs->IsImage2) return;

  // The refresh and the end of the input may check at once: one decides at a
  // time, and what it decides is done after the lock.
  bool ended = false;
  TRepeatType repeat = rtNone;
  {
    std::lock_guard lock(positionLock_);
    int64_t pts;
    if (vs->video_st) {
      pts = std::llround(engine_->GetVideoClock() * 1000000) - vs->StartTime;
    } else if (vs->audio_st) {
      pts = std::llround(engine_->GetAudioClock() * 1000000) - vs->StartTime;
      // Audio that ends before the container does jumps to the end.
      if (vs->AudioDuration > 0 && vs->AudioDuration <= pts && vs->Duration > pts) pts = vs->Duration;
    } else {
      return;
    }
    FCurrentPTS = pts;
    if (vs->Duration > 0 && pts >= vs->Duration) {
      pts = vs->Duration;
      if (pts != FLastPTS) FLastPTS = 0;  // the last position is always reported
    }
    if (FLastPTS == AV_NOPTS_VALUE || std::llabs(pts - FLastPTS) > kPositionStep) {
      FLastPTS = pts;
      if (handlers_->Get(&TEventHandlers::onPosition)) PushPlayEvent({pekPosition, pts});
    }
    if (!vs->IsDevice && !vs->EventEOF && vs->ReachEOF) {
      // With video the next picture clears it; without, the end is announced
      // on every check while the input stays there (the ring keeps one).
      if (vs->video_st) vs->EventEOF = 1;
      ended = true;
    }
    if (FPlayTime != AV_NOPTS_VALUE) {
      const int64_t end = FPlayTime + (Fstart_time != AV_NOPTS_VALUE ? Fstart_time.load() : 0);
      if (pts >= end) repeat = FRepeatType;
      // A seek back is under way: the clock has not come back yet.
      if ((repeat == rtLoop || repeat == rtRewind) && FSeeking) repeat = rtNone;
    }
  }
  if (ended) SetPlayState(psEnd);
  if (repeat == rtNone) return;

  // The play thread holds the data lock already; another engine thread waits
  // for it unless the playback is closing (the close joins that thread).
  while (!LockData(10))
    if (vs->abort_request) return;
  std::lock_guard lock(FDataLock, std::adopt_lock);
  if (VideoState() != vs) return;
  auto seekToStart = [this] {
    if (Fstart_time != AV_NOPTS_VALUE)
      Seek(Fstart_time.load(), {}, false);
    else
      Seek(int64_t(0), {sfAny}, false);
  };
  switch (repeat) {
    case rtStop:
      Stop(false);
      break;
    case rtLoop:
      seekToStart();
      break;
    case rtPause:
      Pause();
      break;
    case rtRewind:
      Pause();
      seekToStart();
      break;
    case rtNone:
      break;
  }
}

}  // namespace vq::player
