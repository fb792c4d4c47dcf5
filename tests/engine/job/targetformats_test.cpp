#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/job/ffmpegjob.h"
#include "tests/engine/job/filetestsupport.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/support/avptr.h"
#include "tests/support/mediagen.h"
#include "tests/support/testmedia.h"

namespace {

class TargetTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
};

int64_t IntOf(void* object, const char* name) {
  int64_t value = -1;
  if (object) ff::avutil.av_opt_get_int(object, name, 0, &value);
  return value;
}

std::string EntryOf(AVDictionary* dictionary, const char* name) {
  const AVDictionaryEntry* entry = ff::avutil.av_dict_get(dictionary, name, nullptr, 0);
  return entry ? entry->value : "-";
}

// What a target sets, in one line: container, codecs, picture; the video
// codec defaults; the audio codec defaults; audio; muxing; the MPEG-2 scan
// offset.
std::string Settings(TCustomFFmpeg& job) {
  TFFOptions& o = job.Options();
  AVCodecContext* video = o.avcodec_opts[AVMEDIA_TYPE_VIDEO];
  AVCodecContext* audio = o.avcodec_opts[AVMEDIA_TYPE_AUDIO];
  const char* pixFmt = ff::avutil.av_get_pix_fmt_name(job.Fframe_pix_fmt);
  char aspect[16];
  std::snprintf(aspect, sizeof aspect, "%.3f", double(job.Fframe_aspect_ratio));
  auto n = [](int64_t v) { return std::to_string(v); };
  return job.Flast_asked_format + " " + job.Fvideo_codec_name + " " + job.Faudio_codec_name + " " +
         n(job.Fframe_width) + "x" + n(job.Fframe_height) + " " + n(job.Fframe_rate.num) + "/" +
         n(job.Fframe_rate.den) + " " + (pixFmt ? pixFmt : "-") + " | v g=" + n(IntOf(video, "g")) +
         " b=" + n(IntOf(video, "b")) + " max=" + n(IntOf(video, "maxrate")) + " min=" + n(IntOf(video, "minrate")) +
         " buf=" + n(IntOf(video, "bufsize")) + " | a b=" + n(IntOf(audio, "b")) +
         " max=" + n(IntOf(audio, "maxrate")) + " buf=" + n(IntOf(audio, "bufsize")) + " | " +
         n(job.Faudio_sample_rate) + " " + n(job.Faudio_channels) + " " + aspect +
         " | pkt=" + n(IntOf(o.avformat_opts, "packetsize")) + " mux=" + EntryOf(o.format_opts, "muxrate") +
         " preload=" + n(std::llround(double(job.Fmux_preload) * 1e6)) +
         " | scan=" + EntryOf(o.video_opts, "scan_offset");
}

struct TargetCase {
  std::vector<std::pair<std::string, std::string>> before;
  std::string target;
  std::string settings;  // empty: refused with "Unknown target type"
  std::string log = "";
  std::string noLog = "";
};

// Nothing to guess the norm from: no input, no frame rate. The audio codec
// defaults keep the libraries' rate ("%b") and no video rate reaches them.
TEST_F(TargetTest, EachTargetSetsItsRowsForItsNorm) {
  const std::string untouched = " | a b=%b max=0 buf=0 | ";
  const std::vector<TargetCase> cases = {
      {{},
       "pal-dvd",
       "dvd mpeg2video ac3 720x576 25/1 yuv420p | v g=15 b=6000000 max=9000000 min=0 buf=1835008 | a b=448000 max=0 "
       "buf=0 | 48000 0 1.778 | pkt=2048 mux=10080000 preload=500000 | scan=-",
       "Assuming 16:9 for aspect ratio",
       "for target."},
      {{},
       "ntsc-vcd",
       "vcd mpeg1video mp2 352x240 30000/1001 - | v g=18 b=1150000 max=1150000 min=1150000 buf=327680 | a b=224000 "
       "max=0 buf=0 | 44100 2 1.333 | pkt=2324 mux=1411200 preload=440000 | scan=-",
       "Assuming 4:3 for aspect ratio"},
      {{},
       "film-dv",
       "dv   720x480 24000/1001 yuv411p | v g=12 b=%b max=0 min=0 buf=0" + untouched +
           "48000 2 0.000 | pkt=0 mux=- preload=500000 | scan=-",
       "",
       "aspect ratio"},
      {{},
       "pal-dv",
       "dv   720x576 25/1 yuv420p | v g=12 b=%b max=0 min=0 buf=0" + untouched +
           "48000 2 0.000 | pkt=0 mux=- preload=500000 | scan=-"},
      {{},
       "ntsc-dv50",
       "dv   720x480 30000/1001 yuv422p | v g=12 b=%b max=0 min=0 buf=0" + untouched +
           "48000 2 0.000 | pkt=0 mux=- preload=500000 | scan=-"},
      {{{"aspect", "4:3"}},
       "pal-svcd",
       "svcd mpeg2video mp2 480x576 25/1 yuv420p | v g=15 b=2040000 max=2516000 min=0 buf=1835008 | a b=224000 max=0 "
       "buf=0 | 44100 0 1.333 | pkt=2324 mux=- preload=500000 | scan=1",
       "",
       "aspect ratio"},
      {{{"ac", "6"}},
       "svcd",
       "svcd mpeg2video mp2 480x480 30000/1001 yuv420p | v g=18 b=2040000 max=2516000 min=0 buf=1835008 | a "
       "b=224000 max=0 buf=0 | 44100 6 1.333 | pkt=2324 mux=- preload=500000 | scan=1",
       "Assuming NTSC for target."},
      {{{"ac", "1"}},
       " svcd ",
       "svcd mpeg2video mp2 480x480 30000/1001 yuv420p | v g=18 b=2040000 max=2516000 min=0 buf=1835008 | a "
       "b=224000 max=0 buf=0 | 44100 2 1.333 | pkt=2324 mux=- preload=500000 | scan=1"},
      {{{"v", "0"}},
       "vcd",
       "vcd mpeg1video mp2 352x240 30000/1001 - | v g=18 b=1150000 max=1150000 min=1150000 "
       "buf=327680 | a b=224000 max=0 buf=0 | 44100 2 1.333 | pkt=2324 mux=1411200 "
       "preload=440000 | scan=-",
       "",
       "for target."},
      {{{"r", "25"}},
       "dvd",
       "dvd mpeg2video ac3 720x576 25/1 yuv420p | v g=15 b=6000000 max=9000000 min=0 "
       "buf=1835008 | a b=448000 max=0 buf=0 | 48000 0 1.778 | pkt=2048 mux=10080000 "
       "preload=500000 | scan=-",
       "Assuming PAL for target."},
      {{}, "PAL-dvd", "", "", "aspect ratio"},
      {{}, "pal-", "", "", "aspect ratio"},
      {{{"s", "640x480"}}, "cd", "", "Assuming NTSC for target.", "aspect ratio"},
  };
  for (const TargetCase& row : cases) {
    SCOPED_TRACE(row.target);
    TCustomFFmpeg job(2);
    for (const auto& [name, value] : row.before) job.SetExtOption(name, value);
    jobtest::LogCapture log;
    const std::string before = Settings(job);
    std::string refusal;
    try {
      job.SetExtOption("target", row.target);
    } catch (const FFmpegException& e) {
      refusal = e.what();
    }
    if (row.settings.empty()) {
      EXPECT_EQ(refusal, "Unknown target type");
      EXPECT_EQ(Settings(job), before);
    } else {
      EXPECT_EQ(refusal, "");
      std::string expected = row.settings;
      for (size_t at; (at = expected.find("%b")) != std::string::npos;)
        expected.replace(at, 2, std::to_string(job.Options().avcodec_opts[AVMEDIA_TYPE_DATA]->bit_rate));
      EXPECT_EQ(Settings(job), expected);
    }
    if (!row.log.empty()) {
      EXPECT_TRUE(log.Contains(row.log)) << log.All();
    }
    if (!row.noLog.empty()) {
      EXPECT_FALSE(log.Contains(row.noLog)) << log.All();
    }
  }
}

TEST_F(TargetTest, DirectCallTakesTheDefaultNormWhenNothingTells) {
  const struct {
    const char* defaultNorm;
    int height;
    int rateDen;
  } cases[] = {{"pal", 576, 1}, {"ntsc", 480, 1001}, {"film", 480, 1001}, {"", 576, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.defaultNorm);
    TCustomFFmpeg job(2);
    job.SetTarget("dvd", "auto", c.defaultNorm);
    EXPECT_EQ(job.Fframe_height, c.height);
    EXPECT_EQ(job.Fframe_rate.den, c.rateDen);
  }
}

// ---- The norm of the inputs ----

std::string MakeClip(const std::string& name, const std::string& codec, int rate, int base,
                     const std::string& format = "", int width = 64, int height = 48) {
  ClipRecipe recipe;
  recipe.format = format;
  recipe.videoCodec = codec;
  recipe.frameRate = rate;
  recipe.frameRateBase = base;
  recipe.width = width;
  recipe.height = height;
  recipe.duration = 0.3;
  recipe.withAudio = false;
  const std::string path = filetest::Folder() + "/" + name;
  std::string error;
  EXPECT_TRUE(WriteClip(recipe, path, error)) << error;
  return path;
}

TEST_F(TargetTest, TheInputsFrameRateTellsTheNorm) {
  const std::string mpeg2Ntsc = MakeClip("ntsc.mpg", "mpeg2video", 30000, 1001, "vob");
  const std::string h264Ntsc = MakeClip("ntsc.mp4", "libx264", 30000, 1001);
  const std::string h264Film = MakeClip("film.mp4", "libx264", 24000, 1001);
  const std::string pal = MakeClip("pal.avi", "mpeg4", 25, 1);
  const std::string other = MakeClip("other.avi", "mpeg4", 15, 1);
  const struct {
    std::vector<std::string> inputs;
    std::vector<std::pair<std::string, std::string>> before;
    const char* norm;  // the height of the DVD picture tells it
  } cases[] = {
      {{mpeg2Ntsc}, {}, "NTSC"}, {{h264Ntsc}, {}, "NTSC"},           {{h264Film}, {}, "NTSC"},
      {{pal}, {}, "PAL"},        {{other, h264Ntsc}, {}, "NTSC"},    {{other}, {}, "PAL"},
      {{}, {}, "PAL"},           {{h264Ntsc}, {{"r", "25"}}, "PAL"}, {{pal}, {{"r", "30000/1001"}}, "NTSC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.inputs) + " " + c.norm);
    TCustomFFmpeg job(4);
    for (const std::string& input : c.inputs) ASSERT_TRUE(job.OpenInputFile(input)) << job.LastErrMsg();
    for (const auto& [name, value] : c.before) job.SetExtOption(name, value);
    jobtest::LogCapture log;
    job.SetTarget("dvd", "auto", "pal");
    EXPECT_EQ(job.Fframe_height, std::string(c.norm) == "PAL" ? 576 : 480);
    EXPECT_TRUE(log.Contains(std::string("Assuming ") + c.norm + " for target.")) << log.All();
  }
}

// ---- What the opened output holds ----

struct OpenedTarget {
  const char* target;
  const char* muxer;
  int packetSize;
  int64_t muxRate;  // 0: the muxer's own
  int64_t preload;
  const char* video;
  int width, height;
  int64_t videoRate;
  bool scanOffset;
  const char* audio;
  int64_t audioRate;
  int sampleRate;
  double aspect;  // of the picture shown
};

TEST_F(TargetTest, TheOpenedOutputCarriesTheDiscSettingsAndConverts) {
  const OpenedTarget cases[] = {
      {"pal-vcd", "vcd", 2324, 1411200, 440000, "mpeg1video", 352, 288, 1150000, false, "mp2", 224000, 44100, 4.0 / 3},
      {"ntsc-svcd", "svcd", 2324, 0, 500000, "mpeg2video", 480, 480, 2040000, true, "mp2", 224000, 44100, 4.0 / 3},
      // The source's 4:3 picture stays 4:3 on the DVD.
      {"pal-dvd", "dvd", 2048, 10080000, 500000, "mpeg2video", 720, 576, 6000000, false, "ac3", 448000, 48000,
       4.0 / 3},
  };
  for (const OpenedTarget& c : cases) {
    SCOPED_TRACE(c.target);
    jobtest::LogCapture log;
    TCustomFFmpeg job(2);
    ASSERT_TRUE(job.OpenInputFile(TestMedia("av.avi"))) << job.LastErrMsg();
    job.SetExtOption("t", "0.5");
    job.SetExtOption("target", c.target);
    const std::string output = filetest::Folder() + "/" + c.target + ".mpg";
    ASSERT_EQ(job.OpenOutputFile(output, false), 1) << job.LastErrMsg();

    AVFormatContext* oc = job.Foutput_files[0];
    EXPECT_STREQ(oc->oformat->name, c.muxer);
    EXPECT_EQ(oc->packet_size, unsigned(c.packetSize));
    EXPECT_EQ(IntOf(oc->priv_data, "muxrate"), c.muxRate);
    EXPECT_EQ(IntOf(oc->priv_data, "preload"), c.preload);
    ASSERT_EQ(oc->nb_streams, 2u);
    for (unsigned i = 0; i < oc->nb_streams; ++i) {
      const AVCodecContext* ctx = job.Foutput_streams_for_file[0][i]->enc_ctx;
      const AVCodec* encoder = job.Foutput_streams_for_file[0][i]->enc;
      ASSERT_NE(encoder, nullptr);
      if (ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
        EXPECT_STREQ(encoder->name, c.video);
        EXPECT_EQ(std::make_pair(ctx->width, ctx->height), std::make_pair(c.width, c.height));
        EXPECT_EQ(ctx->bit_rate, c.videoRate);
        EXPECT_EQ(IntOf(ctx->priv_data, "scan_offset") == 1, c.scanOffset);
      } else {
        EXPECT_STREQ(encoder->name, c.audio);
        EXPECT_EQ(ctx->bit_rate, c.audioRate);
        EXPECT_EQ(ctx->sample_rate, c.sampleRate);
      }
    }

    job.StartConvert(false);
    EXPECT_FALSE(job.FatalException()) << job.FatalMessage();
    EXPECT_FALSE(log.Contains("VBV buffer size not set"));
    job.Cleanup();

    AVFormatContext* ic = nullptr;
    ASSERT_GE(ff::avformat.avformat_open_input(&ic, output.c_str(), nullptr, nullptr), 0);
    ff::avformat.avformat_find_stream_info(ic, nullptr);
    EXPECT_STREQ(ic->iformat->name, "mpeg");
    bool video = false;
    bool audio = false;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      const AVCodecParameters* par = ic->streams[i]->codecpar;
      const char* name = ff::avcodec.avcodec_get_name(par->codec_id);
      if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        video = true;
        EXPECT_STREQ(name, c.video);
        EXPECT_EQ(std::make_pair(par->width, par->height), std::make_pair(c.width, c.height));
        const double aspect = av_q2d(par->sample_aspect_ratio) * par->width / par->height;
        EXPECT_NEAR(aspect, c.aspect, 0.02 * c.aspect);
      } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        audio = true;
        EXPECT_STREQ(name, c.audio);
        EXPECT_EQ(par->sample_rate, c.sampleRate);
      }
    }
    EXPECT_TRUE(video && audio);
    ff::avformat.avformat_close_input(&ic);
  }
}

// ---- The aspect a disc is flagged with ----

// The shape the output's pictures are shown in.
double ShownAspect(const std::string& path) {
  AVFormatContext* ic = nullptr;
  if (ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return 0;
  ff::avformat.avformat_find_stream_info(ic, nullptr);
  double aspect = 0;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->height > 0)
      aspect = av_q2d(par->sample_aspect_ratio) * par->width / par->height;
  }
  ff::avformat.avformat_close_input(&ic);
  return aspect;
}

// Converts source to output with the options in order; the shape the
// output's pictures are shown in, 0 when the job did not run.
double ConvertedAspect(const std::string& source, const std::string& output,
                       const std::vector<std::pair<std::string, std::string>>& options) {
  TCustomFFmpeg job(2);
  if (!job.OpenInputFile(source)) {
    ADD_FAILURE() << job.LastErrMsg();
    return 0;
  }
  for (const auto& [name, value] : options) job.SetExtOption(name, value);
  if (job.OpenOutputFile(output, false) != 1) {
    ADD_FAILURE() << job.LastErrMsg();
    return 0;
  }
  job.StartConvert(false);
  EXPECT_FALSE(job.FatalException()) << job.FatalMessage();
  job.Cleanup();
  return ShownAspect(output);
}

double DiscRatio(const std::string& ratio) {
  return ratio == "4:3" ? 4.0 / 3 : 16.0 / 9;
}

// Without an asked aspect a DVD or SVCD takes whichever of 4:3 and 16:9 is
// nearer the shape the source is shown in; a Video CD knows only 4:3.
TEST_F(TargetTest, AnUnaskedDiscAspectFollowsTheSourcesShape) {
  struct Source {
    const char* name;
    int width, height;
    AVRational sampleAspect;
    bool turned;  // a quarter turn by its display matrix
  };
  const Source square43{"square43.mkv", 64, 48, {0, 1}, false};
  const Source square169{"square169.mkv", 128, 72, {0, 1}, false};
  const Source anamorphic43{"anamorphic43.mkv", 90, 72, {16, 15}, false};  // PAL 4:3
  const Source anamorphic169{"anamorphic169.mkv", 90, 72, {64, 45}, false};  // PAL 16:9
  const Source turned169{"turned169.mp4", 128, 72, {0, 1}, true};            // shown 9:16
  const struct {
    Source source;
    const char* target;
    const char* asked;  // empty: none
    const char* ratio;
  } cases[] = {
      {square43, "pal-dvd", "", "4:3"},         {square43, "ntsc-svcd", "", "4:3"},
      {square169, "pal-dvd", "", "16:9"},       {square169, "ntsc-svcd", "", "16:9"},
      {anamorphic43, "pal-dvd", "", "4:3"},     {anamorphic43, "ntsc-svcd", "", "4:3"},
      {anamorphic169, "pal-dvd", "", "16:9"},   {anamorphic169, "ntsc-svcd", "", "16:9"},
      {turned169, "pal-dvd", "", "4:3"},        {square169, "pal-vcd", "", "4:3"},
      {square169, "pal-dvd", "4:3", "4:3"},     {square43, "ntsc-svcd", "16:9", "16:9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source.name) + " " + c.target + " " + c.asked);
    ClipRecipe recipe;
    recipe.width = c.source.width;
    recipe.height = c.source.height;
    recipe.sampleAspect = c.source.sampleAspect;
    if (c.source.turned) recipe.displayMatrix = {0, 65536, 0, -65536, 0, 0, 0, 0, 1 << 30};
    recipe.duration = 0.2;
    recipe.withAudio = false;
    const std::string source = filetest::Folder() + "/" + c.source.name;
    std::string error;
    ASSERT_TRUE(WriteClip(recipe, source, error)) << error;

    jobtest::LogCapture log;
    std::vector<std::pair<std::string, std::string>> options;
    if (*c.asked) options.emplace_back("aspect", c.asked);
    options.emplace_back("target", c.target);
    const double expected = DiscRatio(c.ratio);
    EXPECT_NEAR(ConvertedAspect(source, filetest::Folder() + "/aspect.mpg", options), expected, 0.02 * expected);
    if (*c.asked) {
      EXPECT_FALSE(log.Contains("for aspect ratio")) << log.All();
    } else {
      EXPECT_TRUE(log.Contains(std::string("Assuming ") + c.ratio + " for aspect ratio")) << log.All();
    }
  }
}

// An MKV holding the video of each source in turn, the track defaultTrack
// marked as the one to play and no other.
void WriteVideoTracks(const std::vector<std::string>& sources, size_t defaultTrack, const std::string& path) {
  AVFormatContext* raw = nullptr;
  ASSERT_GE(ff::avformat.avformat_alloc_output_context2(&raw, nullptr, "matroska", path.c_str()), 0);
  const OutputPtr out(raw);
  std::vector<InputPtr> inputs;
  for (size_t t = 0; t < sources.size(); ++t) {
    AVFormatContext* ic = nullptr;
    ASSERT_GE(ff::avformat.avformat_open_input(&ic, sources[t].c_str(), nullptr, nullptr), 0) << sources[t];
    inputs.emplace_back(ic);
    ASSERT_GE(ff::avformat.avformat_find_stream_info(ic, nullptr), 0);
    AVStream* st = ff::avformat.avformat_new_stream(out.get(), nullptr);
    ASSERT_NE(st, nullptr);
    ASSERT_GE(ff::avcodec.avcodec_parameters_copy(st->codecpar, ic->streams[0]->codecpar), 0);
    st->codecpar->codec_tag = 0;
    st->sample_aspect_ratio = ic->streams[0]->sample_aspect_ratio;
    st->time_base = ic->streams[0]->time_base;
    st->disposition = t == defaultTrack ? AV_DISPOSITION_DEFAULT : 0;
  }
  ASSERT_GE(ff::avformat.avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(ff::avformat.avformat_write_header(out.get(), nullptr), 0);
  const PacketPtr packet(ff::avcodec.av_packet_alloc());
  for (size_t t = 0; t < inputs.size(); ++t) {
    while (ff::avformat.av_read_frame(inputs[t].get(), packet.get()) >= 0) {
      ff::avcodec.av_packet_rescale_ts(packet.get(), inputs[t]->streams[0]->time_base, out->streams[t]->time_base);
      packet->stream_index = int(t);
      packet->pos = -1;
      ASSERT_GE(ff::avformat.av_interleaved_write_frame(out.get(), packet.get()), 0);
    }
  }
  ASSERT_GE(ff::avformat.av_write_trailer(out.get()), 0);
}

std::string MakeShapeClip(const std::string& name, int width, int height) {
  return MakeClip(name, "mpeg4", 25, 1, "matroska", width, height);
}

// The disc is made from one video track (the one "map" names, else the
// default track) and flagged by that track's shape, whichever track comes
// first; a cover's shape is the artwork's and leaves the disc's own ratio.
TEST_F(TargetTest, AnUnaskedDiscAspectFollowsTheTrackTheDiscIsMadeFrom) {
  const std::string square43 = MakeShapeClip("track43.mkv", 64, 48);
  const std::string square169 = MakeShapeClip("track169.mkv", 128, 72);
  const std::string first43 = filetest::Folder() + "/first43.mkv";
  const std::string first169 = filetest::Folder() + "/first169.mkv";
  WriteVideoTracks({square43, square169}, 1, first43);
  WriteVideoTracks({square169, square43}, 1, first169);

  ClipRecipe cover;
  cover.format = "mp3";
  cover.duration = 0.3;
  cover.width = 64;
  cover.height = 48;
  cover.videoCodec = "mjpeg";
  cover.pixelFormat = AV_PIX_FMT_YUVJ420P;
  cover.coverPicture = true;
  cover.audioCodec = "libmp3lame";
  const std::string song = filetest::Folder() + "/cover43.mp3";
  std::string error;
  ASSERT_TRUE(WriteClip(cover, song, error)) << error;

  const struct {
    const std::string& source;
    const char* target;
    const char* map;  // the video track asked for; empty for none
    const char* ratio;
  } cases[] = {
      {first43, "pal-dvd", "", "16:9"},      {first43, "ntsc-svcd", "", "16:9"},
      {first169, "pal-dvd", "", "4:3"},      {first169, "ntsc-svcd", "", "4:3"},
      {first43, "pal-dvd", "0:0", "4:3"},    {first169, "ntsc-svcd", "0:0", "16:9"},
      {song, "pal-dvd", "", "16:9"},         {song, "ntsc-svcd", "", "4:3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " " + c.target + " " + c.map);
    jobtest::LogCapture log;
    std::vector<std::pair<std::string, std::string>> options = {{"target", c.target}};
    if (*c.map) options.emplace_back("map", c.map);
    const double expected = DiscRatio(c.ratio);
    EXPECT_NEAR(ConvertedAspect(c.source, filetest::Folder() + "/tracks.mpg", options), expected, 0.02 * expected);
    EXPECT_EQ(log.CountOf("for aspect ratio"), 1) << log.All();
    EXPECT_TRUE(log.Contains(std::string("Assuming ") + c.ratio + " for aspect ratio")) << log.All();
  }
}

}  // namespace
