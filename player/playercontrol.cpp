// Opening and stopping a playback, SDL's start and end, and the play thread
// that runs SDL's event loop.
#include <csignal>
#include <cstdio>

#include "engine/binding/ffapi.h"
#include "engine/binding/ffload.h"
#include "engine/services/fflog.h"
#include "engine/services/mainthread.h"
#include "player/customplayer.h"
#include "player/sdl/hostwindow.h"
#include "player/sdl/sdlenvironment.h"
#include "player/sdl/windowevents.h"

namespace vq::player {

namespace {

using namespace std::chrono_literals;

// SDL_HWSURFACE | SDL_ASYNCBLIT | SDL_RESIZABLE | SDL_HWACCEL
constexpr Uint32 kVideoModeFlags = 0x115;
// How long a forced close may take before the wait gives up on the thread.
constexpr auto kForcedCloseGrace = 10s;

// The text for the player's own "flush" packet; decoders know it by address.
uint8_t kFlushText[] = "FLUSH";

std::string Format(const char* format, unsigned long handle, const std::string& reason) {
  char text[512];
  std::snprintf(text, sizeof text, format, handle, reason.c_str());
  return text;
}

// SDL_Init installs SIGINT and SIGTERM handlers that would turn the host's
// signals into SDL quit events; the host keeps its own.
class TSavedSignals {
 public:
  TSavedSignals() {
    sigaction(SIGINT, nullptr, &int_);
    sigaction(SIGTERM, nullptr, &term_);
  }
  ~TSavedSignals() {
    sigaction(SIGINT, &int_, nullptr);
    sigaction(SIGTERM, &term_, nullptr);
  }

 private:
  struct sigaction int_ {};
  struct sigaction term_ {};
};

// Waits on the main thread pump, with the user's input held back: a click
// must not re-enter the player while it waits for itself.
bool PumpingWait(TManualResetEvent& event, std::chrono::milliseconds slice) {
  if (event.WaitFor(slice)) return true;
  if (IsMainThread()) ProcessMessages(true);
  return false;
}

}  // namespace

std::shared_ptr<TSDLEventPoster> TCustomPlayer::Poster() const {
  std::lock_guard lock(posterMutex_);
  return poster_;
}

bool TCustomPlayer::PostEvent(uint8_t type, void* data1) {
  return Poster()->Post(type, data1);
}

void TCustomPlayer::PushQuitEvent() {
  PostEvent(kQuitEvent, VideoState());
}

bool TCustomPlayer::VideoStateOpen() {
  std::lock_guard lock(FDataLock);
  return VideoState() != nullptr;
}

// ---- open

bool TCustomPlayer::Open(const TPathFileName& fileName, HWND screenHandle, bool paused) {
  if (!FFLoader().Loaded(TLibraries::All())) {
    ReportError("libav not loaded.", true);
    return false;
  }
  if (!SDLLibLoaded()) {
    ReportError("sdl not loaded.", true);
    return false;
  }
  FLoading = true;
  const bool opened = OpenInSDL(fileName, screenHandle, paused);
  FLoading = false;
  return opened;
}

bool TCustomPlayer::OpenInSDL(const TPathFileName& fileName, HWND screenHandle, bool paused) {
  Stop(true);
  JoinPlayThread();
  {
    std::lock_guard lock(FDisplayRectLock);
    FDisplayRect = {};
  }
  // A window id that no live host offers may name a window that is gone.
  bool validWindow = true;
  bool drawsOnX11 = false;
  if (screenHandle != 0) {
    CallInMainThread([&] {
      const TPlayerHost* host = FindPlayerHost(screenHandle);
      validWindow = host != nullptr;
      drawsOnX11 = host && host->DrawsOnX11();
    });
  }
  bool started = false;
  std::string reason = "invalid window";
  {
    std::lock_guard lock(SDLLoaderLock());
    SetSDLDrivers(FAudioDriver, FVideoDriver);
    // SDL draws into a host window through X11; elsewhere only its dummy
    // driver can pretend to.
    if (validWindow && (screenHandle == 0 || drawsOnX11 || RequestedVideoDriver() == "dummy")) {
      started = InitSDL(screenHandle);
      if (!started) reason = sdl_.SDL_GetError();
    }
  }
  if (!started) {
    ReportError(Format("Could not initialize SDL with ScreenHandle(%lu): %s", screenHandle, reason), true);
    return false;
  }
  if (Fdisplay_disable) {
    Fvideo_disable = true;
  } else {
    const SDL_VideoInfo* info = sdl_.SDL_GetVideoInfo();
    if (!info) {
      ReportError("SDL_GetVideoInfo() failed", true);
      QuitSDL();
      return false;
    }
    Ffs_screen_width = info->current_w;
    Ffs_screen_height = info->current_h;
    FDisplayBitsPixel = info->vfmt ? info->vfmt->BitsPerPixel : 0;
  }
  Fflush_pkt = AVPacket{};
  Fflush_pkt.pts = Fflush_pkt.dts = AV_NOPTS_VALUE;
  Fflush_pkt.pos = -1;
  Fflush_pkt.data = kFlushText;
  Fflush_pkt.size = 0;
  for (Uint8 type : {Uint8(SDL_ACTIVEEVENT), Uint8(SDL_MOUSEMOTION), Uint8(SDL_SYSWMEVENT), Uint8(SDL_USEREVENT)})
    sdl_.SDL_EventState(type, SDL_IGNORE);

  if (!engine_->StreamOpen(fileName, Ffile_iformat, paused)) {
    QuitSDL();
    return false;
  }
  Finput_filename = fileName;
  FScreenHandle = screenHandle;
  if (TVideoState* vs = VideoState(); vs && vs->ic) FDecoder.SetFileHandle(vs->ic);
  if (FTriggerEventInMainThread)
    CallInMainThread([this] { DoFileOpen(); });
  else
    DoFileOpen();

  JoinEventThread();
  StartEventThread();
  FLooping = false;
  FStopEvent.Reset();
  try {
    playThread_ = std::thread([this] { PlayThreadExecute(); });
  } catch (const std::system_error&) {
    ReportError("SDL_CreateThread() failed.", true);
    {
      std::lock_guard lock(FDataLock);
      engine_->CloseVideoState();
    }
    FStopEvent.Set();
    return false;
  }
  while (!FLooping)
    if (FStopEvent.WaitFor(10ms)) break;
  if (!FLooping) {
    ReportError("SDL_CreateThread() failed.", true);
    return false;
  }
  return true;
}

// ---- SDL start and end

bool TCustomPlayer::InitSDL(HWND screenHandle) {
  // No SDL_INIT_TIMER: the player sets no SDL timer, and SDL's timer thread
  // would wake every millisecond for the whole playback.
  Uint32 flags = SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE;
  if (!Faudio_disable) flags |= SDL_INIT_AUDIO;
  auto poster = std::make_shared<TSDLEventPoster>();
  bool started;
  xErrors_.Install(sdlLoader_.Handle());
  {
    TScopedWindowId windowId(screenHandle);
    TSavedSignals signals;
    started = poster->StartUp([&] { return sdl_.SDL_Init(flags) == 0; }, sdl_.SDL_PushEvent);
  }
  if (!started) {
    xErrors_.Restore();
    return false;
  }
  {
    std::lock_guard lock(posterMutex_);
    poster_ = poster;
  }
  char name[256];
  if (sdl_.SDL_AudioDriverName(name, sizeof name))
    FFLogger().Log(this, llDebug, std::string("using audio driver: ") + name);
  if (sdl_.SDL_VideoDriverName(name, sizeof name))
    FFLogger().Log(this, llDebug, std::string("using video driver: ") + name);
  attachedHost_ = screenHandle;
  if (screenHandle != 0) {
    const bool hijack = FHijackWndProc;
    auto attach = [screenHandle, poster, hijack] {
      if (TPlayerHost* host = FindPlayerHost(screenHandle)) host->AttachPlayback(poster, hijack);
    };
    if (IsMainThread())
      attach();
    else
      PostToMainThread(attach);
  }
  return true;
}

void TCustomPlayer::QuitSDL() {
  const std::shared_ptr<TSDLEventPoster> poster = Poster();
  const bool wasUp = poster->ShutDown([this] {
    if (sdl_.SDL_Quit) sdl_.SDL_Quit();
  });
  if (wasUp) {
    xErrors_.Restore();
    if (attachedHost_ != 0) {
      // The host lets Qt paint the window again once it is told, on its thread.
      PostToMainThread([host = attachedHost_, poster] {
        if (TPlayerHost* h = FindPlayerHost(host)) h->DetachPlayback(poster.get());
      });
      attachedHost_ = 0;
    }
  }
  ResetState();
}

// ---- stop

void TCustomPlayer::Stop(bool waitForStop) {
  bool hadPlayback = false;
  {
    std::lock_guard lock(FDataLock);
    if (TVideoState* vs = VideoState()) {
      hadPlayback = true;
      if (vs->paused) {
        engine_->StreamTogglePause();
        Fstep = false;
      }
      PushQuitEvent();
    } else {
      FLastRead = 0;
      engine_->CancelStreamOpen();
    }
  }
  if (!waitForStop || !playThread_.joinable()) return;
  if (!WaitForStop()) return;
  JoinPlayThread();
  if (hadPlayback) QuitSDL();
}

bool TCustomPlayer::WaitForStop() {
  int attempts = 1;
  std::optional<std::chrono::steady_clock::time_point> forcedAt;
  for (;;) {
    if (PumpingWait(FStopEvent, 100ms)) return true;
    if (forcedAt) {
      if (std::chrono::steady_clock::now() - *forcedAt < kForcedCloseGrace) continue;
      ReportError("The play thread did not stop; it is left to end on its own.", false);
      return false;
    }
    if (!LockData(100)) continue;
    std::lock_guard lock(FDataLock, std::adopt_lock);
    TVideoState* vs = VideoState();
    ++attempts;
    if (!vs || (attempts > 10 && vs->Reading) || attempts > 20) {
      // The play thread still closes the playback and quits SDL itself:
      // it may be inside SDL right now.
      if (vs) vs->abort_request = 1;
      forcedAt = std::chrono::steady_clock::now();
    }
    PushQuitEvent();
  }
}

void TCustomPlayer::JoinPlayThread() {
  if (!playThread_.joinable()) return;
  while (!PumpingWait(FStopEvent, 10ms)) {
  }
  playThread_.join();
}

// ---- the play thread

void TCustomPlayer::PlayThreadExecute() {
  playThreadId_ = std::this_thread::get_id();
  SetPlayState(psPlay);
  try {
    EventLoop();
  } catch (const std::exception& e) {
    FFLogger().Log(this, llFatal, std::string("PlayThread Exception: ") + e.what());
    std::lock_guard lock(FDataLock);
    engine_->CloseVideoState();
  }
  SetPlayState(psStop);
  playThreadId_ = std::thread::id();
  FStopEvent.Set();
}

void TCustomPlayer::EventLoop() {
  // false leaves the loop.
  using THandler = bool (*)(TCustomPlayer&, TVideoState&, const SDL_Event&);
  struct TEventRow {
    Uint8 type;
    THandler handle;
  };
  static const TEventRow kEvents[] = {
      {kSDLQuitEvent,
       [](TCustomPlayer& p, TVideoState&, const SDL_Event&) { return p.engine_->CloseVideoState(), false; }},
      {kQuitEvent,
       [](TCustomPlayer& p, TVideoState&, const SDL_Event&) { return p.engine_->CloseVideoState(), false; }},
      {kSDLResizeEvent,
       [](TCustomPlayer& p, TVideoState& vs, const SDL_Event& e) {
         p.HandleResize(&vs, e.resize.w, e.resize.h);
         return true;
       }},
      {kSDLExposeEvent,
       [](TCustomPlayer& p, TVideoState& vs, const SDL_Event&) {
         if (vs.paused)
           p.engine_->VideoRefresh(false);
         else
           p.engine_->VideoDisplay();
         return true;
       }},
      {kAllocEvent,
       [](TCustomPlayer& p, TVideoState&, const SDL_Event&) {
         p.engine_->VideoOpen(false);
         // A picture that cannot be shown ends the playback.
         p.engine_->AllocPicture();
         return p.engine_->VideoState() != nullptr;
       }},
      {kRefreshEvent,
       [](TCustomPlayer& p, TVideoState& vs, const SDL_Event&) {
         p.engine_->VideoRefresh(true);
         vs.refresh = 0;
         return true;
       }},
      {kAspectEvent,
       [](TCustomPlayer& p, TVideoState&, const SDL_Event&) {
         p.engine_->VideoOpen(true);
         p.engine_->VideoDisplay();
         return true;
       }},
      {kAudioDisplayEvent,
       [](TCustomPlayer& p, TVideoState& vs, const SDL_Event&) {
         p.SetShowMode((p.FShowMode + 1) % 3);
         p.FillDisplayArea(&vs);
         return true;
       }},
  };

  FLooping = true;
  const std::shared_ptr<TSDLEventPoster> poster = Poster();
  const int windowFd = WindowEventsFd(sdl_);
  for (;;) {
    SDL_Event event{};
    const bool got = WaitEvent(poster.get(), windowFd, event);
    std::lock_guard lock(FDataLock);
    TVideoState* vs = VideoState();
    if (!vs) {
      QuitSDL();
      return;
    }
    if (!got) {
      // SDL's queue is gone: nothing more can arrive.
      engine_->CloseVideoState();
      return;
    }
    for (const TEventRow& row : kEvents) {
      if (row.type != event.type) continue;
      if (!row.handle(*this, *vs, event)) return;
      break;
    }
  }
}

// SDL_WaitEvent looks at SDL's queue every 10 ms, so a refresh posted for a
// picture due now would wait for the next look, and the looks wake the thread
// a hundred times a second: the player's own posts wake this wait at once,
// and so does data on the X connection. The pump reads all the connection
// holds, so what the server sends after it makes the descriptor ready. The
// longer look is a safety net for what that misses; without an X connection
// window events come within 10 ms as before.
bool TCustomPlayer::WaitEvent(TSDLEventPoster* poster, int windowFd, SDL_Event& event) {
  if (!poster) return sdl_.SDL_WaitEvent(&event) != 0;
  const auto look = windowFd >= 0 ? 250ms : 10ms;
  for (;;) {
    const uint64_t seen = poster->Posts();
    sdl_.SDL_PumpEvents();
    const int got = sdl_.SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_ALLEVENTS);
    if (got != 0) return got > 0;
    poster->WaitForPost(seen, look, windowFd);
  }
}

void TCustomPlayer::HandleResize(TVideoState* vs, int width, int height) {
  Fscreen = sdl_.SDL_SetVideoMode(width, height, VideoModeBitsPixel(), kVideoModeFlags);
  Fscreen_width = width;
  Fscreen_height = height;
  vs->width = width;
  vs->height = height;
  if (vs->paused) engine_->VideoRefresh(false);
}

void TCustomPlayer::FillDisplayArea(TVideoState* vs) {
  if (!Fscreen) return;
  SDL_Rect area{Sint16(vs->xleft), Sint16(vs->ytop), Uint16(vs->width), Uint16(vs->height)};
  sdl_.SDL_FillRect(Fscreen, &area, sdl_.SDL_MapRGB(Fscreen->format, 0, 0, 0));
  sdl_.SDL_UpdateRect(Fscreen, vs->xleft, vs->ytop, Uint32(vs->width), Uint32(vs->height));
}

void TCustomPlayer::SetShowMode(int mode) {
  FShowMode = mode;
  if (TVideoState* vs = VideoState()) vs->show_mode = mode;
}

// ---- pausing, stepping, seeking

void TCustomPlayer::Pause() {
  std::lock_guard lock(FDataLock);
  TVideoState* vs = VideoState();
  if (!vs || vs->paused) return;
  engine_->StreamTogglePause();
  Fstep = false;
  SetPlayState(psPause);
}

void TCustomPlayer::Resume() {
  std::lock_guard lock(FDataLock);
  TVideoState* vs = VideoState();
  if (!vs || !vs->paused) return;
  engine_->StreamTogglePause();
  Fstep = false;
  SetPlayState(psResume);
}

void TCustomPlayer::TogglePause() {
  std::lock_guard lock(FDataLock);
  TVideoState* vs = VideoState();
  if (!vs) return;
  engine_->StreamTogglePause();
  Fstep = false;
  SetPlayState(vs->paused ? psPause : psResume);
}

void TCustomPlayer::StepToNextFrame() {
  std::lock_guard lock(FDataLock);
  TVideoState* vs = VideoState();
  if (!vs) return;
  if (vs->paused) engine_->StreamTogglePause();
  if (!Fstep.exchange(true)) SetPlayState(psStep);
}

void TCustomPlayer::FlushQueue() {
  std::lock_guard lock(FDataLock);
  if (TVideoState* vs = VideoState()) vs->flush_req = 1;
}

void TCustomPlayer::ToggleAudioDisplay() {
  // Drawing belongs to the play thread.
  std::lock_guard lock(FDataLock);
  if (TVideoState* vs = VideoState()) PostEvent(kAudioDisplayEvent, vs);
}

int64_t TCustomPlayer::SeekTarget(const TVideoState& vs, int64_t pts) const {
  int64_t target = vs.Duration > 0 && vs.Duration < pts ? vs.Duration : pts;
  if (vs.ic && vs.ic->start_time != AV_NOPTS_VALUE) {
    target += vs.ic->start_time;
    // The first picture of a file that starts late is due half a frame early.
    if (pts == 0) target -= std::llround(vs.frame_delay / 2 * 1000000);
  }
  return target;
}

void TCustomPlayer::Seek(int64_t pts, TSeekFlags seekFlags, bool waitForSeekEnd) {
  if (pts == AV_NOPTS_VALUE) return;
  int64_t target;
  {
    std::lock_guard lock(FDataLock);
    TVideoState* vs = VideoState();
    if (!vs) return;
    target = seekFlags.Contains(sfByte) ? pts : SeekTarget(*vs, pts);
  }
  engine_->StreamSeek(target, 0, SeekFlagsToAVFlags(seekFlags), waitForSeekEnd);
}

void TCustomPlayer::Seek(double deltaSeconds, TSeekFlags seekFlags, bool waitForSeekEnd) {
  int64_t position;
  int64_t relative;
  {
    std::lock_guard lock(FDataLock);
    TVideoState* vs = VideoState();
    if (!vs) return;
    if (seekFlags.Contains(sfByte)) {
      const int64_t bitRate = vs->ic ? vs->ic->bit_rate : 0;
      const double increment = bitRate ? deltaSeconds * double(bitRate) / 8 : deltaSeconds * 180000;
      const int64_t here = vs->ic && vs->ic->pb ? ff::avformat.avio_seek(vs->ic->pb, 0, SEEK_CUR) : 0;
      position = std::llround(double(here) + increment);
      relative = std::llround(increment);
    } else {
      const double clock = vs->video_st ? engine_->GetVideoClock() : engine_->GetMasterClock();
      position = std::llround((clock + deltaSeconds) * 1000000);
      relative = std::llround(deltaSeconds * 1000000);
    }
  }
  engine_->StreamSeek(position, relative, SeekFlagsToAVFlags(seekFlags), waitForSeekEnd);
}

}  // namespace vq::player
