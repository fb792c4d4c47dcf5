#include "frontend/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "engine/binding/ffapi.h"
#include "engine/job/ffmpegjob.h"
#include "tests/frontend/presettestsupport.h"
#include "tests/support/testmedia.h"

namespace {

const std::set<std::string> ContainerKeys = {"3GP", "3G2", "MP4", "AVI", "MOV", "MPG", "RM", "WMV", "SWF", "FLV", "AAC",
                                             "ASF", "AU",  "M4A", "MP3", "OGG", "RA", "WAV", "WMA", "MP2", "AMR"};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

TEST(CatalogueTest, RowsAreNumberedByIndexWithKnownKeys) {
  ASSERT_EQ(AVCodecTable.size(), 81u);
  for (size_t i = 0; i < AVCodecTable.size(); ++i) {
    EXPECT_EQ(AVCodecTable[i].Number, int(i));
    EXPECT_TRUE(ContainerKeys.count(AVCodecTable[i].OutFormat)) << AVCodecTable[i].OutFormat;
  }
  // Place-holder rows: runs of x ahead of their endings.
  const std::pair<int, size_t> placeHolders[] = {{77, 23}, {78, 12}, {79, 17}, {80, 23}};
  for (const auto& [number, letters] : placeHolders) {
    const std::string& text = AVCodecTable[size_t(number)].ComboText;
    EXPECT_EQ(text.find_first_not_of('x'), letters) << number;
  }
}

TEST(CatalogueTest, FormatListOffersFortyOneRowsBetweenFourSeparators) {
  TMemoryChoiceBox combo;
  combo.AddItems({"stale"});
  FillComboOutputFormat(combo);
  ASSERT_EQ(combo.Count(), 45);
  EXPECT_EQ(combo.ItemIndex(), 0);
  EXPECT_EQ(combo.Text(), "3GP - Mobile Video Format (*.3gp)");

  std::vector<int> separators;
  std::set<int> offered;
  for (int i = 0; i < combo.Count(); ++i) {
    const std::string text = combo.ItemText(i);
    if (IsFormatSeparator(text)) {
      separators.push_back(i);
      EXPECT_EQ(text, std::string(14, ' ') + std::string(41, '-'));
      EXPECT_EQ(FindCatalogueRow(text), nullptr);
      continue;
    }
    const auto matches = std::count_if(AVCodecTable.begin(), AVCodecTable.end(),
                                       [&](const TheAVCodec& row) { return row.ComboText == text; });
    EXPECT_EQ(matches, 1) << text;
    ASSERT_NE(FindCatalogueRow(text), nullptr) << text;
    offered.insert(FindCatalogueRow(text)->Number);
  }
  EXPECT_EQ(separators, (std::vector<int>{14, 24, 29, 35}));
  // The rows the list does not offer, as the catalogue names them.
  std::set<int> notOffered = {5, 7, 8, 9, 11, 12, 14, 15, 17, 19, 20, 23, 24, 25, 28, 29, 36, 50, 51, 52, 54,
                              55, 56, 57, 59, 60, 61, 62, 63, 65, 66, 68, 69, 70, 71, 72, 77, 78, 79, 80};
  EXPECT_EQ(offered.size(), 41u);
  for (int number = 0; number < kCatalogueRows; ++number)
    EXPECT_NE(offered.count(number), notOffered.count(number)) << number;
  // Positions are stored settings: spot checks across the groups.
  const std::pair<int, int> positions[] = {{3, 22}, {4, 47}, {5, 33}, {15, 37}, {23, 45}, {25, 2}, {33, 6}, {44, 49}};
  for (const auto& [position, number] : positions)
    EXPECT_EQ(combo.ItemText(position), AVCodecTable[size_t(number)].ComboText) << position;
}

TEST(CatalogueTest, SeparatorRevertsToThePreviousChoice) {
  TMemoryChoiceBox combo;
  FillComboOutputFormat(combo);
  int previous = 0;
  combo.Select(5);
  EXPECT_FALSE(RevertIfSeparator(combo, previous));
  EXPECT_EQ(previous, 5);
  for (int separator : {14, 24, 29, 35}) {
    combo.Select(separator);
    EXPECT_TRUE(RevertIfSeparator(combo, previous));
    EXPECT_EQ(combo.ItemIndex(), 5);
    EXPECT_EQ(previous, 5);
  }
  EXPECT_FALSE(IsFormatSeparator("AVI - Audio Video Interleave (*.avi)"));
  EXPECT_TRUE(IsFormatSeparator("x" + std::string(14, ' ') + "----"));
  EXPECT_FALSE(IsFormatSeparator(std::string(13, ' ') + "----"));
}

class DispatcherTest : public ::testing::Test {
 protected:
  TMemoryPresetBoxes boxes_;
  TPresetContext& ctx_ = boxes_.Ctx;
};

TEST_F(DispatcherTest, SeparatorOrUnknownTextChangesNothing) {
  FillSettingsForFormat("AVI - Audio Video Interleave (*.avi)", ctx_);
  ASSERT_EQ(ctx_.CurrentOutputFormat, "AVI");
  boxes_.VideoCodec.Select(2);
  for (const std::string& text : {FormatSeparatorText, std::string("no such format"), std::string(),
                                  std::string("avi - audio video interleave (*.avi)")}) {
    FillSettingsForFormat(text, ctx_);
    EXPECT_EQ(ctx_.CurrentOutputFormat, "AVI");
    EXPECT_EQ(boxes_.VideoCodec.Count(), 5);
    EXPECT_EQ(boxes_.VideoCodec.Text(), "DIVX");
    ApplySettingsForFormat(text, ctx_);
    EXPECT_EQ(ctx_.OutputOptions.VideoCodec, "");
    EXPECT_EQ(ctx_.OutputOptions.VideoBitrate, -1);
  }
}

TEST_F(DispatcherTest, FillSetsTheKeyEvenWithoutAProcedure) {
  TMemoryPresetBoxes::Show(boxes_.VideoCodec, "kept");
  // Named entries without a preset, and a place-holder row.
  for (const std::string& text : {std::string("Zune - Future Version"), std::string("PSP - Future Formats"),
                                  std::string("PS3 - Future Version"), AVCodecTable[77].ComboText}) {
    ctx_.CurrentOutputFormat = "AMR";
    FillSettingsForFormat(text, ctx_);
    EXPECT_EQ(ctx_.CurrentOutputFormat, "MP4") << text;
  }
  EXPECT_EQ(boxes_.VideoCodec.Text(), "kept");
  FillSettingsForFormat("AVI - Audio Video Interleave (*.avi)", ctx_);
  EXPECT_EQ(ctx_.CurrentOutputFormat, "AVI");
  EXPECT_EQ(boxes_.VideoCodec.Text(), "MPEG4");
  for (int number : {52, 57, 62, 77}) {
    EXPECT_FALSE(HasPresetFill(number)) << number;
    EXPECT_FALSE(HasPresetApply(number)) << number;
  }
  EXPECT_TRUE(HasPresetFill(70));
}

// The iPod Video For TV and iPod Touch entries apply the rates the user sees.
TEST_F(DispatcherTest, IPodVideoForTVAndTouchApplyThroughTheCommonApply) {
  for (const std::string text : {"Apple iPod Video For TV (*.mp4)", "Apple iPod Touch (*.mp4)"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(HasPresetApply(FindCatalogueRow(text)->Number));
    TMemoryPresetBoxes::Show(boxes_.VideoCodec, "H264");
    TMemoryPresetBoxes::Show(boxes_.AudioCodec, "mpeg4aac");
    TMemoryPresetBoxes::Show(boxes_.VideoSize, "640 x 480");
    TMemoryPresetBoxes::Show(boxes_.VideoBitrate, "768 Kbps");
    TMemoryPresetBoxes::Show(boxes_.AudioBitrate, "160 Kbps");
    TMemoryPresetBoxes::Show(boxes_.SamplingRate, "48000 Hz");
    InitOutputOptions(ctx_.OutputOptions);
    ApplySettingsForFormat(text, ctx_);
    EXPECT_EQ(ctx_.OutputOptions.VideoBitrate, 768000);
    EXPECT_EQ(ctx_.OutputOptions.AudioBitrate, 160000);
    EXPECT_EQ(ctx_.OutputOptions.AudioSampleRate, 48000);
    EXPECT_EQ(ctx_.OutputOptions.VideoCodec, "libx264");
  }
}

// What the batch driver writes over the apply's codec names, for the box
// texts the presets offer (its own tables decide; kept in step with them).
const std::map<std::string, std::string> DriverVideoCodecs = {
    {"h264", "libx264"}, {"xvid", "mpeg4"}, {"divx", "mpeg4"}, {"uncompressed", "rawvideo"}};
const std::map<std::string, std::string> DriverAudioCodecs = {
    {"aac", "libfaac"}, {"mpeg4aac", "libfaac"}, {"mp3", "libmp3lame"}, {"amr_nb", "libopencore_amrnb"},
    {"vorbis", "libvorbis"}};

std::string Mapped(const std::map<std::string, std::string>& map, const std::string& name) {
  const auto it = map.find(name);
  return it == map.end() ? name : it->second;
}

// Through the engine's own lookup, which knows the names today's libraries
// spell otherwise.
bool EncoderExists(const std::string& name, AVMediaType type) {
  TCustomFFmpeg job(1);
  AVCodecID id = AV_CODEC_ID_NONE;
  return job.FindCodecOrDie(name, type, id, FF_COMPLIANCE_NORMAL, true) && id != AV_CODEC_ID_NONE;
}

// The entries whose target the driver sets from the format text.
const std::string kDiscEntries[] = {"Video CD (*.mpg)", "Super Video CD (*.mpg)", "DVD - DVD Mpeg2 Format (*.mpg)"};

TEST_F(DispatcherTest, EveryBoundOfferedEntryGivesEncodersAndAMuxer) {
  LoadMediaLibrariesForTest();
  TMemoryChoiceBox combo;
  FillComboOutputFormat(combo);
  int checked = 0;
  for (int position = 0; position < combo.Count(); ++position) {
    const TheAVCodec* row = FindCatalogueRow(combo.ItemText(position));
    if (!row || !HasPresetFill(row->Number)) continue;
    SCOPED_TRACE(row->ComboText);
    ++checked;
    FillSettingsForFormat(row->ComboText, ctx_);
    EXPECT_NE(ff::avformat.av_guess_format(nullptr, ("x." + Lower(ctx_.CurrentOutputFormat)).c_str(), nullptr),
              nullptr);
    // The defaults as the fill chose them.
    InitOutputOptions(ctx_.OutputOptions);
    ApplySettingsForFormat(row->ComboText, ctx_);
    // A disc apply writes no codec: the driver names them from the boxes,
    // which the loops below check.
    const bool disc = std::count(std::begin(kDiscEntries), std::end(kDiscEntries), row->ComboText) > 0;
    if (!ctx_.OutputOptions.DisableVideo && !disc) {
      EXPECT_TRUE(EncoderExists(ctx_.OutputOptions.VideoCodec, AVMEDIA_TYPE_VIDEO)) << ctx_.OutputOptions.VideoCodec;
    }
    // The apply's "vorbis" is the driver's "libvorbis" (the library's own
    // encoder of that name is experimental).
    if (!disc) {
      EXPECT_TRUE(EncoderExists(Mapped(DriverAudioCodecs, ctx_.OutputOptions.AudioCodec), AVMEDIA_TYPE_AUDIO))
          << ctx_.OutputOptions.AudioCodec;
    }
    // Every codec item, once the driver has put its names in.
    for (int i = 0; i < boxes_.VideoCodec.Count(); ++i)
      EXPECT_TRUE(EncoderExists(Mapped(DriverVideoCodecs, Lower(boxes_.VideoCodec.ItemText(i))), AVMEDIA_TYPE_VIDEO))
          << boxes_.VideoCodec.ItemText(i);
    for (int i = 0; i < boxes_.AudioCodec.Count(); ++i)
      EXPECT_TRUE(EncoderExists(Mapped(DriverAudioCodecs, Lower(boxes_.AudioCodec.ItemText(i))), AVMEDIA_TYPE_AUDIO))
          << boxes_.AudioCodec.ItemText(i);
  }
  // The video containers and the Apple devices the list offers, at least.
  EXPECT_GE(checked, 21);
}

}  // namespace
