#include "frontend/presets/presetcore.h"

#include <array>
#include <charconv>
#include <stdexcept>
#include <utility>

const TItemList StdFrameSizes = {
    "Original Video Size", "128 x 96 (SQCIF)", "160 x 120 (QVGA)", "176 x 120", "176 x 144 (QCIF)",
    "192 x 144", "208 x 176", "220 x 176", "240 x 180", "320 x 200", "320 x 240 (VGA)", "352 x 240",
    "352 x 288 (CIF)", "480 x 272", "480 x 360", "480 x 480", "480 x 576", "624 x 352", "640 x 352",
    "640 x 480", "704 x 576 (4CIF)", "720 x 480", "720 x 576", "1280x720", "1280x960", "1440x810",
    "1440x1080", "1920x1080"};
const TItemList StdVideoBitrates = {
    "192 Kbps", "200 Kbps", "216 Kbps", "384 Kbps", "512 Kbps", "640 Kbps", "768 Kbps", "1000 Kbps", "1200 Kbps",
    "1500 Kbps", "1600 Kbps", "2000 Kbps", "2500 Kbps", "3000 Kbps", "4000 Kbps", "5000 Kbps", "6000 Kbps"};
const TItemList StdAudioBitrates = {"32 Kbps",  "40 Kbps",  "48 Kbps",  "64 Kbps",  "80 Kbps",
                                    "96 Kbps",  "112 Kbps", "128 Kbps", "160 Kbps", "192 Kbps",
                                    "224 Kbps", "256 Kbps", "320 Kbps"};
const TItemList StdSamplingRates = {"8000 Hz",  "16000 Hz", "22050 Hz", "32000 Hz",
                                    "44100 Hz", "48000 Hz", "54000 Hz", "96000 Hz"};
const TItemList StdSamplingRatesSpaced = {"8000  Hz", "16000 Hz", "22050 Hz", "32000 Hz",
                                          "44100 Hz", "48000 Hz", "54000 Hz", "96000 Hz"};
const TItemList StdFrameRates = {"Auto", "14.985 fps", "15.0 fps", "23.975 fps", "25.0 fps", "29.97 fps", "30.0 fps"};
const TItemList AudioChannelItems = {"Stereo", "Mono"};

namespace {

using TNameMap = std::array<std::pair<const char*, const char*>, 4>;
const TNameMap VideoCodecMap = {{{"h264", "libx264"}, {"xvid", "libxvid"}, {"wmv2x", "wmv2"}, {"mpeg4_qt", "mpeg4"}}};

// The codec lookup of the engine translates the names that today's libraries
// spell otherwise ("libfaac", "libamr_nb"), so they are written as they are.
const std::array<std::pair<const char*, const char*>, 12> AudioCodecMap = {{
    {"aac", "libfaac"},
    {"ac3", "ac3"},
    {"flac", "flac"},
    {"asf", "mp3"},
    {"mp3", "libmp3lame"},
    {"m4a", "mpeg4aac"},
    {"mpeg4aac", "libfaac"},
    {"ra", "ac3"},
    {"wma7x", "wmav2"},
    {"wav", "pcm_s16le"},
    {"mpeg4aac_qt", "libfaac"},
    {"amr_nb", "libamr_nb"},
}};

template <typename Map>
std::string MapName(const Map& map, const std::string& name) {
  for (const auto& [from, to] : map)
    if (name == from) return to;
  return name;
}

}  // namespace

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

std::string GetFrameSize(const std::string& text) {
  std::string size = text.substr(0, text.find('('));
  if (size == "Original Video Size") return "original";
  std::erase(size, ' ');
  return size;
}

void SetCodec(TPresetContext& ctx) {
  const std::string sizeText = SettingsBox(ctx, TSettingsBox::VideoSize).Text();
  const std::string videoBitrate = FirstWord(SettingsBox(ctx, TSettingsBox::VideoBitrate).Text()) + "000";
  const std::string audioBitrateText = SettingsBox(ctx, TSettingsBox::AudioBitrate).Text();
  const std::string audioBitrate =
      FirstWord(audioBitrateText) + (audioBitrateText.find("Kbps") != std::string::npos ? "000" : "");
  const std::string sampleRate = FirstWord(SettingsBox(ctx, TSettingsBox::SamplingRate).Text());
  const std::string videoCodecText = SettingsBox(ctx, TSettingsBox::VideoCodec).Text();

  TOutputOptions& options = ctx.OutputOptions;
  options.VideoCodec = MapName(VideoCodecMap, LowerAZ(videoCodecText));
  options.AudioCodec = MapName(AudioCodecMap, LowerAZ(SettingsBox(ctx, TSettingsBox::AudioCodec).Text()));
  if (sizeText != "Original Video Size" && sizeText != "Auto") options.FrameSize = GetFrameSize(sizeText);
  const std::string aspect = SettingsBox(ctx, TSettingsBox::AspectRatio).Text();
  if (aspect != "Original") options.FrameAspectRatio = aspect;
  options.AudioChannels = SettingsBox(ctx, TSettingsBox::AudioChannels).Text() == "Stereo" ? 2 : 1;
  if (ctx.CurrentOutputFormat == "3GP" || ctx.CurrentOutputFormat == "3G2") options.AudioChannels = 1;
  if (videoCodecText.empty() && sizeText.empty()) options.DisableVideo = true;
  options.VideoBitrate = StrToInt(videoBitrate);
  options.AudioBitrate = StrToInt(audioBitrate);
  options.AudioSampleRate = StrToInt(sampleRate);
}

void FillBitrateSizeFrameRate(TPresetContext& ctx) {
  static const TFillRows rows = {
      {TSettingsBox::VideoSize, &StdFrameSizes, -1},       {TSettingsBox::VideoBitrate, &StdVideoBitrates, -1},
      {TSettingsBox::VideoFramerate, &StdFrameRates, -1},  {TSettingsBox::AudioBitrate, &StdAudioBitrates, -1},
      {TSettingsBox::SamplingRate, &StdSamplingRates, -1},
  };
  RunFill(ctx, rows);
}

TChoiceBox& SettingsBox(TPresetContext& ctx, TSettingsBox box) {
  static constexpr TChoiceBox* TPresetContext::*Members[] = {
      &TPresetContext::ComboVideoCodec,    &TPresetContext::ComboAudioCodec,     &TPresetContext::ComboVideoSize,
      &TPresetContext::ComboVideoBitrate,  &TPresetContext::ComboVideoFramerate, &TPresetContext::ComboAudioBitrate,
      &TPresetContext::ComboSamplingRate,  &TPresetContext::ComboAudioChannels,  &TPresetContext::ComboAspectRatio,
  };
  TChoiceBox* result = ctx.*Members[size_t(box)];
  if (!result) throw std::logic_error("A settings box of the presets is not connected.");
  return *result;
}

void RunFill(TPresetContext& ctx, const TFillRows& rows) {
  for (const TBoxFill& row : rows) {
    TChoiceBox& box = SettingsBox(ctx, row.Box);
    if (row.Items) {
      box.Clear();
      box.AddItems(*row.Items);
    }
    if (row.Selected != kKeepSelection) box.Select(row.Selected);
  }
}
