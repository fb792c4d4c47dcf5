#include "frontend/addfiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "engine/decoder/ffdecoder.h"
#include "frontend/catalogue.h"
#include "frontend/dropdowncombo.h"
#include "frontend/joblist.h"
#include "frontend/mainwindow.h"
#include "frontend/opendialog.h"
#include "frontend/openfilter.h"
#include "frontend/probeport.h"
#include "frontend/qtmainthreadhost.h"
#include "tests/frontend/frontendfakes.h"
#include "tests/support/mediagen.h"
#include "tests/support/testmedia.h"
#include "workthread/workthread.h"

namespace {

namespace fs = std::filesystem;

const QString kAvi = QStringLiteral("AVI - Audio Video Interleave (*.avi)");
const QString kMp4 = QStringLiteral("MP4 - MPEG-4 Video Format (*.mp4)");

// ---- texts of a row

TEST(AddFilesText, FormatDurationTruncatesToWholeSeconds) {
  const std::vector<std::pair<int64_t, const char*>> cases = {
      {0, "00:00:00"},
      {3'723'900'000, "01:02:03"},
      {360'000'000'000, "100:00:00"},
      {59'999'999, "00:00:59"},
      {999'999, "00:00:00"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(FormatDuration(duration), text) << duration;
}

TEST(AddFilesText, RowCellsFollowTheProbeFormatAndLocale) {
  const QLocale c = QLocale::c();
  const QLocale comma(QLocale::German, QLocale::Germany);
  TProbeResult full;
  full.Opened = full.HasVideo = true;
  full.Width = 640;
  full.Height = 480;
  full.FrameRate = {30000, 1001};
  full.Duration = 62'500'000;

  struct Case {
    const char* name;
    TProbeResult probe;
    QLocale locale;
    TAddedRowCells expected;  // size, rate, duration, output, progress
  };
  TProbeResult noDuration = full;
  noDuration.Duration = -1;
  TProbeResult audioOnly;  // as the decoder leaves an audio file: no video stream
  audioOnly.Opened = true;
  audioOnly.Duration = 1'000'000;
  TProbeResult zeroDen = full;
  zeroDen.FrameRate = {25, 0};
  TProbeResult unsetRate = full;  // the stream record could not be filled
  unsetRate.FrameRate = {-1, -1};
  TProbeResult bigRate = full;
  bigRate.FrameRate = {120000, 1};
  TProbeResult upright = full;  // a phone clip held upright
  upright.Rotation = 270;
  TProbeResult upsideDown = full;
  upsideDown.Rotation = 180;
  const TProbeResult failed;
  const std::vector<Case> cases = {
      {"full, C locale", full, c, {"640x480", "29.97002997003", "00:01:02", "MP4", ""}},
      {"full, comma locale", full, comma, {"640x480", "29,97002997003", "00:01:02", "MP4", ""}},
      {"no duration", noDuration, c, {"640x480", "29.97002997003", "", "MP4", ""}},
      {"no video stream", audioOnly, c, {"", "", "00:00:01", "MP4", ""}},
      {"denominator 0", zeroDen, c, {"640x480", "", "00:01:02", "MP4", ""}},
      {"unset rate", unsetRate, c, {"640x480", "", "00:01:02", "MP4", ""}},
      {"no grouping", bigRate, comma, {"640x480", "120000", "00:01:02", "MP4", ""}},
      {"quarter turn", upright, c, {"480x640", "29.97002997003", "00:01:02", "MP4", ""}},
      {"half turn", upsideDown, c, {"640x480", "29.97002997003", "00:01:02", "MP4", ""}},
      {"open failure", failed, c, {"", "", "", "", "Error"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const TAddedRowCells cells = AddedRowCells(test.probe, QStringLiteral("  ") + kMp4 + QStringLiteral(" "),
                                               test.locale);
    EXPECT_EQ(cells.VideoSize, test.expected.VideoSize);
    EXPECT_EQ(cells.FrameRate, test.expected.FrameRate);
    EXPECT_EQ(cells.Duration, test.expected.Duration);
    EXPECT_EQ(cells.Output, test.expected.Output);
    EXPECT_EQ(cells.Progress, test.expected.Progress);
  }
  EXPECT_EQ(FrameRateText({25, 1}, c), "25");
}

TEST(AddFilesText, OutputKeyOfEveryOfferedFormatIsItsCatalogueKey) {
  int offered = 0;
  for (const int number : FormatListNumbers) {
    if (number < 0) continue;
    ++offered;
    const TheAVCodec& row = AVCodecTable.at(size_t(number));
    EXPECT_EQ(OutputKeyFromFormatText(QString::fromStdString(row.ComboText)).toStdString(), row.OutFormat)
        << row.ComboText;
  }
  EXPECT_EQ(offered, 41);
  EXPECT_EQ(OutputKeyFromFormatText(QStringLiteral("no pattern here")), "");
}

TEST(AddFilesText, OpenDialogFilterTextAndQtForm) {
  const QString golden = QStringLiteral(
      "All Supported Files|*.avi;*.mpeg;*.mpg;*.mpa;*.m1v;*.mv2;*.wma;*.wmv;*.asf;*.asx;*.mov; *.qt;*.3gp;*.3g2;"
      "*.mp3;*.mp2;*.ogg;*.aac;*.mp4;*.m4a;*.rm;*.rmvb;*.ram;*.ra;*.vob; *.dat;*.cda;*.dv; *.dif;*.wav; *.au; "
      "*.aiff;*.mjpg; *.mjpeg;*.ac3; *.gif; *.swf; *.flv;*.mkv;*.mka;*.webm;*.ts;*.m2ts;*.mts;*.flac;*.opus;*.oga;"
      "*.ogv;*.m4v;*.m2v;*.amr|"
      "3GPP Files (*.3gp)|*.3gp|3GPP2 Files (*.3g2)|*.3g2|AAC Files (*.aac)|*.aac|AC3 Files (*.ac3)|*.ac3|"
      "Audio CD Files (*.cda)|*.cda|AVI Files (*.avi)|*.avi|DV Video Files (*.dv, *.dif)|*.dv;*.dif|"
      "DVD VOB Files (*.vob)|*.vob|GIF Animated Files (*.gif)|*.gif|"
      "Macromedia Flash Files (*.flv, *.swf)|*.flv; *.swf|Monkey Audio Files (*.ape, *.cue)|*.ape;*.cue|"
      "MJpeg Video Files (*.mjpg, *.mjpeg)|*.mjpg; *.mjpeg|MP2 Files (*.mp2)|*.mp2|MP3 Files (*.mp3)|*.mp3|"
      "MPEG Files (*.mpeg, *.mpg, *.mpa, *.m1v, *.mv2)|*.mpeg;*.mpg;*.mpa;*.m1v;*.mv2|"
      "MPEG-4 Files (*.mp4)|*.mp4|MPEG-4 Audio Files (*.m4a, *.mp4)|*.m4a; *.mp4|Ogg Vorbis Files (*.ogg)|*.ogg|"
      "RealMedia Files (*.rm, *.rmvb, *.ram, *.ra)|*.rm; *.rmvb; *.ram; *.ra|QuickTime Files (*.mov, *.qt)|*.mov; "
      "*.qt|VCD DAT Files (*.dat)|*.dat|WAV Files (*.wav, *.au, *.aiff)|*.wav; *.au; *.aiff|"
      "Windows Media Files(*.wma, *.wmv, *.asf, *.asx)|*.wma;*.wmv;*.asf;*.asx|");
  EXPECT_EQ(GetOpenDialogFilter(), golden);

  const QStringList filters = QtOpenDialogFilter(golden).split(QStringLiteral(";;"));
  ASSERT_EQ(filters.size(), 24);
  const QString all = filters[0];
  ASSERT_TRUE(all.startsWith("All Supported Files (") && all.endsWith(')')) << all.toStdString();
  const QStringList patterns = all.mid(21, all.size() - 22).split(' ');
  EXPECT_EQ(patterns.size(), 2 * 51) << all.toStdString();
  for (const char* ext : {"avi", "qt", "dif", "au", "mjpeg", "flv", "wav", "mkv", "ts", "mts", "flac", "opus", "m4v"}) {
    EXPECT_TRUE(patterns.contains(QStringLiteral("*.") + ext)) << ext;
    EXPECT_TRUE(patterns.contains(QStringLiteral("*.") + QString::fromLatin1(ext).toUpper())) << ext;
  }
  EXPECT_EQ(filters[7], "DV Video Files (*.dv, *.dif) (*.dv *.dif *.DV *.DIF)");
  EXPECT_EQ(filters[23], "Windows Media Files(*.wma, *.wmv, *.asf, *.asx) "
                         "(*.wma *.wmv *.asf *.asx *.WMA *.WMV *.ASF *.ASX)");
}

// ---- the probe behind a row

TEST(AddFilesProbe, ASongsCoverIsNoVideoOfTheRow) {
  LoadMediaLibrariesForTest();
  const fs::path song = fs::temp_directory_path() / ("vq-cover-" + std::to_string(getpid()) + ".mp3");
  ClipRecipe recipe;
  recipe.duration = 0.5;
  recipe.videoCodec = "mjpeg";
  recipe.pixelFormat = AV_PIX_FMT_YUVJ420P;
  recipe.coverPicture = true;
  recipe.audioCodec = "libmp3lame";
  std::string error;
  ASSERT_TRUE(WriteClip(recipe, song.string(), error)) << error;
  const std::unique_ptr<TProbePort> probe = MakeDecoderProbe();
  const TProbeResult result = ProbeForRow(*probe, song.string());
  fs::remove(song);
  EXPECT_TRUE(result.Opened);
  EXPECT_FALSE(result.HasVideo);
  EXPECT_TRUE(AddedRowCells(result, kMp4).VideoSize.isEmpty());
  EXPECT_TRUE(AddedRowCells(result, kMp4).FrameRate.isEmpty());
}

// The stream information keeps the stored size; the row shows it turned.
TEST(AddFilesProbe, APhoneClipsRowShowsItsSizeAsDisplayed) {
  LoadMediaLibrariesForTest();
  const fs::path clip = fs::temp_directory_path() / ("vq-turned-" + std::to_string(getpid()) + ".mp4");
  ClipRecipe recipe;
  recipe.duration = 0.2;
  recipe.width = 160;
  recipe.height = 96;
  recipe.withAudio = false;
  recipe.displayMatrix = {0, 1 << 16, 0, -(1 << 16), 0, 0, 0, 0, 1 << 30};  // shown turned clockwise
  std::string error;
  ASSERT_TRUE(WriteClip(recipe, clip.string(), error)) << error;
  const std::unique_ptr<TProbePort> probe = MakeDecoderProbe();
  ASSERT_TRUE(probe->LoadFile(clip.string()));
  const TVideoStreamInfo info = probe->GetVideoStreamInfo(probe->FirstVideoStreamIndex());
  const TProbeResult row = ProbeForRow(*probe, clip.string());
  fs::remove(clip);
  EXPECT_EQ(info.Width, 160);
  EXPECT_EQ(info.Height, 96);
  EXPECT_EQ(info.Rotation, 90);
  EXPECT_EQ(AddedRowCells(row, kMp4).VideoSize, "96x160");
}

// ---- the open dialog

class OpenDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("vq-opendialog-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    for (const char* name : {"clip.mkv", "show.ts", "movie.avi", "notes.xyz", "README"})
      std::ofstream(folder_ / name) << "x";
    dialog_ = std::make_unique<TOpenFilesDialog>(nullptr, QStringLiteral("Open"), Folder(),
                                                 QtOpenDialogFilter(GetOpenDialogFilter()));
    dialog_->show();
    ASSERT_TRUE(WaitForShown({"clip.mkv", "movie.avi", "show.ts"}));
  }
  void TearDown() override {
    dialog_.reset();
    fs::remove_all(folder_);
  }
  QString Folder() const { return QString::fromStdString(folder_.string()); }

  // The names the file list shows, once the folder has been read.
  QStringList Shown() const {
    auto* view = dialog_->findChild<QListView*>(QStringLiteral("listView"));
    QStringList names;
    if (!view) return names;
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
      names << view->model()->index(row, 0, view->rootIndex()).data().toString();
    names.sort();
    return names;
  }
  bool WaitForShown(const QStringList& names) {
    for (int turn = 0; turn < 500 && Shown() != names; ++turn) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(5);
    }
    return Shown() == names;
  }
  void Type(const QString& text) {
    QLineEdit* edit = dialog_->FileNameEdit();
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->setText(text);
    QCoreApplication::processEvents();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &press);
    QCoreApplication::processEvents();
  }

  fs::path folder_;
  std::unique_ptr<TOpenFilesDialog> dialog_;
};

TEST_F(OpenDialog, TypedNameOfAFileTheFilterHidesIsAccepted) {
  QPushButton* open = dialog_->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
  ASSERT_NE(open, nullptr);
  dialog_->FileNameEdit()->setText(QStringLiteral("notes.xyz"));
  QCoreApplication::processEvents();
  ASSERT_TRUE(open->isEnabled());
  open->click();
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(dialog_->selectedFiles(), QStringList{Folder() + QStringLiteral("/notes.xyz")});
}

TEST_F(OpenDialog, TypedWildcardFiltersTheViewAndChoosesNothing) {
  Type(QStringLiteral("*"));
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(WaitForShown({"README", "clip.mkv", "movie.avi", "notes.xyz", "show.ts"}));
  Type(QStringLiteral("*.xyz; *.ts"));
  EXPECT_TRUE(WaitForShown({"notes.xyz", "show.ts"}));
  EXPECT_NE(dialog_->result(), QDialog::Accepted);
  // A name typed after a pattern is taken as a name again.
  Type(QStringLiteral("README"));
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(dialog_->selectedFiles(), QStringList{Folder() + QStringLiteral("/README")});
}

// Several names typed in quotes are all chosen when each exists; a missing
// one gets the dialog's own message and nothing is chosen.
TEST_F(OpenDialog, TypedQuotedNamesAreAllChosen) {
  // Typing happens in the active dialog, where the view's selection leaves
  // the typed text alone.
  auto typeInActiveDialog = [&](const QString& text) {
    dialog_->activateWindow();
    for (int turn = 0; turn < 200 && !dialog_->isActiveWindow(); ++turn) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(5);
    }
    ASSERT_TRUE(dialog_->isActiveWindow());
    Type(text);
  };
  QString warning;
  QTimer answer;
  answer.setInterval(0);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      warning = box->text();
      box->reject();
    }
  });
  answer.start();
  typeInActiveDialog(QStringLiteral("\"clip.mkv\" \"gone.mp4\""));
  EXPECT_NE(dialog_->result(), QDialog::Accepted);
  EXPECT_TRUE(warning.contains(QStringLiteral("gone.mp4"))) << warning.toStdString();

  typeInActiveDialog(QStringLiteral("\"clip.mkv\" \"notes.xyz\" \"show.ts\""));
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  QStringList chosen = dialog_->selectedFiles();
  chosen.sort();
  const QStringList all = {Folder() + QStringLiteral("/clip.mkv"), Folder() + QStringLiteral("/notes.xyz"),
                           Folder() + QStringLiteral("/show.ts")};
  EXPECT_EQ(chosen.join(QLatin1Char('|')).toStdString(), all.join(QLatin1Char('|')).toStdString());
}

// ---- the window adding files

class AddFilesWindow : public ::testing::Test {
 protected:
  void TearDown() override {
    form_.reset();
    if (!folder_.empty()) fs::remove_all(folder_);
  }
  // An empty probe means the engine's decoder.
  void Make(std::unique_ptr<TProbePort> probe) {
    TFormParts parts;
    auto encoder = std::make_unique<TFakeEncoder>();
    encoder_ = encoder.get();
    parts.encoder = std::move(encoder);
    parts.probe = std::move(probe);
    parts.options = std::make_unique<TDefaultOptions>();
    form_ = std::make_unique<TForm1>(std::move(parts));
    ASSERT_TRUE(form_->Created());
    form_->show();
    const int avi = form_->ComboOutputFormat->findText(kAvi);
    ASSERT_GE(avi, 0);
    form_->ComboOutputFormat->setCurrentIndex(avi);
    emit form_->ComboOutputFormat->activated(avi);
  }
  void Add(const QStringList& files) {
    dialogs_.filesToOpen = files;
    form_->ButtonAddFile->click();
    EXPECT_FALSE(form_->State().AddFileInProgress);
    // The worker's end arrives through the event loop and leaves the component idle.
    EXPECT_TRUE(WaitFor([&] { return !form_->WorkThread1->Runing(); }, 5000));
  }
  QString Cell(int row, TJobColumn column) const { return JobCell(*form_->ListModel, row, column); }
  int Rows() const { return form_->ListModel->rowCount(); }

  TQtMainThreadHost host_;
  TScriptedDialogs dialogs_;
  TScopedDialogService scoped_{dialogs_};
  TFakeEncoder* encoder_ = nullptr;
  std::unique_ptr<TForm1> form_;
  fs::path folder_;
};

TEST_F(AddFilesWindow, ProbesEachChosenFileIntoACheckedRow) {
  LoadMediaLibrariesForTest();
  Make(nullptr);
  const QString av = QString::fromStdString(TestMedia("av.avi"));
  const QString notMedia = QString::fromStdString(TestMedia("notmedia.avi"));
  const QString wav = QString::fromStdString(TestMedia("audio.wav"));
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(av.toStdString()));
  const QString avDuration = FormatDuration(decoder.FileStreamInfo().Duration);
  ASSERT_TRUE(decoder.LoadFile(wav.toStdString()));
  const QString wavDuration = FormatDuration(decoder.FileStreamInfo().Duration);

  bool inMainThreadThroughComponent = false;
  dialogs_.duringOpenDialog = [&] {
    inMainThreadThroughComponent = QThread::currentThread() == form_->thread() && form_->WorkThread1->Runing() &&
                                   !form_->WorkThread1->UpdateEnabled() && form_->State().AddFileInProgress;
  };
  Add({av, notMedia, wav, av});
  EXPECT_TRUE(inMainThreadThroughComponent);
  EXPECT_EQ(dialogs_.openDialogs, 1);
  EXPECT_TRUE(dialogs_.lastFilter.startsWith("All Supported Files (*.avi *.mpeg")) << dialogs_.lastFilter.toStdString();
  EXPECT_TRUE(dialogs_.messages.empty());

  struct Row {
    QString file, size, rate, duration, output, progress;
  };
  const std::vector<Row> expected = {
      {av, "320x240", "25", avDuration, "AVI", ""},
      {notMedia, "", "", "", "", "Error"},
      {wav, "", "", wavDuration, "AVI", ""},
      {av, "320x240", "25", avDuration, "AVI", ""},
  };
  ASSERT_EQ(Rows(), int(expected.size()));
  for (int row = 0; row < Rows(); ++row) {
    SCOPED_TRACE(row);
    const Row& want = expected[size_t(row)];
    EXPECT_TRUE(JobChecked(*form_->ListModel, row));
    EXPECT_EQ(Cell(row, jcFileName), want.file);
    EXPECT_EQ(Cell(row, jcVideoSize), want.size);
    EXPECT_EQ(Cell(row, jcFrameRate), want.rate);
    EXPECT_EQ(Cell(row, jcDuration), want.duration);
    EXPECT_EQ(Cell(row, jcOutput), want.output);
    EXPECT_EQ(Cell(row, jcProgress), want.progress);
    EXPECT_EQ(Cell(row, jcFrames), "");
  }
  EXPECT_NE(avDuration, "");

  // A cancelled dialog leaves the rows but not their Progress texts.
  SetJobCell(*form_->ListModel, 0, jcProgress, QStringLiteral("Done"));
  Add({});
  EXPECT_EQ(Rows(), 4);
  for (int row = 0; row < Rows(); ++row) EXPECT_EQ(Cell(row, jcProgress), "") << row;
  EXPECT_EQ(Cell(1, jcFileName), notMedia);
}

TEST_F(AddFilesWindow, NamesWithBlanksAndNonAsciiReachTheDecoderIntact) {
  LoadMediaLibrariesForTest();
  Make(nullptr);
  folder_ = fs::temp_directory_path() / ("vq-add " + std::to_string(::getpid()) + " ördner");
  fs::create_directories(folder_);
  const fs::path copy = folder_ / "clip ünïcødé 映像.avi";
  fs::copy_file(TestMedia("av.avi"), copy);
  const QString name = QString::fromStdString(copy.string());
  Add({name, QString::fromStdString((folder_ / "vanished ü.avi").string())});
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(Cell(0, jcFileName), name);
  EXPECT_EQ(Cell(0, jcVideoSize), "320x240");
  EXPECT_EQ(Cell(0, jcProgress), "");
  EXPECT_EQ(Cell(1, jcProgress), "Error");
}

class AddFilesFlow : public AddFilesWindow {
 protected:
  void SetUp() override {
    auto probe = std::make_unique<TFakeProbe>();
    probe_ = probe.get();
    probe_->files["a.avi"] = {};
    probe_->files["b.avi"] = {};
    probe_->files["bad.avi"].throws = true;
    Make(std::move(probe));
  }
  TFakeProbe* probe_ = nullptr;
};

TEST_F(AddFilesFlow, AddWhileConvertingNeverOpensTheDialog) {
  form_->State().IsConverting = true;
  dialogs_.filesToOpen = {"a.avi"};
  form_->ButtonAddFileClick();
  form_->AddFiles1Click();
  EXPECT_EQ(dialogs_.openDialogs, 0);
  EXPECT_EQ(Rows(), 0);
  EXPECT_FALSE(form_->WorkThread1->Runing());
}

TEST_F(AddFilesFlow, ClicksDeliveredDuringAddingAreIgnored) {
  bool stillAdding = false;
  dialogs_.duringOpenDialog = [&] {
    // Delivered by the pump after the first row.
    QTimer::singleShot(0, form_.get(), [&] {
      form_->ButtonAddFile->click();
      form_->AddFiles1->trigger();
      form_->ButtonConvert->click();
      stillAdding = form_->State().AddFileInProgress;
    });
  };
  form_->EditOutputFolder->setText(QStringLiteral("/tmp"));
  Add({"a.avi", "b.avi"});
  EXPECT_TRUE(stillAdding);
  EXPECT_EQ(dialogs_.openDialogs, 1);
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(Cell(1, jcFileName), "b.avi");
  EXPECT_FALSE(form_->State().IsConverting);
  EXPECT_TRUE(encoder_->log.empty());
  EXPECT_TRUE(dialogs_.messages.empty());

  // Once adding is over, a click right after the last works at once.
  dialogs_.duringOpenDialog = nullptr;
  dialogs_.filesToOpen = {"a.avi"};
  form_->ButtonAddFile->click();
  form_->ButtonAddFile->click();
  EXPECT_EQ(dialogs_.openDialogs, 3);
  EXPECT_EQ(Rows(), 4);
}

TEST_F(AddFilesFlow, AFailureEndsAddingSilentlyAndTheNextAddWorks) {
  struct Case {
    const char* name;
    std::function<void()> duringDialog;
    QStringList files;
    int rowsAdded;
  };
  const std::vector<Case> cases = {
      {"dialog throws", [] { throw std::runtime_error("dialog failed"); }, {"a.avi"}, 0},
      {"probe throws midway", nullptr, {"a.avi", "bad.avi", "b.avi"}, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    form_->ListModel->removeRows(0, Rows());
    dialogs_.duringOpenDialog = test.duringDialog;
    Add(test.files);
    EXPECT_EQ(Rows(), test.rowsAdded);
    EXPECT_TRUE(dialogs_.messages.empty());

    dialogs_.duringOpenDialog = nullptr;
    Add({"b.avi"});
    ASSERT_EQ(Rows(), test.rowsAdded + 1);
    EXPECT_EQ(Cell(test.rowsAdded, jcFileName), "b.avi");
    EXPECT_EQ(Cell(test.rowsAdded, jcVideoSize), "320x240");
  }
}

}  // namespace
