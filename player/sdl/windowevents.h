// SDL 1.2 cannot wait for window events and the player's own posts at once;
// it looks at its queue every 10 ms. Under X the window's events arrive on
// SDL's connection to the server, whose descriptor can be waited on instead.
#pragma once

#include "player/sdl/sdlapi.h"

namespace vq::player {

// The descriptor of SDL's connection to the X server; -1 when SDL's video
// driver has none (the dummy driver, or SDL's video not up).
int WindowEventsFd(const TSDLTable& sdl);

}  // namespace vq::player
