// The one way into SDL's event queue from outside the play thread. SDL's
// queue dies with SDL_Quit, and a post racing with it would touch freed
// state, so every post checks "SDL is up" under the lock that start-up and
// shut-down hold.
#pragma once

#include <functional>
#include <mutex>

#include "player/sdlapi.h"

namespace vq::player {

class TSDLEventPoster {
 public:
  using TPushFn = decltype(&::SDL_PushEvent);

  // Runs init under the lock; when it succeeds SDL is up and posts go through push.
  bool StartUp(const std::function<bool()>& init, TPushFn push);
  // When SDL is up: it is down from here, and quit runs under the lock.
  // False when it was down already.
  bool ShutDown(const std::function<void()>& quit);
  bool Up() const;

  // False when SDL is down or its queue refused the event.
  bool Post(uint8_t type, void* data1 = nullptr);
  bool PostResize(int width, int height);
  bool PostExpose();

 private:
  bool Push(SDL_Event& event);

  mutable std::mutex mutex_;
  TPushFn push_ = nullptr;
  bool up_ = false;
};

}  // namespace vq::player
