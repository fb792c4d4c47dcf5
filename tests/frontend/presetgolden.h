// Golden states of the nine settings boxes after a preset fill: each box as
// "count|selected index|selected text|first item|last item"; "=" when the
// fill must leave the box as it was, "#n" when it keeps the items and selects n.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "frontend/catalogue.h"
#include "tests/frontend/presettestsupport.h"

struct TFillGolden {
  const char* name;
  std::function<void(TPresetContext&)> fill;
  // Video codec, audio codec, size, video bit rate, frame rate, audio bit
  // rate, sampling rate, channels, aspect.
  std::array<const char*, 9> boxes;
};

// The standard lists at their usual defaults.
inline constexpr const char* kStd128 = "13|7|128 Kbps|32 Kbps|320 Kbps";
inline constexpr const char* kStd44100 = "8|4|44100 Hz|8000 Hz|96000 Hz";
inline constexpr const char* kStd48000 = "8|5|48000 Hz|8000 Hz|96000 Hz";
inline constexpr const char* kEmptied = "0|-1|||";

inline std::string DescribeBox(const TChoiceBox& box) {
  return std::to_string(box.Count()) + "|" + std::to_string(box.ItemIndex()) + "|" + box.Text() + "|" +
         box.ItemText(0) + "|" + box.ItemText(box.Count() - 1);
}

// Boxes as an earlier preset may leave them: a stale item in each list, "Mono"
// and "16:9", and a channel list with an extra item so a refill shows.
inline void MakeStale(TMemoryPresetBoxes& boxes) {
  for (TMemoryChoiceBox* box : {&boxes.VideoCodec, &boxes.AudioCodec, &boxes.VideoSize, &boxes.VideoBitrate,
                                &boxes.VideoFramerate, &boxes.AudioBitrate, &boxes.SamplingRate})
    TMemoryPresetBoxes::Show(*box, "stale");
  boxes.AudioChannels.Add("stale");
  boxes.AudioChannels.Select(1);
  boxes.AspectRatio.Select(2);
}

inline void ExpectGolden(const TFillGolden& golden) {
  SCOPED_TRACE(golden.name);
  // Fresh boxes, then boxes that an earlier preset left.
  for (bool stale : {false, true}) {
    TMemoryPresetBoxes boxes;
    if (stale) MakeStale(boxes);
    const TMemoryChoiceBox* all[] = {&boxes.VideoCodec,   &boxes.AudioCodec,    &boxes.VideoSize,
                                     &boxes.VideoBitrate, &boxes.VideoFramerate, &boxes.AudioBitrate,
                                     &boxes.SamplingRate, &boxes.AudioChannels, &boxes.AspectRatio};
    std::array<TMemoryChoiceBox, 9> before;
    for (size_t i = 0; i < 9; ++i) before[i] = *all[i];
    golden.fill(boxes.Ctx);
    for (size_t i = 0; i < 9; ++i) {
      const std::string gold = golden.boxes[i];
      if (gold[0] == '#') before[i].Select(std::stoi(gold.substr(1)));
      const std::string expected = gold == "=" || gold[0] == '#' ? DescribeBox(before[i]) : gold;
      EXPECT_EQ(DescribeBox(*all[i]), expected) << "box " << i << (stale ? " after another preset" : " fresh");
    }
  }
}

// What an entry's apply writes at the defaults its fill chose, from fresh
// boxes through the catalogue's dispatchers (so the binding is checked too).
struct TApplyGolden {
  const char* entry;
  const char* videoCodec;
  const char* audioCodec;
  const char* frameSize;
  int videoBitrate, audioBitrate, sampleRate, channels;
  bool disableVideo;
};

inline void ExpectApplyGolden(const TApplyGolden& golden) {
  SCOPED_TRACE(golden.entry);
  TMemoryPresetBoxes boxes;
  FillSettingsForFormat(golden.entry, boxes.Ctx);
  ASSERT_FALSE(boxes.Ctx.CurrentOutputFormat.empty());
  InitOutputOptions(boxes.Ctx.OutputOptions);
  ApplySettingsForFormat(golden.entry, boxes.Ctx);
  const TOutputOptions& o = boxes.Ctx.OutputOptions;
  EXPECT_EQ(o.VideoCodec, golden.videoCodec);
  EXPECT_EQ(o.AudioCodec, golden.audioCodec);
  EXPECT_EQ(o.FrameSize, golden.frameSize);
  EXPECT_EQ(o.VideoBitrate, golden.videoBitrate);
  EXPECT_EQ(o.AudioBitrate, golden.audioBitrate);
  EXPECT_EQ(o.AudioSampleRate, golden.sampleRate);
  EXPECT_EQ(o.AudioChannels, golden.channels);
  EXPECT_EQ(o.DisableVideo, golden.disableVideo);
  EXPECT_EQ(o.FrameAspectRatio, "");
}
