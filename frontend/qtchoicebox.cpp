#include "frontend/qtchoicebox.h"

#include <QComboBox>
#include <QSignalBlocker>

// Code never runs the change handlers: those are connected to `activated`,
// which only the user triggers. The blocker keeps the combo's own index
// signals quiet too, so nothing else reacts to a fill half done.

void TQtChoiceBox::Clear() {
  const QSignalBlocker blocker(combo_);
  combo_->clear();
}

void TQtChoiceBox::Add(const std::string& text) {
  const QSignalBlocker blocker(combo_);
  const int before = combo_->currentIndex();
  combo_->addItem(QString::fromStdString(text));
  if (before < 0 && combo_->currentIndex() >= 0) combo_->setCurrentIndex(-1);
}

void TQtChoiceBox::Select(int index) {
  const QSignalBlocker blocker(combo_);
  combo_->setCurrentIndex(index >= 0 && index < combo_->count() ? index : -1);
}

int TQtChoiceBox::ItemIndex() const { return combo_->currentIndex(); }

int TQtChoiceBox::Count() const { return combo_->count(); }

std::string TQtChoiceBox::ItemText(int index) const {
  return index >= 0 && index < combo_->count() ? combo_->itemText(index).toStdString() : std::string();
}
