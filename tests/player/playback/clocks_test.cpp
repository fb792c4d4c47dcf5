// The clocks, the due time of each picture and the refresh's decisions, with
// the time given by the test.
#include "player/playback/clocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "player/playback/videostate.h"
#include "player/video/refresh.h"

namespace vq::player::testing {
namespace {

TEST(PlayerClocks, ADelayFollowsThePicturesAndTheMasterClock) {
  struct Case {
    std::string name;
    double lastPts;  // kNoTime: the first picture after a flush
    double lastDelay;
    double pts;
    TSyncReading reading;
    double expectedDelay;
  };
  const Case cases[] = {
      {"0.04 apart", 1.0, 0.02, 1.04, {}, 0.04},
      {"a jump of 10 s", 1.0, 0.04, 11.0, {}, 0.04},
      {"backwards", 2.0, 0.04, 1.0, {}, 0.04},
      {"the same time", 2.0, 0.04, 2.0, {}, 0.04},
      {"first after a flush", kNoTime, 0, 5.0, {}, 0},
      {"video 0.2 s late", 1.0, 0.04, 1.04, {true, 4.8, 5.0}, 0},
      {"video 0.2 s early", 1.0, 0.04, 1.04, {true, 5.2, 5.0}, 0.08},
      {"10 s apart: no sync", 1.0, 0.04, 1.04, {true, 15.0, 5.0}, 0.04},
      {"within the delay", 1.0, 0.04, 1.04, {true, 5.03, 5.0}, 0.04},
      {"a short delay syncs from 10 ms", 1.0, 0.005, 1.005, {true, 4.985, 5.0}, 0},
      {"and not below", 1.0, 0.005, 1.005, {true, 4.995, 5.0}, 0.005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFrameTimer timer;
    timer.frame_timer = 100;
    timer.frame_last_pts = c.lastPts;
    timer.frame_last_delay = c.lastDelay;
    const double due = ComputeFrameDelay(timer, c.pts, c.reading);
    EXPECT_NEAR(due - 100, c.expectedDelay, 1e-9);
    EXPECT_EQ(timer.frame_timer, due);
    EXPECT_EQ(timer.frame_last_pts, c.pts);
  }
}

TEST(PlayerClocks, APictureWithoutATimeFollowsTheOneBeforeIt) {
  struct Case {
    std::string name;
    double pts, videoClock;
    int repeatPict;
    TPictureTime expected;
  };
  const Case cases[] = {
      {"its own time", 2.0, 1.5, 0, {2.0, 2.04}},
      {"no time: the expected one", kNoTime, 1.5, 0, {1.5, 1.54}},
      {"a repeated field: 1.5 frames", 2.0, 0, 1, {2.0, 2.06}},
      {"0 after a flush is a time", 0, 3.0, 0, {0, 0.04}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TPictureTime t = TimePicture(c.pts, c.videoClock, 0.04, c.repeatPict);
    EXPECT_DOUBLE_EQ(t.pts, c.expected.pts);
    EXPECT_DOUBLE_EQ(t.nextClock, c.expected.nextClock);
  }
}

TEST(PlayerClocks, TheMasterClockIsChosenByTheSyncTypeAndTheStreams) {
  // Audio master without audio and video master without video fall back.
  EXPECT_TRUE(SyncsVideo(AV_SYNC_AUDIO_MASTER, true));
  EXPECT_FALSE(SyncsVideo(AV_SYNC_AUDIO_MASTER, false));
  EXPECT_FALSE(SyncsVideo(AV_SYNC_VIDEO_MASTER, true));
  EXPECT_TRUE(SyncsVideo(AV_SYNC_EXTERNAL_CLOCK, false));
  struct Case {
    Tav_sync_type type;
    bool video, audio;
    double expected;
  };
  const Case cases[] = {
      {AV_SYNC_AUDIO_MASTER, true, true, 2},   {AV_SYNC_AUDIO_MASTER, true, false, 1},
      {AV_SYNC_VIDEO_MASTER, true, true, 1},   {AV_SYNC_VIDEO_MASTER, false, true, 2},
      {AV_SYNC_EXTERNAL_CLOCK, true, true, 3}, {AV_SYNC_EXTERNAL_CLOCK, false, false, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(MasterClockOf(c.type, c.video, c.audio, 1, 2, 3), c.expected);

  // The audio clock less what the device has yet to play: 4410 bytes of S16
  // stereo at 44.1 kHz are 25 ms.
  EXPECT_DOUBLE_EQ(AudioClockAt(3.0, 4410, 44100 * 4), 2.975);
  EXPECT_EQ(AudioClockAt(3.0, 4410, 0), 3.0);

  // The video clock: the start until a picture is shown, then running from
  // it, held while paused.
  TShownClock shown;
  EXPECT_EQ(VideoClockAt(shown, false, 1.5, 50), 1.5);
  shown.pts = 5.0;
  shown.drift = 5.0 - 10.0;
  shown.started = true;
  EXPECT_DOUBLE_EQ(VideoClockAt(shown, false, 1.5, 10.25), 5.25);
  EXPECT_EQ(VideoClockAt(shown, true, 1.5, 10.25), 5.0);
}

TEST(PlayerClocks, AResumeMovesTheDueTimesOnByThePause) {
  // Shown at 10.0, paused at 10.1, resumed at 10.4.
  for (const bool demuxerPaused : {true, false}) {
    SCOPED_TRACE(demuxerPaused ? "the demuxer paused" : "the demuxer cannot pause");
    TFrameTimer timer;
    timer.frame_timer = 10.04;
    TShownClock shown;
    shown.pts = 5.0;
    shown.drift = 5.0 - 10.0;
    shown.started = true;
    ResumeClocks(timer, shown, 10.4, demuxerPaused);
    EXPECT_NEAR(timer.frame_timer, 10.44, 1e-9);
    // A file (no demuxer pause) goes on from the picture it stopped at; a
    // paused network source is taken to have run on.
    EXPECT_NEAR(VideoClockAt(shown, false, 0, 10.4), demuxerPaused ? 5.0 : 5.4, 1e-9);
  }
}

class TCountingSink : public TRefreshSink {
 public:
  void Display(bool) override { ++displays; }
  void CheckPosition() override { ++checks; }
  void Shown(const TQueuedPicture& vp, double) override { shownPts.push_back(vp.pts); }
  void FreeSubtitle(TQueuedSubtitle& sp) override { freed.push_back(sp.pts); }
  int displays = 0;
  int checks = 0;
  std::vector<double> shownPts;
  std::vector<double> freed;
};

TEST(PlayerRefresh, ShowsDuePicturesAndDropsLateOnes) {
  static AVStream stream{};
  struct Case {
    std::string name;
    int framedrop = -1;
    bool audio = true;
    bool device = false;
    bool seekDone = false;
    bool advance = true;
    double now = 10.01;
    // What happened:
    int displays = 1;
    int left = 1;  // pictures queued afterwards
    std::vector<double> shown = {1.0};
    bool checked = true;
    double skip = 1.0;
  };
  // Two pictures, 1.0 due at 10.0 and 1.04 due at 10.04; the next expected
  // picture 1.08.
  const Case cases[] = {
      {.name = "not due", .now = 9.99, .displays = 0, .left = 2, .shown = {}, .checked = false},
      {.name = "due"},
      {.name = "late: dropped", .now = 10.05, .left = 0, .shown = {1.04}, .checked = false, .skip = 1.05},
      {.name = "late, framedrop 0: kept", .framedrop = 0, .now = 10.05},
      {.name = "late without audio: kept", .audio = false, .now = 10.05},
      {.name = "late, framedrop 1 without audio: dropped",
       .framedrop = 1,
       .audio = false,
       .now = 10.05,
       .left = 0,
       .shown = {1.04},
       .checked = false,
       .skip = 1.05},
      {.name = "a device: never dropped", .device = true, .now = 10.05},
      {.name = "after a seek: all dropped",
       .seekDone = true,
       .now = 10.05,
       .displays = 0,
       .left = 0,
       .shown = {},
       .checked = false,
       .skip = 1.05 * 1.05},
      {.name = "a redraw keeps the picture", .advance = false, .left = 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVideoState vs;
    vs.video_st = &stream;
    vs.audio_st = c.audio ? &stream : nullptr;
    vs.IsDevice = c.device;
    vs.seek_done = c.seekDone;
    vs.pictq.entries[0].pts = 1.0;
    vs.pictq.entries[0].display_time = 10.0;
    vs.pictq.entries[1].pts = 1.04;
    vs.pictq.entries[1].display_time = 10.04;
    vs.pictq.size = 2;
    vs.video_clock = 1.08;
    TCountingSink sink;
    VideoRefreshAt(vs, c.advance, c.now, c.framedrop, sink);
    EXPECT_EQ(sink.displays, c.displays);
    EXPECT_EQ(vs.pictq.size, c.left);
    EXPECT_EQ(sink.shownPts, c.shown);
    EXPECT_EQ(sink.checks, c.checked ? 1 : 0);
    EXPECT_DOUBLE_EQ(vs.skip_frames, c.skip);
    if (!c.shown.empty()) {
      EXPECT_EQ(vs.shown.pts, c.shown.back());
      EXPECT_TRUE(vs.shown.started);
    }
  }
}

// A seek carried out while the refresh draws a picture from before it counts
// as carried out only once that picture was reported shown: whoever waited
// for the seek never sees an older picture come after it.
TEST(PlayerRefresh, ASeekCarriedOutWhileAPictureIsDrawnEndsAfterItIsReportedShown) {
  using namespace std::chrono_literals;
  static AVStream stream{};
  for (const bool advance : {true, false}) {
    SCOPED_TRACE(advance ? "the timer's refresh" : "a redraw while paused");
    TVideoState vs;
    vs.video_st = &stream;
    vs.pictq.entries[0].pts = 0.04;
    vs.pictq.entries[0].display_time = 10.0;
    vs.pictq.size = 1;
    vs.video_clock = 0.08;

    class TSeekingSink : public TRefreshSink {
     public:
      explicit TSeekingSink(TVideoState& vs) : vs_(vs) {}
      ~TSeekingSink() override {
        if (seek_.joinable()) seek_.join();
      }
      // The read thread carries out a seek while the picture is drawn, and
      // is given the time to finish before the drawing does.
      void Display(bool head) override {
        if (!head || seek_.joinable()) return;
        seek_ = std::thread([this] {
          vs_.MarkSeekDone();
          Note("seek carried out");
          cond_.notify_all();
        });
        std::unique_lock lock(mutex_);
        cond_.wait_for(lock, 200ms, [&] { return !events_.empty(); });
      }
      void CheckPosition() override {}
      void Shown(const TQueuedPicture& vp, double) override { Note("shown " + std::to_string(vp.pts)); }
      void FreeSubtitle(TQueuedSubtitle&) override {}
      std::vector<std::string> Events() {
        if (seek_.joinable()) seek_.join();
        std::lock_guard lock(mutex_);
        return events_;
      }

     private:
      void Note(const std::string& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
      }
      TVideoState& vs_;
      std::thread seek_;
      std::mutex mutex_;
      std::condition_variable cond_;
      std::vector<std::string> events_;
    } sink(vs);

    VideoRefreshAt(vs, advance, 10.01, 0, sink);
    EXPECT_EQ(sink.Events(), (std::vector<std::string>{"shown " + std::to_string(0.04), "seek carried out"}));
    // What is still queued is from before the seek: the next refresh drops it.
    TCountingSink after;
    VideoRefreshAt(vs, true, 10.02, 0, after);
    EXPECT_TRUE(after.shownPts.empty());
    EXPECT_EQ(vs.pictq.size, 0);
  }
}

TEST(PlayerRefresh, WithoutPicturesItRedrawsOnlyWhenAskedAndAudioOnlyAlwaysDraws) {
  static AVStream stream{};
  struct Case {
    bool video, audio, advance;
    int displays, checks;
  };
  const Case cases[] = {
      {true, true, true, 0, 1},
      {true, true, false, 1, 1},
      {false, true, true, 1, 1},
      {false, false, true, 0, 0},
  };
  for (const Case& c : cases) {
    TVideoState vs;
    vs.video_st = c.video ? &stream : nullptr;
    vs.audio_st = c.audio ? &stream : nullptr;
    TCountingSink sink;
    VideoRefreshAt(vs, c.advance, 10, -1, sink);
    EXPECT_EQ(sink.displays, c.displays);
    EXPECT_EQ(sink.checks, c.checks);
  }
}

TEST(PlayerRefresh, TheRefreshThreadSleepsUntilAPictureIsDueAndNeverSpins) {
  constexpr std::nullopt_t none = std::nullopt;
  struct Case {
    const char* name;
    std::optional<double> head;  // when the queued pictures are due; now is 10
    std::optional<double> next;
    bool pending;
    bool ask;
    double wait;
  };
  const Case cases[] = {
      {"nothing queued: ticks for the position check", none, none, false, true, kRefreshTick},
      {"nothing queued, the last refresh still pending", none, none, true, false, kRefreshTick},
      {"due now, alone", 10, none, false, true, kRefreshTick},
      {"due now, the next in 40 ms: sleeps until then", 10, 10.04, false, true, 0.04},
      {"due now, the next in 2 s", 10, 12, false, true, kLongestRefreshWait},
      {"due now, the next due too", 9.9, 9.95, false, true, kRefreshTick},
      {"due now, but the refresh asked for is pending", 10, 10.04, true, false, kRefreshTick},
      {"due long ago (a flush)", 0, 0, false, true, kRefreshTick},
      {"due in 20 ms", 10.02, 10.06, false, false, 0.02},
      {"due in 2 s", 12, none, false, false, kLongestRefreshWait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRefreshWait next = NextRefresh({c.head, c.next}, c.pending, 10);
    EXPECT_EQ(next.ask, c.ask);
    EXPECT_NEAR(next.wait, c.wait, 1e-9);
    EXPECT_GT(next.wait, 0);
  }
}

TEST(PlayerRefresh, ASubtitleGoesWhenItEndsOrTheNextBegins) {
  static AVStream stream{};
  struct Case {
    std::string name;
    double pictureTime;
    int queued;
    std::vector<double> freed;
  };
  // Subtitles at 1.0 (shown for 5 s) and 2.0 (from 100 ms on).
  const Case cases[] = {
      {"still on", 1.4, 2, {}},
      {"the next begun", 2.2, 2, {1.0}},
      {"alone, still on", 2.2, 1, {}},
      {"alone, ended", 6.5, 1, {1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVideoState vs;
    vs.video_st = &stream;
    vs.subtitle_st = &stream;
    vs.pictq.entries[0].pts = c.pictureTime;
    vs.pictq.entries[0].display_time = 10.0;
    vs.pictq.size = 1;
    vs.video_clock = c.pictureTime + 0.04;
    vs.subpq.entries[0].pts = 1.0;
    vs.subpq.entries[0].subtitle.end_display_time = 5000;
    vs.subpq.entries[1].pts = 2.0;
    vs.subpq.entries[1].subtitle.end_display_time = 60000;
    vs.subpq.entries[1].subtitle.start_display_time = 100;
    vs.subpq.size = c.queued;
    TCountingSink sink;
    VideoRefreshAt(vs, true, 10.0, 0, sink);
    EXPECT_EQ(sink.freed, c.freed);
    EXPECT_EQ(vs.subpq.size, c.queued - int(c.freed.size()));
  }
  // A closed stream's subtitles all go at once.
  TVideoState vs;
  vs.video_st = &stream;
  vs.subtitle_st = &stream;
  vs.subpq.size = 3;
  vs.subtitle_stream_changed = 1;
  vs.pictq.size = 1;
  TCountingSink sink;
  VideoRefreshAt(vs, true, 10.0, 0, sink);
  EXPECT_EQ(sink.freed.size(), 3u);
  EXPECT_EQ(vs.subpq.size, 0);
  EXPECT_EQ(vs.subtitle_stream_changed, 0);
}

}  // namespace
}  // namespace vq::player::testing
