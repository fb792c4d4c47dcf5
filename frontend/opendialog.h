// The open dialog the Add button shows: Qt's own file dialog made to behave as
// users of a desktop file dialog expect.
#pragma once

#include <QFileDialog>

class QLineEdit;

// A multi-select dialog for existing files whose filter list only narrows the
// view: a typed or pasted name of an existing file is accepted whatever the
// filter, and a typed wildcard pattern ("*", "*.mkv;*.ts") shows the files it
// matches in place of being taken as a file name. Several names in quotes
// ("a.mp4" "b.mkv") are all taken, or a missing one is named.
class TOpenFilesDialog : public QFileDialog {
 public:
  TOpenFilesDialog(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);

  // The file-name box, as Qt's dialog names it.
  QLineEdit* FileNameEdit() const;

  // Several names typed in quotes are taken as typed, each checked, not as
  // the files the view happens to have selected.
  void accept() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The box holds a wildcard pattern: the view shows what it matches.
  bool ApplyTypedPattern();
};
