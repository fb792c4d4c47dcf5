// The player's own engine drawing real files into a host window on the X
// server this program started: pixels are read back from the server.
#include <gtest/gtest.h>

#include "player/playback/ffplayengine.h"
#include "player/video/display.h"
#include "tests/player/x11/panelwindow.h"

namespace vq::player::testing {
namespace {

// Waits until the pixel shows the colour; says what it showed last otherwise.
::testing::AssertionResult Shows(QWidget* panel, QPoint at, const QColor& want, int tolerance = 3) {
  QColor seen;
  if (PumpUntil([&] { return Near(seen = PixelOf(panel, at), want, tolerance); }, 10000))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << at.x() << "," << at.y() << ") shows " << Text(seen) << ", not "
                                       << Text(want);
}

// What SDL 1.2.15's software overlay draws for Y 81, U 90, V 240 (red.nut).
const QColor kRed(237, 15, 14);

class EngineDrawing : public PanelWindowTest {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    ShowPanelWindow();
    player = std::make_unique<TFFPlayer>();
    ASSERT_TRUE(player->LoadAVLib("", true)) << player->LastErrMsg();
    static_cast<TFFPlayEngine&>(player->Engine()).SetPictureObserver([this](const TPictureShown& shown) {
      std::lock_guard lock(mutex);
      ++pictures;
      lastPts = shown.pts;
    });
  }
  void TearDown() override { player.reset(); }

  int Pictures() {
    std::lock_guard lock(mutex);
    return pictures;
  }
  double LastPts() {
    std::lock_guard lock(mutex);
    return lastPts;
  }
  // Paused with every decoded picture shown: nothing changes the panel by itself.
  bool Still() {
    std::lock_guard lock(player->DataLock());
    const TVideoState* vs = player->Engine().VideoState();
    return vs && vs->paused && vs->pictq.size == 0;
  }
  // Unmaps the window and maps it again: the server keeps none of the
  // panel's pixels, so what shows afterwards was drawn again.
  void HideAndShow() {
    window.hide();
    ASSERT_TRUE(PumpUntil([&] { return !window.isVisible(); }));
    window.show();
    ASSERT_TRUE(PumpUntil([&] { return window.isVisible(); }));
  }

  std::unique_ptr<TFFPlayer> player;
  std::mutex mutex;
  int pictures = 0;
  double lastPts = -1;
};

TEST_F(EngineDrawing, ThePictureShowsInItsColourBetweenBlackBars) {
  ASSERT_TRUE(player->Open(TestMedia("red.nut"), panel->NativeId(), false)) << player->LastErrMsg();
  ASSERT_TRUE(PumpUntil([&] { return Pictures() > 0; }));
  // 320x240 in 212x100: a 132x100 picture from x 40, black on either side.
  EXPECT_TRUE(Shows(panel, {106, 50}, kRed));
  for (const QPoint bar : {QPoint(2, 50), QPoint(37, 5), QPoint(175, 95), QPoint(209, 50)})
    EXPECT_TRUE(Shows(panel, bar, Qt::black)) << bar.x() << "," << bar.y();
  player->Stop(true);
}

// Paused, nothing is drawn by itself: only the expose of the mapped window
// brings the picture back.
TEST_F(EngineDrawing, APausedPictureIsDrawnAgainWhenTheWindowComesBack) {
  ASSERT_TRUE(player->Open(TestMedia("red.nut"), panel->NativeId(), true)) << player->LastErrMsg();
  ASSERT_TRUE(PumpUntil([&] { return Pictures() > 0 && Still(); }));
  ASSERT_TRUE(Shows(panel, {106, 50}, kRed));
  HideAndShow();
  EXPECT_TRUE(Shows(panel, {106, 50}, kRed));
  EXPECT_TRUE(Shows(panel, {2, 50}, Qt::black));
  player->Stop(true);
}

// sub.mkv's subtitle (0.2 s to 1.6 s) is a 64x32 block at (16, 16), its left
// half opaque yellow, its right half half-transparent white. Shown 1:1, a
// pixel under the half-transparent half is blended once: redrawing the same
// picture must not whiten it further.
TEST_F(EngineDrawing, ASubtitleIsBlendedIntoItsPictureOnceHoweverOftenItIsDrawn) {
  panel->setGeometry(10, 10, 320, 240);
  ASSERT_TRUE(PumpUntil([&] { return panel->width() == 320; }));
  ASSERT_TRUE(player->Open(TestMedia("sub.mkv"), panel->NativeId(), false)) << player->LastErrMsg();
  ASSERT_TRUE(PumpUntil([&] { return LastPts() >= 0.5; }));
  player->Pause();
  ASSERT_TRUE(PumpUntil([&] { return Still(); }));
  const QPoint opaque(32, 32), halfTransparent(64, 32), ramp(160, 220);
  // A picture queued before the pause may still come: the three exposes
  // count only when they all showed the same picture.
  bool compared = false;
  for (int attempt = 0; attempt < 3 && !compared; ++attempt) {
    const int shown = Pictures();
    const QColor before = PixelOf(panel, halfTransparent);
    const QColor rampBefore = PixelOf(panel, ramp);
    const QColor yellow = PixelOf(panel, opaque);
    ASSERT_TRUE(yellow.red() > 200 && yellow.green() > 200 && yellow.blue() < 60) << "no subtitle: " << Text(yellow);
    for (int expose = 0; expose < 3; ++expose) {
      HideAndShow();
      ASSERT_TRUE(Shows(panel, ramp, rampBefore, 0)) << "expose " << expose;
    }
    const QColor after = PixelOf(panel, halfTransparent);
    if (Pictures() != shown) continue;
    compared = true;
    EXPECT_TRUE(Near(after, before)) << "was " << Text(before) << ", is " << Text(after);
  }
  EXPECT_TRUE(compared) << "the picture kept changing while paused";
  player->Stop(true);
}

// Every sampled point of the panel shows the picture inside its rectangle and
// black around it (points next to the rectangle's edges, where the scaling
// blends the two, are left out).
::testing::AssertionResult PictureBetweenBars(QWidget* panel, int width, int height) {
  const SDL_Rect rect = PictureRect(0, 0, width, height, 4.0f / 3.0f);
  auto near = [](int v, int edge) { return std::abs(v - edge) <= 2; };
  for (int y = 1; y < height; y += height / 12)
    for (int x = 1; x < width; x += width / 16) {
      if (near(x, rect.x) || near(x, rect.x + rect.w) || near(y, rect.y) || near(y, rect.y + rect.h)) continue;
      const bool inside = x > rect.x && x < rect.x + rect.w && y > rect.y && y < rect.y + rect.h;
      if (::testing::AssertionResult shows = Shows(panel, {x, y}, inside ? kRed : QColor(Qt::black)); !shows)
        return shows << " in " << width << "x" << height;
    }
  return ::testing::AssertionSuccess();
}

// The overlay covers the picture's rectangle only: around it the panel must
// not keep an earlier, larger picture or a window that covered it.
TEST_F(EngineDrawing, ThePictureStaysBetweenBlackBarsWhenThePanelIsResizedOrUncovered) {
  ASSERT_TRUE(player->Open(TestMedia("red.nut"), panel->NativeId(), true)) << player->LastErrMsg();
  ASSERT_TRUE(PumpUntil([&] { return Pictures() > 0 && Still(); }));
  ASSERT_TRUE(PictureBetweenBars(panel, 212, 100));
  for (const QSize size : {QSize(380, 100), QSize(212, 280), QSize(212, 100)}) {
    panel->resize(size);
    ASSERT_TRUE(PumpUntil([&] { return QSize(player->ScreenWidth(), player->ScreenHeight()) == size; }));
    EXPECT_TRUE(PictureBetweenBars(panel, size.width(), size.height()));
  }

  QWidget cover(&window);
  cover.setAttribute(Qt::WA_NativeWindow);
  cover.setAutoFillBackground(true);
  QPalette white = cover.palette();
  white.setColor(QPalette::Window, Qt::white);
  cover.setPalette(white);
  cover.setGeometry(0, 0, 150, 150);
  cover.show();
  cover.raise();
  ASSERT_TRUE(Shows(panel, {20, 50}, Qt::white));
  cover.hide();
  EXPECT_TRUE(PictureBetweenBars(panel, 212, 100));
  player->Stop(true);
}

}  // namespace
}  // namespace vq::player::testing
