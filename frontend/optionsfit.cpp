#include "frontend/optionsfit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "engine/services/fflog.h"

namespace {

// The names the libraries give the compliance levels.
struct TStrictName {
  const char* name;
  int value;
};
constexpr TStrictName kStrictNames[] = {{"very", FF_COMPLIANCE_VERY_STRICT},
                                        {"strict", FF_COMPLIANCE_STRICT},
                                        {"normal", FF_COMPLIANCE_NORMAL},
                                        {"unofficial", FF_COMPLIANCE_UNOFFICIAL},
                                        {"experimental", FF_COMPLIANCE_EXPERIMENTAL}};

std::optional<int> StrictValue(const std::string& text) {
  for (const TStrictName& entry : kStrictNames)
    if (text == entry.name) return entry.value;
  int value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error != std::errc() || end != last) return std::nullopt;
  return value;
}

// "strict" sets both kinds of stream, "vstrict" and "astrict" one; later
// lines win, as the engine reads them.
struct TStrictness {
  int video = FF_COMPLIANCE_NORMAL;
  int audio = FF_COMPLIANCE_NORMAL;
};
TStrictness StrictnessOf(const std::string& extOptions) {
  TStrictness result;
  size_t start = 0;
  while (start < extOptions.size()) {
    size_t end = extOptions.find_first_of("\r\n", start);
    if (end == std::string::npos) end = extOptions.size();
    const std::string line = extOptions.substr(start, end - start);
    start = end + 1;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    const std::optional<int> value = StrictValue(line.substr(equals + 1));
    if (!value) continue;
    if (name == "strict" || name == "vstrict") result.video = *value;
    if (name == "strict" || name == "astrict") result.audio = *value;
  }
  return result;
}

struct TSize {
  int width = 0;
  int height = 0;
};

std::optional<TSize> ParseSize(const std::string& text) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  TSize size;
  const char* w = text.data();
  const auto [wEnd, wError] = std::from_chars(w, w + x, size.width);
  const char* h = text.data() + x + 1;
  const auto [hEnd, hError] = std::from_chars(h, text.data() + text.size(), size.height);
  if (wError != std::errc() || wEnd != w + x || hError != std::errc() || hEnd != text.data() + text.size() ||
      size.width <= 0 || size.height <= 0)
    return std::nullopt;
  return size;
}

std::string SizeText(TSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }
std::string RateText(AVRational rate) { return std::to_string(rate.num) + "/" + std::to_string(rate.den); }
double RateValue(AVRational rate) { return rate.den ? double(rate.num) / rate.den : 0.0; }
bool SameRate(AVRational a, AVRational b) { return int64_t(a.num) * b.den == int64_t(b.num) * a.den; }

AVRational NearestRate(AVRational rate, const std::vector<AVRational>& rates) {
  AVRational best = rates.front();
  for (AVRational candidate : rates)
    if (std::abs(RateValue(candidate) - RateValue(rate)) < std::abs(RateValue(best) - RateValue(rate))) best = candidate;
  return best;
}

// Values sorted by distance to target, ties going upward; target itself first.
template <typename T>
std::vector<T> NearestFirst(T target, std::vector<T> values) {
  std::erase(values, target);
  std::stable_sort(values.begin(), values.end(), [target](T a, T b) {
    const auto da = std::llabs(int64_t(a) - int64_t(target));
    const auto db = std::llabs(int64_t(b) - int64_t(target));
    return da != db ? da < db : a > b;
  });
  values.insert(values.begin(), target);
  return values;
}

// The largest frame RealMedia takes: its muxer refuses packets over 64 kB.
constexpr TSize kRealMediaLargest = {720, 576};
// The picture sizes of the oldest video codecs, which take no other.
constexpr TSize kStandardSizes[] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
constexpr int kRoundings[] = {2, 4, 8, 16};
constexpr int kCommonSampleRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};
// Rates the sources people have are made at, for encoders that list none.
constexpr AVRational kCommonFrameRates[] = {{24000, 1001}, {24, 1},       {25, 1},  {30000, 1001}, {30, 1},
                                            {50, 1},       {60000, 1001}, {60, 1},  {15, 1},       {12, 1},
                                            {10, 1},       {100, 1},      {120, 1}, {8, 1}};
constexpr int kStdAudioBitrates[] = {32000,  40000,  48000,  64000,  80000,  96000, 112000,
                                     128000, 160000, 192000, 224000, 256000, 320000};
const char* const kAmrEncoders[] = {"libopencore_amrnb", "libamr_nb"};

class TFit {
 public:
  TFit(TOutputOptions& record, const std::string& key, const std::string& sourceSize, TLibraryCheck& check)
      : record_(record), key_(key), sourceSize_(sourceSize), check_(check),
        strictness_(StrictnessOf(record.ExtOptions)) {
    extension_ = ".";
    for (char c : key) extension_ += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }

  std::vector<std::string> Run() {
    const bool disc = record_.TargetType != ttIgnore;
    const bool video = !record_.DisableVideo && !record_.VideoCodec.empty();
    const bool audio = !record_.DisableAudio && !record_.AudioCodec.empty();
    if (audio) FitMissingEncoder();
    if (video) {
      FitTag();
      FitCodec();
      if (!disc) {
        FitFrameSize();
        FitFrameRate();
      }
    }
    if (audio && !disc) FitAudio();
    return notes_;
  }

 private:
  void Note(const char* field, const std::string& from, const std::string& to, const std::string& why) {
    FFLogger().LogFmt(nullptr, llInfo, "Adjusted for the installed libraries: %s %s -> %s (%s)", field, from.c_str(),
                      to.c_str(), why.c_str());
    notes_.push_back(std::string("Adjusted for the installed libraries: ") + field + " " + from + " -> " + to + " (" +
                     why + ")");
  }

  // Rule 1: no AMR-NB encoder (aac stands in) or one that refuses the count.
  void FitMissingEncoder() {
    if (std::none_of(std::begin(kAmrEncoders), std::end(kAmrEncoders),
                     [&](const char* name) { return record_.AudioCodec == name; }))
      return;
    std::string refusal;
    if (!check_.HasEncoder(kAmrEncoders[0]) && !check_.HasEncoder(kAmrEncoders[1])) {
      refusal = "no AMR-NB encoder is installed";
    } else {
      TEncoderTrial trial = AudioTrial(8000, 12200);
      refusal = check_.EncoderRefusal(trial);
    }
    if (refusal.empty() || record_.AudioChannels == 1) return;
    Note("AudioChannels", std::to_string(record_.AudioChannels), "1", refusal);
    record_.AudioChannels = 1;
  }

  // Rule 2.
  void FitTag() {
    if (record_.VideoTag.empty() || check_.MuxerTakesTag(extension_, record_.VideoCodec, record_.VideoTag)) return;
    Note("VideoTag", record_.VideoTag, "(none)",
         "tag " + record_.VideoTag + " incompatible with codec " + record_.VideoCodec + " in " + extension_);
    record_.VideoTag.clear();
  }

  // Rule 3. The swf muxer answers "unknown" for every codec but its
  // defaults, and of the codecs offered takes only FLV1.
  void FitCodec() {
    const bool refused = check_.MuxerTakesCodec(extension_, record_.VideoCodec) == TMuxerAnswer::No ||
                         (key_ == "SWF" && check_.EncoderCodecName(record_.VideoCodec) != "flv1");
    if (!refused) return;
    const std::string fallback = check_.MuxerDefaultVideoEncoder(extension_);
    if (fallback.empty() || fallback == record_.VideoCodec) return;
    Note("VideoCodec", record_.VideoCodec, fallback, "codec not currently supported in container " + extension_);
    record_.VideoCodec = fallback;
  }

  // The rate a stream would open with: the record's (25 when it has none),
  // moved to the nearest the encoder accepts as the engine does.
  AVRational EffectiveRate() {
    AVRational rate{25, 1};
    AVRational parsed{0, 1};
    if (check_.ParseFrameRate(record_.FrameRate, parsed) && parsed.num > 0 && parsed.den > 0) rate = parsed;
    const std::vector<AVRational> accepted = check_.AcceptedFrameRates(record_.VideoCodec, strictness_.video);
    return accepted.empty() ? rate : NearestRate(rate, accepted);
  }

  TEncoderTrial VideoTrial(TSize size, AVRational rate) const {
    TEncoderTrial trial;
    trial.Encoder = record_.VideoCodec;
    trial.Type = AVMEDIA_TYPE_VIDEO;
    trial.Width = size.width;
    trial.Height = size.height;
    trial.FrameRate = rate;
    trial.BitRate = std::max(record_.VideoBitrate, 0);
    trial.Strictness = strictness_.video;
    return trial;
  }

  TEncoderTrial AudioTrial(int sampleRate, int bitRate) const {
    TEncoderTrial trial;
    trial.Encoder = record_.AudioCodec;
    trial.Type = AVMEDIA_TYPE_AUDIO;
    trial.SampleRate = sampleRate;
    trial.Channels = record_.AudioChannels > 0 ? record_.AudioChannels : 2;
    trial.BitRate = std::max(bitRate, 0);
    trial.Strictness = strictness_.audio;
    return trial;
  }

  void SetFrameSize(TSize size, const std::string& why) {
    const std::string text = SizeText(size);
    Note("FrameSize", record_.FrameSize.empty() ? "(source)" : record_.FrameSize, text, why);
    record_.FrameSize = text;
  }

  // Rule 4.
  void FitFrameSize() {
    const bool fromSource = record_.FrameSize.empty() || record_.FrameSize == "original";
    const std::optional<TSize> parsed = ParseSize(fromSource ? sourceSize_ : record_.FrameSize);
    if (!parsed) return;
    TSize size = *parsed;
    if (key_ == "RM" && (size.width > kRealMediaLargest.width || size.height > kRealMediaLargest.height)) {
      const double scale = std::min(double(kRealMediaLargest.width) / size.width,
                                    double(kRealMediaLargest.height) / size.height);
      size = {std::max(1, int(std::lround(size.width * scale))), std::max(1, int(std::lround(size.height * scale)))};
      SetFrameSize(size, "the rm muxer refuses packets over 64 kB");
    }
    const AVRational rate = EffectiveRate();
    const std::string refusal = check_.EncoderRefusal(VideoTrial(size, rate));
    if (refusal.empty()) return;
    std::vector<TSize> candidates;
    for (int multiple : kRoundings) {
      const TSize rounded = {size.width / multiple * multiple, size.height / multiple * multiple};
      if (rounded.width > 0 && rounded.height > 0) candidates.push_back(rounded);
    }
    std::vector<TSize> standard(std::begin(kStandardSizes), std::end(kStandardSizes));
    const int64_t area = int64_t(size.width) * size.height;
    std::stable_sort(standard.begin(), standard.end(), [area](TSize a, TSize b) {
      return std::llabs(int64_t(a.width) * a.height - area) < std::llabs(int64_t(b.width) * b.height - area);
    });
    candidates.insert(candidates.end(), standard.begin(), standard.end());
    std::vector<TSize> tried = {size};
    for (TSize candidate : candidates) {
      const auto same = [candidate](TSize s) { return s.width == candidate.width && s.height == candidate.height; };
      if (std::any_of(tried.begin(), tried.end(), same)) continue;
      tried.push_back(candidate);
      if (check_.EncoderRefusal(VideoTrial(candidate, rate)).empty()) {
        SetFrameSize(candidate, refusal);
        return;
      }
    }
  }

  // Rule 5. An empty rate is the engine's to choose.
  void FitFrameRate() {
    AVRational rate{0, 1};
    if (record_.FrameRate.empty() || !check_.ParseFrameRate(record_.FrameRate, rate) || rate.num <= 0 || rate.den <= 0)
      return;
    std::vector<AVRational> accepted = check_.AcceptedFrameRates(record_.VideoCodec, strictness_.video);
    if (std::any_of(accepted.begin(), accepted.end(), [rate](AVRational a) { return SameRate(a, rate); })) return;
    const std::string refusal = check_.EncoderRefusal(VideoTrial({176, 144}, rate));
    if (refusal.empty()) return;
    // An encoder without a list can still refuse a rate (mpeg4 takes no time
    // base finer than 1/65535): the nearest common rate that opens.
    if (accepted.empty()) {
      std::vector<AVRational> common(std::begin(kCommonFrameRates), std::end(kCommonFrameRates));
      std::sort(common.begin(), common.end(), [rate](AVRational a, AVRational b) {
        return std::abs(RateValue(a) - RateValue(rate)) < std::abs(RateValue(b) - RateValue(rate));
      });
      for (AVRational candidate : common)
        if (check_.EncoderRefusal(VideoTrial({176, 144}, candidate)).empty()) {
          accepted.push_back(candidate);
          break;
        }
      if (accepted.empty()) return;
    }
    const std::string nearest = RateText(NearestRate(rate, accepted));
    Note("FrameRate", record_.FrameRate, nearest, refusal);
    record_.FrameRate = nearest;
  }

  // Rule 6: the first pair of sample rate and bit rate that opens.
  void FitAudio() {
    if (record_.AudioSampleRate <= 0) return;
    const std::string refusal = check_.EncoderRefusal(AudioTrial(record_.AudioSampleRate, record_.AudioBitrate));
    if (refusal.empty()) return;
    std::vector<int> listed = check_.ListedSampleRates(record_.AudioCodec);
    if (listed.empty()) listed.assign(std::begin(kCommonSampleRates), std::end(kCommonSampleRates));
    const std::vector<int> sampleRates = NearestFirst(record_.AudioSampleRate, listed);
    const std::vector<int> bitRates =
        record_.AudioBitrate > 0
            ? NearestFirst(record_.AudioBitrate, std::vector<int>(std::begin(kStdAudioBitrates), std::end(kStdAudioBitrates)))
            : std::vector<int>{record_.AudioBitrate};
    for (int sampleRate : sampleRates)
      for (int bitRate : bitRates) {
        if (sampleRate == record_.AudioSampleRate && bitRate == record_.AudioBitrate) continue;
        if (!check_.EncoderRefusal(AudioTrial(sampleRate, bitRate)).empty()) continue;
        if (sampleRate != record_.AudioSampleRate) {
          Note("AudioSampleRate", std::to_string(record_.AudioSampleRate), std::to_string(sampleRate), refusal);
          record_.AudioSampleRate = sampleRate;
        }
        if (bitRate != record_.AudioBitrate) {
          Note("AudioBitrate", std::to_string(record_.AudioBitrate), std::to_string(bitRate), refusal);
          record_.AudioBitrate = bitRate;
        }
        return;
      }
  }

  TOutputOptions& record_;
  std::string key_;
  std::string extension_;
  std::string sourceSize_;
  TLibraryCheck& check_;
  TStrictness strictness_;
  std::vector<std::string> notes_;
};

}  // namespace

std::vector<std::string> FitOptionsToLibraries(TOutputOptions& record, const std::string& containerKey,
                                               const std::string& sourceSize, TLibraryCheck& check) {
  if (!check.Available()) return {};
  return TFit(record, containerKey, sourceSize, check).Run();
}
