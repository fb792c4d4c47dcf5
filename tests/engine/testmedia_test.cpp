// The generated clips, read back through the bound libraries: the streams are
// there, decode to the intended length, and the broken clips fail cleanly.
#include "tests/support/testmedia.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/binding/ffapi.h"
#include "tests/support/avptr.h"
#include "tests/support/mediagen.h"
#include "tests/support/mediaread.h"

namespace fs = std::filesystem;

namespace {

// What a clip holds, as the demuxer and decoders see it.
struct ClipSummary {
  int openError = 0;  // negative: open or stream probing failed
  int videoStreams = 0;
  int audioStreams = 0;
  int width = 0;
  int height = 0;
  int sampleRate = 0;
  int channels = 0;
  double duration = 0;  // seconds, from the container; 0 when unknown
  int64_t packets = 0;
  int64_t videoFrames = 0;
  int64_t audioSamples = 0;  // per channel
  int64_t signChanges = 0;   // of the first channel: about 2 per tone period
  uint8_t firstLuma = 0;     // top-left pixel of the first picture

  double ToneHz() const { return audioSamples ? double(signChanges) * sampleRate / (2.0 * double(audioSamples)) : 0; }
};

class Summarizer {
 public:
  explicit Summarizer(ClipSummary& s) : s_(s) {}

  void OpenDecoders(AVFormatContext* ic) {
    decoders_.resize(ic->nb_streams);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      const AVCodecParameters* par = ic->streams[i]->codecpar;
      const bool video = par->codec_type == AVMEDIA_TYPE_VIDEO, audio = par->codec_type == AVMEDIA_TYPE_AUDIO;
      s_.videoStreams += video;
      s_.audioStreams += audio;
      if (video) {
        s_.width = par->width;
        s_.height = par->height;
      }
      if (audio) {
        s_.sampleRate = par->sample_rate;
        s_.channels = par->ch_layout.nb_channels;
      }
      const AVCodec* codec = ff::avcodec.avcodec_find_decoder(par->codec_id);
      if (!codec || !(video || audio)) continue;
      CodecContextPtr dec(ff::avcodec.avcodec_alloc_context3(codec));
      ASSERT_GE(ff::avcodec.avcodec_parameters_to_context(dec.get(), par), 0);
      ASSERT_GE(ff::avcodec.avcodec_open2(dec.get(), codec, nullptr), 0) << codec->name;
      decoders_[i] = std::move(dec);
    }
  }

  // A packet the decoder refuses (a cut-off one) is skipped, as a reader would.
  void Decode(AVCodecContext* dec, const AVPacket* packet) {
    if (ff::avcodec.avcodec_send_packet(dec, packet) < 0) return;
    while (ff::avcodec.avcodec_receive_frame(dec, frame_.get()) >= 0) {
      Count(dec, frame_.get());
      ff::avutil.av_frame_unref(frame_.get());
    }
  }

  void Flush() {
    for (CodecContextPtr& dec : decoders_)
      if (dec) Decode(dec.get(), nullptr);
  }

  std::vector<CodecContextPtr> decoders_;

 private:
  void Count(const AVCodecContext* dec, const AVFrame* f) {
    if (dec->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (s_.videoFrames++ == 0) s_.firstLuma = f->data[0][0];
      return;
    }
    s_.audioSamples += f->nb_samples;
    for (int i = 0; i < f->nb_samples; ++i) {
      const double v = FirstChannelSample(f, i);
      if (v != 0 && lastSample_ != 0 && (v > 0) != (lastSample_ > 0)) ++s_.signChanges;
      if (v != 0) lastSample_ = v;
    }
  }

  ClipSummary& s_;
  FramePtr frame_{ff::avutil.av_frame_alloc()};
  double lastSample_ = 0;
};

void Summarize(const std::string& path, ClipSummary& s) {
  AVFormatContext* raw = nullptr;
  s.openError = ff::avformat.avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (s.openError < 0) return;
  InputPtr ic(raw);
  s.openError = std::min(0, ff::avformat.avformat_find_stream_info(ic.get(), nullptr));
  if (s.openError < 0) return;
  if (ic->duration != AV_NOPTS_VALUE) s.duration = double(ic->duration) / AV_TIME_BASE;

  Summarizer summarizer(s);
  ASSERT_NO_FATAL_FAILURE(summarizer.OpenDecoders(ic.get()));
  PacketPtr packet(ff::avcodec.av_packet_alloc());
  while (ff::avformat.av_read_frame(ic.get(), packet.get()) >= 0) {
    ++s.packets;
    if (AVCodecContext* dec = summarizer.decoders_[size_t(packet->stream_index)].get())
      summarizer.Decode(dec, packet.get());
    ff::avcodec.av_packet_unref(packet.get());
  }
  summarizer.Flush();
}

ClipSummary SummarizeClip(const std::string& path) {
  ClipSummary s;
  Summarize(path, s);
  return s;
}

class TestMediaTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
};

// A 2 s clip at 25 fps has 50 pictures, at 44.1 kHz 88,200 samples (encoders
// round up to whole audio frames).
void ExpectTwoSecondsOfVideo(const ClipSummary& s) {
  EXPECT_EQ(1, s.videoStreams);
  EXPECT_EQ(320, s.width);
  EXPECT_EQ(240, s.height);
  EXPECT_EQ(50, s.videoFrames);
  // Top-left is the white bar; the encoder is lossy.
  EXPECT_NEAR(180, s.firstLuma, 12);
}
void ExpectTwoSecondsOfTone(const ClipSummary& s) {
  EXPECT_EQ(1, s.audioStreams);
  EXPECT_EQ(44100, s.sampleRate);
  EXPECT_EQ(2, s.channels);
  EXPECT_NEAR(88200, s.audioSamples, 1200);
  EXPECT_NEAR(440, s.ToneHz(), 2);
}

TEST_F(TestMediaTest, StandardClipsHoldTheirStreamsForTwoSeconds) {
  const ClipSummary av = SummarizeClip(TestMedia("av.avi"));
  ASSERT_EQ(0, av.openError);
  ExpectTwoSecondsOfVideo(av);
  ExpectTwoSecondsOfTone(av);
  EXPECT_NEAR(2.0, av.duration, 0.1);

  const ClipSummary wav = SummarizeClip(TestMedia("audio.wav"));
  ASSERT_EQ(0, wav.openError);
  EXPECT_EQ(0, wav.videoStreams);
  ExpectTwoSecondsOfTone(wav);
  EXPECT_EQ(88200, wav.audioSamples);  // PCM has no frame rounding
  EXPECT_NEAR(2.0, wav.duration, 0.05);

  const ClipSummary video = SummarizeClip(TestMedia("video.avi"));
  ASSERT_EQ(0, video.openError);
  EXPECT_EQ(0, video.audioStreams);
  ExpectTwoSecondsOfVideo(video);
  EXPECT_NEAR(2.0, video.duration, 0.1);
}

// The late stream's first stamp and first content lie 0.5 s after the
// other's (AAC's first stamp a priming frame earlier).
TEST_F(TestMediaTest, LateClipsStartOneStreamHalfASecondIn) {
  for (const AVMediaType late : {AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO}) {
    const std::string name = late == AVMEDIA_TYPE_AUDIO ? "lateaudio.mp4" : "latevideo.mp4";
    SCOPED_TRACE(name);
    std::vector<StreamStart> starts;
    std::string error;
    ASSERT_TRUE(ReadStreamStarts(TestMedia(name), starts, error)) << error;
    ASSERT_EQ(starts.size(), 2u);
    for (const StreamStart& s : starts) {
      const double expected = s.type == late ? 0.5 : 0.0;
      EXPECT_NEAR(s.content, expected, 0.01) << (s.type == AVMEDIA_TYPE_AUDIO ? "audio" : "video");
      EXPECT_NEAR(s.firstStamp, expected, 0.03) << (s.type == AVMEDIA_TYPE_AUDIO ? "audio" : "video");
      EXPECT_GT(s.frames, s.type == AVMEDIA_TYPE_VIDEO ? 47 : 88199);
    }
  }
}

TEST_F(TestMediaTest, BrokenClipsFailCleanly) {
  const ClipSummary av = SummarizeClip(TestMedia("av.avi"));
  const ClipSummary truncated = SummarizeClip(TestMedia("truncated.avi"));
  // The header survives the cut, so the clip opens; only part of the data is there.
  ASSERT_EQ(0, truncated.openError);
  EXPECT_GT(truncated.packets, 0);
  EXPECT_LT(truncated.packets, av.packets);
  EXPECT_LT(truncated.videoFrames, av.videoFrames);

  const ClipSummary text = SummarizeClip(TestMedia("notmedia.avi"));
  EXPECT_LT(text.openError, 0);
  EXPECT_EQ(0, text.packets);
}

class WriteClipTest : public TestMediaTest {
 protected:
  void SetUp() override {
    TestMediaTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("vidquill-writeclip-" + std::to_string(getpid()) + "-" + info->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(WriteClipTest, HonoursTheRecipe) {
  ClipRecipe small;
  small.withAudio = false;
  small.width = 160;
  small.height = 96;
  small.frameRate = 10;
  small.duration = 1.0;
  std::string error;
  ASSERT_TRUE(WriteClip(small, Path("small.avi"), error)) << error;  // muxer guessed from the name
  const ClipSummary video = SummarizeClip(Path("small.avi"));
  EXPECT_EQ(160, video.width);
  EXPECT_EQ(96, video.height);
  EXPECT_EQ(10, video.videoFrames);
  EXPECT_EQ(0, video.audioStreams);

  ClipRecipe mono;
  mono.format = "wav";
  mono.withVideo = false;
  mono.audioCodec = "pcm_s16le";
  mono.sampleRate = 22050;
  mono.channels = 1;
  mono.toneHz = 1000;
  mono.duration = 0.5;
  ASSERT_TRUE(WriteClip(mono, Path("mono.wav"), error)) << error;
  const ClipSummary audio = SummarizeClip(Path("mono.wav"));
  EXPECT_EQ(22050, audio.sampleRate);
  EXPECT_EQ(1, audio.channels);
  EXPECT_EQ(11025, audio.audioSamples);
  EXPECT_NEAR(1000, audio.ToneHz(), 2);
}

TEST_F(WriteClipTest, RefusesBadRecipesWithAReason) {
  struct Case {
    const char* label;
    void (*edit)(ClipRecipe&);
    std::string path;
    const char* reason;
  };
  const std::string missingDir = Path("no/such/folder/x.avi");
  const Case cases[] = {
      {"unknown encoder", [](ClipRecipe& s) { s.videoCodec = "no-such-codec"; }, Path("a.avi"), "no-such-codec"},
      {"no streams", [](ClipRecipe& s) { s.withVideo = s.withAudio = false; }, Path("b.avi"), "video or audio"},
      {"odd size", [](ClipRecipe& s) { s.width = 321; }, Path("c.avi"), "even"},
      {"zero duration", [](ClipRecipe& s) { s.duration = 0; }, Path("d.avi"), "duration"},
      {"unknown muxer", [](ClipRecipe& s) { s.format = "no-such-format"; }, Path("e.avi"), "no-such-format"},
      {"unknown extension", [](ClipRecipe&) {}, Path("f.unknownext"), "no muxer"},
      {"unwritable path", [](ClipRecipe&) {}, missingDir, "cannot create"},
      {"rate the encoder refuses", [](ClipRecipe& s) { s.sampleRate = 12345; }, Path("g.avi"), "mp2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClipRecipe recipe;
    c.edit(recipe);
    std::string error;
    EXPECT_FALSE(WriteClip(recipe, c.path, error));
    EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
  }

  std::string error;
  EXPECT_FALSE(WriteTruncatedCopy(Path("missing.avi"), Path("h.avi"), 0.5, error));
  EXPECT_NE(std::string::npos, error.find("missing.avi")) << error;
}

}  // namespace
