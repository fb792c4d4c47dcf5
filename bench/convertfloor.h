// A conversion written straight on the bound libraries: demux -> decode ->
// scale -> resample -> encode -> mux, with the settings the caller names. It
// is the floor the conversion benchmarks hold the engine against, so it does
// nothing the libraries would not need: no option language, no events, no
// copies beyond what the calls themselves ask for.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/binding/ffapi.h"

using TOptionPairs = std::vector<std::pair<std::string, std::string>>;

struct TFloorSettings {
  std::string muxer;
  int packetSize = 0;  // 0: the muxer's own
  TOptionPairs muxerOptions;
  // Codec threads of every decoder and encoder; 0 lets the libraries choose.
  int threads = 0;

  // Video; an empty encoder name drops the video.
  std::string videoEncoder;
  int width = 0, height = 0;      // 0: the source's
  std::string frameRate;          // as the rate parser reads it; empty: the source's
  AVRational sampleAspect{0, 1};  // 0: the source's
  int64_t videoBitrate = 0;       // 0: the encoder's own
  TOptionPairs videoOptions;      // set on the encoder before it opens
  int swsFlags = SWS_BICUBIC;

  // Audio.
  std::string audioEncoder;
  int sampleRate = 0;  // 0: the source's
  int channels = 0;    // 0: the source's
  int64_t audioBitrate = 0;
  // Gain in 256ths, as the converter's volume option gives it (256: none).
  int volume = 256;
  TOptionPairs resamplerOptions;
};

// Converts source into target; throws std::runtime_error on any failure.
void RunFloor(const TFloorSettings& settings, const std::string& source, const std::string& target);

// What a file holds, so two conversions can be seen to have done the same work.
struct TOutputCounts {
  int64_t bytes = 0;
  int64_t videoFrames = 0;
  int64_t audioSamples = 0;  // decoded sample frames
  std::string codecs;        // "h264 aac"
  bool operator==(const TOutputCounts& other) const {
    return videoFrames == other.videoFrames && audioSamples == other.audioSamples && codecs == other.codecs;
  }
};
TOutputCounts CountOutput(const std::string& path);
