// The general video container presets: 3GP/3G2, AVI, MOV, MP4, MPEG, RM/RA,
// WMV, Flash and ASF.
#pragma once

#include <string>

#include "frontend/presets/presetcore.h"

extern const TItemList AviFrameSizes;     // 30 items
extern const TItemList RmFrameSizes;      // 23 items, AviFrameSizes up to "720 x 576"
extern const TItemList AviVideoBitrates;  // 15 items
extern const TItemList AviFrameRates;     // 7 items, "Auto" first

// 3GP and 3G2: the five list helpers, then "Mono".
void Fill3GPFrameSizes(TPresetContext& ctx);
void Fill3GPVideoBitrates(TPresetContext& ctx);
void Fill3GPFrameRates(TPresetContext& ctx);
void FillAMRBitrates(TPresetContext& ctx);
void FillAMRSampleRates(TPresetContext& ctx);
void Fill3GP(TPresetContext& ctx);
void Fill3G2(TPresetContext& ctx);
// "libamr_nb", one channel, bit rates in bits: not the common apply.
void Apply3GP(TPresetContext& ctx);
void Apply3G2(TPresetContext& ctx);

void FillAVILists(TPresetContext& ctx);
void FillAVI(TPresetContext& ctx);
// "divx", "xvid" or "uncompress"; any other text fills only the shared boxes.
void FillAVICodec(TPresetContext& ctx, const std::string& variant);
void ApplyAVI(TPresetContext& ctx);

void FillMOV(TPresetContext& ctx);
void FillMP4(TPresetContext& ctx);
// "mpeg1" or "mpeg2"; any other text changes nothing.
void FillMPEG(TPresetContext& ctx, const std::string& variant);
void FillMPEGMovie(TPresetContext& ctx);
void FillWMV(TPresetContext& ctx);
void FillSWF(TPresetContext& ctx);
void FillASF(TPresetContext& ctx);
void ApplyMOV(TPresetContext& ctx);
void ApplyMP4(TPresetContext& ctx);
void ApplyMPEG(TPresetContext& ctx);
void ApplyWMV(TPresetContext& ctx);
void ApplySWF(TPresetContext& ctx);
void ApplyASF(TPresetContext& ctx);

void FillRMFrameSizes(TPresetContext& ctx);
void FillRMVideoBitrates(TPresetContext& ctx);
void FillRMFrameRates(TPresetContext& ctx);
void FillRMAudioBitrates(TPresetContext& ctx);
void FillRMSampleRates(TPresetContext& ctx);
void FillRM(TPresetContext& ctx);
// Audio only: the video boxes are left empty.
void FillRA(TPresetContext& ctx);
void ApplyRM(TPresetContext& ctx);
void ApplyRA(TPresetContext& ctx);

// The catalogue numbers this family serves, with their procedures.
const TPresetBindings& VideoFormatBindings();
