#include "shellfolders/browsedialog.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include "shellfolders/applicationhelp.h"
#include "shellfolders/browsewindow.h"
#include "shellfolders/specialfolders.h"

namespace vq::shellfolders {

namespace {

bool Inside(const QString& Path, const QString& Root) {
  return Path == Root || Path.startsWith(Root.endsWith(u'/') ? Root : Root + u'/');
}

// An absolute path naming an existing folder, cleaned; empty otherwise.
QString ExistingFolder(const QString& Path) {
  if (Path.isEmpty() || QDir::isRelativePath(Path)) return {};
  const QFileInfo Info(Path);
  return Info.isDir() ? QDir::cleanPath(Info.absoluteFilePath()) : QString();
}

}  // namespace

TBrowseDialog::TBrowseDialog(QObject* AOwner) : QObject(AOwner) {}

TBrowseDialog::~TBrowseDialog() {
  delete FWindow.data();
}

QWidget* TBrowseDialog::Handle() const {
  return FWindow.data();
}

void TBrowseDialog::SetRootFolderID(int32_t Value) {
  if (Value == FRootFolderID) return;
  if (!IsSpecialFolderID(Value)) throw EShellFolders("Invalid special folder ID");
  FRootFolderID = Value;
}

bool TBrowseDialog::HelpAvailable() const {
  return FHelpType == htKeyword ? !FHelpKeyword.isEmpty() : FHelpContext != 0;
}

QString TBrowseDialog::ResolveRoot() const {
  const QString Root = SpecialFolderPath(FRootFolderID);
  if (Root.isEmpty()) throw EShellFolders("Root folder not supported on this system");
  return Root;
}

bool TBrowseDialog::Execute() {
  const QString Root = ResolveRoot();
  auto* Window = new TBrowseWindow(qobject_cast<QWidget*>(parent()), BrowseFeatures(FOptions), FHeadline, Root);
  FWindow = Window;
  // The window goes with Execute however Execute ends; the owner may have
  // taken it along already.
  struct TWindowEnd {
    QPointer<TBrowseWindow>& Window;
    ~TWindowEnd() {
      delete Window.data();
      Window = nullptr;
    }
  } WindowEnd{FWindow};

  Window->OnCurrentChanged = [this](const QString& Path, const QString& TreeName) {
    SelChanged(ItemOf(Path, TreeName));
  };
  Window->OnValidationFailed = [this](const QString& EditText) { return ValidationFailed(EditText); };
  Window->OnHelp = [this] { DoHelp(); };
  InitDialog(Root);

  const bool Confirmed = Window->exec() == QDialog::Accepted && FWindow;
  TBrowseItem Chosen;
  if (Confirmed) Chosen = ItemOf(FWindow->ChosenPath(), FWindow->TreeName(FWindow->ChosenPath()));
  if (OnClose) OnClose(this);
  if (!Confirmed || Chosen.Path.isEmpty()) return false;
  FFolderName = Chosen.Path;
  FDisplayName = Chosen.DisplayName;
  return true;
}

void TBrowseDialog::InitDialog(const QString& Root) {
  QString First = ExistingFolder(FFolderName);
  if (First.isEmpty() || !Inside(First, Root)) First = Inside(QDir::homePath(), Root) ? QDir::homePath() : Root;
  FWindow->Select(First);
  if (!FTitle.isEmpty()) FWindow->setWindowTitle(FTitle);
  if (BrowseFeatures(FOptions).HelpButton) FWindow->AddHelpButton(HelpAvailable());
  if (OnInitialise) OnInitialise(this);
  if (FRootFolderID != 0 && FWindow) SelChanged(ItemOf(Root, FWindow->TreeName(Root)));
}

TBrowseItem TBrowseDialog::ItemOf(const QString& Path, const QString& TreeName) const {
  return {Path, BrowseDisplayName(Path, TreeName)};
}

void TBrowseDialog::SelChanged(const TBrowseItem& Item) {
  QString StatusText;
  // From the item itself: an OK that a handler disabled for one item must not
  // stay disabled for the next.
  bool OKEnabled = !FOptions.Contains(boDirsOnly) || (!Item.Path.isEmpty() && QFileInfo(Item.Path).isDir());
  if (OnSelChange) OnSelChange(this, Item.Path, Item.DisplayName, StatusText, OKEnabled);
  if (OnSelChangeEx) OnSelChangeEx(this, Item, StatusText, OKEnabled);
  if (!FWindow) return;
  FWindow->SetOKEnabled(OKEnabled);
  if (BrowseFeatures(FOptions).StatusLine) FWindow->SetStatusText(StatusText);
}

bool TBrowseDialog::ValidationFailed(const QString& EditText) {
  bool CanClose = true;
  if (OnValidationFailed) OnValidationFailed(this, EditText, CanClose);
  return CanClose;
}

void TBrowseDialog::DoHelp() {
  if (!HelpAvailable()) return;
  bool Cancel = false;
  if (OnHelp) OnHelp(this, Cancel);
  if (Cancel) return;
  const TApplicationHelp& Help = ApplicationHelp();
  if (FHelpType == htKeyword) {
    if (Help.KeywordHelp) Help.KeywordHelp(FHelpKeyword);
  } else if (Help.ContextHelp) {
    Help.ContextHelp(FHelpContext);
  }
}

}  // namespace vq::shellfolders
