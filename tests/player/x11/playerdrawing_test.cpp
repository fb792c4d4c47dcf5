// The player drawing into a real host window on the X server this program
// started: pixels are read back from the server.
#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>
#include <cstdlib>

#include "frontend/dialogservice.h"
#include "frontend/joblist.h"
#include "frontend/mainwindow.h"
#include "frontend/playerport.h"
#include "player/playback/ffplayengine.h"
#include "player/ui/sdlhostwidget.h"
#include "tests/player/playertestsupport.h"
#include "tests/player/x11/panelwindow.h"

namespace vq::player::testing {
namespace {

using namespace std::chrono_literals;

// One uniform YV12 picture, made and shown on the play thread as the
// engine's display does.
class TPictureEngine : public TPlaybackEngine {
 public:
  explicit TPictureEngine(TCustomPlayer& player) : player_(player) {}
  ~TPictureEngine() override { Free(state_.exchange(nullptr)); }

  bool StreamOpen(const TPathFileName&, const AVInputFormat*, bool paused) override {
    auto* vs = new TVideoState;
    vs->Owner = &player_;
    vs->ic = ff::avformat.avformat_alloc_context();
    vs->ic->url = ff::avutil.av_strdup("picture");
    AVStream* st = ff::avformat.avformat_new_stream(vs->ic, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->width = 64;
    st->codecpar->height = 48;
    vs->video_st = st;
    vs->video_stream = 0;
    vs->paused = paused;
    state_ = vs;
    return true;
  }
  void CancelStreamOpen() override {}
  TVideoState* VideoState() const override { return state_; }
  void CloseVideoState() override {
    if (overlay_) player_.SDL().SDL_FreeYUVOverlay(overlay_);
    overlay_ = nullptr;
    player_.Decoder().SetFileHandle(nullptr);
    Free(state_.exchange(nullptr));
    player_.QuitSDL();
  }
  void StreamTogglePause() override {
    if (TVideoState* vs = state_) vs->paused = !vs->paused;
  }
  void StreamSeek(int64_t, int64_t, int, bool) override {}
  bool SelectStream(int, int) override { return false; }
  void VideoRefresh(bool) override { VideoDisplay(); }
  void VideoDisplay() override {
    TVideoState* vs = state_;
    SDL_Surface* screen = player_.Screen();
    if (!vs || !screen) return;
    // An overlay draws into the surface it was made for.
    if (overlay_ && overlayScreen_ != screen) {
      player_.SDL().SDL_FreeYUVOverlay(overlay_);
      overlay_ = nullptr;
    }
    if (!overlay_) MakeOverlay(screen);
    if (!overlay_) return;
    SDL_Rect area{0, 0, Uint16(screen->w), Uint16(screen->h)};
    player_.SDL().SDL_DisplayYUVOverlay(overlay_, &area);
    ++displays;
  }
  void VideoOpen(bool force) override {
    if (player_.Screen() && !force) return;
    player_.SetScreen(player_.SDL().SDL_SetVideoMode(player_.ScreenWidth(), player_.ScreenHeight(),
                                                     player_.VideoModeBitsPixel(), 0x115));
  }
  void AllocPicture() override { VideoDisplay(); }
  double GetVideoClock() override { return 0; }
  double GetAudioClock() override { return 0; }
  double GetMasterClock() override { return 0; }
  void UseShownPicture(const std::function<void(const TShownPicture&)>&) override {}

  std::atomic<int> displays{0};

 private:
  void MakeOverlay(SDL_Surface* screen) {
    overlay_ = player_.SDL().SDL_CreateYUVOverlay(64, 48, SDL_YV12_OVERLAY, screen);
    overlayScreen_ = screen;
    if (!overlay_) return;
    player_.SDL().SDL_LockYUVOverlay(overlay_);
    // YV12 keeps Y, then V, then U.
    const Uint8 values[3] = {81, 240, 90};
    for (int plane = 0; plane < 3; ++plane) {
      const int rows = plane ? 24 : 48;
      for (int y = 0; y < rows; ++y)
        std::memset(overlay_->pixels[plane] + y * overlay_->pitches[plane], values[plane], overlay_->pitches[plane]);
    }
    player_.SDL().SDL_UnlockYUVOverlay(overlay_);
  }
  static void Free(TVideoState* vs) {
    if (!vs) return;
    ff::avformat.avformat_free_context(vs->ic);
    delete vs;
  }

  TCustomPlayer& player_;
  std::atomic<TVideoState*> state_{nullptr};
  SDL_Overlay* overlay_ = nullptr;
  SDL_Surface* overlayScreen_ = nullptr;
};

// What SDL 1.2.15 draws for Y 81, U 90, V 240 under Xvfb.
::testing::AssertionResult ShowsThePicture(QWidget* panel) {
  QColor seen;
  if (PumpUntil([&] { return Near(seen = CentreColour(panel), QColor(237, 15, 14)); }, 5000))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the centre shows " << seen.red() << "," << seen.green() << ","
                                       << seen.blue();
}

class PlayerDrawing : public PanelWindowTest {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    ShowPanelWindow();
    player = std::make_unique<TFFPlayer>([this](TCustomPlayer& p) {
      auto made = std::make_unique<TPictureEngine>(p);
      engine = made.get();
      return made;
    });
    ASSERT_TRUE(player->LoadAVLib("", true)) << player->LastErrMsg();
  }
  void TearDown() override { player.reset(); }

  void OpenAndShow(TSdlHostWidget* host) {
    ASSERT_TRUE(player->Open("picture", host->NativeId(), false)) << player->LastErrMsg();
    ASSERT_TRUE(player->PostEvent(kAllocEvent));
    ASSERT_TRUE(PumpUntil([&] { return engine->displays > 0; }));
  }

  TPictureEngine* engine = nullptr;
  std::unique_ptr<TFFPlayer> player;
};

TEST_F(PlayerDrawing, ThePictureReachesThePanelAndFollowsItsSize) {
  OpenAndShow(panel);
  EXPECT_TRUE(panel->Playing());
  EXPECT_TRUE(ShowsThePicture(panel));

  const int shown = engine->displays;
  panel->resize(300, 200);
  EXPECT_TRUE(PumpUntil([&] { return player->ScreenWidth() == 300 && player->ScreenHeight() == 200; }));
  EXPECT_TRUE(PumpUntil([&] { return engine->displays > shown; })) << "the resized panel is drawn again";
  EXPECT_TRUE(ShowsThePicture(panel));

  player->Stop(true);
  EXPECT_TRUE(PumpUntil([&] { return !panel->Playing(); }));
}

// Paused, nothing draws by itself: only the panel's repaint brings it back.
// The picture drawn for the panel's Show may reach the server before the
// window is mapped again; the repaint that the server's expose brings is the
// one that counts.
TEST_F(PlayerDrawing, APausedPictureComesBackAfterHiding) {
  OpenAndShow(panel);
  EXPECT_TRUE(ShowsThePicture(panel));
  player->Pause();
  window.hide();
  PumpUntil([&] { return !window.isVisible(); }, 1000);
  window.show();
  EXPECT_TRUE(ShowsThePicture(panel));

  player->Stop(true);
  EXPECT_TRUE(PumpUntil([&] { return !panel->Playing(); }));
}

TEST_F(PlayerDrawing, AWindowNoHostOffersIsRefused) {
  EXPECT_FALSE(player->Open("picture", 123456789, false));
  EXPECT_EQ(player->LastErrMsg(), "Could not initialize SDL with ScreenHandle(123456789): invalid window");
}

TEST_F(PlayerDrawing, APanelDestroyedWhilePlayingEndsNothingElse) {
  auto* doomed = new TSdlHostWidget(&window);
  doomed->setGeometry(230, 10, 160, 120);
  doomed->show();
  ASSERT_TRUE(PumpUntil([&] { return doomed->isVisible(); }));
  OpenAndShow(doomed);
  delete doomed;
  // SDL draws into a window that is gone: the X errors are logged, no more.
  const int before = engine->displays;
  ASSERT_TRUE(player->PostEvent(kSDLExposeEvent));
  EXPECT_TRUE(PumpUntil([&] { return engine->displays > before; }));
  player->Stop(true);
  OpenAndShow(panel);
  EXPECT_TRUE(ShowsThePicture(panel));
}

// ---- the main window with the real player

class TAnsweringDialogs : public TDialogService {
 public:
  TMsgResult MessageBox(QWidget*, const QString& text, const QString&, TMsgButtons) override {
    messages << text;
    return TMsgResult::Ok;
  }
  QStringList GetOpenFileNames(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  bool BrowseForFolder(vq::shellfolders::TBrowseDialog&) override { return false; }
  bool OpenUrl(const QString&) override { return true; }
  QStringList messages;
};

TEST(MainWindowPreview, PlayPauseAndStopDriveThePlayer) {
  LoadMediaLibrariesForTest();
  TAnsweringDialogs dialogs;
  TScopedDialogService scoped(dialogs);
  TForm1 form;
  ASSERT_TRUE(form.Created());
  form.show();
  AppendJobRow(*form.ListModel, QString::fromStdString(TestMedia("av.avi")));
  form.ListView1->selectRow(0);

  form.SpeedButtonPLAY->click();
  EXPECT_TRUE(PumpUntil([&] { return form.State().IsPlaying; }));
  EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(", ").toStdString();
  form.SpeedButtonPAUSE->click();
  EXPECT_TRUE(form.State().IsPaused);
  EXPECT_FALSE(form.State().IsPlaying);
  form.SpeedButtonSTOP->click();
  EXPECT_FALSE(form.State().IsPlaying);
  EXPECT_FALSE(form.State().IsPaused);
  EXPECT_TRUE(PumpUntil([&] { return !form.PanelPlay->Playing(); }));
  EXPECT_TRUE(PumpUntil([&] { return CentreColour(form.PanelPlay) == QColor(Qt::black); }));
}

// The window's own player, with the states it reported and the pictures its
// engine showed in view of the test.
class TWatchedPlayer : public TPlayerPort {
 public:
  TWatchedPlayer() {
    static_cast<TFFPlayEngine&>(player.Engine()).SetPictureObserver([this](const TPictureShown& shown) {
      std::lock_guard lock(mutex);
      shownPts.push_back(shown.pts);
    });
    SetOnState({});
  }
  ~TWatchedPlayer() override { player.Stop(true); }

  bool LoadAVLib(const std::string& folder, bool autoLoadSDL) override { return player.LoadAVLib(folder, autoLoadSDL); }
  bool Open(const std::string& fileName, HWND window, bool paused) override {
    return player.Open(fileName, window, paused);
  }
  void TogglePause() override { player.TogglePause(); }
  void Stop(bool wait) override { player.Stop(wait); }
  std::string LastErrMsg() const override { return player.LastErrMsg(); }
  void SetOnState(TPlayerStateHandler handler) override {
    player.SetOnState([this, handler = std::move(handler)](TObject*, TPlayState state) {
      {
        std::lock_guard lock(mutex);
        states.push_back(state);
      }
      if (handler) handler(state);
    });
  }

  bool Saw(TPlayState state) {
    std::lock_guard lock(mutex);
    return std::find(states.begin(), states.end(), state) != states.end();
  }
  std::vector<double> Shown() {
    std::lock_guard lock(mutex);
    return shownPts;
  }

  TFFPlayer player;

 private:
  std::mutex mutex;
  std::vector<TPlayState> states;
  std::vector<double> shownPts;
};

bool ShowsSomething(QWidget* panel) {
  const QImage image = GrabPanel(panel);
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4)
      if (image.pixelColor(x, y) != QColor(Qt::black)) return true;
  return false;
}

// av.mkv: 2 s at 25 pictures a second, a key frame every 12 (0, 0.48, 0.96,
// 1.44 s); a seek lands on the key frame before its target.
TEST(MainWindowPreview, PlaysAClipToItsEndPausedAndSoughtInThePanel) {
  LoadMediaLibrariesForTest();
  TAnsweringDialogs dialogs;
  TScopedDialogService scoped(dialogs);
  auto port = std::make_unique<TWatchedPlayer>();
  TWatchedPlayer& watched = *port;
  TFormParts parts;
  parts.player = std::move(port);
  TForm1 form(std::move(parts));
  ASSERT_TRUE(form.Created());
  form.show();
  AppendJobRow(*form.ListModel, QString::fromStdString(TestMedia("av.mkv")));
  form.ListView1->selectRow(0);

  form.SpeedButtonPLAY->click();
  ASSERT_TRUE(PumpUntil([&] { return form.State().IsPlaying && !watched.Shown().empty(); }));
  EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(", ").toStdString();
  EXPECT_TRUE(PumpUntil([&] { return ShowsSomething(form.PanelPlay); })) << "the panel stays black";

  form.SpeedButtonPAUSE->click();
  ASSERT_TRUE(PumpUntil([&] { return watched.Saw(psPause); }));
  EXPECT_TRUE(watched.player.Paused());
  EXPECT_TRUE(form.State().IsPaused);

  // Paused, a seek shows a picture of its target; playing on, none older. The
  // seek's flush lets go of what was decoded before it, so once it returned
  // only its own pictures come (pictures queued before the pause may still
  // have been shown until then).
  watched.player.Seek(int64_t(1200000), {}, true);
  const size_t afterSeek = watched.Shown().size();
  auto sought = [&] {
    const std::vector<double> shown = watched.Shown();
    return std::any_of(shown.begin(), shown.end(), [&](double pts) { return pts - shown.front() >= 0.95; });
  };
  ASSERT_TRUE(PumpUntil(sought)) << "no picture of the seek while paused";
  EXPECT_TRUE(watched.player.Paused());
  form.SpeedButtonPLAY->click();
  EXPECT_TRUE(PumpUntil([&] { return watched.Saw(psResume) && form.State().IsPlaying; }));
  ASSERT_TRUE(PumpUntil([&] { return watched.Saw(psEnd); }, 15000)) << "no end";
  EXPECT_FALSE(form.State().IsPlaying);
  EXPECT_FALSE(form.State().IsPaused);
  // Times count from the first picture (the file's clock starts a little later than 0).
  const std::vector<double> shown = watched.Shown();
  for (size_t i = afterSeek; i < shown.size(); ++i) {
    EXPECT_GE(shown[i] - shown.front(), 0.95) << "picture " << i << " is older than the seek's key frame";
    EXPECT_LT(shown[i] - shown.front(), 2.0) << "picture " << i;
  }
  EXPECT_GE(shown.back() - shown.front(), 1.9) << "the last pictures were not shown";

  form.SpeedButtonSTOP->click();
  EXPECT_FALSE(form.State().IsPlaying);
  EXPECT_TRUE(PumpUntil([&] { return watched.Saw(psStop) && !form.PanelPlay->Playing(); }));
  EXPECT_TRUE(PumpUntil([&] { return !ShowsSomething(form.PanelPlay); })) << "the stopped panel is not black";
}

}  // namespace
}  // namespace vq::player::testing
