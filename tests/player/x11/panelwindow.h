// A host panel in a window on the X server the program started, and its
// pixels as the server holds them.
#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <cstdlib>
#include <string>

#include "player/ui/sdlhostwidget.h"
#include "tests/player/playertestsupport.h"

namespace vq::player::testing {

inline QImage GrabPanel(QWidget* panel) {
  return QGuiApplication::primaryScreen()->grabWindow(panel->winId()).toImage();
}

// Invalid when the panel could not be read or the point lies outside it.
inline QColor PixelOf(QWidget* panel, QPoint at) {
  const QImage image = GrabPanel(panel);
  if (image.isNull() || !image.rect().contains(at)) return {};
  return image.pixelColor(at);
}

inline QColor CentreColour(QWidget* panel) {
  const QImage image = GrabPanel(panel);
  if (image.isNull()) return {};
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

inline bool Near(const QColor& c, const QColor& want, int tolerance = 3) {
  return c.isValid() && std::abs(c.red() - want.red()) <= tolerance &&
         std::abs(c.green() - want.green()) <= tolerance && std::abs(c.blue() - want.blue()) <= tolerance;
}

inline std::string Text(const QColor& c) {
  return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
}

// A 400x300 window with a 212x100 panel at (10, 10), shown.
class PanelWindowTest : public ::testing::Test {
 protected:
  void ShowPanelWindow() {
    window.resize(400, 300);
    panel = new TSdlHostWidget(&window);
    panel->setGeometry(10, 10, 212, 100);
    window.show();
    ASSERT_TRUE(PumpUntil([&] { return window.isVisible() && panel->isVisible(); }));
  }

  QWidget window;
  TSdlHostWidget* panel = nullptr;
};

}  // namespace vq::player::testing
