// The audio side of a playback, run by the audio device on SDL's audio
// thread: the callback fills the device's buffer from decoded blocks (or
// silence), keeping the audio clock, the hook, the audio display's ring and
// the drift correction; the decoder takes packets without ever waiting.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "player/audio/audioconverter.h"

struct AVFrame;
struct AVPacket;

namespace vq::player {

struct TVideoState;

class TAudioDecoder {
 public:
  TAudioDecoder() = default;
  ~TAudioDecoder();
  TAudioDecoder(const TAudioDecoder&) = delete;
  TAudioDecoder& operator=(const TAudioDecoder&) = delete;

  // The next block of samples in the device's format, in Block(): its size
  // in bytes, its first sample's time in pts; -1 when paused, closing, out of
  // packets or the frame could not be converted.
  int DecodeFrame(TVideoState& vs, double& pts);
  uint8_t* Block() { return converter_.Data(); }
  // The bytes Block() holds, lengthening room included.
  int Capacity() const { return converter_.Capacity(); }
  uint8_t* Silence(int bytes) { return converter_.Silence(bytes); }
  // Forgets the stream: for a component closed (the device stopped first).
  void Reset();

 private:
  // 1 a packet was sent or dropped, 0 none to take.
  int SendNextPacket(TVideoState& vs);

  AVPacket* packet_ = nullptr;  // taken, not yet accepted by the decoder
  bool packetPending_ = false;
  AVFrame* frame_ = nullptr;
  TAudioConverter converter_;
};

// The device's callback, with the record as user data.
void AudioCallback(void* userdata, Uint8* stream, int len);

// Copies 16-bit samples into the record's ring for the audio display.
void UpdateSampleDisplay(TVideoState& vs, const int16_t* samples, int count);

}  // namespace vq::player
