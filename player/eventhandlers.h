// The player's event handlers, set from the host's thread and read by the
// engine's and event threads: each is copied out under the lock and called
// outside it.
#pragma once

#include <mutex>

#include "player/customplayer.h"

namespace vq::player {

struct TCustomPlayer::TEventHandlers {
  std::mutex mutex;
  TPlayStateEvent onState;
  TPositionEvent onPosition;
  TFileOpenEvent onFileOpen;
  TAudioHookEvent onAudioHook;
  TVideoHookEvent onVideoHook;
  TFrameHookEvent onFrameHook;
  TBeforeFindStreamInfoEvent onBeforeFindStreamInfo;

  template <typename T>
  T Get(T TEventHandlers::*member) {
    std::lock_guard lock(mutex);
    return this->*member;
  }
  template <typename T>
  void Set(T TEventHandlers::*member, T value) {
    std::lock_guard lock(mutex);
    this->*member = std::move(value);
  }
};

}  // namespace vq::player
