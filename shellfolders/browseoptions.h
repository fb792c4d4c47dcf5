// The folder-browse dialog's options, and what each combination shows.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace vq::shellfolders {

// Option n is bit n of the set.
enum TBrowseDlgOption {
  boShowHelp,           // old style: a help button
  boContextHelp,        // F1 does not run the dialog's help
  boStatusText,         // old style: a status line
  boDirsOnly,           // only file-system folders can be chosen
  boNewDlgStyle,        // the newer, resizable dialog with a make-folder button
  boHideMakeFolderBtn,  // new style: no make-folder button
  boEditBox,            // an edit box for typing a folder, with validation
  boHint,               // new style without an edit box: a usage hint
};

class TBrowseDlgOptions {
 public:
  constexpr TBrowseDlgOptions() = default;
  constexpr TBrowseDlgOptions(std::initializer_list<TBrowseDlgOption> Options) {
    for (TBrowseDlgOption Option : Options) FBits |= Bit(Option);
  }
  constexpr bool Contains(TBrowseDlgOption Option) const { return (FBits & Bit(Option)) != 0; }
  constexpr void Include(TBrowseDlgOption Option) { FBits |= Bit(Option); }
  constexpr void Exclude(TBrowseDlgOption Option) { FBits &= ~Bit(Option); }
  constexpr uint32_t Bits() const { return FBits; }
  constexpr bool operator==(const TBrowseDlgOptions&) const = default;

 private:
  static constexpr uint32_t Bit(TBrowseDlgOption Option) { return uint32_t(1) << int(Option); }
  uint32_t FBits = 0;
};

// What the dialog shows for a set of options.
struct TBrowseFeatures {
  bool DirsOnly = false;
  bool NewStyle = false;
  bool EditBox = false;
  bool Hint = false;
  bool StatusLine = false;
  bool HelpButton = false;
  bool MakeFolderButton = false;
  bool F1RunsHelp = false;
  bool operator==(const TBrowseFeatures&) const = default;
};

TBrowseFeatures BrowseFeatures(TBrowseDlgOptions Options);

// Where the help button goes in the old style: it takes Cancel's place,
// Cancel takes OK's, and OK moves left by the same step.
struct THelpButtonLefts {
  int Help = 0;
  int Cancel = 0;
  int OK = 0;
  bool operator==(const THelpButtonLefts&) const = default;
};

THelpButtonLefts HelpButtonLefts(int OKLeft, int CancelLeft);

}  // namespace vq::shellfolders
