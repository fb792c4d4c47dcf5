// The simple view's quality levels and the volume bars' table.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/choicebox.h"

// "Highest" ... "Lowest" into both quality lists, position 0 chosen in each.
void FillQualityCombos(TChoiceBox& comboBoxVideoQuality, TChoiceBox& comboBoxAudioQuality);

// Carries the simple view's two quality choices over to the advanced bit-rate
// lists the job set-up reads; in the advanced view nothing changes. A video
// bit-rate list picks by its shape (one item, the full list with
// "6000 Kbps", or 5 to 8 or 10 items); only formats without video (an empty
// list) take the audio quality. Shapes without a rule keep both choices.
void ApplyQualityLevel(bool simpleView, const TChoiceBox& comboBoxVideoQuality, const TChoiceBox& comboBoxAudioQuality,
                       TChoiceBox& comboVideoBitrate, TChoiceBox& comboAudioBitrate);

struct TVolumeStep {
  const char* label;  // what the advanced bar's label shows
  int32_t value;      // AudioVolumeValue; 255 is the source's own volume
};
constexpr int kVolumePositions = 11;
// Indexed by the advanced bar's position, 0 (loudest) at the top.
const TVolumeStep& VolumeStep(int trackBar1Position);
// The simple bar runs the other way: position p shows p x 20 percent.
std::string SimpleVolumeLabel(int trackBar2Position);
