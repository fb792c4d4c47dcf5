// Errors of the engine's own: assertion failures name the unit whose caller
// broke a rule (a programming error, not a user's).
#pragma once

#include <stdexcept>
#include <string>

class EEngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EAssertionFailed : public std::logic_error {
 public:
  EAssertionFailed(const std::string& unit, const std::string& message)
      : std::logic_error(message + " (" + unit + ")"), unit_(unit), text_(message) {}
  const std::string& Unit() const { return unit_; }
  const std::string& Text() const { return text_; }

 private:
  std::string unit_;
  std::string text_;
};

inline void EngineAssert(bool condition, const char* unit, const std::string& message) {
  if (!condition) throw EAssertionFailed(unit, message);
}
