#include "frontend/presets/audioformats.h"

using B = TSettingsBox;

namespace {

const TItemList NoItems;
const TItemList AacCodec = {"aac"};
const TItemList AuCodec = {"pcm_s16be"};
const TItemList M4aCodec = {"mpeg4aac"};
const TItemList Mp3Codec = {"mp3"};
const TItemList Mp2Codec = {"mp2"};
const TItemList OggCodec = {"vorbis"};
const TItemList WavCodec = {"pcm_s16le"};
const TItemList WmaCodec = {"wmav2"};

// What a fill leaves in the audio boxes. A list of nullptr keeps the items an
// earlier step of the same fill put there and only selects.
struct TAudioFormat {
  const TItemList* Codec;
  const TItemList* AudioBitrates;
  int AudioBitrate;
  const TItemList* SamplingRates;
  int SamplingRate;
};

// After the shared list fill (AAC, M4A) or the list procedures (WAV, WMA).
const TAudioFormat AacFormat = {&AacCodec, nullptr, 7, nullptr, 5};
const TAudioFormat M4aFormat = {&M4aCodec, nullptr, 7, nullptr, 5};
const TAudioFormat WavFormat = {&WavCodec, nullptr, 7, nullptr, 4};
const TAudioFormat WmaFormat = {&WmaCodec, nullptr, 7, nullptr, 5};
// With lists of their own.
const TAudioFormat AuFormat = {&AuCodec, &StdAudioBitrates, 7, &StdSamplingRates, 5};
const TAudioFormat Mp3Format = {&Mp3Codec, &StdAudioBitrates, 7, &StdSamplingRates, 5};
const TAudioFormat Mp2Format = {&Mp2Codec, &StdAudioBitrates, 7, &StdSamplingRates, 5};
const TAudioFormat OggFormat = {&OggCodec, &StdAudioBitrates, 8, &StdSamplingRates, 5};

void RunAudioFill(TPresetContext& ctx, const TAudioFormat& format) {
  RunFill(ctx, {
                   {B::VideoCodec, &NoItems, -1},
                   {B::VideoSize, &NoItems, -1},
                   {B::VideoBitrate, &NoItems, -1},
                   {B::VideoFramerate, &NoItems, -1},
                   {B::AudioCodec, format.Codec, 0},
                   {B::AudioBitrate, format.AudioBitrates, format.AudioBitrate},
                   {B::SamplingRate, format.SamplingRates, format.SamplingRate},
                   {B::AudioChannels, nullptr, 0},
                   {B::AspectRatio, nullptr, 0},
               });
}

void RunSharedListFill(TPresetContext& ctx, const TAudioFormat& format) {
  FillBitrateSizeFrameRate(ctx);
  RunAudioFill(ctx, format);
}

void RunListProcedureFill(TPresetContext& ctx, const TAudioFormat& format) {
  FillAudioBitrates(ctx);
  FillSampleRates(ctx);
  RunAudioFill(ctx, format);
}

}  // namespace

void FillAudioBitrates(TPresetContext& ctx) {
  RunFill(ctx, {{B::AudioBitrate, &StdAudioBitrates, 7}});
}
void FillSampleRates(TPresetContext& ctx) {
  RunFill(ctx, {{B::SamplingRate, &StdSamplingRatesSpaced, 4}});
}

void FillAAC(TPresetContext& ctx) {
  RunSharedListFill(ctx, AacFormat);
}
void FillM4A(TPresetContext& ctx) {
  RunSharedListFill(ctx, M4aFormat);
}
void FillAU(TPresetContext& ctx) {
  RunAudioFill(ctx, AuFormat);
}
void FillMP3(TPresetContext& ctx, const std::string& variant) {
  RunAudioFill(ctx, variant == "mp3" ? Mp3Format : Mp2Format);
}
void FillOGG(TPresetContext& ctx) {
  RunAudioFill(ctx, OggFormat);
}
void FillWAV(TPresetContext& ctx) {
  RunListProcedureFill(ctx, WavFormat);
}
void FillWMA(TPresetContext& ctx) {
  RunListProcedureFill(ctx, WmaFormat);
}

void ApplyAAC(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyAU(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyM4A(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyMP3(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyOGG(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyWAV(TPresetContext& ctx) {
  SetCodec(ctx);
}
void ApplyWMA(TPresetContext& ctx) {
  SetCodec(ctx);
}

const TPresetBindings& AudioFormatBindings() {
  static const TPresetBindings bindings = {
      {37, FillAAC, ApplyAAC}, {39, FillAU, ApplyAU},
      {40, FillM4A, ApplyM4A}, {41, [](TPresetContext& ctx) { FillMP3(ctx, "mp3"); }, ApplyMP3},
      {42, FillOGG, ApplyOGG}, {44, FillWAV, ApplyWAV},
      {45, FillWMA, ApplyWMA}, {46, [](TPresetContext& ctx) { FillMP3(ctx, "mp2"); }, ApplyMP3},
  };
  return bindings;
}
