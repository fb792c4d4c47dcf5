#include "frontend/presets/playerpresets.h"

#include <map>

using B = TSettingsBox;

namespace {

const TItemList NoItems;
const TItemList Aac = {"mpeg4aac"};
const TItemList H264 = {"H264"};

// ---- Zune ----
const TItemList ZuneMp4Codecs = {"MPEG4", "H264"};
const TItemList ZuneWmvCodecs = {"WMV2"};
const TItemList ZuneWmvAudio = {"wmav2"};
// The first size ends in a blank, as the player's list always showed it.
const TItemList ZuneFrameSizes = {"320 x 240 ", "640 x 480"};
const TItemList ZuneVideoBitrates = {"256 Kbps", "512 Kbps", "768 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps"};
const TItemList ZuneFrameRates = {"29.97 fps"};

const TFillRows ZuneFrameSizeRows = {{B::VideoSize, &ZuneFrameSizes, 0}};
const TFillRows ZuneVideoBitrateRows = {{B::VideoBitrate, &ZuneVideoBitrates, 3}};
const TFillRows ZuneFrameRateRows = {{B::VideoFramerate, &ZuneFrameRates, 0}};
const TFillRows ZuneWMVFrameRateRows = {{B::VideoFramerate, &StdFrameRates, -1}};
const TFillRows ZuneAudioBitrateRows = {{B::AudioBitrate, &StdAudioBitrates, 7}};
const TFillRows ZuneSampleRateRows = {{B::SamplingRate, &StdSamplingRatesSpaced, 4}};

// The choices a Zune MP4 fill makes after its list procedures.
const TFillRows ZuneMp4Choices = {
    {B::VideoBitrate, nullptr, 4},  {B::AudioBitrate, nullptr, 7}, {B::SamplingRate, nullptr, 4},
    {B::AudioChannels, nullptr, 0}, {B::AspectRatio, nullptr, 0},
};
const TFillRows ZuneWmvChoices = {
    {B::VideoFramerate, nullptr, 0},
    {B::AudioChannels, nullptr, 0},
    {B::AspectRatio, nullptr, 0},
    {B::SamplingRate, nullptr, 5},
};

void RunZuneMp4Fill(TPresetContext& ctx, const TItemList& videoCodecs) {
  RunFill(ctx, {{B::VideoCodec, &videoCodecs, 0}, {B::AudioCodec, &Aac, 0}});
  FillZuneFrameSizes(ctx);
  FillZuneVideoBitrates(ctx);
  FillZuneFrameRates(ctx);
  FillZuneAudioBitrates(ctx);
  FillZuneSampleRates(ctx);
  RunFill(ctx, ZuneMp4Choices);
}

// ---- PSP ----
const TItemList PspCodecs = {"MPEG4", "H264", "XVID"};
const TItemList PspFrameSizes = {"160 x 112", "320 x 240", "368 x 208", "480 x 272"};
const TItemList PspFrameRates = {"14.985 fps", "29.97 fps"};
const TItemList PspAudioBitrates = {"32 Kbps", "48 Kbps", "64 Kbps", "96 Kbps", "128 Kbps", "160 Kbps"};
const TItemList PspSamplingRates = {"24000 Hz"};
const TItemList PspGood = {"768 Kbps"};
const TItemList PspNormal = {"512 Kbps"};
const TItemList PspSmall = {"216 Kbps"};

const TFillRows PspFrameSizeRows = {{B::VideoSize, &PspFrameSizes, 2}};
const TFillRows PspFrameRateRows = {{B::VideoFramerate, &PspFrameRates, 1}};
const TFillRows PspAudioBitrateRows = {{B::AudioBitrate, &PspAudioBitrates, 4}};
const TFillRows PspSampleRateRows = {{B::SamplingRate, &PspSamplingRates, 0}};

// What each quality puts into the emptied video bit-rate box, and the size
// it selects (kKeepSelection: the list procedure's).
struct TPspVariant {
  const TItemList* VideoBitrates;
  int Size;
};
const std::map<std::string, TPspVariant> PspVariants = {
    {"Good Quality", {&PspGood, kKeepSelection}},
    {"Normal Quality", {&PspNormal, kKeepSelection}},
    {"Small File Size", {&PspSmall, 0}},
};

// ---- PS3 ----
const TItemList Ps3FrameSizes = {"640 x 480", "720 x 480", "720 x 576"};
const TItemList Ps3VideoBitrates = {"1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps", "3000 Kbps"};
const TItemList Ps3FrameRates = {"29.97 fps"};
const TItemList Ps3720Size = {"1280 x 720"};
const TItemList Ps31080Size = {"1920 x 1072"};

const TFillRows Ps3FrameSizeRows = {{B::VideoSize, &Ps3FrameSizes, 1}};
const TFillRows Ps3VideoBitrateRows = {{B::VideoBitrate, &Ps3VideoBitrates, 3}};
const TFillRows Ps3FrameRateRows = {{B::VideoFramerate, &Ps3FrameRates, 0}};
const TFillRows Ps3AudioBitrateRows = {{B::AudioBitrate, &StdAudioBitrates, 7}};
const TFillRows Ps3SampleRateRows = {{B::SamplingRate, &StdSamplingRatesSpaced, 4}};
const TFillRows Ps3Codecs = {{B::VideoCodec, &H264, 0}, {B::AudioCodec, &Aac, 0}};
const TFillRows StereoOriginal = {{B::AudioChannels, nullptr, 0}, {B::AspectRatio, nullptr, 0}};

void RunPs3HdFill(TPresetContext& ctx, const TItemList& size) {
  RunFill(ctx, Ps3Codecs);
  RunFill(ctx, {{B::VideoSize, &size, 0}});
  FillPS3VideoBitrates(ctx);
  RunFill(ctx, {{B::VideoBitrate, nullptr, 2}});
  FillPS3FrameRates(ctx);
  FillPS3AudioBitrates(ctx);
  RunFill(ctx, {{B::AudioBitrate, nullptr, 5}});
  FillPS3SampleRates(ctx);
  RunFill(ctx, StereoOriginal);
}

// ---- Archos ----
const TItemList ArchosCodecs = {"MPEG4"};
const TItemList ArchosAudio = {"mp3", "mp2"};
const TItemList ArchosFrameSizes = {"Auto", "160 x 120", "320 x 240", "480 x 272", "720 x 480", "640 x 480"};
const TItemList ArchosVideoBitrates = {"192 Kbps",  "200 Kbps",  "216 Kbps",  "384 Kbps",  "512 Kbps",
                                       "640 Kbps",  "768 Kbps",  "1000 Kbps", "1200 Kbps", "1500 Kbps",
                                       "1600 Kbps", "2000 Kbps", "2500 Kbps"};
const TItemList ArchosAV700VideoBitrates = {"1000 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps"};

// Channels and aspect are left as the previous preset chose them.
const TFillRows ArchosRows = {
    {B::VideoCodec, &ArchosCodecs, 0},       {B::AudioCodec, &ArchosAudio, 0},
    {B::VideoSize, &ArchosFrameSizes, 3},    {B::VideoBitrate, &ArchosVideoBitrates, 8},
    {B::VideoFramerate, &StdFrameRates, 0},  {B::AudioBitrate, &StdAudioBitrates, 7},
    {B::SamplingRate, &StdSamplingRates, 5},
};
const TFillRows ArchosAV700Rows = {{B::VideoSize, nullptr, 4}, {B::VideoBitrate, &ArchosAV700VideoBitrates, 3}};
const TFillRows ArchosVgaRows = {{B::VideoSize, nullptr, 5}};

}  // namespace

void FillZuneFrameSizes(TPresetContext& ctx) {
  RunFill(ctx, ZuneFrameSizeRows);
}
void FillZuneVideoBitrates(TPresetContext& ctx) {
  RunFill(ctx, ZuneVideoBitrateRows);
}
void FillZuneFrameRates(TPresetContext& ctx) {
  RunFill(ctx, ZuneFrameRateRows);
}
void FillZuneWMVFrameRates(TPresetContext& ctx) {
  RunFill(ctx, ZuneWMVFrameRateRows);
}
void FillZuneAudioBitrates(TPresetContext& ctx) {
  RunFill(ctx, ZuneAudioBitrateRows);
}
void FillZuneSampleRates(TPresetContext& ctx) {
  RunFill(ctx, ZuneSampleRateRows);
}

void FillZuneMP4(TPresetContext& ctx) {
  RunZuneMp4Fill(ctx, ZuneMp4Codecs);
}
void FillZuneAVC(TPresetContext& ctx) {
  RunZuneMp4Fill(ctx, H264);
}

void FillZuneWMV(TPresetContext& ctx) {
  RunFill(ctx, {{B::VideoCodec, &ZuneWmvCodecs, 0}, {B::AudioCodec, &ZuneWmvAudio, 0}});
  FillZuneFrameSizes(ctx);
  FillZuneVideoBitrates(ctx);
  FillZuneAudioBitrates(ctx);
  FillZuneSampleRates(ctx);
  FillZuneWMVFrameRates(ctx);
  RunFill(ctx, ZuneWmvChoices);
}

void ApplyZuneMP4(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyZuneAVC(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyZuneWMV(TPresetContext& ctx) {
  SetCodec(ctx);
}

void FillPSPFrameSizes(TPresetContext& ctx) {
  RunFill(ctx, PspFrameSizeRows);
}
void FillPSPFrameRates(TPresetContext& ctx) {
  RunFill(ctx, PspFrameRateRows);
}
void FillPSPAudioBitrates(TPresetContext& ctx) {
  RunFill(ctx, PspAudioBitrateRows);
}
void FillPSPSampleRates(TPresetContext& ctx) {
  RunFill(ctx, PspSampleRateRows);
}

void FillPSP(TPresetContext& ctx, const std::string& variant) {
  RunFill(ctx, {{B::VideoCodec, &PspCodecs, 0}, {B::AudioCodec, &Aac, 0}});
  FillPSPFrameSizes(ctx);
  RunFill(ctx, {{B::VideoBitrate, &NoItems, -1}});
  if (const auto it = PspVariants.find(variant); it != PspVariants.end())
    RunFill(ctx, {{B::VideoBitrate, it->second.VideoBitrates, 0}, {B::VideoSize, nullptr, it->second.Size}});
  FillPSPFrameRates(ctx);
  FillPSPAudioBitrates(ctx);
  FillPSPSampleRates(ctx);
  RunFill(ctx, StereoOriginal);
}

void ApplyPSP(TPresetContext& ctx) {
  SetCodec(ctx);
}

void FillPS3FrameSizes(TPresetContext& ctx) {
  RunFill(ctx, Ps3FrameSizeRows);
}
void FillPS3VideoBitrates(TPresetContext& ctx) {
  RunFill(ctx, Ps3VideoBitrateRows);
}
void FillPS3FrameRates(TPresetContext& ctx) {
  RunFill(ctx, Ps3FrameRateRows);
}
void FillPS3AudioBitrates(TPresetContext& ctx) {
  RunFill(ctx, Ps3AudioBitrateRows);
}
void FillPS3SampleRates(TPresetContext& ctx) {
  RunFill(ctx, Ps3SampleRateRows);
}

void FillPS3(TPresetContext& ctx) {
  RunFill(ctx, Ps3Codecs);
  FillPS3FrameSizes(ctx);
  FillPS3VideoBitrates(ctx);
  FillPS3FrameRates(ctx);
  FillPS3AudioBitrates(ctx);
  FillPS3SampleRates(ctx);
  RunFill(ctx, StereoOriginal);
}
void FillPS3720P(TPresetContext& ctx) {
  RunPs3HdFill(ctx, Ps3720Size);
}
void FillPS31080P(TPresetContext& ctx) {
  RunPs3HdFill(ctx, Ps31080Size);
}

void ApplyPS3(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyPS3720P(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyPS31080P(TPresetContext& ctx) {
  SetCodec(ctx);
}

void FillArchosAV500(TPresetContext& ctx) {
  RunFill(ctx, ArchosRows);
}
void FillArchosAV700(TPresetContext& ctx) {
  FillArchosAV500(ctx);
  RunFill(ctx, ArchosAV700Rows);
}
void FillZenVision(TPresetContext& ctx) {
  FillArchosAV500(ctx);
  RunFill(ctx, ArchosVgaRows);
}
void FilliRiver(TPresetContext& ctx) {
  FillArchosAV500(ctx);
  RunFill(ctx, ArchosVgaRows);
}

void ApplyArchosAV500(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyArchosAV700(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyZenVision(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyiRiver(TPresetContext& ctx) {
  SetCodec(ctx);
}

const TPresetBindings& PlayerPresetBindings() {
  static const TPresetBindings bindings = {
      {49, FillZuneMP4, ApplyZuneMP4},
      {50, FillZuneWMV, ApplyZuneWMV},
      {51, FillZuneAVC, ApplyZuneAVC},
      {53, [](TPresetContext& ctx) { FillPSP(ctx, "Good Quality"); }, ApplyPSP},
      {54, [](TPresetContext& ctx) { FillPSP(ctx, "Good Quality"); }, ApplyPSP},
      {55, [](TPresetContext& ctx) { FillPSP(ctx, "Normal Quality"); }, ApplyPSP},
      {56, [](TPresetContext& ctx) { FillPSP(ctx, "Small File Size"); }, ApplyPSP},
      {58, FillPS3, ApplyPS3},
      {59, FillPS3, ApplyPS3},
      {60, FillPS3720P, ApplyPS3720P},
      {61, FillPS31080P, ApplyPS31080P},
      {63, FillArchosAV500, ApplyArchosAV500},
      {64, FillArchosAV700, ApplyArchosAV700},
      {65, FillZenVision, ApplyZenVision},
      {66, FilliRiver, ApplyiRiver},
  };
  return bindings;
}
