#include "frontend/settingsstore.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QVariant>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "engine/services/fflog.h"
#include "frontend/catalogue.h"
#include "frontend/dropdowncombo.h"
#include "frontend/mainwindow.h"
#include "frontend/settingskey.h"

namespace {

enum class TKind { Text, Integer };
constexpr int32_t kSimpleView = 1;
constexpr int32_t kAdvancedView = 2;

// A stored position is taken only when it names a real entry: anything else
// would leave the list without a choice (and every row without a format) or
// on a separator with empty settings lists.
void RestoreOutputFormat(TForm1& form1, int32_t position) {
  if (position < 0 || position >= int32_t(FormatListNumbers.size()) || FormatListNumbers[size_t(position)] < 0) return;
  form1.Box(form1.ComboOutputFormat).Select(position);
  // The lists follow the entry, as at the first show; no change handler of a
  // list runs (those answer the user only).
  form1.ComboOutputFormatChange();
}

void RestoreView(TForm1& form1, int32_t view) {
  if (view != kSimpleView && view != kAdvancedView) return;
  form1.UseSimpleView1->setChecked(view == kSimpleView);
  form1.UseAdvanceView2->setChecked(view == kAdvancedView);
}

void RestoreLetterBox(TForm1& form1, int32_t position) {
  TChoiceBox& letterBox = form1.Box(form1.ComboLetterBox);
  if (position >= 0 && position < letterBox.Count()) letterBox.Select(position);
}

// The values in the order both operations handle them.
struct TSetting {
  const char* name;
  TKind kind;
  QVariant (*save)(TForm1&, const TOptionControls&);
  void (*restore)(TForm1&, const TOptionControls&, const QVariant&);
};

const TSetting kSettings[] = {
    {"Output Folder", TKind::Text,
     [](TForm1& f1, const TOptionControls&) { return QVariant(f1.EditOutputFolder->text()); },
     [](TForm1& f1, const TOptionControls&, const QVariant& v) { f1.EditOutputFolder->setText(v.toString()); }},
    {"ComboOutputFormat", TKind::Integer,
     [](TForm1& f1, const TOptionControls&) { return QVariant(f1.ComboOutputFormat->currentIndex()); },
     [](TForm1& f1, const TOptionControls&, const QVariant& v) { RestoreOutputFormat(f1, v.toInt()); }},
    {"Overwrite", TKind::Integer,
     [](TForm1&, const TOptionControls& options) { return QVariant(options.overwrite->isChecked() ? 1 : 0); },
     [](TForm1&, const TOptionControls& options, const QVariant& v) { options.overwrite->setChecked(v.toInt() != 0); }},
    // The spin box brings the number into its range; its change handler sets the list's line count.
    {"DropDownItems", TKind::Integer,
     [](TForm1&, const TOptionControls& options) { return QVariant(options.dropDownItems->value()); },
     [](TForm1&, const TOptionControls& options, const QVariant& v) {
       if (v.toInt() >= 0) options.dropDownItems->setValue(v.toInt());
     }},
    // The view itself is applied when the main window is first shown.
    {"SimpleAdvanceSettings", TKind::Integer,
     [](TForm1& f1, const TOptionControls&) {
       return QVariant(f1.UseSimpleView1->isChecked() ? kSimpleView : kAdvancedView);
     },
     [](TForm1& f1, const TOptionControls&, const QVariant& v) { RestoreView(f1, v.toInt()); }},
    {"LetterBox", TKind::Integer,
     [](TForm1& f1, const TOptionControls&) { return QVariant(f1.ComboLetterBox->currentIndex()); },
     [](TForm1& f1, const TOptionControls&, const QVariant& v) { RestoreLetterBox(f1, v.toInt()); }},
};

std::optional<QVariant> Read(const TSettingsKey& key, const TSetting& setting) {
  const QString name = QString::fromLatin1(setting.name);
  if (setting.kind == TKind::Text) {
    if (const std::optional<QString> text = key.ReadString(name)) return QVariant(*text);
  } else if (const std::optional<int32_t> number = key.ReadInteger(name)) {
    return QVariant(int(*number));
  }
  return std::nullopt;
}

void Write(TSettingsKey& key, const TSetting& setting, const QVariant& value) {
  const QString name = QString::fromLatin1(setting.name);
  if (setting.kind == TKind::Text)
    key.WriteString(name, value.toString());
  else
    key.WriteInteger(name, int32_t(value.toInt()));
}

bool RestoreAll(const TSettingsKey& key, TForm1& form1, const TOptionControls& options) {
  for (const TSetting& setting : kSettings) {
    const std::optional<QVariant> value = Read(key, setting);
    if (!value) return false;
    setting.restore(form1, options, *value);
  }
  return true;
}

}  // namespace

void SaveSettings(TForm1& form1, const TOptionControls& options) {
  TSettingsKey key;
  std::string reason;
  try {
    if (key.Open()) {
      // Every value is read from the windows before the first is written,
      // so a read that throws leaves the store with nothing to save.
      std::vector<QVariant> values;
      for (const TSetting& setting : kSettings) values.push_back(setting.save(form1, options));
      for (size_t i = 0; i < values.size(); ++i) Write(key, kSettings[i], values[i]);
      if (key.Close()) return;
    }
    reason = key.UnwritableReason();
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "Unknown exception";
  }
  // A store that cannot be written keeps its previous file. Only the log
  // says so: a dialog would hold up the closing window.
  try {
    FFLogger().Log(nullptr, llWarning, "Settings not saved to \"" + key.FileName().toStdString() + "\": " + reason);
  } catch (...) {
    // The window closes all the same.
  }
}

void LoadSettings(TForm1& form1, const TOptionControls& options) {
  bool restored = false;
  try {
    TSettingsKey key;
    restored = key.Open() && RestoreAll(key, form1, options);
  } catch (...) {
  }
  // What is missing or unreadable is completed from the windows' state.
  if (!restored) SaveSettings(form1, options);
}
