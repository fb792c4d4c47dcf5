#include "frontend/endsignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// What the handler touches: only lock-free atomics and async-signal-safe calls.
std::atomic<int> g_wakeWrite{-1};
std::atomic<bool> g_signalled{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

struct sigaction g_previous[std::size(kEndSignals)];

void OnEndSignal(int number) {
  const int savedErrno = errno;
  if (g_signalled.exchange(true)) {
    // The user insists: the default action ends the program once this
    // handler returns and unblocks the signal.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(number, &fallback, nullptr);
    raise(number);
  } else {
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = write(g_wakeWrite.load(), &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

TEndSignals::TEndSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot make the signal pipe");
  wakeRead_ = ends[0];
  g_wakeWrite = ends[1];
  g_signalled = false;
  notifier_ = new QSocketNotifier(wakeRead_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TEndSignals::Wake);

  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  // The engine's threads read and write files: a signal must not fail their calls.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], &action, &g_previous[i]);
}

TEndSignals::~TEndSignals() {
  for (size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], &g_previous[i], nullptr);
  close(g_wakeWrite.exchange(-1));
  close(wakeRead_);
}

void TEndSignals::Wake() {
  unsigned char bytes[16];
  while (read(wakeRead_, bytes, sizeof bytes) > 0) {
  }
  // Only the first signal comes here; later ones end the program themselves.
  notifier_->setEnabled(false);
  if (onSignal_) onSignal_();
}
