// The process-wide logger: the engine's own messages and everything the media
// libraries print, cut into lines, prefixed, folded and handed to OnLog.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/services/ffbasecomponent.h"

enum TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// (ordinal - 1) * 8: llQuiet is -8, llDebug 48.
int LogLevelToAVLevel(TLogLevel level);
// Library level / 8 truncated toward zero, plus 1, clamped to llQuiet..llDebug.
TLogLevel AVLevelToLogLevel(int avLevel);

using TLogEvent = std::function<void(TObject* sender, uint32_t threadId, TLogLevel level, const std::string& msg)>;

class TFFLogger : public TFFBaseComponent {
 public:
  // Becomes the process-wide logger; a second one is refused with
  // EAssertionFailed "Allow creating only one instance of TFFLogger.".
  TFFLogger();
  ~TFFLogger() override;
  TFFLogger(const TFFLogger&) = delete;
  TFFLogger& operator=(const TFFLogger&) = delete;

  std::string ComponentName() const override { return "FFLogger"; }

  void Log(TObject* sender, TLogLevel level, const std::string& msg);
  void LogFmt(TObject* sender, TLogLevel level, const char* format, ...) __attribute__((format(printf, 4, 5)));

  // A level name ("quiet" ... "debug", any case) or a decimal library level;
  // throws std::invalid_argument for anything else, leaving the level as it was.
  void OptLogLevel(const std::string& arg);

  TLogLevel LogLevel() const;
  void SetLogLevel(TLogLevel level);
  bool TriggerEventInMainThread() const;
  void SetTriggerEventInMainThread(bool value);
  void SetOnLog(TLogEvent handler);

  // Routes the library's log into this logger and applies the level.
  void InstallAVLogCallback();
  // Gives the library back its default callback (before it is unloaded).
  void UninstallAVLogCallback();

 private:
  friend struct LoggerAccess;
  void Deliver(TObject* sender, uint32_t threadId, TLogLevel level, const std::string& msg);
  void ApplyAVLogLevel();

  mutable std::mutex mutex_;
  TLogLevel logLevel_;
  bool triggerEventInMainThread_ = true;
  TLogEvent onLog_;
  // Made by FFLogger() rather than by a caller, so DestroyFFLogger frees it.
  bool autoCreated_ = false;
};

// While alive, the library's lines from this thread are kept here instead of
// being logged, whatever the level: a trial whose refusal is an answer, not a
// fault the user should read. An inner capture takes the lines while alive.
class TLogCapture {
 public:
  struct TLine {
    int avLevel;
    std::string text;
  };
  TLogCapture();
  ~TLogCapture();
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  const std::vector<TLine>& Lines() const { return lines_; }
  // The first line at error level or worse, else the first line, else "".
  std::string FirstError() const;

 private:
  friend struct LoggerAccess;
  void Append(int avLevel, const std::string& piece);
  std::vector<TLine> lines_;
  std::string pending_;
  TLogCapture* outer_;
};

// The process-wide logger, created on first use.
TFFLogger& FFLogger();
// Removes the library callback and frees the logger (at Shutdown only).
void DestroyFFLogger();
