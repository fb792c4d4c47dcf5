// The simple view's quality levels and the volume bars' table.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/choicebox.h"

// "Highest" ... "Lowest" into both quality lists, position 0 chosen in each.
void FillQualityCombos(TChoiceBox& comboBoxVideoQuality, TChoiceBox& comboBoxAudioQuality);

struct TVolumeStep {
  const char* label;  // what the advanced bar's label shows
  int32_t value;      // AudioVolumeValue; 255 is the source's own volume
};
constexpr int kVolumePositions = 11;
// Indexed by the advanced bar's position, 0 (loudest) at the top.
const TVolumeStep& VolumeStep(int trackBar1Position);
// The simple bar runs the other way: position p shows p x 20 percent.
std::string SimpleVolumeLabel(int trackBar2Position);
