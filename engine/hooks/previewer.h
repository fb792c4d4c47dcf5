// The preview window of a running conversion: a small tool window on top of
// the others, sized to the first picture, titled with the picture's time and
// closable by the user. The engine keeps its state; the window itself is
// drawn by a presenter that the GUI layer installs. Without a presenter there
// is no window and PaintFrame answers false.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/picture/bitmap.h"

// One window of a presenter; every call comes on the main thread.
class TPreviewWindow {
 public:
  virtual ~TPreviewWindow() = default;
  virtual void SetTitle(const std::string& title) = 0;
  // The window keeps its own copy of what it shows.
  virtual void ShowPicture(const TBitmap& bitmap) = 0;
};

// Opens and shows a window with a client area of that size; onClosed is to be
// called (on the main thread) when the user closes it. Null: no window.
using TPreviewPresenter =
    std::function<std::unique_ptr<TPreviewWindow>(int width, int height, std::function<void()> onClosed)>;
// An empty presenter takes the windows away (later previews find none).
void SetPreviewPresenter(TPreviewPresenter presenter);

class TPreviewer {
 public:
  TPreviewer();
  // Frees the window on the main thread (waiting for it from another
  // thread): never destroy a previewer while holding a lock the main thread
  // may want.
  ~TPreviewer();
  TPreviewer(const TPreviewer&) = delete;
  TPreviewer& operator=(const TPreviewer&) = delete;

  // Shows the picture on the main thread, opening the window on the first
  // call, and waits for that. False once the window is closed, or when no
  // window can be had; it never comes back. Call with no lock held.
  bool PaintFrame(const TBitmap& bitmap, int frameNumber, int64_t pts);
  bool Closed() const { return FClosed.load(); }

 private:
  void Paint(const TBitmap& bitmap, int64_t pts);

  // Written on the main thread, read by the conversion's.
  std::shared_ptr<std::atomic<bool>> FClosedFlag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool>& FClosed = *FClosedFlag;
  std::unique_ptr<TPreviewWindow> FForm;  // main thread only
};
