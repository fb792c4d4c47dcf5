#include "engine/job/jobstate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/binding/ffload.h"
#include "engine/job/codeclist.h"
#include "engine/job/emptyoutput.h"
#include "engine/job/ffmpegjob.h"
#include "engine/services/engineerror.h"
#include "engine/services/fferrors.h"
#include "engine/services/ffoptions.h"
#include "tests/support/testmedia.h"

namespace fs = std::filesystem;

namespace {

// The non-trivial defaults, which hold with or without the libraries.
void ExpectDefaults(const TCustomFFmpeg& job) {
  EXPECT_EQ(job.Faudio_qscale, -99999.0f);
  EXPECT_EQ(job.Fmux_preload, 0.5f);
  EXPECT_EQ(job.Fmux_max_delay, 0.7f);
  EXPECT_EQ(job.Faudio_drift_threshold, 0.1f);
  EXPECT_EQ(job.Fdts_delta_threshold, 10.0f);
  EXPECT_EQ(job.Faudio_volume, 256);
  for (int limit : job.Fmax_frames) EXPECT_EQ(limit, INT_MAX);
  EXPECT_EQ(job.Frecording_time, INT64_MAX);
  EXPECT_EQ(job.LastRead(), INT64_MAX);
  EXPECT_EQ(job.Ftop_field_first, -1);
  EXPECT_EQ(job.Floop_output, -1);
  EXPECT_EQ(job.Fvideo_sync_method, -1);
  EXPECT_EQ(job.Fframe_pix_fmt, AV_PIX_FMT_NONE);
  EXPECT_EQ(job.Faudio_sample_fmt, AV_SAMPLE_FMT_NONE);
  EXPECT_EQ(job.Fintra_dc_precision, 8);
  EXPECT_EQ(job.Fverbose, 1);
  EXPECT_EQ(job.Fthread_count, 0);
  EXPECT_EQ(job.Fmetadata_global_autocopy, 1);
  EXPECT_EQ(job.Fmetadata_streams_autocopy, 1);
  EXPECT_EQ(job.Fmetadata_chapters_autocopy, 1);
  EXPECT_EQ(job.TotalOutputDuration(), -1);
  EXPECT_EQ(job.Fbit_buffer_size, 262144);
  EXPECT_TRUE(job.HaltOnInvalidOption);
  EXPECT_EQ(job.ReadTimeout(), 10000);
  EXPECT_EQ(job.ReportInterval, 500000);
  EXPECT_EQ(job.PreviewInterval, 100000);
  EXPECT_EQ(job.Foutput_files.size(), 3u);
  EXPECT_EQ(job.Foutput_streams_for_file.size(), 3u);
  EXPECT_FALSE(job.Converting() || job.Terminated() || job.Finished() || job.FatalException());
}

}  // namespace

TEST(JobState, DefaultsWithLibrariesAndOptionAcceptedAtOnce) {
  LoadMediaLibrariesForTest();
  TCustomFFmpeg job(3);
  ExpectDefaults(job);
  EXPECT_TRUE(OptDefault(job.Options(), "g", "30"));
}

TEST(JobState, SameDefaultsWhenLibrariesAreNotLoaded) {
  LoadMediaLibrariesForTest();
  // The codec library is enough to lack; the others stay mapped.
  FFLoader().Unload(avCodec);
  struct Reload {
    ~Reload() { LoadMediaLibrariesForTest(); }
  } reload;
  {
    TCustomFFmpeg job(3);
    ExpectDefaults(job);
    try {
      job.Options();
      ADD_FAILURE() << "option contexts without libraries";
    } catch (const FFmpegException& e) {
      EXPECT_STREQ(e.what(), "LibAVCodec not loaded.");
    }
  }
  // Loaded later, the contexts come on first use.
  LoadMediaLibrariesForTest();
  TCustomFFmpeg job(3);
  ExpectDefaults(job);
  EXPECT_TRUE(OptDefault(job.Options(), "g", "30"));
}

TEST(JobState, MaxFilesBounds) {
  for (int bad : {0, -1, 513}) {
    try {
      TCustomFFmpeg job(bad);
      ADD_FAILURE() << bad << " accepted";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Unit(), "FFmpeg");
      EXPECT_NE(e.Text().find("512"), std::string::npos) << e.what();
    }
  }
  for (int good : {1, 512}) {
    TCustomFFmpeg job(good);
    EXPECT_EQ(job.FMaxFiles, good);
    EXPECT_EQ(job.Finput_files_ts_offset.size(), size_t(good));
  }
}

TEST(CodecList, AddRemoveAndCloseFreeOnlyWhatIsOpen) {
  LoadMediaLibrariesForTest();
  TAVOutputStream encoding, copying, other;
  encoding.encoding_needed = 1;
  encoding.enc_ctx = ff::avcodec.avcodec_alloc_context3(nullptr);
  encoding.enc_ctx->stats_in = ff::avutil.av_strdup("pass one statistics");
  copying.enc_ctx = ff::avcodec.avcodec_alloc_context3(nullptr);  // a copy's settings holder

  TEncoderItem* head = nullptr;
  AddCodecItem(head, &other);
  AddCodecItem(head, &copying);
  TEncoderItem* first = AddCodecItem(head, &encoding);
  EXPECT_EQ(head, first);
  RemoveCodecItem(head, &other);
  RemoveCodecItem(head, &other);  // absent: nothing
  ASSERT_NE(head->Next, nullptr);
  EXPECT_EQ(head->Next->st, &copying);
  EXPECT_EQ(head->Next->Next, nullptr);
  EXPECT_EQ(head->Next->Prev, head);

  {
    std::lock_guard lock(CodecLock());
    CloseEncoderList(head);
  }
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(encoding.enc_ctx, nullptr);
  EXPECT_NE(copying.enc_ctx, nullptr);  // freed with its record

  TAVInputStream decoding;
  decoding.decoding_needed = 1;
  decoding.dec_ctx = ff::avcodec.avcodec_alloc_context3(nullptr);
  TDecoderItem* decoders = nullptr;
  AddCodecItem(decoders, &decoding);
  CloseDecoderList(decoders);
  EXPECT_EQ(decoders, nullptr);
  EXPECT_EQ(decoding.dec_ctx, nullptr);
}

class EmptyOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vq-emptyout-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  void MakeFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(PathOf(name), std::ios::binary) << bytes;
  }
  fs::path dir_;
};

TEST_F(EmptyOutputTest, OnlyEmptyRegularFilesAreDeleted) {
  MakeFile("empty", "");
  MakeFile("byte", "x");
  MakeFile("target", "");
  fs::create_symlink(PathOf("target"), PathOf("link"));
  ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);
  fs::create_directory(PathOf("folder"));
  struct Row {
    std::string path;
    bool deleted;
  };
  const Row rows[] = {
      {PathOf("empty"), true},  {PathOf("byte"), false}, {PathOf("link"), false}, {PathOf("fifo"), false},
      {PathOf("folder"), false}, {PathOf("missing"), false}, {"/dev/null", false}, {"", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DeleteIfEmptyRegularFile(row.path), row.deleted) << row.path;
    if (!row.path.empty() && row.path != PathOf("missing")) {
      EXPECT_EQ(fs::exists(fs::symlink_status(row.path)), !row.deleted) << row.path;
    }
  }
  EXPECT_TRUE(fs::exists(PathOf("target")));

  LoadMediaLibrariesForTest();  // avformat's load registers "unicode"
  EXPECT_EQ(LocalPathOfOutput("file:/tmp/a.avi"), "/tmp/a.avi");
  EXPECT_EQ(LocalPathOfOutput("unicode:/tmp/a.avi"), "/tmp/a.avi");
  EXPECT_EQ(LocalPathOfOutput("/tmp/a.avi"), "/tmp/a.avi");
  EXPECT_EQ(LocalPathOfOutput("pipe:1"), "");
}

TEST_F(EmptyOutputTest, OnlyTheFileNotedAtTheOpenIsRemoved) {
  MakeFile("out", "x");
  MakeFile("other", "y");
  const TCreatedOutput replaced = NoteCreatedOutput(PathOf("out"));
  fs::rename(PathOf("other"), PathOf("out"));  // another file took the name since
  EXPECT_FALSE(RemoveCreatedOutput(replaced));
  EXPECT_TRUE(fs::exists(PathOf("out")));
  EXPECT_TRUE(RemoveCreatedOutput(NoteCreatedOutput(PathOf("out"))));
  EXPECT_FALSE(fs::exists(PathOf("out")));

  MakeFile("target", "z");
  fs::create_symlink(PathOf("target"), PathOf("link"));
  EXPECT_FALSE(RemoveCreatedOutput(NoteCreatedOutput(PathOf("link"))));
  EXPECT_FALSE(RemoveCreatedOutput(NoteCreatedOutput("/dev/null")));
  EXPECT_TRUE(fs::exists(PathOf("target")));
  EXPECT_TRUE(fs::exists(fs::symlink_status(PathOf("link"))));
}

namespace {

// An output container opened by hand on the path, as the job's file opening does.
AVFormatContext* OpenOutput(TCustomFFmpeg& job, int slot, const std::string& path) {
  AVFormatContext* oc = nullptr;
  EXPECT_GE(ff::avformat.avformat_alloc_output_context2(&oc, nullptr, "nut", path.c_str()), 0);
  AVIOInterruptCB cb = job.OutputGate(slot).CallbackStruct();
  {
    TInterruptGate::TScope open(job.OutputGate(slot));
    EXPECT_GE(ff::avformat.avio_open2(&oc->pb, path.c_str(), AVIO_FLAG_WRITE, &cb, nullptr), 0);
  }
  return oc;
}

}  // namespace

TEST_F(EmptyOutputTest, CleanupDeletesAnUntouchedOutputAndKeepsAWrittenOne) {
  LoadMediaLibrariesForTest();
  TCustomFFmpeg job(3);
  job.Foutput_files[0] = OpenOutput(job, 0, PathOf("untouched.nut"));
  job.Foutput_files[1] = OpenOutput(job, 1, PathOf("written.nut"));
  std::ofstream(PathOf("written.nut"), std::ios::binary | std::ios::app) << "x";
  job.Fnb_output_files = 2;
  job.Foutput_streams_for_file[0].push_back(std::make_unique<TAVOutputStream>());
  job.Fnb_output_streams_for_file[0] = 1;
  job.Finput_streams.push_back(std::make_unique<TAVInputStream>());
  job.Finput_streams[0]->dec_ctx = ff::avcodec.avcodec_alloc_context3(nullptr);
  job.Fnb_input_streams = 1;

  job.Cleanup();
  EXPECT_FALSE(fs::exists(PathOf("untouched.nut")));
  EXPECT_TRUE(fs::exists(PathOf("written.nut")));
  EXPECT_EQ(job.nb_output_files(), 0);
  EXPECT_TRUE(job.Finput_streams.empty());
  EXPECT_TRUE(job.Foutput_streams_for_file[0].empty());
  EXPECT_FALSE(job.FatalException());
}

TEST_F(EmptyOutputTest, JoinedSlotsShareOneContainerClosedOnce) {
  LoadMediaLibrariesForTest();
  TCustomFFmpeg job(3);
  job.FJoinMode = true;
  AVFormatContext* oc = OpenOutput(job, 0, PathOf("joined.nut"));
  for (int slot = 0; slot < 3; ++slot) job.Foutput_files[size_t(slot)] = oc;
  job.Fnb_output_files = 3;
  job.Cleanup();  // a second close or free would be caught by the sanitizers
  for (AVFormatContext* slot : job.Foutput_files) EXPECT_EQ(slot, nullptr);
}

TEST(JobCleanup, FailingCloseIsRecordedAsTheFatalError) {
  LoadMediaLibrariesForTest();
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TCustomFFmpeg job(1);
  AVFormatContext* oc = OpenOutput(job, 0, "/dev/full");
  const uint8_t bytes[64] = {};
  ff::avformat.avio_write(oc->pb, bytes, sizeof bytes);
  job.Foutput_files[0] = oc;
  job.Fnb_output_files = 1;
  job.Cleanup();
  EXPECT_TRUE(job.FatalException());
  EXPECT_EQ(job.FatalMessage(), PrintError("/dev/full", AVERROR(ENOSPC)));
}
