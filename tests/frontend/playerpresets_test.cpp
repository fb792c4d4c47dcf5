#include "frontend/presets/playerpresets.h"

#include <gtest/gtest.h>

#include "tests/frontend/presetgolden.h"
#include "tests/frontend/presettestsupport.h"

namespace {

constexpr const char* kAac = "1|0|mpeg4aac|mpeg4aac|mpeg4aac";
constexpr const char* kH264 = "1|0|H264|H264|H264";
constexpr const char* kSpaced44100 = "8|4|44100 Hz|8000  Hz|96000 Hz";
constexpr const char* kZuneSizes = "2|0|320 x 240 |320 x 240 |640 x 480";
constexpr const char* kZune1500 = "6|4|1500 Kbps|256 Kbps|2000 Kbps";
constexpr const char* kOnly2997 = "1|0|29.97 fps|29.97 fps|29.97 fps";
constexpr const char* kPspCodecs = "3|0|MPEG4|MPEG4|XVID";
constexpr const char* kPspSizes = "4|2|368 x 208|160 x 112|480 x 272";
constexpr const char* kPspFrameRates = "2|1|29.97 fps|14.985 fps|29.97 fps";
constexpr const char* kPspAudio = "6|4|128 Kbps|32 Kbps|160 Kbps";
constexpr const char* kPspSampling = "1|0|24000 Hz|24000 Hz|24000 Hz";
constexpr const char* kPs3HdRates = "5|2|2000 Kbps|1200 Kbps|3000 Kbps";
constexpr const char* kStd96 = "13|5|96 Kbps|32 Kbps|320 Kbps";
constexpr const char* kArchosCodecs = "1|0|MPEG4|MPEG4|MPEG4";
constexpr const char* kArchosAudio = "2|0|mp3|mp3|mp2";
constexpr const char* kArchosRates = "13|8|1200 Kbps|192 Kbps|2500 Kbps";
constexpr const char* kStdAuto = "7|0|Auto|Auto|30.0 fps";

TFillGolden PspGolden(const char* variant, const char* sizes, const char* videoBitrates) {
  return {variant,
          [variant](TPresetContext& c) { FillPSP(c, variant); },
          {kPspCodecs, kAac, sizes, videoBitrates, kPspFrameRates, kPspAudio, kPspSampling, "#0", "#0"}};
}

TEST(PlayerFillTest, EveryFillGivesItsGoldenBoxes) {
  const TFillGolden goldens[] = {
      {"Zune MP4",
       FillZuneMP4,
       {"2|0|MPEG4|MPEG4|H264", kAac, kZuneSizes, kZune1500, kOnly2997, kStd128, kSpaced44100, "#0", "#0"}},
      {"Zune AVC", FillZuneAVC, {kH264, kAac, kZuneSizes, kZune1500, kOnly2997, kStd128, kSpaced44100, "#0", "#0"}},
      {"Zune WMV",
       FillZuneWMV,
       {"1|0|WMV2|WMV2|WMV2", "1|0|wmav2|wmav2|wmav2", kZuneSizes, "6|3|1200 Kbps|256 Kbps|2000 Kbps", kStdAuto,
        kStd128, "8|5|48000 Hz|8000  Hz|96000 Hz", "#0", "#0"}},
      // The list procedure alone selects no frame rate; the fill does.
      {"Zune WMV frame rates", FillZuneWMVFrameRates, {"=", "=", "=", "=", "7|-1||Auto|30.0 fps", "=", "=", "=", "="}},
      PspGolden("Good Quality", kPspSizes, "1|0|768 Kbps|768 Kbps|768 Kbps"),
      PspGolden("Normal Quality", kPspSizes, "1|0|512 Kbps|512 Kbps|512 Kbps"),
      PspGolden("Small File Size", "4|0|160 x 112|160 x 112|480 x 272", "1|0|216 Kbps|216 Kbps|216 Kbps"),
      PspGolden("Best Quality", kPspSizes, kEmptied),
      {"PS3",
       FillPS3,
       {kH264, kAac, "3|1|720 x 480|640 x 480|720 x 576", "5|3|2500 Kbps|1200 Kbps|3000 Kbps", kOnly2997, kStd128,
        kSpaced44100, "#0", "#0"}},
      {"PS3 720P",
       FillPS3720P,
       {kH264, kAac, "1|0|1280 x 720|1280 x 720|1280 x 720", kPs3HdRates, kOnly2997, kStd96, kSpaced44100, "#0", "#0"}},
      {"PS3 1080P",
       FillPS31080P,
       {kH264, kAac, "1|0|1920 x 1072|1920 x 1072|1920 x 1072", kPs3HdRates, kOnly2997, kStd96, kSpaced44100, "#0",
        "#0"}},
      // The Archos family keeps the channel and aspect the previous format left.
      {"Archos AV500",
       FillArchosAV500,
       {kArchosCodecs, kArchosAudio, "6|3|480 x 272|Auto|640 x 480", kArchosRates, kStdAuto, kStd128, kStd48000, "=",
        "="}},
      {"Archos AV700",
       FillArchosAV700,
       {kArchosCodecs, kArchosAudio, "6|4|720 x 480|Auto|640 x 480", "5|3|2000 Kbps|1000 Kbps|2500 Kbps", kStdAuto,
        kStd128, kStd48000, "=", "="}},
      {"Zen Vision",
       FillZenVision,
       {kArchosCodecs, kArchosAudio, "6|5|640 x 480|Auto|640 x 480", kArchosRates, kStdAuto, kStd128, kStd48000, "=",
        "="}},
      {"iRiver",
       FilliRiver,
       {kArchosCodecs, kArchosAudio, "6|5|640 x 480|Auto|640 x 480", kArchosRates, kStdAuto, kStd128, kStd48000, "=",
        "="}},
  };
  for (const TFillGolden& golden : goldens) ExpectGolden(golden);
}

TEST(PlayerFillTest, ListsCarryTheirItemsAsWritten) {
  TMemoryPresetBoxes boxes;
  FillArchosAV500(boxes.Ctx);
  EXPECT_EQ(boxes.VideoSize.ItemText(4), "720 x 480");
  EXPECT_EQ(boxes.VideoBitrate.ItemText(10), "1600 Kbps");
  FillZuneMP4(boxes.Ctx);
  EXPECT_EQ(boxes.VideoBitrate.ItemText(3), "1200 Kbps");
  FillPSP(boxes.Ctx, "Good Quality");
  EXPECT_EQ(boxes.VideoSize.ItemText(1), "320 x 240");
  EXPECT_EQ(boxes.AudioBitrate.ItemText(3), "96 Kbps");
}

TEST(PlayerApplyTest, DefaultsGiveTheCommonApply) {
  const TApplyGolden goldens[] = {
      {"Zune Mpeg4 Video (*.mp4)", "mpeg4", "libfaac", "320x240", 1500000, 128000, 44100, 2, false},
      {"Zune Mpeg4 AVC Video (*.mp4)", "libx264", "libfaac", "320x240", 1500000, 128000, 44100, 2, false},
      {"Zune WMV Windows Media Video (*.wmv)", "wmv2", "wmav2", "320x240", 1200000, 128000, 48000, 2, false},
      {"PSP Video (*.mp4)", "mpeg4", "libfaac", "368x208", 768000, 128000, 24000, 2, false},
      {"PSP Video - Good Quality (*.mp4)", "mpeg4", "libfaac", "368x208", 768000, 128000, 24000, 2, false},
      {"PSP Video - Normal Quality (*.mp4)", "mpeg4", "libfaac", "368x208", 512000, 128000, 24000, 2, false},
      {"PSP Video - Small File Size (*.mp4)", "mpeg4", "libfaac", "160x112", 216000, 128000, 24000, 2, false},
      {"PS3 Video (*.mp4)", "libx264", "libfaac", "720x480", 2500000, 128000, 44100, 2, false},
      {"PS3 Video(480P) (*.mp4)", "libx264", "libfaac", "720x480", 2500000, 128000, 44100, 2, false},
      {"PS3 Video(720P) (*.mp4)", "libx264", "libfaac", "1280x720", 2000000, 96000, 44100, 2, false},
      {"PS3 Video(1080P) (*.mp4)", "libx264", "libfaac", "1920x1072", 2000000, 96000, 44100, 2, false},
      {"Archos AV500/GMini402 (*.avi)", "mpeg4", "libmp3lame", "480x272", 1200000, 128000, 48000, 2, false},
      {"Archos AV700 (*.avi)", "mpeg4", "libmp3lame", "720x480", 2000000, 128000, 48000, 2, false},
      {"Creative Zen Vision (*.avi)", "mpeg4", "libmp3lame", "640x480", 1200000, 128000, 48000, 2, false},
      {"iRiver PMP100 (*.avi)", "mpeg4", "libmp3lame", "640x480", 1200000, 128000, 48000, 2, false},
  };
  for (const TApplyGolden& golden : goldens) ExpectApplyGolden(golden);
}

TEST(PlayerApplyTest, ChoicesTheFillsLeaveAlone) {
  // "Mono" from the previous format stays; "Auto" leaves the size to the source.
  TMemoryPresetBoxes archos;
  archos.AudioChannels.Select(1);
  FillArchosAV700(archos.Ctx);
  archos.VideoSize.Select(0);
  ApplyArchosAV700(archos.Ctx);
  EXPECT_EQ(archos.Ctx.OutputOptions.AudioChannels, 1);
  EXPECT_EQ(archos.Ctx.OutputOptions.FrameSize, "");

  // An unknown PSP quality leaves the video bit rate to the encoder.
  TMemoryPresetBoxes psp;
  FillPSP(psp.Ctx, "Best Quality");
  ApplyPSP(psp.Ctx);
  EXPECT_EQ(psp.Ctx.OutputOptions.VideoBitrate, 0);
  EXPECT_EQ(psp.Ctx.OutputOptions.FrameSize, "368x208");
}

}  // namespace
