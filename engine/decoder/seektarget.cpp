#include "engine/decoder/seektarget.h"

#include <limits>

#include "engine/binding/ffapi.h"
#include "engine/services/ffutils.h"

int64_t SeekTarget(int64_t pts, TSeekFlags flags, const TSeekReference& ref) {
  if (flags.Contains(sfByte)) return pts;
  int64_t t = pts;
  if (pts == 0 && ref.hasStream && ref.isVideo && ref.frameRate.den != 0) t = -(FrameDuration(ref.frameRate) / 2);
  if (ref.hasStream) t = ff::avutil.av_rescale_q(t, AVRational{1, AV_TIME_BASE}, ref.timeBase);
  // A position far out is the caller's to choose; it must not wrap round to the other end.
  if (ref.startTime != AV_NOPTS_VALUE && __builtin_add_overflow(t, ref.startTime, &t))
    t = ref.startTime > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return t;
}
