// The position check over the scripted engine's clocks: the test thread calls
// it as the engine's refresh would.
#include <gtest/gtest.h>

#include "tests/player/playertestsupport.h"

namespace vq::player::testing {
namespace {

using namespace std::chrono_literals;

class PlayerPosition : public PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    player->SetTriggerEventInMainThread(false);
    player->SetOnPosition([this](TObject*, int64_t pts) {
      std::lock_guard lock(mutex_);
      positions_.push_back(pts);
    });
  }
  std::vector<int64_t> Positions() {
    std::lock_guard lock(mutex_);
    return positions_;
  }
  // Checks at the clock and waits until the positions reach the count.
  void CheckAt(double seconds, size_t expectedCount) {
    script->videoClock = seconds;
    script->audioClock = seconds;
    player->CheckPosition();
    EXPECT_TRUE(PumpUntil([&] { return Positions().size() >= expectedCount; })) << seconds;
  }
  TVideoState& Record() { return *script->record; }

 private:
  std::mutex mutex_;
  std::vector<int64_t> positions_;
};

TEST_F(PlayerPosition, ReportsStepsOfMoreThan10msAndTheExactDuration) {
  OpenPlaying();
  CheckAt(1.0, 1);
  CheckAt(1.005, 1);
  // Had 1.005 been reported, 1.0101 would be too close to it.
  CheckAt(1.0101, 2);
  EXPECT_EQ(Positions(), (std::vector<int64_t>{1000000, 1010100}));
  CheckAt(4.995, 3);
  CheckAt(5.003, 4);
  EXPECT_EQ(Positions().back(), 5000000);
  EXPECT_EQ(player->CurrentPTS(), 5003000);
}

TEST_F(PlayerPosition, AudioThatEndsEarlyJumpsToTheEnd) {
  script->hasVideo = false;
  script->audioDuration = 4000000;
  OpenPlaying();
  CheckAt(4.2, 1);
  EXPECT_EQ(Positions(), (std::vector<int64_t>{5000000}));
}

TEST_F(PlayerPosition, AStillImageReportsNothing) {
  OpenPlaying();
  Record().IsImage2 = true;
  script->videoClock = 1.0;
  player->CheckPosition();
  EXPECT_EQ(player->CurrentPTS(), -1);
}

TEST_F(PlayerPosition, TheEndIsAnnouncedOnceWithVideoAndOnEveryCheckWithout) {
  for (const bool video : {true, false}) {
    script->hasVideo = video;
    OpenPlaying();
    Record().ReachEOF = 1;
    script->videoClock = script->audioClock = 5.0;
    player->CheckPosition();
    EXPECT_EQ(player->PlayState(), psEnd) << video;
    EXPECT_EQ(Record().EventEOF, video ? 1 : 0);
    player->Pause();
    player->CheckPosition();
    EXPECT_EQ(player->PlayState(), video ? psPause : psEnd) << video;
    player->Stop(true);
  }
}

TEST_F(PlayerPosition, PlayTimeAppliesTheRepeatRule) {
  struct Case {
    TRepeatType repeat;
    size_t seeks;
    bool paused;
    bool stops;
  };
  const Case cases[] = {
      {rtNone, 0, false, false}, {rtStop, 0, false, true},   {rtLoop, 1, false, false},
      {rtPause, 0, true, false}, {rtRewind, 1, true, false},
  };
  for (const Case& c : cases) {
    script->seeks.clear();
    OpenPlaying();
    player->SetPlayTime(2000000);
    player->SetRepeatType(c.repeat);
    // As the play thread checks: under the data lock, so a stop the first
    // check asks for cannot free the record under the second.
    auto check = [&](double clock) {
      std::lock_guard lock(player->DataLock());
      script->videoClock = clock;
      player->CheckPosition();
    };
    check(2.1);
    // The seek back is still under way: the next check seeks no more.
    check(2.2);
    EXPECT_EQ(script->Seeks().size(), c.seeks) << c.repeat;
    if (c.seeks) {
      EXPECT_EQ(script->Seeks()[0], (TSeekCall{0, 0, 4, false})) << c.repeat;
    }
    if (c.stops) {
      EXPECT_TRUE(PumpUntil([&] { return player->PlayState() == psStop; })) << c.repeat;
    } else {
      EXPECT_EQ(player->Paused(), c.paused) << c.repeat;
      player->Stop(true);
    }
  }
}

TEST_F(PlayerPosition, ALoopSeeksOncePerCrossing) {
  OpenPlaying();
  player->SetPlayTime(2000000);
  player->SetRepeatType(rtLoop);
  for (double clock : {2.05, 2.1, 2.3}) {
    script->videoClock = clock;
    player->CheckPosition();
  }
  EXPECT_EQ(script->Seeks().size(), 1u);
  // The seek is done and the clock starts over; the next crossing seeks again.
  player->SetSeeking(false);
  for (double clock : {0.1, 1.9, 2.01, 2.2}) {
    script->videoClock = clock;
    player->CheckPosition();
  }
  EXPECT_EQ(script->Seeks().size(), 2u);
}

TEST_F(PlayerPosition, ABlockedHandlerGetsTheFirstAndTheNewestState) {
  TManualResetEvent release;
  std::mutex mutex;
  std::vector<TPlayState> states;
  player->SetOnState([&](TObject*, TPlayState s) {
    {
      std::lock_guard lock(mutex);
      states.push_back(s);
    }
    release.Wait();
  });
  OpenPlaying();
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(mutex);
    return !states.empty();
  }));
  player->Pause();
  player->Resume();
  player->Pause();
  release.Set();
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(mutex);
    return states.size() >= 2;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(states, (std::vector<TPlayState>{psPlay, psPause}));
}

}  // namespace
}  // namespace vq::player::testing
