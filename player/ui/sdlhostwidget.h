// The Qt side of a player's host window: a native child window SDL 1.2 draws
// into (by its X11 id) while a playback is open, painted black otherwise.
// While SDL owns it, Qt keeps its own painting off, and with the player's
// hijack its paint and resize go to SDL as expose and resize events.
#pragma once

#include <QWidget>
#include <memory>

#include "player/sdl/hostwindow.h"

class TSdlHostWidget : public QWidget, public vq::player::TPlayerHost {
  Q_OBJECT

 public:
  explicit TSdlHostWidget(QWidget* parent = nullptr);
  ~TSdlHostWidget() override;

  // TPlayerHost
  vq::player::HWND NativeId() const override { return id_; }
  bool DrawsOnX11() const override;
  void ClientSize(int& width, int& height) const override;
  void AttachPlayback(std::shared_ptr<vq::player::TSDLEventPoster> poster, bool hijack) override;
  void DetachPlayback(const vq::player::TSDLEventPoster* poster) override;

  // A playback draws here now.
  bool Playing() const { return poster_ != nullptr; }
  // SDL gets this window's paint and resize by itself.
  bool Hijacked() const { return hijacked_; }
  // Without the hijack the host tells SDL itself.
  void PostExpose();
  void PostResize(int width, int height);

  QPaintEngine* paintEngine() const override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetPlayingAttributes(bool playing);

  vq::player::HWND id_ = 0;
  std::shared_ptr<vq::player::TSDLEventPoster> poster_;
  bool hijacked_ = false;
};
