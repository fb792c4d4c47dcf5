#include "frontend/presets/discpresets.h"

#include <array>
#include <iterator>

using B = TSettingsBox;

namespace {

const TItemList AutoItem = {"Auto"};
const TItemList DiscFrameRates = {"29.97 fps [NTSC]", "25 fps [PAL]"};
const TItemList Mpeg1Video = {"MPEG1VIDEO"};
const TItemList Mpeg2Video = {"MPEG2VIDEO"};
const TItemList Mp2Audio = {"mp2"};
const TItemList Ac3Audio = {"ac3"};

// The norm each item of the frame-rate list stands for.
const TOptionNormType NormByFrameRate[] = {ntNTSC, ntPAL};

// Sizes, video bit rates, frame rates, audio bit rates, sampling rates.
using TListHelpers = std::array<void (*)(TPresetContext&), 5>;
const TListHelpers VCDLists = {FillVCDFrameSizes, FillVCDVideoBitrates, FillVCDFrameRates, FillVCDAudioBitrates,
                               FillVCDSampleRates};
const TListHelpers DVDLists = {FillDVDFrameSizes, FillDVDVideoBitrates, FillDVDFrameRates, FillDVDAudioBitrates,
                               FillDVDSampleRates};

struct TDiscFill {
  const TItemList* VideoCodec;
  const TItemList* AudioCodec;
  const TListHelpers* Lists;
};
const TDiscFill VCDFill = {&Mpeg1Video, &Mp2Audio, &VCDLists};
const TDiscFill SVCDFill = {&Mpeg2Video, &Mp2Audio, &VCDLists};
const TDiscFill DVDFill = {&Mpeg2Video, &Ac3Audio, &DVDLists};

void RunDiscFill(TPresetContext& ctx, const TDiscFill& fill) {
  RunFill(ctx, {{B::VideoCodec, fill.VideoCodec, 0}, {B::AudioCodec, fill.AudioCodec, 0}});
  for (const auto list : *fill.Lists) list(ctx);
}

}  // namespace

void FillVCDFrameSizes(TPresetContext& ctx) {
  RunFill(ctx, {{B::VideoSize, &AutoItem, 0}});
}
void FillVCDVideoBitrates(TPresetContext& ctx) {
  RunFill(ctx, {{B::VideoBitrate, &AutoItem, 0}});
}
void FillVCDFrameRates(TPresetContext& ctx) {
  RunFill(ctx, {{B::VideoFramerate, &DiscFrameRates, 0}});
}
void FillVCDAudioBitrates(TPresetContext& ctx) {
  RunFill(ctx, {{B::AudioBitrate, &AutoItem, 0}});
}
void FillVCDSampleRates(TPresetContext& ctx) {
  RunFill(ctx, {{B::SamplingRate, &AutoItem, 0}});
}
void FillDVDFrameSizes(TPresetContext& ctx) {
  RunFill(ctx, {{B::VideoSize, &AutoItem, 0}});
}
void FillDVDVideoBitrates(TPresetContext& ctx) {
  RunFill(ctx, {{B::VideoBitrate, &AutoItem, 0}});
}
void FillDVDFrameRates(TPresetContext& ctx) {
  RunFill(ctx, {{B::VideoFramerate, &DiscFrameRates, 0}});
}
void FillDVDAudioBitrates(TPresetContext& ctx) {
  RunFill(ctx, {{B::AudioBitrate, &AutoItem, 0}});
}
void FillDVDSampleRates(TPresetContext& ctx) {
  RunFill(ctx, {{B::SamplingRate, &AutoItem, 0}});
}

void FillVCD(TPresetContext& ctx) {
  RunDiscFill(ctx, VCDFill);
}
void FillSVCD(TPresetContext& ctx) {
  RunDiscFill(ctx, SVCDFill);
}
void FillDVD(TPresetContext& ctx) {
  RunDiscFill(ctx, DVDFill);
}

void ApplyVCD(TPresetContext&) {}
void ApplySVCD(TPresetContext&) {}

void ApplyDVD(TPresetContext& ctx) {
  TOutputOptions& options = ctx.OutputOptions;
  options.TargetType = ttDVD;
  const int rate = SettingsBox(ctx, B::VideoFramerate).ItemIndex();
  if (rate >= 0 && rate < int(std::size(NormByFrameRate))) options.NormType = NormByFrameRate[rate];
  options.AudioChannels = SettingsBox(ctx, B::AudioChannels).Text() == "Stereo" ? 2 : 1;
}

const TPresetBindings& DiscPresetBindings() {
  static const TPresetBindings bindings = {
      {34, FillVCD, ApplyVCD},
      {35, FillSVCD, ApplySVCD},
      {36, FillDVD, ApplyDVD},
      {47, FillDVD, ApplyDVD},
  };
  return bindings;
}
