// The window a player draws into, as its host (the GUI layer) offers it.
// Hosts register by native id, so Open can refuse an id that names no live
// host window instead of handing SDL a window that may be gone.
#pragma once

#include <memory>

#include "player/playertypes.h"
#include "player/sdl/sdlposter.h"

namespace vq::player {

class TPlayerHost {
 public:
  virtual ~TPlayerHost() = default;

  virtual HWND NativeId() const = 0;
  // SDL's X11 driver can draw into the window (the host runs on X11).
  virtual bool DrawsOnX11() const = 0;
  // In device pixels.
  virtual void ClientSize(int& width, int& height) const = 0;

  // Main thread. A playback now draws into the window: the host keeps its own
  // painting off it and, with hijack, hands its paint and resize to SDL
  // through the poster.
  virtual void AttachPlayback(std::shared_ptr<TSDLEventPoster> poster, bool hijack) = 0;
  // Main thread. That playback ended; the host paints the window again.
  virtual void DetachPlayback(const TSDLEventPoster* poster) = 0;
};

// Main thread: a host registers under its native id while that window lives.
void RegisterPlayerHost(TPlayerHost* host);
void UnregisterPlayerHost(TPlayerHost* host);
// The host of a native id, or null. Use the result on the main thread only.
TPlayerHost* FindPlayerHost(HWND id);

}  // namespace vq::player
