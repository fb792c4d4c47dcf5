// The poster's count of posts and the play thread's wait for the next one.
#include "player/sdl/sdlposter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vq::player {
namespace {

using namespace std::chrono_literals;

bool gQueueFull = false;

int FakePush(SDL_Event*) {
  return gQueueFull ? -1 : 0;
}

TEST(SDLEventPoster, OnlyAPostThatWentThroughEndsTheWait) {
  struct Case {
    const char* name;
    bool up;
    bool queueFull;
    bool woken;
  };
  const Case cases[] = {
      {"taken", true, false, true},
      {"refused by a full queue", true, true, false},
      {"SDL down", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSDLEventPoster poster;
    ASSERT_EQ(poster.StartUp([] { return true; }, &FakePush), true);
    if (!c.up) poster.ShutDown([] {});
    gQueueFull = c.queueFull;
    const uint64_t seen = poster.Posts();
    EXPECT_EQ(poster.Post(kRefreshEvent), c.woken);
    EXPECT_EQ(poster.Posts(), seen + (c.woken ? 1 : 0));
    EXPECT_EQ(poster.WaitForPost(seen, 1ms), c.woken);
  }
  gQueueFull = false;
}

// The play thread waits for posts and for the X connection together.
TEST(SDLEventPoster, AWaitBesideADescriptorEndsOnEitherAndNotOnABrokenOne) {
  TSDLEventPoster poster;
  ASSERT_TRUE(poster.StartUp([] { return true; }, &FakePush));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const auto clock = std::chrono::steady_clock::now;

  // Nothing comes: the time runs out.
  uint64_t seen = poster.Posts();
  auto start = clock();
  EXPECT_FALSE(poster.WaitForPost(seen, 30ms, ends[0]));
  EXPECT_GE(clock() - start, 25ms);

  // A post from another thread while the wait sleeps.
  std::thread poster_thread([&] {
    std::this_thread::sleep_for(20ms);
    poster.Post(kRefreshEvent);
  });
  start = clock();
  EXPECT_TRUE(poster.WaitForPost(seen, 5s, ends[0]));
  EXPECT_LT(clock() - start, 2s);
  poster_thread.join();

  // A post made before the wait began, since seen: no sleep at all.
  EXPECT_TRUE(poster.WaitForPost(seen, 5s, ends[0]));

  // Something to read on the descriptor.
  seen = poster.Posts();
  ASSERT_EQ(write(ends[1], "x", 1), 1);
  start = clock();
  EXPECT_TRUE(poster.WaitForPost(seen, 5s, ends[0]));
  EXPECT_LT(clock() - start, 2s);
  char byte;
  ASSERT_EQ(read(ends[0], &byte, 1), 1);

  // The other end hung up: the descriptor is ready for good, yet the wait
  // sleeps its time instead of waking its caller over and over.
  close(ends[1]);
  start = clock();
  EXPECT_FALSE(poster.WaitForPost(seen, 30ms, ends[0]));
  EXPECT_GE(clock() - start, 25ms);
  close(ends[0]);
}

}  // namespace
}  // namespace vq::player
