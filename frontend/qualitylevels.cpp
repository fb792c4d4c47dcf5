#include "frontend/qualitylevels.h"

#include <algorithm>

namespace {

constexpr int kQualityLevelCount = 5;
const char* const kQualityLevels[kQualityLevelCount] = {"Highest", "Higher", "Normal", "Lower", "Lowest"};

// Video bit-rate position per level, by the number of items in the list.
struct TVideoQualityRow {
  int itemCount;
  int positions[kQualityLevelCount];
};
const TVideoQualityRow kVideoQualityRows[] = {
    {5, {4, 3, 2, 1, 0}}, {6, {4, 3, 2, 1, 0}}, {7, {4, 3, 2, 1, 0}}, {8, {7, 6, 4, 3, 2}}, {10, {9, 8, 6, 5, 4}},
};
// The full list is recognised by its top rate and picked by text.
const char* const kFullListMark = "6000 Kbps";
const char* const kFullListRates[kQualityLevelCount] = {"6000 Kbps", "5000 Kbps", "2500 Kbps", "2000 Kbps",
                                                        "1000 Kbps"};
// On the standard audio list: 320, 192, 128, 96 and 64 Kbps.
const int kAudioQualityPositions[kQualityLevelCount] = {12, 9, 7, 5, 3};

const TVolumeStep kVolumeTable[kVolumePositions] = {
    {"200%", 600}, {"180%", 450}, {"160%", 400}, {"140%", 350}, {"120%", 300}, {"100%", 255},
    {"80%", 200},  {"60%", 150},  {"40%", 100},  {"20%", 50},   {"0%", 0},
};

int FindItem(const TChoiceBox& box, const std::string& text) {
  for (int i = 0; i < box.Count(); ++i)
    if (box.ItemText(i) == text) return i;
  return -1;
}

int LevelOf(const TChoiceBox& quality) {
  const int level = quality.ItemIndex();
  return level >= 0 && level < kQualityLevelCount ? level : -1;
}

// A position the list does not have would clear its choice (and fail every
// row on the empty text), so it keeps the choice instead.
void SelectInside(TChoiceBox& box, int position) {
  if (position >= 0 && position < box.Count()) box.Select(position);
}

}  // namespace

void FillQualityCombos(TChoiceBox& comboBoxVideoQuality, TChoiceBox& comboBoxAudioQuality) {
  for (TChoiceBox* box : {&comboBoxVideoQuality, &comboBoxAudioQuality}) {
    box->Clear();
    for (const char* level : kQualityLevels) box->Add(level);
    box->Select(0);
  }
}

void ApplyQualityLevel(bool simpleView, const TChoiceBox& comboBoxVideoQuality, const TChoiceBox& comboBoxAudioQuality,
                       TChoiceBox& comboVideoBitrate, TChoiceBox& comboAudioBitrate) {
  if (!simpleView) return;
  const int count = comboVideoBitrate.Count();
  if (count == 1) {
    comboVideoBitrate.Select(0);
    return;
  }
  if (FindItem(comboVideoBitrate, kFullListMark) >= 0) {
    const std::string levelText = comboBoxVideoQuality.Text();
    for (int level = 0; level < kQualityLevelCount; ++level)
      if (levelText == kQualityLevels[level])
        SelectInside(comboVideoBitrate, FindItem(comboVideoBitrate, kFullListRates[level]));
    return;
  }
  for (const TVideoQualityRow& row : kVideoQualityRows) {
    if (row.itemCount != count) continue;
    if (const int level = LevelOf(comboBoxVideoQuality); level >= 0)
      SelectInside(comboVideoBitrate, row.positions[level]);
    return;
  }
  if (count == 0) {
    if (const int level = LevelOf(comboBoxAudioQuality); level >= 0)
      SelectInside(comboAudioBitrate, kAudioQualityPositions[level]);
  }
}

const TVolumeStep& VolumeStep(int trackBar1Position) {
  return kVolumeTable[std::clamp(trackBar1Position, 0, kVolumePositions - 1)];
}

std::string SimpleVolumeLabel(int trackBar2Position) {
  return std::to_string(trackBar2Position * 20) + "%";
}
