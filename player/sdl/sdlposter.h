// The one way into SDL's event queue from outside the play thread. SDL's
// queue dies with SDL_Quit, and a post racing with it would touch freed
// state, so every post checks "SDL is up" under the lock that start-up and
// shut-down hold.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "player/sdl/sdlapi.h"

namespace vq::player {

class TSDLEventPoster {
 public:
  using TPushFn = decltype(&::SDL_PushEvent);

  TSDLEventPoster();
  ~TSDLEventPoster();
  TSDLEventPoster(const TSDLEventPoster&) = delete;
  TSDLEventPoster& operator=(const TSDLEventPoster&) = delete;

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

  // How many posts went through so far; WaitForPost returns true once a post
  // went through after Posts() said seen, or once alsoFd (when not -1) has
  // something to read, and false when the time ran out first.
  uint64_t Posts() const;
  bool WaitForPost(uint64_t seen, std::chrono::milliseconds timeout, int alsoFd = -1);

 private:
  bool Push(SDL_Event& event);
  bool PollForPost(uint64_t seen, std::chrono::milliseconds timeout, int alsoFd);

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  uint64_t posts_ = 0;
  TPushFn push_ = nullptr;
  bool up_ = false;
  // Counts posts for poll(), so that a wait can watch another descriptor
  // beside them; -1 when the system gave none (the waits then only see posts).
  int postedFd_ = -1;
};

}  // namespace vq::player
