// TBrowseDialog: the folder-browse dialog as a component its owner shapes
// (the folder shown first, headline, title, root folder, help, status line,
// edit box) and hears from (selection changes, validation, help, close).
// Everything runs in the main thread; Execute is modal.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "shellfolders/browseitem.h"
#include "shellfolders/browseoptions.h"

class QWidget;

namespace vq::shellfolders {

class TBrowseWindow;

class EShellFolders : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum THelpType { htKeyword, htContext };

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TBrowseSelChangeEvent = std::function<void(QObject* Sender, const QString& FolderName, const QString& DisplayName,
                                                 QString& StatusText, bool& OKEnabled)>;
// The item record stands where a shell would hand over its item identifiers.
using TBrowseSelChangeEventEx =
    std::function<void(QObject* Sender, const TBrowseItem& Item, QString& StatusText, bool& OKEnabled)>;
using TBrowseValidationFailedEvent = std::function<void(QObject* Sender, const QString& EditText, bool& CanClose)>;
using TBrowseHelpEvent = std::function<void(QObject* Sender, bool& Cancel)>;

class TBrowseDialog : public QObject {
  Q_OBJECT

 public:
  // A widget owner is the dialog's parent window.
  explicit TBrowseDialog(QObject* AOwner = nullptr);
  ~TBrowseDialog() override;

  // Shows the dialog modally; True when the user chose a folder, which is then
  // in FolderName and DisplayName. Raises EShellFolders when the root folder
  // cannot be had here, before anything is shown.
  bool Execute();

  // Before Execute: the folder selected first. After a confirmed Execute: the
  // chosen folder's path.
  QString FolderName() const { return FFolderName; }
  void SetFolderName(const QString& Value) { FFolderName = Value; }
  QString Headline() const { return FHeadline; }
  void SetHeadline(const QString& Value) { FHeadline = Value; }
  // The window's caption; empty gives "Browse For Folder".
  QString Title() const { return FTitle; }
  void SetTitle(const QString& Value) { FTitle = Value; }
  // A special-folder identifier for the tree's root; 0 is the whole file system.
  // Raises EShellFolders "Invalid special folder ID" for a value that names
  // none, keeping the old one.
  int32_t RootFolderID() const { return FRootFolderID; }
  void SetRootFolderID(int32_t Value);
  TBrowseDlgOptions Options() const { return FOptions; }
  void SetOptions(TBrowseDlgOptions Value) { FOptions = Value; }
  int32_t HelpContext() const { return FHelpContext; }
  void SetHelpContext(int32_t Value) { FHelpContext = Value; }
  QString HelpKeyword() const { return FHelpKeyword; }
  void SetHelpKeyword(const QString& Value) { FHelpKeyword = Value; }
  THelpType HelpType() const { return FHelpType; }
  void SetHelpType(THelpType Value) { FHelpType = Value; }
  // After a confirmed Execute: the chosen folder's display name.
  QString DisplayName() const { return FDisplayName; }
  // The dialog window while it is shown; none otherwise.
  QWidget* Handle() const;

  TNotifyEvent OnInitialise;
  TBrowseSelChangeEvent OnSelChange;
  TBrowseSelChangeEventEx OnSelChangeEx;
  TNotifyEvent OnClose;
  TBrowseValidationFailedEvent OnValidationFailed;
  TBrowseHelpEvent OnHelp;

 protected:
  // F1 (without boContextHelp) and the help button.
  virtual void DoHelp();
  virtual void SelChanged(const TBrowseItem& Item);
  bool HelpAvailable() const;

 private:
  QString ResolveRoot() const;
  void InitDialog(const QString& Root);
  bool ValidationFailed(const QString& EditText);
  TBrowseItem ItemOf(const QString& Path, const QString& TreeName) const;

  QString FFolderName;
  QString FHeadline;
  QString FTitle;
  int32_t FRootFolderID = 0;
  TBrowseDlgOptions FOptions{boContextHelp, boDirsOnly};
  int32_t FHelpContext = 0;
  QString FHelpKeyword;
  THelpType FHelpType = htContext;
  QString FDisplayName;
  QPointer<TBrowseWindow> FWindow;
};

}  // namespace vq::shellfolders
