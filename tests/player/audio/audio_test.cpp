// The sound of a playback: decoded, converted to the device's layout and
// rate, timed by what the device plays, and written at the player's volume.
// The device is SDL's disk writer, a few times faster than real time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "player/playback/ffplayengine.h"
#include "tests/player/playertestsupport.h"

namespace vq::player::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the audio hook was given, on the audio thread.
struct THeard {
  std::mutex mutex;
  std::vector<int16_t> samples;
  int rate = 0;
  int channels = 0;
  int calls = 0;
  double lastPts = -1;
};

decltype(&::SDL_OpenAudio) gOpenAudio = nullptr;

// The level of a tone in one channel of interleaved samples (Goertzel).
double ToneLevel(const std::vector<int16_t>& samples, int channels, int channel, int rate, double hz) {
  const double w = 2 * std::numbers::pi * hz / rate;
  double s1 = 0, s2 = 0;
  for (size_t i = size_t(channel); i < samples.size(); i += size_t(channels)) {
    const double s0 = samples[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return std::sqrt(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2);
}

// A file's first audio stream as its decoder gives it: when its first block
// is stamped, how long it lasts, and its samples when they are 16-bit interleaved.
struct TDecoded {
  double start = 0;
  double seconds = 0;
  std::vector<int16_t> s16;
};
TDecoded Decode(const std::string& path) {
  TDecoded out;
  AVFormatContext* ic = nullptr;
  if (ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return out;
  ff::avformat.avformat_find_stream_info(ic, nullptr);
  const int index = ff::avformat.av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  const AVCodec* codec = ff::avcodec.avcodec_find_decoder(ic->streams[index]->codecpar->codec_id);
  AVCodecContext* ctx = ff::avcodec.avcodec_alloc_context3(codec);
  ff::avcodec.avcodec_parameters_to_context(ctx, ic->streams[index]->codecpar);
  ctx->pkt_timebase = ic->streams[index]->time_base;
  ff::avcodec.avcodec_open2(ctx, codec, nullptr);
  AVPacket* packet = ff::avcodec.av_packet_alloc();
  AVFrame* frame = ff::avutil.av_frame_alloc();
  int64_t samples = 0;
  auto receive = [&] {
    while (ff::avcodec.avcodec_receive_frame(ctx, frame) >= 0) {
      if (samples == 0 && frame->pts != AV_NOPTS_VALUE)
        out.start = double(frame->pts) * av_q2d(ic->streams[index]->time_base);
      samples += frame->nb_samples;
      if (frame->format != AV_SAMPLE_FMT_S16) continue;
      const auto* data = reinterpret_cast<const int16_t*>(frame->data[0]);
      out.s16.insert(out.s16.end(), data, data + frame->nb_samples * frame->ch_layout.nb_channels);
    }
  };
  while (ff::avformat.av_read_frame(ic, packet) >= 0) {
    if (packet->stream_index == index && ff::avcodec.avcodec_send_packet(ctx, packet) >= 0) receive();
    ff::avcodec.av_packet_unref(packet);
  }
  // What the decoder held back.
  if (ff::avcodec.avcodec_send_packet(ctx, nullptr) >= 0) receive();
  out.seconds = double(samples) / ctx->sample_rate;
  ff::avutil.av_frame_free(&frame);
  ff::avcodec.av_packet_free(&packet);
  ff::avcodec.avcodec_free_context(&ctx);
  ff::avformat.avformat_close_input(&ic);
  return out;
}

TEST(PlayerAudioRing, ABlockCrossingTheEndGoesOnAtTheStart) {
  auto vs = std::make_unique<TVideoState>();
  constexpr int kSize = TVideoState::kSampleArraySize;
  static_assert(kSize == 131072);
  vs->sample_array_index = kSize - 3;
  const std::vector<int16_t> block = {1, 2, 3, 4, 5};
  UpdateSampleDisplay(*vs, block.data(), int(block.size()));
  EXPECT_EQ(vs->sample_array[kSize - 3], 1);
  EXPECT_EQ(vs->sample_array[kSize - 1], 3);
  EXPECT_EQ(vs->sample_array[0], 4);
  EXPECT_EQ(vs->sample_array[1], 5);
  EXPECT_EQ(vs->sample_array_index, 2);
  // A block of exactly what is left ends at index 0.
  vs->sample_array_index = kSize - 5;
  UpdateSampleDisplay(*vs, block.data(), int(block.size()));
  EXPECT_EQ(vs->sample_array_index, 0);
}

class PlayerAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    folder = fs::temp_directory_path() / ("vq-audio-" + std::to_string(getpid()));
    fs::create_directories(folder);
    setenv("SDL_DISKAUDIOFILE", (folder / "out.raw").c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "5", 1);
    player = std::make_unique<TFFPlayer>();
    ASSERT_TRUE(player->LoadAVLib("", true)) << player->LastErrMsg();
    player->SetAudioDriver(adDisk);
    player->SetAudioHook(true);
    player->SetOnAudioHook([heard = heard](TObject*, int64_t pts, uint8_t* samples, int size, int rate, int channels) {
      std::lock_guard lock(heard->mutex);
      const auto* s = reinterpret_cast<const int16_t*>(samples);
      heard->samples.insert(heard->samples.end(), s, s + size / 2);
      heard->rate = rate;
      heard->channels = channels;
      heard->calls++;
      heard->lastPts = double(pts) / 1000000;
    });
  }
  void TearDown() override {
    player.reset();
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    fs::remove_all(folder);
  }

  // Every device a 44.1 kHz one, whatever the stream's rate.
  void DeviceAt44100() {
    gOpenAudio = player->SDL().SDL_OpenAudio;
    player->SDL().SDL_OpenAudio = [](SDL_AudioSpec* wanted, SDL_AudioSpec* granted) {
      wanted->freq = 44100;
      return gOpenAudio(wanted, granted);
    };
  }

  // Plays the file to its end; the audio clock then.
  double PlayToTheEnd(const std::string& file) {
    EXPECT_TRUE(player->Open(file, 0, false)) << player->LastErrMsg();
    auto ended = [&] {
      std::lock_guard lock(player->DataLock());
      TVideoState* vs = player->Engine().VideoState();
      return vs && vs->ReachEOF == 1;
    };
    EXPECT_TRUE(PumpUntil(ended, 20000));
    // The last block is decoded once the queue is empty; give the device a few more buffers.
    auto calls = [&] {
      std::lock_guard lock(heard->mutex);
      return heard->calls;
    };
    for (int seen = -1; seen != calls();) {
      seen = calls();
      std::this_thread::sleep_for(100ms);
    }
    std::lock_guard lock(player->DataLock());
    return player->Engine().VideoState()->audio_clock;
  }

  std::vector<int16_t> Written() {
    std::ifstream in(folder / "out.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  fs::path folder;
  std::shared_ptr<THeard> heard = std::make_shared<THeard>();
  std::unique_ptr<TFFPlayer> player;
};

TEST_F(PlayerAudio, EverySourceBecomesTheDevicesLayoutRateAndTime) {
  struct Case {
    const char* file;
    int channels;  // the device's
  };
  const Case cases[] = {
      {"av.mkv", 2},     {"mono-mp2.mkv", 1}, {"f32.wav", 2}, {"stereo.flac", 2},
      {"ac3-51.mkv", 2}, {"s16-22k.wav", 2},  {"wma.asf", 2},
  };
  DeviceAt44100();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    {
      std::lock_guard lock(heard->mutex);
      heard->samples.clear();
      heard->calls = 0;
    }
    // Two seconds of tones, and what the encoder padded them with.
    const TDecoded decoded = Decode(TestMedia(c.file));
    const double duration = decoded.seconds;
    ASSERT_NEAR(duration, 2.0, 0.05);
    const double clock = PlayToTheEnd(TestMedia(c.file));
    player->Stop(true);
    std::lock_guard lock(heard->mutex);
    EXPECT_EQ(heard->rate, 44100);
    ASSERT_EQ(heard->channels, c.channels);
    // The clock ends where the last block does by the stream's stamps.
    EXPECT_NEAR(clock, decoded.start + duration, 0.02);
    EXPECT_NEAR(double(heard->samples.size()) / c.channels / 44100, duration, 0.02);
    // The left tone on the left, the right one on the right.
    const std::vector<double> tones = {440, 1000};
    for (int channel = 0; channel < c.channels; ++channel) {
      const double own = ToneLevel(heard->samples, c.channels, channel, 44100, tones[size_t(channel)]);
      const double other = ToneLevel(heard->samples, c.channels, channel, 44100, tones[size_t(1 - channel)]);
      EXPECT_GT(own, 50 * other) << "channel " << channel;
    }
  }
}

TEST_F(PlayerAudio, TheDeviceGetsTheSamplesAtTheVolumeAndSilenceWhenMuted) {
  const std::vector<int16_t> source = Decode(TestMedia("mono.wav")).s16;
  ASSERT_EQ(source.size(), 44100u);
  struct Case {
    const char* name;
    TAudioVolume volume;
    bool mute;
  };
  const Case cases[] = {{"full volume: a plain copy", 128, false},
                        {"half volume: every sample halved", 64, false},
                        {"muted: silence, but decoding goes on", 128, true},
                        {"volume 0: silence", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(heard->mutex);
      heard->samples.clear();
    }
    player->SetAudioVolume(c.volume);
    player->SetMute(c.mute);
    const double clock = PlayToTheEnd(TestMedia("mono.wav"));
    player->Stop(true);
    // The hook and the clock follow the sound whatever the device is given.
    EXPECT_NEAR(clock, 1.0, 0.02);
    {
      std::lock_guard lock(heard->mutex);
      EXPECT_EQ(heard->samples, source);
    }
    const std::vector<int16_t> written = Written();
    if (c.mute || c.volume == 0) {
      EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](int16_t v) { return v == 0; }));
      EXPECT_GE(written.size(), source.size());
      continue;
    }
    // The sound may begin after silence (SDL's first buffer when it writes
    // one, and whatever was played before the first packet came): line the
    // first sound up.
    auto audible = [](int16_t v) { return v != 0; };
    const size_t lead = size_t(std::find_if(source.begin(), source.end(), audible) - source.begin());
    const size_t first = size_t(std::find_if(written.begin(), written.end(), audible) - written.begin());
    ASSERT_GE(first, lead);
    const size_t start = first - lead;
    ASSERT_GE(written.size(), start + source.size());
    size_t differing = 0;
    for (size_t i = 0; i < source.size(); ++i)
      differing += written[start + i] != int16_t(source[i] * c.volume / kMaxAudioVolume);
    EXPECT_EQ(differing, 0u);
  }
}

TEST_F(PlayerAudio, WhilePausedTheDeviceRunsOnSilenceAndTheClockStands) {
  ASSERT_TRUE(player->Open(TestMedia("mono.wav"), 0, true)) << player->LastErrMsg();
  auto called = [&] {
    std::lock_guard lock(player->DataLock());
    return player->Engine().VideoState()->audio_callback_time.load() != 0;
  };
  ASSERT_TRUE(PumpUntil(called, 5000)) << "the device never ran";
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard lock(heard->mutex);
    EXPECT_EQ(heard->calls, 0);
  }
  {
    std::lock_guard lock(player->DataLock());
    EXPECT_EQ(player->Engine().VideoState()->audio_clock, 0.0);
  }
  player->Resume();
  EXPECT_TRUE(PumpUntil([&] {
    std::lock_guard lock(heard->mutex);
    return heard->calls > 0;
  }));
  player->Stop(true);
}

}  // namespace
}  // namespace vq::player::testing
