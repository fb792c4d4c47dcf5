// Readers for the numbers and lists in option values. They never consult the
// locale: option texts are written with a decimal point whatever the user's
// settings, and the C library's readers follow LC_NUMERIC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The whole text as an integer: leading blanks, a sign, then decimal digits
// or hexadecimal digits after "$" or "0x". Hexadecimal may use every bit of
// the type (0xFFFFFFFF is -1); a decimal value out of range is refused.
std::optional<int32_t> ParseInt32(std::string_view text);
std::optional<int64_t> ParseInt64(std::string_view text);

// The whole text (blanks around it allowed) as a finite decimal number with a
// point and an optional exponent.
std::optional<double> ParseReal(std::string_view text);

// The decimal integer at the start of text (leading blanks and a sign
// allowed); stops at the first other character. `used` receives the number of
// characters read. Nothing when no digit comes first; clamps to the int range.
std::optional<int> ReadLeadingInt(std::string_view text, size_t* used = nullptr);

// Like strtol in base 0 (decimal, "0x" hexadecimal, leading "0" octal) from
// pos, which moves past the number; 0 and pos unchanged when there is none.
// Clamped to the int range.
int ReadCNumber(std::string_view text, size_t& pos);

// Like strtod from pos: a decimal number with a point, 0 when there is none.
double ReadCReal(std::string_view text, size_t& pos);

// The argument table of a frame-hook plug-in: the value cut at "|" when it
// holds one, else at blanks; runs of separators count as one and empty tokens
// are dropped. At most kMaxHookArgs entries, at least one (empty when the
// value has no token).
constexpr size_t kMaxHookArgs = 64;
std::vector<std::string> SplitHookArgs(const std::string& value);
