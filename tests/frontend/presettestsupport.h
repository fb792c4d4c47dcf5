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
    Wire(Ctx);
    AudioChannels.AddItems(AudioChannelItems);
    AudioChannels.Select(0);
    AspectRatio.AddItems({"Original", "4:3", "16:9"});
    AspectRatio.Select(0);
  }

  // Connects the nine boxes to ctx (another context than Ctx too).
  void Wire(TPresetContext& ctx) {
    ctx.ComboVideoCodec = &VideoCodec;
    ctx.ComboAudioCodec = &AudioCodec;
    ctx.ComboVideoSize = &VideoSize;
    ctx.ComboVideoBitrate = &VideoBitrate;
    ctx.ComboVideoFramerate = &VideoFramerate;
    ctx.ComboAudioBitrate = &AudioBitrate;
    ctx.ComboSamplingRate = &SamplingRate;
    ctx.ComboAudioChannels = &AudioChannels;
    ctx.ComboAspectRatio = &AspectRatio;
  }

  // Makes items the box's list, with item index selected.
  static void Set(TChoiceBox& box, const TItemList& items, int index = 0) {
    box.Clear();
    box.AddItems(items);
    box.Select(index);
  }

  // Makes text the box's only item, selected; an empty text leaves the box empty.
  static void Show(TChoiceBox& box, const std::string& text) {
    if (text.empty())
      box.Clear();
    else
      Set(box, {text});
  }
};
