#include "frontend/settingsstore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "engine/services/fflog.h"
#include "frontend/application.h"
#include "frontend/catalogue.h"
#include "frontend/dropdowncombo.h"
#include "frontend/joblist.h"
#include "frontend/mainwindow.h"
#include "frontend/optionsform.h"
#include "frontend/settingsfile.h"
#include "tests/frontend/frontendfakes.h"

namespace {

namespace fs = std::filesystem;

const QString kAvi = QStringLiteral("AVI - Audio Video Interleave (*.avi)");
const QString kMp4 = QStringLiteral("MP4 - MPEG4 Video (*.mp4)");

int ListPosition(const QString& text) {
  for (int position = 0; position < kFormatListCount; ++position) {
    const int number = FormatListNumbers[size_t(position)];
    if (number >= 0 && AVCodecTable[size_t(number)].ComboText == text.toStdString()) return position;
  }
  return -1;
}

std::string Dword(int32_t value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "dword:%08x", uint32_t(value));
  return digits;
}

// The windows a user has: the main window with its options dialog, working
// on a store in a folder of the test's own.
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetApplicationTerminated();
    root_ = fs::temp_directory_path() / ("vq-settings-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    UseStore(root_ / "store");
  }
  void TearDown() override {
    form_.reset();
    QSettings::setPath(SettingsFileFormat(), QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    fs::remove_all(root_);
    ResetApplicationTerminated();
  }

  void UseStore(const fs::path& folder) {
    store_ = folder;
    QSettings::setPath(SettingsFileFormat(), QSettings::UserScope, QString::fromStdString(folder.string()));
  }
  fs::path StoreFile() const { return store_ / "Tolvane" / "Vidquill.settings"; }
  void WriteStore(const std::string& text) {
    fs::create_directories(StoreFile().parent_path());
    std::ofstream(StoreFile(), std::ios::binary) << text;
  }
  std::string StoreText() const {
    std::ifstream in(StoreFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  QSettings::SettingsMap Stored() const {
    QFile file(QString::fromStdString(StoreFile().string()));
    QSettings::SettingsMap map;
    if (file.open(QIODevice::ReadOnly)) ReadSettingsFile(file, map);
    return map;
  }

  std::unique_ptr<TForm1> Make(bool loads = true) {
    TFormParts parts;
    auto encoder = std::make_unique<TFakeEncoder>();
    encoder->loadResult = loads;
    encoder_ = encoder.get();
    auto probe = std::make_unique<TFakeProbe>();
    probe->files = media_;
    parts.encoder = std::move(encoder);
    parts.probe = std::move(probe);
    auto form = std::make_unique<TForm1>(std::move(parts));
    if (form->Created()) form->show();
    return form;
  }
  TForm4& Options() { return *form_->Form4; }

  fs::path root_, store_;
  TScriptedDialogs dialogs_;
  TScopedDialogService scoped_{dialogs_};
  std::map<std::string, TFakeProbe::Media> media_;
  TFakeEncoder* encoder_ = nullptr;
  std::unique_ptr<TForm1> form_;
};

// What the windows show after loading, and what the store holds afterwards.
struct Restored {
  QString folder;
  QString format;
  bool overwrite;
  int lines;
  bool simple;
  int letterBox;
};

struct LoadCase {
  const char* name;
  std::map<std::string, std::optional<std::string>> changes;  // nothing: the line is left out
  Restored expected;
  bool rewritten;
};

TEST_F(SettingsStoreTest, LoadingRestoresUpToTheFirstBadValueAndCompletesTheStore) {
  const int avi = ListPosition(kAvi);
  ASSERT_GE(avi, 0);
  ASSERT_EQ(FormatListNumbers[14], -1) << "position 14 is a separator";
  const Restored defaults = {"", "3GP - Mobile Video Format (*.3gp)", false, 29, false, 0};
  const Restored all = {"/videos/out", kAvi, true, 40, true, 1};
  auto with = [](Restored r, auto change) {
    change(r);
    return r;
  };
  const std::vector<LoadCase> cases = {
      {"a whole store", {}, all, false},
      {"no store", {{"*", std::nullopt}}, defaults, true},
      {"line count 100", {{"DropDownItems", Dword(100)}}, with(all, [](Restored& r) { r.lines = 47; }), false},
      {"line count 3", {{"DropDownItems", Dword(3)}}, with(all, [](Restored& r) { r.lines = 26; }), false},
      {"line count -5", {{"DropDownItems", Dword(-5)}}, with(all, [](Restored& r) { r.lines = 29; }), false},
      {"entry -1",
       {{"ComboOutputFormat", Dword(-1)}},
       with(all, [&](Restored& r) { r.format = defaults.format; }),
       false},
      {"entry 99",
       {{"ComboOutputFormat", Dword(99)}},
       with(all, [&](Restored& r) { r.format = defaults.format; }),
       false},
      {"entry on a separator",
       {{"ComboOutputFormat", Dword(14)}},
       with(all, [&](Restored& r) { r.format = defaults.format; }),
       false},
      {"view 3", {{"SimpleAdvanceSettings", Dword(3)}}, with(all, [](Restored& r) { r.simple = false; }), false},
      {"letterbox 5", {{"LetterBox", Dword(5)}}, with(all, [](Restored& r) { r.letterBox = 0; }), false},
      {"folder absent", {{"Output Folder", std::nullopt}}, with(all, [](Restored& r) { r.folder = ""; }), false},
      {"letterbox missing", {{"LetterBox", std::nullopt}}, with(all, [](Restored& r) { r.letterBox = 0; }), true},
      {"overwrite as text", {{"Overwrite", "\"1\""}}, {"/videos/out", kAvi, false, 29, false, 0}, true},
      {"folder as a number", {{"Output Folder", Dword(1)}}, defaults, true},
      {"entry of an unknown kind",
       {{"ComboOutputFormat", "hex:03"}},
       {"/videos/out", defaults.format, false, 29, false, 0},
       true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const LoadCase& c = cases[i];
    SCOPED_TRACE(c.name);
    UseStore(root_ / ("case" + std::to_string(i)));
    std::map<std::string, std::optional<std::string>> lines = {
        {"Output Folder", "\"/videos/out\""}, {"ComboOutputFormat", Dword(avi)},   {"Overwrite", Dword(1)},
        {"DropDownItems", Dword(40)},         {"SimpleAdvanceSettings", Dword(1)}, {"LetterBox", Dword(1)}};
    for (const auto& [name, data] : c.changes) lines[name] = data;
    std::string text;
    for (const auto& [name, data] : lines)
      if (data) text += "\"" + name + "\"=" + *data + "\n";
    if (!c.changes.count("*")) WriteStore(text);

    form_ = Make();
    const Restored& e = c.expected;
    EXPECT_EQ(form_->EditOutputFolder->text(), e.folder);
    EXPECT_EQ(form_->ComboOutputFormat->currentText(), e.format);
    EXPECT_EQ(Options().CheckBoxOverWrite->isChecked(), e.overwrite);
    EXPECT_EQ(Options().SpinEdit1->value(), e.lines);
    EXPECT_EQ(form_->ComboOutputFormat->maxVisibleItems(), e.lines);
    EXPECT_EQ(form_->UseSimpleView1->isChecked(), e.simple);
    EXPECT_EQ(form_->GroupBox3->isVisible(), e.simple);
    EXPECT_EQ(form_->GroupBox1->isVisible(), !e.simple);
    EXPECT_EQ(form_->ComboLetterBox->currentIndex(), e.letterBox);
    EXPECT_TRUE(dialogs_.messages.empty());

    if (!c.rewritten) {
      EXPECT_EQ(StoreText(), text) << "a store read whole is not written";
      continue;
    }
    const QSettings::SettingsMap stored = Stored();
    EXPECT_EQ(stored.size(), 6);
    const std::pair<const char*, QVariant> values[] = {{"Output Folder", e.folder},
                                                       {"ComboOutputFormat", form_->ComboOutputFormat->currentIndex()},
                                                       {"Overwrite", e.overwrite ? 1 : 0},
                                                       {"DropDownItems", e.lines},
                                                       {"SimpleAdvanceSettings", e.simple ? 1 : 2},
                                                       {"LetterBox", e.letterBox}};
    for (const auto& [name, value] : values) {
      EXPECT_EQ(stored.value(name), value) << name;
      EXPECT_EQ(stored.value(name).metaType(), value.metaType()) << name;
    }
  }
}

TEST_F(SettingsStoreTest, AStoreThatCannotBeReadRestoresNothing) {
  // A folder where the file belongs: unreadable for every user, root too.
  fs::create_directories(StoreFile());
  form_ = Make();
  ASSERT_TRUE(form_->Created());
  EXPECT_EQ(form_->ComboOutputFormat->currentIndex(), 0);
  EXPECT_EQ(Options().SpinEdit1->value(), 29);
  EXPECT_FALSE(Options().CheckBoxOverWrite->isChecked());
  EXPECT_TRUE(fs::is_directory(StoreFile()));
  EXPECT_TRUE(form_->close());
  EXPECT_TRUE(dialogs_.messages.empty());
}

TEST_F(SettingsStoreTest, LoadingRunsNoListHandlerAndFillsTheRestoredEntrysLists) {
  WriteStore("\"ComboOutputFormat\"=" + Dword(ListPosition(kAvi)) + "\n");
  form_ = Make();
  int handlers = 0;
  for (QComboBox* combo : form_->findChildren<QComboBox*>())
    QObject::connect(combo, &QComboBox::activated, [&] { ++handlers; });
  form_->ComboOutputFormat->setCurrentIndex(0);
  form_->ComboVideoCodec->clear();
  LoadSettings(*form_, {Options().CheckBoxOverWrite, Options().SpinEdit1});
  EXPECT_EQ(handlers, 0);
  EXPECT_EQ(form_->ComboOutputFormat->currentText(), kAvi);
  EXPECT_EQ(form_->State().Presets.CurrentOutputFormat, "AVI");
  EXPECT_GT(form_->ComboVideoCodec->count(), 0);
  EXPECT_FALSE(form_->ComboVideoCodec->currentText().isEmpty());
}

TEST_F(SettingsStoreTest, SettingsSurviveARestart) {
  form_ = Make();
  EXPECT_EQ(Stored().size(), 6) << "the first start writes the defaults";

  form_->EditOutputFolder->setText(QStringLiteral("/videos/\"new\" out"));
  const int avi = form_->ComboOutputFormat->findText(kAvi);
  form_->ComboOutputFormat->setCurrentIndex(avi);
  emit form_->ComboOutputFormat->activated(avi);
  Options().CheckBoxOverWrite->setChecked(true);
  Options().SpinEdit1->setValue(33);
  form_->UseSimpleView1->trigger();
  form_->ComboLetterBox->setCurrentIndex(1);
  // Saving writes all six, even over a file that went away.
  fs::remove(StoreFile());
  EXPECT_TRUE(form_->close());
  form_.reset();

  form_ = Make();
  EXPECT_EQ(form_->EditOutputFolder->text(), "/videos/\"new\" out");
  EXPECT_EQ(form_->ComboOutputFormat->currentText(), kAvi);
  EXPECT_EQ(form_->State().Presets.CurrentOutputFormat, "AVI");
  EXPECT_TRUE(Options().CheckBoxOverWrite->isChecked());
  EXPECT_EQ(Options().SpinEdit1->value(), 33);
  EXPECT_EQ(form_->ComboOutputFormat->maxVisibleItems(), 33);
  EXPECT_TRUE(form_->UseSimpleView1->isChecked());
  EXPECT_TRUE(form_->GroupBox3->isVisible());
  EXPECT_EQ(form_->ComboLetterBox->currentIndex(), 1);
}

TEST_F(SettingsStoreTest, AStoreThatCannotBeWrittenIsNamedInTheLogAndNothingShows) {
  // Stores no user can write, root included; each stays as it was.
  struct Case {
    const char* name;
    std::function<void()> block;
    std::function<bool()> untouched;
    const char* reason;
  };
  const fs::path file = root_ / "file";
  const std::vector<Case> cases = {
      {"the folder runs through a file",
       [&] {
         std::ofstream(file) << "x";
         UseStore(file / "store");
       },
       [&] { return fs::is_regular_file(file) && fs::file_size(file) == 1; }, "Not a directory"},
      {"a folder where the file belongs", [&] { fs::create_directories(StoreFile()); },
       [&] { return fs::is_directory(StoreFile()) && fs::is_empty(StoreFile()); }, "Is a directory"},
  };
  std::vector<std::string> warnings;
  FFLogger().SetOnLog([&](TObject*, uint32_t, TLogLevel level, const std::string& msg) {
    if (level == llWarning) warnings.push_back(msg);
  });
  struct TLogReset {
    ~TLogReset() { FFLogger().SetOnLog(nullptr); }
  } logReset;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    UseStore(root_ / ("case" + std::to_string(i)));
    c.block();
    form_ = Make();
    ASSERT_TRUE(form_->Created());
    EXPECT_EQ(Options().SpinEdit1->value(), 29) << "the defaults";
    warnings.clear();
    Options().SpinEdit1->setValue(40);
    EXPECT_TRUE(form_->close());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Settings not saved to \"" + StoreFile().string() + "\": " + c.reason);
    EXPECT_TRUE(dialogs_.messages.empty());
    EXPECT_TRUE(c.untouched());
    form_.reset();
  }
}

TEST_F(SettingsStoreTest, AFailedStartHasNoDialogAndSavesNothing) {
  form_ = Make(false);
  EXPECT_FALSE(form_->Created());
  EXPECT_EQ(form_->Form4, nullptr);
  EXPECT_FALSE(fs::exists(StoreFile()));
  for (QWidget* widget : QApplication::topLevelWidgets()) EXPECT_FALSE(widget->isVisible());
}

TEST_F(SettingsStoreTest, TheOptionsDialog) {
  form_ = Make();
  TForm4& dialog = Options();
  EXPECT_EQ(dialog.windowTitle(), "Additional Options");
  EXPECT_EQ(dialog.size(), QSize(375, 235));
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(dialog.GroupBox1->title(), " Additional Options ");
  EXPECT_EQ(dialog.CheckBoxOverWrite->text(), "Overwrite Existing File With The Same Name");
  EXPECT_EQ(dialog.SpinEdit1->minimum(), 26);
  EXPECT_EQ(dialog.SpinEdit1->maximum(), 47);
  EXPECT_EQ(dialog.Label1->text(), "Drop Down Items in Output Format List");
  EXPECT_EQ(dialog.Button1->text(), "Done");
  EXPECT_EQ(dialog.RadioGroup1->title(), " Audio and Video Settings ");
  EXPECT_TRUE(dialog.RadioGroup1->isHidden());
  EXPECT_EQ(dialog.RadioGroup1Items[0]->text(), "Show Simple Audio and Video Settings");
  EXPECT_EQ(dialog.RadioGroup1Items[1]->text(), "Show Advance Audio and Video Settings");
  EXPECT_TRUE(dialog.RadioGroup1Items[0]->isChecked());

  EXPECT_FALSE(dialog.isVisible());
  form_->SetGeneralOptions1->trigger();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.isModal());
  EXPECT_EQ(dialog.geometry().center(), form_->geometry().center());
  dialog.SpinEdit1->setValue(44);
  EXPECT_EQ(form_->ComboOutputFormat->maxVisibleItems(), 44);
  form_->ComboOutputFormat->OnDropDown();
  EXPECT_EQ(form_->ComboOutputFormat->maxVisibleItems(), 44);
  dialog.Button1->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(form_->isVisible());
  form_->SetGeneralOptions1->trigger();
  EXPECT_TRUE(dialog.isVisible());
  dialog.close();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(form_->Form4, &dialog) << "closing only hides it";
}

TEST_F(SettingsStoreTest, TheOverwriteBoxDecidesTheOutputNameButNeverReplacesAnInput) {
  const fs::path folder = root_ / "media";
  fs::create_directories(folder);
  std::ofstream(folder / "clip.mp4") << "old";
  const std::string clip = (folder / "clip.avi").string(), inFolder = (folder / "clip.mp4").string();
  media_[clip] = {};
  media_[inFolder] = {};
  form_ = Make();
  const int mp4 = form_->ComboOutputFormat->findText(kMp4);
  ASSERT_GE(mp4, 0);
  form_->ComboOutputFormat->setCurrentIndex(mp4);
  emit form_->ComboOutputFormat->activated(mp4);
  form_->EditOutputFolder->setText(QString::fromStdString(folder.string()));

  auto convert = [&](const std::vector<std::string>& inputs, bool overwrite) {
    Options().CheckBoxOverWrite->setChecked(overwrite);
    form_->ListModel->removeRows(0, form_->ListModel->rowCount());
    dialogs_.filesToOpen.clear();
    for (const std::string& input : inputs) dialogs_.filesToOpen << QString::fromStdString(input);
    form_->ButtonAddFile->click();
    encoder_->outputs.clear();
    form_->ButtonConvert->click();
    for (int i = 0; i < 100 && form_->Driver().TimerConvertAgain().isActive(); ++i) {
      if (encoder_->running) encoder_->EndTask();
      form_->Driver().TimerConvertAgainTimer();
    }
    std::vector<std::string> files;
    for (const TFakeEncoder::Output& output : encoder_->outputs) files.push_back(output.file);
    return files;
  };
  const std::string direct = (folder / "clip.mp4").string();
  EXPECT_EQ(convert({clip}, true), std::vector<std::string>{direct});
  EXPECT_EQ(convert({clip}, false), std::vector<std::string>{(folder / "clip-1.mp4").string()});
  // clip.avi's output would be the next row's input.
  const std::vector<std::string> both = convert({clip, inFolder}, true);
  ASSERT_EQ(both.size(), 2u);
  for (const std::string& output : both) {
    EXPECT_NE(output, clip);
    EXPECT_NE(output, inFolder);
  }
  EXPECT_NE(both[0], both[1]);
}

}  // namespace
