#include "player/sdl/sdlposter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace vq::player {

TSDLEventPoster::TSDLEventPoster() : postedFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TSDLEventPoster::~TSDLEventPoster() {
  if (postedFd_ >= 0) close(postedFd_);
}

bool TSDLEventPoster::StartUp(const std::function<bool()>& init, TPushFn push) {
  std::lock_guard lock(mutex_);
  up_ = init();
  push_ = up_ ? push : nullptr;
  return up_;
}

bool TSDLEventPoster::ShutDown(const std::function<void()>& quit) {
  std::lock_guard lock(mutex_);
  if (!up_) return false;
  up_ = false;
  push_ = nullptr;
  quit();
  return true;
}

bool TSDLEventPoster::Up() const {
  std::lock_guard lock(mutex_);
  return up_;
}

bool TSDLEventPoster::Push(SDL_Event& event) {
  {
    std::lock_guard lock(mutex_);
    if (!up_ || !push_ || push_(&event) != 0) return false;
    ++posts_;
  }
  posted_.notify_all();
  if (postedFd_ >= 0) {
    const uint64_t one = 1;
    // Only fails when the counter is near its top, and a wait is due then anyway.
    [[maybe_unused]] const ssize_t written = write(postedFd_, &one, sizeof one);
  }
  return true;
}

uint64_t TSDLEventPoster::Posts() const {
  std::lock_guard lock(mutex_);
  return posts_;
}

bool TSDLEventPoster::WaitForPost(uint64_t seen, std::chrono::milliseconds timeout, int alsoFd) {
  if (alsoFd >= 0 && postedFd_ >= 0) return PollForPost(seen, timeout, alsoFd);
  std::unique_lock lock(mutex_);
  return posted_.wait_for(lock, timeout, [&] { return posts_ != seen; });
}

// The counter is emptied before posts_ is looked at: a post after that look
// leaves it readable, so poll() cannot sleep through it.
bool TSDLEventPoster::PollForPost(uint64_t seen, std::chrono::milliseconds timeout, int alsoFd) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = read(postedFd_, &count, sizeof count);
    if (Posts() != seen) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{postedFd_, POLLIN, 0}, {alsoFd, POLLIN, 0}};
    const int ready = poll(fds, alsoFd >= 0 ? 2 : 1, int(left.count()));
    if (ready < 0 && errno != EINTR) return false;
    if (fds[1].revents & POLLIN) return true;
    // A descriptor that broke would wake every wait at once: watch posts alone.
    if (fds[1].revents != 0) alsoFd = -1;
  }
}

bool TSDLEventPoster::Post(uint8_t type, void* data1) {
  SDL_Event event{};
  event.type = type;
  event.user.type = type;
  event.user.data1 = data1;
  return Push(event);
}

bool TSDLEventPoster::PostResize(int width, int height) {
  SDL_Event event{};
  event.type = SDL_VIDEORESIZE;
  event.resize.w = width;
  event.resize.h = height;
  return Push(event);
}

bool TSDLEventPoster::PostExpose() {
  SDL_Event event{};
  event.type = SDL_VIDEOEXPOSE;
  return Push(event);
}

}  // namespace vq::player
