// Fitting a job's output options to the libraries that are installed: values
// the loaded encoders and muxers refuse are replaced by the nearest they take,
// and each change is logged. Values they take are never touched.
#pragma once

#include <string>
#include <vector>

#include "engine/encoder/encoderoptions.h"
#include "engine/encoder/librarycheck.h"

// The questions the fit puts to the libraries; tests answer them by script.
class TLibraryCheck {
 public:
  virtual ~TLibraryCheck() = default;
  // False while the libraries are not loaded: the fit then changes nothing.
  virtual bool Available() = 0;
  virtual bool HasEncoder(const std::string& name) = 0;
  virtual std::string EncoderRefusal(const TEncoderTrial& trial) = 0;
  virtual std::vector<AVRational> AcceptedFrameRates(const std::string& encoder, int strictness) = 0;
  virtual std::vector<int> ListedSampleRates(const std::string& encoder) = 0;
  virtual std::string EncoderCodecName(const std::string& encoder) = 0;
  virtual std::string MuxerDefaultVideoEncoder(const std::string& extension) = 0;
  virtual bool MuxerTakesTag(const std::string& extension, const std::string& encoder, const std::string& tag) = 0;
  virtual TMuxerAnswer MuxerTakesCodec(const std::string& extension, const std::string& encoder) = 0;
  virtual bool ParseFrameRate(const std::string& text, AVRational& rate) = 0;
};

// The check over the loaded libraries.
TLibraryCheck& InstalledLibraries();

// containerKey is the catalogue's key ("MP4", "RM", ...); sourceSize "WxH" of
// the input's first video stream, or "" when there is none. Returns the notes
// it logged, one per changed field.
std::vector<std::string> FitOptionsToLibraries(TOutputOptions& record, const std::string& containerKey,
                                               const std::string& sourceSize, TLibraryCheck& check);
