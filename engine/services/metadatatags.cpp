#include "engine/services/metadatatags.h"

#include <cmath>
#include <ctime>

#include "engine/binding/ffapi.h"

int64_t RecordingTimestampOf(TDateTime dateTime) {
  if (dateTime == 0) return int64_t(std::time(nullptr));
  // The date-time is a local wall-clock time; mktime applies the zone and
  // daylight saving in force on that date.
  const std::time_t wall = std::time_t(std::llround((dateTime - kUnixEpochDateTime) * 86400.0));
  std::tm parts{};
  gmtime_r(&wall, &parts);
  parts.tm_isdst = -1;
  return int64_t(std::mktime(&parts));
}

std::string CreationTimeText(int64_t unixSeconds) {
  const std::time_t time = std::time_t(unixSeconds);
  std::tm utc{};
  char text[40] = {};
  if (!gmtime_r(&time, &utc) || !std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc)) return {};
  return text;
}

int64_t CreationTimeSeconds(const std::string& text) {
  int64_t microseconds = 0;
  if (text.empty() || ff::avutil.av_parse_time(&microseconds, text.c_str(), 0) < 0) return 0;
  return microseconds / AV_TIME_BASE;
}
