// A playback written straight on the bound libraries and SDL: the demuxing
// and decoding the player does (every stream it plays, the decoder's own
// thread count), each picture copied into a YV12 overlay of its size and shown
// on a surface of the same size. It is the floor the player's benchmarks hold
// its pacing and seeking against: no queues, no clocks but the monotonic one,
// no threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/binding/ffapi.h"
#include "player/sdl/sdlloader.h"

// One picture on screen: its time in the file, when it was due and when the
// overlay had been shown (seconds on the monotonic clock).
struct TFloorShown {
  double pts = 0;
  double due = 0;
  double shownAt = 0;
};

class TPlayerFloor {
 public:
  // Opens the clip, its decoders, SDL's video (the driver the environment
  // names), a window of the picture's size and its overlay; throws
  // std::runtime_error when any of it fails. No player may hold SDL meanwhile.
  explicit TPlayerFloor(const std::string& clip);
  ~TPlayerFloor();
  TPlayerFloor(const TPlayerFloor&) = delete;
  TPlayerFloor& operator=(const TPlayerFloor&) = delete;

  // Plays the clip from where it stands to its end, each picture shown once
  // the monotonic clock reaches its time (the first at once).
  std::vector<TFloorShown> Play();

  // Seeks with the player's bounds to target (microseconds on the file's
  // clock), decodes the first picture after it and shows it; when it was
  // shown (seconds on the monotonic clock), or a negative value when no
  // picture came.
  double SeekAndShow(int64_t target);

  // The file's start (microseconds), as the player adds it to a seek.
  int64_t StartTime() const;

 private:
  // The next decoded picture of the video stream, audio decoded on the way;
  // false at the end.
  bool NextPicture();
  void Decode(AVCodecContext* ctx, const AVPacket* packet);
  void CopyIntoOverlay();
  void Close();

  AVFormatContext* ic_ = nullptr;
  int video_ = -1;
  int audio_ = -1;
  AVCodecContext* videoCtx_ = nullptr;
  AVCodecContext* audioCtx_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* sound_ = nullptr;
  bool draining_ = false;

  vq::player::TSDLLoader loader_;
  bool sdlUp_ = false;
  SDL_Surface* screen_ = nullptr;
  SDL_Overlay* overlay_ = nullptr;
};
