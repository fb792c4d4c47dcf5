// Where and how a picture is drawn: the aspect it is shown with and its
// rectangle, centred in the drawing area.
#pragma once

#include "engine/binding/ffapi.h"
#include "player/sdl/sdlapi.h"

namespace vq::player {

// forced < 0 fills the area, > 0 is the shape asked for; otherwise the
// picture's own from its sample aspect (square pixels when it has none).
float PictureAspect(float forced, int areaWidth, int areaHeight, AVRational sampleAspect, int pictureWidth,
                    int pictureHeight);

// The largest rectangle of the aspect inside the area, centred, with even
// sides (at least 1 pixel each).
SDL_Rect PictureRect(int xleft, int ytop, int areaWidth, int areaHeight, float aspect);

}  // namespace vq::player
