// The output-format catalogue: every format and device the user can convert
// to, the order of the output-format list, and the dispatchers that run a
// chosen entry's preset fill and apply.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "frontend/choicebox.h"
#include "frontend/presets/presetcore.h"

struct TheAVCodec {
  std::string ComboText;  // as shown in the list; the key of every lookup
  std::string OutFormat;  // container key, upper case; ".key" is the extension
  int32_t Number;         // preset number, equal to the row's index
};

constexpr int kCatalogueRows = 81;
extern const std::array<TheAVCodec, kCatalogueRows> AVCodecTable;

// 14 blanks and 41 hyphens; matches no row.
extern const std::string FormatSeparatorText;
constexpr int kFormatListCount = 45;
// Catalogue number of each list position, -1 for a separator. The positions
// are what the settings store keeps as the chosen entry.
extern const std::array<int, kFormatListCount> FormatListNumbers;

// Empties the box, adds the 45 items and selects item 0. The caller sets the
// drop-down count to Count() (a property of the real control only).
void FillComboOutputFormat(TChoiceBox& comboOutputFormat);

// A separator item: 14 blanks followed by 4 hyphens somewhere in the text.
bool IsFormatSeparator(const std::string& text);
// For the list's change handler: on a separator selects previousFormatIndex
// again and returns true (do nothing else); otherwise stores the new position
// in previousFormatIndex and returns false.
bool RevertIfSeparator(TChoiceBox& comboOutputFormat, int& previousFormatIndex);

// The row whose ComboText is exactly text, or nullptr.
const TheAVCodec* FindCatalogueRow(const std::string& text);

// Sets ctx.CurrentOutputFormat to the row's key and runs its fill; unknown
// texts and separators change nothing.
void FillSettingsForFormat(const std::string& comboText, TPresetContext& ctx);
// Runs the row's apply on ctx.OutputOptions (reset it first); unknown texts
// change nothing. May throw EConvertError.
void ApplySettingsForFormat(const std::string& comboText, TPresetContext& ctx);

// Whether a preset family has bound a fill / an apply to the number.
bool HasPresetFill(int number);
bool HasPresetApply(int number);
