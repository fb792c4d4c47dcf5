#include "frontend/qualitylevels.h"

#include <algorithm>

namespace {

const char* const kQualityLevels[] = {"Highest", "Higher", "Normal", "Lower", "Lowest"};

const TVolumeStep kVolumeTable[kVolumePositions] = {
    {"200%", 600}, {"180%", 450}, {"160%", 400}, {"140%", 350}, {"120%", 300}, {"100%", 255},
    {"80%", 200},  {"60%", 150},  {"40%", 100},  {"20%", 50},   {"0%", 0},
};

}  // namespace

void FillQualityCombos(TChoiceBox& comboBoxVideoQuality, TChoiceBox& comboBoxAudioQuality) {
  for (TChoiceBox* box : {&comboBoxVideoQuality, &comboBoxAudioQuality}) {
    box->Clear();
    for (const char* level : kQualityLevels) box->Add(level);
    box->Select(0);
  }
}

const TVolumeStep& VolumeStep(int trackBar1Position) {
  return kVolumeTable[std::clamp(trackBar1Position, 0, kVolumePositions - 1)];
}

std::string SimpleVolumeLabel(int trackBar2Position) {
  return std::to_string(trackBar2Position * 20) + "%";
}
