#include "engine/ui/aboutbox.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <algorithm>
#include <mutex>

#include "engine/services/ffbasecomponent.h"
#include "engine/services/mainthread.h"

namespace {

// The word put before the caption in the link, so the site sees where the visit came from.
const QString kLinkTag = QStringLiteral("vqengine");

std::mutex g_openerMutex;
TUrlOpener g_urlOpener;

bool OpenURL(const QString& url) {
  TUrlOpener opener;
  {
    std::lock_guard lock(g_openerMutex);
    opener = g_urlOpener;
  }
  if (opener) return opener(url);
  return QDesktopServices::openUrl(QUrl(url));
}

void PlaceLabel(QLabel* label, int left, int top) {
  label->adjustSize();
  label->move(left, top);
}

}  // namespace

const TAboutTexts& AboutTexts(bool chinese) {
  static const TAboutTexts kTexts[] = {
      {QStringLiteral("Vidquill Media Engine"), QStringLiteral("Copyright (C) Tolvane. All rights reserved."),
       QStringLiteral("https://vidquill.example")},
      {QStringLiteral("Vidquill Media Engine"), QString::fromUtf8("版权所有 (C) Tolvane。保留所有权利。"),
       QStringLiteral("https://cn.vidquill.example")},
  };
  return kTexts[chinese ? 1 : 0];
}

const TAboutTexts& AboutTextsForSystem() {
  return AboutTexts(QLocale::system().language() == QLocale::Chinese);
}

QString BuildLinkURL(const QString& webAddress, const QString& caption) {
  QString from = kLinkTag + QLatin1Char(' ') + caption;
  from.replace(QLatin1Char(' '), QLatin1Char('_'));
  return (webAddress + QStringLiteral("/?from=") + from).toLower();
}

void SetAboutUrlOpener(TUrlOpener opener) {
  std::lock_guard lock(g_openerMutex);
  g_urlOpener = std::move(opener);
}

TfrmAbout::TfrmAbout(const std::string& componentName, const std::string& version, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), texts_(AboutTextsForSystem()) {
  setObjectName(QStringLiteral("frmAbout"));
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  setFont(font);

  const QString name = QString::fromStdString(componentName);
  setWindowTitle(QStringLiteral("About ") + name);

  Image1 = new QLabel(this);
  Image1->setGeometry(14, 16, 24, 24);
  Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(24, 24));
  Image1->setAttribute(Qt::WA_TranslucentBackground);

  Label1 =
      new QLabel(version.empty() ? name : name + QStringLiteral(" - Version ") + QString::fromStdString(version), this);
  Label2 = new QLabel(texts_.productName, this);
  Label3 = new QLabel(texts_.notice, this);
  Label4 = new QLabel(texts_.webAddress, this);
  PlaceLabel(Label1, 56, 16);
  PlaceLabel(Label2, 56, 41);
  PlaceLabel(Label3, 56, 67);
  PlaceLabel(Label4, 56, 93);
  Label4->setCursor(Qt::PointingHandCursor);
  Label4->installEventFilter(this);
  SetLinkColor(QColor(0, 0, 255));

  btnOK = new QPushButton(QStringLiteral("&Close"), this);
  btnOK->setGeometry(198, 120, 75, 25);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

  // Wide enough for the version line and the notice.
  int width = 291;
  for (QLabel* label : {Label1, Label3}) width = std::max(width, label->x() + label->width() + 10);
  setFixedSize(width, 160);

  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
}

void TfrmAbout::SetLinkColor(const QColor& color) {
  QPalette palette = Label4->palette();
  palette.setColor(QPalette::WindowText, color);
  Label4->setPalette(palette);
}

void TfrmAbout::Label4Click() {
  OpenURL(BuildLinkURL(texts_.webAddress, windowTitle()));
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Label4) {
    switch (event->type()) {
      case QEvent::Enter:
        SetLinkColor(QColor(255, 0, 0));
        break;
      case QEvent::Leave:
        SetLinkColor(QColor(0, 0, 255));
        break;
      case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
          Label4Click();
          return true;
        }
        break;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

std::unique_ptr<TfrmAbout> CreateAboutBox(const std::string& componentName, const std::string& version) {
  return std::make_unique<TfrmAbout>(componentName, version);
}

void ShowAboutBox(const std::string& componentName, const std::string& version) {
  CreateAboutBox(componentName, version)->exec();
}

void InstallAboutPresenter() {
  // Widgets live on the main thread only, whoever asks for the box.
  SetAboutPresenter([](const std::string& componentName, const std::string& version) {
    CallInMainThread([&] { ShowAboutBox(componentName, version); });
  });
}
