#include "frontend/dialogservice.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QUrl>

#include "frontend/opendialog.h"
#include "shellfolders/browsedialog.h"

namespace {

class TQtDialogService : public TDialogService {
 public:
  TMsgResult MessageBox(QWidget* parent, const QString& text, const QString& caption, TMsgButtons buttons) override {
    switch (buttons) {
      case TMsgButtons::YesNo:
        return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes
                   ? TMsgResult::Yes
                   : TMsgResult::No;
      case TMsgButtons::Plain: {
        QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok,
                        parent);
        box.exec();
        return TMsgResult::Ok;
      }
      case TMsgButtons::OkDialog:
        QMessageBox::information(parent, caption.isEmpty() ? QStringLiteral("Information") : caption, text);
        return TMsgResult::Ok;
      case TMsgButtons::Ok:
        break;
    }
    QMessageBox::information(parent, caption, text);
    return TMsgResult::Ok;
  }

  QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& folder,
                               const QString& filter) override {
    TOpenFilesDialog dialog(parent, caption, folder, filter);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
  }

  bool BrowseForFolder(vq::shellfolders::TBrowseDialog& dialog) override { return dialog.Execute(); }

  bool OpenUrl(const QString& url) override {
    // Plain paths are files; anything with a scheme is handed over as it is.
    const QUrl parsed = QUrl::fromUserInput(url, QString(), QUrl::AssumeLocalFile);
    return QDesktopServices::openUrl(parsed);
  }
};

}  // namespace

void TDialogService::Exit(int code) {
  // quit() would send a close request first; exit() leaves the loop as it is.
  QCoreApplication::exit(code);
}

namespace {

TDialogService*& Installed() {
  static TDialogService* installed = nullptr;
  return installed;
}

}  // namespace

TDialogService& QtDialogService() {
  static TQtDialogService qtService;
  return qtService;
}

TDialogService& DialogService() {
  TDialogService* installed = Installed();
  return installed ? *installed : QtDialogService();
}

void SetDialogService(TDialogService* service) {
  Installed() = service;
}

TScopedDialogService::TScopedDialogService(TDialogService& service) : previous_(Installed()) {
  SetDialogService(&service);
}

TScopedDialogService::~TScopedDialogService() {
  SetDialogService(previous_);
}
