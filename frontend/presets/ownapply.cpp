#include "frontend/presets/ownapply.h"

#include <array>
#include <charconv>
#include <utility>

namespace {

const std::array<std::pair<const char*, const char*>, 2> VideoCodecNames = {{{"h264", "libx264"}, {"xvid", "libxvid"}}};

std::string LowerAZ(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

std::string FirstWord(const std::string& text) {
  const size_t blank = text.find(' ');
  return blank == std::string::npos ? std::string() : text.substr(0, blank);
}

int32_t StrToInt(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error != std::errc() || end != last)
    throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

}  // namespace

void RunOwnApply(TPresetContext& ctx, const TOwnApply& apply) {
  const std::string videoBitrate = FirstWord(SettingsBox(ctx, TSettingsBox::VideoBitrate).Text()) + "000";
  const std::string audioBitrate =
      FirstWord(SettingsBox(ctx, TSettingsBox::AudioBitrate).Text()) + (apply.AudioBitrateInKbps ? "000" : "");
  const std::string sampleRate = FirstWord(SettingsBox(ctx, TSettingsBox::SamplingRate).Text());
  const std::string sizeText = SettingsBox(ctx, TSettingsBox::VideoSize).Text();

  TOutputOptions& options = ctx.OutputOptions;
  options.VideoCodec = LowerAZ(SettingsBox(ctx, TSettingsBox::VideoCodec).Text());
  for (const auto& [from, to] : VideoCodecNames)
    if (options.VideoCodec == from) options.VideoCodec = to;
  options.AudioCodec = apply.AudioCodec;
  options.FrameSize = GetFrameSize(sizeText);
  options.VideoBitrate = StrToInt(videoBitrate);
  options.AudioBitrate = StrToInt(audioBitrate);
  options.AudioSampleRate = StrToInt(sampleRate);
  if (apply.AudioChannels > 0) options.AudioChannels = apply.AudioChannels;
}
