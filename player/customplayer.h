// The player component: plays one media file at a time inside a host window.
// It loads the media libraries and SDL 1.2, starts SDL in the window it is
// given, opens the file through its playback engine, runs SDL's event loop on
// its play thread and reports position and state through its event thread
// (in the main thread by default).
//
// Public operations are for the main thread (or one thread at a time). Waits
// of the main thread for the player pump with the user's input held back, so
// events the player delivers there run meanwhile and no click re-enters.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/decoder/ffdecoder.h"
#include "engine/picture/formatconverter.h"
#include "engine/services/ffbasecomponent.h"
#include "engine/services/ffoptions.h"
#include "engine/services/manualresetevent.h"
#include "player/playback/videostate.h"
#include "player/playbackengine.h"
#include "player/playertypes.h"
#include "player/playevents.h"
#include "player/sdl/hostwindow.h"
#include "player/sdl/sdlloader.h"
#include "player/sdl/sdlposter.h"
#include "player/sdl/xerrors.h"

namespace vq::player {

// The engine's options: plain values the engine reads when it opens a file
// and its streams (names as the libraries' options).
struct TPlayerEngineOptions {
  int sws_flags = 4;                                    // SWS_BICUBIC
  int wanted_stream[7] = {-1, -1, -1, -1, -1, -1, -1};  // by media type + 1 (-1..5)
  int seek_by_bytes = -1;
  Tav_sync_type av_sync_type = AV_SYNC_AUDIO_MASTER;
  int workaround_bugs = 1;
  bool fast = false;
  bool genpts = false;
  int lowres = 0;
  int idct_algo = 0;
  int skip_frame = 0;  // AVDISCARD_DEFAULT
  int skip_idct = 0;
  int skip_loop_filter = 0;
  int error_recognition = 1;
  int error_concealment = 3;
  int decoder_reorder_pts = -1;
  int framedrop = -1;
  int rdftspeed = 20;
  bool is_full_screen = false;
};

class TCustomPlayer : public TFFBaseComponent {
 public:
  // An empty factory gives the engine of this build.
  explicit TCustomPlayer(TPlaybackEngineFactory engineFactory = {});
  ~TCustomPlayer() override;
  TCustomPlayer(const TCustomPlayer&) = delete;
  TCustomPlayer& operator=(const TCustomPlayer&) = delete;

  std::string ComponentName() const override { return "CustomPlayer"; }

  // ---- libraries
  // All media libraries, and SDL too when it was asked to load with them.
  bool AVLibLoaded() const;
  // Loads the media libraries from the folder (the system's copies where the
  // folder lacks them) and, with autoLoadSDL, SDL from there too.
  bool LoadAVLib(const TPathFileName& path, bool autoLoadSDL);
  // Stops a playback first: its threads run library code.
  void UnloadAVLib();
  bool SDLLibLoaded() const { return sdlLoader_.Loaded(); }
  bool LoadSDLLib(const TPathFileName& path, const TPathFileName& file);
  void UnloadSDLLib();
  bool opt_default(const std::string& opt, const std::string& arg);

  // ---- playing
  // Plays the file in the host window (0: SDL's own window); false with the
  // reason in LastErrMsg.
  bool Open(const TPathFileName& fileName, HWND screenHandle, bool paused);
  // Without wait, asks the playback to end and returns.
  void Stop(bool waitForStop);
  void Pause();
  void Resume();
  void TogglePause();
  void ToggleAudioDisplay();
  void StepToNextFrame();
  void Seek(int64_t pts, TSeekFlags seekFlags, bool waitForSeekEnd);
  void Seek(double deltaSeconds, TSeekFlags seekFlags, bool waitForSeekEnd);
  void FlushQueue();
  // The picture shown last (owned by the player); an empty bitmap and pts -1
  // without one.
  TBitmap& CurrentFrame();
  TBitmap& CurrentFrame(int64_t& pts);
  // The part of the picture (in picture pixels) a rectangle of the display
  // area covers; empty without a playback or outside the picture.
  TRect DisplayToActualRect(const TRect& displayRect);
  // An X11 window carries its own position: SDL needs no telling.
  void UpdateScreenPosition() {}

  // ---- properties
  TPlayState PlayState() const { return FState; }
  int64_t CurrentPTS() const { return FCurrentPTS; }
  bool Paused();
  bool Seeking() const { return FSeeking; }
  const TPathFileName& FileName() const { return Finput_filename; }
  HWND ScreenHandle() const { return FScreenHandle; }
  std::string LastErrMsg() const;
  TFFDecoder& Decoder() { return FDecoder; }

  float AspectRatio() const { return FAspectRatio; }
  void SetAspectRatio(float value);
  TAudioDriver AudioDriver() const { return FAudioDriver; }
  void SetAudioDriver(TAudioDriver value) { FAudioDriver = value; }
  TVideoDriver VideoDriver() const { return FVideoDriver; }
  void SetVideoDriver(TVideoDriver value) { FVideoDriver = value; }
  TAudioVolume AudioVolume() const { return FAudioVolume; }
  void SetAudioVolume(TAudioVolume value) {
    FAudioVolume = value < 0 ? 0 : value > kMaxAudioVolume ? kMaxAudioVolume : value;
  }
  bool Mute() const { return FMute; }
  void SetMute(bool value) { FMute = value; }
  bool DisableAudio() const { return Faudio_disable; }
  void SetDisableAudio(bool value) { Faudio_disable = value; }
  bool DisableVideo() const { return Fvideo_disable; }
  void SetDisableVideo(bool value) { Fvideo_disable = value; }
  bool DisableDisplay() const { return Fdisplay_disable; }
  void SetDisableDisplay(bool value) { Fdisplay_disable = value; }
  int FrameWidth() const { return Fframe_width; }
  void SetFrameWidth(int value);
  int FrameHeight() const { return Fframe_height; }
  void SetFrameHeight(int value);
  int ScreenWidth() const { return Fscreen_width; }
  void SetScreenWidth(int value) { Fscreen_width = value; }
  int ScreenHeight() const { return Fscreen_height; }
  void SetScreenHeight(int value) { Fscreen_height = value; }
  bool VideoHook() const { return FVideoHook; }
  void SetVideoHook(bool value) { FVideoHook = value; }
  bool FrameHook() const { return FFrameHook; }
  void SetFrameHook(bool value) { FFrameHook = value; }
  bool AudioHook() const { return FAudioHook; }
  void SetAudioHook(bool value) { FAudioHook = value; }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool value) { FTriggerEventInMainThread = value; }
  bool AutoAdjustFrameRate() const { return FAutoAdjustFrameRate; }
  void SetAutoAdjustFrameRate(bool value) { FAutoAdjustFrameRate = value; }
  bool CheckIOEOF() const { return FCheckIOEOF; }
  void SetCheckIOEOF(bool value) { FCheckIOEOF = value; }
  bool CheckIOERR() const { return FCheckIOERR; }
  void SetCheckIOERR(bool value) { FCheckIOERR = value; }
  bool Deinterlace() const { return FDeinterlace; }
  void SetDeinterlace(bool value) { FDeinterlace = value; }
  bool VerticalFlip() const { return FVerticalFlip; }
  void SetVerticalFlip(bool value) { FVerticalFlip = value; }
  bool HijackWndProc() const { return FHijackWndProc; }
  void SetHijackWndProc(bool value) { FHijackWndProc = value; }
  bool HijackCursor() const { return FHijackCursor; }
  void SetHijackCursor(bool value) { FHijackCursor = value; }
  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int value) { FReadTimeout = value; }
  std::string ForceFormat() const;
  void SetForceFormat(const std::string& value);
  const std::string& ForceFrameRate() const { return FForceFrameRate; }
  void SetForceFrameRate(const std::string& value);
  int64_t StartTime() const { return Fstart_time; }
  void SetStartTime(int64_t value);
  void set_start_time(int64_t value) { Fstart_time = value; }
  int64_t PlayTime() const { return FPlayTime; }
  void SetPlayTime(int64_t value) { FPlayTime = value; }
  TRepeatType RepeatType() const { return FRepeatType; }
  void SetRepeatType(TRepeatType value) { FRepeatType = value; }
  const std::string& VideoFilters() const { return Fvfilters; }
  void SetVideoFilters(const std::string& value) { Fvfilters = value; }
  int VideoHookBitsPixel() const;
  void SetVideoHookBitsPixel(int value);
  // The open stream of the kind, -1 without a playback.
  int VideoStreamIndex();
  int AudioStreamIndex();
  int SubtitleStreamIndex();
  // While playing and the value differs: switch to that stream (-1 closes
  // the subtitles); a refusal leaves its reason in LastErrMsg.
  void SetVideoStreamIndex(int value);
  void SetAudioStreamIndex(int value);
  void SetSubtitleStreamIndex(int value);
  int wanted_video_stream() const { return FEngineOptions.wanted_stream[1]; }
  void set_wanted_video_stream(int value) { FEngineOptions.wanted_stream[1] = value; }
  int wanted_audio_stream() const { return FEngineOptions.wanted_stream[2]; }
  void set_wanted_audio_stream(int value) { FEngineOptions.wanted_stream[2] = value; }
  int wanted_subtitle_stream() const { return FEngineOptions.wanted_stream[4]; }
  void set_wanted_subtitle_stream(int value) { FEngineOptions.wanted_stream[4] = value; }
  TPlayerEngineOptions& EngineOptions() { return FEngineOptions; }

  // ---- events (empty handlers detach; any thread)
  void SetOnState(TPlayStateEvent handler);
  void SetOnPosition(TPositionEvent handler);
  void SetOnFileOpen(TFileOpenEvent handler);
  void SetOnAudioHook(TAudioHookEvent handler);
  void SetOnVideoHook(TVideoHookEvent handler);
  void SetOnFrameHook(TFrameHookEvent handler);
  void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent handler);

  // ---- the engine's side: called by the playback engine (and its tests)
  TSDLTable& SDL() { return sdl_; }
  void* SDLHandle() const { return sdlLoader_.Handle(); }
  SDL_Surface* Screen() const { return Fscreen; }
  void SetScreen(SDL_Surface* screen) { Fscreen = screen; }
  // The bits per pixel to ask SDL_SetVideoMode for: 0 (the display's), or 32
  // when the display reports fewer than 16 (no overlay takes those).
  int VideoModeBitsPixel() const { return FDisplayBitsPixel < 16 ? 32 : 0; }
  int FullScreenWidth() const { return Ffs_screen_width; }
  int FullScreenHeight() const { return Ffs_screen_height; }
  std::recursive_timed_mutex& DataLock() { return FDataLock; }
  // Try for the time; false when another thread holds the lock that long.
  bool LockData(int timeoutMs);
  void UnlockData() { FDataLock.unlock(); }
  TManualResetEvent& SeekEvent() { return FSeekEvent; }
  TManualResetEvent& PictEvent() { return FPictEvent; }
  void SetSeeking(bool value) { FSeeking = value; }
  // The packet that tells a decoder to drop its state ("FLUSH", size 0).
  AVPacket* FlushPacket() { return &Fflush_pkt; }
  TFFOptions& Options() { return FOptions; }
  std::atomic<int64_t>& LastRead() { return FLastRead; }
  // Through the guarded post; false when SDL is down.
  bool PostEvent(uint8_t type, void* data1 = nullptr);
  void PushQuitEvent();
  void QuitSDL();
  void ReportError(const std::string& message, bool setLastError);
  // Keeps the reason without logging it.
  void SetLastErrMsg(const std::string& message);
  int FramePixFmt() const { return Fframe_pix_fmt; }
  int ShowMode() const { return FShowMode; }
  void SetStep(bool value) { Fstep = value; }
  bool Step() const { return Fstep; }
  void SetPlayState(TPlayState state);
  // Turns the clock into positions, announces the end and applies the play
  // time; the refresh and the end of the input call it.
  void CheckPosition();
  void SetShowMode(int mode);
  // Paints the drawing area black.
  void FillDisplayArea(TVideoState* vs);
  // The rectangle the picture was drawn in (SDL's coordinates).
  void SetDisplayRect(const SDL_Rect& rect);
  void SetFrameSize(int width, int height);
  void DoFileOpen();
  void DoBeforeFindStreamInfo(AVFormatContext* context);
  // Runs on the audio device's thread, for the record it plays (which may
  // not be VideoState() yet while the file opens).
  void DoAudioHook(const TVideoState& vs, uint8_t* samples, int size, double pts);
  bool DoVideoHook(const TAVPicture& source, const TAVPicture& destination, double pts, int width, int height,
                   AVPixelFormat sourceFormat, AVPixelFormat destinationFormat);
  void DoFrameHook(TAVPicture* picture, AVPixelFormat pixFmt, double pts, int width, int height);
  TPlaybackEngine& Engine() { return *engine_; }

 private:
  class TEventThread;
  struct TEventHandlers;

  void ResetState();
  void BindSDLEntries();
  void ClearSDLEntries();
  bool InitSDL(HWND screenHandle);
  bool OpenInSDL(const TPathFileName& fileName, HWND screenHandle, bool paused);
  void SetDriverEnvironment();
  bool WaitForStop();
  void JoinPlayThread();
  void JoinEventThread();
  void StartEventThread();
  void PlayThreadExecute();
  void EventLoop();
  // The next event of SDL's queue, waiting for it; false when the queue is gone.
  bool WaitEvent(TSDLEventPoster* poster, int windowFd, SDL_Event& event);
  void HandleResize(TVideoState* vs, int width, int height);
  void EventThreadExecute();
  void PushPlayEvent(const TPlayEvent& event) { FPlayEvent.Push(event); }
  void DeliverInMainThread(const std::function<void()>& deliver);
  void DoPosition(int64_t pts);
  void DoPlayState(TPlayState state);
  TVideoState* VideoState() const;
  bool VideoStateOpen();
  std::shared_ptr<TSDLEventPoster> Poster() const;
  bool OnPlayThread() const { return std::this_thread::get_id() == playThreadId_.load(); }
  int StreamIndex(int TVideoState::*field);
  void SelectStreamIndex(int TVideoState::*field, int mediaType, int value);
  int64_t SeekTarget(const TVideoState& vs, int64_t pts) const;

  std::unique_ptr<TPlaybackEngine> engine_;
  TSDLLoader sdlLoader_;
  TSDLTable sdl_;
  bool FAutoLoadSDL = true;
  // One poster per start of SDL: a host still holding the last one cannot
  // post into the next.
  mutable std::mutex posterMutex_;
  std::shared_ptr<TSDLEventPoster> poster_;
  HWND attachedHost_ = 0;  // the host window SDL was started in
  TXErrorHandlerGuard xErrors_;
  void* boundHandle_ = nullptr;  // the SDL library sdl_ was copied from

  // Engine options and the file.
  TPlayerEngineOptions FEngineOptions;
  TFFOptions FOptions;
  bool optionsReady_ = false;
  const AVInputFormat* Ffile_iformat = nullptr;
  TPathFileName Finput_filename;
  int Ffs_screen_width = 0;
  int Ffs_screen_height = 0;
  std::atomic<int> Fscreen_width{0};
  std::atomic<int> Fscreen_height{0};
  std::atomic<int> Fframe_width{0};
  std::atomic<int> Fframe_height{0};
  std::atomic<int> Fframe_pix_fmt{-1};
  bool Faudio_disable = false;
  bool Fvideo_disable = false;
  bool Fdisplay_disable = false;
  std::atomic<int64_t> Fstart_time;
  std::atomic<bool> Fstep{false};
  std::string Fvfilters;
  int FDisplayBitsPixel = 32;

  // Playback.
  AVPacket Fflush_pkt{};
  SDL_Surface* Fscreen = nullptr;
  std::atomic<int64_t> FLastRead{0};
  std::atomic<int64_t> FLastPTS;
  std::atomic<int64_t> FCurrentPTS{-1};
  std::atomic<bool> FLoading{false};
  std::atomic<bool> FSeeking{false};
  std::atomic<TPlayState> FState{psStop};
  std::atomic<bool> FLooping{false};
  mutable std::mutex lastErrMutex_;
  std::string FLastErrMsg;
  std::mutex positionLock_;  // one position check decides at a time

  // Host window.
  bool FHijackWndProc = true;
  bool FHijackCursor = true;
  HWND FScreenHandle = 0;
  std::mutex FDisplayRectLock;
  TRect FDisplayRect;

  // Synchronisation.
  std::recursive_timed_mutex FDataLock;
  TManualResetEvent FSeekEvent{true};
  TManualResetEvent FPictEvent{true};
  TManualResetEvent FStopEvent{true};
  TPlayEventRing FPlayEvent;
  std::thread playThread_;
  std::atomic<std::thread::id> playThreadId_;
  std::thread eventThread_;
  std::atomic<bool> eventTerminate_{false};
  TManualResetEvent eventDone_{true};

  // Playback options.
  float FAspectRatio = 0;
  std::atomic<TAudioVolume> FAudioVolume{kMaxAudioVolume};
  bool FAutoAdjustFrameRate = true;
  std::string FForceFrameRate;
  std::atomic<int> FShowMode{-1};
  bool FCheckIOEOF = true;
  bool FCheckIOERR = true;
  std::atomic<bool> FDeinterlace{false};
  std::atomic<bool> FMute{false};
  std::atomic<int64_t> FPlayTime;
  std::atomic<TRepeatType> FRepeatType{rtRewind};
  std::atomic<bool> FVerticalFlip{false};
  TAudioDriver FAudioDriver = adDefault;
  TVideoDriver FVideoDriver = vdDefault;
  bool FAudioHook = false;
  bool FVideoHook = false;
  bool FFrameHook = false;
  bool FTriggerEventInMainThread = true;
  int FReadTimeout = 30000;

  TFFDecoder FDecoder;
  TFormatConverter FRGBConverter;
  TFormatConverter FHookConverter;
  std::unique_ptr<TEventHandlers> handlers_;
};

// The component as hosts place it.
class TFFPlayer : public TCustomPlayer {
 public:
  using TCustomPlayer::TCustomPlayer;
  std::string ComponentName() const override { return "FFPlayer"; }
};

}  // namespace vq::player
