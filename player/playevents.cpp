#include "player/playevents.h"

namespace vq::player {

void TPlayEventRing::Push(const TPlayEvent& event) {
  std::lock_guard lock(lock_);
  const int newest = (tailer_ + kSlots - 1) % kSlots;
  if (header_ != tailer_ && events_[newest].Kind == event.Kind) {
    events_[newest] = event;
  } else {
    tailer_ = (tailer_ + 1) % kSlots;
    if (tailer_ == header_) header_ = (header_ + 1) % kSlots;
    events_[(tailer_ + kSlots - 1) % kSlots] = event;
  }
  event_.Set();
}

TPlayEvent TPlayEventRing::Pop() {
  std::lock_guard lock(lock_);
  TPlayEvent event;
  if (header_ != tailer_) {
    event = events_[header_];
    header_ = (header_ + 1) % kSlots;
  }
  if (header_ == tailer_) event_.Reset();
  return event;
}

}  // namespace vq::player
