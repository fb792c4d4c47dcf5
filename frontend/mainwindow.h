// The main window of Vidquill: the job list, the output folder and format,
// the settings lists in an advanced and a simple view, the batch buttons and
// the preview. The batch itself is the driver's; this window owns it.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "frontend/batchdriver.h"
#include "frontend/encoderport.h"
#include "frontend/formstate.h"
#include "frontend/optionsseam.h"
#include "frontend/playerport.h"
#include "frontend/probeport.h"
#include "frontend/qtchoicebox.h"
#include "player/ui/sdlhostwidget.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QRect;
class QSlider;
class QStandardItemModel;
class QTableView;
class QToolButton;
class TDropDownComboBox;
class TForm4;

namespace vq::shellfolders {
class TBrowseDialog;
}  // namespace vq::shellfolders
namespace vq::workthread {
class TWorkThread;
class TWorkExecuteThread;
}  // namespace vq::workthread

// The window's working parts; empty ones get the engine's (tests pass fakes).
// Without options the window makes its options dialog, which loads the saved
// settings.
struct TFormParts {
  std::unique_ptr<TEncoderPort> encoder;
  std::unique_ptr<TProbePort> probe;
  std::unique_ptr<TOptionsSeam> options;
  std::unique_ptr<TPlayerPort> player;
};

class TForm1 : public QMainWindow, private TBatchWindow {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  explicit TForm1(TFormParts parts, QWidget* parent = nullptr);
  ~TForm1() override;

  // False when the media libraries could not be loaded: the user was told and
  // the application was told to end, so the window must not be shown.
  bool Created() const { return created_; }

  TFormState& State() { return state_; }

  // The program is told to end from outside (a signal): a running batch stops
  // as after a confirmed Stop, the window closes as the user's close does, and
  // every event loop ends, an open dialog's too.
  void CloseOnSignal();
  TBatchDriver& Driver() { return *driver_; }

  // Controls, named as the product names them.
  QToolButton* ButtonAddFile;
  QToolButton* ButtonRemove;
  QToolButton* ButtonClear;
  QToolButton* ButtonStopConvert;
  QToolButton* ButtonConvert;
  QLineEdit* EditOutputFolder;
  QToolButton* ButtonBrowseForFolder;
  TDropDownComboBox* ComboOutputFormat;
  QTableView* ListView1;
  QStandardItemModel* ListModel;
  QGroupBox* GroupBox1;
  QGroupBox* GroupBox2;
  QGroupBox* GroupBox3;
  QGroupBox* GroupBox4;
  QGroupBox* GroupBox3AspectRatio;
  QComboBox* ComboVideoCodec;
  QComboBox* ComboVideoSize;
  QComboBox* ComboVideoBitrate;
  QComboBox* ComboVideoFramerate;
  QComboBox* ComboAudioCodec;
  QComboBox* ComboAudioBitrate;
  QComboBox* ComboAudioChannels;
  QComboBox* ComboSamplingRate;
  QSlider* TrackBar1;
  QLabel* LabelVolume;
  QComboBox* ComboBoxVideoQuality;
  QComboBox* ComboBoxVideoSize;
  QComboBox* ComboBoxVideoFramerate;
  QComboBox* ComboBoxAudioQuality;
  QComboBox* ComboBoxAudioChannels;
  QSlider* TrackBar2;
  QLabel* LabelTrackBar2;
  QComboBox* ComboLetterBox;
  QComboBox* ComboAspectRatio;
  QProgressBar* ProgressBar1;
  QToolButton* ButtonStopSmall;
  TSdlHostWidget* PanelPlay;
  QToolButton* SpeedButtonPLAY;
  QToolButton* SpeedButtonPAUSE;
  QToolButton* SpeedButtonSTOP;
  QLabel* StatusBar1Panels[3];
  QMenu* PopupListView1;
  QMenu* File1;
  QMenu* Options1;
  QMenu* View1;
  QMenu* Help1;
  QAction* CheckAllItems1;
  QAction* UncheckAllItems1;
  QAction* DeleteSelectedItem1;
  QAction* ClearAllItems1;
  QAction* PlayThisVideo1;
  QAction* StopPlaying1;
  QAction* AddFiles1;
  QAction* Convert1;
  QAction* Exit1;
  QAction* SetGeneralOptions1;
  QAction* UseSimpleView1;
  QAction* UseAdvanceView2;
  QAction* OpenHelpFile1;
  QAction* VisitOurWebsite1;
  QAction* About1;
  // Adding runs in its start event, in the main thread; its worker has no work.
  vq::workthread::TWorkThread* WorkThread1;
  // The output folder's browse dialog, run through the dialog service.
  vq::shellfolders::TBrowseDialog* BrowseForFolder1;
  // The open dialog's file types, as the window's creation sets them.
  QString OpenDialog1Filter;
  // The options dialog; none when options were given or the libraries failed to load.
  TForm4* Form4 = nullptr;

  // The lists as the presets and the driver see them.
  TQtChoiceBox& Box(QComboBox* combo);

  // Handlers.
  void ButtonAddFileClick();
  void WorkThread1Start(QObject* Sender, vq::workthread::TWorkExecuteThread* Thread, void*& Data);
  void DeleteSelectedItem1Click();
  void ClearAllItems1Click();
  void CheckAllItems1Click();
  void UncheckAllItems1Click();
  void ButtonBrowseForFolderClick();
  void ButtonStopSmallClick();
  void AddFiles1Click();
  void Convert1Click();
  void Exit1Click();
  void SetGeneralOptions1Click();
  void About1Click();
  void OpenHelpFile1Click();
  // The help page the entry above opens: beside the program.
  static QString HelpFilePath();
  void VisitOurWebsite1Click();
  void ComboOutputFormatChange();
  void ComboOutputFormatDropDown();
  void ComboVideoCodecChange();
  void UseSimpleView1Click();
  void UseAdvanceView2Click();
  void AdvanceSimpleSettings();
  // Shows the simple or the advanced groups with the shown bar at 100%.
  void SwitchSettingsView(bool simple);
  void ComboBoxVideoQualityChange();
  void ComboBoxAudioQualityChange();
  void TrackBar1Change();
  void TrackBar2Change();
  void SpeedButtonPLAYClick();
  void SpeedButtonPAUSEClick();
  void SpeedButtonSTOPClick();
  void Player1State(vq::player::TPlayState state);

  // The converting state.
  void DisableButtons() override;
  void EnableButtons() override;
  void EnableMainMenu(bool disable);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool FormCreate();
  void BuildControls();
  void BuildButtonBar(QWidget* client);
  void BuildFolderBar(QWidget* client);
  void BuildJobList(QWidget* client);
  void BuildAdvancedSettings(QWidget* client, const QRect& videoPlace, const QRect& audioPlace);
  void BuildSimpleSettings(QWidget* client, const QRect& videoPlace, const QRect& audioPlace);
  void BuildGeneralSettings(QWidget* client);
  void BuildProgressAndPreview(QWidget* client);
  void BuildStatusBar();
  void BuildMenus();
  void ConnectHandlers();
  void AddFilesToList();
  void WaitForEndOfEarlierAdd();
  void SetConvertingControlsEnabled(bool enabled);
  void CarryQualityLevels();
  int DropDownCount();
  std::string ProgramFolderPath() const;

  // TBatchWindow
  QWidget* DialogParent() override { return this; }
  std::string OutputFolderText() override;
  std::string OutputFormatText() override;
  void ClickBrowseForFolder() override;
  void SetProgressPosition(int position) override;
  void SetFileSizeText(const QString& text) override;
  void ScrollToRow(int row) override;
  bool OverwriteOutput() override;
  std::string ProgramFolder() override { return ProgramFolderPath(); }

  TFormState state_;
  std::unique_ptr<TEncoderPort> encoder_;
  std::unique_ptr<TProbePort> probe_;
  std::unique_ptr<TOptionsSeam> options_;
  // The preview player (Player1).
  std::unique_ptr<TPlayerPort> player_;
  std::vector<std::unique_ptr<TQtChoiceBox>> boxes_;
  std::unique_ptr<TBatchDriver> driver_;
  bool created_ = false;
  bool shown_ = false;
  bool simpleView_ = false;
};
