// The apply shared by the presets that do not go through the common apply
// (3GP, 3G2, Apple TV): a fixed audio codec, the codec and size texts, and
// the three numbers the boxes show.
#pragma once

#include <string>

#include "frontend/presets/presetcore.h"

struct TOwnApply {
  const char* AudioCodec;       // written whatever the audio-codec box shows
  bool AudioBitrateInKbps;      // the number before the blank, times 1000
  int AudioChannels;            // -1: not written
};

// Throws EConvertError on a box text without a number; the fields written
// before the failing one keep their new values.
void RunOwnApply(TPresetContext& ctx, const TOwnApply& apply);
