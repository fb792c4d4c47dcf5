#include "player/video/visualisation.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "player/customplayer.h"
#include "player/playback/ffplayengine.h"

namespace vq::player {

namespace {

int Wrap(int64_t index, int size) {
  const int64_t wrapped = index % size;
  return int(wrapped < 0 ? wrapped + size : wrapped);
}

}  // namespace

int RdftBits(int height) {
  int bits = 1;
  while ((int64_t(1) << bits) < 2 * int64_t(height)) ++bits;
  return bits;
}

int VisualisationStart(int writeIndex, int ringSize, int channels, int dataUsed, int64_t pendingBytes,
                       int64_t sinceCallbackUs, int sampleRate) {
  int64_t delay = pendingBytes / (2 * channels);
  if (sinceCallbackUs != 0) delay -= sinceCallbackUs * sampleRate / 1000000;
  delay += 2 * dataUsed;
  if (delay < dataUsed) delay = dataUsed;
  return Wrap(int64_t(writeIndex) - delay * channels, ringSize);
}

int WaveformTrigger(const int16_t* s, int size, int channels, int start) {
  int best = INT_MIN;
  int at = start;
  for (int k = 0; k < 1000; k += channels) {
    const int idx = Wrap(int64_t(start) + size - k, size);
    const int p = s[idx];
    const int q = s[(idx + 4 * channels) % size];
    const int r = s[(idx + 5 * channels) % size];
    const int t = s[(idx + 9 * channels) % size];
    if (p - t > best && (q ^ r) < 0) {
      best = p - t;
      at = idx;
    }
  }
  return at;
}

void TFFPlayEngine::VideoAudioDisplay(TVideoState& vs) {
  TCustomPlayer& p = player_;
  TSDLTable& sdl = p.SDL();
  SDL_Surface* screen = p.Screen();
  constexpr int kRing = TVideoState::kSampleArraySize;
  const bool waveform = vs.show_mode == 1;
  const int bits = RdftBits(vs.height);
  const int nbFreq = 1 << (bits - 1);
  const int channels = std::max(vs.audio_channels, 1);

  // A recent view of the ring; the audio thread goes on writing meanwhile.
  vs.sample_copy.resize(kRing);
  int writeIndex;
  {
    std::lock_guard lock(vs.sample_array_mutex);
    std::copy(vs.sample_array, vs.sample_array + kRing, vs.sample_copy.begin());
    writeIndex = vs.sample_array_index;
  }
  const int16_t* s = vs.sample_copy.data();
  int start = vs.last_i_start;
  if (!vs.paused) {
    const int dataUsed = waveform ? vs.width : 2 * nbFreq;
    const int64_t callbackTime = vs.audio_callback_time;
    const int64_t since = callbackTime ? ff::avutil.av_gettime_relative() - callbackTime : 0;
    start = VisualisationStart(writeIndex, kRing, channels, dataUsed, int64_t(vs.audio_buf_size) - vs.audio_buf_index,
                               since, vs.audio_freq);
    if (waveform) start = WaveformTrigger(s, kRing, channels, start);
    vs.last_i_start = start;
  }
  auto fill = [&](int x, int y, int w, int h, Uint32 colour) {
    SDL_Rect rect{Sint16(x), Sint16(y), Uint16(std::max(w, 0)), Uint16(std::max(h, 0))};
    sdl.SDL_FillRect(screen, &rect, colour);
  };
  const Uint32 background = sdl.SDL_MapRGB(screen->format, 0, 0, 0);

  if (waveform) {
    fill(vs.xleft, vs.ytop, vs.width, vs.height, background);
    const Uint32 foreground = sdl.SDL_MapRGB(screen->format, 255, 255, 255);
    const int band = vs.height / channels;
    const int amp = band * 9 / 20;
    for (int c = 0; c < channels; ++c) {
      int i = (start + c) % kRing;
      const int centre = vs.ytop + c * band + band / 2;
      for (int col = 0; col < vs.width; ++col) {
        int v = (s[i] * amp) >> 15;
        int top = centre;
        if (v < 0) {
          v = -v;
          top = centre - v;
        }
        fill(vs.xleft + col, top, 1, v, foreground);
        i += channels;
        if (i >= kRing) i -= kRing;
      }
    }
    for (int c = 1; c < channels; ++c) fill(vs.xleft, vs.ytop + c * band, vs.width, 1, foreground);
    sdl.SDL_UpdateRect(screen, vs.xleft, vs.ytop, Uint32(vs.width), Uint32(vs.height));
    return;
  }

  if (bits != vs.rdft_bits || !vs.rdft) {
    if (vs.rdft) ff::avcodec.av_rdft_end(vs.rdft);
    ff::avutil.av_freep(&vs.rdft_data);
    vs.rdft = ff::avcodec.av_rdft_init(bits, DFT_R2C);
    vs.rdft_bits = bits;
    vs.rdft_data = static_cast<float*>(ff::avutil.av_malloc(sizeof(float) * 4 * size_t(nbFreq)));
  }
  // Without a transform this frame is skipped; the next one tries again.
  if (!vs.rdft || !vs.rdft_data) return;
  const int shown = std::min(channels, 2);
  for (int c = 0; c < shown; ++c) {
    float* data = vs.rdft_data + size_t(2) * nbFreq * c;
    int i = (start + c) % kRing;
    for (int k = 0; k < 2 * nbFreq; ++k) {
      const double w = double(k - nbFreq) / nbFreq;
      data[k] = float(s[i] * (1 - w * w));
      i += channels;
      if (i >= kRing) i -= kRing;
    }
    ff::avcodec.av_rdft_calc(vs.rdft, data);
  }
  const double scale = 1 / std::sqrt(double(nbFreq));
  const float* first = vs.rdft_data;
  const float* second = shown > 1 ? first + 2 * nbFreq : first;
  auto level = [&](const float* d, int r) {
    const double magnitude = std::sqrt(double(d[2 * r]) * d[2 * r] + double(d[2 * r + 1]) * d[2 * r + 1]);
    return std::min(int(std::lround(std::sqrt(magnitude * scale))), 255);
  };
  for (int r = 0; r < vs.height; ++r) {
    const int a = level(first, r);
    const int b = level(second, r);
    fill(vs.xpos, vs.height - r, 1, 1, sdl.SDL_MapRGB(screen->format, Uint8(a), Uint8(b), Uint8((a + b) / 2)));
  }
  sdl.SDL_UpdateRect(screen, vs.xpos, vs.ytop, 1, Uint32(vs.height));
  if (++vs.xpos >= vs.width) vs.xpos = vs.xleft;
}

}  // namespace vq::player
