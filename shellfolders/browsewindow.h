// The folder-browse window: a headline, an optional status line, the folder
// tree, an optional edit box and hint, and the buttons. The tree lists each
// folder in the model's own thread, so a huge or slow folder never blocks it.
// TBrowseDialog runs it; it reports to its owner through the callbacks below.
#pragma once

#include <QDialog>
#include <QSet>
#include <QString>
#include <functional>

#include "shellfolders/browseoptions.h"

class QFileSystemModel;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTreeView;

namespace vq::shellfolders {

class TButtonBar;
class TFolderNameDelegate;

class TBrowseWindow : public QDialog {
  Q_OBJECT

 public:
  TBrowseWindow(QWidget* Owner, const TBrowseFeatures& Features, const QString& Headline, const QString& RootPath);
  ~TBrowseWindow() override;

  // The current item changed (to none: an empty path).
  std::function<void(const QString& Path, const QString& TreeName)> OnCurrentChanged;
  // Typed text names no folder; the answer is whether the window may close
  // (as cancelled).
  std::function<bool(const QString& EditText)> OnValidationFailed;
  std::function<void()> OnHelp;

  // Makes the folder current and keeps it in view while its parents load.
  void Select(const QString& Path);
  QString RootPath() const { return FRootPath; }
  // The folder chosen now: the tree's current item, or an existing folder
  // the model dropped from under it while the model has not listed it again.
  QString CurrentPath() const;
  QString TreeName(const QString& Path) const;
  void SetOKEnabled(bool Enabled);
  void SetStatusText(const QString& Text);
  // Old style: "&Help" takes Cancel's place, Cancel OK's, and OK moves left.
  void AddHelpButton(bool Enabled);
  // After an accepted run: the folder chosen.
  QString ChosenPath() const { return FChosenPath; }
  // Whether the model has finished listing the folder.
  bool IsListed(const QString& Path) const { return FListed.contains(Path); }

  QTreeView* Tree() const { return FTree; }
  QFileSystemModel* Model() const { return FModel; }
  QLabel* HeadlineLabel() const { return FHeadline; }
  QLabel* StatusLabel() const { return FStatus; }  // none unless the features ask
  QLineEdit* EditBox() const { return FEditBox; }
  QLabel* HintLabel() const { return FHint; }
  QPushButton* MakeFolderButton() const { return FMakeFolder; }
  QPushButton* OKButton() const { return FOK; }
  QPushButton* CancelButton() const { return FCancel; }
  QPushButton* HelpButton() const { return FHelp; }
  // A button's left edge in the bar, counted from the bar's right edge.
  int ButtonLeft(QPushButton* Button) const;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  void BuildTree();
  void BuildButtons();
  // Selects the item for the user and keeps it in view.
  void MakeCurrent(const QModelIndex& Index);
  void CurrentChanged();
  void TreeCurrentChanged();
  void RowsAboutToBeRemoved(const QModelIndex& Parent, int First, int Last);
  void RowsInserted(const QModelIndex& Parent, int First, int Last);
  QString TreePath() const;
  void OKClicked();
  void MakeFolderClicked();
  void DirectoryLoaded(const QString& Path);
  void KeepCurrentInView();
  // A new folder's name editor, while open.
  QLineEdit* NameEditor() const;
  // Ends an open name editor: true when the folder got the name (or no editor
  // is open); false when another item has that name: the user is told and the
  // editor stays open with it.
  bool FinishRename();
  // The path of the item other than Folder that has Name in Folder's parent.
  QString TakenBy(const QModelIndex& Folder, const QString& Name) const;
  // Whether a name the tree hands to the model must be refused; the refusal
  // is told, and the editor opened again, once the tree has closed it.
  bool RefuseLate(const QModelIndex& Folder, const QString& Name);
  void TellNameTaken(const QModelIndex& Folder, const QString& Taken);
  // The edit box shows the current item's name; OK with that text chooses the item.
  void SetEditText(const QString& Text);
  QString TypedFolder(const QString& Text) const;

  TBrowseFeatures FFeatures;
  QString FRootPath;
  QFileSystemModel* FModel = nullptr;
  QSortFilterProxyModel* FProxy = nullptr;
  QTreeView* FTree = nullptr;
  TFolderNameDelegate* FNames = nullptr;
  QLabel* FHeadline = nullptr;
  QLabel* FStatus = nullptr;
  QLineEdit* FEditBox = nullptr;
  QLabel* FHint = nullptr;
  TButtonBar* FButtons = nullptr;
  QPushButton* FMakeFolder = nullptr;
  QPushButton* FOK = nullptr;
  QPushButton* FCancel = nullptr;
  QPushButton* FHelp = nullptr;
  QString FEditShown;
  QString FChosenPath;
  QSet<QString> FListed;
  // The folder the tree was on when the model dropped its row while the
  // folder still exists: the model's listings come from another thread, and
  // one read before a rename can arrive after it. Kept until the model lists
  // the folder again or the user picks another.
  QString FHeld;
  // The model is removing rows: the tree's current item moving now is the
  // tree's doing, not the user's.
  bool FRemoving = false;
  // Set when a folder is selected for the user; ends when the user scrolls.
  bool FKeepInView = false;
  // A refused name waits to be told: nothing else is done meanwhile.
  bool FRefusing = false;
};

}  // namespace vq::shellfolders
