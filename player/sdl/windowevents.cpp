#include "player/sdl/windowevents.h"

#include <SDL_syswm.h>

namespace vq::player {

int WindowEventsFd(const TSDLTable& sdl) {
  if (!sdl.SDL_GetWMInfo) return -1;
  SDL_SysWMinfo info{};
  SDL_VERSION(&info.version);
  if (sdl.SDL_GetWMInfo(&info) <= 0 || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) return -1;
  return ConnectionNumber(info.info.x11.display);
}

}  // namespace vq::player
