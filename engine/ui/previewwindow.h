// The preview window of a running conversion as a Qt widget: a tool window on
// top of the others, fixed to the size of the first picture, moved by
// dragging the picture. The engine's previewer opens it through the
// presenter installed here and calls it on the main thread only.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <functional>
#include <string>

#include "engine/hooks/previewer.h"

class TPreviewForm : public QWidget, public TPreviewWindow {
  Q_OBJECT

 public:
  // Not yet shown.
  TPreviewForm(int width, int height, std::function<void()> onClosed);
  // On the primary screen's free area; again once shown, frame and all.
  void CentreOnScreen();

  void SetTitle(const std::string& title) override;
  void ShowPicture(const TBitmap& bitmap) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onClosed_;
  // A deep copy: the caller's bitmap is reused for the next picture.
  QImage picture_;
  // Moving by hand where the window system will not move the window itself.
  bool dragging_ = false;
  QPoint dragFrom_;
  QPoint windowFrom_;
};

// Lets the engine's previewer open TPreviewForm windows.
void InstallPreviewPresenter();
