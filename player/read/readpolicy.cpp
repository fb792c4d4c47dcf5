#include "player/read/readpolicy.h"

#include <cstdio>
#include <limits>

#include "engine/binding/ffapi.h"

namespace vq::player {

namespace {

bool Valid(AVRational r) {
  return r.num > 0 && r.den > 0;
}

// Differences wrap around as the request's arithmetic always has; in
// unsigned arithmetic, as signed overflow is undefined.
int64_t WrappingSub(int64_t a, int64_t b) {
  return int64_t(uint64_t(a) - uint64_t(b));
}

std::string Format(const char* format, int index, double fromRate, int fromNum, int fromDen, double toRate, int toNum,
                   int toDen) {
  char text[256];
  std::snprintf(text, sizeof text, format, index, fromRate, fromNum, fromDen, toRate, toNum, toDen);
  return text;
}

}  // namespace

TSeekPlan PlanSeek(int64_t target, int64_t rel, int flags) {
  TSeekPlan plan{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), flags};
  if (rel > 0) plan.min = int64_t(uint64_t(target) - uint64_t(rel) + 2);
  if (rel < 0) plan.max = int64_t(uint64_t(target) - uint64_t(rel) - 2);
  const bool nearerAbove = WrappingSub(plan.max, target) >= WrappingSub(target, plan.min);
  if (flags != 0 || !nearerAbove) plan.fallbackFlags = flags | AVSEEK_FLAG_BACKWARD;
  return plan;
}

bool QueuesHoldEnough(const TQueueFill& audio, const TQueueFill& video, const TQueueFill& subtitle) {
  if (int64_t(audio.size) + video.size + subtitle.size > kMaxQueuedBytes) return true;
  return (!audio.open || audio.size > kMinAudioBytes) && (!video.open || video.packets > kMinPackets) &&
         (!subtitle.open || subtitle.packets > kMinPackets);
}

TFrameDelay ChooseFrameDelay(const TFrameRates& rates, int streamIndex) {
  const AVRational tb = rates.codecTimeBase;
  const double codecRate = tb.num ? double(tb.den) / tb.num : 0.0;
  AVRational forced{0, 1};
  if (!rates.forced.empty() && ff::avutil.av_parse_video_rate(&forced, rates.forced.c_str()) >= 0 && Valid(forced)) {
    return {double(forced.den) / forced.num,
            Format("Force stream %d frame rate: %2.2f (%d/%d) -> %2.2f (%d/%d)", streamIndex, codecRate, tb.den, tb.num,
                   double(forced.num) / forced.den, forced.num, forced.den)};
  }
  const AVRational r = rates.rFrameRate;
  const bool matches = tb.num == r.den && int64_t(r.num) * rates.ticksPerFrame == tb.den;
  if (rates.autoAdjust && Valid(r) && !matches) {
    return {double(r.den) / r.num,
            Format("Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> %2.2f (%d/%d)",
                   streamIndex, codecRate, tb.den, tb.num, double(r.num) / r.den, r.num, r.den)};
  }
  if (Valid(tb)) return {double(tb.num) / tb.den, {}};
  for (const AVRational rate : {rates.codecRate, r, rates.avgFrameRate})
    if (Valid(rate)) return {double(rate.den) / rate.num, {}};
  return {1.0 / 25, {}};
}

}  // namespace vq::player
