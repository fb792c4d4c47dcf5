// Date-time values: days since 30 December 1899, the fraction being the time
// of day (25569 is 1 January 1970).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

using TDateTime = double;

constexpr double kUnixEpochDateTime = 25569.0;

// Local time's offset from UTC in days at the given instant (now by default),
// daylight saving included when it is in force then.
double TimeZoneBiasDays(std::time_t at);
double TimeZoneBiasDays();

// Seconds since 1 January 1970 UTC to a local date-time value.
TDateTime UnixTimeToLocalDateTime(int64_t unixSeconds);

// Formats a date-time value. Tokens (any case): yyyy, yy, mm (month), m, dd,
// d, hh, h, nn (minutes), n, ss, s, zzz (milliseconds); text in single or
// double quotes is copied without its quotes; everything else as it stands.
std::string FormatDateTimeStr(const std::string& format, TDateTime value);
