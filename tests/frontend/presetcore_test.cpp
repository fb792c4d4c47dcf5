#include "frontend/presets/presetcore.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <memory>

#include "frontend/qtchoicebox.h"
#include "tests/frontend/presettestsupport.h"

namespace {

struct TBoxTexts {
  std::string VideoCodec, AudioCodec, VideoSize, VideoBitrate, AudioBitrate, SamplingRate, Channels, Aspect;
  std::string Format;
};

void ShowTexts(TMemoryPresetBoxes& boxes, const TBoxTexts& texts) {
  TMemoryPresetBoxes::Show(boxes.VideoCodec, texts.VideoCodec);
  TMemoryPresetBoxes::Show(boxes.AudioCodec, texts.AudioCodec);
  TMemoryPresetBoxes::Show(boxes.VideoSize, texts.VideoSize);
  TMemoryPresetBoxes::Show(boxes.VideoBitrate, texts.VideoBitrate);
  TMemoryPresetBoxes::Show(boxes.AudioBitrate, texts.AudioBitrate);
  TMemoryPresetBoxes::Show(boxes.SamplingRate, texts.SamplingRate);
  boxes.AudioChannels.Select(texts.Channels == "Mono" ? 1 : 0);
  boxes.AspectRatio.Select(texts.Aspect == "16:9" ? 2 : texts.Aspect == "4:3" ? 1 : 0);
  boxes.Ctx.CurrentOutputFormat = texts.Format;
  InitOutputOptions(boxes.Ctx.OutputOptions);
}

struct TSetCodecCase {
  TBoxTexts In;
  std::string VideoCodec, AudioCodec, FrameSize, Aspect;
  int Channels, VideoBitrate, AudioBitrate, SampleRate;
  bool DisableVideo;
};

TEST(SetCodecTest, TurnsBoxTextsIntoOutputOptions) {
  const TSetCodecCase cases[] = {
      {{"MPEG4", "mp3", "704 x 576 (4CIF)", "1200 Kbps", "128 Kbps", "44100 Hz", "Stereo", "4:3", "AVI"},
       "mpeg4", "libmp3lame", "704x576", "4:3", 2, 1200000, 128000, 44100, false},
      {{"H264", "aac", "Original Video Size", "6000 Kbps", "12200 bps", "8000  Hz", "Stereo", "Original", "3G2"},
       "libx264", "libfaac", "", "", 1, 6000000, 12200, 8000, false},
      {{"XVid", "amr_nb", "Auto", "192 Kbps", "7400 bps", "8000  bps", "Stereo", "16:9", "3GP"},
       "libxvid", "libamr_nb", "", "16:9", 1, 192000, 7400, 8000, false},
      {{"WMV2", "mp2", "1920x1080", "2500 Kbps", "64 Kbps", "48000 Hz", "Mono", "Original", "WMV"},
       "wmv2", "mp2", "1920x1080", "", 1, 2500000, 64000, 48000, false},
      {{"H263", "vorbis", "320 x 240 (VGA)", "384  Kbps", "96 Kbps", "22050 Hz", "Stereo", "Original", "MP4"},
       "h263", "vorbis", "320x240", "", 2, 384000, 96000, 22050, false},
      {{"MPEG1VIDEO", "mpeg4aac", "640 x 480", "1600 Kbps", "192 Kbps", "44100 Hz", "Stereo", "Original", "MPG"},
       "mpeg1video", "libfaac", "640x480", "", 2, 1600000, 192000, 44100, false},
      {{"WMV2X", "wma7x", "176 x 144 (QCIF)", "512 Kbps", "32 Kbps", "16000 Hz", "Stereo", "Original", "WMV"},
       "wmv2", "wmav2", "176x144", "", 2, 512000, 32000, 16000, false},
      // An audio preset: the video boxes are empty.
      {{"", "pcm_s16le", "", "", "128 Kbps", "44100 Hz", "Stereo", "Original", "WAV"},
       "", "pcm_s16le", "", "", 2, 0, 128000, 44100, true},
  };
  for (const TSetCodecCase& c : cases) {
    SCOPED_TRACE(c.In.VideoCodec + "/" + c.In.AudioCodec + "/" + c.In.Format);
    TMemoryPresetBoxes boxes;
    ShowTexts(boxes, c.In);
    SetCodec(boxes.Ctx);
    const TOutputOptions& o = boxes.Ctx.OutputOptions;
    EXPECT_EQ(o.VideoCodec, c.VideoCodec);
    EXPECT_EQ(o.AudioCodec, c.AudioCodec);
    EXPECT_EQ(o.FrameSize, c.FrameSize);
    EXPECT_EQ(o.FrameAspectRatio, c.Aspect);
    EXPECT_EQ(o.AudioChannels, c.Channels);
    EXPECT_EQ(o.VideoBitrate, c.VideoBitrate);
    EXPECT_EQ(o.AudioBitrate, c.AudioBitrate);
    EXPECT_EQ(o.AudioSampleRate, c.SampleRate);
    EXPECT_EQ(o.DisableVideo, c.DisableVideo);
  }
}

TEST(SetCodecTest, NeverClearsDisableVideoItDidNotSet) {
  TMemoryPresetBoxes boxes;
  ShowTexts(boxes, {"MPEG4", "mp3", "640 x 480", "1200 Kbps", "128 Kbps", "44100 Hz", "Stereo", "Original", "AVI"});
  boxes.Ctx.OutputOptions.DisableVideo = true;
  SetCodec(boxes.Ctx);
  EXPECT_TRUE(boxes.Ctx.OutputOptions.DisableVideo);
}

// A number part that is not an integer fails the conversion; what came
// before it stays written.
TEST(SetCodecTest, ConversionErrorKeepsTheFieldsWrittenBeforeIt) {
  struct TCase {
    std::string AudioBitrate, SamplingRate;
    int VideoBitrate, AudioBitrateOut;
  };
  const TCase cases[] = {
      {"128 Kbps", "", 1200000, 128000},     // empty sampling rate
      {"128 Kbps", "44100Hz", 1200000, 128000},  // no blank: no first word
      {"Original", "44100 Hz", 1200000, -1},  // the AVI codec variants' first item
      {"", "44100 Hz", 1200000, -1},
      {"abc Kbps", "44100 Hz", 1200000, -1},
      {"99999999999 bps", "44100 Hz", 1200000, -1},  // does not fit
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.AudioBitrate + "/" + c.SamplingRate);
    TMemoryPresetBoxes boxes;
    ShowTexts(boxes, {"H264", "aac", "640 x 480", "1200 Kbps", c.AudioBitrate, c.SamplingRate, "Mono", "16:9", "MP4"});
    EXPECT_THROW(SetCodec(boxes.Ctx), EConvertError);
    const TOutputOptions& o = boxes.Ctx.OutputOptions;
    EXPECT_EQ(o.VideoCodec, "libx264");
    EXPECT_EQ(o.AudioCodec, "libfaac");
    EXPECT_EQ(o.FrameSize, "640x480");
    EXPECT_EQ(o.FrameAspectRatio, "16:9");
    EXPECT_EQ(o.AudioChannels, 1);
    EXPECT_EQ(o.VideoBitrate, c.VideoBitrate);
    EXPECT_EQ(o.AudioBitrate, c.AudioBitrateOut);
    EXPECT_EQ(o.AudioSampleRate, -1);
  }
}

TEST(SetCodecTest, UnconnectedBoxIsAnErrorNotACrash) {
  TMemoryPresetBoxes boxes;
  boxes.Ctx.ComboSamplingRate = nullptr;
  EXPECT_THROW(SetCodec(boxes.Ctx), std::logic_error);
}

TEST(GetFrameSizeTest, SizeItemsGiveTheSizeText) {
  const std::pair<std::string, std::string> cases[] = {
      {"640 x 480", "640x480"},       {"704 x 576 (4CIF)", "704x576"}, {"320 x 240 ", "320x240"},
      {"1920x1080", "1920x1080"},     {"Original Video Size", "original"},
      {"", ""},                       {"(QCIF)", ""},
      {"Auto", "Auto"},               {"176 x 144 (QCIF) (x)", "176x144"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(GetFrameSize(text), expected) << '"' << text << '"';
}

// The presets rely on: a fresh or cleared list shows nothing, adding keeps
// that, and a position outside the items selects nothing.
class ChoiceBoxContractTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      combo_ = std::make_unique<QComboBox>();
      box_ = std::make_unique<TQtChoiceBox>(combo_.get());
    } else {
      box_ = std::make_unique<TMemoryChoiceBox>();
    }
  }
  std::unique_ptr<QComboBox> combo_;
  std::unique_ptr<TChoiceBox> box_;
};

TEST_P(ChoiceBoxContractTest, SelectionFollowsTheContract) {
  TChoiceBox& box = *box_;
  box.AddItems({"x", "y"});
  box.Select(1);
  box.Clear();
  EXPECT_EQ(box.ItemIndex(), -1);
  EXPECT_EQ(box.Text(), "");
  EXPECT_EQ(box.Count(), 0);
  box.AddItems({"a", "b", "c"});
  EXPECT_EQ(box.ItemIndex(), -1);
  EXPECT_EQ(box.Text(), "");
  EXPECT_EQ(box.Count(), 3);
  box.Select(2);
  EXPECT_EQ(box.Text(), "c");
  EXPECT_EQ(box.ItemText(1), "b");
  box.Add("d");
  EXPECT_EQ(box.ItemIndex(), 2);
  for (int outside : {3 + 1, -1, 100}) {
    box.Select(1);
    box.Select(outside);
    EXPECT_EQ(box.ItemIndex(), -1) << outside;
    EXPECT_EQ(box.Text(), "");
  }
  EXPECT_EQ(box.ItemText(7), "");
}

INSTANTIATE_TEST_SUITE_P(Adapters, ChoiceBoxContractTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Qt" : "Memory"; });

TEST(FillBitrateSizeFrameRateTest, FillsFiveBoxesSelectingNothing) {
  TMemoryPresetBoxes boxes;
  for (TMemoryChoiceBox* box : {&boxes.VideoSize, &boxes.VideoBitrate, &boxes.VideoFramerate, &boxes.AudioBitrate,
                                &boxes.SamplingRate}) {
    box->AddItems({"stale", "old"});
    box->Select(1);
  }
  TMemoryPresetBoxes::Show(boxes.VideoCodec, "MPEG4");
  boxes.AudioChannels.Select(1);
  FillBitrateSizeFrameRate(boxes.Ctx);
  const std::tuple<TMemoryChoiceBox*, int, std::string, std::string> expected[] = {
      {&boxes.VideoSize, 28, "Original Video Size", "1920x1080"},
      {&boxes.VideoBitrate, 17, "192 Kbps", "6000 Kbps"},
      {&boxes.VideoFramerate, 7, "Auto", "30.0 fps"},
      {&boxes.AudioBitrate, 13, "32 Kbps", "320 Kbps"},
      {&boxes.SamplingRate, 8, "8000 Hz", "96000 Hz"},
  };
  for (const auto& [box, count, first, last] : expected) {
    EXPECT_EQ(box->Count(), count) << first;
    EXPECT_EQ(box->ItemIndex(), -1) << first;
    EXPECT_EQ(box->ItemText(0), first);
    EXPECT_EQ(box->ItemText(count - 1), last);
  }
  EXPECT_EQ(boxes.VideoCodec.Text(), "MPEG4");
  EXPECT_EQ(boxes.AudioChannels.Text(), "Mono");
}

}  // namespace
