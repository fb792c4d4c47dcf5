#include "player/ui/sdlhostwidget.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <vector>

#include "player/sdl/hostwindow.h"

namespace {

using vq::player::TSDLEventPoster;

std::vector<SDL_Event>& Pushed() {
  static std::vector<SDL_Event> events;
  return events;
}
int RecordPush(SDL_Event* event) {
  Pushed().push_back(*event);
  return 0;
}

std::shared_ptr<TSDLEventPoster> UpPoster() {
  auto poster = std::make_shared<TSDLEventPoster>();
  poster->StartUp([] { return true; }, &RecordPush);
  return poster;
}

TEST(SdlHostWidget, RegistersByItsNativeIdWhileItLives) {
  vq::player::HWND id;
  {
    TSdlHostWidget panel;
    id = panel.NativeId();
    ASSERT_NE(id, 0u);
    EXPECT_EQ(vq::player::FindPlayerHost(id), &panel);
  }
  EXPECT_EQ(vq::player::FindPlayerHost(id), nullptr);
}

TEST(SdlHostWidget, HandsPaintAndResizeToSDLOnlyWhenHijacked) {
  for (const bool hijack : {false, true}) {
    QWidget window;
    auto* panel = new TSdlHostWidget(&window);
    panel->setGeometry(0, 0, 100, 50);
    window.show();
    QCoreApplication::processEvents();
    Pushed().clear();
    auto poster = UpPoster();
    panel->AttachPlayback(poster, hijack);
    EXPECT_TRUE(panel->Playing());
    EXPECT_EQ(panel->Hijacked(), hijack);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_PaintOnScreen));
    panel->resize(120, 60);
    panel->repaint();
    QCoreApplication::processEvents();
    std::vector<int> types;
    for (const SDL_Event& e : Pushed()) types.push_back(e.type);
    if (hijack) {
      EXPECT_NE(std::find(types.begin(), types.end(), SDL_VIDEOEXPOSE), types.end());
      auto resize =
          std::find_if(Pushed().begin(), Pushed().end(), [](const SDL_Event& e) { return e.type == SDL_VIDEORESIZE; });
      ASSERT_NE(resize, Pushed().end());
      EXPECT_EQ(resize->resize.w, 120);
      EXPECT_EQ(resize->resize.h, 60);
    } else {
      EXPECT_TRUE(types.empty()) << "no filter without the hijack";
      // The host tells SDL itself.
      panel->PostExpose();
      ASSERT_EQ(Pushed().size(), 1u);
      EXPECT_EQ(Pushed()[0].type, SDL_VIDEOEXPOSE);
    }

    // Only the playback that is attached ends it.
    auto stale = UpPoster();
    panel->DetachPlayback(stale.get());
    EXPECT_TRUE(panel->Playing());
    panel->DetachPlayback(poster.get());
    EXPECT_FALSE(panel->Playing());
    EXPECT_FALSE(panel->testAttribute(Qt::WA_PaintOnScreen));
    Pushed().clear();
    panel->repaint();
    EXPECT_TRUE(Pushed().empty());
  }
}

TEST(SdlHostWidget, AClickFocusesThePanel) {
  QWidget window;
  auto* other = new QWidget(&window);
  other->setFocusPolicy(Qt::StrongFocus);
  auto* panel = new TSdlHostWidget(&window);
  panel->setGeometry(0, 0, 100, 50);
  window.show();
  other->setFocus();
  panel->AttachPlayback(UpPoster(), true);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(panel, &press);
  EXPECT_EQ(window.focusWidget(), panel);
}

}  // namespace
