// Fixtures shared by the interrupt and job tests: a watchdog that ends a hung
// test, loopback sockets that block library I/O, and a log capture.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/services/fflog.h"
#include "engine/services/interruptlist.h"
#include "engine/services/mainthread.h"

namespace jobtest {

// A sanitizer build does the same work several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSanitizerSlowdown = 10;
#else
constexpr int kSanitizerSlowdown = 1;
#endif

// Ends the process when a test hangs, so a deadlock fails instead of stalling.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit, const char* what = "job test")
      : thread_([this, limit = limit * kSanitizerSlowdown, what] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "%s did not finish within %lld s: hang\n", what, (long long)limit.count());
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

inline int LoopbackSocket(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  return fd;
}

inline uint16_t PortOf(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// Listens on an ephemeral port and never accepts nor sends: a connect
// succeeds and every read then blocks.
class SilentListener {
 public:
  SilentListener() : fd_(LoopbackSocket(0)) { ::listen(fd_, 16); }
  ~SilentListener() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  uint16_t port_ = PortOf(fd_);
};

// A port that nobody listens on now (for an output that waits in accept).
inline uint16_t FreePort() {
  const int fd = LoopbackSocket(0);
  const uint16_t port = PortOf(fd);
  ::close(fd);
  return port;
}

// Opens url as an input that carries the interrupt struct, as the job's file
// opening does; the result and the time the open took.
inline std::pair<int, std::chrono::milliseconds> TimedInterruptibleOpen(const std::string& url) {
  AVFormatContext* ic = ff::avformat.avformat_alloc_context();
  ic->interrupt_callback = InterruptCallbackStruct();
  const auto start = std::chrono::steady_clock::now();
  const int ret = ff::avformat.avformat_open_input(&ic, url.c_str(), nullptr, nullptr);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (ret >= 0) ff::avformat.avformat_close_input(&ic);
  return {ret, took};
}

// Collects the logger's messages (delivered on the logging thread), in order,
// while alive.
class LogCapture {
 public:
  LogCapture() : oldLevel_(FFLogger().LogLevel()), oldMain_(FFLogger().TriggerEventInMainThread()) {
    FFLogger().SetLogLevel(llDebug);
    FFLogger().SetTriggerEventInMainThread(false);
    FFLogger().SetOnLog([this](TObject*, uint32_t, TLogLevel level, const std::string& msg) {
      std::lock_guard lock(mutex_);
      lines_.push_back(msg);
      levels_.push_back(level);
    });
  }
  ~LogCapture() {
    FFLogger().SetOnLog(nullptr);
    FFLogger().SetLogLevel(oldLevel_);
    FFLogger().SetTriggerEventInMainThread(oldMain_);
  }
  bool Contains(const std::string& text) const { return Find(text) >= 0; }
  // Index of the first line holding text, -1 when none.
  int Find(const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].find(text) != std::string::npos) return int(i);
    return -1;
  }
  // Level of the first line holding text, llQuiet when none.
  TLogLevel LevelOf(const std::string& text) const {
    const int i = Find(text);
    std::lock_guard lock(mutex_);
    return i < 0 ? llQuiet : levels_[size_t(i)];
  }
  int CountOf(const std::string& text) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }
  std::string All() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const std::string& line : lines_) text += line + "\n";
    return text;
  }

 private:
  TLogLevel oldLevel_;
  bool oldMain_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<TLogLevel> levels_;
};

// Waits for a condition, pumping the main thread's queue meanwhile.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace jobtest
