#include "engine/services/strutils.h"

#include <langinfo.h>
#include <locale.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>

std::string FetchToken(std::string& text, const std::string& delim, bool remove) {
  const size_t pos = delim.empty() ? std::string::npos : text.find(delim);
  if (pos == std::string::npos) {
    std::string result;
    if (remove)
      result.swap(text);
    else
      result = text;
    return result;
  }
  std::string result = text.substr(0, pos);
  if (remove) text.erase(0, pos + delim.size());
  return result;
}

std::string FormatStr(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  if (size > 0) {
    text.resize(size_t(size));
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  va_end(args);
  return text;
}

namespace {

struct SizeUnit {
  int64_t bytes;
  const char* suffix;
};

// Largest first; a size must exceed the unit to be shown in it.
constexpr SizeUnit kSizeUnits[] = {{1073741824, " GB"}, {1048576, " MB"}, {1024, " KB"}};

// Two decimals with a point, independent of the process's locale.
std::string FixedTwo(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

std::string FormatFileSizeWith(int64_t size, const std::string& separator) {
  for (const SizeUnit& unit : kSizeUnits) {
    if (size <= unit.bytes) continue;
    std::string text = FixedTwo(double(size) / double(unit.bytes));
    const size_t point = text.find('.');
    if (point != std::string::npos) text.replace(point, 1, separator);
    return text + unit.suffix;
  }
  return std::to_string(size) + " Byte";
}

}  // namespace

std::string FormatFileSize(int64_t size, char decimalSeparator) {
  return FormatFileSizeWith(size, std::string(1, decimalSeparator));
}

std::string FormatFileSize(int64_t size) {
  return FormatFileSizeWith(size, UserDecimalSeparator());
}

const std::string& UserDecimalSeparator() {
  static const std::string separator = [] {
    std::string result = ".";
    locale_t user = newlocale(LC_NUMERIC_MASK, "", locale_t(0));
    if (user != locale_t(0)) {
      const char* radix = nl_langinfo_l(RADIXCHAR, user);
      if (radix && *radix) result = radix;
      freelocale(user);
    }
    return result;
  }();
  return separator;
}
