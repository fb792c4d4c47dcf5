#include "frontend/qualitylevels.h"

#include <gtest/gtest.h>

#include "frontend/presets/presetcore.h"

namespace {

TItemList Rates(int count) {
  TItemList items;
  for (int i = 0; i < count; ++i) items.push_back(std::to_string(100 * (i + 1)) + " Kbps");
  return items;
}

struct QualityCase {
  const char* name;
  TItemList videoRates;
  TItemList audioRates;
  bool simpleView;
  int videoLevel, audioLevel;  // -1: the list has no choice
  std::string videoAfter, audioAfter;
};

TEST(ApplyQualityLevel, PicksTheBitRatesByTheListsShape) {
  const TItemList& stdVideo = StdVideoBitrates;
  const TItemList& stdAudio = StdAudioBitrates;
  // The video list starts without a choice and the audio list on its first
  // item, so "unchanged" reads "" and "32 Kbps" (or "100 Kbps").
  const std::vector<QualityCase> cases = {
      {"advanced view", stdVideo, stdAudio, false, 2, 2, "", "32 Kbps"},
      {"one item", {"768 Kbps"}, stdAudio, true, 3, 3, "768 Kbps", "32 Kbps"},
      {"full list Normal", stdVideo, stdAudio, true, 2, 0, "2500 Kbps", "32 Kbps"},
      {"full list Lowest", stdVideo, stdAudio, true, 4, 0, "1000 Kbps", "32 Kbps"},
      {"full list Highest", stdVideo, stdAudio, true, 0, 0, "6000 Kbps", "32 Kbps"},
      {"full list, no choice", stdVideo, stdAudio, true, -1, 0, "", "32 Kbps"},
      {"8 items Normal", Rates(8), stdAudio, true, 2, 0, "500 Kbps", "32 Kbps"},
      {"10 items Highest", Rates(10), stdAudio, true, 0, 0, "1000 Kbps", "32 Kbps"},
      {"6 items Lower", Rates(6), stdAudio, true, 3, 0, "200 Kbps", "32 Kbps"},
      {"5 items Highest", Rates(5), stdAudio, true, 0, 0, "500 Kbps", "32 Kbps"},
      {"no video, audio Higher", {}, stdAudio, true, -1, 1, "", "192 Kbps"},
      {"no video, audio Lowest", {}, stdAudio, true, -1, 4, "", "64 Kbps"},
      {"no video, no audio choice", {}, stdAudio, true, -1, -1, "", "32 Kbps"},
      {"no video, short audio list", {}, Rates(6), true, -1, 0, "", "100 Kbps"},
      {"9 items without 6000", Rates(9), stdAudio, true, 0, 0, "", "32 Kbps"},
  };
  for (const QualityCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryChoiceBox videoQuality, audioQuality, videoRate, audioRate;
    FillQualityCombos(videoQuality, audioQuality);
    videoQuality.Select(c.videoLevel);
    audioQuality.Select(c.audioLevel);
    videoRate.AddItems(c.videoRates);
    audioRate.AddItems(c.audioRates);
    audioRate.Select(0);
    ApplyQualityLevel(c.simpleView, videoQuality, audioQuality, videoRate, audioRate);
    EXPECT_EQ(videoRate.Text(), c.videoAfter);
    EXPECT_EQ(audioRate.Text(), c.audioAfter);
  }
}

TEST(ApplyQualityLevel, FullListWithoutTheLevelsRateKeepsTheChoice) {
  TMemoryChoiceBox videoQuality, audioQuality, videoRate, audioRate;
  FillQualityCombos(videoQuality, audioQuality);
  videoQuality.Select(1);  // "Higher": 5000 Kbps, which this list lacks
  videoRate.AddItems({"1000 Kbps", "6000 Kbps"});
  videoRate.Select(0);
  ApplyQualityLevel(true, videoQuality, audioQuality, videoRate, audioRate);
  EXPECT_EQ(videoRate.Text(), "1000 Kbps");
}

}  // namespace
