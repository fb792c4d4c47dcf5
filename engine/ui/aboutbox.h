// The engine's About box: product, version, notice and a web link.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;

// Texts of the box; the second set is shown to users whose system language is Chinese.
struct TAboutTexts {
  QString productName;
  QString notice;
  QString webAddress;
};
const TAboutTexts& AboutTexts(bool chinese);
const TAboutTexts& AboutTextsForSystem();

// The link of the box: tag word, blank and caption with blanks made "_",
// behind "/?from=" on the web address, all lower case.
QString BuildLinkURL(const QString& webAddress, const QString& caption);

// Opens a link; the default hands it to the desktop's browser.
using TUrlOpener = std::function<bool(const QString& url)>;
// An empty opener restores the default.
void SetAboutUrlOpener(TUrlOpener opener);

class TfrmAbout : public QDialog {
  Q_OBJECT

 public:
  TfrmAbout(const std::string& componentName, const std::string& version, QWidget* parent = nullptr);

  QLabel* Image1;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QPushButton* btnOK;

  // Opens the link of the box.
  void Label4Click();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetLinkColor(const QColor& color);
  const TAboutTexts& texts_;
};

// Builds the box for a component (separate from showing it, so tests need no
// modal loop).
std::unique_ptr<TfrmAbout> CreateAboutBox(const std::string& componentName, const std::string& version);
// Builds the box and shows it modally.
void ShowAboutBox(const std::string& componentName, const std::string& version);

// Lets TFFBaseComponent::ShowAbout open this box.
void InstallAboutPresenter();
