#include "frontend/presets/applepresets.h"

#include <map>

#include "frontend/presets/ownapply.h"

using B = TSettingsBox;

const TItemList IPodVideoBitrates = {"512 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps", "2500 Kbps"};
const TItemList TvVideoBitrates = {"320 Kbps", "448 Kbps",  "512 Kbps",  "640 Kbps",  "768 Kbps",
                                   "800 Kbps", "1200 Kbps", "1500 Kbps", "1800 Kbps", "2500 Kbps"};
const TItemList IPodAudioBitrates = {"64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps", "128 Kbps", "160 Kbps"};
const TItemList AppleTVVideoBitrates = {"512 Kbps",  "800 Kbps",  "1200 Kbps", "1500 Kbps",
                                        "2000 Kbps", "2500 Kbps", "4000 Kbps", "7000 Kbps"};
const TItemList DecimalFrameRates = {"15 fps",         "20.0 fps",         "23.975 fps",
                                     "25.0 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps"};
const TItemList MixedFrameRates = {"15 fps",         "20 fps",           "23.975 fps",
                                   "25.0 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps"};
const TItemList WholeFrameRates = {"15 fps",        "20 fps",           "23.975 fps",
                                   "25 fps [PAL]",  "29.97 fps [NTSC]", "30 fps"};

namespace {

const TItemList Mpeg4 = {"MPEG4"};
const TItemList Mpeg4H264 = {"MPEG4", "H264"};
const TItemList H264 = {"H264"};
const TItemList Aac = {"mpeg4aac"};
const TItemList AacAc3 = {"mpeg4aac", "ac3"};
const TItemList PlainAac = {"aac"};

const TItemList IPodSizes = {"320 x 240", "640 x 480", "720 x 406"};
const TItemList WideSizes = {"720 x 406"};
const TItemList NanoSizes = {"320 x 240", "640 x 480"};
const TItemList TvSizes = {"640 x 480"};
const TItemList IPhoneSizes = {"320 x 240", "480 x 320", "640 x 480", "720 x 480"};
const TItemList IPadSizes = {"480 x 320", "640 x 480", "640 x 360", "720 x 404"};
// Built on first use: the standard list lives in another file.
const TItemList& UpperAudioBitrates() {
  static const TItemList items(StdAudioBitrates.end() - 10, StdAudioBitrates.end());
  return items;
}
const TItemList NanoVideoBitrates(TvVideoBitrates.begin(), TvVideoBitrates.begin() + 8);
const TItemList MiniVideoBitrates = {"1800 Kbps"};
const TItemList MiniAudioBitrates = {"128 Kbps"};
const TItemList MiniSamplingRates = {"44100 Hz"};

// The fills that end on the default channel and aspect.
const TFillRows StereoOriginal = {{B::AudioChannels, nullptr, 0}, {B::AspectRatio, nullptr, 0}};
// The fills that put the channel items in again.
const TFillRows RefilledStereoOriginal = {{B::AudioChannels, &AudioChannelItems, 0}, {B::AspectRatio, nullptr, 0}};

TFillRows Codecs(const TItemList& video, const TItemList& audio) {
  return {{B::VideoCodec, &video, 0}, {B::AudioCodec, &audio, 0}};
}

void RunFills(TPresetContext& ctx, std::initializer_list<TFillRows> parts) {
  for (const TFillRows& rows : parts) RunFill(ctx, rows);
}

const TFillRows& IPodLists() {
  static const TFillRows rows = {
      {B::VideoBitrate, &IPodVideoBitrates, 3}, {B::AudioBitrate, &UpperAudioBitrates(), 4},
      {B::VideoFramerate, &MixedFrameRates, 4}, {B::SamplingRate, &StdSamplingRates, 4},
  };
  return rows;
}
const TFillRows IPodTouchLists = {
    {B::VideoBitrate, &IPodVideoBitrates, 4},  {B::AudioBitrate, &StdAudioBitrates, 7},
    {B::VideoFramerate, &StdFrameRates, 5},    {B::SamplingRate, &StdSamplingRates, 4},
};
const TFillRows IPhoneLists = {
    {B::VideoBitrate, &IPodVideoBitrates, 4},  {B::AudioBitrate, &IPodAudioBitrates, 4},
    {B::VideoFramerate, &MixedFrameRates, 4},  {B::SamplingRate, &StdSamplingRates, 4},
};
const TFillRows IPadLists = {
    {B::VideoSize, &IPadSizes, 1},             {B::VideoBitrate, &IPodVideoBitrates, 4},
    {B::AudioBitrate, &StdAudioBitrates, 7},   {B::VideoFramerate, &WholeFrameRates, 4},
    {B::SamplingRate, &StdSamplingRates, 4},
};

// The fills that set every box themselves, with the channel items put in again.
struct TFullFill {
  const TItemList* VideoCodecs;
  const TItemList* AudioCodecs;
  const TItemList* Sizes;
  int Size;
  const TItemList* VideoBitrates;
  int VideoBitrate;
  const TItemList* FrameRates;
  const TItemList* AudioBitrates;
  int AudioBitrate;
  const TItemList* SamplingRates;
  int SamplingRate;
};
const TFullFill NanoFill = {&Mpeg4, &Aac, &NanoSizes, 0, &NanoVideoBitrates, 3,
                            &DecimalFrameRates, &IPodAudioBitrates, 4, &StdSamplingRates, 4};
const TFullFill IPodTvFill = {&Mpeg4, &Aac, &TvSizes, 0, &TvVideoBitrates, 8,
                              &DecimalFrameRates, &IPodAudioBitrates, 4, &StdSamplingRates, 4};
const TFullFill IPhoneFill = {&Mpeg4H264, &Aac, &IPhoneSizes, 1, &IPodVideoBitrates, 3,
                              &DecimalFrameRates, &IPodAudioBitrates, 4, &StdSamplingRates, 4};
const TFullFill IPhoneTvFill = {&Mpeg4H264, &Aac, &TvSizes, 0, &TvVideoBitrates, 8,
                                &DecimalFrameRates, &IPodAudioBitrates, 4, &StdSamplingRates, 4};
const TFullFill MiniFill = {&Mpeg4, &PlainAac, &TvSizes, 0, &MiniVideoBitrates, 0,
                            &WholeFrameRates, &MiniAudioBitrates, 0, &MiniSamplingRates, 0};

void RunFullFill(TPresetContext& ctx, const TFullFill& fill) {
  RunFills(ctx, {{
                     {B::VideoCodec, fill.VideoCodecs, 0},
                     {B::AudioCodec, fill.AudioCodecs, 0},
                     {B::VideoSize, fill.Sizes, fill.Size},
                     {B::VideoBitrate, fill.VideoBitrates, fill.VideoBitrate},
                     {B::VideoFramerate, fill.FrameRates, 4},
                     {B::AudioBitrate, fill.AudioBitrates, fill.AudioBitrate},
                     {B::SamplingRate, fill.SamplingRates, fill.SamplingRate},
                 },
                 RefilledStereoOriginal});
}

// ---- Apple TV ----
struct TH264Choice {
  int VideoBitrate;
  int FrameRate;
};
const std::map<std::string, TH264Choice> AppleTVH264Choices = {
    {"320 x 240", {2, 5}},
    {"640 x 480", {4, 5}},
    {"1280 x 720", {5, 3}},
};
const std::map<std::string, int> AppleTVAudioChoices = {{"Good", 7}, {"Normal", 5}};

constexpr TOwnApply AppleTVApply = {"libfaac", true, -1};

}  // namespace

void FilliPodLists(TPresetContext& ctx) { RunFill(ctx, IPodLists()); }

void FilliPod(TPresetContext& ctx) {
  RunFills(ctx, {Codecs(Mpeg4H264, AacAc3), {{B::VideoSize, &IPodSizes, 0}}});
  FilliPodLists(ctx);
}

void FilliPodWideScreen(TPresetContext& ctx, const std::string&) {
  RunFills(ctx, {Codecs(Mpeg4H264, Aac), {{B::VideoSize, &WideSizes, 0}}});
  FilliPodLists(ctx);
}

void FilliPodNano(TPresetContext& ctx) { RunFullFill(ctx, NanoFill); }
void FilliPodVideoForTV(TPresetContext& ctx) { RunFullFill(ctx, IPodTvFill); }

void FilliPodTouchLists(TPresetContext& ctx) { RunFill(ctx, IPodTouchLists); }

void FilliPodTouch(TPresetContext& ctx) {
  RunFills(ctx, {Codecs(Mpeg4H264, AacAc3), {{B::VideoSize, &IPodSizes, 1}}});
  FilliPodTouchLists(ctx);
  RunFill(ctx, StereoOriginal);
}

void FilliPodTouchExtra(TPresetContext& ctx, const std::string& variant) {
  const bool wide = variant == "Wide Screen";
  RunFills(ctx, {Codecs(Mpeg4, Aac), {{B::VideoSize, wide ? &WideSizes : &TvSizes, 0}}});
  FilliPodTouchLists(ctx);
  RunFill(ctx, {{B::VideoBitrate, nullptr, 3}});
  if (wide) RunFill(ctx, {{B::AudioBitrate, nullptr, 7}, {B::AudioChannels, nullptr, 0}, {B::AspectRatio, nullptr, 0}});
}

void FilliPhone(TPresetContext& ctx) { RunFullFill(ctx, IPhoneFill); }

void FilliPhoneLists(TPresetContext& ctx) { RunFill(ctx, IPhoneLists); }

void FilliPhoneExtra(TPresetContext& ctx, const std::string&) {
  RunFills(ctx, {Codecs(Mpeg4H264, AacAc3), StereoOriginal});
  FilliPhoneLists(ctx);
}

void FilliPhoneVideoForTV(TPresetContext& ctx) { RunFullFill(ctx, IPhoneTvFill); }

void FilliPadLists(TPresetContext& ctx) { RunFill(ctx, IPadLists); }

void FilliPad(TPresetContext& ctx) {
  RunFills(ctx, {Codecs(Mpeg4H264, Aac), StereoOriginal});
  FilliPadLists(ctx);
}

void FilliPadMini(TPresetContext& ctx) { RunFullFill(ctx, MiniFill); }

void ApplyiPod(TPresetContext& ctx) { SetCodec(ctx); }
void ApplyiPhone(TPresetContext& ctx) { SetCodec(ctx); }
void ApplyiPad(TPresetContext& ctx) { SetCodec(ctx); }

void FillAppleTVH264Lists(TPresetContext& ctx, const std::string& frameSize, int frameRateItem,
                          int videoBitrateItem) {
  const TItemList sizes = {frameSize};
  RunFills(ctx, {{
                     {B::VideoSize, &sizes, 0},
                     {B::VideoBitrate, &AppleTVVideoBitrates, videoBitrateItem},
                     {B::AudioBitrate, &StdAudioBitrates, 3},
                     {B::VideoFramerate, &StdFrameRates, frameRateItem},
                     {B::SamplingRate, &StdSamplingRates, 5},
                 },
                 StereoOriginal});
}

void FillAppleTVH264(TPresetContext& ctx, const std::string& frameSize) {
  RunFill(ctx, Codecs(H264, Aac));
  const auto it = AppleTVH264Choices.find(frameSize);
  const TH264Choice choice = it != AppleTVH264Choices.end() ? it->second : TH264Choice{-1, -1};
  FillAppleTVH264Lists(ctx, frameSize, choice.FrameRate, choice.VideoBitrate);
}

void FillAppleTVLists(TPresetContext& ctx, int audioBitrateItem) {
  RunFills(ctx, {{
                     {B::VideoSize, &TvSizes, 0},
                     {B::VideoBitrate, &IPodVideoBitrates, 4},
                     {B::AudioBitrate, &StdAudioBitrates, audioBitrateItem},
                     {B::VideoFramerate, &StdFrameRates, 0},
                     {B::SamplingRate, &StdSamplingRates, 4},
                 },
                 StereoOriginal});
}

void FillAppleTV(TPresetContext& ctx, const std::string& quality) {
  RunFill(ctx, Codecs(Mpeg4H264, AacAc3));
  const auto it = AppleTVAudioChoices.find(quality);
  FillAppleTVLists(ctx, it != AppleTVAudioChoices.end() ? it->second : -1);
}

void ApplyAppleTVH264(TPresetContext& ctx) { RunOwnApply(ctx, AppleTVApply); }
void ApplyAppleTV(TPresetContext& ctx) { RunOwnApply(ctx, AppleTVApply); }

const TPresetBindings& ApplePresetBindings() {
  static const TPresetBindings bindings = {
      {2, FilliPad, ApplyiPad},
      {3, FilliPod, ApplyiPod},
      {4, FilliPodNano, ApplyiPad},
      {5, [](TPresetContext& ctx) { FilliPodWideScreen(ctx, "Wide Screen"); }, ApplyiPod},
      // 6 and 13 apply through the catalogue's common apply.
      {6, FilliPodVideoForTV, {}},
      {7, [](TPresetContext& ctx) { FillAppleTVH264(ctx, "320 x 240"); }, ApplyAppleTVH264},
      {8, [](TPresetContext& ctx) { FillAppleTVH264(ctx, "640 x 480"); }, ApplyAppleTVH264},
      {9, [](TPresetContext& ctx) { FillAppleTVH264(ctx, "1280 x 720"); }, ApplyAppleTVH264},
      {10, [](TPresetContext& ctx) { FillAppleTV(ctx, "Good"); }, ApplyAppleTV},
      {11, [](TPresetContext& ctx) { FillAppleTV(ctx, "Normal"); }, ApplyAppleTV},
      {12, [](TPresetContext& ctx) { FillAppleTV(ctx, "Good"); }, ApplyAppleTV},
      {13, FilliPodTouch, {}},
      // 14, 15 and 17 have no apply: only the driver's own settings reach them.
      {14, [](TPresetContext& ctx) { FilliPodTouchExtra(ctx, "Extra"); }, {}},
      {15, [](TPresetContext& ctx) { FilliPodTouchExtra(ctx, "Wide Screen"); }, {}},
      {16, FilliPadMini, ApplyiPad},
      {17, FilliPad, {}},
      {18, FilliPhone, ApplyiPhone},
      {19, [](TPresetContext& ctx) { FilliPhoneExtra(ctx, "480 x 320"); }, ApplyiPhone},
      {20, [](TPresetContext& ctx) { FilliPhoneExtra(ctx, "480 x 320"); }, ApplyiPhone},
      {21, FilliPhoneVideoForTV, ApplyiPhone},
  };
  return bindings;
}
