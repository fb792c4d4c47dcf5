// The phone and tablet presets: BlackBerry (MPEG-4, AVI, 3GP video and AMR
// audio), Android, the smartphone MP4, Kindle Fire and the Samsung Galaxy
// series. The BlackBerry fills leave the channel and aspect boxes as the
// previous format left them.
#pragma once

#include <string>

#include "frontend/presets/presetcore.h"

void FillBlackBerryMP4(TPresetContext& ctx);
void FillBlackBerryAVI(TPresetContext& ctx);
void FillBlackBerry3GP(TPresetContext& ctx);
// Audio only: the video boxes are left empty.
void FillBlackBerryAMR(TPresetContext& ctx);
// "Mobile" selects the lower video bit rate; any other text is the tablet's.
void FillAndroid(TPresetContext& ctx, const std::string& variant);
void FillSmartPhone(TPresetContext& ctx);
void FillKindleFire(TPresetContext& ctx);
void FillSamsungGalaxy(TPresetContext& ctx);
void ApplyBlackBerryMP4(TPresetContext& ctx);
void ApplyBlackBerryAVI(TPresetContext& ctx);
void ApplyBlackBerry3GP(TPresetContext& ctx);
void ApplyBlackBerryAMR(TPresetContext& ctx);
void ApplyAndroid(TPresetContext& ctx);
void ApplySmartPhone(TPresetContext& ctx);
void ApplyKindleFire(TPresetContext& ctx);
void ApplySamsungGalaxy(TPresetContext& ctx);

const TPresetBindings& PhonePresetBindings();
