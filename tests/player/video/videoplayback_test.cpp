// The engine playing real files through its video thread, picture queue,
// refresh and display, on SDL's dummy drivers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "player/playback/ffplayengine.h"
#include "tests/player/playertestsupport.h"
#include "tests/support/mediagen.h"

namespace vq::player::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The luma plane of a picture the frame hook saw.
struct TLuma {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rows;
  int At(int x, int y) const { return rows[size_t(y) * width + x]; }
};

// What a playback showed and said, gathered on whatever thread.
struct TWatch {
  std::mutex mutex;
  std::vector<TPlayState> states;
  std::vector<Clock::time_point> stateTimes;
  std::vector<int64_t> hookPts;
  std::vector<int64_t> positions;
  TLuma first;  // the first picture's luma

  std::vector<TPlayState> States() {
    std::lock_guard lock(mutex);
    return states;
  }
  bool Saw(TPlayState state) {
    const std::vector<TPlayState> seen = States();
    return std::find(seen.begin(), seen.end(), state) != seen.end();
  }
  Clock::time_point TimeOf(TPlayState state) {
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < states.size(); ++i)
      if (states[i] == state) return stateTimes[i];
    return {};
  }
  size_t Pictures() {
    std::lock_guard lock(mutex);
    return hookPts.size();
  }
};

class PlayerVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    player = std::make_unique<TFFPlayer>();
    ASSERT_TRUE(player->LoadAVLib("", true)) << player->LastErrMsg();
    player->EngineOptions().framedrop = 0;
    // The pictures keep their own time: SDL's dummy audio device, which would
    // otherwise pace them, slows down when the machine is busy. Following the
    // sound is the sync test's matter.
    player->EngineOptions().av_sync_type = AV_SYNC_VIDEO_MASTER;
    player->SetOnState([w = watch](TObject*, TPlayState state) {
      std::lock_guard lock(w->mutex);
      w->states.push_back(state);
      w->stateTimes.push_back(Clock::now());
    });
    player->SetOnPosition([w = watch](TObject*, int64_t pts) {
      std::lock_guard lock(w->mutex);
      w->positions.push_back(pts);
    });
    player->SetFrameHook(true);
    player->SetOnFrameHook(
        [w = watch](TObject*, TAVPicture* picture, AVPixelFormat, int width, int height, int64_t pts) {
          std::lock_guard lock(w->mutex);
          if (w->hookPts.empty()) {
            w->first.width = width;
            w->first.height = height;
            w->first.rows.resize(size_t(width) * height);
            for (int y = 0; y < height; ++y)
              std::memcpy(&w->first.rows[size_t(y) * width], picture->data[0] + ptrdiff_t(y) * picture->linesize[0],
                          size_t(width));
          }
          w->hookPts.push_back(pts);
        });
  }
  void TearDown() override { player.reset(); }

  TFFPlayEngine& Engine() { return static_cast<TFFPlayEngine&>(player->Engine()); }
  TVideoState* Record() { return player->Engine().VideoState(); }

  std::shared_ptr<TWatch> watch = std::make_shared<TWatch>();
  std::unique_ptr<TFFPlayer> player;
};

TEST_F(PlayerVideo, PlaysAClipToItsEndInTimeAndInOrder) {
  ASSERT_TRUE(player->Open(TestMedia("av.mkv"), 0, false)) << player->LastErrMsg();
  int64_t duration;
  {
    std::lock_guard lock(player->DataLock());
    duration = Record()->Duration;
  }
  ASSERT_TRUE(PumpUntil([&] { return watch->Saw(psEnd); }, 15000)) << "no end";
  // Paced by the pictures' times: as long as the clip (the test runs alone).
  const double played = std::chrono::duration<double>(watch->TimeOf(psEnd) - watch->TimeOf(psPlay)).count();
  EXPECT_NEAR(played, double(duration) / 1e6, 0.3);
  // The clock runs on to the end of the longest stream.
  EXPECT_TRUE(PumpUntil(
      [&] {
        std::lock_guard lock(watch->mutex);
        return !watch->positions.empty() && watch->positions.back() == duration;
      },
      2000));
  player->Stop(true);
  ASSERT_TRUE(PumpUntil([&] { return watch->Saw(psStop); }));

  const std::vector<TPlayState> states = watch->States();
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front(), psPlay);
  EXPECT_EQ(states.back(), psStop);
  std::lock_guard lock(watch->mutex);
  // Every picture once, in order, 1/25 s apart from the first.
  ASSERT_EQ(watch->hookPts.size(), 50u);
  for (size_t i = 0; i < watch->hookPts.size(); ++i)
    EXPECT_NEAR(watch->hookPts[i] - watch->hookPts[0], int64_t(i) * 40000, 1000) << "picture " << i;
}

TEST_F(PlayerVideo, OddSizesShowEvenAndAFlipTurnsThePictureUpsideDown) {
  TLuma upright;
  for (const bool flip : {false, true}) {
    SCOPED_TRACE(flip ? "flipped" : "upright");
    watch = std::make_shared<TWatch>();
    SetUp();
    player->SetVerticalFlip(flip);
    ASSERT_TRUE(player->Open(TestMedia("odd.nut"), 0, false)) << player->LastErrMsg();
    ASSERT_TRUE(PumpUntil([&] { return watch->Pictures() > 0; }));
    player->Stop(true);
    EXPECT_EQ(player->FrameWidth(), 640);
    EXPECT_EQ(player->FrameHeight(), 480);
    std::lock_guard lock(watch->mutex);
    ASSERT_EQ(watch->first.width, 640);
    ASSERT_EQ(watch->first.height, 480);
    if (!flip) {
      upright = watch->first;
      continue;
    }
    for (int y : {0, 1, 240, 479})
      for (int x : {0, 320, 639}) EXPECT_EQ(watch->first.At(x, y), upright.At(x, 479 - y)) << x << "," << y;
  }
}

TEST_F(PlayerVideo, APhoneClipIsShownAsItsDisplayMatrixAsks) {
  ASSERT_TRUE(player->Open(TestMedia("rotated.mp4"), 0, false)) << player->LastErrMsg();
  ASSERT_TRUE(PumpUntil([&] { return watch->Pictures() > 0; }));
  player->Stop(true);
  std::lock_guard lock(watch->mutex);
  // 160x96 turned a quarter clockwise: the stored top left corner is the
  // shown top right.
  ASSERT_EQ(watch->first.width, 96);
  ASSERT_EQ(watch->first.height, 160);
  EXPECT_GT(watch->first.At(96 - 12, 20), 180);
  EXPECT_LT(watch->first.At(12, 20), 60);
  EXPECT_LT(watch->first.At(96 - 12, 160 - 20), 60);
}

// How much neighbouring lines differ, on average: about 219 for comb.nut's
// alternating lines, little once they are blended.
double LineContrast(const TLuma& luma) {
  double sum = 0;
  for (int y = 0; y + 1 < luma.height; ++y)
    for (int x = 0; x < luma.width; x += 8) sum += std::abs(luma.At(x, y) - luma.At(x, y + 1));
  return sum / ((luma.height - 1) * ((luma.width + 7) / 8));
}

TEST_F(PlayerVideo, DeinterlacingBlendsTheLinesOrSaysWhyNot) {
  struct Case {
    std::string name;
    bool deinterlace;
    std::string filter;  // the deinterlacing filter
    bool blended;
    int failures;  // "deinterlacing failed." lines
  };
  const Case cases[] = {
      {"as decoded", false, "pp=fd", false, 0},
      {"deinterlaced", true, "pp=fd", true, 0},
      {"a failing filter", true, "nosuchfilter", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    watch = std::make_shared<TWatch>();
    SetUp();
    TLogLines log;
    Engine().SetDeinterlaceFilter(c.filter);
    player->SetDeinterlace(c.deinterlace);
    ASSERT_TRUE(player->Open(TestMedia("comb.nut"), 0, false)) << player->LastErrMsg();
    ASSERT_TRUE(PumpUntil([&] { return watch->Pictures() > 0; }));
    player->Stop(true);
    std::lock_guard lock(watch->mutex);
    if (c.blended)
      EXPECT_LT(LineContrast(watch->first), 60);
    else
      EXPECT_GT(LineContrast(watch->first), 200);
    EXPECT_EQ(log.Count("deinterlacing failed."), c.failures);
    if (c.failures) {
      EXPECT_FALSE(player->Deinterlace());
    }
  }
}

TEST_F(PlayerVideo, APictureThatCannotBeShownEndsThePlaybackWithoutACrash) {
  using TOverlayFn = decltype(player->SDL().SDL_CreateYUVOverlay);
  using TModeFn = decltype(player->SDL().SDL_SetVideoMode);
  struct Case {
    std::string name;
    TOverlayFn overlay;
    TModeFn mode;
    bool modeRefused;
  };
  const Case cases[] = {
      {"no overlay", [](int, int, Uint32, SDL_Surface*) -> SDL_Overlay* { return nullptr; }, nullptr, false},
      {"no video mode", nullptr, [](int, int, int, Uint32) -> SDL_Surface* { return nullptr; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    watch = std::make_shared<TWatch>();
    SetUp();
    TLogLines log;
    if (c.overlay) player->SDL().SDL_CreateYUVOverlay = c.overlay;
    if (c.mode) player->SDL().SDL_SetVideoMode = c.mode;
    ASSERT_TRUE(player->Open(TestMedia("av.mkv"), 0, false)) << player->LastErrMsg();
    ASSERT_TRUE(PumpUntil([&] { return watch->Saw(psStop); })) << "still playing";
    EXPECT_EQ(Record(), nullptr);
    EXPECT_EQ(log.Count("Error: the video system does not support an image size of 320x240 pixels."), 1);
    EXPECT_EQ(log.Count("SDL: could not set video mode.") > 0, c.modeRefused);
    EXPECT_EQ(watch->Pictures(), 0u);
  }
}

TEST_F(PlayerVideo, ABadFilterChainLeavesNoPictureToWaitFor) {
  TLogLines log;
  player->SetVideoFilters("nosuchfilter");
  // PCM sound is bulky enough that the reading stops at its fill limits,
  // short of the end; paused, it stays there, so no end of input releases a
  // wait for a picture either.
  ASSERT_TRUE(player->Open(TestMedia("pcm5s.avi"), 0, false)) << player->LastErrMsg();
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(player->DataLock());
    return Record() && Record()->video_dead;
  }));
  EXPECT_GE(log.Count("nosuchfilter"), 1);
  // The sound plays on without pictures.
  EXPECT_TRUE(PumpUntil([&] { return Engine().GetAudioClock() > 0.5; }, 30000)) << "no sound";
  player->Pause();
  // A seek that waited for a picture would wait for good: the playback is
  // then stopped, which ends any wait, long after an honest seek is back.
  TManualResetEvent seekReturned;
  std::atomic<bool> stuck{false};
  std::thread guard([&] {
    if (seekReturned.WaitFor(30s)) return;
    stuck = true;
    player->Stop(false);
  });
  player->Seek(int64_t(2000000), {}, true);
  seekReturned.Set();
  guard.join();
  ASSERT_FALSE(stuck) << "the seek waited for a picture";
  EXPECT_FALSE(player->Seeking());
  EXPECT_EQ(log.Count("reach end of file"), 0) << "the end of input, not the dead video, ended the wait";
  player->Resume();
  EXPECT_TRUE(PumpUntil([&] { return Engine().GetAudioClock() > 2.2; }, 30000)) << "no sound after the seek";
  {
    std::lock_guard lock(player->DataLock());
    EXPECT_NE(Record(), nullptr);
  }
  player->Stop(true);
  EXPECT_EQ(watch->Pictures(), 0u);
}

// Seeks land on pictures of their target: while paused exactly one, none
// from before the flush (a filter holding one back included); after the end,
// all of them again.
TEST_F(PlayerVideo, ASeekShowsOnlyPicturesFromItsTarget) {
  std::atomic<int> shown{0};
  auto hooked = [&] {
    std::lock_guard lock(watch->mutex);
    return watch->hookPts;
  };
  auto settle = [] { PumpUntil([] { return false; }, 400); };
  // yadif keeps a picture back; key frames every 12 pictures: 0.96 s is the
  // one before 1.2 s.
  player->SetVideoFilters("yadif");
  ASSERT_TRUE(player->Open(TestMedia("av.mkv"), 0, false)) << player->LastErrMsg();
  Engine().SetPictureObserver([&](const TPictureShown&) { ++shown; });
  ASSERT_TRUE(PumpUntil([&] { return watch->Pictures() >= 3; }));
  player->Pause();
  settle();
  const size_t before = hooked().size();
  const int shownBefore = shown;
  player->Seek(int64_t(1200000), {}, true);
  EXPECT_TRUE(PumpUntil([&] { return shown > shownBefore; }, 2000));
  settle();
  const std::vector<int64_t> pts = hooked();
  ASSERT_EQ(pts.size(), before + 1) << ::testing::PrintToString(pts);
  EXPECT_GE(pts.back(), 960000 - 1000);
  EXPECT_LT(pts.back(), 1200000);
  EXPECT_EQ(shown, shownBefore + 1);

  player->Resume();
  ASSERT_TRUE(PumpUntil([&] { return watch->Saw(psEnd); }, 10000));
  settle();
  {
    std::lock_guard lock(watch->mutex);
    watch->states.clear();
    watch->stateTimes.clear();
  }
  const size_t atEnd = hooked().size();
  player->Seek(int64_t(0), {}, true);
  ASSERT_TRUE(PumpUntil([&] { return watch->Saw(psEnd); }, 10000));
  settle();
  EXPECT_EQ(hooked().size() - atEnd, 50u);
  player->Stop(true);
}

// Waits for the playback end when it is stopped: a seek waiting for its
// picture, and a paused playback's threads.
TEST_F(PlayerVideo, AStopEndsEveryWaitForThePlayback) {
  ASSERT_TRUE(player->Open(TestMedia("long.ts"), 0, false)) << player->LastErrMsg();
  ASSERT_TRUE(PumpUntil([&] { return watch->Pictures() >= 2; }));
  // The pictures after the seek take long to come; a Stop is waiting for the
  // main thread meanwhile.
  std::atomic<bool> slow{true};
  player->SetOnFrameHook([&](TObject*, TAVPicture*, AVPixelFormat, int, int, int64_t) {
    if (slow) std::this_thread::sleep_for(300ms);
  });
  PostToMainThread([&] { player->Stop(false); });
  player->Seek(int64_t(5000000), {}, true);
  slow = false;
  EXPECT_TRUE(PumpUntil([&] { return watch->Saw(psStop); }));

  watch = std::make_shared<TWatch>();
  SetUp();
  ASSERT_TRUE(player->Open(TestMedia("long.ts"), 0, false)) << player->LastErrMsg();
  ASSERT_TRUE(PumpUntil([&] { return watch->Pictures() >= 2; }));
  player->Pause();
  PumpUntil([] { return false; }, 200);
  const auto start = Clock::now();
  player->Stop(true);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(Record(), nullptr);
}

// A subtitle goes into the picture once: redraws of a paused picture do not
// blend it again (half-transparent pixels would grow opaque); what was decoded
// and not shown goes with the playback.
TEST_F(PlayerVideo, ASubtitleIsBlendedOnceIntoItsPicture) {
  ASSERT_TRUE(player->Open(TestMedia("sub.mkv"), 0, false)) << player->LastErrMsg();
  {
    std::lock_guard lock(player->DataLock());
    ASSERT_GE(Record()->subtitle_stream, 0);
  }
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(watch->mutex);
    return !watch->hookPts.empty() && watch->hookPts.back() - watch->hookPts.front() >= 500000;
  }));
  player->Pause();
  PumpUntil([] { return false; }, 300);
  // Luma of the shown overlay at the subtitle's yellow and half-white halves.
  auto lumaAt = [&](int x, int y) {
    int luma = -1;
    std::lock_guard lock(player->DataLock());
    Engine().UseShownPicture(
        [&](const TShownPicture& shown) { luma = shown.planes.data[0][ptrdiff_t(y) * shown.planes.linesize[0] + x]; });
    return luma;
  };
  const int yellow = lumaAt(24, 24);
  const int halfWhite = lumaAt(70, 30);
  EXPECT_NEAR(yellow, 210, 20);
  for (int i = 0; i < 3; ++i) player->PostEvent(kSDLExposeEvent);
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(lumaAt(24, 24), yellow);
  EXPECT_EQ(lumaAt(70, 30), halfWhite);
  player->Stop(true);
}

// A file without pictures shows its sound: the spectrum (the default) and,
// switched twice, the waveform paint the area; the transform goes with the
// playback.
TEST_F(PlayerVideo, SoundAloneIsShownAsASpectrumOrAWaveform) {
  ASSERT_TRUE(player->Open(TestMedia("mono.wav"), 0, false)) << player->LastErrMsg();
  // Anything but black in the drawing area.
  auto painted = [&] {
    std::lock_guard lock(player->DataLock());
    const SDL_Surface* screen = player->Screen();
    if (!screen || screen->format->BytesPerPixel != 4) return false;
    for (int y = 0; y < screen->h; ++y) {
      const auto* row =
          reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(screen->pixels) + ptrdiff_t(y) * screen->pitch);
      for (int x = 0; x < screen->w; ++x)
        if (row[x] & 0xFFFFFF) return true;
    }
    return false;
  };
  {
    std::lock_guard lock(player->DataLock());
    ASSERT_EQ(Record()->show_mode, 2);
  }
  EXPECT_TRUE(PumpUntil(painted, 3000)) << "no spectrum";
  player->ToggleAudioDisplay();
  player->ToggleAudioDisplay();
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(player->DataLock());
    return Record() && Record()->show_mode == 1;
  }));
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(painted()) << "no waveform";
  player->Stop(true);
}

// Paused while the video thread waits for room in a full queue (one picture
// a second: the two queued are not due yet), a Stop still ends at once.
TEST_F(PlayerVideo, APausedPlaybackWithAFullQueueStopsAtOnce) {
  ClipRecipe recipe;
  recipe.format = "nut";
  recipe.duration = 6;
  recipe.frameRate = 1;
  recipe.withAudio = false;
  const fs::path clip = fs::temp_directory_path() / ("vq-one-a-second-" + std::to_string(getpid()) + ".nut");
  std::string error;
  ASSERT_TRUE(WriteClip(recipe, clip.string(), error)) << error;
  ASSERT_TRUE(player->Open(clip.string(), 0, false)) << player->LastErrMsg();
  auto queued = [&] {
    std::lock_guard lock(player->DataLock());
    return Record() ? int(Record()->pictq.size) : 0;
  };
  EXPECT_TRUE(PumpUntil([&] { return queued() == TPictureQueue::kSlots; }, 3000)) << "the queue never filled";
  player->Pause();
  EXPECT_EQ(queued(), TPictureQueue::kSlots);
  const auto start = Clock::now();
  player->Stop(true);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(Record(), nullptr);
  fs::remove(clip);
}

}  // namespace
}  // namespace vq::player::testing
