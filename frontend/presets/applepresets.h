// The Apple presets: iPod, iPod Nano, iPod Touch, iPhone, iPad and iPad Mini,
// and Apple TV. All write MP4 files.
#pragma once

#include <string>

#include "frontend/presets/presetcore.h"

extern const TItemList IPodVideoBitrates;     // 5 items
extern const TItemList TvVideoBitrates;       // 10 items
extern const TItemList IPodAudioBitrates;     // 6 items
extern const TItemList AppleTVVideoBitrates;  // 8 items
// The same six rates, spelt three ways.
extern const TItemList DecimalFrameRates;
extern const TItemList MixedFrameRates;
extern const TItemList WholeFrameRates;

void FilliPodLists(TPresetContext& ctx);
void FilliPod(TPresetContext& ctx);
void FilliPodWideScreen(TPresetContext& ctx, const std::string& variant);
void FilliPodNano(TPresetContext& ctx);
void FilliPodVideoForTV(TPresetContext& ctx);
void FilliPodTouchLists(TPresetContext& ctx);
void FilliPodTouch(TPresetContext& ctx);
// "Extra" or "Wide Screen".
void FilliPodTouchExtra(TPresetContext& ctx, const std::string& variant);
void FilliPhone(TPresetContext& ctx);
void FilliPhoneLists(TPresetContext& ctx);
// The frame size given changes nothing; the size box is not touched.
void FilliPhoneExtra(TPresetContext& ctx, const std::string& frameSize);
void FilliPhoneVideoForTV(TPresetContext& ctx);
void FilliPadLists(TPresetContext& ctx);
void FilliPad(TPresetContext& ctx);
void FilliPadMini(TPresetContext& ctx);
void ApplyiPod(TPresetContext& ctx);
void ApplyiPhone(TPresetContext& ctx);
void ApplyiPad(TPresetContext& ctx);

// "320 x 240", "640 x 480" or "1280 x 720".
void FillAppleTVH264Lists(TPresetContext& ctx, const std::string& frameSize, int frameRateItem, int videoBitrateItem);
void FillAppleTVH264(TPresetContext& ctx, const std::string& frameSize);
// "Good" or "Normal".
void FillAppleTVLists(TPresetContext& ctx, int audioBitrateItem);
void FillAppleTV(TPresetContext& ctx, const std::string& quality);
// Audio in kilobits and "libfaac" whatever the audio-codec box shows.
void ApplyAppleTVH264(TPresetContext& ctx);
void ApplyAppleTV(TPresetContext& ctx);

const TPresetBindings& ApplePresetBindings();
