#include "player/audio/audiosync.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vq::player {

namespace {

// A difference this large is a jump (a seek, a new file), not a drift.
constexpr double kNoSyncThreshold = 10.0;
// Blocks seen before the average is trusted.
constexpr int kAverageBlocks = 20;
// How far a block may be cut or lengthened, in percent.
constexpr int kMaxCorrectionPercent = 10;

}  // namespace

bool AudioFollowsMaster(Tav_sync_type sync, bool hasVideo) {
  return (sync == AV_SYNC_VIDEO_MASTER && hasVideo) || sync == AV_SYNC_EXTERNAL_CLOCK;
}

int SynchronizeAudio(TAudioDiff& filter, double diff, int sampleRate, int frameBytes, uint8_t* samples, int size,
                     int capacity) {
  if (frameBytes <= 0 || sampleRate <= 0 || size < frameBytes || size % frameBytes) return size;
  // Only a jump ahead restarts the average; audio far behind is still pulled forward.
  if (diff >= kNoSyncThreshold) {
    filter.avg_count = 0;
    filter.cum = 0;
    return size;
  }
  filter.cum = diff + filter.avg_coef * filter.cum;
  if (filter.avg_count < kAverageBlocks) {
    ++filter.avg_count;
    return size;
  }
  const double average = filter.cum * (1.0 - filter.avg_coef);
  if (std::fabs(average) < filter.threshold) return size;

  const int frames = size / frameBytes;
  const int minSize = frames * (100 - kMaxCorrectionPercent) / 100 * frameBytes;
  const int maxSize =
      std::min(frames * (100 + kMaxCorrectionPercent) / 100 * frameBytes, capacity / frameBytes * frameBytes);
  // Rounded to even, as the default rounding mode does.
  const double shift = std::nearbyint(diff * sampleRate) * frameBytes;
  const int wanted = int(std::clamp(double(size) + shift, double(minSize), double(std::max(maxSize, size))));
  if (wanted > size) {
    const uint8_t* last = samples + size - frameBytes;
    for (uint8_t* at = samples + size; at < samples + wanted; at += frameBytes)
      std::memcpy(at, last, size_t(frameBytes));
  }
  return wanted;
}

}  // namespace vq::player
