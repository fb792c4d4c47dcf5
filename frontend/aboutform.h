// The program's About box: product, version and the maker's two links.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The maker's addresses that the links and the Help menu open.
extern const char* const kTolvaneWebSite;
extern const char* const kTolvaneSupportMail;

class TFormAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TFormAbout(QWidget* parent = nullptr);

  QLabel* LabelProduct;
  QLabel* LabelVersion;
  QLabel* LabelWebSite;
  QLabel* LabelSupport;
  QPushButton* ButtonOK;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
