#include "frontend/mainwindow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <filesystem>

#include "engine/decoder/ffdecoder.h"
#include "frontend/aboutform.h"
#include "frontend/application.h"
#include "frontend/catalogue.h"
#include "frontend/dropdowncombo.h"
#include "frontend/joblist.h"
#include "frontend/qtmainthreadhost.h"
#include "shellfolders/browsedialog.h"
#include "tests/frontend/frontendfakes.h"
#include "tests/shellfolders/browsedriver.h"
#include "tests/support/mediagen.h"
#include "tests/support/testmedia.h"

namespace {

namespace fs = std::filesystem;

const QString kAvi = QStringLiteral("AVI - Audio Video Interleave (*.avi)");

class TFakeOptions : public TOptionsSeam {
 public:
  bool OverwriteOutput() override { return false; }
  int DropDownCount() override {
    if (countThrows) throw std::runtime_error("no dialog");
    return count;
  }
  void SaveSettings() override { ++saves; }
  int count = 25;
  bool countThrows = false;
  int saves = 0;
};

// What a user's choice in a list does: the item is selected and `activated` fires.
void Choose(QComboBox* combo, const QString& text) {
  const int index = combo->findText(text);
  ASSERT_GE(index, 0) << text.toStdString();
  combo->setCurrentIndex(index);
  emit combo->activated(index);
}

QStringList Items(QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetApplicationTerminated();
    folder_ = fs::temp_directory_path() / ("vq-window-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    probe_->files[In("a.avi")] = {};
    probe_->files[In("b.avi")] = {};
    form_ = Make();
  }
  void TearDown() override {
    form_.reset();
    fs::remove_all(folder_);
    ResetApplicationTerminated();
  }
  std::unique_ptr<TForm1> Make() {
    TFormParts parts;
    parts.encoder = std::move(encoderOwned_);
    parts.probe = std::move(probeOwned_);
    parts.options = std::move(optionsOwned_);
    parts.player = std::move(playerOwned_);
    auto form = std::make_unique<TForm1>(std::move(parts));
    if (form->Created()) form->show();
    return form;
  }
  std::string In(const std::string& name) const { return (folder_ / name).string(); }
  void AddFiles(const std::vector<std::string>& names) {
    dialogs_.filesToOpen.clear();
    for (const std::string& name : names) dialogs_.filesToOpen << QString::fromStdString(In(name));
    form_->ButtonAddFile->click();
  }
  void StartBatch() {
    AddFiles({"a.avi", "b.avi"});
    form_->EditOutputFolder->setText(QString::fromStdString(folder_.string()));
    form_->ButtonConvert->click();
    ASSERT_TRUE(form_->State().IsConverting);
  }
  void FinishBatch() {
    for (int i = 0; i < 100 && form_->Driver().TimerConvertAgain().isActive(); ++i) {
      if (encoder_->running) encoder_->EndTask();
      form_->Driver().TimerConvertAgainTimer();
    }
  }

  fs::path folder_;
  TScriptedDialogs dialogs_;
  TScopedDialogService scoped_{dialogs_};
  std::unique_ptr<TFakeEncoder> encoderOwned_ = std::make_unique<TFakeEncoder>();
  std::unique_ptr<TFakeProbe> probeOwned_ = std::make_unique<TFakeProbe>();
  std::unique_ptr<TFakeOptions> optionsOwned_ = std::make_unique<TFakeOptions>();
  TFakeEncoder* encoder_ = encoderOwned_.get();
  TFakeProbe* probe_ = probeOwned_.get();
  TFakeOptions* options_ = optionsOwned_.get();
  std::unique_ptr<TFakePlayer> playerOwned_ = std::make_unique<TFakePlayer>();
  TFakePlayer* player_ = playerOwned_.get();
  std::unique_ptr<TForm1> form_;
};

TEST_F(WindowTest, PreviewButtonsDriveThePlayerAndItsStatesSetTheFlags) {
  using namespace vq::player;
  TFormState& state = form_->State();
  form_->SpeedButtonPLAY->click();
  EXPECT_TRUE(player_->log.empty()) << "no row selected";

  AddFiles({"a.avi"});
  form_->ListView1->selectRow(0);
  form_->PlayThisVideo1->trigger();
  const std::string folder = QCoreApplication::applicationDirPath().toStdString();
  EXPECT_EQ(player_->log, (std::vector<std::string>{"LoadAVLib(" + folder + ", true)", "Open(" + In("a.avi") + ")"}));
  EXPECT_EQ(player_->openedWindow, form_->PanelPlay->NativeId());
  EXPECT_NE(player_->openedWindow, 0u);
  player_->Report(psPlay);
  EXPECT_TRUE(state.IsPlaying);
  player_->log.clear();
  form_->SpeedButtonPLAY->click();
  EXPECT_TRUE(player_->log.empty()) << "playing already";

  form_->SpeedButtonPAUSE->click();
  EXPECT_TRUE(state.IsPaused);
  EXPECT_FALSE(state.IsPlaying);
  player_->Report(psPause);
  form_->SpeedButtonPLAY->click();
  EXPECT_EQ(player_->log, (std::vector<std::string>{"TogglePause", "TogglePause"}));
  player_->Report(psResume);
  EXPECT_TRUE(state.IsPlaying);
  EXPECT_TRUE(state.IsPaused) << "a resume leaves the paused flag";
  player_->Report(psStep);
  EXPECT_FALSE(state.IsPlaying);
  EXPECT_TRUE(state.IsPaused);

  for (TPlayState end : {psStop, psEnd}) {
    state.IsPlaying = state.IsPaused = true;
    player_->Report(end);
    EXPECT_FALSE(state.IsPlaying) << end;
    EXPECT_FALSE(state.IsPaused) << end;
  }
  state.IsPlaying = state.IsPaused = true;
  player_->log.clear();
  form_->StopPlaying1->trigger();
  EXPECT_EQ(player_->log, (std::vector<std::string>{"Stop(true)"}));
  EXPECT_FALSE(state.IsPlaying);
  EXPECT_FALSE(state.IsPaused);
}

TEST_F(WindowTest, AFileThePlayerCannotOpenIsSaidALoadFailureIsNot) {
  AddFiles({"a.avi"});
  form_->ListView1->selectRow(0);
  player_->openResult = false;
  form_->SpeedButtonPLAY->click();
  ASSERT_EQ(dialogs_.Count("Cannot play this video file"), 1);
  EXPECT_EQ(dialogs_.messages.back().kind, TMsgButtons::Plain);
  player_->loadResult = false;
  player_->log.clear();
  form_->SpeedButtonPLAY->click();
  EXPECT_EQ(player_->log.size(), 1u);
  EXPECT_EQ(dialogs_.Count("Cannot play this video file"), 1);
}

TEST_F(WindowTest, StartsWithTheListsVolumeAndTimerOfCreation) {
  ASSERT_TRUE(form_->Created());
  EXPECT_EQ(form_->windowTitle(), "Vidquill");
  EXPECT_EQ(form_->ComboOutputFormat->count(), 45);
  EXPECT_EQ(form_->ComboOutputFormat->maxVisibleItems(), 25);
  EXPECT_EQ(form_->State().AudioVolumeValue, 255);
  EXPECT_EQ(form_->LabelVolume->text(), "100%");
  EXPECT_FALSE(form_->Driver().TimerConvertAgain().isActive());
  EXPECT_EQ(form_->Driver().TimerConvertAgain().interval(), 50);
  EXPECT_EQ(Items(form_->ComboBoxAudioQuality).join(','), "Highest,Higher,Normal,Lower,Lowest");
  EXPECT_EQ(Items(form_->ComboAspectRatio).join(','), "Original,4:3 (Standard,16:9 (Wide Screen)");
  EXPECT_EQ(form_->StatusBar1Panels[0]->text(), "Ready");
  EXPECT_TRUE(form_->GroupBox1->isVisible());
  EXPECT_FALSE(form_->GroupBox3->isVisible());
  EXPECT_FALSE(form_->GroupBox3AspectRatio->isVisible());
  EXPECT_TRUE(form_->UseAdvanceView2->isChecked());
  // The first show ran the format change for the first entry.
  EXPECT_EQ(form_->State().Presets.CurrentOutputFormat, "3GP");
  EXPECT_TRUE(dialogs_.messages.empty());
  // A format with video gets the quality levels back.
  Choose(form_->ComboOutputFormat, kAvi);
  EXPECT_EQ(Items(form_->ComboBoxVideoQuality).join(','), "Highest,Higher,Normal,Lower,Lowest");
  EXPECT_EQ(form_->ComboBoxVideoQuality->currentIndex(), 0);

  const QStringList headers = {"Video File Name", "Video Size", "FrameRate", "Duration",
                               "Output",          "Progress",   "Frames"};
  const int widths[] = {310, 90, 80, 60, 65, 57, 60};
  for (int column = 0; column < 7; ++column) {
    EXPECT_EQ(form_->ListModel->headerData(column, Qt::Horizontal).toString(), headers[column]);
    EXPECT_EQ(form_->ListView1->columnWidth(column), widths[column]);
  }
}

// A screen reader says the name Qt's accessibility layer gives a widget (the
// name the desktop's accessibility bus carries), not the widget's own
// accessibleName alone: Qt falls back to a button's text, a box's caption
// (its label's buddy), a list's current item or a slider's group. Every
// visible control a user clicks or types into has one, in both views. A
// control inside another (a list's header and scroll bars) is part of it; a
// list or table is no control here, its rows and cells are named by their texts.
TEST_F(WindowTest, EveryControlHasANameForAScreenReader) {
  auto isControl = [](const QWidget* w) {
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w);
  };
  auto partOfAnother = [&](const QWidget* w) {
    for (const QWidget* up = w->parentWidget(); up && up != form_.get(); up = up->parentWidget())
      if (isControl(up) || qobject_cast<const QAbstractScrollArea*>(up)) return true;
    return false;
  };
  auto spokenName = [](QWidget* w) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
    return accessible ? accessible->text(QAccessible::Name) : QString();
  };
  QStringList heard;
  auto listen = [&](const char* view) {
    SCOPED_TRACE(view);
    for (QWidget* w : form_->findChildren<QWidget*>()) {
      if (w->window() != form_.get() || !w->isVisible() || !isControl(w) || partOfAnother(w)) continue;
      EXPECT_FALSE(spokenName(w).trimmed().isEmpty())
          << w->metaObject()->className() << " " << w->objectName().toStdString();
      heard << w->objectName();
    }
  };
  listen("advanced view");
  form_->UseSimpleView1->trigger();
  listen("simple view");
  EXPECT_TRUE(heard.contains(QStringLiteral("ComboBoxVideoQuality"))) << "the simple view was heard";

  // Controls that show only an icon, or whose caption stands beside them.
  const std::pair<QWidget*, const char*> named[] = {{form_->EditOutputFolder, "Output Folder :"},
                                                    {form_->ButtonBrowseForFolder, "Browse For Folder"},
                                                    {form_->SpeedButtonPLAY, "Play Selected Video"},
                                                    {form_->SpeedButtonPAUSE, "Pause Playing"},
                                                    {form_->SpeedButtonSTOP, "Stop Playing"}};
  for (const auto& [control, name] : named) {
    EXPECT_TRUE(heard.contains(control->objectName())) << name;
    EXPECT_EQ(spokenName(control).toStdString(), name);
  }
}

TEST_F(WindowTest, FailingLoadShowsTheMessageAndNoWindow) {
  form_.reset();
  dialogs_.messages.clear();
  encoderOwned_ = std::make_unique<TFakeEncoder>();
  encoderOwned_->loadResult = false;
  probeOwned_ = std::make_unique<TFakeProbe>();
  optionsOwned_ = std::make_unique<TFakeOptions>();
  form_ = Make();
  EXPECT_FALSE(form_->Created());
  EXPECT_FALSE(form_->isVisible());
  EXPECT_TRUE(ApplicationTerminated());
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].text, "Some files are missing. Please re-install this software");
  EXPECT_EQ(dialogs_.messages[0].caption, "Information");
}

TEST_F(WindowTest, AddMakesACheckedRowPerFileOrAnErrorRow) {
  Choose(form_->ComboOutputFormat, kAvi);
  AddFiles({"a.avi", "missing.avi"});
  EXPECT_TRUE(dialogs_.lastFilter.startsWith("All Supported Files (*.avi *.mpeg"));
  ASSERT_EQ(form_->ListModel->rowCount(), 2);
  EXPECT_EQ(JobCell(*form_->ListModel, 0, jcFileName).toStdString(), In("a.avi"));
  EXPECT_TRUE(JobChecked(*form_->ListModel, 0));
  EXPECT_EQ(JobCell(*form_->ListModel, 0, jcOutput), "AVI");
  EXPECT_EQ(JobCell(*form_->ListModel, 0, jcProgress), "");
  EXPECT_TRUE(JobChecked(*form_->ListModel, 1));
  EXPECT_EQ(JobCell(*form_->ListModel, 1, jcOutput), "");
  EXPECT_EQ(JobCell(*form_->ListModel, 1, jcProgress), "Error");
  EXPECT_FALSE(form_->State().AddFileInProgress);

  // A cancelled dialog still empties the Progress cells.
  dialogs_.filesToOpen.clear();
  form_->AddFiles1->trigger();
  EXPECT_EQ(form_->ListModel->rowCount(), 2);
  EXPECT_EQ(JobCell(*form_->ListModel, 1, jcProgress), "");
}

struct FormatCase {
  const char* name;
  std::function<void(TForm1&)> act;
  std::function<void(TForm1&)> check;
};

TEST_F(WindowTest, FormatChangesByTheUser) {
  const std::vector<FormatCase> cases = {
      {"separator reverts",
       [](TForm1& f) {
         f.ComboOutputFormat->setCurrentIndex(14);
         emit f.ComboOutputFormat->activated(14);
       },
       [](TForm1& f) {
         EXPECT_EQ(f.ComboOutputFormat->currentText(), kAvi);
         EXPECT_EQ(JobCell(*f.ListModel, 0, jcOutput), "AVI");
         EXPECT_EQ(f.ComboAudioCodec->itemText(0), "mp3");
         EXPECT_EQ(f.State().Presets.CurrentOutputFormat, "AVI");
       }},
      {"3GP chooses Mono and the rows take its key",
       [](TForm1& f) { Choose(f.ComboOutputFormat, "3GP - Mobile Video Format (*.3gp)"); },
       [](TForm1& f) {
         EXPECT_EQ(f.ComboAudioChannels->currentText(), "Mono");
         EXPECT_EQ(f.ComboBoxAudioChannels->currentText(), "Mono");
         EXPECT_EQ(JobCell(*f.ListModel, 0, jcOutput), "3GP");
         EXPECT_EQ(f.State().PreviousFormatIndex, 0);
       }},
      {"AVI with XVID drops PCM", [](TForm1& f) { Choose(f.ComboVideoCodec, "XVID"); },
       [](TForm1& f) {
         EXPECT_EQ(Items(f.ComboAudioCodec).join(','), "mp3,mp2,ac3");
         EXPECT_EQ(f.ComboAudioCodec->currentIndex(), 0);
       }},
      {"AVI with MPEG4 offers PCM first", [](TForm1& f) { Choose(f.ComboVideoCodec, "MPEG4"); },
       [](TForm1& f) { EXPECT_EQ(Items(f.ComboAudioCodec).join(','), "pcm_s16le,mp3,mp2,ac3"); }},
      {"FLV and a view switch",
       [](TForm1& f) {
         Choose(f.ComboOutputFormat, "FLV - Flash Video (*.flv)");
         f.UseSimpleView1->trigger();
       },
       [](TForm1& f) {
         EXPECT_EQ(f.ComboBoxVideoQuality->currentIndex(), 2);
         EXPECT_EQ(f.ComboBoxAudioQuality->currentIndex(), 2);
         EXPECT_EQ(JobCell(*f.ListModel, 0, jcOutput), "FLV");
       }},
      {"Samsung", [](TForm1& f) { Choose(f.ComboOutputFormat, "Samsung Galaxy Series (*.mp4)"); },
       [](TForm1& f) {
         EXPECT_EQ(f.ComboBoxVideoQuality->currentIndex(), 2);
         EXPECT_EQ(f.State().Presets.CurrentOutputFormat, "MP4");
       }},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    form_.reset();
    encoderOwned_ = std::make_unique<TFakeEncoder>();
    probeOwned_ = std::make_unique<TFakeProbe>();
    probeOwned_->files[In("a.avi")] = {};
    probe_ = probeOwned_.get();
    optionsOwned_ = std::make_unique<TFakeOptions>();
    form_ = Make();
    Choose(form_->ComboOutputFormat, kAvi);
    AddFiles({"a.avi"});
    c.act(*form_);
    c.check(*form_);
  }
}

TEST_F(WindowTest, CodeSelectionRunsNoHandlerAKeyPressDoes) {
  Choose(form_->ComboOutputFormat, kAvi);
  const int avi = form_->ComboOutputFormat->currentIndex();
  form_->ComboOutputFormat->setCurrentIndex(0);
  EXPECT_EQ(form_->State().Presets.CurrentOutputFormat, "AVI");
  form_->ComboOutputFormat->setCurrentIndex(avi);

  form_->ComboOutputFormat->setFocus();
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QCoreApplication::sendEvent(form_->ComboOutputFormat, &down);
  ASSERT_EQ(form_->ComboOutputFormat->currentIndex(), avi + 1);
  const TheAVCodec* row = FindCatalogueRow(form_->ComboOutputFormat->currentText().toStdString());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(form_->State().Presets.CurrentOutputFormat, row->OutFormat);
  EXPECT_EQ(form_->State().PreviousFormatIndex, avi + 1);
}

TEST_F(WindowTest, DropDownCountComesFromTheOptionsOr25) {
  options_->count = 12;
  form_->ComboOutputFormat->OnDropDown();
  EXPECT_EQ(form_->ComboOutputFormat->maxVisibleItems(), 12);
  options_->countThrows = true;
  form_->ComboOutputFormat->OnDropDown();
  EXPECT_EQ(form_->ComboOutputFormat->maxVisibleItems(), 25);
}

TEST_F(WindowTest, ConvertingStateDisablesWhatTheUserMustNotChange) {
  StartBatch();
  // Object name -> usable while converting.
  const std::vector<std::pair<const char*, bool>> controls = {
      {"ButtonAddFile", false},       {"ButtonClear", false},          {"ButtonRemove", false},
      {"ButtonConvert", false},       {"ComboOutputFormat", false},    {"ComboVideoSize", false},
      {"ComboVideoBitrate", false},   {"ComboVideoFramerate", false},  {"ComboAudioBitrate", false},
      {"ComboAudioChannels", false},  {"ComboVideoCodec", false},      {"ComboSamplingRate", false},
      {"ComboAudioCodec", false},     {"TrackBar1", false},            {"ComboAspectRatio", false},
      {"ComboLetterBox", false},      {"SpeedButtonPLAY", false},      {"SpeedButtonPAUSE", false},
      {"SpeedButtonSTOP", false},     {"ButtonStopConvert", true},     {"ButtonStopSmall", true},
      {"ButtonBrowseForFolder", true}, {"ComboBoxVideoQuality", true}, {"ComboBoxAudioQuality", true},
      {"TrackBar2", true},            {"ListView1", true},
  };
  auto expectState = [&](bool converting) {
    for (const auto& [name, usable] : controls) {
      QWidget* widget = form_->findChild<QWidget*>(QString::fromLatin1(name));
      ASSERT_NE(widget, nullptr) << name;
      EXPECT_EQ(widget->isEnabled(), usable || !converting) << name;
    }
    for (QMenu* menu : {form_->File1, form_->Options1, form_->View1, form_->Help1})
      EXPECT_EQ(menu->menuAction()->isEnabled(), !converting) << menu->title().toStdString();
    EXPECT_EQ(form_->ListView1->contextMenuPolicy(), converting ? Qt::NoContextMenu : Qt::CustomContextMenu);
  };
  expectState(true);

  // While converting: Clear does nothing, the folder button is ignored,
  // closing is refused and saves nothing.
  form_->ClearAllItems1->trigger();
  EXPECT_EQ(form_->ListModel->rowCount(), 2);
  form_->ButtonBrowseForFolder->click();
  EXPECT_EQ(dialogs_.folderDialogs, 0);
  EXPECT_FALSE(form_->close());
  EXPECT_TRUE(form_->isVisible());
  EXPECT_EQ(options_->saves, 0);

  FinishBatch();
  EXPECT_EQ(dialogs_.Count("All Conversions Completed"), 1);
  EXPECT_EQ(JobCell(*form_->ListModel, 1, jcProgress), "Done");
  expectState(false);
  EXPECT_TRUE(form_->close());
  EXPECT_EQ(options_->saves, 1);
}

TEST_F(WindowTest, ExitEndsWithCodeZeroWithoutClosing) {
  form_->Exit1->trigger();
  EXPECT_EQ(dialogs_.exitCodes, std::vector<int>{0});
  EXPECT_TRUE(form_->isVisible());
  EXPECT_EQ(options_->saves, 0);
}

TEST_F(WindowTest, ViewSwitchPutsTheVolumeBackTo100) {
  // Simple view chosen while the advanced bar is off the middle and the
  // simple bar already sits there.
  form_->TrackBar1->setValue(2);
  ASSERT_EQ(form_->State().AudioVolumeValue, 400);
  ASSERT_EQ(form_->TrackBar2->value(), 5);
  form_->UseSimpleView1->trigger();
  EXPECT_TRUE(form_->GroupBox3->isVisible());
  EXPECT_FALSE(form_->GroupBox1->isVisible());
  EXPECT_TRUE(form_->UseSimpleView1->isChecked());
  EXPECT_FALSE(form_->UseAdvanceView2->isChecked());
  EXPECT_EQ(form_->State().AudioVolumeValue, 255);
  EXPECT_EQ(form_->LabelVolume->text(), "100%");

  form_->TrackBar2->setValue(0);
  EXPECT_EQ(form_->LabelTrackBar2->text(), "0%");
  EXPECT_EQ(form_->TrackBar1->value(), 10);
  EXPECT_EQ(form_->State().AudioVolumeValue, 0);
  form_->TrackBar2->setValue(10);
  EXPECT_EQ(form_->State().AudioVolumeValue, 600);
  form_->UseAdvanceView2->trigger();
  EXPECT_TRUE(form_->GroupBox1->isVisible());
  EXPECT_EQ(form_->State().AudioVolumeValue, 255);
}

TEST_F(WindowTest, QualityLevelsMoveTheBitRatesOnlyForTheUsersChoiceInTheSimpleView) {
  Choose(form_->ComboOutputFormat, kAvi);
  const QString filled = form_->ComboVideoBitrate->currentText();
  ASSERT_GE(form_->ComboVideoBitrate->findText(QStringLiteral("6000 Kbps")), 0);
  // In the advanced view a level changes nothing.
  Choose(form_->ComboBoxVideoQuality, QStringLiteral("Lowest"));
  EXPECT_EQ(form_->ComboVideoBitrate->currentText(), filled);

  form_->UseSimpleView1->trigger();
  Choose(form_->ComboOutputFormat, kAvi);
  EXPECT_EQ(form_->ComboBoxVideoQuality->currentText(), "Highest");
  EXPECT_EQ(form_->ComboVideoBitrate->currentText(), filled) << "the fill's choice stands until the user picks";
  form_->ComboBoxVideoQuality->setCurrentIndex(4);
  EXPECT_EQ(form_->ComboVideoBitrate->currentText(), filled) << "a level set in code moves nothing";
  Choose(form_->ComboBoxVideoQuality, QStringLiteral("Normal"));
  EXPECT_EQ(form_->ComboVideoBitrate->currentText(), "2500 Kbps");
  const QString audio = form_->ComboAudioBitrate->currentText();
  Choose(form_->ComboBoxAudioQuality, QStringLiteral("Lowest"));
  EXPECT_EQ(form_->ComboVideoBitrate->currentText(), "2500 Kbps");
  EXPECT_EQ(form_->ComboAudioBitrate->currentText(), audio) << "formats with video keep the audio rate";
}

TEST_F(WindowTest, SimpleListsChooseForTheirAdvancedTwins) {
  Choose(form_->ComboOutputFormat, kAvi);
  form_->UseSimpleView1->trigger();
  ASSERT_EQ(form_->ComboAudioChannels->currentText(), "Stereo");
  Choose(form_->ComboBoxAudioChannels, QStringLiteral("Mono"));
  EXPECT_EQ(form_->ComboAudioChannels->currentText(), "Mono");
  const int lastSize = form_->ComboBoxVideoSize->count() - 1;
  Choose(form_->ComboBoxVideoSize, form_->ComboBoxVideoSize->itemText(lastSize));
  EXPECT_EQ(form_->ComboVideoSize->currentIndex(), lastSize);
  const int lastRate = form_->ComboBoxVideoFramerate->count() - 1;
  Choose(form_->ComboBoxVideoFramerate, form_->ComboBoxVideoFramerate->itemText(lastRate));
  EXPECT_EQ(form_->ComboVideoFramerate->currentIndex(), lastRate);

  StartBatch();
  ASSERT_FALSE(encoder_->outputs.empty());
  EXPECT_EQ(encoder_->outputs[0].options.AudioChannels, 1);
}

TEST_F(WindowTest, RemoveWhileAddingDoesNothing) {
  AddFiles({"a.avi"});
  form_->ListView1->selectRow(0);
  dialogs_.duringOpenDialog = [&] { form_->DeleteSelectedItem1->trigger(); };
  AddFiles({"b.avi"});
  EXPECT_EQ(form_->ListModel->rowCount(), 2);
  dialogs_.duringOpenDialog = nullptr;
  form_->ListView1->selectRow(0);
  form_->ButtonRemove->click();
  ASSERT_EQ(form_->ListModel->rowCount(), 1);
  EXPECT_EQ(JobCell(*form_->ListModel, 0, jcFileName).toStdString(), In("b.avi"));
}

TEST_F(WindowTest, ListEditsFolderAndShellRequests) {
  AddFiles({"a.avi", "b.avi"});
  form_->UncheckAllItems1->trigger();
  EXPECT_FALSE(JobChecked(*form_->ListModel, 0) || JobChecked(*form_->ListModel, 1));
  form_->CheckAllItems1->trigger();
  EXPECT_TRUE(JobChecked(*form_->ListModel, 0) && JobChecked(*form_->ListModel, 1));
  form_->ButtonClear->click();
  EXPECT_EQ(form_->ListModel->rowCount(), 0);

  dialogs_.folderToChoose = QStringLiteral("/chosen");
  form_->ButtonBrowseForFolder->click();
  EXPECT_EQ(form_->EditOutputFolder->text(), "/chosen");
  dialogs_.folderToChoose.clear();
  form_->ButtonBrowseForFolder->click();
  EXPECT_EQ(form_->EditOutputFolder->text(), "/chosen") << "a cancelled dialog keeps the folder";

  // The help page beside the program: while it is missing, a message names
  // the path looked for.
  const QString page = TForm1::HelpFilePath();
  QFile::remove(page);
  form_->OpenHelpFile1->trigger();
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_TRUE(dialogs_.messages[0].text.contains(page)) << dialogs_.messages[0].text.toStdString();
  EXPECT_TRUE(dialogs_.opened.empty());
  {
    QFile made(page);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
  }
  form_->OpenHelpFile1->trigger();
  EXPECT_EQ(dialogs_.messages.size(), 1u) << "a page shown says nothing";
  // No program took the page: the user is told, with the page's path.
  dialogs_.urlShown = false;
  form_->OpenHelpFile1->trigger();
  dialogs_.urlShown = true;
  ASSERT_EQ(dialogs_.messages.size(), 2u);
  EXPECT_EQ(dialogs_.messages[1].text, "No program to show the help file was found:\n" + page);
  QFile::remove(page);
  form_->VisitOurWebsite1->trigger();
  TFormAbout about;
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(about.LabelSupport, &release);
  ASSERT_EQ(dialogs_.opened.size(), 4u);
  EXPECT_EQ(dialogs_.opened[0], page);
  EXPECT_EQ(dialogs_.opened[1], page);
  EXPECT_EQ(dialogs_.opened[2], QString::fromLatin1(kTolvaneWebSite));
  EXPECT_TRUE(dialogs_.opened[3].startsWith("mailto:"));
  EXPECT_EQ(about.windowTitle(), "About");
  EXPECT_EQ(about.LabelVersion->text(), "Version 5.3");
}

TEST_F(WindowTest, FolderButtonAndTheDriversPromptRunTheBrowseDialog) {
  using vq::shellfolders::TBrowseWindow;
  using vq::shellfolders::testing::TBrowseDriver;
  vq::shellfolders::TBrowseDialog& browse = *form_->BrowseForFolder1;
  EXPECT_EQ(browse.FolderName(), "Select Output Directory");
  EXPECT_EQ(browse.Headline(), "Choose the required output folder below :");
  EXPECT_EQ(browse.Options(),
            (vq::shellfolders::TBrowseDlgOptions{vq::shellfolders::boContextHelp, vq::shellfolders::boDirsOnly,
                                                 vq::shellfolders::boNewDlgStyle}));
  dialogs_.realFolderDialog = true;
  fs::create_directories(folder_ / "out" / "x");
  const QString top = QString::fromStdString(folder_.string());
  const QString out = QString::fromStdString((folder_ / "out").string());
  const QString x = QString::fromStdString((folder_ / "out" / "x").string());
  {
    TBrowseDriver driver([&](TBrowseWindow& w) {
      EXPECT_EQ(w.parentWidget(), form_.get());
      EXPECT_EQ(w.HeadlineLabel()->text(), "Choose the required output folder below :");
      EXPECT_NE(w.MakeFolderButton(), nullptr);
      w.Select(out);
      w.OKButton()->click();
    });
    form_->ButtonBrowseForFolder->click();
    EXPECT_EQ(driver.Acted(), 1);
  }
  EXPECT_EQ(form_->EditOutputFolder->text(), out);

  // The next run opens at the last choice; a cancel changes nothing.
  QString opened;
  {
    TBrowseDriver driver([&](TBrowseWindow& w) {
      opened = w.CurrentPath();
      w.Select(x);
      w.CancelButton()->click();
    });
    form_->ButtonBrowseForFolder->click();
  }
  EXPECT_EQ(opened, out);
  EXPECT_EQ(form_->EditOutputFolder->text(), out);

  // A folder in the box is where the dialog opens; cancelled, it does not stick.
  form_->EditOutputFolder->setText(top);
  {
    TBrowseDriver driver([&](TBrowseWindow& w) { opened = w.CurrentPath(); });
    form_->ButtonBrowseForFolder->click();
  }
  EXPECT_EQ(opened, top);
  EXPECT_EQ(browse.FolderName(), out);

  // The driver asks for a folder and opens the same dialog.
  AddFiles({"a.avi"});
  form_->EditOutputFolder->clear();
  {
    TBrowseDriver driver([&](TBrowseWindow& w) {
      opened = w.CurrentPath();
      w.Select(x);
      w.OKButton()->click();
    });
    form_->ButtonConvert->click();
    EXPECT_EQ(driver.Acted(), 1);
  }
  EXPECT_EQ(dialogs_.Count("Please select an output folder!"), 1);
  EXPECT_EQ(opened, out);
  EXPECT_EQ(form_->EditOutputFolder->text(), x);
  EXPECT_FALSE(form_->State().IsConverting);
  EXPECT_EQ(dialogs_.folderDialogs, 4);
}

TEST_F(WindowTest, AnExceptionInAHandlerIsShownNotFatal) {
  StartBatch();
  encoder_->pauseThrows = true;
  form_->ButtonStopSmall->click();
  ASSERT_FALSE(dialogs_.messages.empty());
  EXPECT_EQ(dialogs_.messages.back().kind, TMsgButtons::Plain);
  EXPECT_EQ(dialogs_.messages.back().text, "pause failed");
  EXPECT_TRUE(form_->State().IsConverting);
}

// ---- the window converting a batch through the real engine

class EndToEndWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    root_ = fs::temp_directory_path() / ("vq-e2e-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "out");
    fs::create_directories(root_ / "sub");
    dialogs_.folderToChoose = QString::fromStdString((root_ / "out").string());
    form_ = std::make_unique<TForm1>();
    ASSERT_TRUE(form_->Created());
    form_->show();
    const int avi = form_->ComboOutputFormat->findText(QStringLiteral("AVI - Audio Video Interleave (*.avi)"));
    ASSERT_GE(avi, 0);
    form_->ComboOutputFormat->setCurrentIndex(avi);
    emit form_->ComboOutputFormat->activated(avi);
    form_->ButtonBrowseForFolder->click();
    ASSERT_EQ(form_->EditOutputFolder->text(), dialogs_.folderToChoose);
  }
  void TearDown() override {
    form_.reset();
    fs::remove_all(root_);
  }
  void Add(const std::vector<std::string>& files) {
    dialogs_.filesToOpen.clear();
    for (const std::string& file : files) dialogs_.filesToOpen << QString::fromStdString(file);
    form_->ButtonAddFile->click();
  }
  QString Cell(int row) const { return JobCell(*form_->ListModel, row, jcProgress); }

  TQtMainThreadHost host_;
  TScriptedDialogs dialogs_;
  TScopedDialogService scoped_{dialogs_};
  fs::path root_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(EndToEndWindow, ConvertsTheCheckedRowsOfABatch) {
  const std::string copy = (root_ / "sub" / "av.avi").string();
  fs::copy_file(TestMedia("av.avi"), copy);
  Add({TestMedia("av.avi"), TestMedia("video.avi"), TestMedia("notmedia.avi"), copy, TestMedia("audio.wav")});
  ASSERT_EQ(form_->ListModel->rowCount(), 5);
  SetJobChecked(*form_->ListModel, 4, false);

  form_->ButtonConvert->click();
  ASSERT_TRUE(WaitFor([&] { return dialogs_.Count("All Conversions Completed") > 0; }, 60000))
      << Cell(0).toStdString();
  const fs::path first = root_ / "out" / "av.avi";
  const std::vector<QString> expected = {"Done", "Fail-This file has no audio", "Fail", "Done", ""};
  for (int row = 0; row < 5; ++row) EXPECT_EQ(Cell(row), expected[size_t(row)]) << row;
  EXPECT_TRUE(form_->ButtonConvert->isEnabled());
  EXPECT_TRUE(form_->ComboOutputFormat->isEnabled());
  EXPECT_EQ(form_->ListView1->contextMenuPolicy(), Qt::CustomContextMenu);
  WaitFor([] { return false; }, 200);
  EXPECT_EQ(dialogs_.Count("All Conversions Completed"), 1);
  for (const fs::path& output : {first, root_ / "out" / "av-1.avi"}) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(output.string())) << output;
    EXPECT_EQ(decoder.VideoStreamCount(), 1);
    EXPECT_EQ(decoder.AudioStreamCount(), 1);
    const TVideoStreamInfo video = decoder.FirstVideoStreamInfo();
    EXPECT_EQ(video.Width, 320);
    EXPECT_EQ(video.Height, 240);
    EXPECT_NEAR(double(decoder.FileStreamInfo().Duration) / 1e6, 2.0, 0.5);
  }
}

TEST_F(EndToEndWindow, StopAnsweredYesAbortsTheRunningRowOnly) {
  ClipRecipe longer;
  longer.duration = 30.0;
  const std::string longClip = (root_ / "long.avi").string();
  std::string error;
  ASSERT_TRUE(WriteClip(longer, longClip, error)) << error;
  Add({longClip, TestMedia("av.avi")});

  form_->ButtonConvert->click();
  // The long clip is under way: its row shows its percentage.
  ASSERT_TRUE(WaitFor([&] { return !Cell(0).isEmpty(); }, 10000));
  ASSERT_TRUE(Cell(0).endsWith(QLatin1Char('%'))) << Cell(0).toStdString();
  dialogs_.answers = {TMsgResult::Yes};
  form_->ButtonStopConvert->click();
  EXPECT_EQ(Cell(0), "Abort");
  WaitFor([] { return false; }, 300);
  EXPECT_EQ(Cell(1), "");
  EXPECT_EQ(dialogs_.Count("All Conversions Completed"), 0);
  EXPECT_FALSE(form_->State().IsConverting);
  EXPECT_TRUE(form_->ButtonConvert->isEnabled());
}

}  // namespace
