// Sound and pictures in step: each picture the refresh shows is compared
// with the audio clock at that moment, on SDL's dummy drivers (the dummy
// audio device takes its buffers at about real time). Timed, so run alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "player/ffplayengine.h"
#include "tests/player/playertestsupport.h"

namespace vq::player::testing {
namespace {

// Each picture shown: its time since the first one, and |audio clock − pts|
// when it was shown.
struct TSyncGaps {
  std::vector<std::pair<double, double>> pictures;

  // The quantile of the gaps of the pictures shown from `from` up to `to`
  // seconds after the first; NaN when there are none.
  double Quantile(double q, double from, double to = 1e9) const {
    std::vector<double> gaps;
    for (const auto& [at, gap] : pictures)
      if (at >= from && at < to) gaps.push_back(gap);
    if (gaps.empty()) return std::nan("");
    std::sort(gaps.begin(), gaps.end());
    return gaps[std::min(gaps.size() - 1, size_t(q * double(gaps.size())))];
  }
};

class PlayerSync : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    player = std::make_unique<TFFPlayer>();
    ASSERT_TRUE(player->LoadAVLib("", true)) << player->LastErrMsg();
    player->SetAudioDriver(adDummy);
  }
  void TearDown() override { player.reset(); }

  // Plays the file to its end with the given master clock; the gaps, and one
  // device buffer in seconds.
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
      result.pictures.emplace_back(picture.pts - first, std::fabs(picture.audioClock - picture.pts));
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
      // Timed by themselves, the pictures stay behind the sound.
      {"offset.mkv", AV_SYNC_VIDEO_MASTER, false},
  };
  // The first pictures are still catching up.
  constexpr double kSettled = 0.7;
  constexpr double kFrame = 1.0 / 25;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.master == AV_SYNC_AUDIO_MASTER ? ", audio master" : ", video master"));
    double deviceBuffer = 0;
    const TSyncGaps sync = Play(c.file, c.master, deviceBuffer);
    // Late pictures are dropped while the pictures catch up.
    ASSERT_GE(sync.pictures.size(), 25u);
    ASSERT_GT(deviceBuffer, 0);
    if (c.inStep) {
      // A picture is late by up to a frame before its delay is cut, and the
      // clock does not count the buffer the device is playing.
      EXPECT_LE(sync.Quantile(0.5, kSettled), kFrame + deviceBuffer + 0.010);
      EXPECT_LE(sync.Quantile(0.95, kSettled), 0.2);
    } else {
      // Half a second only: the drift correction then pulls the sound back
      // toward the pictures by up to a tenth of its pace, and a dummy device
      // starved of processor time falls behind the wall clock, both of which
      // hide the offset the measure is to see.
      EXPECT_GT(sync.Quantile(0.5, kSettled, kSettled + 0.5), 0.15);
    }
  }
}

}  // namespace
}  // namespace vq::player::testing
