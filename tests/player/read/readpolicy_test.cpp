#include "player/read/readpolicy.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/binding/ffapi.h"
#include "player/playback/videostate.h"
#include "tests/support/testmedia.h"

namespace vq::player {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(PlayerReadPolicy, SeekBoundsAndTheFirstFallback) {
  struct Case {
    const char* name;
    int64_t target, rel;
    int flags;
    TSeekPlan plan;
  };
  const Case cases[] = {
      {"absolute", 5000000, 0, 0, {kMin, kMax, 0}},
      {"absolute to the start", 0, 0, 0, {kMin, kMax, 0}},
      {"forward: nothing before where it was", 5000000, 1000000, 0, {4000002, kMax, 0}},
      {"backward: nothing after where it was", 5000000, -1000000, 0, {kMin, 5999998, 0}},
      {"byte flags keep theirs and add backward",
       4096,
       0,
       AVSEEK_FLAG_BYTE,
       {kMin, kMax, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD}},
      // Bounds wrap around rather than overflow.
      {"forward from far below", kMin + 1, 10, 0, {kMax - 6, kMax, AVSEEK_FLAG_BACKWARD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TSeekPlan plan = PlanSeek(c.target, c.rel, c.flags);
    EXPECT_EQ(plan.min, c.plan.min);
    EXPECT_EQ(plan.max, c.plan.max);
    EXPECT_EQ(plan.fallbackFlags, c.plan.fallbackFlags);
  }
}

TEST(PlayerReadPolicy, TheQueuesHoldEnough) {
  struct Case {
    const char* name;
    TQueueFill audio, video, subtitle;
    bool enough;
  };
  const Case cases[] = {
      {"all above their minimum", {true, 0x50001, 20}, {true, 1000, 6}, {true, 100, 6}, true},
      {"audio at exactly its minimum", {true, 0x50000, 20}, {true, 1000, 6}, {true, 100, 6}, false},
      {"video at exactly five packets", {true, 0x60000, 20}, {true, 1000, 5}, {false, 0, 0}, false},
      {"streams that are not open count as satisfied", {false, 0, 0}, {true, 1000, 6}, {false, 0, 0}, true},
      {"above the total whatever the rest", {true, 0xF00000, 1}, {true, 1, 1}, {false, 0, 0}, true},
      {"nothing open reads nothing more", {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QueuesHoldEnough(c.audio, c.video, c.subtitle), c.enough);
  }
}

// The read thread sleeps while the queues hold enough, or at the end of the
// input until they are empty; the decoders' takes wake it then, and only then.
TEST(PlayerReadPolicy, ADecodersTakeWakesTheReaderOnlyForWhatItAwaits) {
  LoadMediaLibrariesForTest();
  static AVStream stream{};
  TVideoState vs;
  vs.video_st = &stream;
  const AVPacket flush{};
  for (int i = 0; i < 8; ++i) {
    AVPacket* packet = ff::avcodec.av_packet_alloc();
    ASSERT_EQ(ff::avcodec.av_new_packet(packet, 100), 0);
    vs.videoq.Put(packet, &flush);
    ff::avcodec.av_packet_free(&packet);
  }
  struct Take {
    int awaits;
    int left;  // packets in the queue after the take
    bool wakes;
  };
  const Take takes[] = {
      {TVideoState::kReaderReads, 7, false},       // reading: nobody to wake
      {TVideoState::kReaderAwaitsRoom, 6, false},  // more than kMinPackets: still enough
      {TVideoState::kReaderAwaitsRoom, 5, true},   // room: the reader fills up
      {TVideoState::kReaderAwaitsEmpty, 4, false},
      {TVideoState::kReaderAwaitsEmpty, 3, false},
      {TVideoState::kReaderAwaitsEmpty, 2, false},
      {TVideoState::kReaderAwaitsEmpty, 1, false},
      {TVideoState::kReaderAwaitsEmpty, 0, true},  // drained: the end can be told
  };
  AVPacket* packet = ff::avcodec.av_packet_alloc();
  for (const Take& take : takes) {
    SCOPED_TRACE(take.left);
    vs.readerAwaits = take.awaits;
    const uint64_t seen = vs.ReaderWakes();
    ASSERT_EQ(vs.videoq.Get(packet, false), 1);
    ff::avcodec.av_packet_unref(packet);
    vs.PacketTaken();
    EXPECT_EQ(vs.videoq.NbPackets(), take.left);
    EXPECT_EQ(vs.ReaderWakes() != seen, take.wakes);
  }
  ff::avcodec.av_packet_free(&packet);
}

TEST(PlayerReadPolicy, FrameDelayFromTheRatesThatMakeSense) {
  LoadMediaLibrariesForTest();
  struct Case {
    const char* name;
    TFrameRates rates;
    double seconds;
    const char* log;
  };
  auto rates = [](std::string forced, bool autoAdjust, AVRational tb, int ticks, AVRational codec, AVRational r,
                  AVRational avg) { return TFrameRates{std::move(forced), autoAdjust, tb, ticks, codec, r, avg}; };
  const Case cases[] = {
      {"forced wins", rates("25", true, {1, 50}, 2, {25, 1}, {25, 1}, {25, 1}), 0.04,
       "Force stream 0 frame rate: 50.00 (50/1) -> 25.00 (25/1)"},
      {"junk is not forced", rates("junk", true, {1, 50}, 2, {25, 1}, {25, 1}, {25, 1}), 0.02, ""},
      {"a matching codec time base is kept", rates("", true, {1, 50}, 2, {25, 1}, {25, 1}, {25, 1}), 0.02, ""},
      {"a mismatch takes the container's rate", rates("", true, {1, 30}, 1, {30, 1}, {24, 1}, {24, 1}), 1.0 / 24,
       "Seems stream 0 codec frame rate differs from container frame rate: 30.00 (30/1) -> 24.00 (24/1)"},
      {"without auto-adjust the codec's", rates("", false, {1, 30}, 1, {30, 1}, {24, 1}, {24, 1}), 1.0 / 30, ""},
      {"a zero time base falls to the codec's rate", rates("", true, {0, 1}, 1, {30, 1}, {0, 1}, {0, 1}), 1.0 / 30, ""},
      {"then the average", rates("", true, {1, 0}, 1, {0, 0}, {0, 1}, {20, 1}), 0.05, ""},
      {"all zero", rates("", true, {0, 0}, 1, {0, 0}, {0, 0}, {0, 0}), 0.04, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TFrameDelay delay = ChooseFrameDelay(c.rates, 0);
    EXPECT_DOUBLE_EQ(delay.seconds, c.seconds);
    EXPECT_EQ(delay.log, c.log);
  }
}

}  // namespace
}  // namespace vq::player
