// The general video container presets.
#pragma once

#include "frontend/presets/presetcore.h"

extern const TItemList AviFrameSizes;     // 30 items
extern const TItemList AviVideoBitrates;  // 15 items
extern const TItemList AviFrameRates;     // 7 items, "Auto" first

void FillAVI(TPresetContext& ctx);
void ApplyAVI(TPresetContext& ctx);

// The catalogue numbers this family serves, with their procedures.
const TPresetBindings& VideoFormatBindings();
