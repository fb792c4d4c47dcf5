#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/job/ffmpegjob.h"
#include "engine/job/transcodeutil.h"
#include "engine/services/interruptlist.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/engine/job/transcodetestsupport.h"

using namespace std::chrono_literals;
using namespace transcodetest;

namespace {

class TranscodeTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
  jobtest::Watchdog watchdog_{std::chrono::seconds(60), "transcode test"};
};

void Copying(TCustomFFmpeg& job) {
  job.SetExtOption("vcodec", "copy");
  job.SetExtOption("acodec", "copy");
}

// Runs the job inline and expects it done.
void RunToEnd(TCustomFFmpeg& job) {
  job.StartConvert(false);
  EXPECT_FALSE(job.FatalException()) << job.FatalMessage();
  EXPECT_TRUE(job.Finished());
}

constexpr char kNoData[] = "Output file #0 received no audio or video data";

// Runs a job whose output routines write nothing to its end, where the empty
// output fails it.
void RunToEndWithoutWriting(WatchedJob& job) {
  job.StartConvert(false);
  EXPECT_EQ(job.FatalMessage(), kNoData);
  EXPECT_FALSE(job.Finished());
}

int EntriesOf(TObject* job) {
  auto& list = InterruptCB().LockList();
  int count = 0;
  for (const TInterruptItem& item : list) count += item.Sender == job ? 1 : 0;
  InterruptCB().UnlockList();
  return count;
}

}  // namespace

TEST_F(TranscodeTest, StreamCopyKeepsEveryPacketInOrder) {
  const Demuxed in = Demux(Clip("av.mkv"));
  ASSERT_TRUE(in.opened);
  for (const std::string target : {"copy.mkv", "copy.mp4"}) {
    SCOPED_TRACE(target);
    TCustomFFmpeg job(2);
    Copying(job);
    ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
    ASSERT_EQ(job.OpenOutputFile(Out(target), false), 1) << job.LastErrMsg();
    RunToEnd(job);
    const Demuxed out = Demux(Out(target));
    ASSERT_TRUE(out.opened);
    ASSERT_EQ(out.types.size(), 2u);
    for (const AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
      const int o = out.StreamOf(type);
      ASSERT_GE(o, 0);
      EXPECT_EQ(out.Count(o), in.Count(in.StreamOf(type))) << type;
      const std::vector<PacketInfo> packets = out.Of(o);
      for (size_t i = 1; i < packets.size(); ++i) ASSERT_GT(packets[i].Dts(), packets[i - 1].Dts()) << type << " " << i;
    }
    EXPECT_TRUE(out.Of(out.StreamOf(AVMEDIA_TYPE_VIDEO)).front().flags & AV_PKT_FLAG_KEY);
    EXPECT_NEAR(out.duration, in.duration, 0.05);
  }
}

TEST_F(TranscodeTest, LimitsEndTheCopy) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> options;
    std::function<void(const Demuxed&)> check;
  };
  const std::vector<Case> cases = {
      {"vframes 10",
       {{"vframes", "10"}},
       [](const Demuxed& d) { EXPECT_EQ(d.Count(d.StreamOf(AVMEDIA_TYPE_VIDEO)), 10); }},
      {"t 1",
       {{"t", "1"}},
       [](const Demuxed& d) {
         double last = 0;
         for (const PacketInfo& p : d.packets) last = std::max(last, p.Pts());
         EXPECT_NEAR(last, 1.0, 0.05);
       }},
      {"fs 100000", {{"fs", "30000"}}, [](const Demuxed&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCustomFFmpeg job(2);
    Copying(job);
    ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
    for (const auto& [name, value] : c.options) job.SetExtOption(name, value);
    const std::string target = Out(std::string("limit-") + c.name + ".mkv");
    ASSERT_EQ(job.OpenOutputFile(target, false), 1) << job.LastErrMsg();
    RunToEnd(job);
    const Demuxed out = Demux(target);
    ASSERT_TRUE(out.opened);
    c.check(out);
    if (std::string(c.name) == "fs 100000") {
      const auto size = std::filesystem::file_size(target);
      EXPECT_LT(size, 30000u + 16000u);
      EXPECT_LT(out.packets.size(), Demux(Clip("av.mkv")).packets.size());
    }
  }
}

TEST_F(TranscodeTest, FileSizeLimitWithAFilelessFirstOutputDoesNotCrash) {
  TCustomFFmpeg job(2);
  Copying(job);
  ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
  job.SetExtOption("fs", "1000");
  job.SetExtOption("f", "null");
  ASSERT_EQ(job.OpenOutputFile("/dev/null", false), 1) << job.LastErrMsg();
  RunToEnd(job);
}

TEST_F(TranscodeTest, ShortestEndsWithTheFirstInput) {
  for (const bool shortest : {true, false}) {
    SCOPED_TRACE(shortest);
    TCustomFFmpeg job(2);
    Copying(job);
    ASSERT_TRUE(job.OpenInputFile(Clip("video2.mkv"))) << job.LastErrMsg();
    ASSERT_TRUE(job.OpenInputFile(Clip("audio1.mkv"))) << job.LastErrMsg();
    if (shortest) job.SetExtOption("shortest", "");
    const std::string target = Out(shortest ? "shortest.mkv" : "longest.mkv");
    ASSERT_EQ(job.OpenOutputFile(target, false), 1) << job.LastErrMsg();
    RunToEnd(job);
    const Demuxed out = Demux(target);
    ASSERT_EQ(out.types.size(), 2u);
    double lastVideo = 0;
    for (const PacketInfo& p : out.Of(out.StreamOf(AVMEDIA_TYPE_VIDEO))) lastVideo = std::max(lastVideo, p.Pts());
    EXPECT_NEAR(lastVideo, shortest ? 1.0 : 1.96, 0.15);
  }
}

TEST_F(TranscodeTest, StartPositionCopiesFromTheFirstKeyFrameUnlessToldOtherwise) {
  for (const bool initialNonKey : {false, true}) {
    SCOPED_TRACE(initialNonKey);
    WatchedJob job;
    Copying(job);
    job.SetExtOption("an", "");
    ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
    job.SetExtOption("ss", "1");
    if (initialNonKey) job.SetExtOption("copyinkf", "1");
    ASSERT_EQ(job.OpenOutputFile(Out("ss.mkv"), false), 1) << job.LastErrMsg();
    RunToEnd(job);
    const std::vector<PacketInfo> video = job.Written(0);
    ASSERT_FALSE(video.empty());
    // Keys every 12 pictures at 25 fps: 0.96 s and 1.44 s; the start is 1 s.
    if (initialNonKey) {
      EXPECT_FALSE(video.front().flags & AV_PKT_FLAG_KEY);
      EXPECT_NEAR(video.front().Dts(), 0.0, 0.13);
    } else {
      EXPECT_TRUE(video.front().flags & AV_PKT_FLAG_KEY);
      EXPECT_GT(video.front().Pts(), 0.3);
    }
  }
}

TEST_F(TranscodeTest, StopKeepsAPlayableFileWithItsTrailer) {
  WatchedJob job;
  Copying(job);
  job.SetExtOption("re", "");
  ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
  ASSERT_EQ(job.OpenOutputFile(Out("stopped.mp4"), false), 1) << job.LastErrMsg();
  ASSERT_NE(job.StartConvert(true), nullptr);
  job.Resume();
  std::this_thread::sleep_for(500ms);
  job.Stop(true);
  EXPECT_FALSE(job.Finished());
  EXPECT_FALSE(job.FatalException()) << job.FatalMessage();
  EXPECT_EQ(EntriesOf(&job), 0);
  const Demuxed out = Demux(Out("stopped.mp4"));
  ASSERT_TRUE(out.opened);
  EXPECT_GT(out.duration, 0.1);
  EXPECT_LT(out.duration, 1.5);
}

TEST_F(TranscodeTest, PauseHoldsTheWriterUntilResume) {
  WatchedJob job;
  Copying(job);
  job.SetExtOption("re", "");
  ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
  ASSERT_EQ(job.OpenOutputFile(Out("paused.mkv"), false), 1) << job.LastErrMsg();
  ASSERT_NE(job.StartConvert(true), nullptr);
  job.Resume();
  ASSERT_TRUE(jobtest::PumpUntil([&] { return job.writes > 3; }, 5000ms));
  job.Pause();
  std::this_thread::sleep_for(200ms);  // the pass at hand ends
  const int atPause = job.writes;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(job.writes, atPause);
  job.Resume();
  ASSERT_TRUE(jobtest::PumpUntil([&] { return !job.Converting(); }, 10000ms));
  EXPECT_GT(job.writes, atPause);
  EXPECT_TRUE(job.Finished());
}

TEST_F(TranscodeTest, TimestampJumpsOnDiscontinuousInputsAreTakenOut) {
  ASSERT_GT(Demux(Clip("jump.ts")).duration, 20.0);
  OrderedLog log;
  TCustomFFmpeg job(2);
  Copying(job);
  ASSERT_TRUE(job.OpenInputFile(Clip("jump.ts"))) << job.LastErrMsg();
  ASSERT_EQ(job.OpenOutputFile(Out("nojump.mkv"), false), 1) << job.LastErrMsg();
  RunToEnd(job);
  if (job.FatalException()) ADD_FAILURE() << log.All();
  const Demuxed out = Demux(Out("nojump.mkv"));
  ASSERT_TRUE(out.opened);
  for (int s = 0; s < int(out.types.size()); ++s) {
    const std::vector<PacketInfo> packets = out.Of(s);
    for (size_t i = 1; i < packets.size(); ++i)
      EXPECT_LT(packets[i].Dts() - packets[i - 1].Dts(), 1.0) << s << " " << i;
  }
  EXPECT_LT(out.duration, 3.0);
}

TEST_F(TranscodeTest, DecodedStreamsReachTheOutputRoutines) {
  OrderedLog log;
  WatchedJob job;
  ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
  std::vector<std::vector<uint8_t>> hooked;
  job.FOnAudioHook = [&](TObject*, int64_t, uint8_t* buf, int size, int rate, int channels, AVSampleFormat format) {
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    EXPECT_FALSE(ff::avutil.av_sample_fmt_is_planar(format));
    if (hooked.size() < 4) hooked.emplace_back(buf, buf + size);
  };
  job.SetExtOption("vol", "512");
  ASSERT_EQ(job.OpenOutputFile(Out("decoded.mkv"), false), 1) << job.LastErrMsg();
  RunToEndWithoutWriting(job);
  const Demuxed in = Demux(Clip("av.mkv"));
  EXPECT_EQ(int(job.picturePts.size()), in.Count(in.StreamOf(AVMEDIA_TYPE_VIDEO)));
  EXPECT_EQ(job.picturePts.size(), 50u);
  EXPECT_FALSE(log.Contains("could not be decoded"));
  for (size_t i = 1; i < job.picturePts.size(); ++i) EXPECT_GT(job.picturePts[i], job.picturePts[i - 1]) << i;
  // mp2: 1152 samples per packet
  EXPECT_EQ(job.samples, int64_t(in.Count(in.StreamOf(AVMEDIA_TYPE_AUDIO))) * 1152);
  // The hook sees the samples before the volume doubles them.
  ASSERT_EQ(hooked.size(), 4u);
  ASSERT_EQ(job.audioBlocks.size(), 4u);
  const std::vector<uint8_t>& before = hooked[2];
  const std::vector<uint8_t>& after = job.audioBlocks[2];
  ASSERT_EQ(before.size(), after.size());
  ASSERT_EQ(before.size() % 2, 0u);
  int nonZero = 0;
  for (size_t i = 0; i + 1 < before.size(); i += 2) {
    const int16_t b = int16_t(before[i] | before[i + 1] << 8), a = int16_t(after[i] | after[i + 1] << 8);
    ASSERT_EQ(a, std::clamp(2 * int(b), -32768, 32767)) << i;
    nonZero += b != 0;
  }
  EXPECT_GT(nonZero, 100);
}

TEST(TranscodeVolume, EachSampleFormatScalesExactly) {
  struct Case {
    AVSampleFormat format;
    int volume;
    double in, out;
  };
  const Case cases[] = {
      {AV_SAMPLE_FMT_U8, 0, 200, 128},        {AV_SAMPLE_FMT_U8, 255, 200, 200},
      {AV_SAMPLE_FMT_U8, 256, 200, 200},      {AV_SAMPLE_FMT_U8, 512, 200, 255},
      {AV_SAMPLE_FMT_U8, 512, 100, 72},       {AV_SAMPLE_FMT_S16, 0, 1000, 0},
      {AV_SAMPLE_FMT_S16, 255, 1000, 996},    {AV_SAMPLE_FMT_S16, 256, -1000, -1000},
      {AV_SAMPLE_FMT_S16, 512, 20000, 32767}, {AV_SAMPLE_FMT_S16, 512, -20000, -32768},
      {AV_SAMPLE_FMT_S32, 0, 1e9, 0},         {AV_SAMPLE_FMT_S32, 255, 1e9, 996093750},
      {AV_SAMPLE_FMT_S32, 256, 1e9, 1e9},     {AV_SAMPLE_FMT_S32, 512, 2e9, 2147483647},
      {AV_SAMPLE_FMT_FLT, 0, 0.5, 0},         {AV_SAMPLE_FMT_FLT, 255, 0.5, 0.498046875},
      {AV_SAMPLE_FMT_FLT, 256, 0.5, 0.5},     {AV_SAMPLE_FMT_FLT, 512, 0.75, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.volume) + " " + std::to_string(c.in));
    uint8_t buf[8] = {};
    const auto store = [&](auto value) { std::memcpy(buf, &value, sizeof value); };
    const auto load = [&](auto zero) {
      std::memcpy(&zero, buf, sizeof zero);
      return double(zero);
    };
    int size = 0;
    switch (c.format) {
      case AV_SAMPLE_FMT_U8:
        store(uint8_t(c.in));
        size = 1;
        break;
      case AV_SAMPLE_FMT_S16:
        store(int16_t(c.in));
        size = 2;
        break;
      case AV_SAMPLE_FMT_S32:
        store(int32_t(c.in));
        size = 4;
        break;
      default:
        store(float(c.in));
        size = 4;
        break;
    }
    TCustomFFmpeg::ApplyVolume(buf, size, c.format, c.volume);
    double got = 0;
    switch (c.format) {
      case AV_SAMPLE_FMT_U8:
        got = load(uint8_t());
        break;
      case AV_SAMPLE_FMT_S16:
        got = load(int16_t());
        break;
      case AV_SAMPLE_FMT_S32:
        got = load(int32_t());
        break;
      default:
        got = load(float());
        break;
    }
    EXPECT_EQ(got, c.out);
  }
}

TEST_F(TranscodeTest, AFailingTrailerEndsTheRunAsFailed) {
  TCustomFFmpeg job(2);
  Copying(job);
  job.SetExtOption("vn", "");
  ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
  job.SetExtOption("t", "0.2");
  job.SetExtOption("f", "matroska");
  ASSERT_EQ(job.OpenOutputFile("/dev/full", false), 1) << job.LastErrMsg();
  job.StartConvert(false);
  EXPECT_TRUE(job.FatalException());
  EXPECT_NE(job.FatalMessage().find("av_write_trailer()"), std::string::npos) << job.FatalMessage();
  EXPECT_FALSE(job.Finished());
}

// Whichever write meets the full disk first, the disk is named. FLV's header
// stays in the I/O buffer, so its trailer meets the disk. ICO's writer goes on
// after its header's first write failed and answers with a refusal of its own
// (it takes no 24-bit picture): the disk, which failed first, is the reason.
TEST_F(TranscodeTest, AFullDiskSaysSoWhateverTheFormat) {
  const std::string header = "Could not write header for output file #0 (incorrect codec parameters ?)";
  const struct {
    const char* format;
    std::vector<std::pair<std::string, std::string>> options;
    std::string step;
  } cases[] = {
      {"mp4", {{"vn", ""}, {"acodec", "copy"}}, header},
      {"mov", {{"vn", ""}, {"acodec", "copy"}}, header},
      {"flv", {{"vn", ""}, {"acodec", "aac"}}, "av_write_trailer()"},
      {"ico", {{"an", ""}, {"vcodec", "png"}, {"s", "64x48"}, {"vframes", "1"}}, header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    TCustomFFmpeg job(2);
    ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
    job.SetExtOption("f", c.format);
    for (const auto& [name, value] : c.options) job.SetExtOption(name, value);
    ASSERT_EQ(job.OpenOutputFile("/dev/full", false), 1) << job.LastErrMsg();
    job.StartConvert(false);
    EXPECT_TRUE(job.FatalException());
    EXPECT_EQ(job.FatalMessage(), c.step + ": No space left on device");
  }
}

TEST_F(TranscodeTest, JoinByCopyContinuesEachInputWhereTheLastEnded) {
  WatchedJob job(4);
  Copying(job);
  for (const char* name : {"part1.mkv", "part2.mkv", "part3.mkv"})
    ASSERT_TRUE(job.OpenInputFile(Clip(name))) << job.LastErrMsg();
  ASSERT_EQ(job.OpenOutputFile(Out("joined.mkv"), true), 1) << job.LastErrMsg();
  job.ComputeJoinDuration();
  RunToEnd(job);
  const Demuxed part = Demux(Clip("part1.mkv"));
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    const std::vector<PacketInfo> written = job.Written(s);
    const size_t count = size_t(part.Count(s));
    ASSERT_EQ(written.size(), 3 * count);
    for (size_t i = 1; i < written.size(); ++i) ASSERT_GT(written[i].Dts(), written[i - 1].Dts()) << i;
    // Each input starts at the end of what was written before it.
    double end = 0;
    for (size_t i = 0; i < count; ++i)
      end = std::max(end, written[i].Pts() + double(written[i].duration) * av_q2d(written[i].tb));
    EXPECT_NEAR(end, 1.0, 0.05);
  }
  // The second input is shifted by exactly the output time written before it:
  // the later end of the first input's streams (audio padding included).
  double offset = 0;
  std::vector<double> first[2];
  for (int s = 0; s < 2; ++s) {
    const std::vector<PacketInfo> written = job.Written(s);
    const size_t count = size_t(part.Count(s));
    first[s] = {1e9, 1e9};
    for (size_t i = 0; i < 2 * count; ++i) {
      if (i < count) offset = std::max(offset, written[i].Pts() + double(written[i].duration) * av_q2d(written[i].tb));
      first[s][i / count] = std::min(first[s][i / count], written[i].Pts());
    }
  }
  for (int s = 0; s < 2; ++s) EXPECT_NEAR(first[s][1] - first[s][0], offset, 0.0015) << s;
  EXPECT_NEAR(Demux(Out("joined.mkv")).duration, 3.0, 0.1);
}

TEST_F(TranscodeTest, APacketOfThreeFramesGivesThreePassesAndOneNotice) {
  OrderedLog log;
  WatchedJob job;
  ASSERT_TRUE(job.OpenInputFile(Clip("mp2x3.mkv"))) << job.LastErrMsg();
  job.SetExtOption("acodec", "mp2");
  ASSERT_EQ(job.OpenOutputFile(Out("mp2x3-out.mkv"), false), 1) << job.LastErrMsg();
  RunToEndWithoutWriting(job);
  ASSERT_GE(job.audioPts.size(), 6u);
  EXPECT_EQ(job.audioPts[0], 0);
  EXPECT_EQ(job.audioPts[1], 26122);
  EXPECT_EQ(job.audioPts[2], 52244);
  EXPECT_EQ(log.CountOf("Multiple frames in a packet from stream 0"), 1);
}

// Either way the end of the task says how many packets the decoder refused.
TEST_F(TranscodeTest, ACorruptPacketIsSkippedOrEndsTheRunWithXerror) {
  const int packets = Demux(Clip("broken.mkv")).Count(0);
  for (const bool xerror : {false, true}) {
    SCOPED_TRACE(xerror);
    OrderedLog log;
    WatchedJob job;
    if (xerror) job.SetExtOption("xerror", "");
    ASSERT_TRUE(job.OpenInputFile(Clip("broken.mkv"))) << job.LastErrMsg();
    ASSERT_EQ(job.OpenOutputFile(Out("broken.wav"), false), 1) << job.LastErrMsg();
    ASSERT_NE(job.StartConvert(true), nullptr);
    job.Resume();
    ASSERT_TRUE(jobtest::PumpUntil([&] { return !job.Converting(); }, 10000ms));
    EXPECT_EQ(EntriesOf(&job), 0);
    if (xerror) {
      EXPECT_TRUE(job.FatalException());
      EXPECT_EQ(job.FatalMessage(), "Error while decoding stream #0.0 (Audio)");
      EXPECT_FALSE(job.Finished());
    } else {
      // Decoding went on to the end; the routines here write nothing.
      EXPECT_EQ(job.FatalMessage(), kNoData);
      EXPECT_GE(log.Find("Error while decoding stream #0.0 (Audio)"), 0);
      EXPECT_GT(job.samples, 30000);
    }
    // The cut packet is the fifth; with "xerror" the run ends there.
    const std::string warning =
        "Input stream #0.0: 1 of " + std::to_string(xerror ? 5 : packets) + " packets could not be decoded";
    EXPECT_EQ(log.CountOf("packets could not be decoded"), 1) << log.All();
    EXPECT_EQ(log.LevelOf(warning), llWarning) << log.All();
  }
}

// A decoder that, once drained, fails where it would say it is done, for
// ever: the job's calls reach it through the library table, put back after.
class TDecoderFailingForEverOnceDrained {
 public:
  TDecoderFailingForEverOnceDrained() {
    failures = 0;
    realReceive = std::exchange(ff::avcodec.avcodec_receive_frame, &Receive);
  }
  ~TDecoderFailingForEverOnceDrained() { ff::avcodec.avcodec_receive_frame = realReceive; }
  TDecoderFailingForEverOnceDrained(const TDecoderFailingForEverOnceDrained&) = delete;
  TDecoderFailingForEverOnceDrained& operator=(const TDecoderFailingForEverOnceDrained&) = delete;

  static inline int failures = 0;

 private:
  static int Receive(AVCodecContext* ctx, AVFrame* frame) {
    const int ret = realReceive(ctx, frame);
    if (ret != AVERROR_EOF) return ret;
    ++failures;
    return AVERROR_INVALIDDATA;
  }
  static inline decltype(ff::avcodec.avcodec_receive_frame) realReceive = nullptr;
};

// The drain gives up on a decoder that keeps failing with no frame between
// (the fixture's watchdog catches a drain that never ends); the run ends, its
// pictures written, and each failure is counted in the end-of-task line.
TEST_F(TranscodeTest, ADecoderFailingForEverAtTheDrainStillEndsTheRun) {
  const int packets = Demux(Clip("video2.mkv")).Count(0);
  OrderedLog log;
  TCustomFFmpeg job(2);
  ASSERT_TRUE(job.OpenInputFile(Clip("video2.mkv"))) << job.LastErrMsg();
  job.SetExtOption("vcodec", "mpeg4");
  ASSERT_EQ(job.OpenOutputFile(Out("drain-fails.mkv"), false), 1) << job.LastErrMsg();
  {
    TDecoderFailingForEverOnceDrained decoder;
    RunToEnd(job);
  }
  const int failures = TDecoderFailingForEverOnceDrained::failures;
  EXPECT_GT(failures, 0);
  EXPECT_EQ(log.CountOf("Error while decoding stream #0.0 (Video)"), failures) << log.All();
  const std::string warning = "Input stream #0.0: " + std::to_string(failures) + " of " + std::to_string(packets) +
                              " packets could not be decoded";
  EXPECT_EQ(log.LevelOf(warning), llWarning) << log.All();
  EXPECT_GT(Demux(Out("drain-fails.mkv")).Count(0), 0);
}

TEST_F(TranscodeTest, SetUpFailuresNameTheStream) {
  {
    OrderedLog log;
    TCustomFFmpeg job(2);
    ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
    ASSERT_EQ(job.OpenOutputFile(Out("noenc.mkv"), false), 1) << job.LastErrMsg();
    job.PrepareOutputStreams();
    job.Fost_table[1]->enc = nullptr;
    job.OpenDecoders();
    std::string message;
    try {
      job.OpenEncoders();
    } catch (const FFmpegException& e) {
      message = e.what();
    }
    EXPECT_EQ(message.rfind("Encoder (codec id ", 0), 0u) << message;
    EXPECT_NE(message.find(") not found for output stream #0.1 (Audio)"), std::string::npos) << message;
    const int mapping = log.Find("Stream mapping:");
    EXPECT_GE(mapping, 0);
    EXPECT_GT(log.Find("Encoder (codec id "), mapping);
    EXPECT_GT(log.Find("  Stream #0.1 -> #0.1 (Audio)"), mapping);
    job.FreeStreams();
  }
  {
    TCustomFFmpeg job(2);
    ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
    ASSERT_EQ(job.OpenOutputFile(Out("metamap.mkv"), false), 1) << job.LastErrMsg();
    job.Fmeta_data_maps.push_back({{{0, 's', 3}, {0, 'g', 0}}});
    job.Fnb_meta_data_maps = 1;
    try {
      job.ApplyMetadataMaps();
      ADD_FAILURE() << "no refusal";
    } catch (const FFmpegException& e) {
      EXPECT_STREQ(e.what(), "Invalid stream index 3 while processing metadata maps");
    }
  }
}

TEST_F(TranscodeTest, ChaptersFollowTheStartAndTheLength) {
  struct Case {
    const char* length;
    std::vector<std::pair<double, double>> chapters;
  };
  for (const Case& c : {Case{nullptr, {{0, 5}}}, Case{"3", {{0, 3}}}}) {
    SCOPED_TRACE(c.length ? c.length : "no limit");
    TCustomFFmpeg job(2);
    job.SetExtOption("ss", "15");
    ASSERT_TRUE(job.OpenInputFile(Clip("chapters.mkv"))) << job.LastErrMsg();
    if (c.length) job.SetExtOption("t", c.length);
    ASSERT_EQ(job.OpenOutputFile(Out("chapters-out.mkv"), false), 1) << job.LastErrMsg();
    job.AutoCopyChapters();
    const AVFormatContext* oc = job.Foutput_files[0];
    ASSERT_EQ(oc->nb_chapters, c.chapters.size());
    for (size_t i = 0; i < c.chapters.size(); ++i) {
      const AVChapter* ch = oc->chapters[i];
      EXPECT_DOUBLE_EQ(double(ch->start) * av_q2d(ch->time_base), c.chapters[i].first);
      EXPECT_DOUBLE_EQ(double(ch->end) * av_q2d(ch->time_base), c.chapters[i].second);
    }
  }
}

TEST_F(TranscodeTest, BitstreamFiltersRunInChainOrderAndFlushBeforeTheEnd) {
  WatchedJob job;
  job.passThrough = false;
  Copying(job);
  job.SetExtOption("an", "");
  ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
  ASSERT_EQ(job.OpenOutputFile(Out("setts.mkv"), false), 1) << job.LastErrMsg();
  job.Foutput_streams_for_file[0][0]->bitstream_filter_names = {"setts=pts=PTS+10", "setts=pts=PTS*2"};
  SetUpWithoutRun(job, false);
  uint8_t data[16] = {};
  for (const int64_t pts : {5, 6, 7}) {
    AVPacket pkt{};
    pkt.data = data;
    pkt.size = sizeof data;
    pkt.pts = pkt.dts = pts;
    pkt.flags = AV_PKT_FLAG_KEY;
    job.WriteFrame(job.Foutput_files[0], &pkt, job.Fost_table[0]);
  }
  job.FlushBitstreamFilters();
  const std::vector<PacketInfo> written = job.Written(0);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0].pts, 30);
  EXPECT_EQ(written[1].pts, 32);
  EXPECT_EQ(written[2].pts, 34);
  job.FreeStreams();
}

TEST_F(TranscodeTest, AFailingBitstreamFilterLetsThePacketThroughOrRaises) {
  for (const bool xerror : {false, true}) {
    SCOPED_TRACE(xerror);
    OrderedLog log;
    WatchedJob job;
    job.passThrough = false;
    Copying(job);
    job.SetExtOption("vn", "");
    if (xerror) job.SetExtOption("xerror", "");
    ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
    ASSERT_EQ(job.OpenOutputFile(Out("adts.mkv"), false), 1) << job.LastErrMsg();
    job.PrepareOutputStreams();
    TAVOutputStream* ost = job.Fost_table[0];
    ost->st->codecpar->codec_id = AV_CODEC_ID_AAC;  // the filter takes AAC only
    ost->bitstream_filter_names = {"aac_adtstoasc"};
    job.BuildBitstreamFilters();
    uint8_t garbage[16] = {};
    AVPacket pkt{};
    pkt.data = garbage;
    pkt.size = sizeof garbage;
    pkt.pts = pkt.dts = 0;
    if (xerror) {
      EXPECT_THROW(job.WriteFrame(job.Foutput_files[0], &pkt, ost), FFmpegException);
    } else {
      job.WriteFrame(job.Foutput_files[0], &pkt, ost);
      ASSERT_EQ(job.Written(0).size(), 1u);
      EXPECT_EQ(job.Written(0)[0].size, 16);
      EXPECT_GE(log.Find("aac_adtstoasc failed for stream 0, codec copy"), 0);
    }
    job.FreeStreams();
  }
}

TEST_F(TranscodeTest, AMuxerRefusingAPacketRaisesWithItsText) {
  WatchedJob job;
  Copying(job);
  job.SetExtOption("an", "");
  ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
  ASSERT_EQ(job.OpenOutputFile(Out("equal-dts.mp4"), false), 1) << job.LastErrMsg();
  SetUpWithoutRun(job, true);
  uint8_t data[16] = {};
  std::string message;
  try {
    for (int i = 0; i < 2; ++i) {
      AVPacket pkt{};
      pkt.data = data;
      pkt.size = sizeof data;
      pkt.pts = pkt.dts = 100;
      pkt.flags = AV_PKT_FLAG_KEY;
      job.WriteFrame(job.Foutput_files[0], &pkt, job.Fost_table[0]);
    }
  } catch (const FFmpegException& e) {
    message = e.what();
  }
  EXPECT_EQ(message.rfind("av_interleaved_write_frame(): ", 0), 0u) << message;
  job.FreeStreams();
}

TEST_F(TranscodeTest, DrainingEmptiesEncodersAndTheSampleQueue) {
  {  // pictures held back for B-frames come out at the drain
    WatchedJob job;
    job.passThrough = false;
    job.SetExtOption("an", "");
    ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
    job.SetExtOption("vcodec", "mpeg4");
    job.SetExtOption("bf", "2");
    ASSERT_EQ(job.OpenOutputFile(Out("bframes.mkv"), false), 1) << job.LastErrMsg();
    SetUpWithoutRun(job, false);
    TAVOutputStream* ost = job.Fost_table[0];
    const AVCodecContext* enc = job.EncoderOf(ost);
    ASSERT_EQ(enc->max_b_frames, 2);
    transcode::TFrame frame;
    frame->format = enc->pix_fmt;
    frame->width = enc->width;
    frame->height = enc->height;
    ASSERT_GE(ff::avutil.av_frame_get_buffer(frame.get(), 0), 0);
    int heldBack = 0;
    for (int i = 0; i < 10; ++i) {
      ASSERT_GE(ff::avutil.av_frame_make_writable(frame.get()), 0);
      std::memset(frame->data[0], 16 + i * 8, size_t(frame->linesize[0]) * size_t(frame->height));
      frame->pts = i;
      heldBack += job.EncodeAndWrite(ost, frame.get()) == 0;
    }
    EXPECT_GT(heldBack, 0);
    job.OutputPacket(job.Finput_streams[0].get(), 0, job.Fost_table.data(), job.Fnb_ostreams, nullptr);
    EXPECT_EQ(job.Written(0).size(), 10u);
    job.FreeStreams();
  }
  struct Case {
    const char* codec;
    const char* file;
    int64_t sent;    // samples of the last frame
    int queueAfter;  // samples left in the queue
  };
  for (const Case& c :
       {Case{"aac", "drain.m4a", 500, 0}, Case{"mp2", "drain.mp2", 1152, 0}, Case{"pcm_s16le", "drain.wav", 500, 0}}) {
    SCOPED_TRACE(c.codec);
    WatchedJob job;
    job.passThrough = false;
    ASSERT_TRUE(job.OpenInputFile(Clip("audio1.mkv"))) << job.LastErrMsg();
    job.SetExtOption("acodec", c.codec);
    ASSERT_EQ(job.OpenOutputFile(Out(c.file), false), 1) << job.LastErrMsg();
    SetUpWithoutRun(job, false);
    TAVOutputStream* ost = job.Fost_table[0];
    const AVCodecContext* enc = job.EncoderOf(ost);
    std::vector<uint8_t> silence(size_t(500 * 8 * enc->ch_layout.nb_channels));
    void* planes[8] = {silence.data(), silence.data(), silence.data(), silence.data(),
                       silence.data(), silence.data(), silence.data(), silence.data()};
    ASSERT_EQ(ff::avutil.av_audio_fifo_write(ost->fifo, planes, 500), 500);
    job.OutputPacket(job.Finput_streams[0].get(), 0, job.Fost_table.data(), job.Fnb_ostreams, nullptr);
    EXPECT_EQ(ost->sync_opts, c.sent);
    EXPECT_EQ(ff::avutil.av_audio_fifo_size(ost->fifo), c.queueAfter);
    if (c.sent) {
      EXPECT_FALSE(job.Written(0).empty());
    }
    job.FreeStreams();
  }
}

TEST_F(TranscodeTest, ReopenedEncodersKeepTheirSettings) {
  WatchedJob job;
  job.passThrough = false;
  job.SetExtOption("an", "");
  ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
  job.SetExtOption("vcodec", "mpeg4");
  job.SetExtOption("b", "300000");
  job.SetExtOption("g", "7");
  job.SetExtOption("mpeg_quant", "1");
  ASSERT_EQ(job.OpenOutputFile(Out("reopen.mkv"), false), 1) << job.LastErrMsg();
  SetUpWithoutRun(job, false);
  TAVOutputStream* ost = job.Fost_table[0];
  const AVCodecContext* before = job.EncoderOf(ost);
  ASSERT_EQ(job.EncodeAndWrite(ost, nullptr), 0);  // drained: at its end
  job.ReopenEncoders();
  const AVCodecContext* after = job.EncoderOf(ost);
  ASSERT_NE(after, before);
  EXPECT_EQ(after->bit_rate, 300000);
  EXPECT_EQ(after->gop_size, 7);
  int64_t quant = 0;
  ASSERT_GE(ff::avutil.av_opt_get_int(after->priv_data, "mpeg_quant", 0, &quant), 0);
  EXPECT_EQ(quant, 1);
  transcode::TFrame frame;
  frame->format = after->pix_fmt;
  frame->width = after->width;
  frame->height = after->height;
  ASSERT_GE(ff::avutil.av_frame_get_buffer(frame.get(), 0), 0);
  frame->pts = 0;
  EXPECT_GT(job.EncodeAndWrite(ost, frame.get()), 0);
  job.FreeStreams();
}

// Automatic codec threads by default, "threads" N as asked: every count gives
// the same pictures and samples (the bytes of threaded encoders may differ).
TEST_F(TranscodeTest, ReencodingScalesAndResamplesEndToEndWithAnyThreadCount) {
  for (const char* threads : {"", "1", "3"}) {
    SCOPED_TRACE(*threads ? threads : "automatic");
    const std::string out = Out(std::string("reencoded") + threads + ".mp4");
    TCustomFFmpeg job(2);
    if (*threads) job.SetExtOption("threads", threads);
    ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
    job.SetExtOption("vcodec", "mpeg4");
    job.SetExtOption("s", "80x60");
    job.SetExtOption("acodec", "aac");
    job.SetExtOption("ar", "48000");
    ASSERT_EQ(job.OpenOutputFile(out, false), 1) << job.LastErrMsg();
    const int asked = *threads ? std::atoi(threads) : 0;
    for (const auto& ist : job.Finput_streams) EXPECT_EQ(ist->dec_ctx->thread_count, asked);
    for (const auto& ost : job.Foutput_streams_for_file[0]) EXPECT_EQ(ost->enc_ctx->thread_count, asked);
    RunToEnd(job);
    AVFormatContext* ic = nullptr;
    ASSERT_GE(ff::avformat.avformat_open_input(&ic, out.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(ff::avformat.avformat_find_stream_info(ic, nullptr), 0);
    ASSERT_EQ(ic->nb_streams, 2u);
    double durations[2] = {};
    for (unsigned i = 0; i < 2; ++i) {
      const AVStream* st = ic->streams[i];
      durations[i] = double(st->duration) * av_q2d(st->time_base);
      if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        EXPECT_EQ(st->codecpar->width, 80);
        EXPECT_EQ(st->codecpar->height, 60);
        EXPECT_EQ(st->nb_frames, 50);
      } else {
        EXPECT_EQ(st->codecpar->sample_rate, 48000);
        EXPECT_EQ(st->codecpar->codec_id, AV_CODEC_ID_AAC);
      }
    }
    ff::avformat.avformat_close_input(&ic);
    EXPECT_NEAR(durations[0], 2.0, 0.05);
    EXPECT_NEAR(durations[1], 2.0, 0.05);
  }
}

namespace {

// A 4x4 bitmap subtitle shown from the packet time for 2 s.
void MakeSubtitle(AVSubtitle& sub) {
  sub = AVSubtitle{};
  sub.end_display_time = 2000;
  sub.rects = static_cast<AVSubtitleRect**>(ff::avutil.av_mallocz(sizeof(AVSubtitleRect*)));
  AVSubtitleRect* rect = static_cast<AVSubtitleRect*>(ff::avutil.av_mallocz(sizeof(AVSubtitleRect)));
  sub.rects[0] = rect;
  sub.num_rects = 1;
  rect->type = SUBTITLE_BITMAP;
  rect->x = rect->y = 8;
  rect->w = rect->h = 4;
  rect->nb_colors = 4;
  rect->linesize[0] = 4;
  rect->data[0] = static_cast<uint8_t*>(ff::avutil.av_mallocz(16));
  rect->data[1] = static_cast<uint8_t*>(ff::avutil.av_mallocz(4 * 4));
  for (int i = 0; i < 16; ++i) rect->data[0][i] = uint8_t(i % 4);
  const uint32_t palette[4] = {0x00000000, 0xffffffff, 0xff000000, 0xffff0000};
  std::memcpy(rect->data[1], palette, sizeof palette);
}

// Rectangles of a DVB subtitle packet as the decoder reads it; -1 for none.
int DecodedRects(const std::vector<uint8_t>& data) {
  const AVCodec* codec = ff::avcodec.avcodec_find_decoder(AV_CODEC_ID_DVB_SUBTITLE);
  AVCodecContext* ctx = ff::avcodec.avcodec_alloc_context3(codec);
  ctx->width = 720;
  ctx->height = 576;
  int rects = -1;
  if (ff::avcodec.avcodec_open2(ctx, codec, nullptr) >= 0) {
    std::vector<uint8_t> padded(data);
    padded.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    AVPacket pkt{};
    pkt.data = padded.data();
    pkt.size = int(data.size());
    AVSubtitle sub{};
    int got = 0;
    if (ff::avcodec.avcodec_decode_subtitle2(ctx, &sub, &got, &pkt) >= 0 && got) {
      rects = int(sub.num_rects);
      ff::avcodec.avsubtitle_free(&sub);
    }
  }
  ff::avcodec.avcodec_free_context(&ctx);
  return rects;
}

}  // namespace

TEST_F(TranscodeTest, DvbSubtitlesGetAClearingPacketAtTheEndOfTheirTime) {
  struct Case {
    const char* file;
    int64_t first, second;  // pts in the output stream's time base
  };
  for (const Case& c : {Case{"dvb.ts", 135000, 315000}, Case{"dvb.mkv", 1500, 3500}}) {
    SCOPED_TRACE(c.file);
    WatchedJob job;
    Copying(job);
    job.SetExtOption("vn", "");
    ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
    ASSERT_EQ(job.OpenOutputFile(Out(c.file), false), 1) << job.LastErrMsg();
    job.PrepareOutputStreams();
    // A subtitle stream added by hand: the input has none.
    AVFormatContext* oc = job.Foutput_files[0];
    AVStream* st = ff::avformat.avformat_new_stream(oc, nullptr);
    ASSERT_NE(st, nullptr);
    TAVOutputStream* ost = job.NewOutputStreamRecord(oc, 0);
    ost->st = st;
    ost->encoding_needed = 1;
    ost->enc = ff::avcodec.avcodec_find_encoder(AV_CODEC_ID_DVB_SUBTITLE);
    ASSERT_NE(ost->enc, nullptr);
    ost->enc_ctx = ff::avcodec.avcodec_alloc_context3(ost->enc);
    ost->enc_ctx->width = 720;
    ost->enc_ctx->height = 576;
    ost->enc_ctx->time_base = AVRational{1, 1000};
    ASSERT_GE(ff::avcodec.avcodec_open2(ost->enc_ctx, ost->enc, nullptr), 0);
    ff::avcodec.avcodec_parameters_from_context(st->codecpar, ost->enc_ctx);
    st->time_base = ost->enc_ctx->time_base;
    job.WriteHeaders();

    TAVInputStream* ist = job.Finput_streams[1].get();
    const int64_t at = ff::avutil.av_rescale_q(1500, AVRational{1, 1000}, ist->st->time_base);
    AVSubtitle sub;
    MakeSubtitle(sub);
    job.DoSubtitleOut(oc, ost, ist, &sub, at);
    EXPECT_EQ(sub.num_rects, 1u);  // restored for the free
    ff::avcodec.avsubtitle_free(&sub);

    const std::vector<PacketInfo> written = job.Written(ost->index);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].pts, c.first);
    EXPECT_EQ(written[1].pts, c.second);
    EXPECT_EQ(DecodedRects(written[0].bytes), 1);
    EXPECT_EQ(DecodedRects(written[1].bytes), 0);
    job.FreeStreams();
  }
}

TEST_F(TranscodeTest, ASubtitleWithoutTimeIsSkippedOrRaises) {
  for (const bool xerror : {false, true}) {
    OrderedLog log;
    WatchedJob job;
    if (xerror) job.SetExtOption("xerror", "");
    AVSubtitle sub{};
    TAVOutputStream ost;
    TAVInputStream ist;
    if (xerror) {
      EXPECT_THROW(job.DoSubtitleOut(nullptr, &ost, &ist, &sub, AV_NOPTS_VALUE), FFmpegException);
    } else {
      job.DoSubtitleOut(nullptr, &ost, &ist, &sub, AV_NOPTS_VALUE);
      EXPECT_GE(log.Find("Subtitle packets must have a pts"), 0);
      EXPECT_EQ(job.writes, 0);
    }
  }
}

TEST_F(TranscodeTest, AnSdpIsLoggedOnlyWhenEveryOutputIsRtp) {
  for (const bool bothRtp : {true, false}) {
    SCOPED_TRACE(bothRtp);
    OrderedLog log;
    WatchedJob job;
    Copying(job);
    ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
    const std::string port1 = std::to_string(jobtest::FreePort()), port2 = std::to_string(jobtest::FreePort());
    job.SetExtOption("an", "");
    job.SetExtOption("f", "rtp");
    ASSERT_EQ(job.OpenOutputFile("rtp://127.0.0.1:" + port1, false), 1) << job.LastErrMsg();
    job.Faudio_disable = false;
    job.SetExtOption("vn", "");
    if (bothRtp) {
      job.SetExtOption("f", "rtp");
      ASSERT_EQ(job.OpenOutputFile("rtp://127.0.0.1:" + port2, false), 2) << job.LastErrMsg();
    } else {
      ASSERT_EQ(job.OpenOutputFile(Out("beside-rtp.mkv"), false), 2) << job.LastErrMsg();
    }
    SetUpWithoutRun(job, true);
    EXPECT_EQ(log.CountOf("SDP:\r\n"), bothRtp ? 1 : 0);
    // The RTP muxer frees its buffers with the trailer.
    for (int i = 0; i < job.Fnb_output_files; ++i) ff::avformat.av_write_trailer(job.Foutput_files[size_t(i)]);
    job.FreeStreams();
  }
}

TEST_F(TranscodeTest, TheEncodersBufferSizeReachesTheProgramStreamMuxer) {
  OrderedLog log;
  WatchedJob job;
  job.passThrough = false;
  job.SetExtOption("an", "");
  ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
  job.SetExtOption("f", "dvd");
  job.SetExtOption("vcodec", "mpeg2video");
  job.SetExtOption("bufsize", "1835008");
  job.SetExtOption("maxrate", "9000000");
  ASSERT_EQ(job.OpenOutputFile(Out("cpb.vob"), false), 1) << job.LastErrMsg();
  SetUpWithoutRun(job, true);
  size_t size = 0;
  const auto* cpb = reinterpret_cast<const AVCPBProperties*>(
      ff::avformat.av_stream_get_side_data(job.Fost_table[0]->st, AV_PKT_DATA_CPB_PROPERTIES, &size));
  ASSERT_NE(cpb, nullptr);
  EXPECT_EQ(cpb->buffer_size, 1835008);
  EXPECT_LT(log.Find("VBV buffer size not set"), 0);
  job.FreeStreams();
}
