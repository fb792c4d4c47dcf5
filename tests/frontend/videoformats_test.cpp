#include "frontend/presets/videoformats.h"

#include <gtest/gtest.h>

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
