// A row that fails says why on standard error: the program's own window,
// batch driver, engine and log writer, in a child process whose standard
// error the test reads.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLineEdit>
#include <QStandardItemModel>
#include <QToolButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/services/stderrlog.h"
#include "frontend/joblist.h"
#include "frontend/mainwindow.h"
#include "frontend/qtmainthreadhost.h"
#include "tests/frontend/frontendfakes.h"
#include "tests/support/testmedia.h"

namespace {

constexpr const char* kChildFolder = "VQ_FAILURE_REASON_CHILD_FOLDER";
constexpr const char* kSelf = "FailureReason.AFailingRowSaysWhyOnStandardError";
// Small enough that converting the clip runs into it.
constexpr rlim_t kOutputLimit = 32 * 1024;

// The child: a broken input that cannot be added, and a clip whose output
// outgrows the file size limit while the worker writes it.
void ConvertTwoFailingRows(const std::string& folder) {
  WriteLogTo(stderr, llWarning);
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{kOutputLimit, kOutputLimit};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

  TQtMainThreadHost host;
  TScriptedDialogs dialogs;
  TScopedDialogService scoped(dialogs);
  TFormParts parts;
  parts.options = std::make_unique<TDefaultOptions>();
  TForm1 form(std::move(parts));
  ASSERT_TRUE(form.Created());
  form.show();
  dialogs.filesToOpen = {QString::fromStdString(TestMedia("notmedia.avi")),
                         QString::fromStdString(TestMedia("av.avi"))};
  form.ButtonAddFile->click();
  ASSERT_TRUE(WaitFor([&] { return form.ListModel->rowCount() == 2; }));
  form.EditOutputFolder->setText(QString::fromStdString(folder));
  form.ButtonConvert->click();
  ASSERT_TRUE(WaitFor([&] { return dialogs.Count("All Conversions Completed") == 1; }, 60000));
  EXPECT_EQ(JobCell(*form.ListModel, 0, jcProgress), "Fail");
  EXPECT_EQ(JobCell(*form.ListModel, 1, jcProgress), "Fail");
}

// Runs this test again as a child and returns what it wrote to standard error.
std::string ChildStandardError(const std::string& folder, int& status) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    setenv(kChildFolder, folder.c_str(), 1);
    const std::string filter = std::string("--gtest_filter=") + kSelf;
    execl("/proc/self/exe", "frontend_tests", filter.c_str(), nullptr);
    _exit(127);
  }
  close(pipeFds[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (;;) {
    pollfd readable{pipeFds[0], POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&readable, 1, int(left.count())) <= 0) {
      kill(child, SIGKILL);
      text += "\n(the child did not finish)";
      break;
    }
    char buffer[4096];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  close(pipeFds[0]);
  waitpid(child, &status, 0);
  return text;
}

TEST(FailureReason, AFailingRowSaysWhyOnStandardError) {
  if (const char* folder = std::getenv(kChildFolder)) {
    ConvertTwoFailingRows(folder);
    return;
  }
  char folder[] = "/tmp/vq-failure-reason-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  int status = -1;
  const std::string text = ChildStandardError(folder, status);
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  for (const char* input : {"notmedia.avi", "av.avi"}) {
    const std::string line = " error Conversion of \"" + TestMedia(input) + "\" failed: ";
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << input << "\n" << text;
    const std::string reason = text.substr(at + line.size(), text.find('\n', at) - at - line.size());
    EXPECT_FALSE(reason.empty()) << input;
  }
}

}  // namespace
