#include "frontend/opendialog.h"

#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QRegularExpression>
#include <QSortFilterProxyModel>

namespace {

// The file model keeps the names its filter rejects, only disabled, so the
// dialog still finds a typed name of such a file; this view of it leaves
// them out, so the list looks filtered as before.
class TEnabledOnly : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    const QModelIndex index = sourceModel()->index(row, 0, parent);
    return sourceModel()->flags(index).testFlag(Qt::ItemIsEnabled);
  }
};

QStringList WildcardPatterns(const QString& text) {
  if (!text.contains(QLatin1Char('*')) && !text.contains(QLatin1Char('?'))) return {};
  return text.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts);
}

}  // namespace

TOpenFilesDialog::TOpenFilesDialog(QWidget* parent, const QString& caption, const QString& folder,
                                   const QString& filter)
    : QFileDialog(parent, caption, folder, filter) {
  setOption(QFileDialog::DontUseNativeDialog);
  setOption(QFileDialog::HideNameFilterDetails);
  setFileMode(QFileDialog::ExistingFiles);
  setAcceptMode(QFileDialog::AcceptOpen);
  if (auto* model = findChild<QFileSystemModel*>()) {
    model->setNameFilterDisables(true);
    auto* proxy = new TEnabledOnly(this);
    proxy->setDynamicSortFilter(true);
    setProxyModel(proxy);
  }
  if (QLineEdit* edit = FileNameEdit()) edit->installEventFilter(this);
}

QLineEdit* TOpenFilesDialog::FileNameEdit() const {
  return findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

void TOpenFilesDialog::accept() {
  // Qt's dialog takes the view's selection over the typed names when there is
  // one: typing picks out the visible names only, so a name the filter hides,
  // or one of a missing file, would be dropped without a word. With the
  // selection cleared it reads every typed name and refuses a missing one.
  QLineEdit* edit = FileNameEdit();
  auto* view = findChild<QListView*>(QStringLiteral("listView"));
  if (edit && view && view->selectionModel() && edit->text().contains(QLatin1Char('"')))
    view->selectionModel()->clearSelection();
  QFileDialog::accept();
}

bool TOpenFilesDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FileNameEdit() && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && ApplyTypedPattern()) return true;
  }
  return QFileDialog::eventFilter(watched, event);
}

bool TOpenFilesDialog::ApplyTypedPattern() {
  QLineEdit* edit = FileNameEdit();
  const QStringList patterns = WildcardPatterns(edit ? edit->text() : QString());
  if (patterns.isEmpty()) return false;
  // The chosen entry of the filter list stays as it is; only the view follows
  // the pattern, until another entry is chosen.
  if (auto* model = findChild<QFileSystemModel*>()) model->setNameFilters(patterns);
  edit->selectAll();
  return true;
}
