#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/job/ffmpegjob.h"
#include "engine/services/fferrors.h"
#include "tests/engine/job/filetestsupport.h"
#include "tests/engine/job/jobtestsupport.h"

namespace {

using filetest::Clip;
using filetest::InterruptEntriesOf;

class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
  TCustomFFmpeg job{8};
};

// (stream index, pts, dts, size) of every packet, as a plain demux gives them.
using PacketKey = std::tuple<int, int64_t, int64_t, int>;

std::vector<PacketKey> PlainDemux(const std::string& path, int64_t seekTo) {
  AVFormatContext* ic = nullptr;
  std::vector<PacketKey> keys;
  if (ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return keys;
  ff::avformat.avformat_find_stream_info(ic, nullptr);
  if (seekTo) {
    const int64_t start = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time;
    ff::avformat.avformat_seek_file(ic, -1, INT64_MIN, seekTo + start, INT64_MAX, 0);
  }
  AVPacket* packet = ff::avcodec.av_packet_alloc();
  while (ff::avformat.av_read_frame(ic, packet) >= 0) {
    keys.emplace_back(packet->stream_index, packet->pts, packet->dts, packet->size);
    ff::avcodec.av_packet_unref(packet);
  }
  ff::avcodec.av_packet_free(&packet);
  ff::avformat.avformat_close_input(&ic);
  return keys;
}

std::vector<PacketKey> JobDemux(TCustomFFmpeg& job, int fileIndex, int& end) {
  std::vector<PacketKey> keys;
  AVPacket* packet = ff::avcodec.av_packet_alloc();
  while ((end = job.ReadInputPacket(fileIndex, packet)) >= 0) {
    keys.emplace_back(packet->stream_index, packet->pts, packet->dts, packet->size);
    ff::avcodec.av_packet_unref(packet);
  }
  ff::avcodec.av_packet_free(&packet);
  return keys;
}

TEST_F(InputFileTest, OpensEveryStreamWithItsDecoderAndResetsPerFileOptions) {
  const std::string path = Clip("tracks.mkv");
  job.Fframe_width = 320;  // "s" given for this input only
  job.Fframe_height = 240;
  job.Faudio_sample_rate = 22050;
  job.Fthread_count = 3;
  ASSERT_TRUE(job.OpenInputFile(path)) << job.LastErrMsg();

  ASSERT_EQ(job.Fnb_input_files, 1);
  ASSERT_EQ(job.Fnb_input_streams, 3);
  ASSERT_EQ(job.Fnb_input_codecs, 3);
  const AVMediaType expected[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_AUDIO};
  for (int i = 0; i < 3; ++i) {
    const TAVInputStream& ist = *job.Finput_streams[size_t(i)];
    EXPECT_EQ(ist.discard, 1);
    EXPECT_EQ(ist.file_index, 0);
    ASSERT_NE(ist.dec, nullptr) << i;
    EXPECT_EQ(job.Finput_codecs[size_t(i)], ist.dec);
    ASSERT_NE(ist.dec_ctx, nullptr);
    EXPECT_EQ(ist.dec_ctx->codec_type, expected[i]);
    EXPECT_EQ(ist.dec_ctx->thread_count, 3);
    EXPECT_EQ(ist.dec_ctx->pkt_timebase.den, ist.st->time_base.den);
  }
  EXPECT_EQ(job.Finput_streams[0]->dec_ctx->width, 160);
  EXPECT_EQ(job.Finput_streams[2]->dec_ctx->sample_rate, 44100);
  EXPECT_EQ(job.TotalOutputDuration(), job.Finput_files[0]->ctx->duration);
  EXPECT_GT(job.TotalOutputDuration(), 1500000);

  // Probed counts: the empty track has none, which steers the automatic choice.
  EXPECT_GT(job.Finput_streams[0]->probe_frames, 0);
  EXPECT_EQ(job.Finput_streams[1]->probe_frames, 0);
  EXPECT_GT(job.Finput_streams[2]->probe_frames, 0);

  EXPECT_EQ(job.Fframe_width, 0);
  EXPECT_EQ(job.Fframe_height, 0);
  EXPECT_EQ(job.Faudio_sample_rate, 0);
  EXPECT_EQ(job.Fthread_count, 3);
  EXPECT_EQ(InterruptEntriesOf(&job), 0);
  EXPECT_EQ(job.LastRead(), INT64_MAX);
}

TEST_F(InputFileTest, PacketReaderGivesExactlyThePlainDemuxWithAndWithoutStartTime) {
  const std::string path = Clip("tracks.mkv");
  for (const int64_t start : {int64_t(0), int64_t(1000000)}) {
    TCustomFFmpeg reader(2);
    reader.Fstart_time = start;
    ASSERT_TRUE(reader.OpenInputFile(path)) << reader.LastErrMsg();
    EXPECT_FALSE(reader.Finput_files[0]->read_ahead.Empty());
    int end = 0;
    const std::vector<PacketKey> got = JobDemux(reader, 0, end);
    EXPECT_EQ(end, AVERROR_EOF);
    EXPECT_EQ(got, PlainDemux(path, start)) << "start " << start;
    EXPECT_FALSE(got.empty());
  }
}

TEST_F(InputFileTest, RefusalsLeaveNoTraceAndKeepTheOtherOptions) {
  const std::string ts = Clip("programs.ts");
  struct Case {
    const char* what;
    std::string path;
    void (*prepare)(TCustomFFmpeg&);
    std::string message;  // contained in LastErrMsg
  };
  const Case cases[] = {
      {"missing file", filetest::Folder() + "/nosuch.avi", [](TCustomFFmpeg&) {},
       PrintError(filetest::Folder() + "/nosuch.avi", AVERROR(ENOENT))},
      {"not media", TestMedia("notmedia.avi"), [](TCustomFFmpeg&) {}, TestMedia("notmedia.avi") + ": "},
      {"folder", filetest::Folder(), [](TCustomFFmpeg&) {}, filetest::Folder() + ": "},
      {"program 7", ts, [](TCustomFFmpeg& j) { j.Fopt_programid = 7; }, "Specified program id not found"},
      {"audio decoder as video", ts, [](TCustomFFmpeg& j) { j.Fvideo_codec_name = "mp2"; }, "mp2"},
  };
  for (const Case& c : cases) {
    TCustomFFmpeg j(4);
    j.Fframe_width = 160;
    j.Fframe_height = 120;
    j.Fvideo_channel = 2;
    c.prepare(j);
    EXPECT_FALSE(j.OpenInputFile(c.path)) << c.what;
    EXPECT_NE(j.LastErrMsg().find(c.message), std::string::npos) << c.what << ": " << j.LastErrMsg();
    EXPECT_EQ(j.Fnb_input_files, 0) << c.what;
    EXPECT_EQ(j.Fnb_input_streams, 0) << c.what;
    EXPECT_EQ(InterruptEntriesOf(&j), 0) << c.what;
    EXPECT_TRUE(j.Fvideo_codec_name.empty()) << c.what;
    EXPECT_EQ(j.Fvideo_channel, 0) << c.what;
    EXPECT_EQ(j.Fframe_width, 160) << c.what;
    j.Fopt_programid = 0;
    EXPECT_TRUE(j.OpenInputFile(Clip("base.avi"))) << c.what << ": " << j.LastErrMsg();
  }
}

TEST_F(InputFileTest, UnknownForcedFormatRaisesAndKeepsTheName) {
  job.Flast_asked_format = "nosuchfmt";
  try {
    job.OpenInputFile(Clip("base.avi"));
    FAIL() << "no exception";
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "Unknown input format: \"nosuchfmt\"");
  }
  EXPECT_EQ(job.Flast_asked_format, "nosuchfmt");
  EXPECT_EQ(job.Fnb_input_files, 0);
}

TEST_F(InputFileTest, OffsetsStartTimeAndProgramSelection) {
  const std::string path = Clip("programs.ts");
  job.Finput_ts_offset = 2000000;
  job.Fstart_time = 3000000;
  ASSERT_TRUE(job.OpenInputFile(path)) << job.LastErrMsg();
  const int64_t start = job.Finput_files[0]->ctx->start_time;
  ASSERT_NE(start, AV_NOPTS_VALUE);
  EXPECT_EQ(job.Finput_files_ts_offset[0], 2000000 - (3000000 + start));
  EXPECT_EQ(job.Fstart_time, 0);  // "ss" past the end: opened all the same

  job.Fcopy_ts = true;
  job.Fstart_time = 1000000;
  ASSERT_TRUE(job.OpenInputFile(path)) << job.LastErrMsg();
  EXPECT_EQ(job.Finput_files_ts_offset[1], 2000000);

  job.Fopt_programid = 2;
  ASSERT_TRUE(job.OpenInputFile(path)) << job.LastErrMsg();
  EXPECT_EQ(job.Fopt_programid, 0);
  const TAVInputFile& file = *job.Finput_files[2];
  for (int i = 0; i < file.nb_streams; ++i) {
    const AVStream* st = job.Finput_streams[size_t(file.ist_index + i)]->st;
    const bool inProgram2 = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    EXPECT_EQ(st->discard, inProgram2 ? AVDISCARD_DEFAULT : AVDISCARD_ALL) << i;
  }
}

TEST_F(InputFileTest, RawInputsTakeTheirParametersFromTheJob) {
  job.Flast_asked_format = "s16le";
  job.Faudio_sample_rate = 8000;
  job.Faudio_channels = 1;
  ASSERT_TRUE(job.OpenInputFile(Clip("tone.s16le"))) << job.LastErrMsg();
  const AVCodecParameters* audio = job.Finput_streams[0]->st->codecpar;
  EXPECT_EQ(audio->sample_rate, 8000);
  EXPECT_EQ(audio->ch_layout.nb_channels, 1);

  job.Flast_asked_format = "rawvideo";
  job.Fframe_width = 160;
  job.Fframe_height = 120;
  job.Fframe_pix_fmt = AV_PIX_FMT_GRAY8;
  job.Fframe_rate = AVRational{10, 1};
  ASSERT_TRUE(job.OpenInputFile(Clip("frames.gray"))) << job.LastErrMsg();
  const AVStream* video = job.Finput_streams[1]->st;
  EXPECT_EQ(video->codecpar->width, 160);
  EXPECT_EQ(video->codecpar->height, 120);
  EXPECT_EQ(video->codecpar->format, AV_PIX_FMT_GRAY8);
  EXPECT_EQ(av_q2d(video->r_frame_rate), 10.0);
}

TEST_F(InputFileTest, RawFormatWithoutParametersIsRefused) {
  job.Flast_asked_format = "rawvideo";
  EXPECT_FALSE(job.OpenInputFile(Clip("frames.gray")));
  EXPECT_NE(job.LastErrMsg().find(Clip("frames.gray") + ": "), std::string::npos) << job.LastErrMsg();
  EXPECT_EQ(job.Fnb_input_files, 0);
}

TEST_F(InputFileTest, StalledSourceTimesOutAndAStopCancels) {
  jobtest::Watchdog watchdog(std::chrono::seconds(20));
  jobtest::SilentListener listener;
  {
    job.SetReadTimeout(300);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(job.OpenInputFile(listener.Url()));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_EQ(job.LastErrMsg(), PrintError(listener.Url(), AVERROR_EXIT));
    EXPECT_EQ(InterruptEntriesOf(&job), 0);
  }
  {
    jobtest::LogCapture log;
    TCustomFFmpeg stopped(2);
    stopped.SetReadTimeout(60000);
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stopped.Stop(false);
    });
    EXPECT_FALSE(stopped.OpenInputFile(listener.Url()));
    stopper.join();
    EXPECT_EQ(stopped.LastErrMsg(), PrintError(listener.Url(), AVERROR_EXIT));
    EXPECT_TRUE(jobtest::PumpUntil([&] { return log.Contains("connecting/reading/writing canceled"); },
                                   std::chrono::milliseconds(2000)));
    EXPECT_EQ(InterruptEntriesOf(&stopped), 0);
  }
}

TEST_F(InputFileTest, CheckInputsWithAndWithoutJoin) {
  ASSERT_TRUE(job.OpenInputFile(Clip("base.avi"))) << job.LastErrMsg();
  ASSERT_TRUE(job.OpenInputFile(TestMedia("video.avi"))) << job.LastErrMsg();
  EXPECT_EQ(job.CountInputsWithType(AVMEDIA_TYPE_VIDEO), 2);
  EXPECT_EQ(job.CountInputsWithType(AVMEDIA_TYPE_AUDIO), 1);
  bool v = false, a = false, s = true, d = true;
  job.check_inputs(v, a, s, d, true);
  EXPECT_TRUE(v);
  EXPECT_FALSE(a);
  EXPECT_FALSE(s);
  EXPECT_FALSE(d);
  job.check_inputs(v, a, s, d, false);
  EXPECT_TRUE(v);
  EXPECT_TRUE(a);
  EXPECT_FALSE(s);
  EXPECT_FALSE(d);
}

TEST_F(InputFileTest, LongestInputSetsTheExpectedDuration) {
  for (const char* order : {"12", "21"}) {
    TCustomFFmpeg j(4);
    for (const char* c = order; *c; ++c) ASSERT_TRUE(j.OpenInputFile(Clip(*c == '1' ? "one.avi" : "two.avi")));
    EXPECT_NEAR(double(j.TotalOutputDuration()) / AV_TIME_BASE, 2.0, 0.15) << order;
  }
}

}  // namespace
