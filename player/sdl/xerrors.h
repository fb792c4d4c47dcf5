// Xlib's default error handler ends the process, and a host window can vanish
// while SDL still draws into it. While SDL runs, the X library SDL uses gets a
// handler that logs the error and carries on.
#pragma once

namespace vq::player {

class TXErrorHandlerGuard {
 public:
  // Through the X library SDL's handle brings (nothing when it has none).
  void Install(void* sdlHandle);
  // Puts the handler back that Install found.
  void Restore();

 private:
  using THandler = int (*)(void*, void*);
  using TSetHandler = THandler (*)(THandler);
  TSetHandler setHandler_ = nullptr;
  THandler previous_ = nullptr;
  bool installed_ = false;
};

}  // namespace vq::player
