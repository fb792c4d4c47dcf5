#include "engine/services/fferrors.h"

#include <gtest/gtest.h>

#include <set>

extern "C" {
#include <libavutil/error.h>
}

namespace {

struct ErrorCase {
  const char* name;
  int code;
  const char* expected;
};

TEST(PrintErrorTest, GivesTheNameAndTheCodesText) {
  const ErrorCase cases[] = {
      {"x.avi", -2, "x.avi: No such file or directory"},
      {"in.mkv", AVERROR_EOF, "in.mkv: End of file"},
      {"in.mkv", AVERROR_INVALIDDATA, "in.mkv: Invalid data found when processing input"},
      {"a", -22, "a: Invalid argument / Invalid data found when processing input"},
      {"a", AVERROR_PROTOCOL_NOT_FOUND, "a: Protocol not found"},
      {"a", AVERROR_PATCHWELCOME, "a: Not yet implemented in FFmpeg, patches welcome"},
      {"a", -131, "a: State not recoverable"},
      {"host", -10060, "host: Connection timed out"},
      {"host", -11004, "host: WSANO_DATA"},
      // Gaps in the errno and WinSock ranges, success, positive codes and codes
      // newer than the table all fall back, keeping their sign.
      {"a", -41, "a: Error number -41 occurred"},
      {"a", -42, "a: Error number -42 occurred"},
      {"a", -10005, "a: Error number -10005 occurred"},
      {"a", 0, "a: Error number 0 occurred"},
      {"a", 7, "a: Error number 7 occurred"},
      {"", -2, ": No such file or directory"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(PrintError(c.name, c.code), c.expected) << c.code;

  EXPECT_EQ(PrintError("a", AVERROR_BUG), "a: Error number " + std::to_string(AVERROR_BUG) + " occurred");
}

TEST(PrintErrorTest, TableHoldsTwoHundredThreeDistinctCodes) {
  const std::vector<int> codes = ErrorTextCodes();
  EXPECT_EQ(codes.size(), 203u);
  EXPECT_EQ(std::set<int>(codes.begin(), codes.end()).size(), codes.size());
  for (int code : codes) {
    EXPECT_LT(code, 0);
    ASSERT_NE(ErrorText(code), nullptr) << code;
  }
  // Tagged codes from the library's own header each resolve to their own text.
  const ErrorCase tagged[] = {
      {"", AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
      {"", AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
      {"", AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
      {"", AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
      {"", AVERROR_EXIT, "Immediate exit requested"},
      {"", AVERROR_FILTER_NOT_FOUND, "Filter not found"},
      {"", AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
      {"", AVERROR_OPTION_NOT_FOUND, "Option not found"},
      {"", AVERROR_STREAM_NOT_FOUND, "Stream not found"},
  };
  for (const ErrorCase& c : tagged) EXPECT_STREQ(ErrorText(c.code), c.expected) << c.code;
}

}  // namespace
