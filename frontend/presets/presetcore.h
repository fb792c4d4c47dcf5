// What every output-format preset shares: the settings boxes as the presets
// see them, the standard item lists, the frame-size text, the common apply
// and the shared list fill. A preset's fill is rows of box data run by
// RunFill; its apply turns the boxes' texts into the output options record.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/encoder/encoderoptions.h"
#include "frontend/choicebox.h"

using TItemList = std::vector<std::string>;

// The window's settings boxes, the chosen container key and the one output
// options record of the front end. The window owns the boxes; every pointer
// must be set before a fill or an apply runs.
struct TPresetContext {
  TChoiceBox* ComboVideoCodec = nullptr;
  TChoiceBox* ComboAudioCodec = nullptr;
  TChoiceBox* ComboVideoSize = nullptr;
  TChoiceBox* ComboVideoBitrate = nullptr;
  TChoiceBox* ComboVideoFramerate = nullptr;
  TChoiceBox* ComboAudioBitrate = nullptr;
  TChoiceBox* ComboSamplingRate = nullptr;
  TChoiceBox* ComboAudioChannels = nullptr;  // "Stereo", "Mono"
  TChoiceBox* ComboAspectRatio = nullptr;    // item 0 "Original"
  std::string CurrentOutputFormat;           // container key, "AVI", "3GP", ...
  TOutputOptions OutputOptions;
};

// A box text whose number part is not a decimal integer. Apply procedures let
// it pass to the batch driver, which fails the file.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

extern const TItemList StdFrameSizes;     // 28 items, "Original Video Size" first
extern const TItemList StdVideoBitrates;  // 17 items, "192 Kbps" .. "6000 Kbps"
extern const TItemList StdAudioBitrates;  // 13 items, "32 Kbps" .. "320 Kbps"
extern const TItemList StdSamplingRates;  // 8 items, "8000 Hz" .. "96000 Hz"
// The same rates, the first spelt "8000  Hz" (two blanks) as some presets show it.
extern const TItemList StdSamplingRatesSpaced;
extern const TItemList StdFrameRates;     // 7 items, "Auto" first
extern const TItemList AudioChannelItems; // "Stereo", "Mono"

// "640 x 480" -> "640x480", "704 x 576 (4CIF)" -> "704x576",
// "Original Video Size" -> "original".
std::string GetFrameSize(const std::string& text);

// ---- Box-text helpers shared by the applies ----
// Only A to Z: box texts are ASCII names, and the locale must not matter.
std::string LowerAZ(std::string text);
// Everything before the first blank; a text without a blank has none.
std::string FirstWord(const std::string& text);
// A decimal integer with an optional '+', nothing else; EConvertError otherwise.
int32_t StrToInt(const std::string& text);

// The common apply: box texts -> OutputOptions (codecs, size, aspect,
// channels, DisableVideo, then the three integers). Throws EConvertError on
// an audio bit rate or sampling rate without a number; the fields written
// before the failing one keep their new values.
void SetCodec(TPresetContext& ctx);

// Puts the standard size, video bit-rate, frame-rate, audio bit-rate and
// sampling-rate lists into their boxes, selecting nothing.
void FillBitrateSizeFrameRate(TPresetContext& ctx);

// ---- Table-driven fills ----
enum class TSettingsBox {
  VideoCodec, AudioCodec, VideoSize, VideoBitrate, VideoFramerate,
  AudioBitrate, SamplingRate, AudioChannels, AspectRatio
};
TChoiceBox& SettingsBox(TPresetContext& ctx, TSettingsBox box);

constexpr int kKeepSelection = -2;
// One row of a fill: when Items is set the box is emptied and refilled with
// them; then Selected is selected (-1 nothing), unless it is kKeepSelection.
struct TBoxFill {
  TSettingsBox Box;
  const TItemList* Items;
  int Selected;
};
using TFillRows = std::vector<TBoxFill>;
void RunFill(TPresetContext& ctx, const TFillRows& rows);

// ---- Binding presets to catalogue numbers ----
// A family of presets hands the catalogue one binding per catalogue number it
// serves; an empty Fill or Apply leaves that side to another family (or none).
using TPresetProc = std::function<void(TPresetContext&)>;
struct TPresetBinding {
  int Number;
  TPresetProc Fill;
  TPresetProc Apply;
};
using TPresetBindings = std::vector<TPresetBinding>;
