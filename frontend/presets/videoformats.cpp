#include "frontend/presets/videoformats.h"

#include <map>

#include "frontend/presets/ownapply.h"

using B = TSettingsBox;

const TItemList AviFrameSizes = {
    "Original Video Size", "128 x 96 (SQCIF)", "160 x 120 (QVGA)", "176 x 120", "176 x 144 (QCIF)",
    "192 x 144", "208 x 176", "220 x 176", "240 x 180", "320 x 200", "320 x 240 (VGA)", "352 x 240",
    "352 x 288 (CIF)", "480 x 272", "480 x 360", "480 x 480", "480 x 576", "624 x 352", "640 x 352",
    "640 x 480", "704 x 576 (4CIF)", "720 x 480", "720 x 576", "960x480", "960x640", "1280x720",
    "1280x960", "1440x810", "1440x1080", "1920x1080"};
const TItemList RmFrameSizes(AviFrameSizes.begin(), AviFrameSizes.begin() + 23);
const TItemList AviVideoBitrates = {"192 Kbps",  "200 Kbps",  "216 Kbps",  "384 Kbps",  "512 Kbps",
                                    "640 Kbps",  "768 Kbps",  "1000 Kbps", "1200 Kbps", "1500 Kbps",
                                    "2500 Kbps", "3000 Kbps", "4000 Kbps", "5000 Kbps", "6000 Kbps"};
const TItemList AviFrameRates = {"Auto",           "15 fps",           "20.0 fps", "23.975 fps",
                                 "25.0 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps"};

namespace {

const TItemList NoItems;

// ---- 3GP and 3G2 ----
const TItemList Mobile3GPVideoCodecs = {"MPEG4", "H263", "H264"};
const TItemList Mobile3GPAudioCodecs = {"amr_nb", "mpeg4aac"};
const TItemList Mobile3GPFrameSizes = {"128 x 96 (SQCIF)", "160 x 120 (QVGA)", "176 x 144 (QCIF)", "208 x 176",
                                       "220 x 176",        "320 x 240 (VGA)",  "352 x 288 (CIF)"};
const TItemList Mobile3GPVideoBitrates = {"48 Kbps", "64 Kbps", "96 Kbps", "128 Kbps", "256 Kbps", "512 Kbps"};
const TItemList Mobile3GPFrameRates = {"Auto", "11 fps", "14.985 fps", "15 fps"};
// The eight modes of the AMR narrow-band codec, in bits per second.
const TItemList AMRBitrates = {"4750 bps", "5150 bps", "5900 bps",  "6700 bps",
                               "7400 bps", "7950 bps", "10200 bps", "12200 bps"};
const TItemList AMRSampleRates = {"8000  bps", "16000 bps"};

const TFillRows Mobile3GPCodecRows = {{B::VideoCodec, &Mobile3GPVideoCodecs, 0},
                                      {B::AudioCodec, &Mobile3GPAudioCodecs, 0}};
const TFillRows Mobile3GPFrameSizeRows = {{B::VideoSize, &Mobile3GPFrameSizes, 2}};
const TFillRows Mobile3GPVideoBitrateRows = {{B::VideoBitrate, &Mobile3GPVideoBitrates, 3}};
const TFillRows Mobile3GPFrameRateRows = {{B::VideoFramerate, &Mobile3GPFrameRates, 0}};
const TFillRows AMRBitrateRows = {{B::AudioBitrate, &AMRBitrates, 4}};
const TFillRows AMRSampleRateRows = {{B::SamplingRate, &AMRSampleRates, 0}};
const TFillRows MonoRows = {{B::AudioChannels, nullptr, 1}};

constexpr TOwnApply Mobile3GPApply = {"libamr_nb", false, 1};

// ---- AVI ----
const TItemList AviVideoCodecs = {"MPEG4", "H264", "DIVX", "XVID", "UNCOMPRESSED"};
const TItemList AviAudioCodecs = {"mp3", "mp2", "ac3", "pcm_s16le"};
// Built on first use: the standard lists live in another file, whose
// globals may not be made yet while this file's are.
const TItemList& AviCodecAudioBitrates() {
  static const TItemList items = [] {
    TItemList result = {"Original"};
    result.insert(result.end(), StdAudioBitrates.begin(), StdAudioBitrates.end());
    return result;
  }();
  return items;
}

const TFillRows AviListRows = {{B::VideoSize, &AviFrameSizes, 0}};
// Channels and aspect are left as the previous preset chose them.
const TFillRows AviRows = {
    {B::VideoCodec, &AviVideoCodecs, 0},      {B::AudioCodec, &AviAudioCodecs, 0},
    {B::VideoBitrate, &AviVideoBitrates, 14}, {B::VideoFramerate, &AviFrameRates, 0},
    {B::AudioBitrate, &StdAudioBitrates, 7},  {B::SamplingRate, &StdSamplingRates, 4},
};
const TFillRows& AviCodecRows() {
  static const TFillRows rows = {
      {B::VideoBitrate, &AviVideoBitrates, 14},       {B::VideoFramerate, &AviFrameRates, 0},
      {B::AudioBitrate, &AviCodecAudioBitrates(), 8}, {B::SamplingRate, &StdSamplingRates, 5},
      {B::AudioChannels, nullptr, 0},                 {B::AspectRatio, nullptr, 0},
  };
  return rows;
}

struct TCodecLists {
  TItemList Video;
  TItemList Audio;
};
const std::map<std::string, TCodecLists> AviCodecVariants = {
    {"divx", {{"MPEG4"}, {"mp3"}}},
    {"xvid", {{"XVID"}, {"mp3"}}},
    {"uncompress", {{"RAWVIDEO"}, {"pcm_s16le", "mp3", "mp2", "ac3"}}},
};

// ---- Presets over the shared list fill ----
// The codec lists and the item chosen in each of the five standard lists.
struct TSharedListPreset {
  TItemList VideoCodecs;
  TItemList AudioCodecs;
  int VideoBitrate;
  int FrameRate;
  int AudioBitrate;
  int SamplingRate;
  const TItemList* OwnSamplingRates;  // nullptr: the standard list stays
};

const TItemList FlashSamplingRates = {"11025 Hz", "22050 Hz", "44100 Hz"};

const TSharedListPreset MovPreset = {{"MPEG4"}, {"mpeg4aac"}, 16, 0, 7, 4, nullptr};
const TSharedListPreset Mp4Preset = {{"MPEG4", "H264", "XVid"}, {"mpeg4aac"}, 16, 0, 7, 4, nullptr};
const TSharedListPreset Mpeg1Preset = {{"MPEG1VIDEO"}, {"mp2"}, 10, 4, 9, 4, nullptr};
const TSharedListPreset Mpeg2Preset = {{"MPEG2VIDEO"}, {"mp2", "ac3"}, 11, 4, 9, 4, nullptr};
const TSharedListPreset WmvPreset = {{"WMV2"}, {"wmav2"}, 16, 0, 7, 5, nullptr};
const TSharedListPreset SwfPreset = {{"FLV", "H264"}, {"mp3"}, 12, 2, 3, 2, &FlashSamplingRates};
const TSharedListPreset AsfPreset = {{"MSMPEG4"}, {"mp3"}, 16, 0, 7, 5, nullptr};
const std::map<std::string, const TSharedListPreset*> MpegVariants = {{"mpeg1", &Mpeg1Preset},
                                                                       {"mpeg2", &Mpeg2Preset}};

void RunSharedListFill(TPresetContext& ctx, const TSharedListPreset& preset) {
  RunFill(ctx, {{B::VideoCodec, &preset.VideoCodecs, 0}, {B::AudioCodec, &preset.AudioCodecs, 0}});
  FillBitrateSizeFrameRate(ctx);
  RunFill(ctx, {
                   {B::SamplingRate, preset.OwnSamplingRates, preset.SamplingRate},
                   {B::VideoSize, nullptr, 0},
                   {B::VideoBitrate, nullptr, preset.VideoBitrate},
                   {B::VideoFramerate, nullptr, preset.FrameRate},
                   {B::AudioBitrate, nullptr, preset.AudioBitrate},
                   {B::AudioChannels, nullptr, 0},
                   {B::AspectRatio, nullptr, 0},
               });
}

// ---- MPEG Movie ----
const TItemList MpegMovieVideoCodecs = {"MPEG1VIDEO", "MPEG2VIDEO"};
const TItemList MpegMovieAudioCodecs = {"mp2"};
const TItemList MpegMovieVideoBitrates = {"320 Kbps",  "448 Kbps",  "512 Kbps",  "640 Kbps",  "768 Kbps",
                                          "800 Kbps",  "1200 Kbps", "1500 Kbps", "1800 Kbps", "2500 Kbps",
                                          "3000 Kbps", "4000 Kbps", "5000 Kbps", "6000 Kbps"};
const TItemList MpegMovieFrameRates = {"15 fps",         "20.0 fps",         "23.975 fps",
                                       "25.0 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps"};
const TItemList MpegMovieAudioBitrates = {"64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps", "128 Kbps", "160 Kbps"};
const TFillRows MpegMovieRows = {
    {B::VideoCodec, &MpegMovieVideoCodecs, 0},       {B::AudioCodec, &MpegMovieAudioCodecs, 0},
    {B::VideoSize, &AviFrameSizes, 0},               {B::VideoBitrate, &MpegMovieVideoBitrates, 13},
    {B::VideoFramerate, &MpegMovieFrameRates, 4},    {B::AudioBitrate, &MpegMovieAudioBitrates, 4},
    {B::SamplingRate, &StdSamplingRates, 4},         {B::AudioChannels, &AudioChannelItems, 0},
    {B::AspectRatio, nullptr, 0},
};

// ---- RealMedia ----
const TItemList RmVideoCodecs = {"RV10", "RV20"};
const TItemList RmAudioCodecs = {"ac3"};
const TItemList RmVideoBitrates = {"384  Kbps", "400  Kbps", "600  Kbps", "1200 Kbps",
                                   "1800 Kbps", "2200 Kbps", "2600 Kbps", "3000 Kbps"};
const TFillRows RmFrameSizeRows = {{B::VideoSize, &RmFrameSizes, 0}};
const TFillRows RmVideoBitrateRows = {{B::VideoBitrate, &RmVideoBitrates, 4}};
const TFillRows RmFrameRateRows = {{B::VideoFramerate, &StdFrameRates, 0}};
const TFillRows RmAudioBitrateRows = {{B::AudioBitrate, &StdAudioBitrates, 7}};
const TFillRows RmRows = {
    {B::VideoCodec, &RmVideoCodecs, 0},
    {B::AudioCodec, &RmAudioCodecs, 0},
    {B::AudioChannels, nullptr, 0},
    {B::AspectRatio, nullptr, 0},
};
const TFillRows RaRows = {
    {B::VideoCodec, &NoItems, -1},     {B::AudioCodec, &RmAudioCodecs, 0},  {B::VideoSize, &NoItems, -1},
    {B::VideoBitrate, &NoItems, -1},   {B::VideoFramerate, &NoItems, -1},   {B::AudioChannels, nullptr, 0},
    {B::AspectRatio, nullptr, 0},
};

}  // namespace

void Fill3GPFrameSizes(TPresetContext& ctx) { RunFill(ctx, Mobile3GPFrameSizeRows); }
void Fill3GPVideoBitrates(TPresetContext& ctx) { RunFill(ctx, Mobile3GPVideoBitrateRows); }
void Fill3GPFrameRates(TPresetContext& ctx) { RunFill(ctx, Mobile3GPFrameRateRows); }
void FillAMRBitrates(TPresetContext& ctx) { RunFill(ctx, AMRBitrateRows); }
void FillAMRSampleRates(TPresetContext& ctx) { RunFill(ctx, AMRSampleRateRows); }

void Fill3GP(TPresetContext& ctx) {
  RunFill(ctx, Mobile3GPCodecRows);
  Fill3GPFrameSizes(ctx);
  Fill3GPVideoBitrates(ctx);
  Fill3GPFrameRates(ctx);
  FillAMRBitrates(ctx);
  FillAMRSampleRates(ctx);
  RunFill(ctx, MonoRows);
}
void Fill3G2(TPresetContext& ctx) { Fill3GP(ctx); }
void Apply3GP(TPresetContext& ctx) { RunOwnApply(ctx, Mobile3GPApply); }
void Apply3G2(TPresetContext& ctx) { RunOwnApply(ctx, Mobile3GPApply); }

void FillAVILists(TPresetContext& ctx) { RunFill(ctx, AviListRows); }

void FillAVI(TPresetContext& ctx) {
  RunFill(ctx, AviRows);
  FillAVILists(ctx);
}

void FillAVICodec(TPresetContext& ctx, const std::string& variant) {
  if (const auto it = AviCodecVariants.find(variant); it != AviCodecVariants.end())
    RunFill(ctx, {{B::VideoCodec, &it->second.Video, 0}, {B::AudioCodec, &it->second.Audio, 0}});
  FillAVILists(ctx);
  RunFill(ctx, AviCodecRows());
}

void ApplyAVI(TPresetContext& ctx) { SetCodec(ctx); }

void FillMOV(TPresetContext& ctx) { RunSharedListFill(ctx, MovPreset); }
void FillMP4(TPresetContext& ctx) { RunSharedListFill(ctx, Mp4Preset); }
void FillMPEG(TPresetContext& ctx, const std::string& variant) {
  if (const auto it = MpegVariants.find(variant); it != MpegVariants.end()) RunSharedListFill(ctx, *it->second);
}
void FillMPEGMovie(TPresetContext& ctx) { RunFill(ctx, MpegMovieRows); }
void FillWMV(TPresetContext& ctx) { RunSharedListFill(ctx, WmvPreset); }
void FillSWF(TPresetContext& ctx) { RunSharedListFill(ctx, SwfPreset); }
void FillASF(TPresetContext& ctx) { RunSharedListFill(ctx, AsfPreset); }
void ApplyMOV(TPresetContext& ctx) { SetCodec(ctx); }
void ApplyMP4(TPresetContext& ctx) { SetCodec(ctx); }
void ApplyMPEG(TPresetContext& ctx) { SetCodec(ctx); }
void ApplyWMV(TPresetContext& ctx) { SetCodec(ctx); }
void ApplySWF(TPresetContext& ctx) { SetCodec(ctx); }
void ApplyASF(TPresetContext& ctx) { SetCodec(ctx); }

void FillRMFrameSizes(TPresetContext& ctx) { RunFill(ctx, RmFrameSizeRows); }
void FillRMVideoBitrates(TPresetContext& ctx) { RunFill(ctx, RmVideoBitrateRows); }
void FillRMFrameRates(TPresetContext& ctx) { RunFill(ctx, RmFrameRateRows); }
void FillRMAudioBitrates(TPresetContext& ctx) { RunFill(ctx, RmAudioBitrateRows); }
void FillRMSampleRates(TPresetContext& ctx) {
  RunFill(ctx, {{B::SamplingRate, &StdSamplingRatesSpaced, 5}});
}

void FillRM(TPresetContext& ctx) {
  RunFill(ctx, RmRows);
  FillRMFrameSizes(ctx);
  FillRMVideoBitrates(ctx);
  FillRMFrameRates(ctx);
  FillRMAudioBitrates(ctx);
  FillRMSampleRates(ctx);
}

void FillRA(TPresetContext& ctx) {
  RunFill(ctx, RaRows);
  FillRMAudioBitrates(ctx);
  FillRMSampleRates(ctx);
}

void ApplyRM(TPresetContext& ctx) { SetCodec(ctx); }
void ApplyRA(TPresetContext& ctx) { SetCodec(ctx); }

const TPresetBindings& VideoFormatBindings() {
  static const TPresetBindings bindings = {
      {0, Fill3GP, Apply3GP},
      {1, Fill3G2, Apply3G2},
      {22, FillAVI, ApplyAVI},
      {23, [](TPresetContext& ctx) { FillAVICodec(ctx, "divx"); }, ApplyAVI},
      {24, [](TPresetContext& ctx) { FillAVICodec(ctx, "xvid"); }, ApplyAVI},
      {25, [](TPresetContext& ctx) { FillAVICodec(ctx, "uncompress"); }, ApplyAVI},
      {26, FillMOV, ApplyMOV},
      {27, FillMP4, ApplyMP4},
      {28, [](TPresetContext& ctx) { FillMPEG(ctx, "mpeg1"); }, ApplyMPEG},
      {29, [](TPresetContext& ctx) { FillMPEG(ctx, "mpeg2"); }, ApplyMPEG},
      {30, FillRM, ApplyRM},
      {31, FillWMV, ApplyWMV},
      {32, FillSWF, ApplySWF},
      {33, FillSWF, ApplySWF},
      {38, FillASF, ApplyASF},
      {43, FillRA, ApplyRA},
      {48, FillMPEGMovie, ApplyMPEG},
  };
  return bindings;
}
