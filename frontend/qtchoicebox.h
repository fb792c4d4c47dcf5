// The drop-down list interface over a QComboBox the window owns. A
// non-editable QComboBox selects its first item as soon as it gets one; the
// presets expect a freshly filled list to show nothing until they choose, so
// the adapter undoes that selection.
#pragma once

#include "frontend/choicebox.h"

class QComboBox;

class TQtChoiceBox : public TChoiceBox {
 public:
  explicit TQtChoiceBox(QComboBox* combo) : combo_(combo) {}

  void Clear() override;
  void Add(const std::string& text) override;
  void Select(int index) override;
  int ItemIndex() const override;
  int Count() const override;
  std::string ItemText(int index) const override;

  QComboBox* Combo() const { return combo_; }

 private:
  QComboBox* combo_;
};
