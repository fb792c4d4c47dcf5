#include "engine/job/encoderrates.h"

#include <climits>

#include "engine/binding/ffapi.h"

namespace {

struct TRateBounds {
  const char* encoder;
  // The time base's denominator is the rate's numerator.
  int largestNumerator;
  AVRational lowest;
};

// Found by opening every installed video encoder at capture rates (1000000/66667,
// 1000000/33367), below one picture a second and above 65535 a second.
constexpr TRateBounds kRateBounds[] = {
    // The time base is written in 16 bits.
    {"mpeg4", 65535, {0, 1}},
    // A time base longer than a second is refused.
    {"libaom-av1", INT_MAX, {1, 1}},
};

}  // namespace

AVRational FrameRateEncoderHolds(const std::string& encoder, AVRational rate) {
  if (rate.num <= 0 || rate.den <= 0) return rate;
  for (const TRateBounds& bounds : kRateBounds) {
    if (encoder != bounds.encoder) continue;
    if (bounds.lowest.num && av_cmp_q(rate, bounds.lowest) < 0) return bounds.lowest;
    if (rate.num <= bounds.largestNumerator) return rate;
    // The library's nearest fraction bounds the denominator too, which costs
    // nothing at a picture a second or more, where it is the smaller, and
    // little below: a rate under one in twice the bound's seconds would need
    // a denominator past what a fraction holds.
    AVRational held{0, 1};
    ff::avutil.av_reduce(&held.num, &held.den, rate.num, rate.den, bounds.largestNumerator);
    // A rate too slow for any such fraction must not become no rate at all.
    return held.num > 0 ? held : AVRational{1, bounds.largestNumerator};
  }
  return rate;
}
