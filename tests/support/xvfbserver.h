// An X server of a test program's own: Xvfb on the first free display (it
// says which through -displayfd), ended by its pid when the object goes,
// whatever the tests' outcome. CI has no display; nothing else needs one.
#pragma once

#include <sys/types.h>

#include <string>

class TXvfbServer {
 public:
  TXvfbServer() = default;
  ~TXvfbServer() { Stop(); }
  TXvfbServer(const TXvfbServer&) = delete;
  TXvfbServer& operator=(const TXvfbServer&) = delete;

  // Starts "Xvfb -displayfd <fd> -nolisten tcp -noreset -screen 0 1024x768x24" and
  // waits for its display number; false with the reason.
  bool Start(std::string& error);
  void Stop();
  // ":N" once started.
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};
