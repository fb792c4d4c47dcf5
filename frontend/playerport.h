// The preview player as the main window uses it. The window owns one; tests
// put a scripted one in its place.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "player/playertypes.h"

using TPlayerStateHandler = std::function<void(vq::player::TPlayState state)>;

class TPlayerPort {
 public:
  virtual ~TPlayerPort() = default;

  // Loads the media libraries and, with autoLoadSDL, SDL from the folder (the
  // system's copies where it has none); false when they cannot be loaded.
  virtual bool LoadAVLib(const std::string& folder, bool autoLoadSDL) = 0;
  // Plays the file in the window with that native id; false with the reason
  // in LastErrMsg.
  virtual bool Open(const std::string& fileName, vq::player::HWND window, bool paused) = 0;
  virtual void TogglePause() = 0;
  // With wait, returns once the playback ended.
  virtual void Stop(bool wait) = 0;
  virtual std::string LastErrMsg() const = 0;
  // States arrive on the main thread; an empty handler detaches.
  virtual void SetOnState(TPlayerStateHandler handler) = 0;
};

// The SDL player component behind the port.
std::unique_ptr<TPlayerPort> MakeSdlPlayer();
