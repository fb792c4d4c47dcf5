#include "engine/services/datetime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string_view>

double TimeZoneBiasDays(std::time_t at) {
  std::tm local{};
  if (!localtime_r(&at, &local)) return 0;
  return double(local.tm_gmtoff) / 86400.0;
}

double TimeZoneBiasDays() {
  return TimeZoneBiasDays(std::time(nullptr));
}

TDateTime UnixTimeToLocalDateTime(int64_t unixSeconds) {
  return double(unixSeconds) / 86400.0 + kUnixEpochDateTime + TimeZoneBiasDays(std::time_t(unixSeconds));
}

namespace {

struct DecodedDateTime {
  int year, month, day, hour, minute, second, msec;
};

DecodedDateTime Decode(TDateTime value) {
  // The whole part counts days (also before 1899); the fraction is the time of
  // day whatever the sign.
  int64_t days = int64_t(std::trunc(value));
  int64_t ms = std::llround(std::fabs(value - double(days)) * 86400000.0);
  if (ms >= 86400000) {
    ms -= 86400000;
    days += value < 0 ? -1 : 1;
  }
  using namespace std::chrono;
  const sys_days epoch = sys_days(year{1899} / December / 30);
  const year_month_day ymd(epoch + std::chrono::days(days));
  return {int(ymd.year()),   int(unsigned(ymd.month())), int(unsigned(ymd.day())),
          int(ms / 3600000), int(ms / 60000 % 60),       int(ms / 1000 % 60),
          int(ms % 1000)};
}

struct Token {
  std::string_view text;
  int DecodedDateTime::*field;
  int width;
  int modulo;
};

// Longer tokens first so "yyyy" is not read as two "yy".
constexpr Token kTokens[] = {
    {"yyyy", &DecodedDateTime::year, 4, 0}, {"yy", &DecodedDateTime::year, 2, 100},
    {"zzz", &DecodedDateTime::msec, 3, 0},  {"mm", &DecodedDateTime::month, 2, 0},
    {"dd", &DecodedDateTime::day, 2, 0},    {"hh", &DecodedDateTime::hour, 2, 0},
    {"nn", &DecodedDateTime::minute, 2, 0}, {"ss", &DecodedDateTime::second, 2, 0},
    {"m", &DecodedDateTime::month, 1, 0},   {"d", &DecodedDateTime::day, 1, 0},
    {"h", &DecodedDateTime::hour, 1, 0},    {"n", &DecodedDateTime::minute, 1, 0},
    {"s", &DecodedDateTime::second, 1, 0},
};

bool StartsWithNoCase(std::string_view text, std::string_view token) {
  if (text.size() < token.size()) return false;
  for (size_t i = 0; i < token.size(); ++i)
    if ((text[i] | 0x20) != token[i]) return false;
  return true;
}

}  // namespace

std::string FormatDateTimeStr(const std::string& format, TDateTime value) {
  const DecodedDateTime dt = Decode(value);
  std::string result;
  std::string_view rest(format);
  while (!rest.empty()) {
    const char c = rest.front();
    if (c == '\'' || c == '"') {
      const size_t close = rest.find(c, 1);
      const size_t end = close == std::string_view::npos ? rest.size() : close;
      result.append(rest.substr(1, end - 1));
      rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
      continue;
    }
    const Token* match = nullptr;
    for (const Token& token : kTokens)
      if (StartsWithNoCase(rest, token.text)) {
        match = &token;
        break;
      }
    if (!match) {
      result.push_back(c);
      rest.remove_prefix(1);
      continue;
    }
    int number = dt.*(match->field);
    if (match->modulo) number %= match->modulo;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", match->width, number);
    result += buffer;
    rest.remove_prefix(match->text.size());
  }
  return result;
}
