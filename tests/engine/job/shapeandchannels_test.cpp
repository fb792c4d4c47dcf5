// Sources whose pictures are not square and whose sound is not plain stereo,
// converted through the encoder component and read back by decoding: the
// shape shown, the channels and rate, the level of a mix to fewer channels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/encoder/ffencoder.h"
#include "tests/engine/job/conversiontestsupport.h"
#include "tests/support/avptr.h"
#include "tests/support/mediagen.h"
#include "tests/support/testmedia.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

using jobtest::Convert;

class ShapeAndChannels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LoadMediaLibrariesForTest();
    fs::create_directories(Folder());
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(Folder(), ignored);
  }
  static fs::path Folder() { return fs::temp_directory_path() / ("vq-shapechannels-" + std::to_string(getpid())); }
  static std::string Path(const std::string& name) { return (Folder() / name).string(); }

  // Made once per run of the suite.
  static std::string Source(const std::string& name, const ClipRecipe& recipe) {
    static std::map<std::string, std::string> made;
    if (const auto it = made.find(name); it != made.end()) return it->second;
    std::string error;
    EXPECT_TRUE(WriteClip(recipe, Path(name), error)) << error;
    return made[name] = Path(name);
  }

  jobtest::Watchdog watchdog_{240s, "shape and channels test"};
};

InputPtr OpenProbed(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (ff::avformat.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  InputPtr ic(raw);
  if (ff::avformat.avformat_find_stream_info(raw, nullptr) < 0) return nullptr;
  return ic;
}

const AVStream* FirstStream(const AVFormatContext* ic, AVMediaType type) {
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == type) return ic->streams[i];
  return nullptr;
}

// Width over height as the file's first picture is shown; 0 when unreadable.
double DisplayAspect(const std::string& path) {
  const InputPtr ic = OpenProbed(path);
  const AVStream* st = ic ? FirstStream(ic.get(), AVMEDIA_TYPE_VIDEO) : nullptr;
  if (!st || st->codecpar->height <= 0) return 0;
  AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : st->codecpar->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  return double(st->codecpar->width) * sar.num / (double(st->codecpar->height) * sar.den);
}

TEST_F(ShapeAndChannels, PicturesKeepTheSourcesDisplayAspect) {
  ClipRecipe wide;
  wide.format = "matroska";
  wide.duration = 1.0;
  wide.width = 720;
  wide.height = 576;
  wide.sampleAspect = {64, 45};
  wide.withAudio = false;
  ClipRecipe dv = wide;
  dv.sampleAspect = {16, 15};
  ClipRecipe square = wide;
  square.width = 320;
  square.height = 240;
  square.sampleAspect = {0, 1};
  // A phone's portrait clip, turned a quarter by its display matrix.
  ClipRecipe turned = wide;
  turned.format = "mp4";
  turned.displayMatrix = {0, 65536, 0, -65536, 0, 0, 0, 0, 1 << 30};
  const std::string widePath = Source("wide.mkv", wide);
  const std::string dvPath = Source("dv.mkv", dv);
  const std::string squarePath = Source("square.mkv", square);
  const std::string turnedPath = Source("turned.mp4", turned);
  ASSERT_NEAR(DisplayAspect(widePath), 16.0 / 9, 1e-6);

  struct Case {
    const char* output;
    const std::string& source;
    const char* size;
    const char* aspect;
    const char* filters;
    double shown;
  };
  const Case cases[] = {
      {"wide-own.mp4", widePath, "", "", "", 16.0 / 9},
      {"wide-small.mp4", widePath, "320x240", "", "", 16.0 / 9},
      {"wide-small.avi", widePath, "320x240", "", "", 16.0 / 9},
      {"wide-filtered.mp4", widePath, "320x240", "", "hflip", 16.0 / 9},
      {"wide-asked.mp4", widePath, "", "4:3", "", 4.0 / 3},
      {"dv-own.mp4", dvPath, "", "", "", 4.0 / 3},
      {"dv-small.mp4", dvPath, "320x180", "", "", 4.0 / 3},
      {"square-own.mp4", squarePath, "", "", "", 4.0 / 3},
      {"square-wide.mp4", squarePath, "320x180", "", "", 4.0 / 3},
      {"turned-upright.mp4", turnedPath, "", "", "", 9.0 / 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string output = Path(c.output);
    ASSERT_EQ(Convert(c.source, output,
                      [&](TOutputOptions& o) {
                        o.VideoCodec = "mpeg4";
                        o.FrameSize = c.size;
                        o.FrameAspectRatio = c.aspect;
                        o.VideoFilters = c.filters;
                      }),
              "");
    // Codecs store the ratio in terms of at most 255.
    EXPECT_NEAR(DisplayAspect(output), c.shown, c.shown * 0.005);
  }
}

struct TSoundFacts {
  int channels = 0;
  int rate = 0;
  uint64_t layout = 0;        // the channel mask; 0 when the order is not native
  double peak = 0;            // of all channels, in full scale
  std::vector<double> first;  // the first channel's samples
};

// The level of a tone in a run of samples (Goertzel).
double ToneLevel(const std::vector<double>& samples, int rate, double hz) {
  const double w = 2 * std::numbers::pi * hz / rate;
  double s1 = 0, s2 = 0;
  for (const double x : samples) {
    const double s0 = x + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return std::sqrt(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2);
}

double SampleAt(const AVFrame* frame, int channel, int i) {
  const int channels = frame->ch_layout.nb_channels;
  const auto format = AVSampleFormat(frame->format);
  const bool planar = ff::avutil.av_sample_fmt_is_planar(format);
  const int index = planar ? i : i * channels + channel;
  const uint8_t* data = frame->extended_data[planar ? channel : 0];
  switch (ff::avutil.av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(data)[index];
    case AV_SAMPLE_FMT_DBL:
      return reinterpret_cast<const double*>(data)[index];
    case AV_SAMPLE_FMT_S16:
      return reinterpret_cast<const int16_t*>(data)[index] / 32768.0;
    case AV_SAMPLE_FMT_S32:
      return reinterpret_cast<const int32_t*>(data)[index] / 2147483648.0;
    default:
      ADD_FAILURE() << "no reader for sample format " << format;
      return 0;
  }
}

// The file's first audio stream, decoded to its end.
TSoundFacts Sound(const std::string& path) {
  TSoundFacts facts;
  const InputPtr ic = OpenProbed(path);
  const AVStream* st = ic ? FirstStream(ic.get(), AVMEDIA_TYPE_AUDIO) : nullptr;
  if (!st) return facts;
  const AVCodec* codec = ff::avcodec.avcodec_find_decoder(st->codecpar->codec_id);
  CodecContextPtr dec(ff::avcodec.avcodec_alloc_context3(codec));
  if (!codec || !dec || ff::avcodec.avcodec_parameters_to_context(dec.get(), st->codecpar) < 0 ||
      ff::avcodec.avcodec_open2(dec.get(), codec, nullptr) < 0)
    return facts;
  PacketPtr packet(ff::avcodec.av_packet_alloc());
  FramePtr frame(ff::avutil.av_frame_alloc());
  const auto receive = [&] {
    while (ff::avcodec.avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      facts.channels = frame->ch_layout.nb_channels;
      facts.rate = frame->sample_rate;
      facts.layout = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
      for (int c = 0; c < facts.channels; ++c)
        for (int i = 0; i < frame->nb_samples; ++i) facts.peak = std::max(facts.peak, std::fabs(SampleAt(frame.get(), c, i)));
      for (int i = 0; i < frame->nb_samples; ++i) facts.first.push_back(SampleAt(frame.get(), 0, i));
      ff::avutil.av_frame_unref(frame.get());
    }
  };
  while (ff::avformat.av_read_frame(ic.get(), packet.get()) >= 0) {
    if (packet->stream_index == st->index) ff::avcodec.avcodec_send_packet(dec.get(), packet.get());
    ff::avcodec.av_packet_unref(packet.get());
    receive();
  }
  ff::avcodec.avcodec_send_packet(dec.get(), nullptr);
  receive();
  return facts;
}

TEST_F(ShapeAndChannels, TheOutputTakesTheChannelsAndRateOfTheTrackThatFeedsIt) {
  // The first track is the one taken: it is the default track, comes first
  // and, at the higher rate, has the most packets probed.
  ClipRecipe tracks;
  tracks.format = "matroska";
  tracks.duration = 1.0;
  tracks.withVideo = false;
  tracks.audioCodec = "aac";
  tracks.audioStreams = 2;
  tracks.sampleRate = 48000;
  tracks.secondSampleRate = 44100;
  ClipRecipe stereoFirst = tracks;
  stereoFirst.channels = 2;
  stereoFirst.secondChannels = 1;
  stereoFirst.defaultAudioStream = 0;
  ClipRecipe monoFirst = tracks;
  monoFirst.channels = 1;
  monoFirst.secondChannels = 6;
  monoFirst.defaultAudioStream = 0;
  ClipRecipe song = tracks;
  song.format = "ipod";
  song.audioStreams = 1;
  song.channels = 6;
  const std::string stereoPath = Source("stereo-then-mono.mkv", stereoFirst);
  const std::string monoPath = Source("mono-then-51.mkv", monoFirst);
  ClipRecipe threeChannels = song;
  threeChannels.format = "wav";
  threeChannels.audioCodec = "pcm_s16le";
  threeChannels.channels = 3;
  const std::string songPath = Source("song51.m4a", song);
  const std::string threePath = Source("song21.wav", threeChannels);

  struct Case {
    const char* output;
    const std::string& source;
    const char* codec;
    int askedChannels, askedRate;  // -1: not asked
    int channels, rate;
    bool fitted;  // the log says the layout was changed for the encoder
    const char* extOptions = "";
  };
  const Case cases[] = {
      {"stereo-first.m4a", stereoPath, "aac", -1, -1, 2, 48000, false},
      {"mono-first.m4a", monoPath, "aac", -1, -1, 1, 48000, false},
      {"mono-first-ac2.m4a", monoPath, "aac", 2, -1, 2, 48000, false},
      {"mono-first-ar.m4a", monoPath, "aac", -1, 44100, 1, 44100, false},
      {"song-kept.m4a", songPath, "aac", -1, -1, 6, 48000, false},
      {"song-kept.wav", songPath, "pcm_s16le", -1, -1, 6, 48000, false},
      {"song.mp3", songPath, "libmp3lame", -1, -1, 2, 48000, true},
      {"song.wma", songPath, "wmav2", -1, -1, 2, 48000, true},
      {"song-ac4.mp3", songPath, "libmp3lame", 4, 44100, 2, 44100, true},
      // The DTS encoder lists two and four channels but not three: a mix down,
      // not up.
      {"song21.dts", threePath, "dca", -1, -1, 2, 48000, true, "strict=experimental"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    jobtest::LogCapture log;
    const std::string output = Path(c.output);
    ASSERT_EQ(Convert(c.source, output,
                      [&](TOutputOptions& o) {
                        o.AudioCodec = c.codec;
                        o.AudioChannels = c.askedChannels;
                        o.AudioSampleRate = c.askedRate;
                        o.ExtOptions = c.extOptions;
                      }),
              "");
    const TSoundFacts facts = Sound(output);
    EXPECT_EQ(facts.channels, c.channels);
    EXPECT_EQ(facts.rate, c.rate);
    if (c.channels == 6) {
      EXPECT_EQ(__builtin_popcountll(facts.layout), 6);
    }
    EXPECT_EQ(log.Contains("Incompatible channel layout"), c.fitted);
  }
}

TEST_F(ShapeAndChannels, TheDefaultTrackFeedsTheOutputBeforeATrackWithMoreFrames) {
  // A film's 5.1 AC-3 sound at 1000 Hz, marked the default track, beside a
  // stereo AAC commentary at 440 Hz, which has more frames a second; in
  // either order.
  ClipRecipe film;
  film.format = "matroska";
  film.duration = 2.0;
  film.withVideo = false;
  film.audioStreams = 2;
  film.sampleRate = 48000;
  film.audioBitRate = 192000;
  ClipRecipe filmFirst = film;
  filmFirst.audioCodec = "ac3";
  filmFirst.channels = 6;
  filmFirst.toneHz = 1000;
  filmFirst.secondAudioCodec = "aac";
  filmFirst.secondChannels = 2;
  filmFirst.secondToneHz = 440;
  filmFirst.defaultAudioStream = 0;
  ClipRecipe commentaryFirst = film;
  commentaryFirst.audioCodec = "aac";
  commentaryFirst.channels = 2;
  commentaryFirst.toneHz = 440;
  commentaryFirst.secondAudioCodec = "ac3";
  commentaryFirst.secondChannels = 6;
  commentaryFirst.secondToneHz = 1000;
  commentaryFirst.defaultAudioStream = 1;
  const std::string filmFirstPath = Source("film-first.mkv", filmFirst);
  const std::string commentaryFirstPath = Source("commentary-first.mkv", commentaryFirst);

  struct Case {
    const char* output;
    const std::string& source;
    const char* codec;
    int channels;
  };
  const Case cases[] = {
      {"film-first.mp4", filmFirstPath, "aac", 6},
      {"film-first.mp3", filmFirstPath, "libmp3lame", 2},
      {"commentary-first.mp4", commentaryFirstPath, "aac", 6},
      {"commentary-first.mp3", commentaryFirstPath, "libmp3lame", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string output = Path(c.output);
    ASSERT_EQ(Convert(c.source, output, [&](TOutputOptions& o) { o.AudioCodec = c.codec; }), "");
    const TSoundFacts facts = Sound(output);
    EXPECT_EQ(facts.channels, c.channels);
    EXPECT_GT(ToneLevel(facts.first, facts.rate, 1000), 10 * ToneLevel(facts.first, facts.rate, 440))
        << "the commentary's tone";
  }
}

TEST_F(ShapeAndChannels, AMixToFewerChannelsStaysWithinFullScale) {
  // Every channel at 0.7 of full scale and in phase: the plain sum of a 5.1
  // mix to stereo is 1.7. Decoders give the AAC song planar float samples,
  // which the MP3 encoder takes as they are; the WAV's are packed float.
  ClipRecipe loud;
  loud.format = "wav";
  loud.duration = 1.0;
  loud.withVideo = false;
  loud.audioCodec = "pcm_f32le";
  loud.channels = 6;
  loud.toneLevel = 0.7;
  ClipRecipe loudSong = loud;
  loudSong.format = "ipod";
  loudSong.audioCodec = "aac";
  loudSong.audioBitRate = 384000;
  const std::string wav = Source("loud51.wav", loud);
  const std::string song = Source("loud51.m4a", loudSong);
  ASSERT_NEAR(Sound(wav).peak, 0.7, 0.01);

  struct Case {
    const char* output;
    const std::string& source;
    const char* codec;
    int channels;  // -1: not asked
    int volume;    // -1: not asked; 256 leaves the level
    int channelsOut;
    double least, most;
  };
  const Case cases[] = {
      {"mix.mp3", song, "libmp3lame", 2, -1, 2, 0.4, 1.0},
      {"fitted.mp3", song, "libmp3lame", -1, -1, 2, 0.4, 1.0},
      {"mix.m4a", song, "aac", 2, -1, 2, 0.4, 1.0},
      {"mix.wav", wav, "pcm_f32le", 2, -1, 2, 0.69, 0.71},
      {"half.wav", wav, "pcm_f32le", 2, 128, 2, 0.34, 0.36},
      {"kept.wav", wav, "pcm_f32le", -1, -1, 6, 0.69, 0.71},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string output = Path(c.output);
    ASSERT_EQ(Convert(c.source, output,
                      [&](TOutputOptions& o) {
                        o.AudioCodec = c.codec;
                        o.AudioChannels = c.channels;
                        o.AudioVolume = c.volume;
                      }),
              "");
    const TSoundFacts facts = Sound(output);
    EXPECT_EQ(facts.channels, c.channelsOut);
    EXPECT_GE(facts.peak, c.least);
    EXPECT_LE(facts.peak, c.most);
  }
}

}  // namespace
