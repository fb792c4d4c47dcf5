// The audio device's callback: it never waits. Each time the block being
// played runs out it decodes the next one (silence while paused, starved or
// failing), gives it to the hook and the audio display, corrects drift, and
// copies it to the device at the player's volume.
#include <algorithm>
#include <cstring>

#include "engine/binding/ffapi.h"
#include "player/audio/audiodecoder.h"
#include "player/customplayer.h"
#include "player/playback/videostate.h"

namespace vq::player {

namespace {

// What the device plays while nothing is decoded.
constexpr int kSilenceBytes = 1024;

// The next block: its bytes, their count in size.
uint8_t* NextBlock(TVideoState& vs, int& size) {
  TCustomPlayer& player = *vs.Owner;
  double pts = 0;
  size = vs.audio_decoder.DecodeFrame(vs, pts);
  if (size < 0) {
    size = kSilenceBytes;
    return vs.audio_decoder.Silence(kSilenceBytes);
  }
  uint8_t* block = vs.audio_decoder.Block();
  player.DoAudioHook(vs, block, size, pts);
  if (vs.show_mode != 0) UpdateSampleDisplay(vs, reinterpret_cast<const int16_t*>(block), size / 2);
  // Audio is the master by default: the video check is made only when it is not.
  if (vs.av_sync_type != AV_SYNC_AUDIO_MASTER && AudioFollowsMaster(vs.av_sync_type, vs.video_st != nullptr)) {
    const double diff = GetAudioClock(vs) - GetMasterClock(vs);
    size = SynchronizeAudio(vs.audio_diff, diff, vs.audio_freq, 2 * vs.audio_channels, block, size,
                            vs.audio_decoder.Capacity());
  }
  return block;
}

void Output(TCustomPlayer& player, Uint8* stream, const uint8_t* source, int bytes) {
  const TAudioVolume volume = player.AudioVolume();
  if (player.Mute() || volume <= 0) {
    std::memset(stream, 0, size_t(bytes));
  } else if (volume >= kMaxAudioVolume) {
    std::memcpy(stream, source, size_t(bytes));
  } else {
    // Mixed into silence: a copy at the volume.
    std::memset(stream, 0, size_t(bytes));
    player.SDL().SDL_MixAudio(stream, source, Uint32(bytes), volume);
  }
}

}  // namespace

void AudioCallback(void* userdata, Uint8* stream, int len) {
  auto& vs = *static_cast<TVideoState*>(userdata);
  vs.audio_callback_time = ff::avutil.av_gettime_relative();
  while (len > 0) {
    if (vs.audio_buf_index >= vs.audio_buf_size) {
      int size = 0;
      uint8_t* block = NextBlock(vs, size);
      // Closing: the device is being stopped, the rest of its buffer does not matter.
      if (vs.audioq.Aborted()) return;
      vs.audio_buf = block;
      vs.audio_buf_index = 0;
      vs.audio_buf_size = size;
    }
    const int index = vs.audio_buf_index;
    const int bytes = std::min(vs.audio_buf_size - index, len);
    Output(*vs.Owner, stream, vs.audio_buf + index, bytes);
    len -= bytes;
    stream += bytes;
    vs.audio_buf_index = index + bytes;
  }
}

void UpdateSampleDisplay(TVideoState& vs, const int16_t* samples, int count) {
  std::lock_guard lock(vs.sample_array_mutex);
  while (count > 0) {
    const int length = std::min(TVideoState::kSampleArraySize - vs.sample_array_index, count);
    std::memcpy(vs.sample_array + vs.sample_array_index, samples, size_t(length) * sizeof(int16_t));
    samples += length;
    count -= length;
    vs.sample_array_index = (vs.sample_array_index + length) % TVideoState::kSampleArraySize;
  }
}

}  // namespace vq::player
