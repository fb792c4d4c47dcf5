#include "player/sdlposter.h"

namespace vq::player {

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
  return true;
}

uint64_t TSDLEventPoster::Posts() const {
  std::lock_guard lock(mutex_);
  return posts_;
}

bool TSDLEventPoster::WaitForPost(uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return posted_.wait_for(lock, timeout, [&] { return posts_ != seen; });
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
