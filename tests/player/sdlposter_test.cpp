// The poster's count of posts and the play thread's wait for the next one.
#include "player/sdlposter.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vq::player
