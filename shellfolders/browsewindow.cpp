#include "shellfolders/browsewindow.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <vector>

#include "shellfolders/browseitem.h"
#include "shellfolders/newfolder.h"

namespace vq::shellfolders {

namespace {

constexpr QSize kOldStyleSize(340, 400);
constexpr QSize kNewStyleSize(420, 460);
constexpr int kButtonGap = 6;

// The tree shows the root as its one top item: the root's siblings are left out.
class TRootOnlyModel : public QSortFilterProxyModel {
 public:
  TRootOnlyModel(QObject* Parent, QFileSystemModel* Source, const QString& RootPath) : QSortFilterProxyModel(Parent) {
    FRoot = Source->index(RootPath);
    FRootParent = FRoot.parent();
    setSourceModel(Source);
  }
  QModelIndex RootParent() const { return mapFromSource(FRootParent); }

 protected:
  bool filterAcceptsRow(int Row, const QModelIndex& SourceParent) const override {
    if (SourceParent != FRootParent) return true;
    return sourceModel()->index(Row, 0, SourceParent) == FRoot;
  }

 private:
  QPersistentModelIndex FRoot, FRootParent;
};

}  // namespace

// The tree's name editor. Return ends it at once, so the dialog's default
// button never sees that key; a name the window refuses never reaches the
// model, and leaving the editor with a taken name keeps it open.
class TFolderNameDelegate : public QStyledItemDelegate {
 public:
  explicit TFolderNameDelegate(QObject* Parent) : QStyledItemDelegate(Parent) {}

  std::function<void()> OnSubmit;
  std::function<bool(const QString& Name)> IsTaken;
  std::function<bool(const QModelIndex& Folder, const QString& Name)> Refuses;

 protected:
  bool eventFilter(QObject* Object, QEvent* Event) override {
    auto* Editor = qobject_cast<QLineEdit*>(Object);
    if (Editor && Event->type() == QEvent::KeyPress) {
      const int Key = static_cast<QKeyEvent*>(Event)->key();
      if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
        OnSubmit();
        return true;
      }
    }
    if (Editor && Event->type() == QEvent::FocusOut && IsTaken(Editor->text())) return false;
    return QStyledItemDelegate::eventFilter(Object, Event);
  }
  void setModelData(QWidget* Editor, QAbstractItemModel* Model, const QModelIndex& Index) const override {
    auto* Line = qobject_cast<QLineEdit*>(Editor);
    if (Line && Refuses(Index, Line->text())) return;
    QStyledItemDelegate::setModelData(Editor, Model, Index);
  }
};

// The buttons keep their places relative to the bar's right edge, as a shell
// dialog's do when it grows; the make-folder button stays at the left.
class TButtonBar : public QWidget {
 public:
  explicit TButtonBar(QWidget* Parent) : QWidget(Parent) {}

  void PlaceLeft(QWidget* Button) {
    FLeft = Button;
    Arrange();
  }
  // Left is counted from the right edge (so it is negative).
  void PlaceRight(QWidget* Button, int Left) {
    auto It =
        std::find_if(FRight.begin(), FRight.end(), [Button](const auto& Placed) { return Placed.first == Button; });
    if (It == FRight.end())
      FRight.emplace_back(Button, Left);
    else
      It->second = Left;
    Arrange();
  }
  int LeftOf(const QWidget* Button) const {
    for (const auto& [Placed, Left] : FRight)
      if (Placed == Button) return Left;
    return 0;
  }
  QSize sizeHint() const override { return minimumSizeHint(); }
  QSize minimumSizeHint() const override {
    int Width = FLeft ? FLeft->sizeHint().width() + kButtonGap : 0;
    int Height = FLeft ? FLeft->sizeHint().height() : 0;
    int Farthest = 0;
    for (const auto& [Button, Left] : FRight) {
      Farthest = std::min(Farthest, Left);
      Height = std::max(Height, Button->height());
    }
    return {Width - Farthest, Height};
  }

 protected:
  void resizeEvent(QResizeEvent*) override { Arrange(); }

 private:
  void Arrange() {
    if (FLeft) FLeft->setGeometry(QRect(QPoint(0, 0), FLeft->sizeHint()));
    for (const auto& [Button, Left] : FRight) Button->move(width() + Left, 0);
    updateGeometry();
  }

  QWidget* FLeft = nullptr;
  std::vector<std::pair<QWidget*, int>> FRight;
};

TBrowseWindow::TBrowseWindow(QWidget* Owner, const TBrowseFeatures& Features, const QString& Headline,
                             const QString& RootPath)
    : QDialog(Owner), FFeatures(Features), FRootPath(RootPath) {
  setObjectName(QStringLiteral("BrowseWindow"));
  auto* Layout = new QVBoxLayout(this);

  FHeadline = new QLabel(Headline, this);
  FHeadline->setObjectName(QStringLiteral("Headline"));
  FHeadline->setWordWrap(true);
  Layout->addWidget(FHeadline);

  if (FFeatures.StatusLine) {
    FStatus = new QLabel(this);
    FStatus->setObjectName(QStringLiteral("StatusText"));
    Layout->addWidget(FStatus);
  }

  BuildTree();
  Layout->addWidget(FTree, 1);

  if (FFeatures.EditBox) {
    auto* Row = new QHBoxLayout;
    auto* Label = new QLabel(QStringLiteral("Folder:"), this);
    FEditBox = new QLineEdit(this);
    FEditBox->setObjectName(QStringLiteral("EditBox"));
    Label->setBuddy(FEditBox);
    Row->addWidget(Label);
    Row->addWidget(FEditBox, 1);
    Layout->addLayout(Row);
  }

  if (FFeatures.Hint) {
    FHint = new QLabel(
        QStringLiteral("Click a folder, then OK. Make New Folder adds a folder inside the one selected."), this);
    FHint->setObjectName(QStringLiteral("Hint"));
    FHint->setWordWrap(true);
    Layout->addWidget(FHint);
  }

  BuildButtons();
  Layout->addWidget(FButtons);

  setWindowTitle(QStringLiteral("Browse For Folder"));
  if (FFeatures.NewStyle) {
    resize(kNewStyleSize);
    setSizeGripEnabled(true);
  } else {
    setFixedSize(kOldStyleSize);
  }
  FTree->setFocus();
}

TBrowseWindow::~TBrowseWindow() = default;

void TBrowseWindow::keyPressEvent(QKeyEvent* Event) {
  // F1 reaches here from whichever control has the focus, none of which uses it.
  if (Event->key() == Qt::Key_F1 && Event->modifiers() == Qt::NoModifier) {
    if (FFeatures.F1RunsHelp && OnHelp) OnHelp();
    Event->accept();
    return;
  }
  QDialog::keyPressEvent(Event);
}

void TBrowseWindow::BuildTree() {
  FModel = new QFileSystemModel(this);
  FModel->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
  FModel->setOption(QFileSystemModel::DontUseCustomDirectoryIcons);
  // Writable only so a new folder's name can be edited; the tree itself
  // starts no edit.
  FModel->setReadOnly(false);
  FModel->setRootPath(FRootPath);
  auto* Proxy = new TRootOnlyModel(this, FModel, FRootPath);
  FProxy = Proxy;

  FTree = new QTreeView(this);
  FTree->setObjectName(QStringLiteral("FolderTree"));
  // Ahead of the tree's own handlers, which move its current item off a
  // removed row.
  connect(FProxy, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TBrowseWindow::RowsAboutToBeRemoved);
  FTree->setModel(FProxy);
  FTree->setRootIndex(Proxy->RootParent());
  FTree->setHeaderHidden(true);
  for (int Column = 1; Column < FModel->columnCount(); ++Column) FTree->hideColumn(Column);
  FTree->setUniformRowHeights(true);
  FTree->setAnimated(false);
  FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FNames = new TFolderNameDelegate(FTree);
  FNames->OnSubmit = [this] { FinishRename(); };
  FNames->IsTaken = [this](const QString& Name) { return !TakenBy(FTree->currentIndex(), Name).isEmpty(); };
  FNames->Refuses = [this](const QModelIndex& Folder, const QString& Name) { return RefuseLate(Folder, Name); };
  FTree->setItemDelegate(FNames);
  FTree->setSelectionMode(QAbstractItemView::SingleSelection);
  FTree->expand(FProxy->mapFromSource(FModel->index(FRootPath)));

  connect(FProxy, &QAbstractItemModel::rowsRemoved, this, [this] { FRemoving = false; });
  connect(FProxy, &QAbstractItemModel::rowsInserted, this, &TBrowseWindow::RowsInserted);
  connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { TreeCurrentChanged(); });
  // A click on the item the tree fell back to picks it.
  connect(FTree, &QAbstractItemView::pressed, this, [this] {
    if (FHeld.isEmpty()) return;
    FHeld.clear();
    CurrentChanged();
  });
  connect(FModel, &QFileSystemModel::directoryLoaded, this, &TBrowseWindow::DirectoryLoaded);
  connect(FModel, &QAbstractItemModel::layoutChanged, this, [this] { KeepCurrentInView(); });
  // A renamed current folder has a new path and name.
  connect(FModel, &QFileSystemModel::fileRenamed, this, [this] { CurrentChanged(); });
  connect(FTree->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { FKeepInView = false; });
}

void TBrowseWindow::BuildButtons() {
  FButtons = new TButtonBar(this);
  if (FFeatures.MakeFolderButton) {
    FMakeFolder = new QPushButton(QStringLiteral("Make New Folder"), FButtons);
    FMakeFolder->setObjectName(QStringLiteral("MakeFolderButton"));
    FMakeFolder->setAutoDefault(false);
    connect(FMakeFolder, &QPushButton::clicked, this, &TBrowseWindow::MakeFolderClicked);
    FButtons->PlaceLeft(FMakeFolder);
  }
  FOK = new QPushButton(QStringLiteral("OK"), FButtons);
  FOK->setObjectName(QStringLiteral("OKButton"));
  FOK->setDefault(true);
  FCancel = new QPushButton(QStringLiteral("Cancel"), FButtons);
  FCancel->setObjectName(QStringLiteral("CancelButton"));
  FCancel->setAutoDefault(false);
  const QSize Size(std::max({75, FOK->sizeHint().width(), FCancel->sizeHint().width()}),
                   std::max(FOK->sizeHint().height(), FCancel->sizeHint().height()));
  FOK->resize(Size);
  FCancel->resize(Size);
  const int Step = Size.width() + kButtonGap;
  FButtons->PlaceRight(FOK, -2 * Step + kButtonGap);
  FButtons->PlaceRight(FCancel, -Step + kButtonGap);
  connect(FOK, &QPushButton::clicked, this, &TBrowseWindow::OKClicked);
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TBrowseWindow::AddHelpButton(bool Enabled) {
  if (FHelp) return;
  const THelpButtonLefts Lefts = HelpButtonLefts(FButtons->LeftOf(FOK), FButtons->LeftOf(FCancel));
  FHelp = new QPushButton(QStringLiteral("&Help"), FButtons);
  FHelp->setObjectName(QStringLiteral("HelpButton"));
  FHelp->setAutoDefault(false);
  FHelp->resize(FOK->size());
  FHelp->setEnabled(Enabled);
  FHelp->show();
  FButtons->PlaceRight(FHelp, Lefts.Help);
  FButtons->PlaceRight(FCancel, Lefts.Cancel);
  FButtons->PlaceRight(FOK, Lefts.OK);
  connect(FHelp, &QPushButton::clicked, this, [this] {
    if (OnHelp) OnHelp();
  });
}

int TBrowseWindow::ButtonLeft(QPushButton* Button) const {
  return FButtons->LeftOf(Button);
}

void TBrowseWindow::Select(const QString& Path) {
  const QModelIndex Index = FProxy->mapFromSource(FModel->index(Path));
  if (Index.isValid()) MakeCurrent(Index);
}

void TBrowseWindow::MakeCurrent(const QModelIndex& Index) {
  FKeepInView = true;
  // While a folder is held the tree may stand on the item already: picking
  // it still ends the hold.
  if (Index == FTree->currentIndex() && !FHeld.isEmpty()) {
    FHeld.clear();
    CurrentChanged();
  }
  FTree->setCurrentIndex(Index);
  FTree->scrollTo(Index);
}

QString TBrowseWindow::CurrentPath() const {
  return FHeld.isEmpty() ? TreePath() : FHeld;
}

QString TBrowseWindow::TreePath() const {
  const QModelIndex Current = FTree->currentIndex();
  return Current.isValid() ? FModel->filePath(FProxy->mapToSource(Current)) : QString();
}

QString TBrowseWindow::TreeName(const QString& Path) const {
  const QModelIndex Index = FModel->index(Path);
  return Index.isValid() ? FModel->fileName(Index) : QString();
}

void TBrowseWindow::SetOKEnabled(bool Enabled) {
  FOK->setEnabled(Enabled);
}

void TBrowseWindow::SetStatusText(const QString& Text) {
  if (FStatus) FStatus->setText(Text);
}

void TBrowseWindow::SetEditText(const QString& Text) {
  if (!FEditBox) return;
  FEditShown = Text;
  FEditBox->setText(Text);
}

void TBrowseWindow::CurrentChanged() {
  const QModelIndex Current = FTree->currentIndex();
  const QString Path = CurrentPath();
  QString Name;
  if (!FHeld.isEmpty())
    Name = QFileInfo(FHeld).fileName();
  else if (Current.isValid())
    Name = FModel->fileName(FProxy->mapToSource(Current));
  SetEditText(BrowseDisplayName(Path, Name));
  if (OnCurrentChanged) OnCurrentChanged(Path, Name);
}

void TBrowseWindow::TreeCurrentChanged() {
  // Only a move the user or the program made picks the item; while a folder
  // is held the choice has not changed.
  if (FRemoving && !FHeld.isEmpty()) return;
  FHeld.clear();
  CurrentChanged();
}

void TBrowseWindow::RowsAboutToBeRemoved(const QModelIndex& Parent, int First, int Last) {
  FRemoving = true;
  if (!FHeld.isEmpty()) return;
  for (QModelIndex Item = FTree->currentIndex(); Item.isValid(); Item = Item.parent()) {
    if (Item.parent() == Parent && Item.row() >= First && Item.row() <= Last) {
      // A folder really gone is let go, as the tree lets it go.
      const QString Path = TreePath();
      if (QFileInfo(Path).isDir()) FHeld = Path;
      return;
    }
  }
}

void TBrowseWindow::RowsInserted(const QModelIndex& Parent, int First, int Last) {
  if (FHeld.isEmpty()) return;
  for (int Row = First; Row <= Last; ++Row) {
    const QPersistentModelIndex Listed(FProxy->index(Row, 0, Parent));
    if (FModel->filePath(FProxy->mapToSource(Listed)) != FHeld) continue;
    // The tree is still taking the rows in: the folder becomes its current
    // item after that.
    QMetaObject::invokeMethod(
        this,
        [this, Listed] {
          if (FHeld.isEmpty() || !Listed.isValid() || FModel->filePath(FProxy->mapToSource(Listed)) != FHeld) return;
          MakeCurrent(Listed);
        },
        Qt::QueuedConnection);
    return;
  }
}

QLineEdit* TBrowseWindow::NameEditor() const {
  return qobject_cast<QLineEdit*>(FTree->indexWidget(FTree->currentIndex()));
}

bool TBrowseWindow::FinishRename() {
  QLineEdit* Editor = NameEditor();
  if (!Editor) return !FRefusing;
  const QModelIndex Folder = FTree->currentIndex();
  const QString Taken = TakenBy(Folder, Editor->text());
  if (!Taken.isEmpty()) {
    TellNameTaken(Folder, Taken);
    Editor->setFocus();
    return false;
  }
  emit FNames->commitData(Editor);
  emit FNames->closeEditor(Editor, QAbstractItemDelegate::NoHint);
  return true;
}

QString TBrowseWindow::TakenBy(const QModelIndex& Folder, const QString& Name) const {
  const QModelIndex Source = FProxy->mapToSource(Folder);
  // A name with a separator is no name in this folder; the model refuses it.
  if (!Source.isValid() || Name.isEmpty() || Name.contains(u'/') || Name == FModel->fileName(Source)) return {};
  const QString Path = QDir(FModel->filePath(Source.parent())).filePath(Name);
  const QFileInfo Info(Path);
  return Info.exists() || Info.isSymLink() ? Path : QString();
}

bool TBrowseWindow::RefuseLate(const QModelIndex& Folder, const QString& Name) {
  const QString Taken = TakenBy(Folder, Name);
  if (Taken.isEmpty()) return false;
  if (FRefusing) return true;
  FRefusing = true;
  // The tree is closing the editor: the message and the editor come after.
  const QPersistentModelIndex Kept(Folder);
  QMetaObject::invokeMethod(
      this,
      [this, Kept, Name, Taken] {
        if (isVisible()) TellNameTaken(Kept, Taken);
        FRefusing = false;
        if (!isVisible() || !Kept.isValid()) return;
        MakeCurrent(Kept);
        FTree->edit(Kept);
        if (QLineEdit* Editor = NameEditor()) {
          Editor->setText(Name);
          Editor->setFocus();
        }
      },
      Qt::QueuedConnection);
  return true;
}

void TBrowseWindow::TellNameTaken(const QModelIndex& Folder, const QString& Taken) {
  const QString Text = QStringLiteral("Cannot rename \"%1\": \"%2\" already exists.");
  QMessageBox::warning(this, windowTitle(), Text.arg(Folder.data().toString(), Taken));
}

void TBrowseWindow::OKClicked() {
  // OK chooses a folder by the name typed into its open editor, never by one
  // the rename was refused.
  if (!FinishRename()) return;
  if (FEditBox && FEditBox->text() != FEditShown) {
    const QString Typed = FEditBox->text();
    const QString Folder = TypedFolder(Typed);
    if (!Folder.isEmpty()) {
      FChosenPath = Folder;
      accept();
      return;
    }
    const bool CanClose = OnValidationFailed ? OnValidationFailed(Typed) : true;
    if (CanClose) reject();
    return;
  }
  const QString Path = CurrentPath();
  if (Path.isEmpty() || !QFileInfo(Path).isDir()) {
    // The folder went away before the tree noticed: nothing to report, and
    // the selection's OK state is worked out again.
    FHeld.clear();
    CurrentChanged();
    return;
  }
  FChosenPath = Path;
  accept();
}

QString TBrowseWindow::TypedFolder(const QString& Text) const {
  if (Text.isEmpty()) return {};
  QString Candidate = Text;
  if (QDir::isRelativePath(Text)) {
    const QString Base = CurrentPath();
    if (Base.isEmpty()) return {};
    Candidate = QDir(Base).filePath(Text);
  }
  const QFileInfo Info(Candidate);
  return Info.isDir() ? QDir::cleanPath(Info.absoluteFilePath()) : QString();
}

void TBrowseWindow::MakeFolderClicked() {
  if (!FinishRename()) return;
  const QString Parent = CurrentPath();
  if (Parent.isEmpty()) return;
  const TNewFolder Made = MakeNewFolder(Parent);
  if (Made.Path.isEmpty()) {
    QMessageBox::warning(this, windowTitle(), QString::fromLocal8Bit(std::strerror(Made.Error)));
    return;
  }
  Select(Made.Path);
  const QModelIndex Index = FTree->currentIndex();
  if (Index.isValid()) FTree->edit(Index);
}

void TBrowseWindow::DirectoryLoaded(const QString& Path) {
  FListed.insert(Path);
  KeepCurrentInView();
}

void TBrowseWindow::KeepCurrentInView() {
  if (!FKeepInView) return;
  const QModelIndex Current = FTree->currentIndex();
  if (Current.isValid()) FTree->scrollTo(Current);
}

}  // namespace vq::shellfolders
