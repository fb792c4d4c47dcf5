// Bindings of SDL 1.2. Nothing links SDL: the entry points the player calls
// are listed here once, bound at run time by the SDL loader into one table,
// and called as sdl.SDL_Init(...). Members are declared with
// decltype(&::name), so the compiler checks each signature against the
// installed headers.
#pragma once

#include <SDL.h>

// SDL_syswm.h brings Xlib and its macros along: only the code that reads the
// window information includes it. This is its declaration as it stands there.
extern "C" {
struct SDL_SysWMinfo;
DECLSPEC int SDLCALL SDL_GetWMInfo(struct SDL_SysWMinfo* info);
}

// SDL's thread, mutex and condition calls are not here: the player uses the
// standard library's. SDL_putenv is the C library's putenv under another name.
#define VQ_SDL_FUNCS(X)    \
  X(SDL_Init)              \
  X(SDL_Quit)              \
  X(SDL_GetError)          \
  X(SDL_OpenAudio)         \
  X(SDL_PauseAudio)        \
  X(SDL_CloseAudio)        \
  X(SDL_MixAudio)          \
  X(SDL_WaitEvent)         \
  X(SDL_PumpEvents)        \
  X(SDL_PeepEvents)        \
  X(SDL_PushEvent)         \
  X(SDL_EventState)        \
  X(SDL_GetVideoInfo)      \
  X(SDL_SetVideoMode)      \
  X(SDL_UpdateRect)        \
  X(SDL_WM_SetCaption)     \
  X(SDL_MapRGB)            \
  X(SDL_FillRect)          \
  X(SDL_CreateYUVOverlay)  \
  X(SDL_LockYUVOverlay)    \
  X(SDL_UnlockYUVOverlay)  \
  X(SDL_DisplayYUVOverlay) \
  X(SDL_FreeYUVOverlay)    \
  X(SDL_AudioDriverName)   \
  X(SDL_VideoDriverName)   \
  X(SDL_GetWMInfo)         \
  X(SDL_Linked_Version)

namespace vq::player {

#define VQ_BINDING_MEMBER(name) decltype(&::name) name = nullptr;
struct TSDLTable {
  VQ_SDL_FUNCS(VQ_BINDING_MEMBER)
};
#undef VQ_BINDING_MEMBER

// Visits every member as (name, reference to the pointer), in list order.
template <typename Fn>
void ForEachEntry(TSDLTable& table, Fn&& fn) {
#define VQ_VISIT_ENTRY(name) fn(#name, table.name);
  VQ_SDL_FUNCS(VQ_VISIT_ENTRY)
#undef VQ_VISIT_ENTRY
}

// The player's own SDL events (user events, SDL_USEREVENT 24 and up) and the
// SDL ones its play thread handles.
enum TSDLEventType : uint8_t {
  kSDLQuitEvent = SDL_QUIT,               // 12
  kSDLResizeEvent = SDL_VIDEORESIZE,      // 16
  kSDLExposeEvent = SDL_VIDEOEXPOSE,      // 17
  kAllocEvent = SDL_USEREVENT,            // 24: make a picture overlay
  kRefreshEvent = SDL_USEREVENT + 1,      // 25: show the pictures that are due
  kQuitEvent = SDL_USEREVENT + 2,         // 26: close the playback
  kAspectEvent = SDL_USEREVENT + 3,       // 27: the aspect ratio changed
  kAudioDisplayEvent = SDL_USEREVENT + 4  // 28: switch the audio display
};

}  // namespace vq::player
