#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/hooks/previewer.h"
#include "engine/job/ffmpegjob.h"
#include "engine/job/transcodeutil.h"
#include "engine/services/mainthread.h"
#include "tests/engine/hooks/plugins/testhookrecord.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/support/testmedia.h"

using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// A yuv420p picture whose even lines have luma `even` and odd lines `odd`.
void Fill(AVFrame* frame, int even, int odd, int width = kWidth, int height = kHeight,
          AVPixelFormat format = AV_PIX_FMT_YUV420P) {
  frame->format = format;
  frame->width = width;
  frame->height = height;
  ASSERT_GE(ff::avutil.av_frame_get_buffer(frame, 0), 0);
  for (int y = 0; y < height; ++y)
    std::memset(frame->data[0] + y * frame->linesize[0], y % 2 ? odd : even, size_t(width));
  if (format == AV_PIX_FMT_YUV420P)
    for (int p = 1; p < 3; ++p) std::memset(frame->data[p], 128, size_t(frame->linesize[p]) * size_t(height / 2));
}

uint8_t Luma(const AVFrame* frame, int x, int y) {
  return frame->data[0][y * frame->linesize[0] + x];
}

// The libraries, before any member frame is made.
struct Libraries {
  Libraries() { LoadMediaLibrariesForTest(); }
};

class VideoHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    job = std::make_unique<TCustomFFmpeg>(1);
    ist.pts = 40000;
  }
  // A decoded picture through the input side; `kept` holds the decoder's own
  // buffer as the decoder would.
  void Decoded(int even, int odd, int width = kWidth, int height = kHeight) {
    ff::avutil.av_frame_unref(picture.get());
    ff::avutil.av_frame_unref(kept.get());
    Fill(picture.get(), even, odd, width, height);
    ASSERT_GE(ff::avutil.av_frame_ref(kept.get(), picture.get()), 0);
    job->PreProcessVideoFrame(&ist, picture.get());
  }
  bool SameBuffer() const { return picture->buf[0] && picture->buf[0]->buffer == kept->buf[0]->buffer; }

  Libraries libraries;
  std::unique_ptr<TCustomFFmpeg> job;
  TAVInputStream ist;
  transcode::TFrame picture;
  transcode::TFrame kept;
};

TEST_F(VideoHooksTest, NothingSwitchedOnLeavesThePictureAsDecoded) {
  Decoded(10, 200);
  EXPECT_TRUE(SameBuffer());
  EXPECT_EQ(ist.frame_number, 1);
  Decoded(10, 200);
  EXPECT_EQ(ist.frame_number, 2);
}

TEST_F(VideoHooksTest, DeinterlacingSmoothsACopyAndLeavesTheDecodersFrame) {
  job->Fdo_deinterlace = true;
  Decoded(0, 255);
  ASSERT_FALSE(SameBuffer());
  // An odd line is (-255 + 4*0 + 2*255 + 4*0 - 255 + 4) >> 3 inside the
  // picture; above line 1 the edge line 0 stands in.
  EXPECT_EQ(Luma(picture.get(), 5, 0), 0);
  EXPECT_EQ(Luma(picture.get(), 5, 21), 0);
  EXPECT_EQ(Luma(picture.get(), 5, 1), (2 * 255 - 255 + 4) >> 3);
  EXPECT_EQ(Luma(kept.get(), 5, 21), 255);
  EXPECT_EQ(picture->pts, kept->pts);

  // A size the de-interlacer does not take: said, and still a private copy.
  jobtest::LogCapture log;
  Decoded(0, 255, 66, 48);
  EXPECT_TRUE(log.Contains("Deinterlacing failed.")) << log.All();
  EXPECT_EQ(log.LevelOf("Deinterlacing failed."), llError);
  EXPECT_FALSE(SameBuffer());
  EXPECT_EQ(Luma(picture.get(), 5, 21), 255);
}

TEST_F(VideoHooksTest, InputVideoHookDrawsOnlyWhenItAsksAndStopsForGood) {
  struct Case {
    const char* name;
    bool update;
    bool stop;
    bool raise;
    int expectedLuma;  // of the picture after the hook
    bool stillHooked;
  };
  // The handler paints the bitmap white: luma 235 once it is taken back.
  const Case cases[] = {
      {"update", true, false, false, 235, true},
      {"no update", false, false, false, 100, true},
      {"stop", true, true, false, 235, false},
      {"throws", true, false, true, 100, true},
  };
  for (const Case& c : cases) {
    job = std::make_unique<TCustomFFmpeg>(1);
    ist.frame_number = 0;
    std::vector<int> frames;
    job->FOnInputVideoHook = [&](TObject* sender, TBitmap& bitmap, int frameNumber, int64_t pts, bool& update,
                                 bool& stopHook) {
      EXPECT_EQ(sender, job.get());
      EXPECT_EQ(pts, 40000);
      frames.push_back(frameNumber);
      std::memset(bitmap.Bits(), 255, bitmap.ByteSize());
      update = c.update;
      stopHook = c.stop;
      if (c.raise) throw std::runtime_error("boom");
    };
    jobtest::LogCapture log;
    Decoded(100, 100);
    EXPECT_NEAR(Luma(picture.get(), 7, 7), c.expectedLuma, 2) << c.name;
    EXPECT_EQ(Luma(kept.get(), 7, 7), 100) << c.name;
    EXPECT_EQ(bool(job->FOnInputVideoHook), c.stillHooked) << c.name;
    EXPECT_EQ(log.Contains("Error occurs VideoHook event: boom"), c.raise) << c.name;
    Decoded(100, 100);
    EXPECT_EQ(frames, c.stillHooked ? std::vector<int>({1, 2}) : std::vector<int>({1})) << c.name;
  }
}

TEST_F(VideoHooksTest, InputFrameHookThenPluginsUnlessAVideoHookIsSet) {
  const std::string plugin = std::string(VQ_HOOK_PLUGIN_DIR) + "/vq_test_hook_all.so";
  void* handle = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr);
  auto* record = static_cast<VqTestHookRecord*>(dlsym(handle, VQ_TEST_HOOK_RECORD));
  std::memset(record, 0, sizeof *record);
  job->SetExtOption("vhook", plugin + " 5");
  std::vector<std::pair<int, int>> seen;  // frame number, luma the frame hook saw
  job->FOnInputFrameHook = [&](TObject*, const TAVPicture& planes, AVPixelFormat format, int frameNumber, int width,
                               int height, int64_t pts) {
    EXPECT_EQ(format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    EXPECT_EQ(pts, 40000);
    seen.emplace_back(frameNumber, planes.data[0][0]);
  };
  Decoded(100, 100);
  EXPECT_EQ(Luma(picture.get(), 3, 3), 105);
  EXPECT_EQ(Luma(kept.get(), 3, 3), 100);
  EXPECT_EQ(record->process_calls, 1);
  EXPECT_EQ(record->process_pts[0], 40000);

  // With a video hook event the plug-ins stand aside.
  int events = 0;
  job->FOnInputVideoHook = [&](TObject*, TBitmap&, int, int64_t, bool& update, bool&) {
    ++events;
    update = false;
  };
  Decoded(100, 100);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(record->process_calls, 1);
  EXPECT_EQ(Luma(picture.get(), 3, 3), 100);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 100}, {2, 100}}));
  job->Cleanup();
  dlclose(handle);
}

// ---- Preview ----

// Windows of a presenter the test installs: what each was shown.
struct FakeWindows {
  struct Window {
    int width = 0, height = 0;
    std::vector<std::string> titles;
    std::function<void()> close;
  };
  std::vector<std::shared_ptr<Window>> opened;
  std::atomic<int> alive{0};
  std::function<void()> onShow;

  void Install() {
    SetPreviewPresenter([this](int width, int height, std::function<void()> onClosed) {
      class Proxy : public TPreviewWindow {
       public:
        Proxy(FakeWindows& owner, std::shared_ptr<Window> window) : owner_(owner), window_(std::move(window)) {
          ++owner_.alive;
        }
        ~Proxy() override { --owner_.alive; }
        void SetTitle(const std::string& title) override { window_->titles.push_back(title); }
        void ShowPicture(const TBitmap&) override {
          if (owner_.onShow) owner_.onShow();
        }

       private:
        FakeWindows& owner_;
        std::shared_ptr<Window> window_;
      };
      auto window = std::make_shared<Window>();
      window->width = width;
      window->height = height;
      window->close = std::move(onClosed);
      opened.push_back(window);
      return std::unique_ptr<TPreviewWindow>(new Proxy(*this, window));
    });
  }
  ~FakeWindows() { SetPreviewPresenter({}); }
};

class PreviewTest : public VideoHooksTest {
 protected:
  void SetUp() override {
    VideoHooksTest::SetUp();
    Fill(picture.get(), 80, 80);
    job->FPreviewClock = [this] { return now; };
  }
  // Frames 1..count at 25 a second through the preview.
  void Deliver(int count, int from = 1) {
    for (int i = from; i < from + count; ++i) {
      now = base + int64_t(i) * 40000;
      job->DoPostHooks(picture.get(), i, now, false);
    }
  }
  int64_t base = 0;
  int64_t now = 0;
};

TEST_F(PreviewTest, ThrottledByTheIntervalFirstPictureAlways) {
  std::vector<int> delivered;
  job->FOnPreviewBitmap = [&](TObject*, TBitmap& bitmap, int frameNumber, int64_t) {
    EXPECT_EQ(bitmap.Width(), kWidth);
    delivered.push_back(frameNumber);
  };
  job->SetPostHooks(PostHookBit(phBitmap));
  base = -5000000;  // a monotonic clock may read anything at first
  Deliver(25);
  EXPECT_EQ(delivered, (std::vector<int>{1, 4, 7, 10, 13, 16, 19, 22, 25}));
  EXPECT_FALSE(job->FPostHooksChanged.load());
}

TEST_F(PreviewTest, TheBitmapEventTakesPrecedenceOverTheWindow) {
  FakeWindows windows;
  windows.Install();
  int events = 0;
  job->FOnPreviewBitmap = [&](TObject*, TBitmap&, int, int64_t) { ++events; };
  job->SetPostHooks(PostHookBit(phBitmap) | PostHookBit(phPreview));
  Deliver(10);
  EXPECT_EQ(events, 4);
  EXPECT_TRUE(windows.opened.empty());
}

TEST_F(PreviewTest, AnUnconvertiblePictureDropsItsKind) {
  FakeWindows windows;
  windows.Install();
  int events = 0;
  job->FOnPreviewBitmap = [&](TObject*, TBitmap&, int, int64_t) { ++events; };
  job->SetPostHooks(PostHookBit(phBitmap) | PostHookBit(phPreview));
  picture->format = AV_PIX_FMT_VAAPI;  // no converter takes it
  jobtest::LogCapture log;
  Deliver(1);
  EXPECT_EQ(events, 0);
  EXPECT_EQ(job->PostHooks(), PostHookBit(phPreview));
  EXPECT_TRUE(log.Contains("Cannot initialize the toRGB conversion context")) << log.All();
  Deliver(1, 4);
  EXPECT_EQ(job->PostHooks(), 0);
  EXPECT_TRUE(windows.opened.empty());
}

TEST_F(PreviewTest, TheWindowOpensOnceAndAClosedOneEndsThePreview) {
  FakeWindows windows;
  windows.Install();
  job->SetPostHooks(PostHookBit(phPreview));
  Deliver(4);
  ASSERT_EQ(windows.opened.size(), 1u);
  EXPECT_EQ(windows.opened[0]->width, kWidth);
  EXPECT_EQ(windows.opened[0]->height, kHeight);
  EXPECT_EQ(windows.opened[0]->titles, (std::vector<std::string>{"00:00:00.040", "00:00:00.160"}));
  windows.opened[0]->close();
  Deliver(4, 5);
  EXPECT_EQ(job->PostHooks(), 0);
  EXPECT_EQ(windows.alive.load(), 0);
  Deliver(4, 9);
  EXPECT_EQ(windows.opened.size(), 1u);

  // Switched on again, a new window; switched off, it goes at the next picture.
  job->SetPostHooks(PostHookBit(phPreview));
  Deliver(1, 13);
  EXPECT_EQ(windows.opened.size(), 2u);
  job->SetPostHooks(0);
  Deliver(1, 14);
  EXPECT_EQ(windows.alive.load(), 0);
}

TEST_F(PreviewTest, WithoutAPresenterThereIsNoWindowAndNoPreview) {
  job->SetPostHooks(PostHookBit(phPreview));
  jobtest::LogCapture log;
  Deliver(1);
  EXPECT_EQ(job->PostHooks(), 0);
  EXPECT_EQ(log.All(), "");
}

TEST_F(PreviewTest, AChangeMadeDuringADeliveryWins) {
  FakeWindows windows;
  windows.Install();
  job->SetPostHooks(PostHookBit(phPreview) | PostHookBit(phHBITMAP));
  // The user closes the window and asks for a preview anew while it paints.
  windows.onShow = [&] {
    windows.opened.back()->close();
    job->SetPostHooks(PostHookBit(phPreview));
  };
  Deliver(1);
  EXPECT_EQ(job->PostHooks(), PostHookBit(phPreview));
}

// A delivery waits for the main thread while the main thread changes the set.
TEST(VideoHooksThreads, PreviewDeliveriesNeverBlockTheSetter) {
  LoadMediaLibrariesForTest();
  jobtest::Watchdog watchdog(60s, "preview deliveries");
  FakeWindows windows;
  windows.Install();
  TCustomFFmpeg job(1);
  job.PreviewInterval = 0;
  std::atomic<int64_t> clock{0};
  job.FPreviewClock = [&] { return ++clock; };
  std::atomic<int> bitmaps{0};
  job.FOnPreviewBitmap = [&](TObject*, TBitmap&, int, int64_t) { CallInMainThread([&] { ++bitmaps; }); };
  transcode::TFrame picture;
  Fill(picture.get(), 80, 80);
  std::atomic<bool> done{false};
  std::atomic<bool> finished{false};
  std::thread delivering([&] {
    for (int i = 1; !done; ++i) job.DoPostHooks(picture.get(), i, int64_t(i) * 40000, false);
    finished = true;
  });
  job.SetPostHooks(PostHookBit(phBitmap));
  ASSERT_TRUE(jobtest::PumpUntil([&] { return bitmaps.load() > 0; }, 20s));
  for (int i = 0; i < 1000; ++i) {
    job.SetPostHooks(i % 2 ? PostHookBit(phPreview) : TPostHooks(PostHookBit(phBitmap) | PostHookBit(phPreview)));
    ProcessMessages();
  }
  // Closed by the user, the window takes phPreview away for good.
  job.SetPostHooks(PostHookBit(phPreview));
  // A delivery in flight read the set before this change, and a close it sees
  // loses to the change: wait for deliveries that read the set after it.
  const int64_t changedAt = clock.load();
  ASSERT_TRUE(jobtest::PumpUntil([&] { return windows.alive.load() > 0 && clock.load() > changedAt + 2; }, 20s));
  windows.opened.back()->close();
  EXPECT_TRUE(jobtest::PumpUntil([&] { return job.PostHooks() == 0 && windows.alive.load() == 0; }, 20s));
  done = true;
  EXPECT_TRUE(jobtest::PumpUntil([&] { return finished.load(); }, 20s));
  delivering.join();
}

}  // namespace
