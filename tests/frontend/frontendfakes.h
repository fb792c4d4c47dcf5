// Fakes the front-end tests share: the dialog service, the encoder and the
// probe, each scripted by the test and recording what it was asked.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontend/dialogservice.h"
#include "frontend/encoderport.h"
#include "frontend/playerport.h"
#include "frontend/probeport.h"
#include "shellfolders/browsedialog.h"

class TScriptedDialogs : public TDialogService {
 public:
  struct Message {
    TMsgButtons kind;
    QString caption, text;
  };

  TMsgResult MessageBox(QWidget*, const QString& text, const QString& caption, TMsgButtons kind) override {
    messages.push_back({kind, caption, text});
    if (kind != TMsgButtons::YesNo) return TMsgResult::Ok;
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text.toStdString();
      return TMsgResult::No;
    }
    const TMsgResult answer = answers.front();
    answers.pop_front();
    return answer;
  }
  QStringList GetOpenFileNames(QWidget*, const QString&, const QString&, const QString& filter) override {
    lastFilter = filter;
    ++openDialogs;
    if (duringOpenDialog) duringOpenDialog();
    return filesToOpen;
  }
  // Answers with folderToChoose (empty: cancelled), or lets the real dialog run.
  bool BrowseForFolder(vq::shellfolders::TBrowseDialog& dialog) override {
    ++folderDialogs;
    folderOpenedAt = dialog.FolderName();
    if (realFolderDialog) return QtDialogService().BrowseForFolder(dialog);
    if (folderToChoose.isEmpty()) return false;
    dialog.SetFolderName(folderToChoose);
    return true;
  }
  // Records the request; answers whether a program showed it.
  bool OpenUrl(const QString& url) override {
    opened.push_back(url);
    return urlShown;
  }
  void Exit(int code) override { exitCodes.push_back(code); }

  int Count(const QString& text) const {
    int n = 0;
    for (const Message& m : messages) n += m.text == text;
    return n;
  }

  std::vector<Message> messages;
  std::deque<TMsgResult> answers;
  QStringList filesToOpen;
  std::function<void()> duringOpenDialog;
  QString lastFilter;
  int openDialogs = 0;
  QString folderToChoose;
  bool realFolderDialog = false;
  QString folderOpenedAt;
  int folderDialogs = 0;
  std::vector<QString> opened;
  bool urlShown = true;
  std::vector<int> exitCodes;
};

// An encoder that runs nothing: the test ends each started task by hand.
class TFakeEncoder : public TEncoderPort {
 public:
  struct Output {
    std::string input, file;
    TOutputOptions options;
  };

  bool LoadAVLib(const std::string&) override { return loadResult; }
  std::string LastErrMsg() const override { return "fake failure"; }
  int AddTask(const std::string& fileName, TInputOptions& options) override {
    log.push_back("AddTask");
    EXPECT_EQ(options.FileName, fileName);
    if (failAddFor.count(fileName)) return -1;
    inputs.push_back(fileName);
    return int(inputs.size()) - 1;
  }
  bool SetOutputFile(int taskIndex, const std::string& fileName, TOutputOptions& options) override {
    log.push_back("SetOutputFile");
    const std::string& input = inputs.at(size_t(taskIndex));
    if (failOutputFor.count(input)) return false;
    outputs.push_back({input, fileName, options});
    return true;
  }
  void RemoveTask(int taskIndex) override {
    log.push_back("RemoveTask");
    inputs.erase(inputs.begin() + taskIndex);
  }
  void ClearTasks() override {
    log.push_back("ClearTasks");
    if (working) throw std::runtime_error("Cannot ClearTasks while working.");
    inputs.clear();
  }
  void Start(int threadCount) override {
    log.push_back("Start(" + std::to_string(threadCount) + ")");
    if (startThrows) throw std::runtime_error("cannot start");
    working = running = true;
  }
  void Pause() override {
    log.push_back("Pause");
    if (pauseThrows) throw std::runtime_error("pause failed");
  }
  void Resume() override { log.push_back("Resume"); }
  void Stop(bool wait) override {
    log.push_back(wait ? "Stop(true)" : "Stop(false)");
    if (running) EndTask(false, false);
  }
  void SetHandlers(TEncoderProgressHandler p, TEncoderTerminateHandler t) override {
    onProgress = std::move(p);
    onTerminate = std::move(t);
  }

  // The running task ends; the all-done report follows unless held back. A
  // finished task leaves its file, as the engine does, when its folder is there
  // and nobody removed the file before the end was reported.
  void EndTask(bool finished = true, bool exception = false, bool holdFinal = false) {
    ASSERT_TRUE(running);
    running = false;
    if (finished && !exception && !outputs.empty() && !fileRemovedFor.count(outputs.back().input))
      std::ofstream(outputs.back().file).flush();
    if (onTerminate) onTerminate({0, finished, exception, exception ? "boom" : ""});
    if (!holdFinal) DeliverFinal();
  }
  void DeliverFinal() {
    working = false;
    if (onTerminate) onTerminate({-1, true, false, ""});
  }
  int Count(const std::string& entry) const { return int(std::count(log.begin(), log.end(), entry)); }

  bool loadResult = true;
  bool startThrows = false;
  bool pauseThrows = false;
  std::set<std::string> failAddFor, failOutputFor, fileRemovedFor;
  std::vector<std::string> inputs;
  std::vector<Output> outputs;
  std::vector<std::string> log;
  bool working = false, running = false;
  TEncoderProgressHandler onProgress;
  TEncoderTerminateHandler onTerminate;
};

// A probe answering from a table by file name; unknown files do not open.
class TFakeProbe : public TProbePort {
 public:
  struct Media {
    int width = 320, height = 240;
    bool video = true, audio = true;
    bool throws = false;
    TAVRational frameRate{25, 1};
    int64_t duration = -1;  // microseconds; -1 when unknown
    int rotation = 0;       // degrees clockwise players turn the pictures
  };
  bool LoadAVLib(const std::string&) override { return loadResult; }
  bool LoadFile(const std::string& fileName) override {
    const auto it = files.find(fileName);
    current = it == files.end() ? nullptr : &it->second;
    if (current && current->throws) throw std::runtime_error("probe failed");
    return current != nullptr;
  }
  int FirstVideoStreamIndex() override { return current && current->video ? 0 : -1; }
  int FirstAudioStreamIndex() override { return current && current->audio ? (current->video ? 1 : 0) : -1; }
  TVideoStreamInfo GetVideoStreamInfo(int) override {
    TVideoStreamInfo info;
    if (current && current->video) {
      info.Width = current->width;
      info.Height = current->height;
      info.FrameRate = current->frameRate;
      info.Rotation = current->rotation;
    }
    return info;
  }
  int64_t FileDuration() override { return current ? current->duration : -1; }

  bool loadResult = true;
  std::map<std::string, Media> files;
  const Media* current = nullptr;
};

// A player that plays nothing: the test reports its states by hand.
class TFakePlayer : public TPlayerPort {
 public:
  bool LoadAVLib(const std::string& folder, bool autoLoadSDL) override {
    log.push_back("LoadAVLib(" + folder + (autoLoadSDL ? ", true)" : ", false)"));
    return loadResult;
  }
  bool Open(const std::string& fileName, vq::player::HWND window, bool paused) override {
    log.push_back("Open(" + fileName + (paused ? ", paused)" : ")"));
    openedWindow = window;
    return openResult;
  }
  void TogglePause() override { log.push_back("TogglePause"); }
  void Stop(bool wait) override { log.push_back(wait ? "Stop(true)" : "Stop(false)"); }
  std::string LastErrMsg() const override { return "fake player failure"; }
  void SetOnState(TPlayerStateHandler handler) override { onState = std::move(handler); }
  void Report(vq::player::TPlayState state) {
    if (onState) onState(state);
  }

  bool loadResult = true;
  bool openResult = true;
  std::vector<std::string> log;
  vq::player::HWND openedWindow = 0;
  TPlayerStateHandler onState;
};

// Runs the event loop until done() or the time is up.
inline bool WaitFor(const std::function<bool()>& done, int milliseconds = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}
