#include "engine/hooks/previewer.h"

#include <mutex>

#include "engine/services/ffutils.h"
#include "engine/services/mainthread.h"

namespace {

std::mutex& PresenterLock() {
  static std::mutex lock;
  return lock;
}

TPreviewPresenter& Presenter() {
  static TPreviewPresenter presenter;
  return presenter;
}

}  // namespace

void SetPreviewPresenter(TPreviewPresenter presenter) {
  std::lock_guard lock(PresenterLock());
  Presenter() = std::move(presenter);
}

TPreviewer::TPreviewer() = default;

TPreviewer::~TPreviewer() {
  if (!FForm) return;
  try {
    CallInMainThread([this] { FForm.reset(); });
  } catch (...) {
    // Nothing may leave a destructor.
  }
}

bool TPreviewer::PaintFrame(const TBitmap& bitmap, int /*frameNumber*/, int64_t pts) {
  if (FClosed) return false;
  CallInMainThread([&] { Paint(bitmap, pts); });
  return !FClosed;
}

void TPreviewer::Paint(const TBitmap& bitmap, int64_t pts) {
  if (FClosed) return;
  if (!FForm) {
    TPreviewPresenter presenter;
    {
      std::lock_guard lock(PresenterLock());
      presenter = Presenter();
    }
    // The flag outlives the previewer, should a window report late.
    auto closed = FClosedFlag;
    if (presenter) FForm = presenter(bitmap.Width(), bitmap.Height(), [closed] { closed->store(true); });
    if (!FForm) {
      FClosed = true;
      return;
    }
  }
  FForm->SetTitle(DurationToStr(pts));
  FForm->ShowPicture(bitmap);
}
