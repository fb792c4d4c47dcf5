#include "frontend/presets/videoformats.h"

const TItemList AviFrameSizes = {
    "Original Video Size", "128 x 96 (SQCIF)", "160 x 120 (QVGA)", "176 x 120", "176 x 144 (QCIF)",
    "192 x 144", "208 x 176", "220 x 176", "240 x 180", "320 x 200", "320 x 240 (VGA)", "352 x 240",
    "352 x 288 (CIF)", "480 x 272", "480 x 360", "480 x 480", "480 x 576", "624 x 352", "640 x 352",
    "640 x 480", "704 x 576 (4CIF)", "720 x 480", "720 x 576", "960x480", "960x640", "1280x720",
    "1280x960", "1440x810", "1440x1080", "1920x1080"};
const TItemList AviVideoBitrates = {"192 Kbps",  "200 Kbps",  "216 Kbps",  "384 Kbps",  "512 Kbps",
                                    "640 Kbps",  "768 Kbps",  "1000 Kbps", "1200 Kbps", "1500 Kbps",
                                    "2500 Kbps", "3000 Kbps", "4000 Kbps", "5000 Kbps", "6000 Kbps"};
const TItemList AviFrameRates = {"Auto",           "15 fps",           "20.0 fps", "23.975 fps",
                                 "25.0 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps"};

namespace {

const TItemList AviVideoCodecs = {"MPEG4", "H264", "DIVX", "XVID", "UNCOMPRESSED"};
const TItemList AviAudioCodecs = {"mp3", "mp2", "ac3", "pcm_s16le"};

// Channels and aspect are left as the previous preset chose them.
const TFillRows AviRows = {
    {TSettingsBox::VideoCodec, &AviVideoCodecs, 0},      {TSettingsBox::AudioCodec, &AviAudioCodecs, 0},
    {TSettingsBox::VideoBitrate, &AviVideoBitrates, 14}, {TSettingsBox::VideoSize, &AviFrameSizes, 0},
    {TSettingsBox::VideoFramerate, &AviFrameRates, 0},   {TSettingsBox::AudioBitrate, &StdAudioBitrates, 7},
    {TSettingsBox::SamplingRate, &StdSamplingRates, 4},
};

}  // namespace

void FillAVI(TPresetContext& ctx) { RunFill(ctx, AviRows); }

void ApplyAVI(TPresetContext& ctx) { SetCodec(ctx); }

const TPresetBindings& VideoFormatBindings() {
  static const TPresetBindings bindings = {
      {22, FillAVI, ApplyAVI},
  };
  return bindings;
}
