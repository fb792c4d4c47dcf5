// What the window reads from and saves to the options dialog, in one place
// so the dialog can back it once it exists.
#pragma once

class TOptionsSeam {
 public:
  virtual ~TOptionsSeam() = default;
  // The dialog's overwrite box: replace existing outputs.
  virtual bool OverwriteOutput() = 0;
  // The dialog's drop-down count; may throw when it cannot be read (the
  // window then uses 25).
  virtual int DropDownCount() = 0;
  // Saves the settings of both windows; may throw (the window ignores it).
  virtual void SaveSettings() = 0;
};

// Until the options dialog exists: no overwriting, 25 rows, nothing saved.
class TDefaultOptions : public TOptionsSeam {
 public:
  bool OverwriteOutput() override { return false; }
  int DropDownCount() override { return 25; }
  void SaveSettings() override {}
};
