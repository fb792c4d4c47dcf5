#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/job/ffmpegjob.h"
#include "engine/job/transcodeutil.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/engine/job/transcodetestsupport.h"

using namespace transcodetest;

namespace {

// The recording writer of the watched job, with the real output routine.
class VideoJob : public WatchedJob {
 public:
  void DoVideoOut(AVFormatContext* s, TAVOutputStream* ost, TAVInputStream* ist, AVFrame* picture,
                  int* frameSize) override {
    TCustomFFmpeg::DoVideoOut(s, ost, ist, picture, frameSize);
  }
};

struct Picture {
  int width = 0, height = 0;
  double luma = 0;  // mean of the luma plane
};

// Decodes the recorded packets with the encoder's own settings.
std::vector<Picture> DecodeAll(const AVCodecContext* enc, const std::vector<PacketInfo>& packets) {
  std::vector<Picture> out;
  const AVCodec* codec = ff::avcodec.avcodec_find_decoder(enc->codec_id);
  AVCodecContext* dec = ff::avcodec.avcodec_alloc_context3(codec);
  dec->width = enc->width;
  dec->height = enc->height;
  if (enc->extradata_size > 0) {
    dec->extradata =
        static_cast<uint8_t*>(ff::avutil.av_mallocz(size_t(enc->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(dec->extradata, enc->extradata, size_t(enc->extradata_size));
    dec->extradata_size = enc->extradata_size;
  }
  EXPECT_GE(ff::avcodec.avcodec_open2(dec, codec, nullptr), 0);
  AVPacket* pkt = ff::avcodec.av_packet_alloc();
  AVFrame* frame = ff::avutil.av_frame_alloc();
  const auto receive = [&] {
    while (ff::avcodec.avcodec_receive_frame(dec, frame) >= 0) {
      double sum = 0;
      for (int y = 0; y < frame->height; ++y)
        for (int x = 0; x < frame->width; ++x) sum += frame->data[0][y * frame->linesize[0] + x];
      out.push_back({frame->width, frame->height, sum / (frame->width * frame->height)});
      ff::avutil.av_frame_unref(frame);
    }
  };
  for (const PacketInfo& p : packets) {
    std::vector<uint8_t> padded(p.bytes);
    padded.resize(p.bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    pkt->data = padded.data();
    pkt->size = int(p.bytes.size());
    pkt->pts = p.pts;
    pkt->dts = p.dts;
    EXPECT_GE(ff::avcodec.avcodec_send_packet(dec, pkt), 0);
    receive();
  }
  ff::avcodec.avcodec_send_packet(dec, nullptr);
  receive();
  ff::avcodec.av_packet_free(&pkt);
  ff::avutil.av_frame_free(&frame);
  ff::avcodec.avcodec_free_context(&dec);
  return out;
}

class VideoOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }

  // A 160x120 25 fps video input into an output with options.
  void Open(VideoJob& job, const std::string& file, const std::vector<std::pair<std::string, std::string>>& options) {
    job.passThrough = false;
    ASSERT_TRUE(job.OpenInputFile(Clip("video2.mkv"))) << job.LastErrMsg();
    job.SetExtOption("vcodec", "mpeg4");
    for (const auto& [name, value] : options) job.SetExtOption(name, value);
    ASSERT_EQ(job.OpenOutputFile(Out(file), false), 1) << job.LastErrMsg();
    SetUpWithoutRun(job, false);
    ost = job.Fost_table[0];
    ist = job.Finput_streams[0].get();
    enc = job.EncoderOf(ost);
  }

  // A flat picture whose luma is the stamp, shown at clock pts (µs) for
  // length (µs).
  int Send(VideoJob& job, int width, int height, int stamp, int64_t pts, int64_t length = 40000) {
    transcode::TFrame picture;
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    EXPECT_GE(ff::avutil.av_frame_get_buffer(picture.get(), 0), 0);
    std::memset(picture->data[0], stamp, size_t(picture->linesize[0]) * size_t(height));
    std::memset(picture->data[1], 128, size_t(picture->linesize[1]) * size_t(height / 2));
    std::memset(picture->data[2], 128, size_t(picture->linesize[2]) * size_t(height / 2));
    ist->pts = pts;
    ist->next_pts = pts + length;
    int size = -1;
    job.DoVideoOut(job.Foutput_files[0], ost, ist, picture.get(), &size);
    return size;
  }

  void Drain(VideoJob& job) {
    job.FinishVideoOut(job.Foutput_files[0], ost);
    job.EncodeAndWrite(ost, nullptr);
  }

  TAVOutputStream* ost = nullptr;
  TAVInputStream* ist = nullptr;
  AVCodecContext* enc = nullptr;
  jobtest::Watchdog watchdog_{std::chrono::seconds(60), "video output test"};
};

TEST(VideoFrameCount, FollowsTheSyncMethod) {
  // syncOpts 10: the picture before went out on tick 9.
  struct Row {
    const char* name;
    int method;
    bool variableFps;
    double position;
    int64_t syncOpts;
    bool anySent;
    int repeats;
    int frames;
    int64_t syncOptsAfter;
  };
  const Row rows[] = {
      {"constant rate: a gap of 6 holds the picture before 5 more ticks", 1, false, 15, 10, true, 5, 1, 10},
      {"constant rate: a gap of 2 holds it once more", 1, false, 11, 10, true, 1, 1, 10},
      {"constant rate: a gap of 1.6 is the nearest tick, 2", 1, false, 10.6, 10, true, 1, 1, 10},
      {"constant rate: a gap of 1.5 is the next tick", 1, false, 10.5, 10, true, 0, 1, 10},
      {"constant rate: a tick already taken drops", 1, false, 9.4, 10, true, 0, 0, 10},
      {"constant rate: the first picture a tick early goes out", 1, false, -1.0, 0, false, 0, 1, 0},
      {"constant rate: the first picture 1.2 ticks early drops", 1, false, -1.2, 0, false, 0, 0, 0},
      {"no duplication: delta -0.7 drops", 2, false, 9.3, 10, true, 0, 0, 10},
      {"no duplication: delta 3 jumps", 2, false, 13, 10, true, 0, 1, 13},
      {"no duplication: delta 0.5 stays", 2, false, 10.5, 10, true, 0, 1, 10},
      {"clock: follows the input", 0, false, 17.4, 10, true, 0, 1, 17},
      {"clock: a tick already sent drops", 0, false, 9.4, 10, true, 0, 0, 10},
      {"clock: the first picture may go back", 0, false, -1, 0, false, 0, 1, -1},
      {"automatic with a variable-rate muxer", -1, true, 13, 10, true, 0, 1, 13},
      {"automatic with a constant-rate muxer", -1, false, 13, 10, true, 3, 1, 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int64_t syncOpts = r.syncOpts;
    const TCustomFFmpeg::TVideoFrames got =
        TCustomFFmpeg::VideoFrameCount(r.method, r.variableFps, r.position, r.anySent, syncOpts);
    EXPECT_EQ(got.repeats, r.repeats);
    EXPECT_EQ(got.frames, r.frames);
    EXPECT_EQ(syncOpts, r.syncOptsAfter);
  }
}

// The constant-rate clock over a whole source: which source picture each
// output tick shows. Each must show the picture due at its time: one held
// a tick and the next three would pass every single row above.
TEST(VideoFrameCount, EachTickShowsThePictureDueAtIt) {
  struct Case {
    const char* name;
    double step;  // output ticks between source pictures
    std::vector<int> shown;
  };
  const Case cases[] = {
      {"25 fps at 50", 2, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7}},
      {"50 fps at 25", 0.5, {0, 2, 4, 6}},
      {"25 fps at 30", 1.2, {0, 1, 2, 2, 3, 4, 5, 6, 7, 7}},
      {"a second picture 5.6 ticks after the first", 5.6, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> shown;
    int64_t syncOpts = 0;
    for (int k = 0; shown.size() < c.shown.size(); ++k) {
      const TCustomFFmpeg::TVideoFrames f = TCustomFFmpeg::VideoFrameCount(1, false, k * c.step, k > 0, syncOpts);
      shown.insert(shown.end(), size_t(f.repeats), k - 1);
      shown.insert(shown.end(), size_t(f.frames), k);
      syncOpts += f.repeats + f.frames;
    }
    shown.resize(c.shown.size());
    EXPECT_EQ(shown, c.shown);
  }
}

TEST_F(VideoOutputTest, AJumpIsFilledForAviAndSkippedForMatroska) {
  // Five pictures a frame apart, then one 0.2 s late that lasts 0.2 s: a
  // constant-rate file holds the picture before until the late one is due
  // and that one for its length; a variable-rate one leaves the gap and
  // ends with the last picture's length.
  struct Case {
    const char* file;
    std::vector<int> shown;  // the stamps, frame by frame
    int dups;
    int64_t lastPictureFrame;  // where the late picture shows, in frames
  };
  const Case cases[] = {
      {"jump.avi", {40, 60, 80, 100, 120, 120, 120, 120, 120, 120, 200, 200, 200, 200, 200}, 9, 10},
      {"jump.mkv", {40, 60, 80, 100, 120, 200, 200}, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    OrderedLog log;
    VideoJob job;
    job.SetVerbose(3);
    Open(job, c.file, {});
    if (HasFatalFailure()) return;
    for (int i = 0; i < 5; ++i) Send(job, 160, 120, 40 + 20 * i, i * 40000);
    Send(job, 160, 120, 200, 400000, 200000);
    Drain(job);
    const std::vector<PacketInfo> packets = job.Written(0);
    const std::vector<Picture> pictures = DecodeAll(enc, packets);
    ASSERT_EQ(pictures.size(), c.shown.size());
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_NEAR(pictures[i].luma, c.shown[i], 3) << "frame " << i;
    EXPECT_EQ(job.Fnb_frames_dup, c.dups);
    EXPECT_EQ(job.FShowDupOrDrop, c.dups > 0);
    EXPECT_EQ(log.Find("*** 5 dup!") != -1, c.dups > 1);
    const int64_t frame = packets[1].pts - packets[0].pts;
    std::vector<int64_t> pts;
    for (const PacketInfo& p : packets) pts.push_back(p.pts);
    std::sort(pts.begin(), pts.end());
    const size_t late = size_t(std::find(c.shown.begin(), c.shown.end(), 200) - c.shown.begin());
    EXPECT_EQ(pts[late] - pts[0], c.lastPictureFrame * frame);
    // The late picture's 0.2 s: the stream ends at 0.6 s.
    EXPECT_EQ(pts.back() + frame - pts[0], 15 * frame);
    job.FreeStreams();
  }
}

TEST_F(VideoOutputTest, TheFrameLimitAndForcedKeyFrames) {
  {
    VideoJob job;
    Open(job, "limit.mkv", {{"vframes", "100"}});
    if (HasFatalFailure()) return;
    for (int i = 0; i < 120; ++i) Send(job, 160, 120, 16 + i, i * 40000);
    Drain(job);
    EXPECT_EQ(job.Written(0).size(), 100u);
    EXPECT_EQ(ost->frame_number, 100);
    EXPECT_EQ(job.Fnb_frames_drop, 0);
    job.FreeStreams();
  }
  {
    VideoJob job;
    Open(job, "keys.mkv", {{"force_key_frames", "0,1,2"}, {"g", "300"}});
    if (HasFatalFailure()) return;
    // Still pictures: nothing but the forced times makes an intra picture.
    for (int i = 0; i < 60; ++i) Send(job, 160, 120, 100, i * 40000);
    Drain(job);
    const std::vector<PacketInfo> packets = job.Written(0);
    ASSERT_EQ(packets.size(), 60u);
    std::vector<size_t> keys;
    for (size_t i = 0; i < packets.size(); ++i)
      if (packets[i].flags & AV_PKT_FLAG_KEY) keys.push_back(i);
    EXPECT_EQ(keys, (std::vector<size_t>{0, 25, 50}));
    job.FreeStreams();
  }
}

TEST_F(VideoOutputTest, ScaledPicturesKeepTheirContentUnderBFrames) {
  // The scaler's picture is reused; an encoder holding B-frame references
  // must never see it written over.
  VideoJob job;
  Open(job, "scaled.mkv", {{"s", "32x24"}, {"bf", "2"}});
  if (HasFatalFailure()) return;
  ASSERT_EQ(enc->max_b_frames, 2);
  transcode::TFrame held;  // as an encoder would hold it
  for (int i = 0; i < 30; ++i) {
    Send(job, 64, 48, 20 + 7 * i, i * 40000);
    if (i == 14) {
      ASSERT_GE(ff::avutil.av_frame_ref(held.get(), ost->resample_frame), 0);
    }
  }
  // Whatever holds a reference to a scaled picture keeps what it saw.
  EXPECT_NEAR(held->data[0][0], 20 + 7 * 14, 2);
  Drain(job);
  const std::vector<Picture> pictures = DecodeAll(enc, job.Written(0));
  ASSERT_EQ(pictures.size(), 30u);
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_EQ(pictures[i].width, 32);
    EXPECT_NEAR(pictures[i].luma, 20 + 7 * double(i), 3) << "picture " << i;
  }
  job.FreeStreams();
}

TEST_F(VideoOutputTest, OutputHooksDrawOnTheirOwnCopyOfEachPicture) {
  // Each picture is stamped with its number by the video hook; an encoder
  // holding B-frame references must see every stamp as it was drawn.
  VideoJob job;
  Open(job, "hooked.mkv", {{"bf", "2"}, {"qscale", "2"}});
  if (HasFatalFailure()) return;
  ASSERT_EQ(enc->max_b_frames, 2);
  const auto gray = [](int frameNumber) { return 20 + 7 * (frameNumber - 1); };
  job.FOnOutputVideoHook = [&](TObject*, TBitmap& bitmap, int frameNumber, int64_t, bool& update, bool&) {
    std::memset(bitmap.Bits(), gray(frameNumber), bitmap.ByteSize());
    update = true;
  };
  std::vector<std::pair<int, int64_t>> frames;  // number and time the frame hook saw
  job.FOnOutputFrameHook = [&](TObject*, const TAVPicture&, AVPixelFormat format, int frameNumber, int width,
                               int height, int64_t pts) {
    EXPECT_EQ(format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 120);
    frames.emplace_back(frameNumber, pts);
  };
  for (int i = 0; i < 30; ++i) Send(job, 160, 120, 128, i * 40000);
  Drain(job);
  ASSERT_EQ(frames.size(), 30u);
  EXPECT_EQ(frames[0], (std::pair<int, int64_t>(1, 0)));
  EXPECT_EQ(frames[29], (std::pair<int, int64_t>(30, 29 * 40000)));
  const std::vector<Picture> pictures = DecodeAll(enc, job.Written(0));
  ASSERT_EQ(pictures.size(), 30u);
  // RGB grey g is luma 16 + 219 g / 255.
  for (size_t i = 0; i < pictures.size(); ++i)
    EXPECT_NEAR(pictures[i].luma, 16 + 219.0 * gray(int(i) + 1) / 255, 3) << "picture " << i;
  job.FreeStreams();
}

TEST_F(VideoOutputTest, PicturesChangingSizeReachTheEncoderAtItsSize) {
  OrderedLog log;
  VideoJob job;
  Open(job, "resize.mkv", {});
  if (HasFatalFailure()) return;
  for (int i = 0; i < 20; ++i) Send(job, i < 10 ? 160 : 80, i < 10 ? 120 : 60, 30 + 9 * i, i * 40000);
  Drain(job);
  EXPECT_EQ(log.CountOf("frame changed"), 1);
  EXPECT_NE(log.Find("frame changed from size:160x120 fmt:yuv420p to size:80x60 fmt:yuv420p"), -1);
  EXPECT_EQ(ost->video_resample, 1);
  const std::vector<Picture> pictures = DecodeAll(enc, job.Written(0));
  ASSERT_EQ(pictures.size(), 20u);
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_EQ(pictures[i].width, 160);
    EXPECT_EQ(pictures[i].height, 120);
    EXPECT_NEAR(pictures[i].luma, 30 + 9 * double(i), 3) << "picture " << i;
  }
  job.FreeStreams();
}

TEST_F(VideoOutputTest, TheClockMethodDropsAPictureOnATickAlreadySent) {
  VideoJob job;
  job.SetExtOption("vsync", "0");
  Open(job, "ticks.mkv", {});
  if (HasFatalFailure()) return;
  const int64_t clock[] = {0, 40000, 41000, 80000, 120000, 200000};
  for (size_t i = 0; i < std::size(clock); ++i) Send(job, 160, 120, 50, clock[i]);
  Drain(job);
  EXPECT_EQ(job.Fnb_frames_drop, 1);
  const std::vector<PacketInfo> packets = job.Written(0);
  ASSERT_EQ(packets.size(), 5u);
  for (size_t i = 1; i < packets.size(); ++i) EXPECT_GT(packets[i].pts, packets[i - 1].pts);
  // The gap stays a gap.
  EXPECT_EQ(packets[4].pts - packets[3].pts, 2 * (packets[1].pts - packets[0].pts));
  job.FreeStreams();
}

TEST_F(VideoOutputTest, APictureWithoutGeometryIsRefused) {
  VideoJob job;
  Open(job, "bad.mkv", {});
  if (HasFatalFailure()) return;
  transcode::TFrame picture;
  picture->format = AV_PIX_FMT_YUV420P;
  ist->pts = 0;
  try {
    job.DoVideoOut(job.Foutput_files[0], ost, ist, picture.get(), nullptr);
    ADD_FAILURE() << "accepted";
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "Cannot get resampling context");
  }
  job.FreeStreams();
}

}  // namespace
