// The play thread's drawing: the video mode, the overlays, the picture in its
// rectangle; the refresh thread and its ticks; the end of a playback's
// pictures.
#include "player/video/display.h"

#include <cmath>

#include "engine/services/fflog.h"
#include "player/customplayer.h"
#include "player/playback/ffplayengine.h"
#include "player/video/refresh.h"
#include "player/video/subtitleblend.h"

namespace vq::player {

namespace {

using namespace std::chrono_literals;

// SDL_HWSURFACE | SDL_ASYNCBLIT | SDL_HWACCEL, with SDL_RESIZABLE or SDL_FULLSCREEN.
constexpr Uint32 kWindowedFlags = 0x115;
constexpr Uint32 kFullScreenFlags = 0x80000105;
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;

class TEngineRefresh : public TRefreshSink {
 public:
  TEngineRefresh(TFFPlayEngine& engine, TCustomPlayer& player, TVideoState& vs,
                 const std::function<void(const TPictureShown&)>& observer)
      : engine_(engine), player_(player), vs_(vs), observer_(observer) {}
  void Display(bool head) override { engine_.DisplayPicture(vs_, head); }
  void CheckPosition() override { player_.CheckPosition(); }
  void Shown(const TQueuedPicture& vp, double now) override {
    if (!observer_) return;
    TPictureShown shown;
    shown.pts = vp.pts;
    shown.due = vp.display_time;
    shown.shownAt = now;
    shown.audioClock = GetAudioClock(vs_);
    shown.masterClock = GetMasterClock(vs_);
    observer_(shown);
  }
  void FreeSubtitle(TQueuedSubtitle& sp) override { ff::avcodec.avsubtitle_free(&sp.subtitle); }

 private:
  TFFPlayEngine& engine_;
  TCustomPlayer& player_;
  TVideoState& vs_;
  const std::function<void(const TPictureShown&)>& observer_;
};

// The overlay covers only the picture's rectangle: what lies around it keeps
// whatever the window last showed there (an earlier, larger picture; a window
// that covered the panel) unless it is painted.
void PaintBars(TSDLTable& sdl, SDL_Surface* screen, const SDL_Rect& area, const SDL_Rect& picture) {
  const int right = picture.x + picture.w;
  const int bottom = picture.y + picture.h;
  const int areaRight = area.x + area.w;
  const int areaBottom = area.y + area.h;
  const SDL_Rect bars[4] = {
      {area.x, area.y, area.w, Uint16(std::max(0, picture.y - area.y))},
      {area.x, Sint16(bottom), area.w, Uint16(std::max(0, areaBottom - bottom))},
      {area.x, picture.y, Uint16(std::max(0, picture.x - area.x)), picture.h},
      {Sint16(right), picture.y, Uint16(std::max(0, areaRight - right)), picture.h},
  };
  const Uint32 black = sdl.SDL_MapRGB(screen->format, 0, 0, 0);
  for (SDL_Rect bar : bars) {
    if (bar.w == 0 || bar.h == 0) continue;
    sdl.SDL_FillRect(screen, &bar, black);
    // SDL clips the rectangle to the surface; an empty one would update it all.
    if (bar.w != 0 && bar.h != 0) sdl.SDL_UpdateRect(screen, bar.x, bar.y, bar.w, bar.h);
  }
}

bool SameRect(const SDL_Rect& a, const SDL_Rect& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

}  // namespace

float PictureAspect(float forced, int areaWidth, int areaHeight, AVRational sampleAspect, int pictureWidth,
                    int pictureHeight) {
  if (forced < 0 && areaWidth != 0 && areaHeight != 0) return float(areaWidth) / float(areaHeight);
  if (forced > 0) return forced;
  float aspect = sampleAspect.num != 0 && sampleAspect.den != 0 ? float(sampleAspect.num) / float(sampleAspect.den) : 0;
  if (aspect <= 0) aspect = 1.0f;
  if (pictureHeight > 0) aspect *= float(pictureWidth) / float(pictureHeight);
  return aspect;
}

SDL_Rect PictureRect(int xleft, int ytop, int areaWidth, int areaHeight, float aspect) {
  // Halves round to the even neighbour (the default rounding mode).
  int height = areaHeight;
  int width = int(std::nearbyint(double(height) * aspect)) & ~1;
  if (width > areaWidth) {
    width = areaWidth;
    height = int(std::nearbyint(double(width) / aspect)) & ~1;
  }
  const int x = (areaWidth - width) / 2;
  const int y = (areaHeight - height) / 2;
  return SDL_Rect{Sint16(xleft + x), Sint16(ytop + y), Uint16(std::max(width, 1)), Uint16(std::max(height, 1))};
}

// ---- the refresh

void TFFPlayEngine::RefreshLoop(TVideoState& vs) {
  TPictureQueue& q = vs.pictq;
  // False when SDL's queue is full or down: the next round tries again.
  auto ask = [&] {
    if (vs.refresh == 1) return false;
    vs.refresh = 1;
    if (player_.PostEvent(kRefreshEvent, &vs)) return true;
    vs.refresh = 0;
    return false;
  };
  while (!vs.abort_request) {
    // A visualisation is drawn at its own pace, never in a busy loop.
    if (vs.audio_open && vs.show_mode != 0) {
      ask();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, player_.EngineOptions().rdftspeed)));
      continue;
    }
    std::unique_lock lock(q.mutex);
    const uint64_t wakes = q.wakes;
    TRefreshWait next = NextRefresh(q.DueTimes(), vs.refresh != 0, NowSeconds());
    if (next.ask) {
      lock.unlock();
      if (!ask()) next.wait = kRefreshTick;
      lock.lock();
    }
    q.refresh_cond.wait_for(lock, std::chrono::duration<double>(next.wait),
                            [&] { return vs.abort_request || q.wakes != wakes; });
  }
}

void TFFPlayEngine::VideoRefresh(bool advance) {
  TVideoState* vs = state_;
  if (!vs) return;
  TEngineRefresh sink(*this, player_, *vs, observer_);
  VideoRefreshAt(*vs, advance, NowSeconds(), player_.EngineOptions().framedrop, sink);
}

// ---- the video mode and the overlays

int TFFPlayEngine::OpenVideoMode(TVideoState& vs, bool force) {
  TCustomPlayer& p = player_;
  const bool fullScreen = p.EngineOptions().is_full_screen;
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  if (fullScreen && p.FullScreenWidth() > 0) {
    width = p.FullScreenWidth();
    height = p.FullScreenHeight();
  } else if (!fullScreen && p.ScreenWidth() > 0) {
    width = p.ScreenWidth();
    height = p.ScreenHeight();
  } else {
    std::lock_guard lock(vs.pictq.mutex);
    if (vs.pictq.sink_width > 0) {
      width = vs.pictq.sink_width & ~1;
      height = vs.pictq.sink_height & ~1;
    }
  }
  const SDL_Surface* screen = p.Screen();
  if (!force && screen && screen->w == vs.width && screen->w == width && screen->h == vs.height && screen->h == height)
    return 0;
  SDL_Surface* opened =
      p.SDL().SDL_SetVideoMode(width, height, p.VideoModeBitsPixel(), fullScreen ? kFullScreenFlags : kWindowedFlags);
  p.SetScreen(opened);
  if (!opened) {
    p.ReportError("SDL: could not set video mode.", false);
    return -1;
  }
  if (p.ScreenHandle() == 0) p.SDL().SDL_WM_SetCaption("FFPlayer", "FFPlayer");
  vs.width = opened->w;
  vs.height = opened->h;
  return 0;
}

void TFFPlayEngine::VideoOpen(bool force) {
  if (TVideoState* vs = state_) OpenVideoMode(*vs, force);
}

void TFFPlayEngine::AllocPicture() {
  TVideoState* vs = state_;
  if (!vs) return;
  TCustomPlayer& p = player_;
  TPictureQueue& q = vs->pictq;
  int width;
  int height;
  TQueuedPicture* vp;
  {
    std::lock_guard lock(q.mutex);
    vp = &q.entries[q.windex];
    width = q.wanted_width;
    height = q.wanted_height;
  }
  if (vp->overlay) p.SDL().SDL_FreeYUVOverlay(vp->overlay);
  vp->overlay = nullptr;
  vp->width = width;
  vp->height = height;
  p.SetFrameSize(width, height);
  // Without a video mode there is nothing to make an overlay for.
  if (SDL_Surface* screen = p.Screen())
    vp->overlay = p.SDL().SDL_CreateYUVOverlay(width, height, SDL_YV12_OVERLAY, screen);
  if (!vp->overlay) {
    FFLogger().LogFmt(&p, llFatal,
                      "Error: the video system does not support an image size of %dx%d pixels. Try using -lowres or "
                      "-vf \"scale=w:h\" to reduce the image size.",
                      width, height);
    CloseVideoState();
    return;
  }
  {
    std::lock_guard lock(q.mutex);
    vp->allocated = true;
  }
  q.cond.notify_all();
}

// ---- drawing

void TFFPlayEngine::VideoDisplay() {
  if (TVideoState* vs = state_) DisplayPicture(*vs, false);
}

void TFFPlayEngine::DisplayPicture(TVideoState& vs, bool head) {
  if (!player_.Screen()) OpenVideoMode(vs, false);
  // A refused mode leaves nothing to draw on.
  if (!player_.Screen()) return;
  if (vs.audio_st && vs.show_mode != 0) {
    VideoAudioDisplay(vs);
  } else if (vs.video_st) {
    // A redraw shows the picture shown last, never one not yet due.
    if (head) vs.pictq.cindex = vs.pictq.rindex;
    VideoImageDisplay(vs, vs.pictq.cindex, !head);
  }
}

// The subtitle that has begun by the picture's time goes into its overlay,
// once: the overlay keeps it until the slot is filled again.
void TFFPlayEngine::BlendDueSubtitle(TVideoState& vs, TQueuedPicture& vp) {
  TSubtitleQueue& sq = vs.subpq;
  if (sq.size == 0) return;
  TQueuedSubtitle& sp = sq.entries[sq.rindex];
  if (sp.serial == vp.blended_subtitle || sp.pts + sp.subtitle.start_display_time / 1000.0 > vp.pts) return;
  player_.SDL().SDL_LockYUVOverlay(vp.overlay);
  TAVPicture view;
  const int order[3] = {0, 2, 1};
  for (int plane = 0; plane < 3; ++plane) {
    view.data[plane] = vp.overlay->pixels[order[plane]];
    view.linesize[plane] = vp.overlay->pitches[order[plane]];
  }
  for (unsigned i = 0; i < sp.subtitle.num_rects; ++i) {
    const AVSubtitleRect* r = sp.subtitle.rects[i];
    if (!r->data[0] || !r->data[1]) continue;
    TSubtitleBitmap bitmap{
        r->x, r->y, r->w, r->h, r->data[0], r->linesize[0], reinterpret_cast<const uint32_t*>(r->data[1])};
    BlendSubRect(view, bitmap, vp.overlay->w, vp.overlay->h);
  }
  player_.SDL().SDL_UnlockYUVOverlay(vp.overlay);
  vp.blended_subtitle = sp.serial;
}

void TFFPlayEngine::VideoImageDisplay(TVideoState& vs, int slot, bool redraw) {
  TPictureQueue& q = vs.pictq;
  TQueuedPicture& vp = q.entries[slot];
  if (!vp.overlay) return;
  AVRational sampleAspect;
  {
    std::lock_guard lock(q.mutex);
    sampleAspect = vp.sample_aspect;
  }
  const float aspect = PictureAspect(player_.AspectRatio(), vs.width, vs.height, sampleAspect, vp.width, vp.height);
  if (vs.subtitle_st) BlendDueSubtitle(vs, vp);
  SDL_Rect rect = PictureRect(vs.xleft, vs.ytop, vs.width, vs.height, aspect);
  const SDL_Rect area{Sint16(vs.xleft), Sint16(vs.ytop), Uint16(vs.width), Uint16(vs.height)};
  // The bars are painted once for each new rectangle or area, and again on
  // every redraw (an expose): never per picture.
  if (redraw || !SameRect(rect, drawnRect_) || !SameRect(area, drawnArea_))
    PaintBars(player_.SDL(), player_.Screen(), area, rect);
  drawnRect_ = rect;
  drawnArea_ = area;
  player_.SetDisplayRect(rect);
  player_.SDL().SDL_DisplayYUVOverlay(vp.overlay, &rect);
}

void TFFPlayEngine::UseShownPicture(const std::function<void(const TShownPicture&)>& use) {
  TVideoState* vs = state_;
  if (!vs) return;
  const TQueuedPicture& vp = vs->pictq.entries[vs->pictq.cindex];
  if (!vp.overlay) return;
  TShownPicture shown;
  shown.pts = vp.pts;
  shown.width = vp.width;
  shown.height = vp.height;
  shown.hasPlanes = true;
  const int order[3] = {0, 2, 1};
  for (int plane = 0; plane < 3; ++plane) {
    shown.planes.data[plane] = vp.overlay->pixels[order[plane]];
    shown.planes.linesize[plane] = vp.overlay->pitches[order[plane]];
  }
  use(shown);
}

// ---- the end

// The threads are gone: what they left in the queues goes too.
void TFFPlayEngine::StreamClose(TVideoState& vs) {
  for (TQueuedPicture& vp : vs.pictq.entries) {
    if (vp.overlay) player_.SDL().SDL_FreeYUVOverlay(vp.overlay);
    vp.overlay = nullptr;
  }
  if (vs.rdft) ff::avcodec.av_rdft_end(vs.rdft);
  vs.rdft = nullptr;
  ff::avutil.av_freep(&vs.rdft_data);
  TSubtitleQueue& sq = vs.subpq;
  while (sq.size > 0) {
    ff::avcodec.avsubtitle_free(&sq.entries[sq.rindex].subtitle);
    sq.rindex = (sq.rindex + 1) % TSubtitleQueue::kSlots;
    --sq.size;
  }
}

}  // namespace vq::player
