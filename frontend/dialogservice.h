// Every message box, open and folder dialog and shell call of the front end
// goes through this service, so tests can answer them.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;
namespace vq::shellfolders {
class TBrowseDialog;
}

// The kinds of message the front end shows.
enum class TMsgButtons {
  Ok,        // information box with its caption and one OK button
  YesNo,     // question with Yes and No
  Plain,     // plain box captioned with the application's title
  OkDialog,  // information dialog with one OK button and the standard caption
};
enum class TMsgResult { Ok, Yes, No };

class TDialogService {
 public:
  virtual ~TDialogService() = default;

  virtual TMsgResult MessageBox(QWidget* parent, const QString& text, const QString& caption,
                                TMsgButtons buttons = TMsgButtons::Ok) = 0;
  // Chosen files; empty when cancelled.
  virtual QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& folder,
                                       const QString& filter) = 0;
  // Runs the folder-browse dialog: true when the user chose a folder, which is
  // then the dialog's FolderName.
  virtual bool BrowseForFolder(vq::shellfolders::TBrowseDialog& dialog) = 0;
  // Opens a document, folder, web address or "mailto:" link with the desktop's handler.
  virtual bool OpenUrl(const QString& url) = 0;
  // Ends the application at once with the code: no close request, so no
  // close rule and no settings saved.
  virtual void Exit(int code);
};

// The service in use: Qt's dialogs unless a test installed its own.
TDialogService& DialogService();
// Qt's own, whatever is installed.
TDialogService& QtDialogService();
// Installs a service (not owned); nullptr restores Qt's.
void SetDialogService(TDialogService* service);

// Installs a service for one scope and restores the previous one.
class TScopedDialogService {
 public:
  explicit TScopedDialogService(TDialogService& service);
  ~TScopedDialogService();
  TScopedDialogService(const TScopedDialogService&) = delete;
  TScopedDialogService& operator=(const TScopedDialogService&) = delete;

 private:
  TDialogService* previous_;
};
