#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/encoder/librarycheck.h"
#include "engine/job/codeclist.h"
#include "engine/job/ffmpegjob.h"
#include "engine/job/optionparsers.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/support/testmedia.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

class OptionLanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    job = std::make_unique<TCustomFFmpeg>(2);
  }
  std::unique_ptr<TCustomFFmpeg> job;
};

std::string Matrix(int count, int value = 16) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(i == 0 ? 8 : value);
  return text;
}

// ---- Dispatch ----

TEST_F(OptionLanguageTest, EveryNameHasItsOwnHandlerInOrder) {
  const std::vector<std::string> expected = {
      "L", "h", "version", "formats", "codecs", "bsfs", "protocols", "filters", "loglevel", "f", "i", "y", "map",
      "map_meta_data", "map_metadata", "map_chapters", "t", "fs", "ss", "itsoffset", "itsscale", "timestamp",
      "metadata", "dframes", "benchmark", "timelimit", "dump", "hex", "re", "loop_input", "loop_output", "v", "target",
      "threads", "vsync", "async", "adrift_threshold", "copyts", "copytb", "shortest", "dts_delta_threshold",
      "programid", "xerror", "copyinkf", "b", "vb", "vframes", "r", "s", "aspect", "pix_fmt", "bits_per_raw_sample",
      "croptop", "cropbottom", "cropleft", "cropright", "padtop", "padbottom", "padleft", "padright", "padcolor",
      "intra", "vn", "vdt", "qscale", "rc_override", "vcodec", "me_threshold", "sameq", "pass", "passlogfile",
      "deinterlace", "psnr", "vstats", "vstats_file", "vhook", "vfilters", "vf", "intra_matrix", "inter_matrix", "top",
      "dc", "vtag", "newvideo", "vlang", "qphist", "force_fps", "streamid", "force_key_frames", "ab", "aframes", "aq",
      "ar", "ac", "an", "acodec", "atag", "vol", "newaudio", "alang", "sample_fmt", "sn", "scodec", "newsubtitle",
      "newdata", "slang", "stag", "vc", "tvstd", "isync", "muxdelay", "muxpreload", "absf", "vbsf", "sbsf", "apre",
      "vpre", "spre", "fpre", "dcodec"};
  ASSERT_EQ(expected.size(), 120u);
  EXPECT_EQ(TCustomFFmpeg::ExtOptionNames(), expected);

  const TLogLevel level = FFLogger().LogLevel();
  std::vector<std::string> reached;
  job->FGenericOptionSetter = [&reached](const std::string& name, const std::string&) {
    reached.push_back(name);
    return true;
  };
  for (const std::string& name : expected) {
    reached.clear();
    try {
      job->SetExtOption(name, name == "loglevel" ? "info" : "1");
    } catch (const FFmpegException&) {
      // Refusals are a handler's answer too; only the generic setter matters here.
    }
    // "passlogfile" offers its value to encoders with a statistics option of their own.
    const std::vector<std::string> offered =
        name == "passlogfile" ? std::vector<std::string>{"passlogfile"} : std::vector<std::string>{};
    EXPECT_EQ(reached, offered) << name;
  }
  FFLogger().SetLogLevel(level);

  reached.clear();
  job->Fvideo_disable = false;
  job->SetExtOption("VN", "1");
  EXPECT_EQ(reached, std::vector<std::string>{"VN"});
  EXPECT_FALSE(job->Fvideo_disable);
}

// One row: options applied in order to a fresh job; the last may be refused
// with a message containing `error`; `log` must (or `noLog` must not) appear.
struct OptionCase {
  std::vector<std::pair<std::string, std::string>> steps;
  std::string error = "";
  std::function<void(const TCustomFFmpeg&)> check = nullptr;
  std::string log = "";
  std::string noLog = "";
  bool halt = true;
};

TEST_F(OptionLanguageTest, OptionTable) {
  using J = const TCustomFFmpeg&;
  const std::string m63 = Matrix(63);
  const std::vector<OptionCase> cases = {
      {{{"VN", "1"}}, "Unrecognized option \"VN\"", nullptr},
      {{{"VN", "1"}}, "", [](J j) { EXPECT_FALSE(j.Fvideo_disable); }, "", "", false},
      {{{"vn", ""}}, "", [](J j) { EXPECT_TRUE(j.Fvideo_disable); }},
      {{{"vn", "1"}, {"vn", "0"}}, "", [](J j) { EXPECT_FALSE(j.Fvideo_disable); }},
      {{{"vn", "false"}}, "", [](J j) { EXPECT_TRUE(j.Fvideo_disable); }},
      {{{"vframes", "abc"}}, "'abc' is not a valid integer value", [](J j) { EXPECT_EQ(j.Fmax_frames[0], INT_MAX); }},
      {{{"vframes", "$10"}}, "", [](J j) { EXPECT_EQ(j.Fmax_frames[0], 16); }},
      {{{"vframes", "0x10"}}, "", [](J j) { EXPECT_EQ(j.Fmax_frames[0], 16); }},
      {{{"vframes", "2147483648"}}, "is not a valid integer value", nullptr},
      {{{"aframes", " -7"}, {"dframes", "5"}}, "", [](J j) {
         EXPECT_EQ(j.Fmax_frames[1], -7);
         EXPECT_EQ(j.Fmax_frames[2], 5);
       }},
      {{{"fs", "0x100000000"}}, "", [](J j) { EXPECT_EQ(j.Flimit_filesize, int64_t(1) << 32); }},
      {{{"aspect", "16:9"}}, "", [](J j) { EXPECT_FLOAT_EQ(j.Fframe_aspect_ratio, 16.0f / 9.0f); }},
      {{{"aspect", "4:0"}}, "Incorrect aspect ratio specification.", nullptr},
      {{{"aspect", "x:3"}}, "Incorrect aspect ratio specification.", nullptr},
      {{{"aspect", "1.5"}, {"aspect", ""}}, "", [](J j) { EXPECT_FLOAT_EQ(j.Fframe_aspect_ratio, 1.5f); }},
      {{{"aspect", "-4:3"}}, "", [](J j) { EXPECT_LT(j.Fframe_aspect_ratio, 0); }},
      {{{"qscale", "0"}}, "qscale must be > 0.0 and <= 255", [](J j) { EXPECT_EQ(j.Fvideo_qscale, 0); }},
      {{{"qscale", "255"}}, "", [](J j) { EXPECT_EQ(j.Fvideo_qscale, 255); }},
      {{{"qscale", "255.5"}}, "qscale must be > 0.0 and <= 255", nullptr},
      {{{"pass", "3"}}, "pass number can be only 1 or 2", [](J j) { EXPECT_EQ(j.Fdo_pass, 0); }},
      {{{"pass", "2"}}, "", [](J j) { EXPECT_EQ(j.Fdo_pass, 2); }},
      {{{"map", "0.1"}, {"map", "0:1:2:3"}}, "", [](J j) {
         ASSERT_EQ(j.Fnb_stream_maps, 2);
         const TAVStreamMap& a = j.Fstream_maps[0];
         const TAVStreamMap& b = j.Fstream_maps[1];
         EXPECT_EQ(std::vector<int>({a.file_index, a.stream_index, a.sync_file_index, a.sync_stream_index}),
                   std::vector<int>({0, 1, 0, 1}));
         EXPECT_EQ(std::vector<int>({b.file_index, b.stream_index, b.sync_file_index, b.sync_stream_index}),
                   std::vector<int>({0, 1, 2, 3}));
       }},
      {{{"map_metadata", "0,s1:1"}}, "", [](J j) {
         ASSERT_EQ(j.Fnb_meta_data_maps, 1);
         const TTAVMetaDataMap& pair = j.Fmeta_data_maps[0];
         EXPECT_EQ(pair[0].file_idx, 0);
         EXPECT_EQ(pair[0].type_, 's');
         EXPECT_EQ(pair[0].index, 1);
         EXPECT_EQ(pair[1].file_idx, 1);
         EXPECT_EQ(pair[1].type_, 'g');
         EXPECT_EQ(j.Fmetadata_streams_autocopy, 0);
         EXPECT_EQ(j.Fmetadata_global_autocopy, 0);
         EXPECT_EQ(j.Fmetadata_chapters_autocopy, 1);
       }},
      {{{"map_metadata", "0,x:1"}}, "Invalid metadata type x.", [](J j) { EXPECT_EQ(j.Fnb_meta_data_maps, 0); }},
      {{{"map_meta_data", "1,c2:0,p3"}}, "", [](J j) {
         ASSERT_EQ(j.Fnb_meta_data_maps, 1);
         EXPECT_EQ(j.Fmeta_data_maps[0][0].type_, 'c');
         EXPECT_EQ(j.Fmeta_data_maps[0][1].index, 3);
         EXPECT_EQ(j.Fmetadata_chapters_autocopy, 0);
       }, "-map_meta_data is deprecated"},
      {{{"map_chapters", "1:0"}}, "", [](J j) {
         ASSERT_EQ(j.Fnb_chapter_maps, 1);
         EXPECT_EQ(j.Fchapter_maps[0].out_file, 1);
         EXPECT_EQ(j.Fchapter_maps[0].in_file, 0);
       }},
      {{{"vtag", "xvid"}}, "", [](J j) { EXPECT_EQ(j.Fvideo_codec_tag, MKTAG('x', 'v', 'i', 'd')); }},
      {{{"atag", "1234"}}, "", [](J j) { EXPECT_EQ(j.Faudio_codec_tag, 1234u); }},
      {{{"vtag", "abcde"}}, "tag parameter must be 4 chars or int value",
       [](J j) { EXPECT_EQ(j.Fvideo_codec_tag, 0u); }},
      {{{"vcodec", "copy"}}, "", [](J j) {
         EXPECT_EQ(j.Fvideo_stream_copy, 1);
         EXPECT_TRUE(j.Fvideo_codec_name.empty());
       }},
      {{{"vcodec", "copy"}, {"vcodec", "mpeg4"}, {"acodec", ""}}, "", [](J j) {
         EXPECT_EQ(j.Fvideo_stream_copy, 1);
         EXPECT_EQ(j.Fvideo_codec_name, "mpeg4");
         EXPECT_TRUE(j.Faudio_codec_name.empty());
       }},
      {{{"metadata", "title"}}, "Missing =", nullptr},
      {{{"metadata", "=abc"}}, "wrong parameter of metadata", nullptr},
      {{{"metadata", "a=x"}, {"metadata", "a=b=c"}}, "", [](J j) {
         const AVDictionaryEntry* entry = ff::avutil.av_dict_get(j.Fmetadata, "a", nullptr, 0);
         ASSERT_NE(entry, nullptr);
         EXPECT_STREQ(entry->value, "b=c");
       }},
      {{{"croptop", "10"}}, "Removed, use the crop filter instead", nullptr},
      {{{"padcolor", "000000"}}, "Removed, use the pad filter instead", nullptr},
      {{{"L", ""}}, "", nullptr, "Do nothing: option - L"},
      {{{"timelimit", "10"}}, "", nullptr, "Warning: -timelimit not implemented on Windows"},
      {{{"threads", "4"}}, "", [](J j) { EXPECT_EQ(j.Fthread_count, 4); }, "thread emulation"},
      {{{"b", "64"}}, "", nullptr, "The bitrate parameter is set too low"},
      {{{"b", "64000"}}, "", nullptr, "", "too low"},
      {{{"ab", "abc"}}, "Invalid value \"abc\" for option \"ab\"", nullptr},
      {{{"absf", "=x"}}, "", [](J j) { EXPECT_TRUE(j.Faudio_bitstream_filters.empty()); }},
      {{{"vbsf", "h264_mp4toannexb=x"}}, "",
       [](J j) { EXPECT_EQ(j.Fvideo_bitstream_filters, std::vector<std::string>{"h264_mp4toannexb"}); }},
      {{{"vbsf", "no_such_filter"}}, "Unknown bitstream filter no_such_filter",
       [](J j) { EXPECT_TRUE(j.Fvideo_bitstream_filters.empty()); }},
      {{{"t", "1.5"}}, "", [](J j) {
         EXPECT_EQ(j.Frecording_time, 1500000);
         EXPECT_EQ(j.TotalOutputDuration(), 1500000);
       }},
      {{{"t", "abc"}}, "Invalid duration specification for t: abc", nullptr},
      {{{"timestamp", "not a date"}}, "Invalid date specification for timestamp: not a date", nullptr},
      {{{"timestamp", "1970-01-01T00:00:02.5Z"}}, "", [](J j) { EXPECT_EQ(j.Frecording_timestamp, 2); }},
      {{{"itsscale", "1024:1.0"}}, "stream index over MAX_STREAMS(1024)", nullptr},
      {{{"itsscale", "1:0.5"}}, "", [](J j) {
         EXPECT_EQ(j.Fnb_input_files_ts_scale[0], 2);
         EXPECT_EQ(std::vector<double>(j.Finput_files_ts_scale[0].begin(), j.Finput_files_ts_scale[0].begin() + 2),
                   std::vector<double>({0, 0.5}));
       }},
      {{{"muxdelay", "0.5"}, {"muxpreload", "1e3"}}, "", [](J j) {
         EXPECT_FLOAT_EQ(j.Fmux_max_delay, 0.5f);
         EXPECT_FLOAT_EQ(j.Fmux_preload, 1000.0f);
       }},
      {{{"muxdelay", "0,5"}}, "'0,5' is not a valid floating point value",
       [](J j) { EXPECT_FLOAT_EQ(j.Fmux_max_delay, 0.7f); }},
      {{{"intra_matrix", m63}}, "Syntax error in matrix \"" + m63 + "\" at coeff 62",
       [](J j) { EXPECT_FALSE(j.Fintra_matrix.set); }},
      {{{"intra_matrix", Matrix(64)}, {"inter_matrix", Matrix(65, 20)}}, "", [](J j) {
         EXPECT_TRUE(j.Fintra_matrix.set);
         EXPECT_EQ(j.Fintra_matrix.values[0], 8);
         EXPECT_EQ(j.Fintra_matrix.values[63], 16);
         EXPECT_TRUE(j.Finter_matrix.set);
         EXPECT_EQ(j.Finter_matrix.values[63], 20);
       }},
      {{{"intra_matrix", "0," + Matrix(63)}}, "at coeff 0", nullptr},
      {{{"inter_matrix", "8,256," + Matrix(62)}}, "at coeff 1", nullptr},
      {{{"pix_fmt", "yuv420p"}, {"pix_fmt", "nonsense"}}, "Unknown pixel format requested: nonsense",
       [](J j) { EXPECT_EQ(j.Fframe_pix_fmt, AV_PIX_FMT_NONE); }},
      {{{"sample_fmt", "s16"}}, "", [](J j) { EXPECT_EQ(j.Faudio_sample_fmt, AV_SAMPLE_FMT_S16); }},
      {{{"sample_fmt", "bad"}}, "Invalid sample format \"bad\"", nullptr},
      {{{"r", "ntsc"}}, "", [](J j) { EXPECT_EQ(av_cmp_q(j.Fframe_rate, AVRational{30000, 1001}), 0); }},
      {{{"r", "12.5"}}, "", [](J j) { EXPECT_EQ(av_cmp_q(j.Fframe_rate, AVRational{25, 2}), 0); }},
      {{{"r", "-5"}}, "Incorrect frame rate", nullptr},
      {{{"r", "fast"}}, "Incorrect frame rate", nullptr},
      {{{"s", "vga"}}, "", [](J j) { EXPECT_EQ(std::make_pair(j.Fframe_width, j.Fframe_height), std::make_pair(640, 480)); }},
      {{{"s", "big"}}, "Incorrect frame size", nullptr},
      {{{"ar", "44100"}, {"ar", "0"}, {"ac", "-1"}}, "", [](J j) {
         EXPECT_EQ(j.Faudio_sample_rate, 44100);
         EXPECT_EQ(j.Faudio_channels, 0);
       }},
      {{{"loglevel", "loud"}}, "loud", nullptr},
      {{{"f", "avi"}, {"f", ""}}, "", [](J j) { EXPECT_EQ(j.Flast_asked_format, "avi"); }},
      {{{"vstats", "1"}}, "", [](J j) {
         EXPECT_NE(j.Fvstats_filename.find("/vstats_"), std::string::npos);
         EXPECT_EQ(j.Fvstats_filename.size() - j.Fvstats_filename.rfind("vstats_"), std::string("vstats_hhmmss.log").size());
       }},
      {{{"top", "1"}, {"vsync", "2"}, {"v", "-1"}, {"copyinkf", "1"}}, "", [](J j) {
         EXPECT_EQ(j.Ftop_field_first, 1);
         EXPECT_EQ(j.Fvideo_sync_method, 2);
         EXPECT_EQ(j.Fverbose, -1);
         EXPECT_EQ(j.Fcopy_initial_nonkeyframes, 1);
       }},
  };

  for (const OptionCase& row : cases) {
    const std::string where = row.steps.back().first + "=" + row.steps.back().second;
    SCOPED_TRACE(where);
    TCustomFFmpeg fresh(2);
    fresh.HaltOnInvalidOption = row.halt;
    jobtest::LogCapture log;
    std::string error;
    for (const auto& [name, value] : row.steps) {
      try {
        fresh.SetExtOption(name, value);
      } catch (const FFmpegException& refused) {
        error = refused.what();
      }
    }
    if (row.error.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
    if (row.check) row.check(fresh);
    if (!row.log.empty()) {
      EXPECT_TRUE(log.Contains(row.log));
    }
    if (!row.noLog.empty()) {
      EXPECT_FALSE(log.Contains(row.noLog));
    }
  }
}

TEST_F(OptionLanguageTest, TimeStampScalesRefusedOnceEveryInputIsOpen) {
  job->Fnb_input_files = job->FMaxFiles;
  try {
    job->SetExtOption("itsscale", "0:2");
    FAIL() << "accepted";
  } catch (const FFmpegException& refused) {
    EXPECT_STREQ(refused.what(), "Too many input files.");
  }
  job->Fnb_input_files = 0;
}

TEST_F(OptionLanguageTest, BitRatesStayWithTheirMediaType) {
  job->SetExtOption("ab", "128000");
  job->SetExtOption("b", "1000000");
  TFFOptions& options = job->Options();
  auto rate = [](AVCodecContext* context) {
    int64_t value = 0;
    ff::avutil.av_opt_get_int(context, "b", 0, &value);
    return value;
  };
  auto entry = [](AVDictionary* dictionary) {
    const AVDictionaryEntry* found = ff::avutil.av_dict_get(dictionary, "b", nullptr, 0);
    return std::string(found ? found->value : "");
  };
  EXPECT_EQ(rate(options.avcodec_opts[AVMEDIA_TYPE_AUDIO]), 128000);
  EXPECT_EQ(entry(options.audio_opts), "128000");
  EXPECT_EQ(rate(options.avcodec_opts[AVMEDIA_TYPE_VIDEO]), 1000000);
  EXPECT_EQ(entry(options.video_opts), "1000000");
}

// ---- Codec lookup ----

TEST_F(OptionLanguageTest, FindCodecOrDie) {
  struct Case {
    std::string name;
    AVMediaType type;
    int strict;
    bool encoder;
    AVCodecID id;        // on success
    std::string error;   // else a part of LastErrMsg
  };
  const std::vector<Case> cases = {
      {"", AVMEDIA_TYPE_VIDEO, 0, true, AV_CODEC_ID_NONE, ""},
      {"mpeg4", AVMEDIA_TYPE_VIDEO, 0, true, AV_CODEC_ID_MPEG4, ""},
      {"mpeg4", AVMEDIA_TYPE_VIDEO, 0, false, AV_CODEC_ID_MPEG4, ""},
      {"no_such_codec", AVMEDIA_TYPE_VIDEO, 0, true, AV_CODEC_ID_NONE, "Unknown encoder 'no_such_codec'"},
      {"no_such_codec", AVMEDIA_TYPE_VIDEO, 0, false, AV_CODEC_ID_NONE, "Unknown decoder 'no_such_codec'"},
      {"mp2", AVMEDIA_TYPE_VIDEO, 0, true, AV_CODEC_ID_NONE, "Invalid encoder type 'mp2'"},
      {"vorbis", AVMEDIA_TYPE_AUDIO, 0, true, AV_CODEC_ID_NONE,
       "encoder 'vorbis' is experimental and might produce bad results.\r\nAdd '-strict experimental' if you want to "
       "use it.\r\nOr use the non experimental encoder 'libvorbis'."},
      {"vorbis", AVMEDIA_TYPE_AUDIO, -2, true, AV_CODEC_ID_VORBIS, ""},
      {"libfaac", AVMEDIA_TYPE_AUDIO, 0, true, AV_CODEC_ID_AAC, ""},
      {"mpeg4aac", AVMEDIA_TYPE_AUDIO, 0, true, AV_CODEC_ID_AAC, ""},
      {"mp3", AVMEDIA_TYPE_AUDIO, 0, true, AV_CODEC_ID_MP3, ""},
      {"libfaac", AVMEDIA_TYPE_AUDIO, 0, false, AV_CODEC_ID_NONE, "Unknown decoder 'libfaac'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.encoder ? " encoder" : " decoder"));
    job->FLastErrMsg.clear();
    AVCodecID id = AV_CODEC_ID_PROBE;
    const bool found = job->FindCodecOrDie(c.name, c.type, id, c.strict, c.encoder);
    EXPECT_EQ(found, c.error.empty()) << job->LastErrMsg();
    if (found) {
      EXPECT_EQ(id, c.id);
    } else {
      EXPECT_NE(job->LastErrMsg().find(c.error), std::string::npos) << job->LastErrMsg();
    }
  }
}

// The installed libraries as they are without the extra codecs package: no
// AMR-NB encoder.
class TLibrariesWithoutAmr : public TLibraryCheck {
 public:
  bool Available() override { return real_.Available(); }
  bool HasEncoder(const std::string& name) override {
    return name.find("amr") == std::string::npos && real_.HasEncoder(name);
  }
  std::string EncoderRefusal(const TEncoderTrial& trial) override { return real_.EncoderRefusal(trial); }
  std::vector<AVRational> AcceptedFrameRates(const std::string& encoder, int strictness) override {
    return real_.AcceptedFrameRates(encoder, strictness);
  }
  std::vector<int> ListedSampleRates(const std::string& encoder) override { return real_.ListedSampleRates(encoder); }
  std::string EncoderCodecName(const std::string& encoder) override { return real_.EncoderCodecName(encoder); }
  std::string MuxerDefaultVideoEncoder(const std::string& extension) override {
    return real_.MuxerDefaultVideoEncoder(extension);
  }
  bool MuxerTakesTag(const std::string& extension, const std::string& encoder, const std::string& tag) override {
    return real_.MuxerTakesTag(extension, encoder, tag);
  }
  TMuxerAnswer MuxerTakesCodec(const std::string& extension, const std::string& encoder) override {
    return real_.MuxerTakesCodec(extension, encoder);
  }
  bool ParseFrameRate(const std::string& text, AVRational& rate) override { return real_.ParseFrameRate(text, rate); }

 private:
  TLibraryCheck& real_ = InstalledLibraries();
};

// Another spelling of the codec asked is taken quietly; another codec in its
// place is a warning, so a user at the default level learns it.
TEST_F(OptionLanguageTest, MissingAmrEncoderIsReplacedAndSaidSo) {
  TLibrariesWithoutAmr withoutAmr;
  struct Case {
    const char* name;
    TLibraryCheck* libraries;  // nullptr: the installed ones
    AVCodecID id;
    bool replaced;
  };
  const Case cases[] = {
      {"libamr_nb", nullptr, AV_CODEC_ID_AMR_NB, false},
      {"libopencore_amrnb", nullptr, AV_CODEC_ID_AMR_NB, false},
      {"libamr_nb", &withoutAmr, AV_CODEC_ID_AAC, true},
      {"libopencore_amrnb", &withoutAmr, AV_CODEC_ID_AAC, true},
      {"libfaac", nullptr, AV_CODEC_ID_AAC, false},
      {"mp3", &withoutAmr, AV_CODEC_ID_MP3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.libraries ? " without AMR-NB" : ""));
    jobtest::LogCapture log;
    job->FLibraryCheck = c.libraries;
    AVCodecID id = AV_CODEC_ID_NONE;
    EXPECT_TRUE(job->FindCodecOrDie(c.name, AVMEDIA_TYPE_AUDIO, id, 0, true)) << job->LastErrMsg();
    EXPECT_EQ(id, c.id);
    const std::string said = std::string("Encoder '") + c.name + "' is not available, using 'aac'";
    EXPECT_EQ(log.LevelOf(said), c.replaced ? llWarning : llQuiet) << log.All();
  }
}

// ---- Format lists ----

TEST_F(OptionLanguageTest, FormatListsLogEveryFormatAndChangeNothing) {
  int descriptors = 0;
  for (const AVPixFmtDescriptor* d = ff::avutil.av_pix_fmt_desc_next(nullptr); d; d = ff::avutil.av_pix_fmt_desc_next(d))
    ++descriptors;
  struct Case {
    const char* option;
    int lines;
    const char* header;
  };
  for (const Case& c : {Case{"pix_fmt", descriptors + 1, "name"}, Case{"sample_fmt", 13, "name"}}) {
    SCOPED_TRACE(c.option);
    TCustomFFmpeg fresh(1);
    std::vector<std::string> lines;
    jobtest::LogCapture capture;
    FFLogger().SetOnLog([&lines](TObject*, uint32_t, TLogLevel level, const std::string& msg) {
      if (level == llInfo) lines.push_back(msg);
    });
    fresh.SetExtOption(c.option, "list");
    FFLogger().SetOnLog(nullptr);
    ASSERT_EQ(int(lines.size()), c.lines);
    EXPECT_NE(lines[0].find(c.header), std::string::npos) << lines[0];
    EXPECT_EQ(fresh.Fframe_pix_fmt, AV_PIX_FMT_NONE);
    EXPECT_EQ(fresh.Faudio_sample_fmt, AV_SAMPLE_FMT_NONE);
  }
}

// ---- Preview hooks ----

TEST_F(OptionLanguageTest, SetPostHooksNeverWaitsForTheDeliveryLock) {
  jobtest::Watchdog watchdog(20s, "SetPostHooks");
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread delivery([&] {
    std::lock_guard lock(PostHookLock());
    held = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  while (!held) std::this_thread::sleep_for(1ms);
  const uint32_t generation = job->FPostHooksGeneration.load();
  job->FPostHooksChanged = false;
  job->SetPostHooks(PostHookBit(phPreview) | PostHookBit(phBitmap));
  EXPECT_EQ(job->PostHooks(), PostHookBit(phPreview) | PostHookBit(phBitmap));
  EXPECT_TRUE(job->FPostHooksChanged.load());
  EXPECT_EQ(job->FPostHooksGeneration.load(), generation + 1);
  release = true;
  delivery.join();
}

// ---- Locale ----

// A locale whose decimal point is a comma, built by the test in a folder of
// its own: the machine need not have generated one. Only the libc's own
// compiler is used; the character map holds the two characters it needs.
class TCommaLocale {
 public:
  TCommaLocale()
      : saved_(std::setlocale(LC_NUMERIC, nullptr)),
        folder_(fs::temp_directory_path() / ("vq-comma-locale-" + std::to_string(::getpid()))) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / "comma.src") << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                                            "grouping 3;3\nEND LC_NUMERIC\n";
    std::ofstream(folder_ / "comma.map") << "<code_set_name> COMMA\n<escape_char> /\n<mb_cur_max> 1\n<mb_cur_min> 1\n"
                                            "CHARMAP\n<U002C> /x2c\n<U002E> /x2e\nEND CHARMAP\n";
    // It warns of the categories left out and exits 1 all the same: the
    // compiled folder tells whether it worked.
    const std::string command = "localedef -c -i '" + (folder_ / "comma.src").string() + "' -f '" +
                                (folder_ / "comma.map").string() + "' '" + (folder_ / "comma").string() +
                                "' >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
    ::setenv("LOCPATH", folder_.c_str(), 1);
  }
  ~TCommaLocale() {
    std::setlocale(LC_NUMERIC, saved_.c_str());
    ::unsetenv("LOCPATH");
    fs::remove_all(folder_);
  }
  bool Built() const { return fs::exists(folder_ / "comma" / "LC_NUMERIC"); }

 private:
  std::string saved_;
  fs::path folder_;
};

TEST_F(OptionLanguageTest, RealsIgnoreACommaLocale) {
  TCommaLocale comma;
  ASSERT_TRUE(comma.Built()) << "localedef could not build a locale";
  ASSERT_NE(std::setlocale(LC_NUMERIC, "comma"), nullptr);
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  job->SetExtOption("aspect", "1.5");
  job->SetExtOption("muxdelay", "0.7");
  job->SetExtOption("r", "12.5");
  EXPECT_FLOAT_EQ(job->Fframe_aspect_ratio, 1.5f);
  EXPECT_FLOAT_EQ(job->Fmux_max_delay, 0.7f);
  EXPECT_EQ(av_cmp_q(job->Fframe_rate, AVRational{25, 2}), 0);
}

// ---- Parsers ----

TEST(OptionParsers, Numbers) {
  struct IntCase {
    const char* text;
    std::optional<int32_t> value;
  };
  for (const IntCase& c : std::vector<IntCase>{{"42", 42},
                                               {"  -42", -42},
                                               {"+7", 7},
                                               {"$ff", 255},
                                               {"0X1f", 31},
                                               {"-$10", -16},
                                               {"$FFFFFFFF", -1},
                                               {"2147483647", INT32_MAX},
                                               {"-2147483648", INT32_MIN},
                                               {"2147483648", std::nullopt},
                                               {"$100000000", std::nullopt},
                                               {"", std::nullopt},
                                               {"-", std::nullopt},
                                               {"$", std::nullopt},
                                               {"12 ", std::nullopt},
                                               {"1.0", std::nullopt},
                                               {"abc", std::nullopt}})
    EXPECT_EQ(ParseInt32(c.text), c.value) << c.text;
  EXPECT_EQ(ParseInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(ParseInt64("9223372036854775808"), std::nullopt);

  struct RealCase {
    const char* text;
    std::optional<double> value;
  };
  for (const RealCase& c : std::vector<RealCase>{{"0.5", 0.5},
                                                 {" 1e3 ", 1000},
                                                 {"+2", 2},
                                                 {"-.25", -0.25},
                                                 {"0,5", std::nullopt},
                                                 {"inf", std::nullopt},
                                                 {"nan", std::nullopt},
                                                 {"0x10", std::nullopt},
                                                 {"", std::nullopt},
                                                 {"1e999", std::nullopt}})
    EXPECT_EQ(ParseReal(c.text), c.value) << c.text;

  struct CCase {
    const char* text;
    int value;
    size_t end;
  };
  for (const CCase& c : std::vector<CCase>{{"12:3", 12, 2}, {"0x1A.", 26, 4}, {"010", 8, 3}, {"x", 0, 0}, {" -3", -3, 3},
                                           {"99999999999", INT_MAX, 11}}) {
    size_t pos = 0;
    EXPECT_EQ(ReadCNumber(c.text, pos), c.value) << c.text;
    EXPECT_EQ(pos, c.end) << c.text;
  }
}

TEST(OptionParsers, HookArguments) {
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += "a" + std::to_string(i) + " ";
  struct Case {
    std::string value;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"hook.so a|b c", {"hook.so a", "b c"}},
      {"hook.so  -x 1", {"hook.so", "-x", "1"}},
      {"||a||", {"a"}},
      {"", {""}},
      {"   ", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitHookArgs(c.value), c.args) << c.value;
  const std::vector<std::string> many = SplitHookArgs(seventy);
  ASSERT_EQ(many.size(), kMaxHookArgs);
  EXPECT_EQ(many.back(), "a63");
}

}  // namespace
