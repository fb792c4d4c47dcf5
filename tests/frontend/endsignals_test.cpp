// Signals from outside reach the event loop; a conversion they interrupt is
// stopped as after a confirmed Stop and the program ends as a close ends it.
// Every signal goes to a child process (gtest's death tests re-run this
// program), never to the test runner.
#include "frontend/endsignals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "engine/decoder/ffdecoder.h"
#include "engine/encoder/ffencoder.h"
#include "frontend/dropdowncombo.h"
#include "frontend/joblist.h"
#include "frontend/mainwindow.h"
#include "frontend/qtmainthreadhost.h"
#include "tests/frontend/frontendfakes.h"
#include "tests/support/testmedia.h"

namespace {

namespace fs = std::filesystem;

TEST(EndSignals, TheFirstReachesTheEventLoopAndASecondEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int first, second;
  };
  for (const Case c : {Case{SIGTERM, SIGTERM}, Case{SIGINT, SIGTERM}, Case{SIGHUP, SIGINT}}) {
    SCOPED_TRACE(c.first);
    EXPECT_EXIT(
        {
          int woken = 0;
          TEndSignals ends([&woken] { ++woken; });
          raise(c.first);
          if (woken != 0) std::_Exit(2);  // the handler itself does no work
          if (!WaitFor([&woken] { return woken == 1; }, 10000)) std::_Exit(3);
          raise(c.second);
          std::_Exit(4);
        },
        ::testing::KilledBySignal(c.second), "");
  }
}

// The engine's encoder as the window has it, which holds the task at its gate
// once a few pictures are written and then calls onParked on the task's
// thread: the signal always finds the row converting, whatever the speed.
class TParkedEncoder : public TEncoderPort {
 public:
  explicit TParkedEncoder(std::function<void()> onParked) : onParked_(std::move(onParked)) {
    encoder_.OnProgress = [this](TObject*, const TProgressInfo& i) {
      if (onProgress_) onProgress_({i.TaskIndex, i.FrameNumber, i.CurrentSize, i.CurrentDuration, i.TotalDuration});
    };
    encoder_.OnTerminate = [this](TObject*, const TTerminateInfo& i) {
      if (onTerminate_) onTerminate_({i.TaskIndex, i.Finished, i.Exception, i.ExceptionMsg});
    };
    encoder_.OnOutputFrameHook = [this](TObject*, TFrameHookInfo& info) {
      if (info.FrameNumber != 10) return;
      encoder_.Pause();
      onParked_();
    };
  }
  bool LoadAVLib(const std::string& folder) override { return encoder_.LoadAVLib(folder); }
  std::string LastErrMsg() const override { return encoder_.LastErrMsg(); }
  int AddTask(const std::string& fileName, TInputOptions& options) override {
    return encoder_.AddTask(fileName, &options);
  }
  bool SetOutputFile(int taskIndex, const std::string& fileName, TOutputOptions& options) override {
    output = fileName;
    options.FrameOutputHook = true;
    return encoder_.SetOutputFile(taskIndex, fileName, &options);
  }
  void RemoveTask(int taskIndex) override { encoder_.RemoveTask(taskIndex); }
  void ClearTasks() override { encoder_.ClearTasks(); }
  void Start(int threadCount) override { encoder_.Start(threadCount); }
  void Pause() override { encoder_.Pause(); }
  void Resume() override { encoder_.Resume(); }
  void Stop(bool wait) override { encoder_.Stop(wait); }
  void SetHandlers(TEncoderProgressHandler onProgress, TEncoderTerminateHandler onTerminate) override {
    onProgress_ = std::move(onProgress);
    onTerminate_ = std::move(onTerminate);
  }

  std::string output;

 private:
  std::function<void()> onParked_;
  TEncoderProgressHandler onProgress_;
  TEncoderTerminateHandler onTerminate_;
  TFFEncoder encoder_;  // last member: goes first, before the forwarders' targets
};

class TCountingOptions : public TOptionsSeam {
 public:
  bool OverwriteOutput() override { return false; }
  int DropDownCount() override { return 25; }
  void SaveSettings() override { ++saves; }
  int saves = 0;
};

// The stop question as a real dialog holds it: its own event loop, which only
// the end of the program closes here; the signal comes while it is open.
class TSignalDuringQuestion : public TScriptedDialogs {
 public:
  TMsgResult MessageBox(QWidget* parent, const QString& text, const QString& caption, TMsgButtons kind) override {
    if (kind != TMsgButtons::YesNo) return TScriptedDialogs::MessageBox(parent, text, caption, kind);
    messages.push_back({kind, caption, text});
    raise(SIGTERM);
    QEventLoop().exec();
    return TMsgResult::No;
  }
};

// Converts one clip to MP4 in a window wired as the program wires it, sends
// itself SIGTERM while the row converts, and says what it sees after the event
// loop: the row's result, the settings saves and whether the output opens.
[[noreturn]] void SignalledConversion(bool duringQuestion) {
  LoadMediaLibrariesForTest();
  const fs::path folder = fs::temp_directory_path() / ("vq-endsignals-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  TQtMainThreadHost host;
  TSignalDuringQuestion dialogs;
  TScopedDialogService scoped(dialogs);
  TForm1* window = nullptr;
  auto encoder = std::make_unique<TParkedEncoder>([duringQuestion, &window] {
    if (duringQuestion)
      QMetaObject::invokeMethod(window, [window] { window->ButtonStopConvert->click(); }, Qt::QueuedConnection);
    else
      raise(SIGTERM);
  });
  auto options = std::make_unique<TCountingOptions>();
  TParkedEncoder* parked = encoder.get();
  TCountingOptions* saved = options.get();
  TFormParts parts;
  parts.encoder = std::move(encoder);
  parts.options = std::move(options);
  parts.player = std::make_unique<TFakePlayer>();
  TForm1 form(std::move(parts));
  window = &form;
  TEndSignals ends([&form] { form.CloseOnSignal(); });
  form.show();
  const int mp4 = form.ComboOutputFormat->findText(QStringLiteral("MP4 - MPEG4 Video (*.mp4)"));
  if (mp4 < 0) std::_Exit(5);
  form.ComboOutputFormat->setCurrentIndex(mp4);
  emit form.ComboOutputFormat->activated(mp4);
  form.EditOutputFolder->setText(QString::fromStdString(folder.string()));
  dialogs.filesToOpen = {QString::fromStdString(TestMedia("pcm5s.avi"))};
  form.ButtonAddFile->click();
  form.ButtonConvert->click();
  // A signal that ends nothing must fail the test, not hang it.
  QTimer::singleShot(60000, [] { std::_Exit(6); });
  const int code = QCoreApplication::exec();

  const char* output = "gone";
  if (parked->output.empty()) {
    output = "never set";
  } else if (fs::exists(parked->output)) {
    TFFDecoder decoder;
    output = decoder.LoadFile(parked->output) ? "opens" : "does not open";
  }
  std::fprintf(stderr, "exec %d, row %s, saved %d, questions %d, output %s\n", code,
               JobCell(*form.ListModel, 0, jcProgress).toStdString().c_str(), saved->saves,
               int(dialogs.messages.size()), output);
  fs::remove_all(folder);
  std::_Exit(0);
}

TEST(EndSignals, ConversionIsStoppedAndTheWindowClosedWithItsSettings) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SignalledConversion(false), ::testing::ExitedWithCode(0),
              "exec 0, row Abort, saved 1, questions 0, output opens");
}

TEST(EndSignals, ASignalWhileTheStopQuestionIsOpenStillEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SignalledConversion(true), ::testing::ExitedWithCode(0),
              "exec 0, row Abort, saved 1, questions 1, output opens");
}

}  // namespace
