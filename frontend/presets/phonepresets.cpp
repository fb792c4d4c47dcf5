#include "frontend/presets/phonepresets.h"

using B = TSettingsBox;

namespace {

const TItemList NoItems;

// ---- BlackBerry ----
const TItemList Mpeg4 = {"MPEG4"};
const TItemList H263 = {"H263"};
const TItemList Mpeg4H263 = {"MPEG4", "H263"};
const TItemList Aac = {"mpeg4aac"};
const TItemList Mp3Pcm = {"mp3", "pcm_s16le"};
const TItemList AmrAac = {"amr_nb", "mpeg4aac"};
const TItemList Amr = {"amr_nb"};
const TItemList BlackBerrySizes = {"176 x 144", "240 x 180", "320 x 240"};
const TItemList BlackBerryAviSizes = {"176 x 144"};
const TItemList BlackBerryVideoBitrates = {"80 Kbps", "120 Kbps", "200 Kbps", "256 Kbps", "300 Kbps", "512 Kbps"};
const TItemList BlackBerry3GPVideoBitrates = {"48 Kbps",  "64 Kbps",  "96 Kbps", "120 Kbps",
                                              "128 Kbps", "256 Kbps", "512 Kbps"};
const TItemList BlackBerryFrameRates = {"11 fps", "15 fps", "20 fps", "24 fps", "25 fps"};
const TItemList BlackBerry3GPFrameRates = {"Auto", "11 fps", "15 fps", "20 fps", "24 fps", "25 fps"};
const TItemList BlackBerryAudioBitrates = {"40 Kbps", "48 Kbps", "64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps"};
// The modes of the AMR narrow-band codec in bits per second; the audio entry
// does without the lowest.
const TItemList BlackBerryAmrBitrates = {"4750 bps", "5150 bps", "5900 bps",  "6700 bps",
                                         "7400 bps", "7950 bps", "10200 bps", "12200 bps"};
const TItemList BlackBerryAmrAudioBitrates(BlackBerryAmrBitrates.begin() + 1, BlackBerryAmrBitrates.end());
const TItemList BlackBerryAmrSamplingRates = {"8000  Hz", "16000 Hz"};

const TFillRows BlackBerryMP4Rows = {
    {B::VideoCodec, &Mpeg4, 0},
    {B::AudioCodec, &Aac, 0},
    {B::VideoBitrate, &BlackBerryVideoBitrates, 4},
    {B::VideoSize, &BlackBerrySizes, 2},
    {B::VideoFramerate, &BlackBerryFrameRates, 3},
    {B::AudioBitrate, &BlackBerryAudioBitrates, 3},
    {B::SamplingRate, &StdSamplingRates, 4},
};
const TFillRows BlackBerryAVIRows = {
    {B::VideoCodec, &H263, 0},
    {B::AudioCodec, &Mp3Pcm, 0},
    {B::VideoBitrate, &BlackBerryVideoBitrates, 4},
    {B::VideoSize, &BlackBerryAviSizes, 0},
    {B::VideoFramerate, &BlackBerryFrameRates, 3},
    {B::AudioBitrate, &BlackBerryAudioBitrates, 3},
    {B::SamplingRate, &StdSamplingRates, 4},
};
const TFillRows BlackBerry3GPRows = {
    {B::VideoCodec, &Mpeg4H263, 0},
    {B::AudioCodec, &AmrAac, 0},
    {B::VideoBitrate, &BlackBerry3GPVideoBitrates, 3},
    {B::VideoSize, &BlackBerrySizes, 0},
    {B::VideoFramerate, &BlackBerry3GPFrameRates, 2},
    {B::AudioBitrate, &BlackBerryAmrBitrates, 0},
    {B::SamplingRate, &BlackBerryAmrSamplingRates, 0},
};
const TFillRows BlackBerryAMRRows = {
    {B::VideoCodec, &NoItems, -1},
    {B::VideoBitrate, &NoItems, -1},
    {B::AudioCodec, &Amr, 0},
    {B::VideoSize, &NoItems, -1},
    {B::VideoFramerate, &NoItems, -1},
    {B::AudioBitrate, &BlackBerryAmrAudioBitrates, 1},
    {B::SamplingRate, &BlackBerryAmrSamplingRates, 0},
};

// ---- Android and its kin ----
const TItemList LowerMpeg4H264 = {"mpeg4", "h264"};
const TItemList Mpeg4H264 = {"MPEG4", "H264"};
const TItemList TabletSizes = {"480 x 320", "640 x 480", "640 x 360", "720 x 404"};
const TItemList GalaxySizes = {"480 x 320", "640 x 480", "640 x 360", "720 x 404", "1280x720",
                               "1280x752",  "1280x960",  "1440x810",  "1440x1080", "1920x1080"};
const TItemList TabletVideoBitrates = {"512 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps", "1800 Kbps", "2500 Kbps"};
const TItemList SmartPhoneVideoBitrates = {"512 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps", "2500 Kbps"};
const TItemList GalaxyVideoBitrates = {"512 Kbps",  "800 Kbps",  "1200 Kbps", "1500 Kbps", "1800 Kbps",
                                       "2500 Kbps", "3000 Kbps", "4000 Kbps", "5000 Kbps", "6000 Kbps"};
const TItemList TabletFrameRates = {"14.985 fps",     "15.0 fps",         "23.975 fps",
                                    "25.0 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps"};

// The boxes that differ between the four fills; the rest are shared.
struct TTabletFill {
  const TItemList* VideoCodecs;
  const TItemList* Sizes;
  const TItemList* VideoBitrates;
  int VideoBitrate;
  int FrameRate;
};
const TTabletFill AndroidFill = {&LowerMpeg4H264, &TabletSizes, &TabletVideoBitrates, 5, 4};
const TTabletFill SmartPhoneFill = {&Mpeg4H264, &TabletSizes, &SmartPhoneVideoBitrates, 4, 4};
const TTabletFill KindleFireFill = {&Mpeg4H264, &TabletSizes, &TabletVideoBitrates, 5, 4};
const TTabletFill GalaxyFill = {&Mpeg4H264, &GalaxySizes, &GalaxyVideoBitrates, 5, 5};

void RunTabletFill(TPresetContext& ctx, const TTabletFill& fill) {
  RunFill(ctx, {
                   {B::VideoCodec, fill.VideoCodecs, 0},
                   {B::AudioCodec, &Aac, 0},
                   {B::AudioChannels, nullptr, 0},
                   {B::AspectRatio, nullptr, 0},
                   {B::VideoSize, fill.Sizes, 1},
                   {B::VideoBitrate, fill.VideoBitrates, fill.VideoBitrate},
                   {B::AudioBitrate, &StdAudioBitrates, 7},
                   {B::VideoFramerate, &TabletFrameRates, fill.FrameRate},
                   {B::SamplingRate, &StdSamplingRates, 4},
               });
}

}  // namespace

void FillBlackBerryMP4(TPresetContext& ctx) {
  RunFill(ctx, BlackBerryMP4Rows);
}
void FillBlackBerryAVI(TPresetContext& ctx) {
  RunFill(ctx, BlackBerryAVIRows);
}
void FillBlackBerry3GP(TPresetContext& ctx) {
  RunFill(ctx, BlackBerry3GPRows);
}
void FillBlackBerryAMR(TPresetContext& ctx) {
  RunFill(ctx, BlackBerryAMRRows);
}

void FillAndroid(TPresetContext& ctx, const std::string& variant) {
  RunTabletFill(ctx, AndroidFill);
  if (variant == "Mobile") RunFill(ctx, {{B::VideoBitrate, nullptr, 3}});
}
void FillSmartPhone(TPresetContext& ctx) {
  RunTabletFill(ctx, SmartPhoneFill);
}
void FillKindleFire(TPresetContext& ctx) {
  RunTabletFill(ctx, KindleFireFill);
}
void FillSamsungGalaxy(TPresetContext& ctx) {
  RunTabletFill(ctx, GalaxyFill);
}

void ApplyBlackBerryMP4(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyBlackBerryAVI(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyBlackBerry3GP(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyBlackBerryAMR(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyAndroid(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplySmartPhone(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyKindleFire(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplySamsungGalaxy(TPresetContext& ctx) {
  SetCodec(ctx);
}

const TPresetBindings& PhonePresetBindings() {
  static const TPresetBindings bindings = {
      {67, FillBlackBerryMP4, ApplyBlackBerryMP4},
      {68, FillBlackBerryAVI, ApplyBlackBerryAVI},
      {69, FillBlackBerry3GP, ApplyBlackBerry3GP},
      {70, FillBlackBerryAMR, ApplyBlackBerryAMR},
      {71, [](TPresetContext& ctx) { FillAndroid(ctx, ""); }, ApplyAndroid},
      {72, [](TPresetContext& ctx) { FillAndroid(ctx, "Mobile"); }, ApplyAndroid},
      {73, [](TPresetContext& ctx) { FillAndroid(ctx, ""); }, ApplyAndroid},
      {74, FillSmartPhone, ApplySmartPhone},
      {75, FillSamsungGalaxy, ApplySamsungGalaxy},
      {76, FillKindleFire, ApplyKindleFire},
  };
  return bindings;
}
