#include "frontend/autoframerate.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "frontend/choicebox.h"

namespace {

constexpr double kHighestRate = 120;
constexpr long long kLargestDenominator = 1001;
constexpr char kUnknownRate[] = "29.97";

// The closest fraction to value whose denominator is at most the limit, by
// continued fractions (30000/1001 stays itself, 2997/100 becomes 30000/1001).
std::pair<long long, long long> NearFraction(double value) {
  long long p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double x = value;
  for (int step = 0; step < 32; ++step) {
    const double whole = std::floor(x);
    const long long a = (long long)whole;
    const long long q2 = q0 + a * q1;
    if (q2 > kLargestDenominator) break;
    const long long p2 = p0 + a * p1;
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
    if (std::fabs(double(p1) / double(q1) - value) < 1e-9 || x - whole < 1e-9) break;
    x = 1.0 / (x - whole);
  }
  return {p1, q1};
}

// The number a list item starts with ("29.97 fps [NTSC]" gives 29.97), read
// the same in every locale; 0 for an item without one ("Auto").
double ItemRate(const std::string& item) {
  double value = 0;
  const char* end = item.data() + item.size();
  if (std::from_chars(item.data(), end, value).ec != std::errc()) return 0;
  return value;
}

}  // namespace

std::string AutoFrameRate(TAVRational source, const TChoiceBox* rateList) {
  if (source.num <= 0 || source.den <= 0) return kUnknownRate;
  double rate = double(source.num) / double(source.den);
  if (!(rate <= kHighestRate)) return kUnknownRate;
  double highest = 0;
  std::string highestText;
  for (int i = 0; rateList && i < rateList->Count(); ++i) {
    const std::string item = rateList->ItemText(i);
    const double value = ItemRate(item);
    if (value > highest) {
      highest = value;
      highestText = item.substr(0, item.find(' '));
    }
  }
  if (highest > 0 && rate > highest) return highestText;
  const auto [num, den] = NearFraction(rate);
  return std::to_string(num) + "/" + std::to_string(den);
}
