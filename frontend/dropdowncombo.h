// A drop-down list that tells its owner just before its list opens, so the
// owner can set how many rows the list shows.
#pragma once

#include <QComboBox>
#include <functional>

class TDropDownComboBox : public QComboBox {
 public:
  explicit TDropDownComboBox(QWidget* parent = nullptr) : QComboBox(parent) {
    // Styles that open the list over the current item ignore the row count.
    setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
  }

  std::function<void()> OnDropDown;

  void showPopup() override {
    if (OnDropDown) OnDropDown();
    QComboBox::showPopup();
  }
};
