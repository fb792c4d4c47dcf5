// The ring through which the engine's threads hand play events (a position,
// a state, the end of reporting) to the player's event thread. It keeps at
// most nine: a newer event replaces an undelivered one of the same kind at
// its end, and a full ring drops its oldest.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "engine/services/manualresetevent.h"

namespace vq::player {

enum TPlayEventKind : int32_t { pekNone, pekPosition, pekState, pekQuit };

struct TPlayEvent {
  int32_t Kind = pekNone;
  int64_t Value = 0;  // microseconds for a position, the TPlayState for a state
  bool operator==(const TPlayEvent&) const = default;
};

class TPlayEventRing {
 public:
  static constexpr int kSlots = 10;

  void Push(const TPlayEvent& event);
  // The oldest event, or kind pekNone when the ring is empty.
  TPlayEvent Pop();
  // Ends a WaitFor with nothing queued: Pop then gives kind pekNone.
  void Wake() { event_.Set(); }
  // True when the ring holds events within the time (or was woken).
  template <typename Rep, typename Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) {
    return event_.WaitFor(timeout);
  }

 private:
  std::mutex lock_;
  TManualResetEvent event_;  // signalled while events are pending
  int header_ = 0;           // the oldest pending event
  int tailer_ = 0;           // the next free slot
  std::array<TPlayEvent, kSlots> events_{};
};

}  // namespace vq::player
