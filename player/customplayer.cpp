// The player's construction, libraries, properties, hooks and the pictures it
// hands out. Opening, stopping and the play thread are in playercontrol.cpp;
// play events and the position check in playerevents.cpp.
#include "player/customplayer.h"

#include <cmath>
#include <cstdlib>

#include "engine/binding/ffapi.h"
#include "engine/binding/ffload.h"
#include "engine/services/engineerror.h"
#include "engine/services/fflog.h"
#include "engine/services/mainthread.h"
#include "player/eventhandlers.h"
#include "player/sdl/sdlenvironment.h"

namespace vq::player {

TCustomPlayer::TCustomPlayer(TPlaybackEngineFactory engineFactory)
    : poster_(std::make_shared<TSDLEventPoster>()),
      Fstart_time(AV_NOPTS_VALUE),
      FLastPTS(AV_NOPTS_VALUE),
      FPlayTime(AV_NOPTS_VALUE),
      handlers_(std::make_unique<TEventHandlers>()) {
  // What "default driver" means is the process's own setting, taken before
  // any player changes it.
  StartingSDLEnvironment();
  engine_ = engineFactory ? engineFactory(*this) : MakeFFPlayEngine(*this);
  ResetState();
}

TCustomPlayer::~TCustomPlayer() {
  {
    std::lock_guard lock(handlers_->mutex);
    handlers_->onPosition = nullptr;
    handlers_->onState = nullptr;
    handlers_->onAudioHook = nullptr;
    handlers_->onVideoHook = nullptr;
    handlers_->onFrameHook = nullptr;
  }
  Stop(true);
  JoinPlayThread();
  JoinEventThread();
  if (optionsReady_ && FFLoader().Loaded(avUtil)) UninitOptions(FOptions);
  // The engine may hold library objects and SDL entry points: it goes first.
  engine_.reset();
}

// ---- libraries

bool TCustomPlayer::AVLibLoaded() const {
  return FFLoader().Loaded(TLibraries::All()) && (!FAutoLoadSDL || SDLLibLoaded());
}

bool TCustomPlayer::LoadAVLib(const TPathFileName& path, bool autoLoadSDL) {
  FFLoader().SetLibraryPath(path);
  if (!FFLoader().Load(TLibraries::All())) {
    std::lock_guard lock(lastErrMutex_);
    FLastErrMsg = FFLoader().LastErrMsg();
    return false;
  }
  // A playback may be using the options: set them up only once.
  if (!optionsReady_) {
    InitOptions(FOptions, FEngineOptions.sws_flags);
    optionsReady_ = true;
  }
  FAutoLoadSDL = autoLoadSDL;
  return autoLoadSDL ? LoadSDLLib(path, kSDLLibraryName) : true;
}

void TCustomPlayer::UnloadAVLib() {
  // The playback's threads run library code.
  Stop(true);
  JoinPlayThread();
  if (optionsReady_ && FFLoader().Loaded(avUtil)) UninitOptions(FOptions);
  optionsReady_ = false;
  FFLoader().Unload(TLibraries::All());
  if (FAutoLoadSDL) UnloadSDLLib();
}

bool TCustomPlayer::LoadSDLLib(const TPathFileName& path, const TPathFileName& file) {
  if (!sdlLoader_.Load(path, file)) {
    ClearSDLEntries();
    std::lock_guard lock(lastErrMutex_);
    FLastErrMsg = sdlLoader_.LastErrMsg();
    return false;
  }
  // The same library again keeps the table (and what the play thread reads).
  if (sdlLoader_.Handle() != boundHandle_) BindSDLEntries();
  return true;
}

void TCustomPlayer::UnloadSDLLib() {
  Stop(true);
  JoinPlayThread();
  sdlLoader_.Unload();
  ClearSDLEntries();
}

void TCustomPlayer::BindSDLEntries() {
  sdl_ = sdlLoader_.Table();
  boundHandle_ = sdlLoader_.Handle();
}

void TCustomPlayer::ClearSDLEntries() {
  sdl_ = {};
  boundHandle_ = nullptr;
}

bool TCustomPlayer::opt_default(const std::string& opt, const std::string& arg) {
  if (!FFLoader().Loaded(TLibraries::All())) {
    ReportError("libav not loaded.", true);
    return false;
  }
  if (!optionsReady_) {
    InitOptions(FOptions, FEngineOptions.sws_flags);
    optionsReady_ = true;
  }
  return OptDefault(FOptions, opt.c_str(), arg.c_str());
}

// ---- per-play state

void TCustomPlayer::ResetState() {
  Fscreen = nullptr;
  FState = psStop;
  FLastPTS = AV_NOPTS_VALUE;
  FCurrentPTS = -1;
  Fstep = false;
  for (int& wanted : FEngineOptions.wanted_stream) wanted = -1;
  FEngineOptions.seek_by_bytes = -1;
  // An Open in progress keeps what its caller set up for it.
  if (!FLoading) {
    Fstart_time = AV_NOPTS_VALUE;
    FPlayTime = AV_NOPTS_VALUE;
    FRepeatType = rtRewind;
    FVerticalFlip = false;
    Fframe_pix_fmt = -1;
    // The options belong to the caller's thread; the play thread leaves them.
    if (optionsReady_ && !OnPlayThread() && FFLoader().Loaded(avUtil)) InitOptions(FOptions, FEngineOptions.sws_flags);
  }
  FSeekEvent.Set();
  FSeeking = false;
}

TVideoState* TCustomPlayer::VideoState() const {
  return engine_ ? engine_->VideoState() : nullptr;
}

bool TCustomPlayer::LockData(int timeoutMs) {
  // Tries in short steps rather than through try_lock_for: the library waits
  // there in pthread_mutex_clocklock, which today's thread sanitizer does not
  // intercept, so it would miss the lock and report every unlock after it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!FDataLock.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void TCustomPlayer::ReportError(const std::string& message, bool setLastError) {
  FFLogger().Log(this, llError, message);
  if (setLastError) {
    std::lock_guard lock(lastErrMutex_);
    FLastErrMsg = message;
  }
}

void TCustomPlayer::SetLastErrMsg(const std::string& message) {
  std::lock_guard lock(lastErrMutex_);
  FLastErrMsg = message;
}

std::string TCustomPlayer::LastErrMsg() const {
  std::lock_guard lock(lastErrMutex_);
  return FLastErrMsg;
}

// ---- properties

bool TCustomPlayer::Paused() {
  std::lock_guard lock(FDataLock);
  TVideoState* vs = VideoState();
  return !vs || vs->paused;
}

void TCustomPlayer::SetAspectRatio(float value) {
  if (value == FAspectRatio) return;
  FAspectRatio = value;
  std::lock_guard lock(FDataLock);
  if (TVideoState* vs = VideoState()) PostEvent(kAspectEvent, vs);
}

void TCustomPlayer::SetFrameWidth(int value) {
  if (value % 2) throw EEngineError("Frame size must be a multiple of 2");
  Fframe_width = value;
}

void TCustomPlayer::SetFrameHeight(int value) {
  if (value % 2) throw EEngineError("Frame size must be a multiple of 2");
  Fframe_height = value;
}

void TCustomPlayer::SetFrameSize(int width, int height) {
  Fframe_width = width;
  Fframe_height = height;
}

std::string TCustomPlayer::ForceFormat() const {
  return Ffile_iformat ? Ffile_iformat->name : "";
}

void TCustomPlayer::SetForceFormat(const std::string& value) {
  if (!FFLoader().Loaded(TLibraries::All())) {
    ReportError("libav not loaded.", true);
    return;
  }
  if (value.empty()) {
    Ffile_iformat = nullptr;
    return;
  }
  const AVInputFormat* format = ff::avformat.av_find_input_format(value.c_str());
  if (!format) throw EEngineError("Unknown input format: " + value);
  Ffile_iformat = format;
}

void TCustomPlayer::SetForceFrameRate(const std::string& value) {
  if (value == FForceFrameRate) return;
  if (value.empty()) {
    FForceFrameRate.clear();
    return;
  }
  AVRational rate{0, 1};
  if (!FFLoader().Loaded(avUtil) || ff::avutil.av_parse_video_rate(&rate, value.c_str()) < 0 || rate.num <= 0 ||
      rate.den <= 0) {
    throw EEngineError("Incorrect frame rate: " + value);
  }
  FForceFrameRate = value;
  std::lock_guard lock(FDataLock);
  TVideoState* vs = VideoState();
  if (!vs || !vs->video_st) return;
  const AVRational old = ff::avformat.av_stream_get_codec_timebase(vs->video_st);
  FFLogger().LogFmt(this, llInfo, "Force stream %d frame rate: %2.2f (%d/%d) -> %2.2f (%d/%d)", vs->video_stream,
                    old.num ? double(old.den) / old.num : 0.0, old.den, old.num, double(rate.num) / rate.den, rate.num,
                    rate.den);
  vs->frame_delay = double(rate.den) / rate.num;
  vs->flush_req = 1;
}

void TCustomPlayer::SetStartTime(int64_t value) {
  if (value == Fstart_time) return;
  Fstart_time = value;
  if (value != AV_NOPTS_VALUE) Seek(value, {}, false);
}

int TCustomPlayer::VideoHookBitsPixel() const {
  EngineAssert(FRGBConverter.BitsPixel() == FHookConverter.BitsPixel(), "FFPlay",
               "The picture converters disagree on the bits per pixel");
  return FRGBConverter.BitsPixel();
}

void TCustomPlayer::SetVideoHookBitsPixel(int value) {
  FRGBConverter.SetBitsPixel(value);
  FHookConverter.SetBitsPixel(value);
}

int TCustomPlayer::StreamIndex(int TVideoState::*field) {
  std::lock_guard lock(FDataLock);
  TVideoState* vs = VideoState();
  return vs ? vs->*field : -1;
}

void TCustomPlayer::SelectStreamIndex(int TVideoState::*field, int mediaType, int value) {
  std::lock_guard lock(FDataLock);
  TVideoState* vs = VideoState();
  if (vs && vs->*field != value) engine_->SelectStream(mediaType, value);
}

void TCustomPlayer::SetVideoStreamIndex(int value) {
  SelectStreamIndex(&TVideoState::video_stream, AVMEDIA_TYPE_VIDEO, value);
}
void TCustomPlayer::SetAudioStreamIndex(int value) {
  SelectStreamIndex(&TVideoState::audio_stream, AVMEDIA_TYPE_AUDIO, value);
}
void TCustomPlayer::SetSubtitleStreamIndex(int value) {
  SelectStreamIndex(&TVideoState::subtitle_stream, AVMEDIA_TYPE_SUBTITLE, value);
}

int TCustomPlayer::VideoStreamIndex() {
  return StreamIndex(&TVideoState::video_stream);
}
int TCustomPlayer::AudioStreamIndex() {
  return StreamIndex(&TVideoState::audio_stream);
}
int TCustomPlayer::SubtitleStreamIndex() {
  return StreamIndex(&TVideoState::subtitle_stream);
}

// ---- events and hooks

void TCustomPlayer::SetOnState(TPlayStateEvent handler) {
  handlers_->Set(&TEventHandlers::onState, std::move(handler));
}
void TCustomPlayer::SetOnPosition(TPositionEvent handler) {
  handlers_->Set(&TEventHandlers::onPosition, std::move(handler));
}
void TCustomPlayer::SetOnFileOpen(TFileOpenEvent handler) {
  handlers_->Set(&TEventHandlers::onFileOpen, std::move(handler));
}
void TCustomPlayer::SetOnAudioHook(TAudioHookEvent handler) {
  handlers_->Set(&TEventHandlers::onAudioHook, std::move(handler));
}
void TCustomPlayer::SetOnVideoHook(TVideoHookEvent handler) {
  handlers_->Set(&TEventHandlers::onVideoHook, std::move(handler));
}
void TCustomPlayer::SetOnFrameHook(TFrameHookEvent handler) {
  handlers_->Set(&TEventHandlers::onFrameHook, std::move(handler));
}
void TCustomPlayer::SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent handler) {
  handlers_->Set(&TEventHandlers::onBeforeFindStreamInfo, std::move(handler));
}

void TCustomPlayer::DoFileOpen() {
  TVideoState* vs = VideoState();
  if (!vs) return;
  if (const TFileOpenEvent handler = handlers_->Get(&TEventHandlers::onFileOpen)) {
    const AVStream* video = vs->video_st;
    const bool hasPicture = video && video->codecpar->width > 0;
    const int width = hasPicture ? video->codecpar->width : -1;
    const int height = hasPicture ? video->codecpar->height : -1;
    int screenWidth = Fscreen_width;
    int screenHeight = Fscreen_height;
    handler(this, vs->IsImage2 ? 0 : vs->Duration, width, height, screenWidth, screenHeight);
    Fscreen_width = screenWidth;
    Fscreen_height = screenHeight;
  }
  if (FScreenHandle > 0 && (Fscreen_width == 0 || Fscreen_height == 0)) {
    // Hosts live on the main thread.
    CallInMainThread([this] {
      int width = 0;
      int height = 0;
      if (TPlayerHost* host = FindPlayerHost(FScreenHandle)) host->ClientSize(width, height);
      Fscreen_width = width;
      Fscreen_height = height;
    });
  }
}

void TCustomPlayer::DoBeforeFindStreamInfo(AVFormatContext* context) {
  if (const TBeforeFindStreamInfoEvent handler = handlers_->Get(&TEventHandlers::onBeforeFindStreamInfo))
    handler(this, context);
}

void TCustomPlayer::DoAudioHook(const TVideoState& vs, uint8_t* samples, int size, double pts) {
  if (!FAudioHook) return;
  const TAudioHookEvent handler = handlers_->Get(&TEventHandlers::onAudioHook);
  if (!handler) return;
  // The samples are the device's: its rate and channels describe them.
  handler(this, std::llround(1000000 * pts) - vs.StartTime, samples, size, vs.audio_freq, vs.audio_channels);
}

bool TCustomPlayer::DoVideoHook(const TAVPicture& source, const TAVPicture& destination, double pts, int width,
                                int height, AVPixelFormat sourceFormat, AVPixelFormat destinationFormat) {
  if (!FVideoHook) return false;
  const TVideoHookEvent handler = handlers_->Get(&TEventHandlers::onVideoHook);
  TVideoState* vs = VideoState();
  if (!handler || !vs) return false;
  if (!FHookConverter.PictureToRGB(source, sourceFormat, width, height, true)) {
    ReportError(FHookConverter.LastErrMsg(), false);
    return false;
  }
  bool update = true;
  try {
    handler(this, FHookConverter.Bitmap(), std::llround(1000000 * pts) - vs->StartTime, update);
  } catch (const std::exception& e) {
    ReportError(std::string("Error occurs OnVideoHook: ") + e.what(), false);
    return false;
  }
  if (!update) return false;
  FHookConverter.BitmapToRGB();
  if (!FHookConverter.RGBToPicture(destination, destinationFormat, width, height)) {
    ReportError(FHookConverter.LastErrMsg(), false);
    return false;
  }
  return true;
}

void TCustomPlayer::DoFrameHook(TAVPicture* picture, AVPixelFormat pixFmt, double pts, int width, int height) {
  if (!FFrameHook) return;
  const TFrameHookEvent handler = handlers_->Get(&TEventHandlers::onFrameHook);
  TVideoState* vs = VideoState();
  if (!handler || !vs) return;
  try {
    handler(this, picture, pixFmt, width, height, std::llround(1000000 * pts) - vs->StartTime);
  } catch (const std::exception& e) {
    ReportError(std::string("Error occurs OnFrameHook: ") + e.what(), false);
  }
}

// ---- pictures and the display rectangle

TBitmap& TCustomPlayer::CurrentFrame() {
  int64_t pts;
  return CurrentFrame(pts);
}

TBitmap& TCustomPlayer::CurrentFrame(int64_t& pts) {
  TBitmap& bitmap = FRGBConverter.Bitmap();
  pts = -1;
  // The play thread frees the pictures under the data lock.
  if (!LockData(100)) {
    bitmap.SetSize(0, 0);
    return bitmap;
  }
  std::lock_guard lock(FDataLock, std::adopt_lock);
  TVideoState* vs = VideoState();
  const AVStream* video = vs ? vs->video_st.load() : nullptr;
  if (!video) {
    bitmap.SetSize(0, 0);
    return bitmap;
  }
  bitmap.SetSize(video->codecpar->width, video->codecpar->height);
  engine_->UseShownPicture([&](const TShownPicture& shown) {
    pts = std::llround(1000000 * shown.pts) - vs->StartTime;
    if (shown.hasPlanes &&
        !FRGBConverter.PictureToRGB(shown.planes, AV_PIX_FMT_YUV420P, shown.width, shown.height, true)) {
      bitmap.SetSize(0, 0);
    }
  });
  return bitmap;
}

void TCustomPlayer::SetDisplayRect(const SDL_Rect& rect) {
  const TRect shown{rect.x, rect.y, rect.x + rect.w, rect.y + rect.h};
  std::lock_guard lock(FDisplayRectLock);
  if (shown != FDisplayRect) FDisplayRect = shown;
}

TRect TCustomPlayer::DisplayToActualRect(const TRect& displayRect) {
  if (!VideoStateOpen()) return {};
  TRect r = displayRect;
  if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
  if (r.Left > r.Right) std::swap(r.Left, r.Right);
  TRect d;
  {
    std::lock_guard lock(FDisplayRectLock);
    d = FDisplayRect;
  }
  r = {std::max(r.Left, d.Left), std::max(r.Top, d.Top), std::min(r.Right, d.Right), std::min(r.Bottom, d.Bottom)};
  // A rectangle outside the picture covers none of it.
  if (r.Right < r.Left || r.Bottom < r.Top) return {};
  r = {r.Left - d.Left, r.Top - d.Top, r.Right - d.Left, r.Bottom - d.Top};
  if (d.Right > d.Left) {
    r.Left = int(int64_t(r.Left) * Fframe_width / (d.Right - d.Left));
    r.Right = int(int64_t(r.Right) * Fframe_width / (d.Right - d.Left));
  }
  if (d.Bottom > d.Top) {
    r.Top = int(int64_t(r.Top) * Fframe_height / (d.Bottom - d.Top));
    r.Bottom = int(int64_t(r.Bottom) * Fframe_height / (d.Bottom - d.Top));
  }
  return r;
}

}  // namespace vq::player
