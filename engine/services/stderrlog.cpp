#include "engine/services/stderrlog.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <typeinfo>

namespace {

constexpr const char* kLevelNames[] = {"quiet", "panic", "fatal", "error", "warning", "info", "verbose", "debug"};

std::string ClassName(const TObject& sender) {
  const char* mangled = typeid(sender).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace

TLogLevel LogLevelOfEnvironment(const char* value) {
  if (!value) return llWarning;
  const std::string text(value);
  for (size_t level = 0; level < std::size(kLevelNames); ++level) {
    const std::string name = kLevelNames[level];
    if (text.size() == name.size() && std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
      return TLogLevel(level);
  }
  return llWarning;
}

std::string FormatLogRecord(std::chrono::system_clock::time_point time, TLogLevel level, const TObject* sender,
                            const std::string& msg) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                int(millis < 0 ? millis + 1000 : millis));
  const size_t levelIndex = size_t(level) < std::size(kLevelNames) ? size_t(level) : std::size(kLevelNames) - 1;
  std::string line = std::string(stamp) + " " + kLevelNames[levelIndex];
  if (sender) line += " " + ClassName(*sender) + ":";
  line += " " + msg + "\n";
  return line;
}

void WriteLogTo(std::FILE* stream, TLogLevel level) {
  TFFLogger& logger = FFLogger();
  logger.SetTriggerEventInMainThread(false);
  // The logger passes verbose records at every level; the writer keeps to its own.
  logger.SetOnLog([stream, level](TObject* sender, uint32_t, TLogLevel recordLevel, const std::string& msg) {
    if (recordLevel > level) return;
    const std::string line = FormatLogRecord(std::chrono::system_clock::now(), recordLevel, sender, msg);
    // One call per line: the stream's own lock keeps lines of threads apart.
    std::fwrite(line.data(), 1, line.size(), stream);
  });
  // Raised only: a lower level would also hide the libraries' warnings from
  // the engine's own trials, which read them.
  if (level > logger.LogLevel()) logger.SetLogLevel(level);
}
