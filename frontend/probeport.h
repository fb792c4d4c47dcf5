// The decoder as the window probes inputs with it: open a file and tell its
// first streams. Tests put a scripted one in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/decoder/streaminfo.h"

class TProbePort {
 public:
  virtual ~TProbePort() = default;

  virtual bool LoadAVLib(const std::string& folder) = 0;
  // False when the file cannot be opened as media.
  virtual bool LoadFile(const std::string& fileName) = 0;
  // The first video stream that is not an attached picture (a cover); -1 when none.
  virtual int FirstVideoStreamIndex() = 0;
  virtual int FirstAudioStreamIndex() = 0;
  virtual TVideoStreamInfo GetVideoStreamInfo(int streamIndex) = 0;
  // The open file's duration in microseconds; -1 when unknown.
  virtual int64_t FileDuration() = 0;
};

// The engine's decoder component behind the port.
std::unique_ptr<TProbePort> MakeDecoderProbe();
