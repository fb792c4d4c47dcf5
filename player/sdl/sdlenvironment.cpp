#include "player/sdl/sdlenvironment.h"

#include <cstdlib>

namespace vq::player {

namespace {

const char* const kAudioDriverNames[] = {nullptr, "pulse", "alsa", "dummy", "disk"};
const char* const kVideoDriverNames[] = {nullptr, "x11", "dummy"};

std::optional<std::string> GetVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void PutVariable(const char* name, const std::optional<std::string>& value) {
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

void SetDriver(const char* variable, const char* name, const std::optional<std::string>& starting) {
  PutVariable(variable, name ? std::optional<std::string>(name) : starting);
}

}  // namespace

const TSDLEnvironment& StartingSDLEnvironment() {
  static const TSDLEnvironment starting{GetVariable("SDL_AUDIODRIVER"), GetVariable("SDL_VIDEODRIVER")};
  return starting;
}

void SetSDLDrivers(TAudioDriver audio, TVideoDriver video) {
  SetDriver("SDL_AUDIODRIVER", kAudioDriverNames[audio], StartingSDLEnvironment().audioDriver);
  SetDriver("SDL_VIDEODRIVER", kVideoDriverNames[video], StartingSDLEnvironment().videoDriver);
}

std::string RequestedVideoDriver() {
  return GetVariable("SDL_VIDEODRIVER").value_or("");
}

TScopedWindowId::TScopedWindowId(HWND window) {
  if (window == 0) return;
  previous_ = GetVariable("SDL_WINDOWID");
  setenv("SDL_WINDOWID", std::to_string(window).c_str(), 1);
  set_ = true;
}

TScopedWindowId::~TScopedWindowId() {
  if (set_) PutVariable("SDL_WINDOWID", previous_);
}

}  // namespace vq::player
