#include <QApplication>
#include <clocale>
#include <cstdlib>

#include "engine/binding/startup.h"
#include "engine/services/stderrlog.h"
#include "engine/ui/aboutbox.h"
#include "engine/ui/previewwindow.h"
#include "frontend/application.h"
#include "frontend/endsignals.h"
#include "frontend/mainwindow.h"
#include "frontend/qtmainthreadhost.h"

int main(int argc, char** argv) {
  // The preview panel is drawn by SDL into a native X11 window.
  setenv("QT_QPA_PLATFORM", "xcb", 0);
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Tolvane"));
  QCoreApplication::setApplicationName(QStringLiteral("Vidquill"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Vidquill"));
  // Qt adopts the user's locale; the media libraries parse numbers with the C
  // functions, which must keep reading a point.
  std::setlocale(LC_NUMERIC, "C");

  // Before anything can start SDL, which takes these signals only while they
  // have no handler.
  TForm1* mainWindow = nullptr;
  TEndSignals endSignals([&mainWindow] {
    if (mainWindow) {
      mainWindow->CloseOnSignal();
    } else {
      TerminateApplication();
      QCoreApplication::exit(0);
    }
  });

  // No window shows the log: standard error is where a failure says why.
  WriteLogTo(stderr, LogLevelOfEnvironment(std::getenv("VIDQUILL_LOG")));
  Startup();
  int result = 1;
  {
    TQtMainThreadHost mainThreadHost;
    InstallAboutPresenter();
    InstallPreviewPresenter();
    TForm1 form1;
    if (form1.Created() && !ApplicationTerminated()) {
      mainWindow = &form1;
      form1.show();
      result = app.exec();
      mainWindow = nullptr;
    }
  }
  Shutdown();
  return result;
}
