#include "engine/ui/previewwindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRect>
#include <QScreen>
#include <QWindow>
#include <memory>

#include "engine/ui/bitmapimage.h"

namespace {

// A close button and nothing else in the title bar.
constexpr Qt::WindowFlags kFlags =
    Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

}  // namespace

TPreviewForm::TPreviewForm(int width, int height, std::function<void()> onClosed)
    : QWidget(nullptr, kFlags), onClosed_(std::move(onClosed)) {
  // Closing the preview must never end the program that hosts it.
  setAttribute(Qt::WA_QuitOnClose, false);
  setFixedSize(width, height);
  CentreOnScreen();
}

void TPreviewForm::CentreOnScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  // The frame is known only once the window is shown; before, the client
  // area stands for it.
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void TPreviewForm::SetTitle(const std::string& title) {
  setWindowTitle(QString::fromStdString(title));
}

void TPreviewForm::ShowPicture(const TBitmap& bitmap) {
  picture_ = BitmapImage(bitmap).copy();
  update();
}

void TPreviewForm::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.drawImage(0, 0, picture_);
}

void TPreviewForm::closeEvent(QCloseEvent* event) {
  if (onClosed_) onClosed_();
  QWidget::closeEvent(event);
}

void TPreviewForm::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  event->accept();
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  dragging_ = true;
  dragFrom_ = event->globalPosition().toPoint();
  windowFrom_ = pos();
}

void TPreviewForm::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseMoveEvent(event);
  event->accept();
  move(windowFrom_ + event->globalPosition().toPoint() - dragFrom_);
}

void TPreviewForm::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  event->accept();
  dragging_ = false;
}

void InstallPreviewPresenter() {
  SetPreviewPresenter([](int width, int height, std::function<void()> onClosed) -> std::unique_ptr<TPreviewWindow> {
    auto form = std::make_unique<TPreviewForm>(width, height, std::move(onClosed));
    form->show();
    form->CentreOnScreen();
    return form;
  });
}
