#include "player/ui/sdlhostwidget.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QResizeEvent>

TSdlHostWidget::TSdlHostWidget(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NativeWindow);
  setAutoFillBackground(true);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setFocusPolicy(Qt::ClickFocus);
  id_ = winId();
  vq::player::RegisterPlayerHost(this);
}

TSdlHostWidget::~TSdlHostWidget() {
  vq::player::UnregisterPlayerHost(this);
  if (hijacked_) removeEventFilter(this);
}

bool TSdlHostWidget::DrawsOnX11() const {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

void TSdlHostWidget::ClientSize(int& width, int& height) const {
  const qreal ratio = devicePixelRatioF();
  width = qRound(this->width() * ratio);
  height = qRound(this->height() * ratio);
}

void TSdlHostWidget::AttachPlayback(std::shared_ptr<vq::player::TSDLEventPoster> poster, bool hijack) {
  if (hijacked_) removeEventFilter(this);
  poster_ = std::move(poster);
  hijacked_ = hijack;
  SetPlayingAttributes(true);
  if (hijacked_) installEventFilter(this);
}

void TSdlHostWidget::DetachPlayback(const vq::player::TSDLEventPoster* poster) {
  // A later playback may already draw here.
  if (!poster_ || poster_.get() != poster) return;
  if (hijacked_) removeEventFilter(this);
  hijacked_ = false;
  poster_.reset();
  SetPlayingAttributes(false);
  update();
}

void TSdlHostWidget::SetPlayingAttributes(bool playing) {
  setAttribute(Qt::WA_PaintOnScreen, playing);
  setAttribute(Qt::WA_NoSystemBackground, playing);
  setAttribute(Qt::WA_OpaquePaintEvent, playing);
  setAutoFillBackground(!playing);
}

// Qt asks only while WA_PaintOnScreen is set, that is while SDL draws here.
QPaintEngine* TSdlHostWidget::paintEngine() const {
  return nullptr;
}

void TSdlHostWidget::PostExpose() {
  if (poster_) poster_->PostExpose();
}

void TSdlHostWidget::PostResize(int width, int height) {
  if (poster_) poster_->PostResize(width, height);
}

bool TSdlHostWidget::event(QEvent* event) {
  if (event->type() == QEvent::WinIdChange) {
    vq::player::UnregisterPlayerHost(this);
    id_ = winId();
    vq::player::RegisterPlayerHost(this);
  }
  return QWidget::event(event);
}

bool TSdlHostWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != this || !poster_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Paint:
      // SDL repaints its picture; Qt must not paint over it.
      poster_->PostExpose();
      return true;
    case QEvent::Resize: {
      // The new mode shows nothing until the picture is drawn again.
      const QSize size = static_cast<QResizeEvent*>(event)->size() * devicePixelRatioF();
      poster_->PostResize(size.width(), size.height());
      poster_->PostExpose();
      return false;
    }
    case QEvent::Show:
      // Under X11 Qt sends no paint to a window it does not paint itself;
      // a window shown again still needs its picture back.
      poster_->PostExpose();
      return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
      setFocus(Qt::MouseFocusReason);
      return false;
    default:
      return false;
  }
}
