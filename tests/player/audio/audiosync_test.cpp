// Drift correction: when it applies, when it starts, and how far it goes.
#include "player/audio/audiosync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vq::player {
namespace {

TEST(PlayerAudioSync, OnlyAudioThatFollowsAnotherClockIsCorrected) {
  struct Case {
    Tav_sync_type sync;
    bool hasVideo;
    bool follows;
  };
  const Case cases[] = {
      {AV_SYNC_AUDIO_MASTER, true, false},  {AV_SYNC_AUDIO_MASTER, false, false}, {AV_SYNC_VIDEO_MASTER, true, true},
      {AV_SYNC_VIDEO_MASTER, false, false}, {AV_SYNC_EXTERNAL_CLOCK, true, true}, {AV_SYNC_EXTERNAL_CLOCK, false, true},
  };
  for (const Case& c : cases) EXPECT_EQ(AudioFollowsMaster(c.sync, c.hasVideo), c.follows) << c.sync << c.hasVideo;
}

// Stereo 16-bit at 44.1 kHz: a sample frame is 4 bytes; a block of 4000 bytes
// holds 1000 of them, so it may become 3600 to 4400 bytes.
class PlayerAudioSyncBlocks : public ::testing::Test {
 protected:
  static constexpr int kRate = 44100;
  static constexpr int kFrame = 4;
  static constexpr int kBlock = 4000;

  void SetUp() override {
    filter.avg_coef = std::exp(std::log10(0.01) / 20);
    filter.threshold = 2048.0 / kRate;
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(i * 7);
  }
  int Sync(double diff, int capacity = 8000) {
    return SynchronizeAudio(filter, diff, kRate, kFrame, buffer.data(), kBlock, capacity);
  }
  // The first blocks only feed the average.
  void Settle(double diff) {
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Sync(diff), kBlock) << "block " << i;
  }

  TAudioDiff filter;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(8000);
};

TEST_F(PlayerAudioSyncBlocks, CorrectionStartsAfterTwentyBlocksAndStaysWithinATenth) {
  struct Case {
    const char* name;
    double diff;  // audio clock minus master, held for every block
    int size;
  };
  const Case cases[] = {
      {"audio ahead: lengthened to the most", 0.5, 4400},
      {"audio behind: cut to the least", -0.5, 3600},
      {"far behind: still pulled forward", -100.0, 3600},
      {"within the threshold: untouched", 0.01, kBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    filter.cum = 0;
    filter.avg_count = 0;
    Settle(c.diff);
    EXPECT_EQ(Sync(c.diff), c.size);
  }
}

TEST_F(PlayerAudioSyncBlocks, ALengthenedBlockRepeatsItsLastSampleFrameUpToTheBuffersEnd) {
  Settle(0.5);
  std::vector<uint8_t> last(buffer.begin() + kBlock - kFrame, buffer.begin() + kBlock);
  const int capacity = 4102;  // room for 25 more sample frames and a half
  const int size = Sync(0.5, capacity);
  EXPECT_EQ(size, 4100);
  for (int at = kBlock; at < size; at += kFrame)
    EXPECT_EQ(std::memcmp(buffer.data() + at, last.data(), kFrame), 0) << "at " << at;
  // What lies past the block is left alone.
  EXPECT_EQ(buffer[4100], uint8_t(4100 * 7));
}

TEST_F(PlayerAudioSyncBlocks, AJumpOfTenSecondsRestartsTheAverage) {
  Settle(0.5);
  EXPECT_EQ(Sync(10.0), kBlock);
  EXPECT_EQ(filter.avg_count, 0);
  EXPECT_EQ(filter.cum, 0.0);
  // Twenty blocks again before anything changes.
  Settle(0.5);
  EXPECT_EQ(Sync(0.5), 4400);
}

}  // namespace
}  // namespace vq::player
