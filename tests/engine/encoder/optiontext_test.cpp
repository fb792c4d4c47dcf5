#include "engine/encoder/optiontext.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs PairsOf(const std::string& text) {
  Pairs pairs;
  for (const TOptionLine& line : ParseOptionText(text)) pairs.emplace_back(line.Name, line.Value);
  return pairs;
}

}  // namespace

TEST(OptionText, LinesSplitAtTheFirstEqualsSign) {
  const struct {
    const char* text;
    Pairs expected;
  } cases[] = {
      {"a=1<CRLF>b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1\r\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1\rb=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"x", {{"x", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"newaudio=", {{"newaudio", ""}}},
      // The text is trimmed, the values are not.
      {"  \r\n a= 1 <CRLF>b=2  \n", {{"a", " 1 "}, {"b", "2"}}},
      // A blank interior line is no option with an empty name.
      {"a=1\r\n\r\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1<CRLF><CRLF>b=2<CRLF>", {{"a", "1"}, {"b", "2"}}},
      {"a=1\n   \nb=2", {{"a", "1"}, {"b", "2"}}},
      {"", {}},
      {"<CRL", {{"<CRL", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(PairsOf(c.text), c.expected) << c.text;
}

TEST(OptionText, NamesLowerForClassifyingOnly) {
  EXPECT_EQ(LowerOptionName("TimeStart"), "timestart");
  EXPECT_EQ(JoinOptionLines({{"a", "1"}, {"newaudio", ""}}), "a=1\nnewaudio=");
  EXPECT_EQ(PairsOf(JoinOptionLines({{"a", "1"}, {"newaudio", ""}})), (Pairs{{"a", "1"}, {"newaudio", ""}}));
}
