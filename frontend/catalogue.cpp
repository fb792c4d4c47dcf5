#include "frontend/catalogue.h"

#include <stdexcept>

#include "frontend/presets/applepresets.h"
#include "frontend/presets/audioformats.h"
#include "frontend/presets/discpresets.h"
#include "frontend/presets/phonepresets.h"
#include "frontend/presets/playerpresets.h"
#include "frontend/presets/videoformats.h"

const std::array<TheAVCodec, kCatalogueRows> AVCodecTable = {{
    {"3GP - Mobile Video Format (*.3gp)", "3GP", 0},
    {"3G2 - Mobile Video Format (*.3g2)", "3G2", 1},
    {"Apple iPad (*.mp4)", "MP4", 2},
    {"Apple iPod (*.mp4)", "MP4", 3},
    {"Apple iPod Nano (*.mp4)", "MP4", 4},
    {"iPod Wide Screen (*.mp4)", "MP4", 5},
    {"Apple iPod Video For TV (*.mp4)", "MP4", 6},
    {"Apple TV H264 (320 x 240) (*.mp4)", "MP4", 7},
    {"Apple TV H264 (640 x 480) (*.mp4)", "MP4", 8},
    {"Apple TV H264 (1280 x 720) (*.mp4)", "MP4", 9},
    {"Apple TV (*.mp4)", "MP4", 10},
    {"Apple TV (Normal Quality) (*.mp4)", "MP4", 11},
    {"Apple TV (High Quality) (*.mp4)", "MP4", 12},
    {"Apple iPod Touch (*.mp4)", "MP4", 13},
    {"iPod Touch Extra (640 x 480) (*.mp4)", "MP4", 14},
    {"iPod Touch Wide Screen (*.mp4)", "MP4", 15},
    {"Apple iPad Mini (*.mp4)", "MP4", 16},
    {"iPod Touchy", "MP4", 17},
    {"Apple iPhone (*.mp4)", "MP4", 18},
    {"iPhone Extra (640 x 480) (*.mp4)", "MP4", 19},
    {"iPhone Wide Screen (*.mp4)", "MP4", 20},
    {"Apple iPhone Video For TV (*.mp4)", "MP4", 21},
    {"AVI - Audio Video Interleave (*.avi)", "AVI", 22},
    {"AVI - DivX Video (*.avi)", "AVI", 23},
    {"AVI - XviD Video (*.avi)", "AVI", 24},
    {"AVI - Uncompress (*.avi)", "AVI", 25},
    {"MOV - QuickTime Video (*.mov)", "MOV", 26},
    {"MP4 - MPEG4 Video (*.mp4)", "MP4", 27},
    {"MPEG-1 Movie (*.mpg)", "MPG", 28},
    {"MPEG-2 Movie (*.mpg)", "MPG", 29},
    {"RM - Real Video (*.rm)", "RM", 30},
    {"WMV - Windows Media Video (*.wmv)", "WMV", 31},
    {"SWF - Flash Swf (*.swf)", "SWF", 32},
    {"FLV - Flash Video (*.flv)", "FLV", 33},
    {"Video CD (*.mpg)", "MPG", 34},
    {"Super Video CD (*.mpg)", "MPG", 35},
    {"DVD - VOB (*.vob)", "MPG", 36},
    {"AAC - Advance Audio Coding (*.aac)", "AAC", 37},
    {"ASF - Advance Streaming Format (*.asf)", "ASF", 38},
    {"AU - SUN Audio (*.au)", "AU", 39},
    {"M4A - Mpeg4 Audio File (*.m4a)", "M4A", 40},
    {"MP3 - Mpeg Layer3 Audio (*.mp3)", "MP3", 41},
    {"OGG - Ogg Vorbis Audio (*.ogg)", "OGG", 42},
    {"RA - Real Audio (*.ra)", "RA", 43},
    {"WAV - Waveform Audio (*.wav)", "WAV", 44},
    {"WMA - Windows Media Audio (*.wma)", "WMA", 45},
    {"MP2 - Mpeg Layer2 Audio (*.mp2)", "MP2", 46},
    {"DVD - DVD Mpeg2 Format (*.mpg)", "MPG", 47},
    {"MPEG Movie (*.mpg)", "MPG", 48},
    {"Zune Mpeg4 Video (*.mp4)", "MP4", 49},
    {"Zune WMV Windows Media Video (*.wmv)", "WMV", 50},
    {"Zune Mpeg4 AVC Video (*.mp4)", "MP4", 51},
    {"Zune - Future Version", "MP4", 52},
    {"PSP Video (*.mp4)", "MP4", 53},
    {"PSP Video - Good Quality (*.mp4)", "MP4", 54},
    {"PSP Video - Normal Quality (*.mp4)", "MP4", 55},
    {"PSP Video - Small File Size (*.mp4)", "MP4", 56},
    {"PSP - Future Formats", "MP4", 57},
    {"PS3 Video (*.mp4)", "MP4", 58},
    {"PS3 Video(480P) (*.mp4)", "MP4", 59},
    {"PS3 Video(720P) (*.mp4)", "MP4", 60},
    {"PS3 Video(1080P) (*.mp4)", "MP4", 61},
    {"PS3 - Future Version", "MP4", 62},
    {"Archos AV500/GMini402 (*.avi)", "AVI", 63},
    {"Archos AV700 (*.avi)", "AVI", 64},
    {"Creative Zen Vision (*.avi)", "AVI", 65},
    {"iRiver PMP100 (*.avi)", "AVI", 66},
    {"BlackBerry MPEG-4 Video (*.mp4)", "MP4", 67},
    {"BlackBerry AVI Video (*.avi)", "AVI", 68},
    {"BlackBerry 3GP Video (*.3gp)", "3GP", 69},
    {"BlackBerry AMR Audio", "AMR", 70},
    {"MP4 for Android Tablet (*.mp4)", "MP4", 71},
    {"MP4 for Android Mobile (*.mp4)", "MP4", 72},
    {"Android Video for Mobile and Tablet (*.mp4)", "MP4", 73},
    {"MP4 Video for SmartPhone (*.mp4)", "MP4", 74},
    {"Samsung Galaxy Series (*.mp4)", "MP4", 75},
    {"Kindle Fire (*.mp4)", "MP4", 76},
    {"xxxxxxxxxxxxxxxxxxxxxxxblet (*.mp4)", "MP4", 77},
    {"xxxxxxxxxxxx and Tablet (*.mp4)", "MP4", 78},
    {"xxxxxxxxxxxxxxxxxablet (*.mp4)", "MP4", 79},
    {"xxxxxxxxxxxxxxxxxxxxxxxblet (*.mp4)", "MP4", 80},
}};

const std::string FormatSeparatorText = std::string(14, ' ') + std::string(41, '-');

constexpr int S = -1;
const std::array<int, kFormatListCount> FormatListNumbers = {
    0,  1,  38, 22, 47, 33, 26, 27, 48, 30, 32, 35, 34, 31, S,  // video formats
    37, 39, 40, 46, 41, 42, 43, 44, 45, S,                      // audio formats
    2,  16, 18, 21, S,                                          // iPad and iPhone
    3,  4,  13, 6,  10, S,                                      // iPod and Apple TV
    73, 75, 76, 67, 74, 53, 58, 64, 49,                         // other devices
};

namespace {

// Numbers above this are place-holder rows that never get a preset.
constexpr int kLastPresetNumber = 76;

// iPod Video For TV and iPod Touch fill their lists like the iPod; without an
// apply the bit rates and sampling rate the user sees would be ignored.
const TPresetBindings& CatalogueBindings() {
  static const TPresetBindings bindings = {
      {6, {}, SetCodec},
      {13, {}, SetCodec},
  };
  return bindings;
}

// Each preset family adds its binding list here.
using TBindingSource = const TPresetBindings& (*)();
constexpr TBindingSource BindingSources[] = {
    CatalogueBindings,   VideoFormatBindings, ApplePresetBindings,
    AudioFormatBindings, PhonePresetBindings, PlayerPresetBindings,
    DiscPresetBindings,
};

struct TPresetProcs {
  TPresetProc Fill;
  TPresetProc Apply;
};

void Bind(TPresetProc& slot, const TPresetProc& proc, int number) {
  if (!proc) return;
  if (slot) throw std::logic_error("Preset " + std::to_string(number) + " is bound twice.");
  slot = proc;
}

const std::array<TPresetProcs, kCatalogueRows>& PresetProcs() {
  static const std::array<TPresetProcs, kCatalogueRows> procs = [] {
    std::array<TPresetProcs, kCatalogueRows> result;
    for (TBindingSource source : BindingSources)
      for (const TPresetBinding& binding : source()) {
        if (binding.Number < 0 || binding.Number > kLastPresetNumber)
          throw std::logic_error("Preset " + std::to_string(binding.Number) + " has no catalogue row.");
        Bind(result[size_t(binding.Number)].Fill, binding.Fill, binding.Number);
        Bind(result[size_t(binding.Number)].Apply, binding.Apply, binding.Number);
      }
    return result;
  }();
  return procs;
}

// Every row is visited; the offered texts are unique, so at most one runs.
template <typename Action>
void ForEachMatchingRow(const std::string& comboText, Action action) {
  for (const TheAVCodec& row : AVCodecTable)
    if (row.ComboText == comboText) action(row, PresetProcs()[size_t(row.Number)]);
}

}  // namespace

void FillComboOutputFormat(TChoiceBox& comboOutputFormat) {
  comboOutputFormat.Clear();
  for (int number : FormatListNumbers)
    comboOutputFormat.Add(number < 0 ? FormatSeparatorText : AVCodecTable[size_t(number)].ComboText);
  comboOutputFormat.Select(0);
}

bool IsFormatSeparator(const std::string& text) {
  return text.find(std::string(14, ' ') + "----") != std::string::npos;
}

bool RevertIfSeparator(TChoiceBox& comboOutputFormat, int& previousFormatIndex) {
  if (IsFormatSeparator(comboOutputFormat.Text())) {
    comboOutputFormat.Select(previousFormatIndex);
    return true;
  }
  previousFormatIndex = comboOutputFormat.ItemIndex();
  return false;
}

const TheAVCodec* FindCatalogueRow(const std::string& text) {
  for (const TheAVCodec& row : AVCodecTable)
    if (row.ComboText == text) return &row;
  return nullptr;
}

void FillSettingsForFormat(const std::string& comboText, TPresetContext& ctx) {
  ForEachMatchingRow(comboText, [&ctx](const TheAVCodec& row, const TPresetProcs& procs) {
    ctx.CurrentOutputFormat = row.OutFormat;
    if (row.Number <= kLastPresetNumber && procs.Fill) procs.Fill(ctx);
  });
}

void ApplySettingsForFormat(const std::string& comboText, TPresetContext& ctx) {
  ForEachMatchingRow(comboText, [&ctx](const TheAVCodec& row, const TPresetProcs& procs) {
    if (row.Number <= kLastPresetNumber && procs.Apply) procs.Apply(ctx);
  });
}

bool HasPresetFill(int number) {
  return number >= 0 && number < kCatalogueRows && bool(PresetProcs()[size_t(number)].Fill);
}

bool HasPresetApply(int number) {
  return number >= 0 && number < kCatalogueRows && bool(PresetProcs()[size_t(number)].Apply);
}
