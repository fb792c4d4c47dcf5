#include "player/customplayer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <deque>

#include "engine/binding/ffload.h"
#include "engine/services/engineerror.h"
#include "tests/player/playertestsupport.h"

namespace vq::player::testing {
namespace {

using namespace std::chrono_literals;

// Collects the states a player reports.
struct TStateLog {
  std::mutex mutex;
  std::vector<TPlayState> states;
  void Add(TPlayState s) {
    std::lock_guard lock(mutex);
    states.push_back(s);
  }
  std::vector<TPlayState> Get() {
    std::lock_guard lock(mutex);
    return states;
  }
  int Count(TPlayState s) {
    std::lock_guard lock(mutex);
    return int(std::count(states.begin(), states.end(), s));
  }
};

using PlayerComponent = PlayerFixture;

TEST(PlayerGuards, OpenNeedsTheLibrariesAndSDL) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A process of its own: elsewhere the media libraries stay loaded.
  EXPECT_EXIT(
      {
        TFFPlayer player;
        if (player.Open("any.avi", 0, false) || player.LastErrMsg() != "libav not loaded.") std::exit(1);
        if (player.opt_default("b", "1") || player.LastErrMsg() != "libav not loaded.") std::exit(2);
        LoadMediaLibrariesForTest();
        if (player.Open("any.avi", 0, false) || player.LastErrMsg() != "sdl not loaded.") std::exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PlayerSetters, RefuseBadValuesAndKeepTheOldOnes) {
  LoadMediaLibrariesForTest();
  TFFPlayer player;
  player.SetFrameWidth(640);
  player.SetForceFrameRate("25");
  player.SetForceFormat("avi");
  struct Case {
    const char* message;
    std::function<void()> set;
  };
  const Case cases[] = {
      {"Frame size must be a multiple of 2", [&] { player.SetFrameWidth(641); }},
      {"Frame size must be a multiple of 2", [&] { player.SetFrameHeight(481); }},
      {"Incorrect frame rate: abc", [&] { player.SetForceFrameRate("abc"); }},
      {"Unknown input format: nosuch", [&] { player.SetForceFormat("nosuch"); }},
  };
  for (const Case& c : cases) {
    try {
      c.set();
      ADD_FAILURE() << "no refusal: " << c.message;
    } catch (const EEngineError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(player.FrameWidth(), 640);
  EXPECT_EQ(player.FrameHeight(), 0);
  EXPECT_EQ(player.ForceFrameRate(), "25");
  EXPECT_EQ(player.ForceFormat(), "avi");
}

TEST(PlayerSetters, OperationsWithoutAPlaybackDoNothing) {
  LoadMediaLibrariesForTest();
  TFFPlayer player;
  player.Pause();
  player.TogglePause();
  player.StepToNextFrame();
  player.Seek(int64_t(1000000), {}, true);
  player.Stop(true);
  EXPECT_EQ(player.PlayState(), psStop);
  EXPECT_TRUE(player.Paused());
  int64_t pts = 0;
  const TBitmap& frame = player.CurrentFrame(pts);
  EXPECT_EQ(pts, -1);
  EXPECT_EQ(frame.Width(), 0);
  EXPECT_EQ(player.DisplayToActualRect({0, 0, 10, 10}), TRect{});
  EXPECT_EQ(player.VideoStreamIndex(), -1);
}

// The probe-only engine on real files: a failed Open leaves nothing behind.
TEST(PlayerComponentFiles, AMissingFileThenAGoodOne) {
  LoadMediaLibrariesForTest();
  TFFPlayer player;
  ASSERT_TRUE(player.LoadAVLib("", true)) << player.LastErrMsg();
  const std::string missing = TestMedia("av.avi") + ".missing";
  EXPECT_FALSE(player.Open(missing, 0, false));
  EXPECT_EQ(player.LastErrMsg(), missing + ": No such file or directory");
  EXPECT_FALSE(player.Open(TestMedia("notmedia.avi"), 0, false));
  EXPECT_FALSE(player.LastErrMsg().empty());
  EXPECT_TRUE(player.Paused());

  ASSERT_TRUE(player.Open(TestMedia("av.avi"), 0, false)) << player.LastErrMsg();
  EXPECT_EQ(player.FileName(), TestMedia("av.avi"));
  EXPECT_GE(player.VideoStreamIndex(), 0);
  EXPECT_GE(player.AudioStreamIndex(), 0);
  EXPECT_EQ(player.Decoder().StreamCount(), 2);
  EXPECT_FALSE(player.Paused());
  player.Stop(true);
  EXPECT_EQ(player.PlayState(), psStop);
  EXPECT_TRUE(player.Paused());
}

TEST_F(PlayerComponent, AnUnregisteredWindowIsRefused) {
  EXPECT_FALSE(player->Open("scripted.avi", 12345, false));
  EXPECT_EQ(player->LastErrMsg(), "Could not initialize SDL with ScreenHandle(12345): invalid window");
  // SDL never started: a registered window works next.
  TFakeHost host(777);
  OpenPlaying(777);
  EXPECT_EQ(host.attaches, 1);
  EXPECT_TRUE(host.hijacked);
}

TEST_F(PlayerComponent, OpenLeavesTheEnvironmentAndSignalsAsTheyWere) {
  TFakeHost host(4242);
  struct sigaction mine {};
  mine.sa_handler = [](int) {};
  struct sigaction before {};
  sigaction(SIGTERM, &mine, &before);
  OpenPlaying(4242);
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  sigaction(SIGTERM, &before, nullptr);
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
  EXPECT_EQ(std::getenv("SDL_WINDOWID"), nullptr);
  player->Stop(true);
  // The host is told on the main thread that the playback ended.
  EXPECT_TRUE(PumpUntil([&] { return host.detaches == 1; }));
  EXPECT_EQ(host.attached, nullptr);
}

TEST_F(PlayerComponent, StopWithoutWaitReturnsBeforeThePlaybackEnds) {
  OpenPlaying();
  script->closeMayFinish.Reset();
  player->Stop(false);
  // Stop returned while the play thread is still inside the close.
  EXPECT_TRUE(script->closeEntered.WaitFor(5s));
  EXPECT_EQ(script->closes, 0);
  script->closeMayFinish.Set();
  EXPECT_TRUE(PumpUntil([&] { return player->PlayState() == psStop; }));
}

TEST_F(PlayerComponent, StopWaitsWhileStatesGoThroughTheMainThread) {
  TStateLog log;
  player->SetOnState([&](TObject*, TPlayState s) { log.Add(s); });
  OpenPlaying();
  EXPECT_TRUE(PumpUntil([&] { return log.Count(psPlay) == 1; }));
  player->Stop(true);
  EXPECT_EQ(script->closes, 1);
  EXPECT_TRUE(PumpUntil([&] { return log.Count(psStop) == 1; }));
  EXPECT_EQ(log.Get(), (std::vector<TPlayState>{psPlay, psStop}));
}

TEST_F(PlayerComponent, PauseTwicePausesOnce) {
  TStateLog log;
  player->SetOnState([&](TObject*, TPlayState s) { log.Add(s); });
  OpenPlaying();
  EXPECT_TRUE(PumpUntil([&] { return log.Count(psPlay) == 1; }));
  player->Pause();
  EXPECT_TRUE(PumpUntil([&] { return log.Count(psPause) == 1; }));
  player->Pause();
  EXPECT_TRUE(player->Paused());
  player->TogglePause();
  EXPECT_TRUE(PumpUntil([&] { return log.Count(psResume) == 1; }));
  EXPECT_EQ(log.Count(psPause), 1);
  EXPECT_EQ(script->toggles, 2);
  EXPECT_FALSE(player->Paused());
}

TEST_F(PlayerComponent, DestroyingWhilePlayingReturns) {
  OpenPlaying();
  player.reset();
  EXPECT_EQ(script->closes, 1);
}

TEST_F(PlayerComponent, AFailedEngineOpenShutsSDLDownAndTheNextOpenWorks) {
  script->openFails = true;
  EXPECT_FALSE(player->Open("scripted.avi", 0, false));
  EXPECT_EQ(player->LastErrMsg(), "scripted open failure");
  script->openFails = false;
  OpenPlaying();
  EXPECT_FALSE(player->Paused());
}

// ---- one SDL thread: every call that touches the screen runs on the play thread

struct TCallThreads {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::thread::id>> calls;
  TSDLTable real;
  std::shared_ptr<TEngineScript> script;
  void Record(const char* name) {
    std::lock_guard lock(mutex);
    calls.emplace_back(name, std::this_thread::get_id());
  }
};
TCallThreads* g_calls = nullptr;

SDL_Surface* RecordSetVideoMode(int w, int h, int bpp, Uint32 flags) {
  g_calls->Record("SDL_SetVideoMode");
  return g_calls->real.SDL_SetVideoMode(w, h, bpp, flags);
}
void RecordQuit() {
  g_calls->Record("SDL_Quit");
  g_calls->real.SDL_Quit();
}
// The play thread never sees a quit event until the playback is aborted.
int DropQuitUntilAborted(SDL_Event* event) {
  if (event->type == kQuitEvent) {
    std::lock_guard lock(g_calls->script->mutex);
    if (!g_calls->script->record || !g_calls->script->record->abort_request) return -1;
  }
  return g_calls->real.SDL_PushEvent(event);
}

TEST_F(PlayerComponent, AForcedCloseLeavesSDLToThePlayThread) {
  TCallThreads calls;
  calls.real = player->SDL();
  calls.script = script;
  g_calls = &calls;
  player->SDL().SDL_SetVideoMode = &RecordSetVideoMode;
  player->SDL().SDL_Quit = &RecordQuit;
  player->SDL().SDL_PushEvent = &DropQuitUntilAborted;
  script->reading = 1;  // the read thread is stuck in a read
  OpenPlaying();
  ASSERT_TRUE(player->PostEvent(kSDLResizeEvent));  // a resize of 0x0 still sets a mode
  player->Stop(true);
  EXPECT_EQ(script->closes, 1);
  EXPECT_NE(script->closeThread, std::this_thread::get_id());
  {
    std::lock_guard lock(calls.mutex);
    ASSERT_FALSE(calls.calls.empty());
    bool quitSeen = false;
    for (const auto& [name, thread] : calls.calls) {
      EXPECT_EQ(thread, script->closeThread) << name;
      quitSeen |= name == "SDL_Quit";
    }
    EXPECT_TRUE(quitSeen);
  }
  player.reset();
  g_calls = nullptr;
}

// ---- input held back while the player waits for itself

TEST_F(PlayerComponent, AClickDuringAWaitingStopRunsAfterIt) {
  // The host's pump: a pending click is the user's input.
  std::deque<std::function<void()>> clicks;
  std::vector<std::string> order;
  SetMainThreadHost({[] {},
                     [&](bool holdUserInput) {
                       while (!holdUserInput && !clicks.empty()) {
                         auto click = std::move(clicks.front());
                         clicks.pop_front();
                         click();
                       }
                     }});
  OpenPlaying();
  script->closeMayFinish.Reset();
  std::atomic<bool> clicked{false};
  std::thread user([&] {
    // The user clicks while Stop waits for the play thread.
    script->closeEntered.WaitFor(5s);
    PostToMainThread([&] {
      clicks.push_back([&] { order.push_back("click"); });
      clicked = true;
    });
    while (!clicked) std::this_thread::sleep_for(1ms);
    script->closeMayFinish.Set();
  });
  player->Stop(true);
  order.push_back("stopped");
  user.join();
  PumpUntil([&] { return order.size() >= 2; }, 3000);
  SetMainThreadHost({});
  EXPECT_EQ(order, (std::vector<std::string>{"stopped", "click"}));
}

// ---- seeking

TEST_F(PlayerComponent, SeekTargetsFollowStartTimeDurationAndFlags) {
  script->startTime = 2000000;
  script->duration = 5000000;
  OpenPlaying();
  struct Case {
    const char* name;
    std::function<void()> seek;
    TSeekCall expected;
  };
  const Case cases[] = {
      {"plain", [&] { player->Seek(int64_t(1000000), {}, false); }, {3000000, 0, 0, false}},
      {"past the end", [&] { player->Seek(int64_t(9000000), {}, true); }, {7000000, 0, 0, true}},
      {"to 0: half a frame early", [&] { player->Seek(int64_t(0), {sfAny}, false); }, {1980000, 0, 4, false}},
      {"bytes as given", [&] { player->Seek(int64_t(4096), {sfByte}, false); }, {4096, 0, 2, false}},
      {"relative", [&] { player->Seek(1.5, {sfBackward}, false); }, {1500000, 1500000, 1, false}},
      {"relative bytes", [&] { player->Seek(2.0, {sfByte}, false); }, {200000, 200000, 2, false}},
  };
  for (const Case& c : cases) {
    script->seeks.clear();
    c.seek();
    ASSERT_EQ(script->Seeks().size(), 1u) << c.name;
    EXPECT_EQ(script->Seeks()[0], c.expected) << c.name;
  }
  script->seeks.clear();
  player->Seek(AV_NOPTS_VALUE, {}, false);
  EXPECT_TRUE(script->Seeks().empty());
}

TEST_F(PlayerComponent, DisplayToActualRectMapsTheShownRectangleToThePicture) {
  OpenPlaying();
  player->SetDisplayRect(SDL_Rect{10, 20, 200, 100});
  player->SetFrameSize(400, 200);
  struct Case {
    const char* name;
    TRect display;
    TRect actual;
  };
  const Case cases[] = {
      {"whole", {10, 20, 210, 120}, {0, 0, 400, 200}}, {"clipped", {0, 0, 110, 70}, {0, 0, 200, 100}},
      {"inverted", {110, 70, 0, 0}, {0, 0, 200, 100}}, {"inside", {60, 45, 160, 95}, {100, 50, 300, 150}},
      {"disjoint", {300, 300, 400, 400}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(player->DisplayToActualRect(c.display), c.actual) << c.name;
}

}  // namespace
}  // namespace vq::player::testing
