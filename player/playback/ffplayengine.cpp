// The engine's record: its making (StreamOpen), its end (CloseVideoState), and
// the requests other threads hand the read thread (pause, seek).
#include "player/playback/ffplayengine.h"

#include "engine/binding/ffapi.h"
#include "engine/services/engineerror.h"
#include "engine/services/mainthread.h"
#include "player/customplayer.h"

namespace vq::player {

namespace {

using namespace std::chrono_literals;

// One pass of a wait on the calling thread: the main thread keeps running
// what is queued for it (the read thread may need it), the user's input held
// back.
void PumpOrSleep(std::chrono::milliseconds slice) {
  if (IsMainThread()) ProcessMessages(true);
  std::this_thread::sleep_for(slice);
}

}  // namespace

TFFPlayEngine::TFFPlayEngine(TCustomPlayer& player, TStreamConsumers consumers)
    : player_(player), consumers_(std::move(consumers)) {
  if (!consumers_.video) consumers_.video = [this](TVideoState& vs) { VideoThread(vs); };
  if (!consumers_.subtitle) consumers_.subtitle = [this](TVideoState& vs) { SubtitleThread(vs); };
  if (!consumers_.audio) consumers_.audio = AudioCallback;
}

TFFPlayEngine::~TFFPlayEngine() {
  if (TVideoState* vs = state_.exchange(nullptr)) {
    vs->abort_request = 1;
    vs->WakeReader();
    vs->pictq.WakeRefresh();
    if (vs->read_tid.joinable()) vs->read_tid.join();
    if (vs->refresh_tid.joinable()) vs->refresh_tid.join();
    delete vs;
  }
}

bool TFFPlayEngine::StreamOpen(const TPathFileName& fileName, const AVInputFormat* iformat, bool paused) {
  EngineAssert(state_ == nullptr, "FFPlay", "A playback is open already");
  cancelOpen_ = false;
  interruptLogged_ = false;
  auto vs = std::make_unique<TVideoState>();
  vs->Owner = &player_;
  if (paused) {
    vs->paused = 1;
    vs->open_paused = 1;
    player_.SetStep(false);
  }
  vs->filename = fileName;
  vs->iformat = iformat;
  vs->av_sync_type = player_.EngineOptions().av_sync_type;
  try {
    vs->read_tid = std::thread([this, record = vs.get()] { ReadThread(*record); });
  } catch (const std::system_error&) {
    player_.ReportError("SDL_CreateThread() failed.", true);
    return false;
  }
  while (vs->Opened.load(std::memory_order_acquire) == 0) PumpOrSleep(10ms);
  if (vs->Opened > 0) {
    try {
      vs->refresh_tid = std::thread([this, record = vs.get()] { RefreshLoop(*record); });
    } catch (const std::system_error&) {
      player_.ReportError("SDL_CreateThread() failed.", true);
      vs->abort_request = 1;
      vs->WakeReader();
      vs->read_tid.join();
      StreamClose(*vs);
      return false;
    }
    state_ = vs.release();
    return true;
  }
  // The failed read thread still releases what it opened.
  while (vs->Opened.load(std::memory_order_acquire) == -1) PumpOrSleep(10ms);
  vs->read_tid.join();
  return false;
}

void TFFPlayEngine::CloseVideoState() {
  if (TVideoState* vs = state_.exchange(nullptr)) {
    vs->abort_request = 1;
    vs->WakeReader();
    vs->pictq.WakeRefresh();
    // The refresh thread reads the open streams, which the read thread
    // closes with the components and the input on its way out: it goes first.
    if (vs->refresh_tid.joinable()) vs->refresh_tid.join();
    vs->read_tid.join();
    StreamClose(*vs);
    delete vs;
  }
  // Whoever waits for a seek or a picture of this playback waits no more.
  player_.SeekEvent().Set();
  player_.PictEvent().Set();
  player_.QuitSDL();
  // Forgets the library log's last line, so a repeat count never spans two playbacks.
  ff::avutil.av_log(nullptr, AV_LOG_QUIET, "%s", "");
}

void TFFPlayEngine::StreamTogglePause() {
  if (!player_.SeekEvent().WaitFor(250ms)) player_.SeekEvent().Set();
  TVideoState* vs = state_;
  if (!vs) return;
  if (vs->paused) {
    {
      std::lock_guard lock(vs->pictq.mutex);
      ResumeClocks(vs->timer, vs->shown, NowSeconds(), vs->read_pause_return != AVERROR(ENOSYS));
    }
    vs->paused = 0;
  } else {
    // A picture on its way is waited for a little, so the pause shows it.
    if (vs->video_st && !vs->video_dead) {
      if (!player_.PictEvent().WaitFor(250ms)) player_.PictEvent().Set();
      if (state_.load() != vs) return;
    }
    vs->paused = 1;
  }
  vs->WakeReader();
}

void TFFPlayEngine::StreamSeek(int64_t pos, int64_t rel, int seekFlags, bool wait) {
  TVideoState* vs;
  bool hasVideo;
  {
    std::lock_guard lock(player_.DataLock());
    vs = state_;
    if (!vs || vs->seek_req.load(std::memory_order_acquire)) return;
    vs->seek_pos = pos;
    vs->seek_rel = rel;
    vs->seek_flags = seekFlags;
    vs->seek_paused = vs->paused.load();
    player_.SeekEvent().Reset();
    player_.SetSeeking(true);
    vs->seek_req.store(1, std::memory_order_release);
    vs->WakeReader();
    std::lock_guard switchLock(vs->switchLock);
    hasVideo = vs->video_stream >= 0;
  }
  if (!wait) return;
  // The record may go meanwhile: it is compared before it is read.
  auto waitFor = [&](TManualResetEvent& event, bool picture) {
    while (!event.WaitFor(1ms)) {
      {
        std::lock_guard lock(player_.DataLock());
        if (state_.load() != vs || (picture && vs->video_dead)) return;
      }
      if (IsMainThread()) ProcessMessages(true);
    }
  };
  waitFor(player_.SeekEvent(), false);
  if (hasVideo) waitFor(player_.PictEvent(), true);
}

double TFFPlayEngine::GetVideoClock() {
  const TVideoState* vs = state_;
  return vs ? vq::player::GetVideoClock(*vs) : 0;
}

double TFFPlayEngine::GetAudioClock() {
  const TVideoState* vs = state_;
  return vs ? vq::player::GetAudioClock(*vs) : 0;
}

double TFFPlayEngine::GetMasterClock() {
  const TVideoState* vs = state_;
  return vs ? vq::player::GetMasterClock(*vs) : 0;
}

std::unique_ptr<TPlaybackEngine> MakeFFPlayEngine(TCustomPlayer& player) {
  return std::make_unique<TFFPlayEngine>(player, TStreamConsumers{});
}

}  // namespace vq::player
