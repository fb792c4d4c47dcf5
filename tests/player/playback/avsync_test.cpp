// Sound and pictures in step: each picture the refresh shows is compared
// with the audio clock at that moment, on SDL's dummy video driver and a sound
// device of the test's own that takes its buffers on the monotonic clock, as
// a sound card's clock does. Timed, so run alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>
#include <vector>

#include "player/playback/ffplayengine.h"
#include "tests/player/playertestsupport.h"

namespace vq::player::testing {
namespace {

// The sound device: one buffer every buffer's length, due times counted from
// the start, so a thread woken late catches up instead of slowing the sound
// down (SDL's dummy driver sleeps a buffer's length after each one and falls
// behind the wall clock when the machine is busy).
class TClockedDevice {
 public:
  static TClockedDevice& Instance() {
    static TClockedDevice device;
    return device;
  }
  static void Install(TSDLTable& sdl) {
    sdl.SDL_OpenAudio = [](SDL_AudioSpec* wanted, SDL_AudioSpec* granted) { return Instance().Open(wanted, granted); };
    sdl.SDL_PauseAudio = [](int pause) { Instance().Pause(pause); };
    sdl.SDL_CloseAudio = [] { Instance().Close(); };
  }

 private:
  int Open(SDL_AudioSpec* wanted, SDL_AudioSpec* granted) {
    Close();
    spec_ = *wanted;
    spec_.size = Uint32(spec_.samples) * spec_.channels * 2;
    if (granted) *granted = spec_;
    paused_ = true;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return 0;
  }
  void Pause(int pause) { paused_ = pause != 0; }
  void Close() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Run() {
    const auto period = std::chrono::duration<double>(double(spec_.samples) / spec_.freq);
    std::vector<Uint8> buffer(spec_.size);
    auto due = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stop_) {
      lock.unlock();
      if (!paused_) {
        std::fill(buffer.begin(), buffer.end(), Uint8(0));
        spec_.callback(spec_.userdata, buffer.data(), int(buffer.size()));
      }
      due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
      lock.lock();
      wake_.wait_until(lock, due, [this] { return stop_; });
    }
  }

  SDL_AudioSpec spec_{};
  std::atomic<bool> paused_{true};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// |audio clock − pts| of the pictures shown after the first 0.7 s.
struct TSyncGaps {
  std::vector<double> gaps;

  double Quantile(double q) const {
    if (gaps.empty()) return std::nan("");
    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
  }
};

class PlayerSync : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    player = std::make_unique<TFFPlayer>();
    ASSERT_TRUE(player->LoadAVLib("", true)) << player->LastErrMsg();
    TClockedDevice::Install(player->SDL());
  }
  void TearDown() override { player.reset(); }

  // Plays the file to its end with the given master clock; the gaps after the
  // first 0.7 s (the first pictures are still catching up), and one device
  // buffer in seconds.
  TSyncGaps Play(const std::string& file, Tav_sync_type master, double& deviceBuffer) {
    struct TShown {
      std::mutex mutex;
      std::vector<TPictureShown> pictures;
    };
    auto shown = std::make_shared<TShown>();
    player->EngineOptions().av_sync_type = master;
    static_cast<TFFPlayEngine&>(player->Engine()).SetPictureObserver([shown](const TPictureShown& picture) {
      std::lock_guard lock(shown->mutex);
      shown->pictures.push_back(picture);
    });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    player->SetOnState([ended](TObject*, TPlayState state) {
      if (state == psEnd) *ended = true;
    });
    TSyncGaps result;
    deviceBuffer = 0;
    EXPECT_TRUE(player->Open(TestMedia(file), 0, false)) << player->LastErrMsg();
    EXPECT_TRUE(PumpUntil([&] { return ended->load(); }, 15000)) << "no end";
    {
      std::lock_guard lock(player->DataLock());
      if (const TVideoState* vs = player->Engine().VideoState(); vs && vs->audio_freq > 0)
        deviceBuffer = double(vs->audio_hw_buf_size) / (2.0 * vs->audio_channels * vs->audio_freq);
    }
    player->Stop(true);
    std::lock_guard lock(shown->mutex);
    if (shown->pictures.empty()) return result;
    const double first = shown->pictures.front().pts;
    for (const TPictureShown& picture : shown->pictures)
      if (picture.pts - first >= 0.7) result.gaps.push_back(std::fabs(picture.audioClock - picture.pts));
    return result;
  }

  std::unique_ptr<TFFPlayer> player;
};

TEST_F(PlayerSync, PicturesFollowTheSoundAndTheMeasureTellsWhenTheyDoNot) {
  struct Case {
    const char* file;
    Tav_sync_type master;
    bool inStep;
  };
  const Case cases[] = {
      {"av.mkv", AV_SYNC_AUDIO_MASTER, true},
      // The sound begins 0.3 s into the pictures: they catch up with it.
      {"offset.mkv", AV_SYNC_AUDIO_MASTER, true},
      // Timed by themselves, the pictures stay behind the sound (the drift
      // correction pulls the sound back by at most a tenth of its pace).
      {"offset.mkv", AV_SYNC_VIDEO_MASTER, false},
  };
  constexpr double kFrame = 1.0 / 25;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.master == AV_SYNC_AUDIO_MASTER ? ", audio master" : ", video master"));
    double deviceBuffer = 0;
    const TSyncGaps sync = Play(c.file, c.master, deviceBuffer);
    // Late pictures are dropped while the pictures catch up.
    ASSERT_GE(sync.gaps.size(), 20u);
    ASSERT_GT(deviceBuffer, 0);
    if (c.inStep) {
      // A picture is late by up to a frame before its delay is cut, and the
      // clock does not count the buffer the device is playing.
      EXPECT_LE(sync.Quantile(0.5), kFrame + deviceBuffer + 0.010);
      EXPECT_LE(sync.Quantile(0.95), 0.2);
    } else {
      EXPECT_GT(sync.Quantile(0.5), 0.15);
    }
  }
}

}  // namespace
}  // namespace vq::player::testing
