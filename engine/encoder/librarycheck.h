// Questions put to the loaded libraries before a job runs: does an encoder
// exist, does it open with these values, which rates does it take, does a
// container take a codec or a tag. Nothing is encoded; the libraries' own
// lines from a trial are kept out of the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Plain values only: the compliance levels, media types and rationals.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

// The values a stream would open its encoder with. Encoder is the name as a
// record asks for it (the engine's name table applies).
struct TEncoderTrial {
  std::string Encoder;
  AVMediaType Type = AVMEDIA_TYPE_VIDEO;
  int Width = 0;
  int Height = 0;
  AVRational FrameRate{25, 1};
  int SampleRate = 0;
  int Channels = 0;
  int64_t BitRate = 0;
  int Strictness = FF_COMPLIANCE_NORMAL;
};

enum class TMuxerAnswer { Yes, No, Unknown };

// The library's encoder of exactly that name, without the name table.
bool HasEncoder(const std::string& name);
// "" when the encoder opens with the trial's values, else the library's first
// error line (or the error code's text).
std::string EncoderRefusal(const TEncoderTrial& trial);
// The encoder's listed frame rates that open at 176x144 with that strictness;
// empty when it lists none (any rate). Cached per encoder and strictness.
std::vector<AVRational> AcceptedFrameRates(const std::string& encoder, int strictness);
// The encoder's listed sample rates; empty when it lists none.
std::vector<int> ListedSampleRates(const std::string& encoder);
// The codec the encoder writes, by the library's name ("flv1" for "flv"), or "".
std::string EncoderCodecName(const std::string& encoder);
// The name of the encoder of the container's default video codec, or "".
std::string MuxerDefaultVideoEncoder(const std::string& extension);
// Whether the container's tag tables take the tag (four characters) for the
// encoder's codec: mapped to it, or the tables know neither the tag nor any
// tag of the codec. A container without tables, or an empty tag, takes it.
bool MuxerTakesTag(const std::string& extension, const std::string& encoder, const std::string& tag);
// The container's own answer whether it can store the encoder's codec.
TMuxerAnswer MuxerTakesCodec(const std::string& extension, const std::string& encoder);
// "25", "30000/1001", "29.97", "pal"...; false for a text that is no rate.
bool ParseFrameRate(const std::string& text, AVRational& rate);

// The questions a caller puts to the libraries, as one interface so tests can
// answer them by script.
class TLibraryCheck {
 public:
  virtual ~TLibraryCheck() = default;
  // False while the libraries are not loaded: a caller then asks nothing.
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

// The check over the loaded libraries: the functions above.
class TInstalledLibraries final : public TLibraryCheck {
 public:
  bool Available() override;
  bool HasEncoder(const std::string& name) override;
  std::string EncoderRefusal(const TEncoderTrial& trial) override;
  std::vector<AVRational> AcceptedFrameRates(const std::string& encoder, int strictness) override;
  std::vector<int> ListedSampleRates(const std::string& encoder) override;
  std::string EncoderCodecName(const std::string& encoder) override;
  std::string MuxerDefaultVideoEncoder(const std::string& extension) override;
  bool MuxerTakesTag(const std::string& extension, const std::string& encoder, const std::string& tag) override;
  TMuxerAnswer MuxerTakesCodec(const std::string& extension, const std::string& encoder) override;
  bool ParseFrameRate(const std::string& text, AVRational& rate) override;
};

// The one check over the loaded libraries.
TLibraryCheck& InstalledLibraries();
