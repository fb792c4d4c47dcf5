// Golden states of the nine settings boxes after a preset fill: each box as
// "count|selected index|selected text|first item|last item"; "=" when the
// fill must leave the box as it was, "#n" when it keeps the items and selects n.
#pragma once

#include <array>
#include <functional>
#include <string>

#include <gtest/gtest.h>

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
