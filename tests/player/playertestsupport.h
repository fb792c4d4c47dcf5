// What the player tests share: a scripted playback engine, a host window that
// only registers, and waits that pump the main thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/services/fflog.h"
#include "engine/services/mainthread.h"
#include "player/customplayer.h"
#include "player/sdl/hostwindow.h"
#include "tests/support/testmedia.h"

namespace vq::player::testing {

// Pumps the main thread until done() or the time is up.
inline bool PumpUntil(const std::function<bool()>& done, int milliseconds = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Collects the log lines of one test, on whatever thread they are made.
class TLogLines {
 public:
  TLogLines() {
    level_ = FFLogger().LogLevel();
    inMain_ = FFLogger().TriggerEventInMainThread();
    FFLogger().SetLogLevel(llInfo);
    FFLogger().SetTriggerEventInMainThread(false);
    FFLogger().SetOnLog([this](TObject*, uint32_t, TLogLevel, const std::string& msg) {
      std::lock_guard lock(mutex_);
      lines_.push_back(msg);
    });
  }
  ~TLogLines() {
    FFLogger().SetOnLog(nullptr);
    FFLogger().SetLogLevel(level_);
    FFLogger().SetTriggerEventInMainThread(inMain_);
  }
  int Count(const std::string& text) {
    std::lock_guard lock(mutex_);
    return int(std::count_if(lines_.begin(), lines_.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  TLogLevel level_;
  bool inMain_;
};

struct TSeekCall {
  int64_t pos, rel;
  int flags;
  bool wait;
  bool operator==(const TSeekCall&) const = default;
};

// What the scripted engine is told to do and what it saw; shared, so a test
// reads it after the player is gone.
struct TEngineScript {
  // The record StreamOpen makes.
  bool openFails = false;
  bool hasVideo = true;
  bool hasAudio = true;
  int64_t duration = 5000000;
  int64_t audioDuration = -1;
  int64_t startTime = 0;
  int reading = 0;
  std::atomic<double> videoClock{0};
  std::atomic<double> audioClock{0};
  // CloseVideoState waits for this while it is not set.
  TManualResetEvent closeMayFinish{true};
  TManualResetEvent closeEntered;

  std::mutex mutex;
  std::vector<TSeekCall> seeks;
  int toggles = 0;
  int closes = 0;
  int displays = 0;
  std::thread::id closeThread;
  TVideoState* record = nullptr;

  std::vector<TSeekCall> Seeks() {
    std::lock_guard lock(mutex);
    return seeks;
  }
};

class TScriptedEngine : public TPlaybackEngine {
 public:
  TScriptedEngine(TCustomPlayer& player, std::shared_ptr<TEngineScript> script)
      : player_(player), script_(std::move(script)) {}
  ~TScriptedEngine() override { Free(state_.exchange(nullptr)); }

  bool StreamOpen(const TPathFileName&, const AVInputFormat*, bool paused) override {
    if (script_->openFails) {
      player_.ReportError("scripted open failure", true);
      return false;
    }
    auto* vs = new TVideoState;
    vs->Owner = &player_;
    // A context with streams but no demuxer: what the player reads of it.
    vs->ic = ff::avformat.avformat_alloc_context();
    vs->ic->url = ff::avutil.av_strdup("scripted.avi");
    vs->ic->start_time = script_->startTime ? script_->startTime : AV_NOPTS_VALUE;
    vs->ic->duration = script_->duration;
    vs->ic->bit_rate = 800000;
    auto addStream = [&](AVMediaType type) {
      AVStream* st = ff::avformat.avformat_new_stream(vs->ic, nullptr);
      st->codecpar->codec_type = type;
      if (type == AVMEDIA_TYPE_VIDEO) {
        st->codecpar->width = 320;
        st->codecpar->height = 240;
      }
      return st;
    };
    if (script_->hasVideo) {
      vs->video_st = addStream(AVMEDIA_TYPE_VIDEO);
      vs->video_stream = vs->video_st.load()->index;
    }
    if (script_->hasAudio) {
      vs->audio_st = addStream(AVMEDIA_TYPE_AUDIO);
      vs->audio_stream = vs->audio_st.load()->index;
    }
    vs->Duration = script_->duration;
    vs->AudioDuration = script_->audioDuration;
    vs->StartTime = script_->startTime;
    vs->Reading = script_->reading;
    vs->paused = paused;
    {
      std::lock_guard lock(script_->mutex);
      script_->record = vs;
    }
    state_ = vs;
    return true;
  }
  void CancelStreamOpen() override {}
  TVideoState* VideoState() const override { return state_; }
  void CloseVideoState() override {
    script_->closeEntered.Set();
    script_->closeMayFinish.Wait();
    {
      std::lock_guard lock(script_->mutex);
      ++script_->closes;
      script_->closeThread = std::this_thread::get_id();
      script_->record = nullptr;
    }
    player_.Decoder().SetFileHandle(nullptr);
    Free(state_.exchange(nullptr));
    player_.QuitSDL();
  }
  void StreamTogglePause() override {
    std::lock_guard lock(script_->mutex);
    ++script_->toggles;
    if (TVideoState* vs = state_) vs->paused = !vs->paused;
  }
  void StreamSeek(int64_t pos, int64_t rel, int flags, bool wait) override {
    {
      std::lock_guard lock(script_->mutex);
      script_->seeks.push_back({pos, rel, flags, wait});
    }
    player_.SetSeeking(true);
  }
  bool SelectStream(int, int) override { return false; }
  void VideoRefresh(bool) override {}
  void VideoDisplay() override {
    std::lock_guard lock(script_->mutex);
    ++script_->displays;
  }
  void VideoOpen(bool) override {}
  void AllocPicture() override {}
  double GetVideoClock() override { return script_->videoClock; }
  double GetAudioClock() override { return script_->audioClock; }
  double GetMasterClock() override { return script_->audioClock; }
  void UseShownPicture(const std::function<void(const TShownPicture&)>&) override {}

 private:
  static void Free(TVideoState* vs) {
    if (!vs) return;
    ff::avformat.avformat_free_context(vs->ic);
    delete vs;
  }

  TCustomPlayer& player_;
  std::shared_ptr<TEngineScript> script_;
  std::atomic<TVideoState*> state_{nullptr};
};

inline TPlaybackEngineFactory ScriptedEngine(const std::shared_ptr<TEngineScript>& script) {
  return [script](TCustomPlayer& player) { return std::make_unique<TScriptedEngine>(player, script); };
}

// A registered window that SDL's dummy driver may be started for.
class TFakeHost : public TPlayerHost {
 public:
  explicit TFakeHost(HWND id) : id_(id) { RegisterPlayerHost(this); }
  ~TFakeHost() override { UnregisterPlayerHost(this); }
  HWND NativeId() const override { return id_; }
  bool DrawsOnX11() const override { return false; }
  void ClientSize(int& width, int& height) const override {
    width = 212;
    height = 100;
  }
  void AttachPlayback(std::shared_ptr<TSDLEventPoster> poster, bool hijack) override {
    attached = std::move(poster);
    hijacked = hijack;
    ++attaches;
  }
  void DetachPlayback(const TSDLEventPoster* poster) override {
    if (attached.get() == poster) attached.reset();
    ++detaches;
  }

  std::shared_ptr<TSDLEventPoster> attached;
  bool hijacked = false;
  int attaches = 0;
  int detaches = 0;

 private:
  HWND id_;
};

// A player over the scripted engine with the libraries and SDL loaded.
class PlayerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    player = std::make_unique<TFFPlayer>(ScriptedEngine(script));
    ASSERT_TRUE(player->LoadAVLib("", true)) << player->LastErrMsg();
  }
  void TearDown() override {
    script->closeMayFinish.Set();
    player.reset();
  }

  // Opens a file through the scripted engine and waits for the play thread.
  void OpenPlaying(HWND window = 0, bool paused = false) {
    ASSERT_TRUE(player->Open("scripted.avi", window, paused)) << player->LastErrMsg();
  }

  std::shared_ptr<TEngineScript> script = std::make_shared<TEngineScript>();
  std::unique_ptr<TFFPlayer> player;
};

}  // namespace vq::player::testing
