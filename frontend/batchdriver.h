// The batch driver: converts the checked rows of the job list one after the
// other, one encoder task per row, moving on from a 50 ms timer once the
// encoder has gone idle.
#pragma once

#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "frontend/encoderport.h"
#include "frontend/formstate.h"
#include "frontend/probeport.h"

class QStandardItemModel;
class QWidget;

// What the driver needs of the window besides the state and the job list.
class TBatchWindow {
 public:
  virtual ~TBatchWindow() = default;
  virtual QWidget* DialogParent() = 0;
  virtual std::string OutputFolderText() = 0;
  virtual std::string OutputFormatText() = 0;
  // Opens the folder dialog as the folder button does.
  virtual void ClickBrowseForFolder() = 0;
  virtual void DisableButtons() = 0;
  virtual void EnableButtons() = 0;
  // Positions outside 0..100 are clamped by the window.
  virtual void SetProgressPosition(int position) = 0;
  virtual void SetFileSizeText(const QString& text) = 0;
  virtual void ScrollToRow(int row) = 0;
  // The options dialog's overwrite box.
  virtual bool OverwriteOutput() = 0;
  // Where the program keeps its media libraries.
  virtual std::string ProgramFolder() = 0;
};

// First name stem + ext, stem + "-1" + ext, ... that taken() refuses; the
// stem is baseName without its extension.
std::string MakeUniqueFileName(const std::string& baseName, const std::string& ext,
                               const std::function<bool(const std::string&)>& taken);
// The same, refusing names of existing files.
std::string MakeUniqueFileName(const std::string& baseName, const std::string& ext);

// "File Size : N MBytes", N the size in millions of bytes, halves to even.
QString FileSizeText(int64_t bytes);

class TBatchDriver {
 public:
  TBatchDriver(TFormState& state, QStandardItemModel& jobs, TBatchWindow& window, TEncoderPort& encoder,
               TProbePort& probe);
  ~TBatchDriver();
  TBatchDriver(const TBatchDriver&) = delete;
  TBatchDriver& operator=(const TBatchDriver&) = delete;

  void ButtonConvertClick();
  void ButtonStopConvertClick();
  // A stop asked from outside the window (a signal): the batch ends as after a
  // confirmed Stop, with no question, also while the question is open.
  void StopWithoutQuestion();
  void TimerConvertAgainTimer();
  void ZorvexProgress(const TEncoderProgress& info);
  void ZorvexTerminate(const TEncoderTermination& info);

  QTimer& TimerConvertAgain() { return timer_; }
  // Detaches from the encoder's events (the window's destructor does this first).
  void Detach();

 private:
  void ConvertNextFile();
  void ConvertAgain() { ConvertNextFile(); }
  // The row's result when it cannot be converted: cell, idle, timer on.
  void FinishRow(const QString& result);
  // A "Fail" row, with its reason in the log.
  void FailRow(const std::string& reason);
  void LogRowFailure(const std::string& reason);
  std::string OutputFileName(const std::string& input, const std::string& ext);
  void SetUpOptions(const std::string& sourceSize, TAVRational sourceRate, bool probed);
  void EndOfBatch();
  // What a confirmed Stop does after the question.
  void EndStoppedBatch();
  // The output folder went while the batch ran.
  void EndBatchForMissingFolder();

  TFormState& state_;
  QStandardItemModel& jobs_;
  TBatchWindow& window_;
  TEncoderPort& encoder_;
  TProbePort& probe_;
  QTimer timer_;
  // A started run whose all-tasks report has not come yet: the next row
  // waits for it, since the encoder refuses to clear tasks before.
  bool awaitingFinalReport_ = false;
  // Outputs this batch has handed to the encoder: never given out twice.
  std::set<std::string> batchOutputs_;
  // The running row's output.
  std::string currentOutput_;
  // The window is in its converting state.
  bool batchOn_ = false;
  // Counts stopped batches: a stop question that returns after another stop
  // ended the batch has nothing left to do.
  uint64_t stops_ = 0;
};
