#include "frontend/aboutform.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "frontend/dialogservice.h"

const char* const kTolvaneWebSite = "https://www.tolvane.example/";
const char* const kTolvaneSupportMail = "mailto:support@tolvane.example";

namespace {

QLabel* LinkLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setUnderline(true);
  label->setFont(font);
  label->setCursor(Qt::PointingHandCursor);
  label->setStyleSheet(QStringLiteral("color: blue;"));
  return label;
}

}  // namespace

TFormAbout::TFormAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormAbout"));
  setWindowTitle(QStringLiteral("About"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  QFont verdana(QStringLiteral("Verdana"), 8);
  setFont(verdana);

  auto* layout = new QVBoxLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MediaPlay).pixmap(32, 32));
  LabelProduct = new QLabel(QStringLiteral("Vidquill"), this);
  QFont bold = verdana;
  bold.setBold(true);
  LabelProduct->setFont(bold);
  LabelVersion = new QLabel(QStringLiteral("Version 5.3"), this);
  auto* bevel = new QFrame(this);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  LabelWebSite = LinkLabel(QStringLiteral("Visit Tolvane Website"), this);
  LabelSupport = LinkLabel(QStringLiteral("Contact Support Department"), this);
  ButtonOK = new QPushButton(QStringLiteral("OK"), this);
  for (QWidget* widget : std::initializer_list<QWidget*>{icon, LabelProduct, LabelVersion, bevel, LabelWebSite,
                                                          LabelSupport, ButtonOK})
    layout->addWidget(widget);
  LabelWebSite->installEventFilter(this);
  LabelSupport->installEventFilter(this);
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool TFormAbout::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    if (watched == LabelWebSite) DialogService().OpenUrl(QString::fromLatin1(kTolvaneWebSite));
    if (watched == LabelSupport) DialogService().OpenUrl(QString::fromLatin1(kTolvaneSupportMail));
  }
  return QDialog::eventFilter(watched, event);
}
