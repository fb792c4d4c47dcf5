#include "engine/ui/previewwindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/hooks/previewer.h"
#include "engine/picture/bitmap.h"
#include "engine/services/mainthread.h"

namespace {

using namespace std::chrono_literals;

// A flat 32-bit picture.
TBitmap Flat(int width, int height, uint32_t color) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf32bit);
  bitmap.SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(bitmap.ScanLine(y));
    std::fill(row, row + width, color);
  }
  return bitmap;
}

std::vector<TPreviewForm*> Windows() {
  std::vector<TPreviewForm*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<TPreviewForm*>(widget)) windows.push_back(form);
  return windows;
}

class PreviewWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallPreviewPresenter(); }
  void TearDown() override { SetPreviewPresenter({}); }

  // Paints from a conversion thread while this (the main) thread pumps, as
  // the program's event loop does.
  static bool Paint(TPreviewer& previewer, const TBitmap& bitmap, int64_t pts) {
    std::atomic<bool> done{false};
    bool painted = false;
    std::thread worker([&] {
      painted = previewer.PaintFrame(bitmap, 1, pts);
      done = true;
    });
    while (!done) {
      ProcessMessages();
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(1ms);
    }
    worker.join();
    QCoreApplication::processEvents();
    return painted;
  }
};

TEST_F(PreviewWindowTest, FirstPictureOpensACentredToolWindowOnTopThatKeepsItsSize) {
  {
    TPreviewer previewer;
    EXPECT_TRUE(Paint(previewer, Flat(320, 240, 0xff2040c0), 0));
    ASSERT_EQ(Windows().size(), 1u);
    TPreviewForm* form = Windows()[0];
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->size(), QSize(320, 240));
    EXPECT_EQ(form->windowTitle(), "00:00:00.000");
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_NEAR(form->geometry().center().x(), centre.x(), 1);
    EXPECT_NEAR(form->geometry().center().y(), centre.y(), 1);
    EXPECT_EQ(form->grab().toImage().pixel(160, 120), 0xff2040c0);

    // A later picture of another size is drawn at the corner; the window stays.
    EXPECT_TRUE(Paint(previewer, Flat(640, 480, 0xff10e010), 3723456000));
    ASSERT_EQ(Windows().size(), 1u);
    EXPECT_EQ(form->size(), QSize(320, 240));
    EXPECT_EQ(form->windowTitle(), "01:02:03.456");
    EXPECT_EQ(form->grab().toImage().pixel(319, 239), 0xff10e010);
  }
  EXPECT_TRUE(Windows().empty());
}

TEST_F(PreviewWindowTest, ClosedByTheUserItNeverComesBack) {
  TPreviewer previewer;
  const TBitmap picture = Flat(160, 120, 0xff000000);
  ASSERT_TRUE(Paint(previewer, picture, 0));
  ASSERT_EQ(Windows().size(), 1u);
  EXPECT_TRUE(Windows()[0]->close());
  EXPECT_TRUE(previewer.Closed());
  EXPECT_FALSE(Paint(previewer, picture, 40000));
  ASSERT_EQ(Windows().size(), 1u);
  EXPECT_FALSE(Windows()[0]->isVisible());
  EXPECT_EQ(Windows()[0]->windowTitle(), "00:00:00.000");
}

TEST_F(PreviewWindowTest, NeverPaintedMeansNoWindow) {
  { TPreviewer previewer; }
  EXPECT_TRUE(Windows().empty());
}

TEST_F(PreviewWindowTest, DraggingThePictureMovesTheWindow) {
  TPreviewer previewer;
  ASSERT_TRUE(Paint(previewer, Flat(320, 240, 0xff808080), 0));
  ASSERT_EQ(Windows().size(), 1u);
  TPreviewForm* form = Windows()[0];
  const QPoint before = form->pos();
  auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), QPointF(form->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(form, &event);
  };
  // Global positions taken before the window moves: the pointer is where it was.
  const QPoint pressAt = form->mapToGlobal(QPoint(10, 10));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(pressAt), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(form, &press);
  for (const QPoint step : {QPoint(15, 10), QPoint(30, 20)}) {
    QMouseEvent move(QEvent::MouseMove, QPointF(QPoint(10, 10) + step), QPointF(pressAt + step), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form, &move);
  }
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(40, 30), QPointF(pressAt + QPoint(30, 20)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(form, &release);
  EXPECT_EQ(form->pos(), before + QPoint(30, 20));
  // Once released, the pointer moves alone.
  send(QEvent::MouseMove, QPoint(60, 60), Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(form->pos(), before + QPoint(30, 20));
}

}  // namespace
