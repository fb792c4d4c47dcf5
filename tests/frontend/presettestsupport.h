// Nine in-memory settings boxes wired into a preset context, with the channel
// and aspect lists the main window puts there.
#pragma once

#include "frontend/choicebox.h"
#include "frontend/presets/presetcore.h"

struct TMemoryPresetBoxes {
  TMemoryChoiceBox VideoCodec, AudioCodec, VideoSize, VideoBitrate, VideoFramerate, AudioBitrate, SamplingRate,
      AudioChannels, AspectRatio;
  TPresetContext Ctx;

  TMemoryPresetBoxes() {
    Ctx.ComboVideoCodec = &VideoCodec;
    Ctx.ComboAudioCodec = &AudioCodec;
    Ctx.ComboVideoSize = &VideoSize;
    Ctx.ComboVideoBitrate = &VideoBitrate;
    Ctx.ComboVideoFramerate = &VideoFramerate;
    Ctx.ComboAudioBitrate = &AudioBitrate;
    Ctx.ComboSamplingRate = &SamplingRate;
    Ctx.ComboAudioChannels = &AudioChannels;
    Ctx.ComboAspectRatio = &AspectRatio;
    AudioChannels.AddItems(AudioChannelItems);
    AudioChannels.Select(0);
    AspectRatio.AddItems({"Original", "4:3", "16:9"});
    AspectRatio.Select(0);
  }

  // Makes text the box's only item, selected; an empty text leaves the box empty.
  static void Show(TChoiceBox& box, const std::string& text) {
    box.Clear();
    if (text.empty()) return;
    box.Add(text);
    box.Select(0);
  }
};
