// SDL 1.2 takes its drivers and its window from the process environment.
// Callers hold SDLLoaderLock() while they change it and start SDL.
#pragma once

#include <optional>
#include <string>

#include "player/playertypes.h"

namespace vq::player {

struct TSDLEnvironment {
  std::optional<std::string> audioDriver;  // SDL_AUDIODRIVER
  std::optional<std::string> videoDriver;  // SDL_VIDEODRIVER
};

// The values the process started with (taken on the first call).
const TSDLEnvironment& StartingSDLEnvironment();

// Names the drivers a player asks for; a default puts the starting value back.
void SetSDLDrivers(TAudioDriver audio, TVideoDriver video);
// The video driver SDL will use, as far as the environment says ("" for SDL's choice).
std::string RequestedVideoDriver();

// SDL_WINDOWID for one start of SDL: the window id in decimal while alive,
// the previous value (or none) afterwards.
class TScopedWindowId {
 public:
  explicit TScopedWindowId(HWND window);
  ~TScopedWindowId();
  TScopedWindowId(const TScopedWindowId&) = delete;
  TScopedWindowId& operator=(const TScopedWindowId&) = delete;

 private:
  bool set_ = false;
  std::optional<std::string> previous_;
};

}  // namespace vq::player
