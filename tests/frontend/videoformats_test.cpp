#include "frontend/presets/videoformats.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/frontend/presetgolden.h"
#include "tests/frontend/presettestsupport.h"

namespace {

TEST(FillAVITest, FillsTheAviListsAndKeepsChannelsAndAspect) {
  TMemoryPresetBoxes boxes;
  // As the 3GP preset leaves them.
  boxes.AudioChannels.Select(1);
  boxes.AspectRatio.Select(2);
  FillAVI(boxes.Ctx);
  const std::tuple<TMemoryChoiceBox*, int, std::string, std::string> expected[] = {
      {&boxes.VideoCodec, 5, "MPEG4", "UNCOMPRESSED"},
      {&boxes.AudioCodec, 4, "mp3", "pcm_s16le"},
      {&boxes.VideoBitrate, 15, "6000 Kbps", "6000 Kbps"},
      {&boxes.VideoSize, 30, "Original Video Size", "1920x1080"},
      {&boxes.VideoFramerate, 7, "Auto", "30.0 fps"},
      {&boxes.AudioBitrate, 13, "128 Kbps", "320 Kbps"},
      {&boxes.SamplingRate, 8, "44100 Hz", "96000 Hz"},
  };
  for (const auto& [box, count, selected, last] : expected) {
    EXPECT_EQ(box->Count(), count) << selected;
    EXPECT_EQ(box->Text(), selected);
    EXPECT_EQ(box->ItemText(count - 1), last);
  }
  EXPECT_EQ(boxes.VideoSize.ItemText(23), "960x480");
  EXPECT_EQ(boxes.VideoSize.ItemText(24), "960x640");
  EXPECT_EQ(boxes.VideoFramerate.ItemText(4), "25.0 fps [PAL]");
  EXPECT_EQ(boxes.AudioChannels.Text(), "Mono");
  EXPECT_EQ(boxes.AspectRatio.Text(), "16:9");
}

TEST(FillAVITest, ReplacesWhatAnEarlierPresetLeft) {
  TMemoryPresetBoxes boxes;
  FillAVI(boxes.Ctx);
  boxes.VideoCodec.Select(3);
  boxes.VideoBitrate.Select(0);
  FillAVI(boxes.Ctx);
  EXPECT_EQ(boxes.VideoCodec.Count(), 5);
  EXPECT_EQ(boxes.VideoCodec.Text(), "MPEG4");
  EXPECT_EQ(boxes.VideoBitrate.Count(), 15);
  EXPECT_EQ(boxes.VideoBitrate.Text(), "6000 Kbps");
}

TEST(ApplyAVITest, DefaultsGiveTheCommonApply) {
  TMemoryPresetBoxes boxes;
  FillAVI(boxes.Ctx);
  boxes.Ctx.CurrentOutputFormat = "AVI";
  ApplyAVI(boxes.Ctx);
  const TOutputOptions& o = boxes.Ctx.OutputOptions;
  EXPECT_EQ(o.VideoCodec, "mpeg4");
  EXPECT_EQ(o.AudioCodec, "libmp3lame");
  EXPECT_EQ(o.FrameSize, "");
  EXPECT_EQ(o.VideoBitrate, 6000000);
  EXPECT_EQ(o.AudioBitrate, 128000);
  EXPECT_EQ(o.AudioSampleRate, 44100);
  EXPECT_EQ(o.AudioChannels, 2);
  EXPECT_FALSE(o.DisableVideo);
}

}  // namespace

// ---- The other video containers ----

namespace {

constexpr const char* kStdSizes = "28|0|Original Video Size|Original Video Size|1920x1080";
constexpr const char* kAviSizes = "30|0|Original Video Size|Original Video Size|1920x1080";
constexpr const char* kAviRates = "15|14|6000 Kbps|192 Kbps|6000 Kbps";
constexpr const char* kAviFrameRates = "7|0|Auto|Auto|30.0 fps";
constexpr const char* kStdAuto = "7|0|Auto|Auto|30.0 fps";
constexpr const char* kStd6000 = "17|16|6000 Kbps|192 Kbps|6000 Kbps";
constexpr const char* kRmRates = "13|7|128 Kbps|32 Kbps|320 Kbps";
constexpr const char* kRmSampling = "8|5|48000 Hz|8000  Hz|96000 Hz";

TEST(VideoFormatFillTest, EveryFillGivesItsGoldenBoxes) {
  const TFillGolden goldens[] = {
      {"3GP",
       Fill3GP,
       {"3|0|MPEG4|MPEG4|H264", "2|0|amr_nb|amr_nb|mpeg4aac", "7|2|176 x 144 (QCIF)|128 x 96 (SQCIF)|352 x 288 (CIF)",
        "6|3|128 Kbps|48 Kbps|512 Kbps", "4|0|Auto|Auto|15 fps", "8|4|7400 bps|4750 bps|12200 bps",
        "2|0|8000  bps|8000  bps|16000 bps", "#1", "="}},
      {"3G2",
       Fill3G2,
       {"3|0|MPEG4|MPEG4|H264", "2|0|amr_nb|amr_nb|mpeg4aac", "7|2|176 x 144 (QCIF)|128 x 96 (SQCIF)|352 x 288 (CIF)",
        "6|3|128 Kbps|48 Kbps|512 Kbps", "4|0|Auto|Auto|15 fps", "8|4|7400 bps|4750 bps|12200 bps",
        "2|0|8000  bps|8000  bps|16000 bps", "#1", "="}},
      {"AVI",
       FillAVI,
       {"5|0|MPEG4|MPEG4|UNCOMPRESSED", "4|0|mp3|mp3|pcm_s16le", kAviSizes, kAviRates, kAviFrameRates, kStd128,
        kStd44100, "=", "="}},
      {"AVI divx",
       [](TPresetContext& c) { FillAVICodec(c, "divx"); },
       {"1|0|MPEG4|MPEG4|MPEG4", "1|0|mp3|mp3|mp3", kAviSizes, kAviRates, kAviFrameRates,
        "14|8|128 Kbps|Original|320 Kbps", kStd48000, "#0", "#0"}},
      {"AVI xvid",
       [](TPresetContext& c) { FillAVICodec(c, "xvid"); },
       {"1|0|XVID|XVID|XVID", "1|0|mp3|mp3|mp3", kAviSizes, kAviRates, kAviFrameRates,
        "14|8|128 Kbps|Original|320 Kbps", kStd48000, "#0", "#0"}},
      {"AVI uncompress",
       [](TPresetContext& c) { FillAVICodec(c, "uncompress"); },
       {"1|0|RAWVIDEO|RAWVIDEO|RAWVIDEO", "4|0|pcm_s16le|pcm_s16le|ac3", kAviSizes, kAviRates, kAviFrameRates,
        "14|8|128 Kbps|Original|320 Kbps", kStd48000, "#0", "#0"}},
      {"MOV",
       FillMOV,
       {"1|0|MPEG4|MPEG4|MPEG4", "1|0|mpeg4aac|mpeg4aac|mpeg4aac", kStdSizes, kStd6000, kStdAuto, kStd128, kStd44100,
        "#0", "#0"}},
      {"MP4",
       FillMP4,
       {"3|0|MPEG4|MPEG4|XVid", "1|0|mpeg4aac|mpeg4aac|mpeg4aac", kStdSizes, kStd6000, kStdAuto, kStd128, kStd44100,
        "#0", "#0"}},
      {"MPEG-1",
       [](TPresetContext& c) { FillMPEG(c, "mpeg1"); },
       {"1|0|MPEG1VIDEO|MPEG1VIDEO|MPEG1VIDEO", "1|0|mp2|mp2|mp2", kStdSizes, "17|10|1600 Kbps|192 Kbps|6000 Kbps",
        "7|4|25.0 fps|Auto|30.0 fps", "13|9|192 Kbps|32 Kbps|320 Kbps", kStd44100, "#0", "#0"}},
      {"MPEG-2",
       [](TPresetContext& c) { FillMPEG(c, "mpeg2"); },
       {"1|0|MPEG2VIDEO|MPEG2VIDEO|MPEG2VIDEO", "2|0|mp2|mp2|ac3", kStdSizes, "17|11|2000 Kbps|192 Kbps|6000 Kbps",
        "7|4|25.0 fps|Auto|30.0 fps", "13|9|192 Kbps|32 Kbps|320 Kbps", kStd44100, "#0", "#0"}},
      {"MPEG Movie",
       FillMPEGMovie,
       {"2|0|MPEG1VIDEO|MPEG1VIDEO|MPEG2VIDEO", "1|0|mp2|mp2|mp2", kAviSizes, "14|13|6000 Kbps|320 Kbps|6000 Kbps",
        "6|4|29.97 fps [NTSC]|15 fps|30.0 fps", "6|4|128 Kbps|64 Kbps|160 Kbps", kStd44100, "2|0|Stereo|Stereo|Mono",
        "#0"}},
      {"WMV",
       FillWMV,
       {"1|0|WMV2|WMV2|WMV2", "1|0|wmav2|wmav2|wmav2", kStdSizes, kStd6000, kStdAuto, kStd128, kStd48000, "#0", "#0"}},
      {"SWF",
       FillSWF,
       {"2|0|FLV|FLV|H264", "1|0|mp3|mp3|mp3", kStdSizes, "17|12|2500 Kbps|192 Kbps|6000 Kbps",
        "7|2|15.0 fps|Auto|30.0 fps", "13|3|64 Kbps|32 Kbps|320 Kbps", "3|2|44100 Hz|11025 Hz|44100 Hz", "#0", "#0"}},
      {"ASF",
       FillASF,
       {"1|0|MSMPEG4|MSMPEG4|MSMPEG4", "1|0|mp3|mp3|mp3", kStdSizes, kStd6000, kStdAuto, kStd128, kStd48000, "#0",
        "#0"}},
      {"RM",
       FillRM,
       {"2|0|RV10|RV10|RV20", "1|0|ac3|ac3|ac3", "23|0|Original Video Size|Original Video Size|720 x 576",
        "8|4|1800 Kbps|384  Kbps|3000 Kbps", kStdAuto, kRmRates, kRmSampling, "#0", "#0"}},
      {"RA", FillRA, {kEmptied, "1|0|ac3|ac3|ac3", kEmptied, kEmptied, kEmptied, kRmRates, kRmSampling, "#0", "#0"}},
  };
  for (const TFillGolden& golden : goldens) ExpectGolden(golden);
}

TEST(VideoFormatFillTest, ListsCarryTheirItemsAsWritten) {
  TMemoryPresetBoxes boxes;
  FillRM(boxes.Ctx);
  EXPECT_EQ(boxes.VideoBitrate.ItemText(1), "400  Kbps");
  EXPECT_EQ(boxes.VideoBitrate.ItemText(2), "600  Kbps");
  EXPECT_EQ(boxes.SamplingRate.ItemText(1), "16000 Hz");
  ASSERT_EQ(RmFrameSizes.size(), 23u);
  EXPECT_TRUE(std::equal(RmFrameSizes.begin(), RmFrameSizes.end(), AviFrameSizes.begin()));
  FillMPEGMovie(boxes.Ctx);
  EXPECT_EQ(boxes.VideoFramerate.ItemText(0), "15 fps");
  Fill3GP(boxes.Ctx);
  EXPECT_EQ(boxes.VideoFramerate.ItemText(2), "14.985 fps");
  EXPECT_EQ(boxes.AudioBitrate.ItemText(6), "10200 bps");
}

TEST(VideoFormatApplyTest, Apply3GPWritesItsOwnCodecsAndRatesInBits) {
  TMemoryPresetBoxes boxes;
  boxes.Ctx.CurrentOutputFormat = "3GP";
  Fill3GP(boxes.Ctx);
  boxes.AudioChannels.Select(0);  // "Stereo" changes nothing here
  boxes.AudioCodec.Select(1);
  Apply3GP(boxes.Ctx);
  const TOutputOptions& o = boxes.Ctx.OutputOptions;
  EXPECT_EQ(o.VideoCodec, "mpeg4");
  EXPECT_EQ(o.AudioCodec, "libamr_nb");
  EXPECT_EQ(o.VideoBitrate, 128000);
  EXPECT_EQ(o.AudioBitrate, 7400);
  EXPECT_EQ(o.AudioSampleRate, 8000);
  EXPECT_EQ(o.FrameSize, "176x144");
  EXPECT_EQ(o.AudioChannels, 1);
  EXPECT_EQ(o.FrameAspectRatio, "");
  EXPECT_FALSE(o.DisableVideo);

  const std::pair<int, std::string> codecs[] = {{1, "h263"}, {2, "libx264"}};
  for (const auto& [item, name] : codecs) {
    boxes.VideoCodec.Select(item);
    boxes.AudioBitrate.Select(7);
    Apply3G2(boxes.Ctx);
    EXPECT_EQ(boxes.Ctx.OutputOptions.VideoCodec, name);
    EXPECT_EQ(boxes.Ctx.OutputOptions.AudioBitrate, 12200);
  }
}

TEST(VideoFormatApplyTest, ApplyRASwitchesTheVideoOff) {
  TMemoryPresetBoxes boxes;
  FillRM(boxes.Ctx);
  FillRA(boxes.Ctx);
  boxes.Ctx.CurrentOutputFormat = "RA";
  ApplyRA(boxes.Ctx);
  const TOutputOptions& o = boxes.Ctx.OutputOptions;
  EXPECT_TRUE(o.DisableVideo);
  EXPECT_EQ(o.VideoBitrate, 0);
  EXPECT_EQ(o.AudioCodec, "ac3");
  EXPECT_EQ(o.AudioSampleRate, 48000);
}

TEST(VideoFormatApplyTest, ATextWithoutANumberRaisesAfterTheEarlierFields) {
  TMemoryPresetBoxes boxes;
  FillAVICodec(boxes.Ctx, "divx");
  boxes.AudioBitrate.Select(0);  // "Original"
  EXPECT_THROW(ApplyAVI(boxes.Ctx), EConvertError);
  EXPECT_EQ(boxes.Ctx.OutputOptions.VideoCodec, "mpeg4");
  EXPECT_EQ(boxes.Ctx.OutputOptions.VideoBitrate, 6000000);
  EXPECT_EQ(boxes.Ctx.OutputOptions.AudioBitrate, -1);

  TMemoryPresetBoxes mobile;
  Fill3GP(mobile.Ctx);
  TMemoryPresetBoxes::Show(mobile.SamplingRate, "fast bps");
  EXPECT_THROW(Apply3GP(mobile.Ctx), EConvertError);
  EXPECT_EQ(mobile.Ctx.OutputOptions.AudioBitrate, 7400);
  EXPECT_EQ(mobile.Ctx.OutputOptions.AudioSampleRate, -1);
}

}  // namespace
