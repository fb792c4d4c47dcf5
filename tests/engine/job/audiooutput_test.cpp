#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/job/ffmpegjob.h"
#include "engine/job/transcodeutil.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/engine/job/transcodetestsupport.h"

using namespace transcodetest;
using Action = TCustomFFmpeg::TAudioSyncAction;

namespace {

// The recording writer of the watched job, with the real output routines.
class AudioJob : public WatchedJob {
 public:
  void do_audio_out(AVFormatContext* s, TAVOutputStream* ost, TAVInputStream* ist, const AVFrame* frame,
                    uint8_t* buf, int size) override {
    TCustomFFmpeg::do_audio_out(s, ost, ist, frame, buf, size);
  }
};

class AudioOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }

  // A 1 s (or the clip's) mp2 stereo 44.1 kHz input into an audio-only output with options.
  void Open(AudioJob& job, const std::string& file, const std::vector<std::pair<std::string, std::string>>& options,
            const char* clip = "audio1.mkv") {
    job.passThrough = false;
    job.SetExtOption("vn", "");
    ASSERT_TRUE(job.OpenInputFile(Clip(clip))) << job.LastErrMsg();
    for (const auto& [name, value] : options) job.SetExtOption(name, value);
    ASSERT_EQ(job.OpenOutputFile(Out(file), false), 1) << job.LastErrMsg();
    SetUpWithoutRun(job, false);
    ost = job.Fost_table[0];
    ist = job.Finput_streams[0].get();
    enc = job.EncoderOf(ost);
  }

  // Sends one interleaved block of nb sample frames made by sample(frame, channel) at clock pts (µs).
  void Send(AudioJob& job, AVSampleFormat format, int rate, int channels, int nb, int64_t pts,
            const std::function<double(int, int)>& sample) {
    transcode::TFrame frame;
    frame->format = format;
    frame->sample_rate = rate;
    frame->nb_samples = nb;
    ff::avutil.av_channel_layout_default(&frame->ch_layout, channels);
    const AVSampleFormat packed = ff::avutil.av_get_packed_sample_fmt(format);
    const int bytes = ff::avutil.av_get_bytes_per_sample(packed);
    std::vector<uint8_t> block(size_t(nb) * size_t(channels) * size_t(bytes));
    for (int i = 0; i < nb; ++i)
      for (int c = 0; c < channels; ++c) {
        const double v = sample(i, c);
        uint8_t* at = block.data() + (size_t(i) * size_t(channels) + size_t(c)) * size_t(bytes);
        switch (packed) {
          case AV_SAMPLE_FMT_U8: *at = uint8_t(std::lrint(128 + 127 * v)); break;
          case AV_SAMPLE_FMT_S16: { const auto s = int16_t(std::lrint(32767 * v)); std::memcpy(at, &s, 2); break; }
          case AV_SAMPLE_FMT_FLT: { const auto f = float(v); std::memcpy(at, &f, 4); break; }
          default: FAIL() << "no writer for this format";
        }
      }
    ist->pts = pts;
    job.do_audio_out(job.Foutput_files[0], ost, ist, frame.get(), block.data(), int(block.size()));
  }

  static double Tone(int i, int c) { return 0.5 * std::sin(0.05 * i + c); }

  // One tone at 44.1 kHz in blocks of block sample frames, back to back on the clock.
  void SendTone(AudioJob& job, AVSampleFormat format, int channels, int blocks, int block) {
    for (int b = 0; b < blocks; ++b)
      Send(job, format, 44100, channels, block, int64_t(b) * block * 1000000 / 44100,
           [&](int i, int ch) { return Tone(b * block + i, ch); });
  }

  TAVOutputStream* ost = nullptr;
  TAVInputStream* ist = nullptr;
  AVCodecContext* enc = nullptr;
  jobtest::Watchdog watchdog_{std::chrono::seconds(60), "audio output test"};
};

TEST(AudioSyncAction, CorrectsOnlyWhatTheRulesAsk) {
  struct Row {
    const char* name;
    double syncTime;
    int64_t emitted, queued;
    int encRate, decRate;
    bool isStart;
    int method;
    Action::TKind kind;
    int64_t samples;
  };
  const Row rows[] = {
      {"0.5 s late at the start pads", 0.5, 0, 0, 48000, 48000, true, 1, Action::asPad, 24000},
      {"padding counts input frames", 0.5, 0, 0, 48000, 44100, true, 1, Action::asPad, 22050},
      {"queued samples count as sent", 0.5, 20000, 4000, 48000, 48000, true, 1, Action::asNone, 0},
      {"50 samples off is ignored", 1.0, 47950, 0, 48000, 48000, true, 1, Action::asNone, 0},
      {"51 samples late at the start pads", 1.0, 47949, 0, 48000, 48000, true, 1, Action::asPad, 51},
      {"0.05 s drift is kept", 1.05, 48000, 0, 48000, 48000, false, 1, Action::asNone, 0},
      {"0.2 s drift is corrected", 1.2, 48000, 0, 48000, 48000, false, 1, Action::asPad, 9600},
      {"0.2 s ahead drops", 1.0, 57600, 0, 48000, 48000, false, 1, Action::asDrop, 9600},
      {"drift compensation is clamped", 1.05, 48000, 0, 48000, 48000, false, 1000, Action::asCompensate, 1000},
      {"and clamped both ways", 0.95, 48000, 0, 48000, 48000, false, 1000, Action::asCompensate, -1000},
      {"small drift compensated whole", 1.0, 47700, 0, 48000, 48000, false, 1000, Action::asCompensate, 300},
      {"no correction without async", 3.0, 0, 0, 48000, 48000, true, 0, Action::asNone, 0},
      {"a zero rate is no correction", 3.0, 0, 0, 48000, 0, true, 1, Action::asNone, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Action a = TCustomFFmpeg::AudioSyncAction(r.syncTime, r.emitted, r.queued, r.encRate, r.decRate, r.isStart,
                                                    r.method, 0.1f);
    EXPECT_EQ(a.kind, r.kind);
    EXPECT_EQ(a.samples, r.samples);
  }
}

TEST_F(AudioOutputTest, RealEncodersGetContiguousFramesInTheirFormat) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::pair<std::string, std::string>> options;
    AVSampleFormat inFormat;
    int inChannels;
    bool resampler;  // a converter of any kind
    int audioResample;
    int blockPerPacket;  // PCM: samples per packet equal the block
  };
  const Case cases[] = {
      {"s16 into mp2: straight", "a1.mp2", {{"acodec", "mp2"}}, AV_SAMPLE_FMT_S16, 2, false, 0, 0},
      {"into aac at 48 kHz", "a2.m4a", {{"acodec", "aac"}, {"ar", "48000"}}, AV_SAMPLE_FMT_S16, 2, true, 1, 0},
      {"stereo to mono", "a3.mp2", {{"acodec", "mp2"}, {"ac", "1"}}, AV_SAMPLE_FMT_S16, 2, true, 1, 0},
      {"fltp into mp2: format only", "a4.mp2", {{"acodec", "mp2"}}, AV_SAMPLE_FMT_FLTP, 2, true, 0, 0},
      {"PCM: one packet per block", "a5.wav", {{"acodec", "pcm_s16le"}}, AV_SAMPLE_FMT_S16, 2, false, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioJob job;
    Open(job, c.file, c.options);
    if (HasFatalFailure()) return;
    const int blocks = 20, block = 1000;
    SendTone(job, c.inFormat, c.inChannels, blocks, block);
    EXPECT_EQ(ost->resample != nullptr, c.resampler);
    EXPECT_EQ(ost->audio_resample, c.audioResample);
    const std::vector<PacketInfo> packets = job.Written(0);
    ASSERT_FALSE(packets.empty());
    const int64_t expected = int64_t(blocks) * block * enc->sample_rate / 44100;
    // Whole frames went out; the rest waits in the queue.
    EXPECT_NEAR(double(ost->sync_opts + ff::avutil.av_audio_fifo_size(ost->fifo)), double(expected), 16);
    if (c.blockPerPacket) {
      EXPECT_EQ(packets.size(), size_t(blocks));
      EXPECT_EQ(packets[0].size, c.blockPerPacket * 2 * 2);
    } else if (enc->codec_id == AV_CODEC_ID_MP2) {
      EXPECT_EQ(ost->sync_opts % 1152, 0);
      EXPECT_EQ(int64_t(packets.size()), ost->sync_opts / 1152);
    }
    for (size_t i = 1; i < packets.size(); ++i)
      EXPECT_EQ(packets[i].pts, packets[i - 1].pts + packets[i - 1].duration) << "packet " << i;
    job.FreeStreams();
  }
}

TEST_F(AudioOutputTest, ARateSwitchRebuildsOnceAndLosesNoSamples) {
  OrderedLog log;
  AudioJob job;
  Open(job, "switch.m4a", {{"acodec", "aac"}, {"ar", "48000"}});
  if (HasFatalFailure()) return;
  const int before = log.CountOf("frame changed");
  for (int b = 0; b < 10; ++b)
    Send(job, AV_SAMPLE_FMT_S16, 44100, 2, 1000, int64_t(b) * 1000 * 1000000 / 44100, Tone);
  for (int b = 0; b < 10; ++b)
    Send(job, AV_SAMPLE_FMT_S16, 22050, 2, 1000, 226757 + int64_t(b) * 1000 * 1000000 / 22050, Tone);
  EXPECT_EQ(log.CountOf("frame changed") - before, 1);
  EXPECT_NE(log.Find("to rate:22050 fmt:s16 ch:2"), -1);
  // The drain empties the resampler too: nothing of the input is lost.
  job.OutputPacket(ist, 0, job.Fost_table.data(), job.Fnb_ostreams, nullptr);
  EXPECT_NEAR(double(ost->sync_opts), 10000.0 * 48000 / 44100 + 10000.0 * 48000 / 22050, 3);
  EXPECT_EQ(ff::avutil.av_audio_fifo_size(ost->fifo), 0);
  job.FreeStreams();
}

TEST_F(AudioOutputTest, ResampledPcmKeepsItsLastSamplesAtTheDrain) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::pair<std::string, std::string>> options;
    int rate, channels;
  };
  const Case cases[] = {
      {"44.1 to 48 kHz", "pcm48.wav", {{"acodec", "pcm_s16le"}, {"ar", "48000"}}, 48000, 2},
      {"stereo to mono", "pcmmono.wav", {{"acodec", "pcm_s16le"}, {"ac", "1"}}, 44100, 1},
      {"both, to 22.05 kHz", "pcm22.wav", {{"acodec", "pcm_s16le"}, {"ar", "22050"}, {"ac", "1"}}, 22050, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioJob job;
    Open(job, c.file, c.options);
    if (HasFatalFailure()) return;
    const int blocks = 20, block = 1000;
    SendTone(job, AV_SAMPLE_FMT_S16, 2, blocks, block);
    job.OutputPacket(ist, 0, job.Fost_table.data(), job.Fnb_ostreams, nullptr);
    const double expected = double(blocks) * block * c.rate / 44100;
    int64_t written = 0;
    for (const PacketInfo& p : job.Written(0)) written += p.size / (2 * c.channels);
    EXPECT_NEAR(double(written), expected, 2);
    EXPECT_EQ(written, ost->sync_opts);
    EXPECT_EQ(ff::avutil.av_audio_fifo_size(ost->fifo), 0);
    job.FreeStreams();
  }
}

TEST_F(AudioOutputTest, PaddingKeepsChannelsApartAndIsSilence) {
  {  // fltp, silent right channel, 0.5 s and one sample late: the right channel stays silent
    AudioJob job;
    job.SetExtOption("async", "1");
    Open(job, "pad.wav", {{"acodec", "pcm_f32le"}, {"ar", "48000"}});
    if (HasFatalFailure()) return;
    Send(job, AV_SAMPLE_FMT_FLTP, 48000, 2, 1000, 500021, [](int, int c) { return c == 0 ? 0.5 : 0.0; });
    EXPECT_EQ(ist->is_start, 0);
    EXPECT_EQ(ost->sync_opts, 24001 + 1000);
    std::vector<PacketInfo> packets = job.Written(0);
    ASSERT_EQ(packets.size(), 1u);
    const std::vector<uint8_t>& bytes = packets[0].bytes;
    ASSERT_EQ(bytes.size(), size_t(25001 * 8));
    int leftTone = 0;
    for (size_t f = 0; f < 25001; ++f) {
      float left = 0, right = 0;
      std::memcpy(&left, &bytes[f * 8], 4);
      std::memcpy(&right, &bytes[f * 8 + 4], 4);
      ASSERT_EQ(right, 0.0f) << "frame " << f;
      leftTone += left == 0.5f;
      if (f < 24001) {
        ASSERT_EQ(left, 0.0f) << "frame " << f;
      }
    }
    EXPECT_EQ(leftTone, 1000);
    job.FreeStreams();
  }
  {  // unsigned 8-bit silence is the middle value, not a full-scale step
    AudioJob job;
    job.SetExtOption("async", "1");
    Open(job, "pad8.wav", {{"acodec", "pcm_u8"}, {"ar", "48000"}});
    if (HasFatalFailure()) return;
    Send(job, AV_SAMPLE_FMT_U8, 48000, 2, 100, 100000, [](int, int) { return 0.5; });
    std::vector<PacketInfo> packets = job.Written(0);
    ASSERT_EQ(packets.size(), 1u);
    ASSERT_EQ(packets[0].bytes.size(), size_t((4800 + 100) * 2));
    for (size_t i = 0; i < 4800 * 2; ++i) ASSERT_EQ(packets[0].bytes[i], 0x80) << i;
    EXPECT_EQ(packets[0].bytes[4800 * 2], 192);
    job.FreeStreams();
  }
}

TEST_F(AudioOutputTest, DroppingAndTheClockWithoutCorrection) {
  {  // a block wholly inside a cut gives nothing and keeps the stream at its start
    AudioJob job;
    job.SetExtOption("async", "1");
    Open(job, "drop.mp2", {{"acodec", "mp2"}});
    if (HasFatalFailure()) return;
    ist->is_start = 1;
    ost->sync_opts = 44100;  // one second out already
    Send(job, AV_SAMPLE_FMT_S16, 44100, 2, 1000, 0, Tone);
    EXPECT_EQ(ist->is_start, 1);
    EXPECT_EQ(ff::avutil.av_audio_fifo_size(ost->fifo), 0);
    // 500 samples of 1500 inside the cut: the other 1000 are queued.
    Send(job, AV_SAMPLE_FMT_S16, 44100, 2, 1500, 988662, Tone);
    EXPECT_EQ(ist->is_start, 0);
    EXPECT_EQ(ff::avutil.av_audio_fifo_size(ost->fifo), 1000);
    job.FreeStreams();
  }
  {  // without "async" the pts follow the samples sent, also when the clock steps back
    AudioJob job;
    Open(job, "back.mp2", {{"acodec", "mp2"}});
    if (HasFatalFailure()) return;
    const int64_t clock[] = {0, 26122, 52244, 78367, -21633, 4489, 30612, 56734, 82857, 108979};
    for (const int64_t pts : clock) Send(job, AV_SAMPLE_FMT_S16, 44100, 2, 1152, pts, Tone);
    job.OutputPacket(ist, 0, job.Fost_table.data(), job.Fnb_ostreams, nullptr);
    const std::vector<PacketInfo> packets = job.Written(0);
    ASSERT_EQ(packets.size(), 10u);
    for (size_t i = 1; i < packets.size(); ++i) EXPECT_GT(packets[i].pts, packets[i - 1].pts);
    EXPECT_EQ(ost->sync_opts, 10 * 1152);
    job.FreeStreams();
  }
}

// Without "async" the stamps follow the clock forward, never back; a late
// first block of a one-stream output is put in place by silence in front,
// the encoder's priming counted in (an MP2 file has no time stamps), once
// the sound has gone on from it for a while.
TEST_F(AudioOutputTest, WithoutCorrectionTheStampsFollowTheClockForwardOnly) {
  AudioJob job;
  Open(job, "clock.mp2", {{"acodec", "mp2"}}, "audio4.mkv");
  if (HasFatalFailure()) return;
  const auto placed = [&] { return ost->sync_opts + ff::avutil.av_audio_fifo_size(ost->fifo); };
  const auto sendAt = [&](int64_t sample) { Send(job, AV_SAMPLE_FMT_S16, 44100, 2, 1152, sample * 1000000 / 44100, Tone); };
  // 40 blocks (just over a second) from 0.5 s on.
  for (int b = 0; b < 40; ++b) sendAt(22050 + int64_t(b) * 1152);
  const int64_t start = 22050 - enc->initial_padding;
  EXPECT_EQ(placed(), start + 40 * 1152);
  // 0.4 s back and on from there for a second: nothing is cut.
  const int64_t before = placed();
  for (int b = 0; b < 40; ++b) sendAt(22050 + 40 * 1152 - 17640 + int64_t(b) * 1152);
  EXPECT_EQ(placed(), before + 40 * 1152);
  const std::vector<PacketInfo> packets = job.Written(0);
  ASSERT_GT(packets.size(), 60u);
  for (size_t i = 1; i < packets.size(); ++i) EXPECT_GT(packets[i].pts, packets[i - 1].pts);
  job.FreeStreams();
}

// A sound on its own, into a file that plays its samples one after another:
// its own stamps tell a hole (the sound goes on from it, for a second or up
// to the end of the input) from one damaged stamp (the next block is back
// where the sound would be) and from wobble and drift (less than a frame).
// Each hole becomes silence of its length where it is; nothing else does.
TEST_F(AudioOutputTest, TheSoundsOwnStampsTellAHoleFromDamage) {
  constexpr int kBlock = 1152;
  constexpr int64_t kPause = 22050;  // half a second
  struct TSilence {
    int64_t from, length;  // output sample frames
  };
  const struct {
    const char* name;
    int blocks;
    std::function<int64_t(int)> late;  // samples block b is stamped after its place
    std::vector<TSilence> silences;
  } rows[] = {
      {"a millisecond's wobble", 100, [](int b) -> int64_t { return b % 2 ? 44 : 0; }, {}},
      {"stamps running 2 % fast", 100, [](int b) { return std::llround(0.02 * b * kBlock); }, {}},
      {"a hole the sound goes on after", 60, [](int b) -> int64_t { return b < 2 ? 0 : 13230; },
       {{2 * kBlock, 13230}}},
      {"a hole followed by less sound than a second", 6, [](int b) -> int64_t { return b < 2 ? 0 : 13230; },
       {{2 * kBlock, 13230}}},
      {"a late start", 60, [](int) -> int64_t { return 13230; }, {{0, 13230}}},
      {"one block stamped ahead", 60, [](int b) -> int64_t { return b == 2 ? 13230 : 0; }, {}},
      {"one block stamped back", 60, [](int b) -> int64_t { return b == 2 ? -13230 : 0; }, {}},
      {"a hole past the input's end", 60, [](int b) -> int64_t { return b < 2 ? 0 : 6 * 44100; }, {}},
      {"half-second bursts between half-second pauses", 57, [](int b) { return b / 19 * kPause; },
       {{19 * kBlock, kPause}, {38 * kBlock + kPause, kPause}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AudioJob job;
    // However large the discontinuity, no more than about a second is held.
    job.SetExtOption("dts_delta_threshold", "1000");
    Open(job, "hole.wav", {{"acodec", "pcm_s16le"}}, "audio4.mkv");
    if (HasFatalFailure()) return;
    for (int b = 0; b < row.blocks; ++b)
      Send(job, AV_SAMPLE_FMT_S16, 44100, 2, kBlock, (int64_t(b) * kBlock + row.late(b)) * 1000000 / 44100,
           [&](int i, int c) { return Tone(b * kBlock + i, c); });
    int64_t sent = 0;
    for (const PacketInfo& p : job.Written(0)) sent += int64_t(p.bytes.size()) / 4;
    EXPECT_GE(sent, int64_t(row.blocks) * kBlock - 44100 - kBlock);
    job.OutputPacket(ist, 0, job.Fost_table.data(), job.Fnb_ostreams, nullptr);
    std::vector<int16_t> samples;
    for (const PacketInfo& p : job.Written(0)) {
      const size_t at = samples.size();
      samples.resize(at + p.bytes.size() / 2);
      std::memcpy(samples.data() + at, p.bytes.data(), p.bytes.size() / 2 * 2);
    }
    int64_t silent = 0;
    for (const TSilence& s : row.silences) silent += s.length;
    ASSERT_EQ(int64_t(samples.size()), (int64_t(row.blocks) * kBlock + silent) * 2);
    // The silence stands where each hole is, before the sound after it.
    for (int64_t f = 0; f < int64_t(samples.size()) / 2; ++f) {
      const bool quiet = samples[size_t(f) * 2] == 0 && samples[size_t(f) * 2 + 1] == 0;
      const bool hole = std::any_of(row.silences.begin(), row.silences.end(),
                                    [&](const TSilence& s) { return f >= s.from && f < s.from + s.length; });
      ASSERT_EQ(quiet, hole) << "frame " << f;
    }
    job.FreeStreams();
  }
}

TEST_F(AudioOutputTest, DriftCompensationKeepsTheResamplerAndStretches) {
  AudioJob job;
  job.SetExtOption("async", "1000");
  Open(job, "drift.wav", {{"acodec", "pcm_s16le"}});
  if (HasFatalFailure()) return;
  ist->is_start = 0;
  // Each block's clock runs 1 % ahead of its samples: within the threshold,
  // so the resampler stretches instead of padding.
  int64_t in = 0;
  for (int b = 0; b < 40; ++b, in += 1000)
    Send(job, AV_SAMPLE_FMT_S16, 44100, 2, 1000, in * 1010000 / 44100, Tone);
  EXPECT_EQ(ost->audio_resample, 1);
  ASSERT_NE(ost->resample, nullptr);
  EXPECT_GT(ost->sync_opts + ff::avutil.av_audio_fifo_size(ost->fifo), in + 40);
  job.FreeStreams();
}

TEST_F(AudioOutputTest, AConversionWithSyncEndsWithStreamsOfOneLength) {
  TCustomFFmpeg job(2);
  job.SetExtOption("async", "1");
  ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
  job.SetExtOption("vcodec", "mpeg4");
  job.SetExtOption("acodec", "aac");
  job.SetExtOption("ar", "48000");
  ASSERT_EQ(job.OpenOutputFile(Out("synced.mkv"), false), 1) << job.LastErrMsg();
  job.StartConvert(false);
  ASSERT_FALSE(job.FatalException()) << job.FatalMessage();
  const Demuxed out = Demux(Out("synced.mkv"));
  ASSERT_EQ(out.types.size(), 2u);
  double ends[2] = {};
  for (const PacketInfo& p : out.packets)
    ends[p.stream] = std::max(ends[p.stream], p.Pts() + double(p.duration) * av_q2d(p.tb));
  EXPECT_NEAR(ends[0], 2.0, 0.05);
  EXPECT_NEAR(ends[1], ends[0], 0.05);
}

TEST_F(AudioOutputTest, UnusableInputIsRefusedWithAClearError) {
  AudioJob job;
  Open(job, "bad.mp2", {{"acodec", "mp2"}});
  if (HasFatalFailure()) return;
  for (const auto& [rate, channels] : {std::pair{0, 2}, std::pair{44100, 0}}) {
    SCOPED_TRACE(rate);
    transcode::TFrame frame;
    frame->format = AV_SAMPLE_FMT_S16;
    frame->sample_rate = rate;
    frame->nb_samples = 10;
    frame->ch_layout.nb_channels = channels;
    uint8_t block[40] = {};
    try {
      job.do_audio_out(job.Foutput_files[0], ost, ist, frame.get(), block, sizeof block);
      ADD_FAILURE() << "accepted";
    } catch (const FFmpegException& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Can not resample ", 0), 0u) << e.what();
    }
  }
  job.FreeStreams();
}

}  // namespace

namespace {

// Decoders that keep private data without an option class (PCM, mp2) are not
// asked to mix down: the resampler does it.
TEST_F(AudioOutputTest, MixingDownFromADecoderWithoutOptions) {
  for (const char* input : {"broken.mkv", "audio1.mkv"}) {
    SCOPED_TRACE(input);
    TCustomFFmpeg job(2);
    ASSERT_TRUE(job.OpenInputFile(Clip(input))) << job.LastErrMsg();
    job.SetExtOption("acodec", "pcm_s16le");
    job.SetExtOption("ac", "1");
    const std::string output = Out(std::string("mono-") + input + ".wav");
    ASSERT_EQ(job.OpenOutputFile(output, false), 1) << job.LastErrMsg();
    job.StartConvert(false);
    EXPECT_FALSE(job.FatalException()) << job.FatalMessage();
    const Demuxed out = Demux(output);
    ASSERT_EQ(out.types.size(), 1u);
  }
}

}  // namespace
