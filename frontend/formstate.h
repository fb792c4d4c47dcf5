// What the main window and its batch keep besides its controls: one object
// owned by the window, so nothing of it outlives the window or leaks between
// windows (tests create many).
#pragma once

#include <cstdint>

#include "frontend/presets/presetcore.h"

struct TFormState {
  // The settings boxes, CurrentOutputFormat and the one OutputOptions record.
  TPresetContext Presets;

  // Files are being added; list edits and Convert are ignored meanwhile.
  bool AddFileInProgress = false;

  // The batch.
  bool IsConverting = false;
  bool StopRequested = false;
  bool ThisIsTheLastItem = false;
  bool NoMoreFilesToConvert = false;
  int32_t ListviewItem = -1;
  int32_t KountAgain = 0;

  // Position of the last real (non-separator) choice in the output-format list.
  int32_t PreviousFormatIndex = 0;
  // What the set-up gives the encoder as AudioVolume; 255 is the source's own volume.
  int32_t AudioVolumeValue = 255;

  // The preview's flags.
  bool IsPlaying = false;
  bool IsPaused = false;
};
