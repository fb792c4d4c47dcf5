#include "frontend/presets/phonepresets.h"

#include <gtest/gtest.h>

#include "tests/frontend/presetgolden.h"
#include "tests/frontend/presettestsupport.h"

namespace {

constexpr const char* kAac = "1|0|mpeg4aac|mpeg4aac|mpeg4aac";
constexpr const char* kBlackBerryRates = "6|4|300 Kbps|80 Kbps|512 Kbps";
constexpr const char* kBlackBerryFrameRates = "5|3|24 fps|11 fps|25 fps";
constexpr const char* kBlackBerryAudio = "6|3|80 Kbps|40 Kbps|112 Kbps";
constexpr const char* kAmrSampling = "2|0|8000  Hz|8000  Hz|16000 Hz";
constexpr const char* kUpperCodecs = "2|0|MPEG4|MPEG4|H264";
constexpr const char* kTabletSizes = "4|1|640 x 480|480 x 320|720 x 404";
constexpr const char* kTablet2500 = "6|5|2500 Kbps|512 Kbps|2500 Kbps";
constexpr const char* kTabletFrameRates = "6|4|29.97 fps [NTSC]|14.985 fps|30.0 fps";

TEST(PhoneFillTest, EveryFillGivesItsGoldenBoxes) {
  const TFillGolden goldens[] = {
      // The BlackBerry fills keep the channel and aspect the previous format left.
      {"BlackBerry MPEG-4",
       FillBlackBerryMP4,
       {"1|0|MPEG4|MPEG4|MPEG4", kAac, "3|2|320 x 240|176 x 144|320 x 240", kBlackBerryRates, kBlackBerryFrameRates,
        kBlackBerryAudio, kStd44100, "=", "="}},
      {"BlackBerry AVI",
       FillBlackBerryAVI,
       {"1|0|H263|H263|H263", "2|0|mp3|mp3|pcm_s16le", "1|0|176 x 144|176 x 144|176 x 144", kBlackBerryRates,
        kBlackBerryFrameRates, kBlackBerryAudio, kStd44100, "=", "="}},
      {"BlackBerry 3GP",
       FillBlackBerry3GP,
       {"2|0|MPEG4|MPEG4|H263", "2|0|amr_nb|amr_nb|mpeg4aac", "3|0|176 x 144|176 x 144|320 x 240",
        "7|3|120 Kbps|48 Kbps|512 Kbps", "6|2|15 fps|Auto|25 fps", "8|0|4750 bps|4750 bps|12200 bps", kAmrSampling, "=",
        "="}},
      {"BlackBerry AMR",
       FillBlackBerryAMR,
       {kEmptied, "1|0|amr_nb|amr_nb|amr_nb", kEmptied, kEmptied, kEmptied, "7|1|5900 bps|5150 bps|12200 bps",
        kAmrSampling, "=", "="}},
      // The Android fill names its codecs in lower case.
      {"Android",
       [](TPresetContext& c) { FillAndroid(c, ""); },
       {"2|0|mpeg4|mpeg4|h264", kAac, kTabletSizes, kTablet2500, kTabletFrameRates, kStd128, kStd44100, "#0", "#0"}},
      {"Android Mobile",
       [](TPresetContext& c) { FillAndroid(c, "Mobile"); },
       {"2|0|mpeg4|mpeg4|h264", kAac, kTabletSizes, "6|3|1500 Kbps|512 Kbps|2500 Kbps", kTabletFrameRates, kStd128,
        kStd44100, "#0", "#0"}},
      {"SmartPhone",
       FillSmartPhone,
       {kUpperCodecs, kAac, kTabletSizes, "5|4|2500 Kbps|512 Kbps|2500 Kbps", kTabletFrameRates, kStd128, kStd44100,
        "#0", "#0"}},
      {"Kindle Fire",
       FillKindleFire,
       {kUpperCodecs, kAac, kTabletSizes, kTablet2500, kTabletFrameRates, kStd128, kStd44100, "#0", "#0"}},
      {"Samsung Galaxy",
       FillSamsungGalaxy,
       {kUpperCodecs, kAac, "10|1|640 x 480|480 x 320|1920x1080", "10|5|2500 Kbps|512 Kbps|6000 Kbps",
        "6|5|30.0 fps|14.985 fps|30.0 fps", kStd128, kStd44100, "#0", "#0"}},
  };
  for (const TFillGolden& golden : goldens) ExpectGolden(golden);
}

TEST(PhoneFillTest, ListsCarryTheirItemsAsWritten) {
  TMemoryPresetBoxes boxes;
  FillSamsungGalaxy(boxes.Ctx);
  EXPECT_EQ(boxes.VideoSize.ItemText(4), "1280x720");
  EXPECT_EQ(boxes.VideoSize.ItemText(5), "1280x752");
  EXPECT_EQ(boxes.VideoBitrate.ItemText(6), "3000 Kbps");
  EXPECT_EQ(boxes.VideoFramerate.ItemText(3), "25.0 fps [PAL]");
  FillBlackBerry3GP(boxes.Ctx);
  EXPECT_EQ(boxes.VideoSize.ItemText(1), "240 x 180");
  EXPECT_EQ(boxes.VideoFramerate.ItemText(1), "11 fps");
  FillBlackBerryAMR(boxes.Ctx);
  EXPECT_EQ(boxes.AudioBitrate.ItemText(0), "5150 bps");
}

TEST(PhoneApplyTest, DefaultsGiveTheCommonApply) {
  const TApplyGolden goldens[] = {
      {"BlackBerry MPEG-4 Video (*.mp4)", "mpeg4", "libfaac", "320x240", 300000, 80000, 44100, 2, false},
      {"BlackBerry AVI Video (*.avi)", "h263", "libmp3lame", "176x144", 300000, 80000, 44100, 2, false},
      // Bits per second; one channel in a 3GP container even with "Stereo".
      {"BlackBerry 3GP Video (*.3gp)", "mpeg4", "libamr_nb", "176x144", 120000, 4750, 8000, 1, false},
      {"BlackBerry AMR Audio", "", "libamr_nb", "", 0, 5900, 8000, 2, true},
      {"MP4 for Android Tablet (*.mp4)", "mpeg4", "libfaac", "640x480", 2500000, 128000, 44100, 2, false},
      {"MP4 for Android Mobile (*.mp4)", "mpeg4", "libfaac", "640x480", 1500000, 128000, 44100, 2, false},
      {"Android Video for Mobile and Tablet (*.mp4)", "mpeg4", "libfaac", "640x480", 2500000, 128000, 44100, 2, false},
      {"MP4 Video for SmartPhone (*.mp4)", "mpeg4", "libfaac", "640x480", 2500000, 128000, 44100, 2, false},
      {"Samsung Galaxy Series (*.mp4)", "mpeg4", "libfaac", "640x480", 2500000, 128000, 44100, 2, false},
      {"Kindle Fire (*.mp4)", "mpeg4", "libfaac", "640x480", 2500000, 128000, 44100, 2, false},
  };
  for (const TApplyGolden& golden : goldens) ExpectApplyGolden(golden);
}

TEST(PhoneApplyTest, LowerCaseCodecNamesWriteTheSameEncoders) {
  TMemoryPresetBoxes boxes;
  FillAndroid(boxes.Ctx, "");
  boxes.VideoCodec.Select(1);  // "h264"
  ApplyAndroid(boxes.Ctx);
  EXPECT_EQ(boxes.Ctx.OutputOptions.VideoCodec, "libx264");
}

}  // namespace
