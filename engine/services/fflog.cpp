#include "engine/services/fflog.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <deque>
#include <stdexcept>

#include "engine/binding/ffapi.h"
#include "engine/services/engineerror.h"
#include "engine/services/mainthread.h"

namespace {

constexpr const char* kUnit = "FFLog";
constexpr const char* kOnlyOneInstance = "Allow creating only one instance of TFFLogger.";

struct LevelName {
  const char* name;
  int avLevel;
};
constexpr LevelName kLevelNames[] = {
    {"quiet", -8},   {"panic", 0}, {"fatal", 8},    {"error", 16},
    {"warning", 24}, {"info", 32}, {"verbose", 40}, {"debug", 48},
};

// The library level in force; the callback's filter, since the library hands
// every level to a callback.
std::atomic<int> g_avLevel{32};

// The process-wide logger. Recursive because FFLogger() constructs under the
// lock and the constructor registers itself under it.
std::recursive_mutex g_instanceMutex;
std::atomic<TFFLogger*> g_logger{nullptr};

// A finished library line waiting for delivery.
struct PendingLine {
  uint32_t threadId;
  int avLevel;
  std::string text;
};

// Guards the shared repeat state and the queue of finished lines. Lines are
// delivered outside it: delivery may wait for the main thread, which may itself
// be logging.
std::mutex g_logLock;
std::string g_lastPiece;
int g_lastLevel = 0;
uint32_t g_lastThreadId = 0;
int g_repeatCount = 0;
std::deque<PendingLine> g_finished;
bool g_draining = false;

// The text this thread has logged that no line feed has ended yet. Per thread
// rather than per id: ids are reused, and the text dies with its thread.
thread_local std::string t_pending;
thread_local TLogCapture* t_capture = nullptr;

uint32_t CurrentThreadId() {
  return uint32_t(gettid());
}

bool EqualsIgnoreCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && !b[i];
}

int ParseDecimal(const std::string& arg) {
  const char* first = arg.data();
  const char* last = first + arg.size();
  if (first != last && *first == '+') ++first;
  int value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error != std::errc() || end != last)
    throw std::invalid_argument("'" + arg + "' is not a valid integer value");
  return value;
}

bool Passes(TLogLevel level, TLogLevel threshold) {
  return level <= threshold || (level == llVerbose && threshold > llQuiet);
}

// printf into a string of exactly the needed size; the argument list is read
// once for measuring (on a copy) and once for the text.
std::string FormatV(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (size <= 0) return {};
  std::string text(size_t(size), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

// Library text is taken byte by byte, each byte the character of that code
// (what the library printed, whatever its encoding), held as UTF-8.
std::string BytesToText(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      text += char(b);
    } else {
      text += char(0xC0 | (b >> 6));
      text += char(0x80 | (b & 0x3F));
    }
  }
  return text;
}

const char* ItemName(const AVClass* cls, void* context) {
  return cls->item_name ? cls->item_name(context) : cls->class_name;
}

// "[parent @ 0x…] [name @ 0x…]": who logged, as the library names it.
std::string ContextPrefix(void* context) {
  if (!context) return {};
  const AVClass* cls = *static_cast<const AVClass**>(context);
  if (!cls) return {};
  std::string prefix;
  if (cls->parent_log_context_offset) {
    void* parent = *reinterpret_cast<void**>(static_cast<uint8_t*>(context) + cls->parent_log_context_offset);
    const AVClass* parentClass = parent ? *static_cast<const AVClass**>(parent) : nullptr;
    if (parentClass) prefix = Format("[%s @ %p] ", ItemName(parentClass, parent), parent);
  }
  return prefix + Format("[%s @ %p]", ItemName(cls, context), context);
}

}  // namespace

// The library callback's way into the logger's delivery.
struct LoggerAccess {
  static void MarkAutoCreated(TFFLogger& logger) { logger.autoCreated_ = true; }
  static bool AutoCreated(const TFFLogger& logger) { return logger.autoCreated_; }

  // Without a handler the lines are only dropped, which needs no main thread.
  static bool DeliversInMainThread(const TFFLogger& logger) {
    std::lock_guard lock(logger.mutex_);
    return logger.onLog_ && logger.triggerEventInMainThread_;
  }

  static void DeliverLine(const PendingLine& line) {
    TFFLogger& logger = FFLogger();
    logger.Deliver(&logger, line.threadId, AVLevelToLogLevel(line.avLevel), line.text);
  }

  // Only one thread delivers at a time, in the order lines were finished;
  // others leave their lines to it and return at once, so nobody waits on a
  // thread that waits for the main thread.
  static void DrainFinishedLines() {
    {
      std::lock_guard lock(g_logLock);
      if (g_draining || g_finished.empty()) return;
      g_draining = true;
    }
    // With delivery in the main thread the whole drain runs there in one call:
    // a worker that drained line by line could be kept forever by a main
    // thread that logs a line each time it runs the worker's call.
    try {
      if (DeliversInMainThread(FFLogger()))
        CallInMainThread(DeliverUntilEmpty);
      else
        DeliverUntilEmpty();
    } catch (...) {
      std::lock_guard lock(g_logLock);
      g_draining = false;
    }
  }

  static void DeliverUntilEmpty() {
    for (;;) {
      PendingLine line;
      {
        std::lock_guard lock(g_logLock);
        if (g_finished.empty()) {
          g_draining = false;
          return;
        }
        line = std::move(g_finished.front());
        g_finished.pop_front();
      }
      // A failing handler must neither unwind through the library's C frames
      // nor stop the lines behind this one.
      try {
        DeliverLine(line);
      } catch (...) {
      }
    }
  }

  // Called from the library's C code, which an exception must never cross.
  static void AVLogCallback(void* context, int level, const char* format, va_list args) {
    try {
      HandlePiece(context, level, format, args);
    } catch (...) {
    }
  }

  static void HandlePiece(void* context, int level, const char* format, va_list args) {
    if (t_capture) {
      if (level <= AV_LOG_WARNING) t_capture->Append(level, BytesToText(FormatV(format, args)));
      return;
    }
    if (level > g_avLevel.load(std::memory_order_relaxed)) return;
    const uint32_t threadId = CurrentThreadId();
    const std::string prefix = t_pending.empty() ? ContextPrefix(context) : std::string();
    const std::string piece = BytesToText(prefix + FormatV(format, args));
    {
      std::lock_guard lock(g_logLock);
      // Only a piece that is a whole line by itself folds: a piece that ends
      // some thread's unfinished line must never be dropped. The same text at
      // another level is another message: an error never hides in the count
      // of a detail.
      const bool wholeLine = t_pending.empty() && !piece.empty() && piece.back() == '\n';
      if (wholeLine && piece == g_lastPiece && level == g_lastLevel) {
        ++g_repeatCount;
        return;
      }
      // The count goes with the message it counts: shown wherever that is.
      if (g_repeatCount > 1)
        g_finished.push_back(
            {g_lastThreadId, g_lastLevel, Format("    Last message repeated %d times", g_repeatCount)});
      g_repeatCount = 0;
      g_lastPiece = t_pending + piece;
      g_lastLevel = level;
      g_lastThreadId = threadId;
      t_pending += piece;
      size_t start = 0;
      for (size_t feed; (feed = t_pending.find('\n', start)) != std::string::npos; start = feed + 1)
        g_finished.push_back({threadId, level, t_pending.substr(start, feed - start)});
      t_pending.erase(0, start);
    }
    DrainFinishedLines();
  }
};

int LogLevelToAVLevel(TLogLevel level) {
  return (int(level) - 1) * 8;
}

TLogLevel AVLevelToLogLevel(int avLevel) {
  return TLogLevel(std::clamp(avLevel / 8 + 1, int(llQuiet), int(llDebug)));
}

TFFLogger::TFFLogger() : logLevel_(AVLevelToLogLevel(g_avLevel.load())) {
  std::lock_guard lock(g_instanceMutex);
  if (g_logger.load()) throw EAssertionFailed(kUnit, kOnlyOneInstance);
  g_logger.store(this);
}

TFFLogger::~TFFLogger() {
  std::lock_guard lock(g_instanceMutex);
  if (g_logger.load() == this) g_logger.store(nullptr);
}

void TFFLogger::Log(TObject* sender, TLogLevel level, const std::string& msg) {
  {
    std::lock_guard lock(mutex_);
    if (!onLog_ || !Passes(level, logLevel_)) return;
  }
  Deliver(sender, CurrentThreadId(), level, msg);
}

void TFFLogger::LogFmt(TObject* sender, TLogLevel level, const char* format, ...) {
  {
    std::lock_guard lock(mutex_);
    if (!onLog_ || !Passes(level, logLevel_)) return;
  }
  va_list args;
  va_start(args, format);
  const std::string msg = FormatV(format, args);
  va_end(args);
  Deliver(sender, CurrentThreadId(), level, msg);
}

// Each call carries its own values: threads log at once, and a shared record
// would hand one thread's text to another's event.
void TFFLogger::Deliver(TObject* sender, uint32_t threadId, TLogLevel level, const std::string& msg) {
  TLogEvent handler;
  bool inMainThread;
  {
    std::lock_guard lock(mutex_);
    handler = onLog_;
    inMainThread = triggerEventInMainThread_;
  }
  if (!handler) return;
  if (inMainThread)
    CallInMainThread([&] { handler(sender, threadId, level, msg); });
  else
    handler(sender, threadId, level, msg);
}

void TFFLogger::OptLogLevel(const std::string& arg) {
  const auto named = std::find_if(std::begin(kLevelNames), std::end(kLevelNames),
                                  [&](const LevelName& row) { return EqualsIgnoreCase(arg, row.name); });
  const int avLevel = named != std::end(kLevelNames) ? named->avLevel : ParseDecimal(arg);
  SetLogLevel(AVLevelToLogLevel(avLevel));
}

TLogLevel TFFLogger::LogLevel() const {
  std::lock_guard lock(mutex_);
  return logLevel_;
}

void TFFLogger::SetLogLevel(TLogLevel level) {
  {
    std::lock_guard lock(mutex_);
    if (logLevel_ == level) return;
    logLevel_ = level;
  }
  ApplyAVLogLevel();
}

bool TFFLogger::TriggerEventInMainThread() const {
  std::lock_guard lock(mutex_);
  return triggerEventInMainThread_;
}

void TFFLogger::SetTriggerEventInMainThread(bool value) {
  std::lock_guard lock(mutex_);
  triggerEventInMainThread_ = value;
}

void TFFLogger::SetOnLog(TLogEvent handler) {
  std::lock_guard lock(mutex_);
  onLog_ = std::move(handler);
}

// The library's own level decides how much work it spends on logging at all.
void TFFLogger::ApplyAVLogLevel() {
  if (!ff::avutil.av_log_set_level) return;
  const int avLevel = LogLevelToAVLevel(LogLevel());
  g_avLevel.store(avLevel);
  ff::avutil.av_log_set_level(avLevel);
}

void TFFLogger::InstallAVLogCallback() {
  EngineAssert(ff::avutil.av_log_set_callback != nullptr, kUnit, "av_log_set_callback is not bound");
  EngineAssert(ff::avutil.av_log_set_level != nullptr, kUnit, "av_log_set_level is not bound");
  ff::avutil.av_log_set_callback(&LoggerAccess::AVLogCallback);
  ApplyAVLogLevel();
}

void TFFLogger::UninstallAVLogCallback() {
  if (ff::avutil.av_log_set_callback && ff::avutil.av_log_default_callback)
    ff::avutil.av_log_set_callback(ff::avutil.av_log_default_callback);
}

TFFLogger& FFLogger() {
  if (TFFLogger* logger = g_logger.load()) return *logger;
  std::lock_guard lock(g_instanceMutex);
  if (!g_logger.load()) LoggerAccess::MarkAutoCreated(*new TFFLogger());
  return *g_logger.load();
}

void DestroyFFLogger() {
  std::lock_guard lock(g_instanceMutex);
  TFFLogger* logger = g_logger.load();
  if (!logger) return;
  logger->UninstallAVLogCallback();
  // A logger its caller made is the caller's to free.
  if (LoggerAccess::AutoCreated(*logger)) delete logger;
}

TLogCapture::TLogCapture() : outer_(t_capture) { t_capture = this; }

TLogCapture::~TLogCapture() { t_capture = outer_; }

void TLogCapture::Append(int avLevel, const std::string& piece) {
  pending_ += piece;
  size_t start = 0;
  for (size_t feed; (feed = pending_.find('\n', start)) != std::string::npos; start = feed + 1)
    lines_.push_back({avLevel, pending_.substr(start, feed - start)});
  pending_.erase(0, start);
}

std::string TLogCapture::FirstError() const {
  for (const TLine& line : lines_)
    if (line.avLevel <= AV_LOG_ERROR) return line.text;
  if (!lines_.empty()) return lines_.front().text;
  return pending_;
}
