/* A stand-in for libSDL-1.2.so.0 that the loader must refuse: built once
   without SDL_MixAudio and once claiming an older version. Every entry is
   a do-nothing of the right name. */
#include <stddef.h>

typedef struct {
  unsigned char major, minor, patch;
} FakeVersion;

#ifndef FAKE_PATCH
#define FAKE_PATCH 15
#endif

static const FakeVersion version = {1, 2, FAKE_PATCH};

#define FAKE(name) \
  int name(void) { \
    return 0;      \
  }

FAKE(SDL_Init)
FAKE(SDL_Quit)
FAKE(SDL_GetError)
FAKE(SDL_OpenAudio)
FAKE(SDL_PauseAudio)
FAKE(SDL_CloseAudio)
#ifndef FAKE_WITHOUT_MIXAUDIO
FAKE(SDL_MixAudio)
#endif
FAKE(SDL_WaitEvent)
FAKE(SDL_PumpEvents)
FAKE(SDL_PeepEvents)
FAKE(SDL_PushEvent)
FAKE(SDL_EventState)
FAKE(SDL_GetVideoInfo)
FAKE(SDL_SetVideoMode)
FAKE(SDL_UpdateRect)
FAKE(SDL_WM_SetCaption)
FAKE(SDL_MapRGB)
FAKE(SDL_FillRect)
FAKE(SDL_CreateYUVOverlay)
FAKE(SDL_LockYUVOverlay)
FAKE(SDL_UnlockYUVOverlay)
FAKE(SDL_DisplayYUVOverlay)
FAKE(SDL_FreeYUVOverlay)
FAKE(SDL_AudioDriverName)
FAKE(SDL_VideoDriverName)
FAKE(SDL_GetWMInfo)

const FakeVersion* SDL_Linked_Version(void) {
  return &version;
}
