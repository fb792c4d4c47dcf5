// The audio display: a waveform of the samples being played, or a spectrum
// that moves on one column a frame. The pure parts are here; the drawing is
// the engine's (visualisation.cpp).
#pragma once

#include <cstdint>

namespace vq::player {

// The transform size for an area this high: the smallest b >= 1 with
// 2^b >= 2 x height.
int RdftBits(int height);

// Where in the sample ring (of ringSize samples, interleaved by channel) a
// frame of dataUsed samples per channel starts: behind the write position by
// what the device has still to play, less what it played since its last
// callback (sinceCallbackUs, 0 for no callback yet), plus two frames.
int VisualisationStart(int writeIndex, int ringSize, int channels, int dataUsed, int64_t pendingBytes,
                       int64_t sinceCallbackUs, int sampleRate);

// The waveform's steady start: searched up to 1000 samples back from start,
// the place where the signal crosses zero and falls most.
int WaveformTrigger(const int16_t* ring, int ringSize, int channels, int start);

}  // namespace vq::player
