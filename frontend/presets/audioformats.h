// The audio-only formats: AAC, AU, M4A, MP3 and MP2, OGG, WAV and WMA. Their
// fills leave the four video boxes empty, so the common apply switches the
// video off.
#pragma once

#include <string>

#include "frontend/presets/presetcore.h"

// The list procedures of WAV and WMA: the standard audio bit rates with
// "128 Kbps", and the sampling rates spelt with "8000  Hz", with "44100 Hz".
void FillAudioBitrates(TPresetContext& ctx);
void FillSampleRates(TPresetContext& ctx);

void FillAAC(TPresetContext& ctx);
void FillAU(TPresetContext& ctx);
void FillM4A(TPresetContext& ctx);
// "mp3" puts the codec item "mp3"; any other text puts "mp2".
void FillMP3(TPresetContext& ctx, const std::string& variant);
void FillOGG(TPresetContext& ctx);
void FillWAV(TPresetContext& ctx);
void FillWMA(TPresetContext& ctx);
void ApplyAAC(TPresetContext& ctx);
void ApplyAU(TPresetContext& ctx);
void ApplyM4A(TPresetContext& ctx);
void ApplyMP3(TPresetContext& ctx);
void ApplyOGG(TPresetContext& ctx);
void ApplyWAV(TPresetContext& ctx);
void ApplyWMA(TPresetContext& ctx);

const TPresetBindings& AudioFormatBindings();
