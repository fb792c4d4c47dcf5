#include "frontend/mainwindow.h"

#include <QCoreApplication>
#include <QtGlobal>

#include "engine/ffload.h"
#include "frontend/application.h"
#include "frontend/dialogservice.h"

namespace {

const QString kProductName = QStringLiteral("Vidquill");
constexpr int kClientWidth = 760;
constexpr int kClientHeight = 513;

}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("Form1"));
  created_ = FormCreate();
}

TForm1::~TForm1() = default;

bool TForm1::FormCreate() {
  // The libraries shipped beside the program win over the system's copies.
  FFLoader().SetLibraryPath(QCoreApplication::applicationDirPath().toStdString());
  if (!FFLoader().Load(TLibraries::All())) {
    qWarning("%s", FFLoader().LastErrMsg().c_str());
    DialogService().MessageBox(nullptr, QStringLiteral("Some files are missing. Please re-install this software"),
                               QStringLiteral("Information"));
    TerminateApplication();
    return false;
  }
  setWindowTitle(kProductName);
  setFixedSize(kClientWidth, kClientHeight);
  return true;
}
