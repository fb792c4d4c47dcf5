#include "frontend/mainwindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSlider>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QtGlobal>
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "engine/services/mainthread.h"
#include "frontend/aboutform.h"
#include "frontend/addfiles.h"
#include "frontend/application.h"
#include "frontend/catalogue.h"
#include "frontend/dialogservice.h"
#include "frontend/dropdowncombo.h"
#include "frontend/guardedslot.h"
#include "frontend/joblist.h"
#include "frontend/openfilter.h"
#include "frontend/optionsform.h"
#include "frontend/qualitylevels.h"
#include "shellfolders/browsedialog.h"
#include "workthread/workthread.h"

namespace {

const QString kProductName = QStringLiteral("Vidquill");
constexpr int kClientWidth = 760;
constexpr int kClientHeight = 513;
constexpr int kDefaultDropDownCount = 25;
constexpr int kVolumeMiddle = 5;

const int kColumnWidths[jcColumnCount] = {310, 90, 80, 60, 65, 57, 60};

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

QToolButton* SpeedButton(const QString& name, const QString& caption, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(caption);
  button->setAutoRaise(true);
  QFont font = button->font();
  font.setBold(true);
  button->setFont(font);
  return button;
}

QLabel* Caption(const QString& text, QWidget* parent, int x, int y, int width = 110) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(x, y, width, 18);
  return label;
}

QComboBox* DropDown(const QString& name, QWidget* parent, int x, int y, int width) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  combo->setGeometry(x, y, width, 21);
  return combo;
}

// A column of captioned drop-downs in a settings group: each caption stands at
// the group's left edge, two pixels below its box's top so the texts line up.
struct TBoxColumn {
  int boxX;
  int boxWidth;
  int top;
  int step;
  int captionWidth = 110;
};
struct TCaptionedBox {
  const char* caption;
  const char* name;
  QComboBox** box;
};
void AddCaptionedBoxes(QWidget* group, const TBoxColumn& column, std::initializer_list<TCaptionedBox> rows) {
  int y = column.top;
  for (const TCaptionedBox& row : rows) {
    Caption(QString::fromLatin1(row.caption), group, 8, y + 2, column.captionWidth);
    *row.box = DropDown(QString::fromLatin1(row.name), group, column.boxX, y, column.boxWidth);
    y += column.step;
  }
}

QGroupBox* Group(const QString& name, const QString& title, QWidget* parent, const QRect& geometry) {
  auto* group = new QGroupBox(title, parent);
  group->setObjectName(name);
  group->setGeometry(geometry);
  return group;
}

void CopyItems(const TChoiceBox& from, TChoiceBox& to) {
  to.Clear();
  for (int i = 0; i < from.Count(); ++i) to.Add(from.ItemText(i));
  to.Select(from.ItemIndex());
}

QAction* MenuEntry(QMenu* menu, const QString& name, const QString& caption) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(name);
  return action;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : TForm1(TFormParts{}, parent) {}

TForm1::TForm1(TFormParts parts, QWidget* parent)
    : QMainWindow(parent),
      encoder_(parts.encoder ? std::move(parts.encoder) : MakeEngineEncoder()),
      probe_(parts.probe ? std::move(parts.probe) : MakeDecoderProbe()),
      options_(std::move(parts.options)),
      player_(parts.player ? std::move(parts.player) : MakeSdlPlayer()) {
  setObjectName(QStringLiteral("Form1"));
  BuildControls();
  BuildMenus();
  WorkThread1 = new vq::workthread::TWorkThread(this);
  WorkThread1->setObjectName(QStringLiteral("WorkThread1"));
  WorkThread1->SetUpdateEnabled(false);
  WorkThread1->OnStart = [this](QObject* sender, vq::workthread::TWorkExecuteThread* thread, void*& data) {
    WorkThread1Start(sender, thread, data);
  };
  BrowseForFolder1 = new vq::shellfolders::TBrowseDialog(this);
  BrowseForFolder1->setObjectName(QStringLiteral("BrowseForFolder1"));
  BrowseForFolder1->SetFolderName(QStringLiteral("Select Output Directory"));
  BrowseForFolder1->SetHeadline(QStringLiteral("Choose the required output folder below :"));
  BrowseForFolder1->SetOptions(
      {vq::shellfolders::boContextHelp, vq::shellfolders::boDirsOnly, vq::shellfolders::boNewDlgStyle});
  TPresetContext& presets = state_.Presets;
  presets.ComboVideoCodec = &Box(ComboVideoCodec);
  presets.ComboAudioCodec = &Box(ComboAudioCodec);
  presets.ComboVideoSize = &Box(ComboVideoSize);
  presets.ComboVideoBitrate = &Box(ComboVideoBitrate);
  presets.ComboVideoFramerate = &Box(ComboVideoFramerate);
  presets.ComboAudioBitrate = &Box(ComboAudioBitrate);
  presets.ComboSamplingRate = &Box(ComboSamplingRate);
  presets.ComboAudioChannels = &Box(ComboAudioChannels);
  presets.ComboAspectRatio = &Box(ComboAspectRatio);
  TBatchWindow& batchWindow = *this;
  driver_ = std::make_unique<TBatchDriver>(state_, *ListModel, batchWindow, *encoder_, *probe_);
  created_ = FormCreate();
  ConnectHandlers();
  if (!options_ && created_) {
    // The dialog backs the options before its creation loads the settings,
    // which runs the format change and so reads the line count.
    Form4 = new TForm4(*this);
    options_ = std::make_unique<TForm4Options>(*this, *Form4);
    Form4->FormCreate();
  }
  if (!options_) options_ = std::make_unique<TDefaultOptions>();
  player_->SetOnState(
      [this](vq::player::TPlayState state) { RunGuarded(this, [this, state] { Player1State(state); }); });
}

TForm1::~TForm1() {
  // The player draws into the panel and reports to this window: it goes first.
  player_->SetOnState(nullptr);
  player_->Stop(true);
  // Its worker's end may still be queued; it must be handled while the window is whole.
  delete WorkThread1;
  WorkThread1 = nullptr;
  // No engine event may reach a window that is half destroyed.
  if (driver_) driver_->Detach();
  try {
    encoder_->Stop(true);
  } catch (...) {
  }
}

TQtChoiceBox& TForm1::Box(QComboBox* combo) {
  for (const auto& box : boxes_)
    if (box->Combo() == combo) return *box;
  boxes_.push_back(std::make_unique<TQtChoiceBox>(combo));
  return *boxes_.back();
}

std::string TForm1::ProgramFolderPath() const { return QCoreApplication::applicationDirPath().toStdString(); }

void TForm1::BuildControls() {
  setFixedSize(kClientWidth, kClientHeight);
  // The fixed layout is measured for an 11-pixel font; the desktop's default
  // is larger and would clip the captions.
  QFont layoutFont = font();
  layoutFont.setPixelSize(11);
  setFont(layoutFont);
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  setCentralWidget(client);
  BuildButtonBar(client);
  BuildFolderBar(client);
  BuildJobList(client);
  // The advanced and the simple settings groups share one place.
  const QRect videoPlace(4, 298, 262, 150), audioPlace(270, 298, 262, 150);
  BuildAdvancedSettings(client, videoPlace, audioPlace);
  BuildSimpleSettings(client, videoPlace, audioPlace);
  BuildGeneralSettings(client);
  BuildProgressAndPreview(client);
  BuildStatusBar();
}

void TForm1::BuildButtonBar(QWidget* client) {
  auto* buttonBar = new QFrame(client);
  buttonBar->setGeometry(0, 0, kClientWidth, 40);
  ButtonAddFile = SpeedButton(QStringLiteral("ButtonAddFile"), QStringLiteral("Add File"), buttonBar);
  ButtonRemove = SpeedButton(QStringLiteral("ButtonRemove"), QStringLiteral("Remove File"), buttonBar);
  ButtonClear = SpeedButton(QStringLiteral("ButtonClear"), QStringLiteral("Clear All "), buttonBar);
  ButtonStopConvert = SpeedButton(QStringLiteral("ButtonStopConvert"), QStringLiteral("Stop Convert"), buttonBar);
  ButtonConvert = SpeedButton(QStringLiteral("ButtonConvert"), QStringLiteral("Go Convert "), buttonBar);
  int x = 4;
  for (QToolButton* button : {ButtonAddFile, ButtonRemove, ButtonClear, ButtonStopConvert, ButtonConvert}) {
    button->setGeometry(x, 4, 110, 32);
    x += 114;
  }
}

void TForm1::BuildFolderBar(QWidget* client) {
  auto* folderBar = new QFrame(client);
  folderBar->setGeometry(0, 40, kClientWidth, 54);
  QLabel* folderCaption = Caption(QStringLiteral("Output Folder :"), folderBar, 8, 4);
  EditOutputFolder = new QLineEdit(folderBar);
  // The caption names the box for a screen reader too.
  folderCaption->setBuddy(EditOutputFolder);
  EditOutputFolder->setObjectName(QStringLiteral("EditOutputFolder"));
  EditOutputFolder->setReadOnly(true);
  EditOutputFolder->setEnabled(false);
  EditOutputFolder->setGeometry(8, 24, 320, 22);
  ButtonBrowseForFolder = new QToolButton(folderBar);
  ButtonBrowseForFolder->setObjectName(QStringLiteral("ButtonBrowseForFolder"));
  ButtonBrowseForFolder->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  // Only an icon shows: a screen reader says the title of the dialog it opens.
  ButtonBrowseForFolder->setAccessibleName(QStringLiteral("Browse For Folder"));
  ButtonBrowseForFolder->setGeometry(332, 22, 28, 26);
  Caption(QStringLiteral("Set Output Format :"), folderBar, 380, 4, 150);
  ComboOutputFormat = new TDropDownComboBox(folderBar);
  ComboOutputFormat->setObjectName(QStringLiteral("ComboOutputFormat"));
  ComboOutputFormat->setGeometry(380, 24, 370, 22);
}

void TForm1::BuildJobList(QWidget* client) {
  ListModel = new QStandardItemModel(this);
  InitJobModel(*ListModel);
  ListView1 = new QTableView(client);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setModel(ListModel);
  ListView1->setGeometry(0, 94, kClientWidth, 201);
  ListView1->setShowGrid(true);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->verticalHeader()->hide();
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  for (int column = 0; column < jcColumnCount; ++column) ListView1->setColumnWidth(column, kColumnWidths[column]);
}

void TForm1::BuildAdvancedSettings(QWidget* client, const QRect& videoPlace, const QRect& audioPlace) {
  GroupBox1 = Group(QStringLiteral("GroupBox1"), QStringLiteral(" Video Settings "), client, videoPlace);
  AddCaptionedBoxes(GroupBox1, {110, 145, 20, 32},
                    {{"Video Codec : ", "ComboVideoCodec", &ComboVideoCodec},
                     {"Video Size : ", "ComboVideoSize", &ComboVideoSize},
                     {"Video Bitrate : ", "ComboVideoBitrate", &ComboVideoBitrate},
                     {"Video Framerate : ", "ComboVideoFramerate", &ComboVideoFramerate}});

  GroupBox2 = Group(QStringLiteral("GroupBox2"), QStringLiteral(" Audio Settings "), client, audioPlace);
  AddCaptionedBoxes(GroupBox2, {100, 110, 20, 32},
                    {{"Audio Codec : ", "ComboAudioCodec", &ComboAudioCodec},
                     {"Audio Bitrate :", "ComboAudioBitrate", &ComboAudioBitrate},
                     {"Audio Channels :", "ComboAudioChannels", &ComboAudioChannels},
                     {"Sampling Rate : ", "ComboSamplingRate", &ComboSamplingRate}});
  auto* volumeCaption = Caption(QStringLiteral("Volume "), GroupBox2, 214, 14, 46);
  QFont bold = volumeCaption->font();
  bold.setBold(true);
  volumeCaption->setFont(bold);
  TrackBar1 = new QSlider(Qt::Vertical, GroupBox2);
  TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
  TrackBar1->setRange(0, 10);
  TrackBar1->setPageStep(1);
  TrackBar1->setInvertedAppearance(true);  // 0 (loudest) at the top
  TrackBar1->setInvertedControls(true);
  TrackBar1->setValue(kVolumeMiddle);
  TrackBar1->setToolTip(QStringLiteral("100% is the original video volume"));
  TrackBar1->setGeometry(226, 32, 22, 92);
  LabelVolume = Caption(QStringLiteral("100%"), GroupBox2, 218, 126, 40);
  LabelVolume->setObjectName(QStringLiteral("LabelVolume"));
}

// Hidden until the simple view is chosen.
void TForm1::BuildSimpleSettings(QWidget* client, const QRect& videoPlace, const QRect& audioPlace) {
  GroupBox3 = Group(QStringLiteral("GroupBox3"), QStringLiteral(" Video Settings "), client, videoPlace);
  AddCaptionedBoxes(GroupBox3, {110, 145, 28, 40},
                    {{"Video Quality : ", "ComboBoxVideoQuality", &ComboBoxVideoQuality},
                     {"Video Size : ", "ComboBoxVideoSize", &ComboBoxVideoSize},
                     {"Video Framerate :", "ComboBoxVideoFramerate", &ComboBoxVideoFramerate}});

  GroupBox4 = Group(QStringLiteral("GroupBox4"), QStringLiteral(" Audio Settings "), client, audioPlace);
  AddCaptionedBoxes(GroupBox4, {110, 145, 28, 40},
                    {{"Audio Quality : ", "ComboBoxAudioQuality", &ComboBoxAudioQuality},
                     {"Audio Channels :", "ComboBoxAudioChannels", &ComboBoxAudioChannels}});
  Caption(QStringLiteral("Volume : "), GroupBox4, 8, 110, 60);
  TrackBar2 = new QSlider(Qt::Horizontal, GroupBox4);
  TrackBar2->setObjectName(QStringLiteral("TrackBar2"));
  TrackBar2->setRange(0, 10);
  TrackBar2->setPageStep(1);
  TrackBar2->setValue(kVolumeMiddle);
  TrackBar2->setGeometry(70, 108, 140, 22);
  LabelTrackBar2 = Caption(QStringLiteral("100%"), GroupBox4, 214, 110, 40);
  LabelTrackBar2->setObjectName(QStringLiteral("LabelTrackBar2"));
  GroupBox3->hide();
  GroupBox4->hide();
}

// Kept off the visible area: its lists still feed the set-up.
void TForm1::BuildGeneralSettings(QWidget* client) {
  GroupBox3AspectRatio = Group(QStringLiteral("GroupBox3AspectRatio"), QStringLiteral(" General Settings "), client,
                               QRect(906, 298, 200, 90));
  AddCaptionedBoxes(GroupBox3AspectRatio, {90, 100, 20, 32, 80},
                    {{"Letterbox : ", "ComboLetterBox", &ComboLetterBox},
                     {"Aspect Ratio : ", "ComboAspectRatio", &ComboAspectRatio}});
  GroupBox3AspectRatio->hide();
}

void TForm1::BuildProgressAndPreview(QWidget* client) {
  ProgressBar1 = new QProgressBar(client);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setGeometry(538, 300, 166, 18);
  ButtonStopSmall = new QToolButton(client);
  ButtonStopSmall->setObjectName(QStringLiteral("ButtonStopSmall"));
  ButtonStopSmall->setText(QStringLiteral("Stop"));
  ButtonStopSmall->setGeometry(708, 298, 46, 22);

  auto* previewFrame = new QFrame(client);
  previewFrame->setFrameShape(QFrame::Panel);
  previewFrame->setFrameShadow(QFrame::Sunken);
  previewFrame->setGeometry(538, 322, 216, 104);
  // SDL draws into the panel's own X11 window.
  PanelPlay = new TSdlHostWidget(previewFrame);
  PanelPlay->setObjectName(QStringLiteral("PanelPlay"));
  PanelPlay->setGeometry(2, 2, 212, 100);
  SpeedButtonPLAY = SpeedButton(QStringLiteral("SpeedButtonPLAY"), QString(), client);
  SpeedButtonPLAY->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  SpeedButtonPLAY->setToolTip(QStringLiteral("Play Selected Video"));
  SpeedButtonPAUSE = SpeedButton(QStringLiteral("SpeedButtonPAUSE"), QString(), client);
  SpeedButtonPAUSE->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
  SpeedButtonPAUSE->setToolTip(QStringLiteral("Pause Playing"));
  SpeedButtonSTOP = SpeedButton(QStringLiteral("SpeedButtonSTOP"), QString(), client);
  SpeedButtonSTOP->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  SpeedButtonSTOP->setToolTip(QStringLiteral("Stop Playing"));
  int x = 600;
  for (QToolButton* button : {SpeedButtonPLAY, SpeedButtonPAUSE, SpeedButtonSTOP}) {
    button->setGeometry(x, 428, 30, 22);
    // Only an icon shows: a screen reader says the tooltip.
    button->setAccessibleName(button->toolTip());
    x += 32;
  }
}

// Three fixed panels. Nothing may call showMessage (it hides them).
void TForm1::BuildStatusBar() {
  statusBar()->setSizeGripEnabled(false);
  const int panelWidths[3] = {150, 300, 50};
  for (int i = 0; i < 3; ++i) {
    StatusBar1Panels[i] = new QLabel(statusBar());
    StatusBar1Panels[i]->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
    StatusBar1Panels[i]->setFixedWidth(panelWidths[i]);
    statusBar()->addWidget(StatusBar1Panels[i]);
  }
  StatusBar1Panels[0]->setText(QStringLiteral("Ready"));
}

void TForm1::BuildMenus() {
  PopupListView1 = new QMenu(this);
  PopupListView1->setObjectName(QStringLiteral("PopupListView1"));
  PopupListView1->addSeparator();
  CheckAllItems1 = MenuEntry(PopupListView1, QStringLiteral("CheckAllItems1"), QStringLiteral("Check All Items"));
  UncheckAllItems1 =
      MenuEntry(PopupListView1, QStringLiteral("UncheckAllItems1"), QStringLiteral("Uncheck All Items"));
  PopupListView1->addSeparator();
  DeleteSelectedItem1 =
      MenuEntry(PopupListView1, QStringLiteral("DeleteSelectedItem1"), QStringLiteral("Remove Selected Item"));
  ClearAllItems1 = MenuEntry(PopupListView1, QStringLiteral("ClearAllItems1"), QStringLiteral("Clear All Items"));
  PopupListView1->addSeparator();
  PlayThisVideo1 = MenuEntry(PopupListView1, QStringLiteral("PlayThisVideo1"), QStringLiteral("Play This Video"));
  StopPlaying1 = MenuEntry(PopupListView1, QStringLiteral("StopPlaying1"), QStringLiteral("Stop Playing"));

  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));
  File1 = bar->addMenu(QStringLiteral("File"));
  File1->setObjectName(QStringLiteral("File1"));
  AddFiles1 = MenuEntry(File1, QStringLiteral("AddFiles1"), QStringLiteral("Add Files"));
  File1->addSeparator();
  Convert1 = MenuEntry(File1, QStringLiteral("Convert1"), QStringLiteral("Convert"));
  File1->addSeparator();
  Exit1 = MenuEntry(File1, QStringLiteral("Exit1"), QStringLiteral("Exit"));
  Options1 = bar->addMenu(QStringLiteral("Options"));
  Options1->setObjectName(QStringLiteral("Options1"));
  SetGeneralOptions1 = MenuEntry(Options1, QStringLiteral("SetGeneralOptions1"), QStringLiteral("Set Options"));
  View1 = bar->addMenu(QStringLiteral("View"));
  View1->setObjectName(QStringLiteral("View1"));
  UseSimpleView1 =
      MenuEntry(View1, QStringLiteral("UseSimpleView1"), QStringLiteral("Use Simple Video and Audio Settings View"));
  View1->addSeparator();
  UseAdvanceView2 =
      MenuEntry(View1, QStringLiteral("UseAdvanceView2"), QStringLiteral("Use Advance Video and Audio Settings View"));
  UseSimpleView1->setCheckable(true);
  UseAdvanceView2->setCheckable(true);
  UseAdvanceView2->setChecked(true);
  Help1 = bar->addMenu(QStringLiteral("Help"));
  Help1->setObjectName(QStringLiteral("Help1"));
  OpenHelpFile1 = MenuEntry(Help1, QStringLiteral("OpenHelpFile1"), QStringLiteral("Open Help File"));
  Help1->addSeparator();
  VisitOurWebsite1 = MenuEntry(Help1, QStringLiteral("VisitOurWebsite1"), QStringLiteral("Visit Tolvane Website"));
  Help1->addSeparator();
  About1 = MenuEntry(Help1, QStringLiteral("About1"), QStringLiteral("About"));
}

void TForm1::ConnectHandlers() {
  auto onClick = [this](QToolButton* button, void (TForm1::*handler)()) {
    connect(button, &QToolButton::clicked, this, Guarded(this, [this, handler] { (this->*handler)(); }));
  };
  auto onTrigger = [this](QAction* action, void (TForm1::*handler)()) {
    connect(action, &QAction::triggered, this, Guarded(this, [this, handler] { (this->*handler)(); }));
  };
  TBatchDriver* driver = driver_.get();
  onClick(ButtonAddFile, &TForm1::ButtonAddFileClick);
  onClick(ButtonRemove, &TForm1::DeleteSelectedItem1Click);
  onClick(ButtonClear, &TForm1::ClearAllItems1Click);
  connect(ButtonStopConvert, &QToolButton::clicked, this,
          Guarded(this, [driver] { driver->ButtonStopConvertClick(); }));
  connect(ButtonConvert, &QToolButton::clicked, this, Guarded(this, [driver] { driver->ButtonConvertClick(); }));
  onClick(ButtonBrowseForFolder, &TForm1::ButtonBrowseForFolderClick);
  onClick(ButtonStopSmall, &TForm1::ButtonStopSmallClick);
  onClick(SpeedButtonPLAY, &TForm1::SpeedButtonPLAYClick);
  onClick(SpeedButtonPAUSE, &TForm1::SpeedButtonPAUSEClick);
  onClick(SpeedButtonSTOP, &TForm1::SpeedButtonSTOPClick);

  // Lists react to the user's choices only; bars to every change of position.
  connect(ComboOutputFormat, &QComboBox::activated, this, Guarded(this, [this] { ComboOutputFormatChange(); }));
  ComboOutputFormat->OnDropDown = Guarded(this, [this] { ComboOutputFormatDropDown(); });
  connect(ComboVideoCodec, &QComboBox::activated, this, Guarded(this, [this] { ComboVideoCodecChange(); }));
  connect(ComboBoxVideoQuality, &QComboBox::activated, this, Guarded(this, [this] { ComboBoxVideoQualityChange(); }));
  connect(ComboBoxAudioQuality, &QComboBox::activated, this, Guarded(this, [this] { ComboBoxAudioQualityChange(); }));
  // The simple view's own size, frame-rate and channel lists stand for the
  // advanced lists of the same items, which the set-up reads.
  const std::pair<QComboBox*, QComboBox*> twins[] = {{ComboBoxVideoSize, ComboVideoSize},
                                                     {ComboBoxVideoFramerate, ComboVideoFramerate},
                                                     {ComboBoxAudioChannels, ComboAudioChannels}};
  for (const auto& [simple, advanced] : twins)
    connect(simple, &QComboBox::activated, this,
            Guarded(this, [this, simple, advanced] { Box(advanced).Select(Box(simple).ItemIndex()); }));
  connect(TrackBar1, &QSlider::valueChanged, this, Guarded(this, [this] { TrackBar1Change(); }));
  connect(TrackBar2, &QSlider::valueChanged, this, Guarded(this, [this] { TrackBar2Change(); }));

  connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
    PopupListView1->popup(ListView1->viewport()->mapToGlobal(position));
  });
  onTrigger(CheckAllItems1, &TForm1::CheckAllItems1Click);
  onTrigger(UncheckAllItems1, &TForm1::UncheckAllItems1Click);
  onTrigger(DeleteSelectedItem1, &TForm1::DeleteSelectedItem1Click);
  onTrigger(ClearAllItems1, &TForm1::ClearAllItems1Click);
  connect(PlayThisVideo1, &QAction::triggered, SpeedButtonPLAY, &QToolButton::click);
  connect(StopPlaying1, &QAction::triggered, SpeedButtonSTOP, &QToolButton::click);
  onTrigger(AddFiles1, &TForm1::AddFiles1Click);
  onTrigger(Convert1, &TForm1::Convert1Click);
  onTrigger(Exit1, &TForm1::Exit1Click);
  onTrigger(SetGeneralOptions1, &TForm1::SetGeneralOptions1Click);
  onTrigger(UseSimpleView1, &TForm1::UseSimpleView1Click);
  onTrigger(UseAdvanceView2, &TForm1::UseAdvanceView2Click);
  onTrigger(OpenHelpFile1, &TForm1::OpenHelpFile1Click);
  onTrigger(VisitOurWebsite1, &TForm1::VisitOurWebsite1Click);
  onTrigger(About1, &TForm1::About1Click);

  connect(&driver_->TimerConvertAgain(), &QTimer::timeout, this,
          Guarded(this, [driver] { driver->TimerConvertAgainTimer(); }));
}

bool TForm1::FormCreate() {
  OpenDialog1Filter = GetOpenDialogFilter();
  // The libraries shipped beside the program win over the system's copies.
  if (!encoder_->LoadAVLib(ProgramFolderPath())) {
    qWarning("%s", encoder_->LastErrMsg().c_str());
    DialogService().MessageBox(nullptr, QStringLiteral("Some files are missing. Please re-install this software"),
                               QStringLiteral("Information"));
    TerminateApplication();
    return false;
  }
  setWindowTitle(kProductName);

  TrackBar1->setValue(kVolumeMiddle);
  TrackBar1Change();

  FillComboOutputFormat(Box(ComboOutputFormat));
  ComboOutputFormat->setMaxVisibleItems(kDefaultDropDownCount);

  Box(ComboAspectRatio).Clear();
  Box(ComboAspectRatio).AddItems({"Original", "4:3 (Standard", "16:9 (Wide Screen)"});
  Box(ComboAspectRatio).Select(0);
  Box(ComboLetterBox).Clear();
  Box(ComboLetterBox).AddItems({"None", "LetterBox"});
  Box(ComboLetterBox).Select(0);
  Box(ComboAudioChannels).Clear();
  Box(ComboAudioChannels).AddItems({"Stereo", "Mono"});
  Box(ComboAudioChannels).Select(0);

  FillQualityCombos(Box(ComboBoxVideoQuality), Box(ComboBoxAudioQuality));
  driver_->TimerConvertAgain().stop();
  return true;
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_ || !created_) return;
  shown_ = true;
  RunGuarded(this, [this] {
    ComboOutputFormatChange();
    AdvanceSimpleSettings();
  });
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (state_.IsConverting) {
    event->ignore();
    return;
  }
  try {
    options_->SaveSettings();
  } catch (...) {
    // Closing never fails over the settings.
  }
  event->accept();
}

void TForm1::CloseOnSignal() {
  try {
    driver_->StopWithoutQuestion();
  } catch (const std::exception& e) {
    qWarning("Stopping the conversions failed: %s", e.what());
  }
  close();
  QCoreApplication::exit(0);
}

int TForm1::DropDownCount() {
  try {
    return options_->DropDownCount();
  } catch (...) {
    return kDefaultDropDownCount;
  }
}

// ---- list edits and files

void TForm1::ButtonAddFileClick() {
  // A click that the row pump delivers during adding would otherwise clear the
  // flag under the running add and unlock Convert, Remove and Clear.
  if (state_.IsConverting || state_.AddFileInProgress) return;
  SetJobColumn(*ListModel, jcProgress, QString());
  state_.AddFileInProgress = true;
  try {
    WaitForEndOfEarlierAdd();
    WorkThread1->Start();
  } catch (...) {
    // The rows added so far stay; the user is not told.
  }
  state_.AddFileInProgress = false;
}

void TForm1::WaitForEndOfEarlierAdd() {
  // The previous add's worker ended at once, but its end reaches the component
  // through the event loop; a click that comes first would be ignored by Start.
  // Only the component's own queued calls run here, no other handler.
  QElapsedTimer clock;
  clock.start();
  while (WorkThread1->Runing() && clock.elapsed() < 5000) {
    QCoreApplication::sendPostedEvents(WorkThread1, QEvent::MetaCall);
    if (WorkThread1->Runing()) QThread::msleep(1);
  }
}

void TForm1::WorkThread1Start(QObject*, vq::workthread::TWorkExecuteThread*, void*&) { AddFilesToList(); }

void TForm1::AddFilesToList() {
  const QStringList files =
      DialogService().GetOpenFileNames(this, QStringLiteral("Open"), QString(), QtOpenDialogFilter(OpenDialog1Filter));
  try {
    for (const QString& file : files) {
      // Paths reach the engine as UTF-8, blanks and all.
      const TProbeResult probe = ProbeForRow(*probe_, file.toStdString());
      const TAddedRowCells cells = AddedRowCells(probe, ComboOutputFormat->currentText());
      const int row = AppendJobRow(*ListModel, file);
      SetJobCell(*ListModel, row, jcVideoSize, cells.VideoSize);
      SetJobCell(*ListModel, row, jcFrameRate, cells.FrameRate);
      SetJobCell(*ListModel, row, jcDuration, cells.Duration);
      SetJobCell(*ListModel, row, jcOutput, cells.Output);
      SetJobCell(*ListModel, row, jcProgress, cells.Progress);
      // Many files take a while: the window stays responsive between them.
      ScrollToRow(ListModel->rowCount() - 1);
      ProcessMessages();
    }
  } catch (...) {
    // The rows added so far stay.
  }
  state_.AddFileInProgress = false;
}

void TForm1::DeleteSelectedItem1Click() {
  if (state_.AddFileInProgress) return;
  const QModelIndexList selected = ListView1->selectionModel()->selectedRows();
  if (!selected.isEmpty()) ListModel->removeRow(selected.first().row());
}

void TForm1::ClearAllItems1Click() {
  if (state_.AddFileInProgress || state_.IsConverting) return;
  ListModel->removeRows(0, ListModel->rowCount());
}

void TForm1::CheckAllItems1Click() {
  for (int row = 0; row < ListModel->rowCount(); ++row) SetJobChecked(*ListModel, row, true);
}

void TForm1::UncheckAllItems1Click() {
  for (int row = 0; row < ListModel->rowCount(); ++row) SetJobChecked(*ListModel, row, false);
}

void TForm1::ButtonBrowseForFolderClick() {
  if (state_.IsConverting) return;
  // A folder in the box (typed earlier or kept from the last run) is where a
  // user expects to start; a cancel leaves the dialog's own start as it was.
  const QString lastChosen = BrowseForFolder1->FolderName();
  const QFileInfo boxFolder(EditOutputFolder->text().trimmed());
  if (!EditOutputFolder->text().trimmed().isEmpty() && boxFolder.isDir())
    BrowseForFolder1->SetFolderName(boxFolder.absoluteFilePath());
  if (DialogService().BrowseForFolder(*BrowseForFolder1))
    EditOutputFolder->setText(BrowseForFolder1->FolderName());
  else
    BrowseForFolder1->SetFolderName(lastChosen);
}

// ---- menu entries that click buttons, and the rest of the menus

void TForm1::ButtonStopSmallClick() { ButtonStopConvert->click(); }
void TForm1::AddFiles1Click() { ButtonAddFile->click(); }
void TForm1::Convert1Click() { ButtonConvert->click(); }
void TForm1::Exit1Click() { DialogService().Exit(0); }

void TForm1::SetGeneralOptions1Click() {
  if (!Form4) return;
  Form4->show();
  Form4->raise();
  Form4->activateWindow();
}

void TForm1::About1Click() {
  TFormAbout about(this);
  about.exec();
}

void TForm1::OpenHelpFile1Click() {
  const QString page = HelpFilePath();
  if (!QFileInfo(page).isFile()) {
    DialogService().MessageBox(this, QStringLiteral("The help file was not found:\n") + page,
                               QStringLiteral("Information"));
    return;
  }
  if (!DialogService().OpenUrl(page))
    DialogService().MessageBox(this, QStringLiteral("No program to show the help file was found:\n") + page,
                               QStringLiteral("Information"));
}

QString TForm1::HelpFilePath() {
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("help.html"));
}

void TForm1::VisitOurWebsite1Click() { DialogService().OpenUrl(QString::fromLatin1(kTolvaneWebSite)); }

// ---- output format, codec and view

void TForm1::ComboOutputFormatChange() {
  TChoiceBox& formats = Box(ComboOutputFormat);
  if (RevertIfSeparator(formats, state_.PreviousFormatIndex)) return;
  const std::string text = formats.Text();
  FillSettingsForFormat(text, state_.Presets);
  if (const TheAVCodec* row = FindCatalogueRow(text)) state_.Presets.CurrentOutputFormat = row->OutFormat;
  SetJobColumn(*ListModel, jcOutput, QString::fromStdString(state_.Presets.CurrentOutputFormat));
  ComboOutputFormat->setMaxVisibleItems(DropDownCount());

  CopyItems(Box(ComboVideoSize), Box(ComboBoxVideoSize));
  CopyItems(Box(ComboVideoFramerate), Box(ComboBoxVideoFramerate));
  CopyItems(Box(ComboAudioChannels), Box(ComboBoxAudioChannels));
  const int channels = Contains(text, "3GP") ? 1 : 0;
  Box(ComboBoxAudioChannels).Select(channels);
  Box(ComboAudioChannels).Select(channels);

  if (Box(ComboVideoCodec).Text().empty()) {
    Box(ComboBoxVideoQuality).Clear();
  } else {
    FillQualityCombos(Box(ComboBoxVideoQuality), Box(ComboBoxAudioQuality));
  }
  Box(ComboBoxVideoQuality).Select(Contains(text, "Samsung") || Contains(text, "Real Video") ? 2 : 0);
}

void TForm1::ComboOutputFormatDropDown() { ComboOutputFormat->setMaxVisibleItems(DropDownCount()); }

void TForm1::ComboVideoCodecChange() {
  if (!Contains(Box(ComboOutputFormat).Text(), "AVI")) return;
  // These codecs do not go with PCM sound in an AVI file.
  static const char* const kNoPcmCodecs[] = {"UNCOMPRESSED", "XVID", "DIVX", "H264"};
  const std::string codec = Box(ComboVideoCodec).Text();
  const bool noPcm =
      std::any_of(std::begin(kNoPcmCodecs), std::end(kNoPcmCodecs), [&](const char* name) { return Contains(codec, name); });
  TChoiceBox& audio = Box(ComboAudioCodec);
  audio.Clear();
  if (!noPcm) audio.Add("pcm_s16le");
  audio.AddItems({"mp3", "mp2", "ac3"});
  audio.Select(0);
}

void TForm1::UseSimpleView1Click() {
  UseSimpleView1->setChecked(true);
  UseAdvanceView2->setChecked(false);
  AdvanceSimpleSettings();
}

void TForm1::UseAdvanceView2Click() {
  UseAdvanceView2->setChecked(true);
  UseSimpleView1->setChecked(false);
  AdvanceSimpleSettings();
}

void TForm1::AdvanceSimpleSettings() {
  const bool simple = UseSimpleView1->isChecked();
  SwitchSettingsView(simple);
  UseSimpleView1->setChecked(simple);
  UseAdvanceView2->setChecked(!simple);
}

void TForm1::SwitchSettingsView(bool simple) {
  // The view is kept in a flag: visibility reads false before the first show.
  simpleView_ = simple;
  GroupBox3->setVisible(simpleView_);
  GroupBox4->setVisible(simpleView_);
  GroupBox1->setVisible(!simpleView_);
  GroupBox2->setVisible(!simpleView_);
  if (simpleView_) TrackBar2->setValue(kVolumeMiddle);
  // Both views promise 100%: the advanced bar decides the volume, and it
  // may be off the middle while the simple bar already sits there.
  TrackBar1->setValue(kVolumeMiddle);
  const std::string format = Box(ComboOutputFormat).Text();
  if (Contains(format, "FLV") || Contains(format, "SWF")) {
    Box(ComboBoxVideoQuality).Select(2);
    Box(ComboBoxAudioQuality).Select(2);
  }
}

void TForm1::ComboBoxVideoQualityChange() {
  CarryQualityLevels();
}
void TForm1::ComboBoxAudioQualityChange() {
  CarryQualityLevels();
}

void TForm1::CarryQualityLevels() {
  ApplyQualityLevel(simpleView_, Box(ComboBoxVideoQuality), Box(ComboBoxAudioQuality), Box(ComboVideoBitrate),
                    Box(ComboAudioBitrate));
}

void TForm1::TrackBar1Change() {
  const TVolumeStep& step = VolumeStep(TrackBar1->value());
  LabelVolume->setText(QString::fromLatin1(step.label));
  state_.AudioVolumeValue = step.value;
}

void TForm1::TrackBar2Change() {
  LabelTrackBar2->setText(QString::fromStdString(SimpleVolumeLabel(TrackBar2->value())));
  TrackBar1->setValue(10 - TrackBar2->value());
}

// ---- preview

void TForm1::SpeedButtonPLAYClick() {
  const QModelIndexList selected = ListView1->selectionModel()->selectedRows();
  if (selected.isEmpty() || state_.IsPlaying) return;
  if (state_.IsPaused) {
    player_->TogglePause();
    return;
  }
  // A player that cannot load its libraries says nothing.
  if (!player_->LoadAVLib(ProgramFolderPath(), true)) return;
  const std::string fileName = JobCell(*ListModel, selected.first().row(), jcFileName).toStdString();
  if (!player_->Open(fileName, PanelPlay->NativeId(), false)) {
    DialogService().MessageBox(this, QStringLiteral("Cannot play this video file"),
                               QGuiApplication::applicationDisplayName(), TMsgButtons::Plain);
  }
}

void TForm1::SpeedButtonPAUSEClick() {
  if (!state_.IsPlaying) return;
  state_.IsPaused = true;
  state_.IsPlaying = false;
  player_->TogglePause();
}

void TForm1::SpeedButtonSTOPClick() {
  player_->Stop(true);
  PanelPlay->update();
  state_.IsPlaying = false;
  state_.IsPaused = false;
}

void TForm1::Player1State(vq::player::TPlayState state) {
  using namespace vq::player;
  // What each state makes of the two flags: playing, paused (-1 keeps it).
  struct TFlags {
    int playing;
    int paused;
  };
  static const TFlags kFlags[] = {
      /* psPlay */ {1, -1}, /* psPause */ {0, 1}, /* psResume */ {1, -1},
      /* psStep */ {0, 1},  /* psStop */ {0, 0},  /* psEnd */ {0, 0},
  };
  const TFlags& flags = kFlags[state];
  if (flags.playing >= 0) state_.IsPlaying = flags.playing;
  if (flags.paused >= 0) state_.IsPaused = flags.paused;
}

// ---- converting state

void TForm1::SetConvertingControlsEnabled(bool enabled) {
  const std::initializer_list<QWidget*> controls = {
      ButtonAddFile,     ButtonClear,         ButtonRemove,      ButtonConvert,      ComboOutputFormat,
      ComboVideoSize,    ComboVideoBitrate,   ComboVideoFramerate, ComboAudioBitrate, ComboAudioChannels,
      ComboVideoCodec,   ComboSamplingRate,   ComboAudioCodec,   TrackBar1,          ComboAspectRatio,
      ComboLetterBox};
  for (QWidget* control : controls) control->setEnabled(enabled);
  ListView1->setContextMenuPolicy(enabled ? Qt::CustomContextMenu : Qt::NoContextMenu);
  EnableMainMenu(!enabled);
  for (QWidget* control : {SpeedButtonPLAY, SpeedButtonPAUSE, SpeedButtonSTOP}) control->setEnabled(enabled);
  PlayThisVideo1->setEnabled(enabled);
  StopPlaying1->setEnabled(enabled);
}

void TForm1::DisableButtons() { SetConvertingControlsEnabled(false); }
void TForm1::EnableButtons() { SetConvertingControlsEnabled(true); }

void TForm1::EnableMainMenu(bool disable) {
  for (QMenu* menu : {File1, Options1, View1, Help1}) menu->menuAction()->setEnabled(!disable);
}

// ---- what the batch driver asks of the window

std::string TForm1::OutputFolderText() { return EditOutputFolder->text().toStdString(); }
std::string TForm1::OutputFormatText() { return Box(ComboOutputFormat).Text(); }
void TForm1::ClickBrowseForFolder() { ButtonBrowseForFolder->click(); }
void TForm1::SetProgressPosition(int position) { ProgressBar1->setValue(std::clamp(position, 0, 100)); }
void TForm1::SetFileSizeText(const QString& text) { StatusBar1Panels[1]->setText(text); }

void TForm1::ScrollToRow(int row) {
  const QModelIndex index = ListModel->index(row, 0);
  if (index.isValid()) ListView1->scrollTo(index);
}

bool TForm1::OverwriteOutput() { return options_->OverwriteOutput(); }
