// The player and console presets: Zune (MP4, AVC and WMV), PSP with its three
// quality variants, PS3 at 480, 720 and 1080 lines, and the Archos family
// (AV500, AV700, Creative Zen Vision, iRiver PMP100), which leaves the
// channel and aspect boxes as the previous format left them.
#pragma once

#include <string>

#include "frontend/presets/presetcore.h"

// Each list procedure fills its one box and selects its own default.
void FillZuneFrameSizes(TPresetContext& ctx);
void FillZuneVideoBitrates(TPresetContext& ctx);
void FillZuneFrameRates(TPresetContext& ctx);
// The standard frame rates, nothing selected.
void FillZuneWMVFrameRates(TPresetContext& ctx);
void FillZuneAudioBitrates(TPresetContext& ctx);
void FillZuneSampleRates(TPresetContext& ctx);
void FillZuneMP4(TPresetContext& ctx);
void FillZuneAVC(TPresetContext& ctx);
void FillZuneWMV(TPresetContext& ctx);
void ApplyZuneMP4(TPresetContext& ctx);
void ApplyZuneAVC(TPresetContext& ctx);
void ApplyZuneWMV(TPresetContext& ctx);

void FillPSPFrameSizes(TPresetContext& ctx);
void FillPSPFrameRates(TPresetContext& ctx);
void FillPSPAudioBitrates(TPresetContext& ctx);
void FillPSPSampleRates(TPresetContext& ctx);
// "Good Quality", "Normal Quality" or "Small File Size" choose the one video
// bit rate; any other text leaves the video bit-rate box empty.
void FillPSP(TPresetContext& ctx, const std::string& variant);
void ApplyPSP(TPresetContext& ctx);

void FillPS3FrameSizes(TPresetContext& ctx);
void FillPS3VideoBitrates(TPresetContext& ctx);
void FillPS3FrameRates(TPresetContext& ctx);
void FillPS3AudioBitrates(TPresetContext& ctx);
void FillPS3SampleRates(TPresetContext& ctx);
void FillPS3(TPresetContext& ctx);
void FillPS3720P(TPresetContext& ctx);
void FillPS31080P(TPresetContext& ctx);
void ApplyPS3(TPresetContext& ctx);
void ApplyPS3720P(TPresetContext& ctx);
void ApplyPS31080P(TPresetContext& ctx);

void FillArchosAV500(TPresetContext& ctx);
void FillArchosAV700(TPresetContext& ctx);
void FillZenVision(TPresetContext& ctx);
void FilliRiver(TPresetContext& ctx);
void ApplyArchosAV500(TPresetContext& ctx);
void ApplyArchosAV700(TPresetContext& ctx);
void ApplyZenVision(TPresetContext& ctx);
void ApplyiRiver(TPresetContext& ctx);

const TPresetBindings& PlayerPresetBindings();
