#include "player/playevents.h"

#include <gtest/gtest.h>

#include <vector>

#include "player/playertypes.h"

namespace vq::player {
namespace {

std::vector<TPlayEvent> Drain(TPlayEventRing& ring) {
  std::vector<TPlayEvent> events;
  for (TPlayEvent e = ring.Pop(); e.Kind != pekNone; e = ring.Pop()) events.push_back(e);
  return events;
}

TEST(PlayEventRing, CoalescesKeepsOrderAndDropsTheOldest) {
  struct Case {
    const char* name;
    std::vector<TPlayEvent> pushed;
    std::vector<TPlayEvent> popped;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"a newer position replaces an undelivered one", {{pekPosition, 1}, {pekPosition, 2}}, {{pekPosition, 2}}},
      {"a newer state replaces an undelivered one",
       {{pekState, psPlay}, {pekState, psPause}, {pekState, psResume}},
       {{pekState, psResume}}},
      {"kinds keep their order",
       {{pekState, psPlay}, {pekPosition, 5}, {pekState, psEnd}, {pekQuit, 0}},
       {{pekState, psPlay}, {pekPosition, 5}, {pekState, psEnd}, {pekQuit, 0}}},
      {"only the newest end merges",
       {{pekPosition, 1}, {pekState, psPlay}, {pekPosition, 2}, {pekPosition, 3}},
       {{pekPosition, 1}, {pekState, psPlay}, {pekPosition, 3}}},
      {"the tenth drops the oldest: nine stay",
       {{pekPosition, 1},
        {pekState, 1},
        {pekPosition, 2},
        {pekState, 2},
        {pekPosition, 3},
        {pekState, 3},
        {pekPosition, 4},
        {pekState, 4},
        {pekPosition, 5},
        {pekState, 5}},
       {{pekState, 1},
        {pekPosition, 2},
        {pekState, 2},
        {pekPosition, 3},
        {pekState, 3},
        {pekPosition, 4},
        {pekState, 4},
        {pekPosition, 5},
        {pekState, 5}}},
  };
  for (const Case& c : cases) {
    TPlayEventRing ring;
    for (const TPlayEvent& e : c.pushed) ring.Push(e);
    EXPECT_EQ(ring.WaitFor(std::chrono::milliseconds(0)), !c.pushed.empty()) << c.name;
    EXPECT_EQ(Drain(ring), c.popped) << c.name;
    EXPECT_FALSE(ring.WaitFor(std::chrono::milliseconds(0))) << c.name << ": signalled while empty";
  }
}

}  // namespace
}  // namespace vq::player
