#include "engine/job/optionparsers.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <type_traits>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// What the C library's readers skip before a number.
bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

template <typename T>
std::optional<T> ParseWholeInteger(std::string_view text) {
  using U = std::make_unsigned_t<T>;
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return std::nullopt;
  // Hexadecimal spells the bit pattern; decimal must fit the signed range.
  const uint64_t limit = base == 16  ? uint64_t(std::numeric_limits<U>::max())
                         : negative ? uint64_t(std::numeric_limits<T>::max()) + 1
                                    : uint64_t(std::numeric_limits<T>::max());
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const unsigned digit = unsigned(DigitValue(text[i]));
    if (digit >= base) return std::nullopt;
    if (value > (limit - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  U bits = U(value);
  if (negative) bits = U(0) - bits;
  return T(bits);
}

}  // namespace

std::optional<int32_t> ParseInt32(std::string_view text) { return ParseWholeInteger<int32_t>(text); }

std::optional<int64_t> ParseInt64(std::string_view text) { return ParseWholeInteger<int64_t>(text); }

std::optional<double> ParseReal(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int> ReadLeadingInt(std::string_view text, size_t* used) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t digits = i;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    if (value <= int64_t(INT_MAX) + 1) value = value * 10 + (text[i] - '0');
  if (i == digits) return std::nullopt;
  if (used) *used = i;
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return int(value);
}

int ReadCNumber(std::string_view text, size_t& pos) {
  size_t i = pos;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      DigitValue(text[i + 2]) < 16) {
    base = 16;
    i += 2;
  } else if (i < text.size() && text[i] == '0') {
    base = 8;
  }
  const size_t digits = i;
  int64_t value = 0;
  for (; i < text.size() && unsigned(DigitValue(text[i])) < base; ++i)
    if (value <= int64_t(INT_MAX) + 1) value = value * base + DigitValue(text[i]);
  if (i == digits) return 0;
  pos = i;
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return int(value);
}

double ReadCReal(std::string_view text, size_t& pos) {
  size_t i = pos;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  double value = 0;
  const char* begin = text.data() + i;
  const auto [stop, error] = std::from_chars(begin, text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || !std::isfinite(value)) return 0;
  pos = size_t(stop - text.data());
  return value;
}

std::vector<std::string> SplitHookArgs(const std::string& value) {
  const char separator = value.find('|') != std::string::npos ? '|' : ' ';
  std::vector<std::string> args;
  size_t i = 0;
  while (args.size() < kMaxHookArgs) {
    while (i < value.size() && value[i] == separator) ++i;
    if (i == value.size()) break;
    const size_t end = std::min(value.find(separator, i), value.size());
    args.push_back(value.substr(i, end - i));
    i = end;
  }
  if (args.empty()) args.emplace_back();
  return args;
}
