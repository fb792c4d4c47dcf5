// Drift correction of the audio: when audio follows another clock (video, or
// the wall clock), a block is cut or lengthened by at most a tenth so that the
// audio clock drifts back toward that master.
#pragma once

#include <cstdint>

#include "player/playertypes.h"

namespace vq::player {

// The running average of the difference between the audio clock and the master.
struct TAudioDiff {
  double cum = 0;
  int avg_count = 0;     // differences seen since the average restarted
  double avg_coef = 0;   // the weight the sum keeps of its past at each step
  double threshold = 0;  // seconds: an average below it is left alone
};

// Whether the audio is corrected toward another clock at all.
bool AudioFollowsMaster(Tav_sync_type sync, bool hasVideo);

// The size to play of a block of `size` bytes of interleaved samples,
// `frameBytes` bytes a sample frame, `sampleRate` frames a second; diff is the
// audio clock minus the master clock, in seconds. A block is lengthened by
// repeating its last sample frame after its end, never past `capacity` bytes
// of the buffer that holds it.
int SynchronizeAudio(TAudioDiff& filter, double diff, int sampleRate, int frameBytes, uint8_t* samples, int size,
                     int capacity);

}  // namespace vq::player
