// The video-disc presets: Video CD, Super Video CD and DVD. Their size,
// bit-rate and sampling-rate boxes show the single item "Auto": the disc
// target (type and norm of the output record) supplies those values, and
// the engine expands it into the disc's fixed settings.
#pragma once

#include "frontend/presets/presetcore.h"

// List helpers: each empties one box, puts its items and selects item 0.
void FillVCDFrameSizes(TPresetContext& ctx);
void FillVCDVideoBitrates(TPresetContext& ctx);
void FillVCDFrameRates(TPresetContext& ctx);
void FillVCDAudioBitrates(TPresetContext& ctx);
void FillVCDSampleRates(TPresetContext& ctx);
void FillDVDFrameSizes(TPresetContext& ctx);
void FillDVDVideoBitrates(TPresetContext& ctx);
void FillDVDFrameRates(TPresetContext& ctx);
void FillDVDAudioBitrates(TPresetContext& ctx);
void FillDVDSampleRates(TPresetContext& ctx);

// The channel and aspect boxes keep what the previous preset left.
void FillVCD(TPresetContext& ctx);
void FillSVCD(TPresetContext& ctx);
void FillDVD(TPresetContext& ctx);
// Video CD and Super Video CD leave the record alone: the batch driver sets
// their target and norm from the format and the frame-rate choice.
void ApplyVCD(TPresetContext& ctx);
void ApplySVCD(TPresetContext& ctx);
// The DVD target, the norm of the chosen frame rate (item 0 NTSC, item 1 PAL,
// none: unchanged) and the channels.
void ApplyDVD(TPresetContext& ctx);

const TPresetBindings& DiscPresetBindings();
