// The options dialog "Additional Options": the overwrite option and the
// output-format list's drop-down line count. It lives as long as the main
// window; "Done" and the close box only hide it. Its creation loads the
// saved settings into both windows.
#pragma once

#include <QDialog>

#include "frontend/optionsseam.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TForm1;

class TForm4 : public QDialog {
  Q_OBJECT

 public:
  // Builds the controls; FormCreate then loads the settings.
  explicit TForm4(TForm1& form1);

  QGroupBox* GroupBox1;
  QCheckBox* CheckBoxOverWrite;
  QSpinBox* SpinEdit1;
  QLabel* Label1;
  QPushButton* Button1;
  // Never seen by the user: it only decides the view at creation.
  QGroupBox* RadioGroup1;
  QRadioButton* RadioGroup1Items[2];

  void FormCreate();
  void Button1Click();
  void SpinEdit1Change();
  void RadioGroup1Click();

  void setVisible(bool visible) override;

 private:
  TForm1& form1_;
};

// The options seam as the program has it: read from and saved through the dialog.
class TForm4Options : public TOptionsSeam {
 public:
  TForm4Options(TForm1& form1, TForm4& form4) : form1_(form1), form4_(form4) {}
  bool OverwriteOutput() override;
  int DropDownCount() override;
  void SaveSettings() override;

 private:
  TForm1& form1_;
  TForm4& form4_;
};
