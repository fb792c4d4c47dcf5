#include "frontend/presets/discpresets.h"

#include <gtest/gtest.h>

#include "frontend/catalogue.h"
#include "tests/frontend/presetgolden.h"
#include "tests/frontend/presettestsupport.h"
#include "tests/frontend/recordkey.h"

namespace {

constexpr const char* kAuto = "1|0|Auto|Auto|Auto";
constexpr const char* kDiscRates = "2|0|29.97 fps [NTSC]|29.97 fps [NTSC]|25 fps [PAL]";
constexpr const char* kMpeg2 = "1|0|MPEG2VIDEO|MPEG2VIDEO|MPEG2VIDEO";

constexpr const char* kVCD = "Video CD (*.mpg)";
constexpr const char* kSVCD = "Super Video CD (*.mpg)";
constexpr const char* kDVD = "DVD - DVD Mpeg2 Format (*.mpg)";
constexpr const char* kVOB = "DVD - VOB (*.vob)";

TEST(DiscFillTest, EveryFillGivesItsGoldenBoxes) {
  const TFillGolden goldens[] = {
      {"Video CD",
       FillVCD,
       {"1|0|MPEG1VIDEO|MPEG1VIDEO|MPEG1VIDEO", "1|0|mp2|mp2|mp2", kAuto, kAuto, kDiscRates, kAuto, kAuto, "=", "="}},
      {"Super Video CD", FillSVCD, {kMpeg2, "1|0|mp2|mp2|mp2", kAuto, kAuto, kDiscRates, kAuto, kAuto, "=", "="}},
      {"DVD", FillDVD, {kMpeg2, "1|0|ac3|ac3|ac3", kAuto, kAuto, kDiscRates, kAuto, kAuto, "=", "="}},
  };
  for (const TFillGolden& golden : goldens) ExpectGolden(golden);
}

// Both DVD rows fill and apply alike and write files of the same container.
TEST(DiscFillTest, CatalogueRowsReachTheirPresets) {
  for (const char* entry : {kVCD, kSVCD, kDVD, kVOB}) {
    SCOPED_TRACE(entry);
    TMemoryPresetBoxes boxes;
    FillSettingsForFormat(entry, boxes.Ctx);
    EXPECT_EQ(boxes.Ctx.CurrentOutputFormat, "MPG");
    EXPECT_EQ(boxes.VideoSize.Text(), "Auto");
    EXPECT_EQ(boxes.VideoFramerate.Text(), "29.97 fps [NTSC]");
  }
  TMemoryPresetBoxes dvd;
  TMemoryPresetBoxes vob;
  FillSettingsForFormat(kDVD, dvd.Ctx);
  FillSettingsForFormat(kVOB, vob.Ctx);
  ApplySettingsForFormat(kDVD, dvd.Ctx);
  ApplySettingsForFormat(kVOB, vob.Ctx);
  EXPECT_EQ(RecordKey(dvd.Ctx.OutputOptions), RecordKey(vob.Ctx.OutputOptions));
}

// The previous preset's channel choice stays: after 3GP, "Mono" stays and the
// DVD apply writes one channel.
TEST(DiscApplyTest, DvdSetsTheTargetTheNormOfTheRateAndTheChannels) {
  const struct {
    int rate;  // -1: nothing selected
    const char* channels;
    TOptionNormType norm;
    int channelCount;
  } cases[] = {
      {0, "Stereo", ntNTSC, 2}, {1, "Stereo", ntPAL, 2}, {-1, "Stereo", ntAuto, 2},
      {0, "Mono", ntNTSC, 1},   {1, "Mono", ntPAL, 1},   {-1, "Mono", ntAuto, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + c.channels);
    TMemoryPresetBoxes boxes;
    if (std::string(c.channels) == "Mono") {
      FillSettingsForFormat("3GP - Mobile Video Format (*.3gp)", boxes.Ctx);
      ASSERT_EQ(boxes.AudioChannels.Text(), "Mono");
    }
    FillSettingsForFormat(kDVD, boxes.Ctx);
    EXPECT_EQ(boxes.AudioChannels.Text(), c.channels);
    boxes.VideoFramerate.Select(c.rate);
    TOutputOptions& options = boxes.Ctx.OutputOptions;
    InitOutputOptions(options);
    TOutputOptions expected = options;
    expected.TargetType = ttDVD;
    expected.NormType = c.norm;
    expected.AudioChannels = c.channelCount;
    ApplySettingsForFormat(kDVD, boxes.Ctx);
    EXPECT_EQ(RecordKey(options), RecordKey(expected));
  }
}

// The batch driver alone sets their target and norm.
TEST(DiscApplyTest, VideoCdAndSuperVideoCdChangeNothing) {
  for (const char* entry : {kVCD, kSVCD}) {
    SCOPED_TRACE(entry);
    ASSERT_TRUE(HasPresetApply(FindCatalogueRow(entry)->Number));
    TMemoryPresetBoxes boxes;
    FillSettingsForFormat(entry, boxes.Ctx);
    boxes.VideoFramerate.Select(1);
    TOutputOptions& options = boxes.Ctx.OutputOptions;
    InitOutputOptions(options);
    options.NormType = ntNTSC;
    options.AudioChannels = 6;
    const std::string before = RecordKey(options);
    ApplySettingsForFormat(entry, boxes.Ctx);
    EXPECT_EQ(RecordKey(options), before);
  }
}

}  // namespace
