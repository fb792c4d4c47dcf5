#include "frontend/presets/applepresets.h"

#include <gtest/gtest.h>

#include "frontend/catalogue.h"
#include "tests/frontend/presetgolden.h"
#include "tests/frontend/presettestsupport.h"

namespace {

constexpr const char* kMpeg4H264 = "2|0|MPEG4|MPEG4|H264";
constexpr const char* kMpeg4 = "1|0|MPEG4|MPEG4|MPEG4";
constexpr const char* kAac = "1|0|mpeg4aac|mpeg4aac|mpeg4aac";
constexpr const char* kAacAc3 = "2|0|mpeg4aac|mpeg4aac|ac3";
constexpr const char* kOnly640 = "1|0|640 x 480|640 x 480|640 x 480";
constexpr const char* kIPodSizes = "3|0|320 x 240|320 x 240|720 x 406";
constexpr const char* kIPod1500 = "5|3|1500 Kbps|512 Kbps|2500 Kbps";
constexpr const char* kIPod2500 = "5|4|2500 Kbps|512 Kbps|2500 Kbps";
constexpr const char* kTv1800 = "10|8|1800 Kbps|320 Kbps|2500 Kbps";
constexpr const char* kMixed = "6|4|29.97 fps [NTSC]|15 fps|30.0 fps";
constexpr const char* kDecimal = "6|4|29.97 fps [NTSC]|15 fps|30.0 fps";
constexpr const char* kWhole = "6|4|29.97 fps [NTSC]|15 fps|30 fps";
constexpr const char* kStd2997 = "7|5|29.97 fps|Auto|30.0 fps";
constexpr const char* kUpper128 = "10|4|128 Kbps|64 Kbps|320 Kbps";
constexpr const char* kIPodAudio = "6|4|128 Kbps|64 Kbps|160 Kbps";
constexpr const char* kRefilled = "2|0|Stereo|Stereo|Mono";

TEST(AppleFillTest, EveryFillGivesItsGoldenBoxes) {
  const TFillGolden goldens[] = {
      {"iPod", FilliPod, {kMpeg4H264, kAacAc3, kIPodSizes, kIPod1500, kMixed, kUpper128, kStd44100, "=", "="}},
      {"iPod Wide Screen", [](TPresetContext& c) { FilliPodWideScreen(c, "Wide Screen"); },
       {kMpeg4H264, kAac, "1|0|720 x 406|720 x 406|720 x 406", kIPod1500, kMixed, kUpper128, kStd44100, "=", "="}},
      {"iPod Nano", FilliPodNano,
       {kMpeg4, kAac, "2|0|320 x 240|320 x 240|640 x 480", "8|3|640 Kbps|320 Kbps|1500 Kbps", kDecimal, kIPodAudio,
        kStd44100, kRefilled, "#0"}},
      {"iPod Video For TV", FilliPodVideoForTV,
       {kMpeg4, kAac, kOnly640, kTv1800, kDecimal, kIPodAudio, kStd44100, kRefilled, "#0"}},
      {"iPod Touch", FilliPodTouch,
       {kMpeg4H264, kAacAc3, "3|1|640 x 480|320 x 240|720 x 406", kIPod2500, kStd2997, kStd128, kStd44100, "#0",
        "#0"}},
      {"iPod Touch Extra", [](TPresetContext& c) { FilliPodTouchExtra(c, "Extra"); },
       {kMpeg4, kAac, kOnly640, kIPod1500, kStd2997, kStd128, kStd44100, "=", "="}},
      {"iPod Touch Wide Screen", [](TPresetContext& c) { FilliPodTouchExtra(c, "Wide Screen"); },
       {kMpeg4, kAac, "1|0|720 x 406|720 x 406|720 x 406", kIPod1500, kStd2997, kStd128, kStd44100, "#0", "#0"}},
      {"iPhone", FilliPhone,
       {kMpeg4H264, kAac, "4|1|480 x 320|320 x 240|720 x 480", kIPod1500, kDecimal, kIPodAudio, kStd44100, kRefilled,
        "#0"}},
      {"iPhone Extra", [](TPresetContext& c) { FilliPhoneExtra(c, "480 x 320"); },
       {kMpeg4H264, kAacAc3, "=", kIPod2500, kMixed, kIPodAudio, kStd44100, "#0", "#0"}},
      {"iPhone Video For TV", FilliPhoneVideoForTV,
       {kMpeg4H264, kAac, kOnly640, kTv1800, kDecimal, kIPodAudio, kStd44100, kRefilled, "#0"}},
      {"iPad", FilliPad,
       {kMpeg4H264, kAac, "4|1|640 x 480|480 x 320|720 x 404", kIPod2500, kWhole, kStd128, kStd44100, "#0", "#0"}},
      {"iPad Mini", FilliPadMini,
       {kMpeg4, "1|0|aac|aac|aac", kOnly640, "1|0|1800 Kbps|1800 Kbps|1800 Kbps", kWhole,
        "1|0|128 Kbps|128 Kbps|128 Kbps", "1|0|44100 Hz|44100 Hz|44100 Hz", kRefilled, "#0"}},
      {"Apple TV H264 320", [](TPresetContext& c) { FillAppleTVH264(c, "320 x 240"); },
       {"1|0|H264|H264|H264", kAac, "1|0|320 x 240|320 x 240|320 x 240", "8|2|1200 Kbps|512 Kbps|7000 Kbps", kStd2997,
        "13|3|64 Kbps|32 Kbps|320 Kbps", kStd48000, "#0", "#0"}},
      {"Apple TV H264 640", [](TPresetContext& c) { FillAppleTVH264(c, "640 x 480"); },
       {"1|0|H264|H264|H264", kAac, kOnly640, "8|4|2000 Kbps|512 Kbps|7000 Kbps", kStd2997,
        "13|3|64 Kbps|32 Kbps|320 Kbps", kStd48000, "#0", "#0"}},
      {"Apple TV H264 1280", [](TPresetContext& c) { FillAppleTVH264(c, "1280 x 720"); },
       {"1|0|H264|H264|H264", kAac, "1|0|1280 x 720|1280 x 720|1280 x 720", "8|5|2500 Kbps|512 Kbps|7000 Kbps",
        "7|3|23.975 fps|Auto|30.0 fps", "13|3|64 Kbps|32 Kbps|320 Kbps", kStd48000, "#0", "#0"}},
      {"Apple TV Good", [](TPresetContext& c) { FillAppleTV(c, "Good"); },
       {kMpeg4H264, kAacAc3, kOnly640, kIPod2500, "7|0|Auto|Auto|30.0 fps", kStd128, kStd44100, "#0", "#0"}},
      {"Apple TV Normal", [](TPresetContext& c) { FillAppleTV(c, "Normal"); },
       {kMpeg4H264, kAacAc3, kOnly640, kIPod2500, "7|0|Auto|Auto|30.0 fps", "13|5|96 Kbps|32 Kbps|320 Kbps",
        kStd44100, "#0", "#0"}},
  };
  for (const TFillGolden& golden : goldens) ExpectGolden(golden);
}

// The three lists spell 20, 25 and 30 frames per second differently.
TEST(AppleFillTest, FrameRateSpellings) {
  const std::pair<const TItemList*, std::array<const char*, 3>> spellings[] = {
      {&DecimalFrameRates, {"20.0 fps", "25.0 fps [PAL]", "30.0 fps"}},
      {&MixedFrameRates, {"20 fps", "25.0 fps [PAL]", "30.0 fps"}},
      {&WholeFrameRates, {"20 fps", "25 fps [PAL]", "30 fps"}},
  };
  for (const auto& [list, items] : spellings) {
    ASSERT_EQ(list->size(), 6u);
    EXPECT_EQ((*list)[0], "15 fps");
    EXPECT_EQ((*list)[1], items[0]);
    EXPECT_EQ((*list)[2], "23.975 fps");
    EXPECT_EQ((*list)[3], items[1]);
    EXPECT_EQ((*list)[4], "29.97 fps [NTSC]");
    EXPECT_EQ((*list)[5], items[2]);
  }
  EXPECT_EQ(TvVideoBitrates[2], "512 Kbps");
  EXPECT_EQ(AppleTVVideoBitrates[4], "2000 Kbps");
}

TEST(AppleApplyTest, AppleTVWritesLibfaacAndKilobitsWhateverTheBoxesShow) {
  TMemoryPresetBoxes boxes;
  boxes.AudioChannels.Select(1);
  boxes.AspectRatio.Select(2);
  FillAppleTV(boxes.Ctx, "Good");
  boxes.AudioCodec.Select(1);  // "ac3"
  boxes.AudioChannels.Select(1);
  boxes.AspectRatio.Select(2);
  ApplyAppleTV(boxes.Ctx);
  TOutputOptions& o = boxes.Ctx.OutputOptions;
  EXPECT_EQ(o.VideoCodec, "mpeg4");
  EXPECT_EQ(o.AudioCodec, "libfaac");
  EXPECT_EQ(o.VideoBitrate, 2500000);
  EXPECT_EQ(o.AudioBitrate, 128000);
  EXPECT_EQ(o.AudioSampleRate, 44100);
  EXPECT_EQ(o.FrameSize, "640x480");
  EXPECT_EQ(o.AudioChannels, -1);
  EXPECT_EQ(o.FrameAspectRatio, "");
  EXPECT_FALSE(o.DisableVideo);

  InitOutputOptions(o);
  FillAppleTVH264(boxes.Ctx, "1280 x 720");
  ApplyAppleTVH264(boxes.Ctx);
  EXPECT_EQ(o.VideoCodec, "libx264");
  EXPECT_EQ(o.AudioCodec, "libfaac");
  EXPECT_EQ(o.VideoBitrate, 2500000);
  EXPECT_EQ(o.AudioBitrate, 64000);
  EXPECT_EQ(o.AudioSampleRate, 48000);
  EXPECT_EQ(o.FrameSize, "1280x720");
  EXPECT_EQ(o.AudioChannels, -1);
}

TEST(AppleApplyTest, CatalogueBindsFillsAndOnlyTheGivenApplies) {
  for (int number = 2; number <= 21; ++number) EXPECT_TRUE(HasPresetFill(number)) << number;
  for (int number : {14, 15, 17}) EXPECT_FALSE(HasPresetApply(number)) << number;
  for (int number : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 18, 19, 20, 21})
    EXPECT_TRUE(HasPresetApply(number)) << number;
  // iPhone Extra leaves the size the previous entry showed.
  TMemoryPresetBoxes boxes;
  FillSettingsForFormat("Apple iPod (*.mp4)", boxes.Ctx);
  boxes.VideoSize.Select(2);
  FillSettingsForFormat("iPhone Extra (640 x 480) (*.mp4)", boxes.Ctx);
  EXPECT_EQ(boxes.VideoSize.Text(), "720 x 406");
  EXPECT_EQ(boxes.Ctx.CurrentOutputFormat, "MP4");
}

}  // namespace
