// The six settings kept between runs: the output folder, the output-format
// entry, the overwrite option, the drop-down line count, the view and the
// letterbox choice. Neither operation raises or shows anything.
#pragma once

class QCheckBox;
class QSpinBox;
class TForm1;

// The options dialog's two controls whose values are kept.
struct TOptionControls {
  QCheckBox* overwrite;
  QSpinBox* dropDownItems;
};

// Writes the six values from both windows. A store that cannot be written
// keeps its file as it was, and a warning in the log names it and says why.
void SaveSettings(TForm1& form1, const TOptionControls& options);
// Restores them in their order; the first value that is missing or of the
// wrong type (or a store that cannot be read) ends the restoring, and the
// whole current state is then written back.
void LoadSettings(TForm1& form1, const TOptionControls& options);
