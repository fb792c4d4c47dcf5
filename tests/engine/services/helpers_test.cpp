#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "engine/services/datetime.h"
#include "engine/services/ffbasecomponent.h"
#include "engine/services/fileutils.h"
#include "engine/services/strutils.h"

namespace {

TEST(SeekFlags, MapOntoLibraryBits) {
  struct Case {
    TSeekFlags flags;
    int expected;
  };
  const Case cases[] = {
      {{}, 0}, {{sfBackward, sfAny}, 5}, {{sfBackward, sfByte, sfAny, sfFrame}, 15}, {{sfByte}, 2}, {{sfFrame}, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(SeekFlagsToAVFlags(c.flags), c.expected);
}

TEST(FetchToken, CutsAtTheFirstDelimiter) {
  struct Case {
    std::string text, delim;
    bool remove;
    std::string token, rest;
  };
  const Case cases[] = {
      {"a=b", "=", true, "a", "b"},
      {"a=b", "=", false, "a", "a=b"},
      {"abc", "=", true, "abc", ""},
      {"abc", "=", false, "abc", "abc"},
      {"one<CRLF>two<CRLF>three", "<CRLF>", true, "one", "two<CRLF>three"},
      {"=b", "=", true, "", "b"},
      {"a=", "=", true, "a", ""},
      {"a==b", "=", true, "a", "=b"},
      {"", "=", true, "", ""},
      // An empty delimiter is never found: no endless cutting of empty tokens.
      {"abc", "", true, "abc", ""},
      {"abc", "", false, "abc", "abc"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(FetchToken(text, c.delim, c.remove), c.token) << c.text << " / " << c.delim;
    EXPECT_EQ(text, c.rest) << c.text << " / " << c.delim;
  }
}

TEST(FetchToken, LoopOverAllTokensEnds) {
  std::string text = "a=1<CRLF>b=2<CRLF>c=3";
  std::string joined;
  while (!text.empty()) joined += FetchToken(text, "<CRLF>", true) + ";";
  EXPECT_EQ(joined, "a=1;b=2;c=3;");
}

TEST(FormatFileSize, ThresholdsAreStrict) {
  struct Case {
    int64_t size;
    const char* expected;
  };
  const Case cases[] = {
      {0, "0 Byte"},           {-5, "-5 Byte"},
      {1024, "1024 Byte"},     {1025, "1.00 KB"},
      {1536, "1.50 KB"},       {1048576, "1024.00 KB"},
      {1048577, "1.00 MB"},    {1073741824, "1024.00 MB"},
      {1073741825, "1.00 GB"}, {int64_t(5) * 1073741824 + 536870912, "5.50 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFileSize(c.size, '.'), c.expected) << c.size;
  EXPECT_EQ(FormatFileSize(1536, ','), "1,50 KB");
}

TEST(FormatFileSize, UsesTheUsersSeparatorWhateverTheProcessLocale) {
  // The no-separator overload must agree with the user's locale, not with the
  // process's "C" numeric locale.
  EXPECT_EQ(FormatFileSize(1536), "1" + UserDecimalSeparator() + "50 KB");
  EXPECT_EQ(FormatFileSize(100), "100 Byte");
}

class FileSizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("vq-filesize-" + std::to_string(getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Write(const std::string& name, const std::string& content) {
    const auto path = folder_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::filesystem::path folder_;
};

TEST_F(FileSizeTest, SizesOfFilesOnly) {
  EXPECT_EQ(GetFileSizeByName(Write("empty.bin", "")), 0);
  EXPECT_EQ(GetFileSizeByName(Write("five.bin", "12345")), 5);
  EXPECT_EQ(GetFileSizeByName(Write("n\xC3\xA4me.bin", "abc")), 3);
  EXPECT_EQ(GetFileSizeByName((folder_ / "missing.bin").string()), -1);
  EXPECT_EQ(GetFileSizeByName(folder_.string()), -1);
  EXPECT_EQ(GetFileSizeByName(""), -1);
}

// Sets TZ for one test and restores the process's zone afterwards.
class TimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  std::optional<std::string> saved_;
};

constexpr int64_t k1July2020Noon = 1593604800;     // 2020-07-01 12:00:00 UTC
constexpr int64_t k1January2020Noon = 1577880000;  // 2020-01-01 12:00:00 UTC

TEST_F(TimeZoneTest, DaylightSavingInForceAtThatInstantCounts) {
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(FormatDateTimeStr("yyyy-mm-dd hh:nn:ss", UnixTimeToLocalDateTime(k1July2020Noon)), "2020-07-01 14:00:00");
  EXPECT_EQ(FormatDateTimeStr("yyyy-mm-dd hh:nn:ss", UnixTimeToLocalDateTime(k1January2020Noon)),
            "2020-01-01 13:00:00");
  EXPECT_DOUBLE_EQ(TimeZoneBiasDays(k1July2020Noon), 2.0 / 24);
  EXPECT_DOUBLE_EQ(TimeZoneBiasDays(k1January2020Noon), 1.0 / 24);
}

TEST_F(TimeZoneTest, UtcDateTimeValuesCountFrom30December1899) {
  UseZone("UTC0");
  EXPECT_DOUBLE_EQ(UnixTimeToLocalDateTime(0), 25569.0);
  EXPECT_DOUBLE_EQ(UnixTimeToLocalDateTime(86400 + 21600), 25570.25);
  // West of Greenwich the local day can still be the previous one.
  UseZone("EST5");
  EXPECT_EQ(FormatDateTimeStr("yyyy-mm-dd hh:nn", UnixTimeToLocalDateTime(3600)), "1969-12-31 20:00");
}

TEST(FormatDateTimeStr, Tokens) {
  // 2021-03-04 05:06:07.089
  const TDateTime value = 44259.0 + (5 * 3600 + 6 * 60 + 7.089) / 86400.0;
  struct Case {
    const char* format;
    const char* expected;
  };
  const Case cases[] = {
      {"yyyy-mm-dd hh:nn:ss", "2021-03-04 05:06:07"},
      {"YYYY/MM/DD HH.NN.SS.zzz", "2021/03/04 05.06.07.089"},
      {"yy m d h n s", "21 3 4 5 6 7"},
      {"'day' dd \"at\" hh", "day 04 at 05"},
      {"[x]", "[x]"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTimeStr(c.format, value), c.expected) << c.format;
  EXPECT_EQ(FormatDateTimeStr("yyyy-mm-dd hh:nn:ss", 0.0), "1899-12-30 00:00:00");
  // Before the epoch the fraction is still the time of day.
  EXPECT_EQ(FormatDateTimeStr("yyyy-mm-dd hh:nn", -1.25), "1899-12-29 06:00");
  // Rounding up to midnight carries into the next day.
  EXPECT_EQ(FormatDateTimeStr("yyyy-mm-dd hh:nn:ss", 1.0 - 1e-10), "1899-12-31 00:00:00");
}

}  // namespace
