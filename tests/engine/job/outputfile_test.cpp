#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/job/ffmpegjob.h"
#include "engine/services/fferrors.h"
#include "tests/engine/job/filetestsupport.h"

namespace {

using filetest::Clip;
using filetest::Folder;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
  static std::string Out(const std::string& name) { return Folder() + "/" + name; }
  std::vector<AVMediaType> TypesOf(TCustomFFmpeg& job, int file) {
    std::vector<AVMediaType> types;
    AVFormatContext* oc = job.Foutput_files[size_t(file)];
    for (unsigned i = 0; i < oc->nb_streams; ++i) types.push_back(oc->streams[i]->codecpar->codec_type);
    return types;
  }
};

TEST_F(OutputFileTest, VideoAndAudioFromTheInputsAndStepSevenMapsTheSecondTrack) {
  TCustomFFmpeg job(4);
  ASSERT_TRUE(job.OpenInputFile(Clip("tracks.mkv"))) << job.LastErrMsg();
  job.Fframe_width = 160;
  job.Fframe_height = 120;
  job.Fframe_rate = AVRational{25, 1};
  ASSERT_EQ(job.OpenOutputFile(Out("main.avi"), false), 1) << job.LastErrMsg();
  EXPECT_EQ(TypesOf(job, 0), (std::vector<AVMediaType>{AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}));
  ASSERT_EQ(job.Fnb_output_streams_for_file[0], 2);
  const TAVOutputStream& video = *job.Foutput_streams_for_file[0][0];
  ASSERT_NE(video.enc_ctx, nullptr);
  EXPECT_EQ(video.enc_ctx->width, 160);
  EXPECT_EQ(video.frame_rate.num, 25);
  EXPECT_NE(video.enc, nullptr);
  EXPECT_NE(job.Foutput_files[0]->pb, nullptr);
  EXPECT_EQ(job.Fframe_width, 0);  // per-file options went back to their defaults
  EXPECT_EQ(job.Fframe_rate.num, 0);
  EXPECT_EQ(filetest::InterruptEntriesOf(&job), 0);

  job.PrepareOutputStreams();
  // The empty first audio track was probed with no packets: the second feeds the output.
  EXPECT_EQ(job.Foutput_streams_for_file[0][1]->source_index, 2);
}

TEST_F(OutputFileTest, RefusalsTakeBackTheWholeSlot) {
  struct Case {
    const char* what;
    std::function<int(TCustomFFmpeg&)> act;  // -1 or throws
    std::string message;
  };
  const std::string base = Clip("base.avi");
  const Case cases[] = {
      {"second output in join mode",
       [&](TCustomFFmpeg& j) {
         EXPECT_TRUE(j.OpenInputFile(Clip("one.avi")));
         EXPECT_EQ(j.OpenOutputFile(Out("join1.avi"), true), 1);
         return j.OpenOutputFile(Out("join2.avi"), false);
       },
       "Cannot join more than one output file."},
      {"third with two files",
       [&](TCustomFFmpeg& j) {
         EXPECT_EQ(j.OpenOutputFile(Out("r1.avi"), false), 1);
         EXPECT_EQ(j.OpenOutputFile(Out("r2.avi"), false), 2);
         return j.OpenOutputFile(Out("r3.avi"), false);
       },
       "Too many output files."},
      {"missing folder", [&](TCustomFFmpeg& j) { return j.OpenOutputFile(Out("nosuch/x.avi"), false); },
       PrintError(Out("nosuch/x.avi"), AVERROR(ENOENT))},
      {"unknown extension", [&](TCustomFFmpeg& j) { return j.OpenOutputFile(Out("x.nosuchext"), false); },
       Out("x.nosuchext") + ": "},
      {"vcodec names an audio encoder",
       [&](TCustomFFmpeg& j) {
         j.Fvideo_codec_name = "mp2";
         return j.OpenOutputFile(Out("v.avi"), false);
       },
       "new_video_stream fail: "},
      {"rc_override without q",
       [&](TCustomFFmpeg& j) {
         j.Fvideo_rc_override_string = "0,100";
         return j.OpenOutputFile(Out("rc.avi"), false);
       },
       "new_video_stream fail: error parsing rc_override"},
  };
  for (const Case& c : cases) {
    TCustomFFmpeg j(2);
    ASSERT_TRUE(j.OpenInputFile(base));
    EXPECT_EQ(c.act(j), -1) << c.what;
    EXPECT_NE(j.LastErrMsg().find(c.message), std::string::npos) << c.what << ": " << j.LastErrMsg();
    const int n = j.Fnb_output_files;
    if (n < j.FMaxFiles) {
      EXPECT_EQ(j.Foutput_files[size_t(n)], nullptr) << c.what;
      EXPECT_EQ(j.Fnb_output_streams_for_file[size_t(n)], 0) << c.what;
      EXPECT_TRUE(j.Foutput_streams_for_file[size_t(n)].empty()) << c.what;
    }
    EXPECT_EQ(filetest::InterruptEntriesOf(&j), 0) << c.what;
    if (j.FJoinMode || n == j.FMaxFiles) continue;
    j.Fvideo_codec_name.clear();
    j.Fvideo_rc_override_string.clear();
    EXPECT_EQ(j.OpenOutputFile(Out("after.avi"), false), n + 1) << c.what << ": " << j.LastErrMsg();
    EXPECT_NO_THROW(j.PrepareOutputStreams()) << c.what;
  }
}

TEST_F(OutputFileTest, StreamOptionsRefuseBadUse) {
  TCustomFFmpeg job(2);
  EXPECT_THROW(
      {
        try {
          job.NewStreamOption("newaudio", "");
        } catch (const FFmpegException& e) {
          EXPECT_STREQ(e.what(), "At least one output file must be specified");
          throw;
        }
      },
      FFmpegException);
  for (const char* value : {"1", "x:2", "-1:5", "0:", "99999999:1"}) {
    try {
      job.SetStreamId("streamid", value);
      ADD_FAILURE() << value;
    } catch (const FFmpegException& e) {
      EXPECT_EQ(e.what(), "Invalid value \"" + std::string(value) +
                              "\" for option \"streamid\", required syntax is \"index:value\"");
    }
  }
  EXPECT_EQ(job.Fnb_streamid_map, 0);
  EXPECT_THROW(job.SetExtOption("newvideo", ""), FFmpegException);  // reached through the option language
  EXPECT_THROW(job.SetExtOption("streamid", "x:2"), FFmpegException);

  ASSERT_TRUE(job.OpenInputFile(Clip("base.avi")));
  ASSERT_EQ(job.OpenOutputFile(Out("nd.mkv"), false), 1) << job.LastErrMsg();
  const unsigned streams = job.Foutput_files[0]->nb_streams;
  try {
    job.NewStreamOption("newdata", "");
    ADD_FAILURE() << "newdata without copy";
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "Data stream encoding not supported yet (only streamcopy)");
  }
  EXPECT_EQ(job.Foutput_files[0]->nb_streams, streams);  // refused before a stream was made
}

TEST_F(OutputFileTest, StreamCreationFollowsTheOptions) {
  {  // a video-only input gives no audio although mp4 has a default audio codec
    TCustomFFmpeg job(2);
    ASSERT_TRUE(job.OpenInputFile(TestMedia("video.avi")));
    ASSERT_EQ(job.OpenOutputFile(Out("vo.mp4"), false), 1) << job.LastErrMsg();
    EXPECT_EQ(TypesOf(job, 0), std::vector<AVMediaType>{AVMEDIA_TYPE_VIDEO});
  }
  {  // "an", "streamid", "rc_override", then "newaudio" after the file
    TCustomFFmpeg job(2);
    ASSERT_TRUE(job.OpenInputFile(Clip("base.avi")));
    job.Faudio_disable = true;
    job.SetStreamId("streamid", "0:256");
    job.Fvideo_rc_override_string = "0,100,2/101,200,-50";
    ASSERT_EQ(job.OpenOutputFile(Out("an.mkv"), false), 1) << job.LastErrMsg();
    AVFormatContext* oc = job.Foutput_files[0];
    ASSERT_EQ(TypesOf(job, 0), std::vector<AVMediaType>{AVMEDIA_TYPE_VIDEO});
    EXPECT_EQ(oc->streams[0]->id, 256);
    const AVCodecContext* ctx = job.Foutput_streams_for_file[0][0]->enc_ctx;
    ASSERT_EQ(ctx->rc_override_count, 2);
    EXPECT_EQ(ctx->rc_override[0].start_frame, 0);
    EXPECT_EQ(ctx->rc_override[0].end_frame, 100);
    EXPECT_EQ(ctx->rc_override[0].qscale, 2);
    EXPECT_FLOAT_EQ(ctx->rc_override[0].quality_factor, 1.0f);
    EXPECT_EQ(ctx->rc_override[1].start_frame, 101);
    EXPECT_EQ(ctx->rc_override[1].end_frame, 200);
    EXPECT_EQ(ctx->rc_override[1].qscale, 0);
    EXPECT_FLOAT_EQ(ctx->rc_override[1].quality_factor, 0.5f);

    job.Faudio_sample_rate = 22050;
    job.NewStreamOption("newaudio", "");
    ASSERT_EQ(TypesOf(job, 0), (std::vector<AVMediaType>{AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}));
    EXPECT_EQ(job.Foutput_streams_for_file[0][1]->enc_ctx->sample_rate, 22050);
  }
  for (const bool withSize : {true, false}) {  // stream copy keeps the aspect as a sample ratio
    TCustomFFmpeg job(2);
    ASSERT_TRUE(job.OpenInputFile(Clip("base.avi")));
    job.Fvideo_stream_copy = 1;
    job.Fframe_aspect_ratio = 16.0f / 9.0f;
    if (withSize) {
      job.Fframe_width = 720;
      job.Fframe_height = 576;
    }
    ASSERT_EQ(job.OpenOutputFile(Out("copy.mkv"), false), 1) << job.LastErrMsg();
    const TAVOutputStream& ost = *job.Foutput_streams_for_file[0][0];
    EXPECT_TRUE(ost.stream_copy);
    const AVRational expected = withSize ? AVRational{64, 45} : AVRational{4, 3};
    EXPECT_EQ(ost.st->sample_aspect_ratio.num, expected.num) << withSize;
    EXPECT_EQ(ost.st->sample_aspect_ratio.den, expected.den) << withSize;
  }
}

TEST_F(OutputFileTest, MuxerSettingsGoToTheMuxersOwnOptions) {
  TCustomFFmpeg job(4);
  ASSERT_TRUE(job.OpenInputFile(Clip("base.avi")));
  job.Fmux_preload = 0.2f;
  job.Flast_asked_format = "vob";
  ASSERT_EQ(job.OpenOutputFile(Out("p.vob"), false), 1) << job.LastErrMsg();
  int64_t value = 0;
  ASSERT_GE(ff::avutil.av_opt_get_int(job.Foutput_files[0]->priv_data, "preload", 0, &value), 0);
  EXPECT_EQ(value, 200000);
  EXPECT_TRUE(job.Flast_asked_format.empty());

  job.Faudio_disable = true;
  job.Fframe_pix_fmt = AV_PIX_FMT_RGB8;
  ASSERT_EQ(job.OpenOutputFile(Out("l.gif"), false), 2) << job.LastErrMsg();
  ASSERT_GE(ff::avutil.av_opt_get_int(job.Foutput_files[1]->priv_data, "loop", 0, &value), 0);
  EXPECT_EQ(value, -1);

  job.Frecording_timestamp = 86400;  // 1970-01-02
  ASSERT_EQ(job.OpenOutputFile(Out("t.mkv"), false), 3) << job.LastErrMsg();
  const AVDictionaryEntry* created =
      ff::avutil.av_dict_get(job.Foutput_files[2]->metadata, "creation_time", nullptr, 0);
  ASSERT_NE(created, nullptr);
  EXPECT_STREQ(created->value, "1970-01-02T00:00:00.000000Z");
}

// The au muxer keeps private data but has no option class to read it by.
TEST_F(OutputFileTest, MuxersWithoutAnOptionClassOpen) {
  TCustomFFmpeg job(4);
  ASSERT_TRUE(job.OpenInputFile(Clip("base.avi")));
  job.Fmux_preload = 0.2f;
  job.Fvideo_disable = true;
  ASSERT_EQ(job.OpenOutputFile(Out("noclass.au"), false), 1) << job.LastErrMsg();
  EXPECT_EQ(job.Foutput_files[0]->oformat->priv_class, nullptr);
}

TEST_F(OutputFileTest, JoinModeSumsDurationsAndSharesTheContainer) {
  TCustomFFmpeg job(4);
  for (const char* name : {"one.avi", "two.avi", "es.m4v"}) ASSERT_TRUE(job.OpenInputFile(Clip(name))) << name;
  ASSERT_EQ(job.OpenOutputFile(Out("join.avi"), true), 1) << job.LastErrMsg();
  EXPECT_TRUE(job.FJoinMode);
  job.ComputeJoinDuration();
  int64_t expected = 0;
  for (int f = 0; f < 3; ++f)
    if (job.Finput_files[size_t(f)]->ctx->duration != AV_NOPTS_VALUE) expected += job.Finput_files[size_t(f)]->ctx->duration;
  EXPECT_EQ(job.TotalOutputDuration(), expected);
  EXPECT_GE(job.TotalOutputDuration(), 2900000);
  ASSERT_EQ(job.Fnb_output_files, 3);
  for (int f = 1; f < 3; ++f) {
    EXPECT_EQ(job.Foutput_files[size_t(f)], job.Foutput_files[0]);
    ASSERT_EQ(job.Fnb_output_streams_for_file[size_t(f)], job.Fnb_output_streams_for_file[0]);
    for (int s = 0; s < job.Fnb_output_streams_for_file[0]; ++s) {
      const TAVOutputStream& clone = *job.Foutput_streams_for_file[size_t(f)][size_t(s)];
      const TAVOutputStream* owner = job.Foutput_streams_for_file[0][size_t(s)].get();
      EXPECT_EQ(clone.owner, owner);
      EXPECT_EQ(clone.file_index, f);
      EXPECT_EQ(clone.index, s);
      EXPECT_EQ(clone.enc_ctx, owner->enc_ctx);  // the owner's, not a context of its own
    }
  }
}

TEST_F(OutputFileTest, OutputGateAnswersNothingAfterTheOpen) {
  TCustomFFmpeg job(2);
  ASSERT_TRUE(job.OpenInputFile(Clip("base.avi")));
  ASSERT_EQ(job.OpenOutputFile(Out("gate.avi"), false), 1) << job.LastErrMsg();
  AVFormatContext* oc = job.Foutput_files[0];
  InterruptCB().Add(CurrentThreadID(), &job, job.BrokenProc());
  job.Stop(false);
  EXPECT_EQ(oc->interrupt_callback.callback(oc->interrupt_callback.opaque), 0);
  job.OutputGate(0).Open();
  EXPECT_EQ(oc->interrupt_callback.callback(oc->interrupt_callback.opaque), 1);
  job.OutputGate(0).Close();
  InterruptCB().Remove(CurrentThreadID(), &job, job.BrokenProc());
}

TEST_F(OutputFileTest, EachEncoderContextOwnsItsMatrices) {
  TCustomFFmpeg job(2);
  ASSERT_TRUE(job.OpenInputFile(Clip("base.avi")));
  job.Fintra_matrix.set = true;
  job.Fintra_matrix.values.fill(16);
  ASSERT_EQ(job.OpenOutputFile(Out("m1.avi"), false), 1);
  ASSERT_EQ(job.OpenOutputFile(Out("m2.avi"), false), 2);
  const AVCodecContext* first = job.Foutput_streams_for_file[0][0]->enc_ctx;
  const AVCodecContext* second = job.Foutput_streams_for_file[1][0]->enc_ctx;
  ASSERT_NE(first->intra_matrix, nullptr);
  EXPECT_NE(first->intra_matrix, second->intra_matrix);
  EXPECT_EQ(second->intra_matrix[63], 16);
}

TEST_F(OutputFileTest, ColonInTheFirstPathPieceIsAFileName) {
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(Folder());
  TCustomFFmpeg job(2);
  job.Fframe_width = 160;
  job.Fframe_height = 120;
  const int result = job.OpenOutputFile("a:b.avi", false);
  std::filesystem::current_path(cwd);
  ASSERT_EQ(result, 1) << job.LastErrMsg();
  EXPECT_TRUE(std::filesystem::exists(Folder() + "/a:b.avi"));
}

// Values at the ends of what the option language takes, which reach the job's
// arithmetic: each set of options either refuses with a message or converts,
// never through arithmetic that overflows. A row of its own each, so that a
// sanitizer build that stops at the first overflow still tries every row.
struct LimitCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> input;   // before the input opens
  std::vector<std::pair<std::string, std::string>> output;  // before the output opens
  std::function<void(const TCustomFFmpeg&)> check = nullptr;
  bool converts = false;  // a clean run is the only right answer
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

const AVCodecContext* EncoderOf(const TCustomFFmpeg& job, int stream) {
  return job.Foutput_streams_for_file[0][size_t(stream)]->enc_ctx;
}

const LimitCase kLimitCases[] = {
    {"RcOverrideAtTheSmallestQuality",
     {},
     {{"vcodec", "mpeg4"}, {"rc_override", "0,0,-2147483648"}},
     [](const TCustomFFmpeg& j) { EXPECT_FLOAT_EQ(EncoderOf(j, 0)->rc_override[0].quality_factor, 21474836.48f); }},
    {"DcAtTheSmallestInt",
     {},
     {{"vcodec", "mpeg4"}, {"dc", "-2147483648"}},
     [](const TCustomFFmpeg& j) { EXPECT_EQ(EncoderOf(j, 0)->intra_dc_precision, INT_MIN); }},
    {"AspectPastAnyFractionOnACopy",
     {},
     {{"vcodec", "copy"}, {"aspect", "1e30"}},
     [](const TCustomFFmpeg& j) { EXPECT_EQ(EncoderOf(j, 0)->sample_aspect_ratio.num, 0); }},
    {"AudioQualityPastTheIntRange",
     {},
     {{"acodec", "mp2"}, {"aq", "1e30"}},
     [](const TCustomFFmpeg& j) { EXPECT_EQ(EncoderOf(j, 1)->global_quality, INT_MAX); }},
    {"MuxDelayPastTheIntRange",
     {},
     {{"muxdelay", "66666"}},
     [](const TCustomFFmpeg& j) { EXPECT_EQ(j.Foutput_files[0]->max_delay, INT_MAX); }},
    {"RecordingEndPastTheLargestTime", {}, {{"t", "9223372036854"}, {"ss", "1"}}, nullptr, true},
    {"DiscontinuityPastAnyTime", {}, {{"dts_delta_threshold", "1e30"}}, nullptr, true},
    {"InputOffsetPastTheLargestTime", {{"ss", "-9223372036854"}, {"itsoffset", "9223372036854"}}, {}},
    {"InputOffsetPastTheLargestTimeOnACopy",
     {{"ss", "-9223372036854"}, {"itsoffset", "9223372036854"}},
     {{"vcodec", "copy"}, {"acodec", "copy"}}},
    {"OutputStartAtTheSmallestTime", {}, {{"ss", "-9223372036854"}}},
    {"OutputStartAtTheSmallestTimeAfterTheLargestOffset",
     {{"itsoffset", "9223372036854"}},
     {{"ss", "-9223372036854"}}},
};

class OptionLimits : public ::testing::TestWithParam<LimitCase> {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
};

TEST_P(OptionLimits, RefuseOrConvertCleanly) {
  const LimitCase& c = GetParam();
  TCustomFFmpeg job(2);
  for (const auto& [name, value] : c.input) job.SetExtOption(name, value);
  ASSERT_TRUE(job.OpenInputFile(Clip("base.avi"))) << job.LastErrMsg();
  for (const auto& [name, value] : c.output) job.SetExtOption(name, value);
  if (job.OpenOutputFile(Folder() + "/" + c.name + ".avi", false) < 0) {
    EXPECT_FALSE(job.LastErrMsg().empty());
    return;
  }
  if (c.check) c.check(job);
  job.StartConvert(false);
  EXPECT_NE(job.Finished(), job.FatalException()) << job.FatalMessage();
  if (job.FatalException()) {
    EXPECT_FALSE(job.FatalMessage().empty());
  }
  if (c.converts) {
    EXPECT_TRUE(job.Finished()) << job.FatalMessage();
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, OptionLimits, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

}  // namespace
