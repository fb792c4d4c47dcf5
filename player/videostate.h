// The playback record: one per opened file, made by the engine's StreamOpen
// and freed by its CloseVideoState. The player reads the fields below; the
// engine adds its queues, pictures, clocks and threads as it grows.
//
// Fields other threads change are atomic. The record itself lives until
// CloseVideoState, which runs on the play thread under the player's data
// lock, so any other thread reads it only while it holds that lock (or is an
// engine thread that CloseVideoState joins first).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVStream;

namespace vq::player {

class TCustomPlayer;

struct TVideoState {
  TCustomPlayer* Owner = nullptr;
  std::string filename;

  AVFormatContext* ic = nullptr;
  int video_stream = -1;
  AVStream* video_st = nullptr;
  int audio_stream = -1;
  AVStream* audio_st = nullptr;
  int subtitle_stream = -1;
  AVStream* subtitle_st = nullptr;

  // Microseconds: the file's start (0 when it gives none); the durations, -1
  // when unknown.
  int64_t StartTime = 0;
  int64_t Duration = -1;
  int64_t AudioDuration = -1;
  bool IsImage2 = false;  // an image sequence: no positions
  bool IsDevice = false;  // a capture device: no end

  std::atomic<int> abort_request{0};  // the playback is being closed
  std::atomic<int> paused{0};
  std::atomic<int> flush_req{0};          // the read thread is asked to flush the queues
  std::atomic<int> refresh{0};            // a refresh event is pending
  std::atomic<int> Reading{0};            // the read thread is inside a read
  std::atomic<int> ReachEOF{0};           // the input is at its end and the queues are empty
  std::atomic<int> EventEOF{0};           // the end was announced for a file with video
  std::atomic<int> show_mode{-1};         // 0 picture, 1 waveform, 2 spectrum
  std::atomic<double> frame_delay{0.04};  // seconds per video frame

  // The drawing area on the SDL surface.
  int width = 0;
  int height = 0;
  int xleft = 0;
  int ytop = 0;
};

}  // namespace vq::player
