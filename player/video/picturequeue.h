// The queues between the decoding threads and the display: two decoded
// pictures, each in an SDL overlay, and four decoded bitmap subtitles. A
// decoding thread fills the slot at the write index, the refresh on the play
// thread shows and empties the one at the read index; `size` changes only
// under the queue's mutex and every decrease is signalled.
#pragma once

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "engine/binding/ffapi.h"

struct SDL_Overlay;

namespace vq::player {

struct TQueuedPicture {
  double pts = 0;  // seconds on the file's clock
  int64_t pos = -1;
  double display_time = 0;  // when it is due, seconds on the wall clock
  SDL_Overlay* overlay = nullptr;
  int width = 0;  // the overlay's size, even
  int height = 0;
  bool allocated = false;
  AVRational sample_aspect{0, 1};
  // The subtitle blended into the overlay since it was filled (0: none): a
  // redraw must not blend it again.
  uint64_t blended_subtitle = 0;
};

// When the queued pictures at the head fall due; empty where none is queued.
struct TDueTimes {
  std::optional<double> head;
  std::optional<double> next;
};

struct TPictureQueue {
  static constexpr int kSlots = 2;
  TQueuedPicture entries[kSlots];
  std::atomic<int> size{0};
  int rindex = 0;              // the refresh's
  int windex = 0;              // the video thread's
  std::atomic<int> cindex{0};  // the slot drawn last
  int wanted_width = 0;        // what the next overlay is made for
  int wanted_height = 0;
  int sink_width = 0;  // what the filter graph gives, 0 before its first picture
  int sink_height = 0;
  std::mutex mutex;
  std::condition_variable cond;
  // The refresh thread sleeps until the head picture falls due; a new head, a
  // flush and the end of the playback wake it (wakes counts them, under the mutex).
  std::condition_variable refresh_cond;
  uint64_t wakes = 0;

  TQueuedPicture& Head() { return entries[rindex]; }
  // Under the mutex: when the first two queued pictures are due. The write
  // index and the size say where the head is.
  TDueTimes DueTimes() const {
    TDueTimes due;
    if (size > 0) due.head = entries[(windex - size + kSlots) % kSlots].display_time;
    if (size > 1) due.next = entries[(windex - size + 1 + kSlots) % kSlots].display_time;
    return due;
  }
  // Wakes the video thread's waits (room in the queue, the pause).
  void WakeVideo() {
    { std::lock_guard lock(mutex); }
    cond.notify_all();
  }
  void WakeRefresh() {
    {
      std::lock_guard lock(mutex);
      ++wakes;
    }
    refresh_cond.notify_all();
  }
  // Under the mutex: one picture is used up.
  void Advance() {
    rindex = (rindex + 1) % kSlots;
    {
      std::lock_guard lock(mutex);
      --size;
    }
    cond.notify_all();
  }
};

struct TQueuedSubtitle {
  double pts = 0;  // seconds
  AVSubtitle subtitle{};
  uint64_t serial = 0;  // tells one decoded subtitle from the next
};

struct TSubtitleQueue {
  static constexpr int kSlots = 4;
  TQueuedSubtitle entries[kSlots];
  std::atomic<int> size{0};
  int rindex = 0;
  int windex = 0;
  uint64_t next_serial = 1;
  std::mutex mutex;
  std::condition_variable cond;
};

}  // namespace vq::player
