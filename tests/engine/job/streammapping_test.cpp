#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/job/ffmpegjob.h"
#include "engine/services/growarray.h"
#include "engine/services/interruptlist.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/support/testmedia.h"

namespace fs = std::filesystem;
using jobtest::LogCapture;

namespace {

struct InStream {
  AVMediaType type;
  int64_t frames = 10;
  int program = 0;
  bool discardAll = false;
  bool defaultTrack = false;
  bool cover = false;
};

struct OutStream {
  AVMediaType type;
  AVCodecID codec = AV_CODEC_ID_NONE;
  bool copy = true;
};

// A job with hand-made inputs (format contexts with streams, no file behind
// them) and outputs made the way the output-file code makes them.
class StreamSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    job = std::make_unique<TCustomFFmpeg>(8);
  }
  void TearDown() override {
    job->FreeStreams();
    job.reset();
  }

  int AddInput(const std::vector<InStream>& streams) {
    AVFormatContext* ic = ff::avformat.avformat_alloc_context();
    const int fileIndex = job->Fnb_input_files;
    auto file = std::make_unique<TAVInputFile>();
    file->ctx = ic;
    file->ist_index = job->Fnb_input_streams;
    file->nb_streams = int(streams.size());
    for (const InStream& s : streams) {
      AVStream* st = ff::avformat.avformat_new_stream(ic, nullptr);
      AVCodecParameters* par = st->codecpar;
      par->codec_type = s.type;
      if (s.type == AVMEDIA_TYPE_VIDEO) {
        par->width = 64;
        par->height = 48;
        par->format = AV_PIX_FMT_YUV420P;
      } else if (s.type == AVMEDIA_TYPE_AUDIO) {
        par->sample_rate = 44100;
        par->format = AV_SAMPLE_FMT_FLTP;
        ff::avutil.av_channel_layout_default(&par->ch_layout, 2);
      }
      if (s.discardAll) st->discard = AVDISCARD_ALL;
      if (s.defaultTrack) st->disposition |= AV_DISPOSITION_DEFAULT;
      if (s.cover) st->disposition |= AV_DISPOSITION_ATTACHED_PIC;
      if (s.program) {
        ff::avformat.av_new_program(ic, s.program);
        ff::avformat.av_program_add_stream_index(ic, s.program, unsigned(st->index));
      }
      AddInputStream(fileIndex, st, s.frames);
    }
    job->Finput_files.push_back(std::move(file));
    ++job->Fnb_input_files;
    return fileIndex;
  }

  // An input opened from a file, with records as the input-file code makes them.
  void AddOpenedInput(const std::string& path) {
    AVFormatContext* ic = nullptr;
    ASSERT_EQ(ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr), 0) << path;
    ASSERT_GE(ff::avformat.avformat_find_stream_info(ic, nullptr), 0);
    auto file = std::make_unique<TAVInputFile>();
    file->ctx = ic;
    file->ist_index = job->Fnb_input_streams;
    file->nb_streams = int(ic->nb_streams);
    for (unsigned i = 0; i < ic->nb_streams; ++i) AddInputStream(job->Fnb_input_files, ic->streams[i], 10);
    job->Finput_files.push_back(std::move(file));
    ++job->Fnb_input_files;
  }

  void AddInputStream(int fileIndex, AVStream* st, int64_t frames) {
    auto ist = std::make_unique<TAVInputStream>();
    ist->file_index = fileIndex;
    ist->st = st;
    ist->discard = 1;
    ist->probe_frames = frames;
    job->Finput_streams.push_back(std::move(ist));
    ++job->Fnb_input_streams;
  }

  AVFormatContext* AddOutput(const char* format, const std::vector<OutStream>& streams) {
    AVFormatContext* oc = nullptr;
    ff::avformat.avformat_alloc_output_context2(&oc, nullptr, format, "out");
    EXPECT_NE(oc, nullptr) << format;
    const int fileIndex = job->Fnb_output_files;
    job->Foutput_files[size_t(fileIndex)] = oc;
    ++job->Fnb_output_files;
    for (const OutStream& s : streams) AddOutputStream(oc, fileIndex, s);
    return oc;
  }

  TAVOutputStream* AddOutputStream(AVFormatContext* oc, int fileIndex, const OutStream& s) {
    AVStream* st = ff::avformat.avformat_new_stream(oc, nullptr);
    TAVOutputStream* ost = job->NewOutputStreamRecord(oc, fileIndex);
    ost->enc = s.codec != AV_CODEC_ID_NONE ? ff::avcodec.avcodec_find_encoder(s.codec) : nullptr;
    ost->enc_ctx = ff::avcodec.avcodec_alloc_context3(ost->enc);
    ost->enc_ctx->codec_type = s.type;
    ost->enc_ctx->codec_id = s.codec;
    ost->stream_copy = s.copy;
    ff::avcodec.avcodec_parameters_from_context(st->codecpar, ost->enc_ctx);
    return ost;
  }

  TAVOutputStream* Ost(int file, int stream) {
    return job->Foutput_streams_for_file[size_t(file)][size_t(stream)].get();
  }
  AVStream* InSt(int index) { return job->Finput_streams[size_t(index)]->st; }

  // The message of the set-up's refusal, or "" when it passed.
  std::string Prepare() {
    try {
      job->PrepareOutputStreams();
    } catch (const FFmpegException& e) {
      return e.what();
    }
    return "";
  }

  std::unique_ptr<TCustomFFmpeg> job;
};

// ---- mapping ----

constexpr AVMediaType V = AVMEDIA_TYPE_VIDEO;
constexpr AVMediaType A = AVMEDIA_TYPE_AUDIO;
constexpr AVMediaType D = AVMEDIA_TYPE_DATA;

struct MapCase {
  const char* name;
  std::vector<std::vector<InStream>> inputs;
  std::vector<std::vector<AVMediaType>> outputs;  // one output file each; join: slots of one file
  std::vector<TAVStreamMap> maps;
  int programId = 0;
  bool join = false;
  std::vector<int> sources;  // per output stream in table order
  std::string error;
};

class MappingTest : public StreamSetupTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(MappingTest, ChoosesSourceOrRefuses) {
  const MapCase& c = GetParam();
  for (const auto& input : c.inputs) AddInput(input);
  if (c.join) {
    // Join mode: later slots share slot 0's container and clone its records.
    AVFormatContext* oc = AddOutput("avi", {{c.outputs[0][0]}});
    for (size_t k = 1; k < c.outputs.size(); ++k) {
      const int slot = job->Fnb_output_files++;
      job->Foutput_files[size_t(slot)] = oc;
      TAVOutputStream* clone = job->NewOutputStreamRecord(oc, slot);
      clone->owner = Ost(0, 0);
      clone->stream_copy = true;
    }
    job->FJoinMode = true;
  } else {
    for (const auto& output : c.outputs) {
      std::vector<OutStream> streams;
      for (AVMediaType type : output) streams.push_back({type});
      AddOutput("avi", streams);
    }
  }
  job->Fstream_maps = c.maps;
  job->Fnb_stream_maps = int(c.maps.size());
  job->Fopt_programid = c.programId;

  EXPECT_EQ(Prepare(), c.error);
  if (!c.error.empty()) return;
  ASSERT_EQ(job->Fnb_ostreams, int(c.sources.size()));
  for (size_t n = 0; n < c.sources.size(); ++n) {
    const TAVOutputStream* ost = job->Fost_table[n];
    EXPECT_EQ(ost->source_index, c.sources[n]) << "output stream " << n;
    EXPECT_EQ(job->Finput_streams[size_t(ost->source_index)]->discard, 0);
    EXPECT_EQ(ost->show_fps, 1);
    if (c.maps.empty()) {
      EXPECT_EQ(ost->sync_ist, job->Finput_streams[size_t(ost->source_index)].get());
    }
  }
}

const MapCase kMapCases[] = {
    {"VideoAndAudio", {{{V}, {A}}}, {{V, A}}, {}, 0, false, {0, 1}, ""},
    {"EqualAudioTracksTakeTheFirst", {{{A}, {A}}}, {{A}}, {}, 0, false, {0}, ""},
    {"EmptyFirstTrackIsPassedOver", {{{A, 0}, {A, 10}}}, {{A}}, {}, 0, false, {1}, ""},
    {"TwoOutputsNeedTheEmptyTrackToo", {{{A, 0}, {A, 10}}}, {{A, A}}, {}, 0, false, {0, 1}, ""},
    {"UsedStreamIsTakenAgainAsLastResort", {{{A}, {V}}}, {{A, A}}, {}, 0, false, {0, 0}, ""},
    {"DiscardedLibraryStreamIsSkipped", {{{V, 10, 0, true}, {V}}}, {{V}}, {}, 0, false, {1}, ""},
    {"NoStreamOfTheType", {{{A}}}, {{V}}, {}, 0, false, {},
     "Could not find input stream matching output stream #0.0 (Video)"},
    {"MapsCountDiffers", {{{V}, {A}}}, {{V, A, A}}, {{0, 0, 0, 0}, {0, 1, 0, 1}}, 0, false, {},
     "Number of stream maps must match number of output streams"},
    {"MapToMissingStream", {{{V}, {A}}}, {{V}}, {{0, 5, 0, 0}}, 0, false, {}, "Could not find input stream #0.5"},
    {"MapToMissingFile", {{{V}, {A}}}, {{V}}, {{1, 0, 0, 0}}, 0, false, {}, "Could not find input stream #1.0"},
    {"BadSyncStream", {{{V}, {A}}}, {{V}}, {{0, 0, 0, 7}}, 0, false, {}, "Could not find sync stream #0.7"},
    {"TypeMismatch", {{{V}, {A}}}, {{V}}, {{0, 1, 0, 1}}, 0, false, {},
     "Codec type mismatch for mapping #0.1 (Audio) -> #0.0 (Video)"},
    {"MapsSwapStreams", {{{V}, {V}}}, {{V, V}}, {{0, 1, 0, 1}, {0, 0, 0, 1}}, 0, false, {1, 0}, ""},
    {"ProgramIdSelects", {{{V, 10, 1}, {V, 10, 2}}}, {{V}}, {}, 2, false, {1}, ""},
    {"UnknownProgramHasNoFallback", {{{V, 10, 1}}}, {{V}}, {}, 3, false, {},
     "Could not find input stream matching output stream #0.0 (Video)"},
    {"WithoutJoinSecondOutputTakesNextStream", {{{V}, {V}}, {{V}}}, {{V}, {V}}, {}, 0, false, {0, 1}, ""},
    {"JoinTakesTheStreamOfTheSameFile", {{{V}, {V}}, {{V}}}, {{V}, {V}}, {}, 0, true, {0, 2}, ""},
    // A default track goes first, whatever the probe counted; further outputs
    // of the type choose among the other tracks.
    {"DefaultTrackGoesFirst", {{{A, 10}, {A, 6, 0, false, true}}}, {{A}}, {}, 0, false, {1}, ""},
    {"DefaultTrackGoesFirstFromTheFront", {{{A, 6, 0, false, true}, {A, 10}}}, {{A}}, {}, 0, false, {0}, ""},
    {"FurtherOutputsChooseAmongTheOthers", {{{A, 10}, {A, 6, 0, false, true}, {A, 8}}}, {{A}, {A}}, {}, 0, false,
     {1, 0}, ""},
    {"EmptyDefaultTrackIsNotPreferred", {{{A, 0, 0, false, true}, {A, 10}}}, {{A}}, {}, 0, false, {1}, ""},
    {"EveryTrackDefaultLeavesTheCount", {{{A, 6, 0, false, true}, {A, 10, 0, false, true}}}, {{A}}, {}, 0, false,
     {1}, ""},
    {"CoverMarkedDefaultIsNoChoice", {{{V, 10}, {V, 1, 0, false, true, true}}}, {{V}}, {}, 0, false, {0}, ""},
    {"ProgramIdLeavesTheDefaultTrack", {{{A, 10, 1}, {A, 6, 1, false, true}}}, {{A}}, {}, 1, false, {0}, ""},
    {"JoinLeavesTheDefaultTrack", {{{A, 10}, {A, 6, 0, false, true}}, {{A}}}, {{A}, {A}}, {}, 0, true, {0, 2}, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, MappingTest, ::testing::ValuesIn(kMapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamSetupTest, MapsWithSyncStreamSetSyncInput) {
  AddInput({{V}, {A}});
  AddOutput("avi", {{V}});
  job->Fstream_maps = {{0, 0, 0, 1}};
  job->Fnb_stream_maps = 1;
  ASSERT_EQ(Prepare(), "");
  EXPECT_EQ(Ost(0, 0)->sync_ist, job->Finput_streams[1].get());
}

TEST_F(StreamSetupTest, OutputWithoutStreamsIsRefusedUnlessItsFormatNeedsNone) {
  AddInput({{V}});
  AddOutput("mp4", {});
  EXPECT_EQ(Prepare(), "Output file #0 does not contain any stream");

  // A container that may have no streams passes; patch the flag onto a copy of
  // a real muxer so the test does not hang on which muxers carry it.
  AVOutputFormat noStreams = *job->Foutput_files[0]->oformat;
  noStreams.flags |= AVFMT_NOSTREAMS;
  job->Foutput_files[0]->oformat = &noStreams;
  EXPECT_EQ(Prepare(), "");
  EXPECT_EQ(job->Fnb_ostreams, 0);
  job->FreeStreams();
  job->Cleanup();
}

// ---- encoder choices ----

TEST_F(StreamSetupTest, ChooseSampleRateTakesTheClosestEarlierOnATie) {
  static const int rates[] = {44100, 48000, 0};
  AVCodec codec{};
  codec.name = "fake";
  codec.supported_samplerates = rates;
  struct Case {
    int asked, chosen;
    bool warns;
  };
  for (const Case& c : {Case{32000, 44100, true}, Case{46050, 44100, true}, Case{48000, 48000, false}}) {
    LogCapture log;
    AVCodecContext ctx{};
    ctx.sample_rate = c.asked;
    job->ChooseSampleRate(&ctx, &codec);
    EXPECT_EQ(ctx.sample_rate, c.chosen) << c.asked;
    EXPECT_EQ(log.Contains("Requested sampling rate unsupported using closest supported (" +
                           std::to_string(c.chosen) + ")"),
              c.warns)
        << c.asked;
  }
}

TEST_F(StreamSetupTest, ChooseSampleFmtTakesTheFirstListedAndWarns) {
  static const AVSampleFormat formats[] = {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
  AVCodec codec{};
  codec.name = "fake";
  codec.sample_fmts = formats;
  {
    LogCapture log;
    AVCodecContext ctx{};
    ctx.sample_fmt = AV_SAMPLE_FMT_S16;
    job->ChooseSampleFmt(&ctx, &codec);
    EXPECT_EQ(ctx.sample_fmt, AV_SAMPLE_FMT_S16);
    EXPECT_FALSE(log.Contains("Incompatible"));
  }
  {
    LogCapture log;
    AVCodecContext ctx{};
    ctx.sample_fmt = AV_SAMPLE_FMT_DBL;
    job->ChooseSampleFmt(&ctx, &codec);
    EXPECT_EQ(ctx.sample_fmt, AV_SAMPLE_FMT_FLTP);
    EXPECT_TRUE(log.Contains("Incompatible sample format \"dbl\" for codec \"fake\", auto-selecting format \"fltp\""));
    EXPECT_FALSE(log.Contains("lossless"));
  }
  {
    LogCapture log;
    static const AVSampleFormat s16[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
    codec.sample_fmts = s16;
    codec.capabilities = AV_CODEC_CAP_LOSSLESS;
    AVCodecContext ctx{};
    ctx.sample_fmt = AV_SAMPLE_FMT_S32;
    job->ChooseSampleFmt(&ctx, &codec);
    EXPECT_EQ(ctx.sample_fmt, AV_SAMPLE_FMT_S16);
    EXPECT_TRUE(log.Contains("Convertion will not be lossless"));
  }
}

TEST_F(StreamSetupTest, ChoosePixelFmtUsesTheLaxJpegListBelowStrictCompliance) {
  const AVCodec* mjpeg = ff::avcodec.avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  ASSERT_NE(mjpeg, nullptr);
  struct Case {
    int strict;
    AVPixelFormat asked, chosen;
  };
  for (const Case& c : {Case{FF_COMPLIANCE_UNOFFICIAL, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUVJ420P},
                        Case{FF_COMPLIANCE_UNOFFICIAL, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P},
                        Case{FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ444P},
                        Case{FF_COMPLIANCE_NORMAL, AV_PIX_FMT_RGB24, AV_PIX_FMT_YUVJ420P}}) {
    LogCapture log;
    AVCodecContext ctx{};
    ctx.strict_std_compliance = c.strict;
    ctx.pix_fmt = c.asked;
    job->ChoosePixelFmt(&ctx, mjpeg);
    EXPECT_EQ(ctx.pix_fmt, c.chosen) << c.strict << " " << c.asked;
    EXPECT_EQ(log.Contains("Incompatible pixel format"), c.asked != c.chosen);
  }
}

AVChannelLayout Layout(uint64_t mask) {
  AVChannelLayout layout{};
  ff::avutil.av_channel_layout_from_mask(&layout, mask);
  return layout;
}

TEST_F(StreamSetupTest, ChooseChannelLayoutTakesTheNearestListedLayout) {
  const AVChannelLayout layouts[] = {Layout(AV_CH_LAYOUT_MONO), Layout(AV_CH_LAYOUT_STEREO), AVChannelLayout{}};
  AVCodec codec{};
  codec.name = "two-channel";
  codec.ch_layouts = layouts;
  struct Case {
    uint64_t asked, chosen;
  };
  for (const Case& c : {Case{AV_CH_LAYOUT_STEREO_DOWNMIX, AV_CH_LAYOUT_STEREO}, Case{AV_CH_LAYOUT_MONO, AV_CH_LAYOUT_MONO},
                        Case{AV_CH_LAYOUT_QUAD, AV_CH_LAYOUT_STEREO}, Case{AV_CH_LAYOUT_5POINT1, AV_CH_LAYOUT_STEREO}}) {
    LogCapture log;
    AVCodecContext ctx{};
    ctx.ch_layout = Layout(c.asked);
    job->ChooseChannelLayout(&ctx, &codec);
    const AVChannelLayout chosen = Layout(c.chosen);
    EXPECT_EQ(ff::avutil.av_channel_layout_compare(&ctx.ch_layout, &chosen), 0) << c.asked;
    // A layout of the same count is taken silently.
    EXPECT_EQ(log.Contains("Incompatible channel layout"), __builtin_popcountll(c.asked) != 2 && c.asked != c.chosen)
        << c.asked;
  }
}

TEST_F(StreamSetupTest, UnspecifiedStereoBecomesDefaultStereoAndAacOpens) {
  AddInput({{A}});
  ff::avutil.av_channel_layout_uninit(&InSt(0)->codecpar->ch_layout);
  InSt(0)->codecpar->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
  InSt(0)->codecpar->ch_layout.nb_channels = 2;
  AddOutput("matroska", {{A, AV_CODEC_ID_AAC, false}});
  ASSERT_EQ(Prepare(), "");

  TAVOutputStream* ost = Ost(0, 0);
  const AVChannelLayout stereo = Layout(AV_CH_LAYOUT_STEREO);
  EXPECT_EQ(ff::avutil.av_channel_layout_compare(&ost->enc_ctx->ch_layout, &stereo), 0);
  EXPECT_EQ(ost->enc_ctx->sample_rate, 44100);
  EXPECT_EQ(ost->enc_ctx->time_base.den, 44100);
  EXPECT_NE(ost->fifo, nullptr);
  EXPECT_EQ(ost->encoding_needed, 1);
  EXPECT_EQ(job->Finput_streams[0]->decoding_needed, 1);
  EXPECT_EQ(ff::avcodec.avcodec_open2(ost->enc_ctx, ost->enc, nullptr), 0);
}

// ---- encoding set-up ----

TEST_F(StreamSetupTest, VideoEncodingTakesInputParametersAndDefaultRate) {
  AddInput({{V}});
  AddOutput("avi", {{V, AV_CODEC_ID_MPEG4, false}});
  ASSERT_EQ(Prepare(), "");
  const AVCodecContext* ctx = Ost(0, 0)->enc_ctx;
  EXPECT_EQ(ctx->width, 64);
  EXPECT_EQ(ctx->height, 48);
  EXPECT_EQ(ctx->pix_fmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(ctx->time_base.num, 1);
  EXPECT_EQ(ctx->time_base.den, 25);
  EXPECT_EQ(Ost(0, 0)->video_resample, 0);
  EXPECT_EQ(Ost(0, 0)->encoding_needed, 1);
  // The muxer sees the chosen parameters before the encoder opens.
  EXPECT_EQ(job->Foutput_files[0]->streams[0]->codecpar->width, 64);
}

TEST_F(StreamSetupTest, ListedFrameRatesWinUnlessForced) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force);
    job = std::make_unique<TCustomFFmpeg>(8);
    AddInput({{V}});
    AddOutput("avi", {{V, AV_CODEC_ID_MPEG1VIDEO, false}});
    Ost(0, 0)->frame_rate = {26, 1};
    job->Fforce_fps = force;
    ASSERT_EQ(Prepare(), "");
    EXPECT_EQ(Ost(0, 0)->frame_rate.num, force ? 26 : 25);
    EXPECT_EQ(Ost(0, 0)->enc_ctx->time_base.den, force ? 26 : 25);
  }
}

TEST_F(StreamSetupTest, VeryHighFrameRateWarnsForMuxersWithoutVariableRate) {
  struct Case {
    const char* format;
    int vsync;
    bool warns;
  };
  for (const Case& c : {Case{"avi", -1, true}, Case{"avi", 0, false}, Case{"matroska", -1, false},
                        Case{"matroska", 1, true}}) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.vsync));
    job = std::make_unique<TCustomFFmpeg>(8);
    AddInput({{V}});
    AddOutput(c.format, {{V, AV_CODEC_ID_MPEG4, false}});
    Ost(0, 0)->frame_rate = {2000, 1};
    job->Fvideo_sync_method = c.vsync;
    LogCapture log;
    ASSERT_EQ(Prepare(), "");
    EXPECT_EQ(log.Contains("Frame rate very high for a muxer not effciciently supporting it."), c.warns);
  }
}

TEST_F(StreamSetupTest, FilterGraphFailureIsReported) {
  struct Case {
    bool succeeds;
    const char* lastError;
    const char* expected;
  };
  for (const Case& c : {Case{false, "No such filter: 'nofilter'", "Error opening filters: No such filter: 'nofilter'"},
                        Case{false, "", "Error opening filters!"}, Case{true, "", ""}}) {
    job = std::make_unique<TCustomFFmpeg>(8);
    AddInput({{V}});
    AddOutput("avi", {{V, AV_CODEC_ID_MPEG4, false}});
    job->FLastErrMsg = "stale";
    job->FEnableFilter = true;
    int calls = 0;
    job->ConfigureVideoFilters = [&](TAVOutputStream* ost) {
      ++calls;
      EXPECT_EQ(ost, Ost(0, 0));
      EXPECT_EQ(job->FLastErrMsg, "") << "cleared before the graph is built";
      job->FLastErrMsg = c.lastError;
      return c.succeeds;
    };
    EXPECT_EQ(Prepare(), c.expected);
    EXPECT_EQ(calls, 1);
  }
}

TEST_F(StreamSetupTest, EncodingRefusals) {
  // No encoder and no input format: nothing can name the pixel format.
  AddInput({{V}, {D}});
  InSt(0)->codecpar->format = AV_PIX_FMT_NONE;
  AddOutput("avi", {{V, AV_CODEC_ID_NONE, false}});
  EXPECT_EQ(Prepare(), "Video pixel format is unknown, stream cannot be encoded");

  job = std::make_unique<TCustomFFmpeg>(8);
  AddInput({{D}});
  AddOutput("matroska", {{D, AV_CODEC_ID_NONE, false}});
  EXPECT_EQ(Prepare(), "invalid codec_type of output stream");
}

TEST_F(StreamSetupTest, AudioWhoseRateOrChannelsAreUnknownIsRefusedBeforeItsFifo) {
  for (const bool noRate : {true, false}) {
    SCOPED_TRACE(noRate ? "0 Hz" : "0 channels");
    job = std::make_unique<TCustomFFmpeg>(8);
    AddInput({{A}});
    AVCodecParameters* par = InSt(0)->codecpar;
    if (noRate)
      par->sample_rate = 0;
    else
      ff::avutil.av_channel_layout_uninit(&par->ch_layout);
    AddOutput("wav", {{A, AV_CODEC_ID_PCM_S16LE, false}});
    EXPECT_EQ(Prepare(), "Error while opening decoder for input stream #0.0 (Audio)");
    EXPECT_EQ(Ost(0, 0)->fifo, nullptr);
  }
}

// A damaged header can put any number into an enumeration field; under the
// undefined-behaviour sanitizer a read of it as its type is the fault.
TEST_F(StreamSetupTest, AChromaLocationOutsideItsEnumerationBecomesUnspecified) {
  const int wild = 33;
  for (const bool withDecoder : {false, true}) {
    SCOPED_TRACE(withDecoder ? "decoder context" : "stream parameters");
    job = std::make_unique<TCustomFFmpeg>(8);
    AddInput({{V}});
    AVStream* st = InSt(0);
    if (withDecoder) {
      AVCodecContext*& dec = job->Finput_streams[0]->dec_ctx;
      dec = ff::avcodec.avcodec_alloc_context3(nullptr);
      ASSERT_GE(ff::avcodec.avcodec_parameters_to_context(dec, st->codecpar), 0);
      std::memcpy(&dec->chroma_sample_location, &wild, sizeof wild);
    } else {
      std::memcpy(&st->codecpar->chroma_location, &wild, sizeof wild);
    }
    AddOutput("avi", {{V, AV_CODEC_ID_MPEG4, false}});
    ASSERT_EQ(Prepare(), "");
    int location = -1;
    std::memcpy(&location, &Ost(0, 0)->enc_ctx->chroma_sample_location, sizeof location);
    EXPECT_EQ(location, int(AVCHROMA_LOC_UNSPECIFIED));
  }
}

// ---- forced key frames ----

TEST_F(StreamSetupTest, ForcedKeyFramesAreRescaledOnceTheTimeBaseIsKnown) {
  AddInput({{V}});
  InSt(0)->r_frame_rate = {25, 1};
  AddOutput("avi", {{V, AV_CODEC_ID_MPEG4, false}});
  TAVOutputStream* ost = Ost(0, 0);

  job->ParseForcedKeyFrames("0.5,1.2", ost);
  EXPECT_EQ(ost->forced_kf_times_us, (std::vector<int64_t>{500000, 1200000}));
  EXPECT_TRUE(ost->forced_kf_pts.empty());

  try {
    job->ParseForcedKeyFrames("0.5,x", ost);
    ADD_FAILURE() << "no refusal";
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "Invalid duration specification for force_key_frames: x");
  }
  EXPECT_EQ(ost->forced_kf_times_us.size(), 2u) << "a refused list leaves the earlier one";

  ASSERT_EQ(Prepare(), "");
  EXPECT_EQ(ost->forced_kf_pts, (std::vector<int64_t>{13, 30}));
  EXPECT_EQ(ost->forced_kf_count, 2);
}

TEST_F(StreamSetupTest, ParseTimeOrDieNamesTheKind) {
  EXPECT_EQ(job->ParseTimeOrDie("t", "1.5", true), 1500000);
  try {
    job->ParseTimeOrDie("timestamp", "not a date", false);
    ADD_FAILURE() << "no refusal";
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "Invalid date specification for timestamp: not a date");
  }
}

// ---- stream copy ----

TEST_F(StreamSetupTest, CopyRefusesSettingsThatNeedDecodedFrames) {
  using Setter = void (*)(TCustomFFmpeg&);
  const Setter vol = [](TCustomFFmpeg& j) { j.Faudio_volume = 128; };
  const Setter audioHook = [](TCustomFFmpeg& j) {
    j.FOnAudioHook = [](TObject*, int64_t, uint8_t*, int, int, int, AVSampleFormat) {};
  };
  const Setter outputVideoHook = [](TCustomFFmpeg& j) {
    j.FOnOutputVideoHook = [](TObject*, TBitmap&, int, int64_t, bool&, bool&) {};
  };
  const Setter inputFrameHook = [](TCustomFFmpeg& j) {
    j.FOnInputFrameHook = [](TObject*, const TAVPicture&, AVPixelFormat, int, int, int, int64_t) {};
  };
  const Setter vhook = [](TCustomFFmpeg& j) { j.Fusing_vhook = true; };
  const Setter postHooks = [](TCustomFFmpeg& j) { j.FPostHooks = PostHookBit(phBitmap); };
  struct Case {
    AVMediaType type;
    std::vector<Setter> settings;
    const char* expected;
  };
  const Case cases[] = {
      {A, {audioHook, vol}, "-acodec copy and -vol are incompatible (frames are not decoded)"},
      {A, {audioHook}, "-acodec copy and AudioHook are incompatible (frames are not decoded)"},
      {V, {postHooks, vhook, inputFrameHook, outputVideoHook},
       "-vcodec copy and VideoHook are incompatible (frames are not decoded)"},
      {V, {postHooks, vhook, inputFrameHook}, "-vcodec copy and FrameHook are incompatible (frames are not decoded)"},
      {V, {postHooks, vhook}, "-vcodec copy and -vhook are incompatible (frames are not decoded)"},
      {V, {postHooks}, "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
      {V, {vol, audioHook}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    job = std::make_unique<TCustomFFmpeg>(8);
    AddInput({{c.type}});
    AddOutput("matroska", {{c.type}});
    for (Setter set : c.settings) set(*job);
    EXPECT_EQ(Prepare(), c.expected);
  }
}

TEST_F(StreamSetupTest, CopyTimeBaseIsTheFrameDurationForFineStreamTimeBases) {
  struct Case {
    AVMediaType type;
    AVRational streamTb, frameRate;
    bool copyTb;
    AVRational expected;
  };
  for (const Case& c : {Case{V, {1, 90000}, {25, 1}, false, {1, 25}},  // H.264 in TS
                        Case{V, {1, 90000}, {25, 1}, true, {1, 90000}},
                        Case{V, {1, 25}, {50, 1}, false, {1, 25}},      // coarse already
                        Case{V, {1, 1000}, {0, 0}, false, {1, 1000}},   // no frame rate
                        Case{A, {1, 90000}, {0, 0}, false, {1, 44100}}}) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.streamTb.den) + " " + std::to_string(c.copyTb));
    job = std::make_unique<TCustomFFmpeg>(8);
    AddInput({{c.type}});
    InSt(0)->codecpar->codec_id = c.type == V ? AV_CODEC_ID_H264 : AV_CODEC_ID_MP2;
    InSt(0)->time_base = c.streamTb;
    InSt(0)->r_frame_rate = c.frameRate;
    AddOutput("matroska", {{c.type}});
    job->Fcopy_tb = c.copyTb;
    ASSERT_EQ(Prepare(), "");
    const AVStream* st = job->Foutput_files[0]->streams[0];
    EXPECT_EQ(st->time_base.num, c.expected.num);
    EXPECT_EQ(st->time_base.den, c.expected.den);
    EXPECT_EQ(st->codecpar->codec_id, InSt(0)->codecpar->codec_id);
    EXPECT_EQ(Ost(0, 0)->enc_ctx->codec_id, InSt(0)->codecpar->codec_id) << "the holder mirrors the copy";
    EXPECT_EQ(Ost(0, 0)->encoding_needed, 0);
    EXPECT_EQ(job->Finput_streams[0]->decoding_needed, 0);
  }
}

TEST_F(StreamSetupTest, CopyBlockAlignAspectAndSideData) {
  struct Case {
    AVCodecID codec;
    int blockAlign, expected;
  };
  for (const Case& c : {Case{AV_CODEC_ID_MP3, 1, 0}, Case{AV_CODEC_ID_MP3, 1152, 1152}, Case{AV_CODEC_ID_AC3, 1536, 0},
                        Case{AV_CODEC_ID_MP2, 1, 1}}) {
    job = std::make_unique<TCustomFFmpeg>(8);
    AddInput({{A}});
    InSt(0)->codecpar->codec_id = c.codec;
    InSt(0)->codecpar->block_align = c.blockAlign;
    AddOutput("avi", {{A}});
    ASSERT_EQ(Prepare(), "");
    EXPECT_EQ(job->Foutput_files[0]->streams[0]->codecpar->block_align, c.expected) << c.codec << " " << c.blockAlign;
  }

  job = std::make_unique<TCustomFFmpeg>(8);
  AddInput({{V}, {V}});
  InSt(0)->codecpar->sample_aspect_ratio = {4, 3};
  InSt(0)->codecpar->codec_id = AV_CODEC_ID_MPEG4;
  InSt(0)->codecpar->codec_tag = MKTAG('X', 'V', 'I', 'D');
  auto* cpb = reinterpret_cast<AVCPBProperties*>(
      ff::avformat.av_stream_new_side_data(InSt(0), AV_PKT_DATA_CPB_PROPERTIES, sizeof(AVCPBProperties)));
  cpb->max_bitrate = 2000000;
  cpb->buffer_size = 1835008;
  InSt(1)->sample_aspect_ratio = {16, 15};
  AddOutput("avi", {{V}, {V}});
  job->Fstream_maps = {{0, 0, 0, 0}, {0, 1, 0, 1}};
  job->Fnb_stream_maps = 2;
  Ost(0, 1)->enc_ctx->sample_aspect_ratio = {1, 1};  // asked by option
  ASSERT_EQ(Prepare(), "");
  const AVStream* st0 = job->Foutput_files[0]->streams[0];
  const AVStream* st1 = job->Foutput_files[0]->streams[1];
  EXPECT_EQ(av_cmp_q(st0->sample_aspect_ratio, AVRational{4, 3}), 0);
  EXPECT_EQ(av_cmp_q(st0->codecpar->sample_aspect_ratio, AVRational{4, 3}), 0);
  EXPECT_EQ(av_cmp_q(st1->codecpar->sample_aspect_ratio, AVRational{1, 1}), 0);
  EXPECT_EQ(st0->codecpar->codec_tag, MKTAG('X', 'V', 'I', 'D')) << "AVI knows the input's tag";
  size_t size = 0;
  ASSERT_NE(ff::avformat.av_stream_get_side_data(st0, AV_PKT_DATA_CPB_PROPERTIES, &size), nullptr);
  EXPECT_EQ(Ost(0, 0)->enc_ctx->rc_max_rate, 2000000);
  EXPECT_EQ(Ost(0, 0)->enc_ctx->rc_buffer_size, 1835008);
}

TEST_F(StreamSetupTest, CopyOfAviMpeg4IntoMp4DropsTheTagAndWritesTheHeader) {
  AddOpenedInput(TestMedia("video.avi"));
  const AVStream* in = InSt(0);
  ASSERT_EQ(in->codecpar->codec_id, AV_CODEC_ID_MPEG4);
  ASSERT_NE(in->codecpar->codec_tag, 0u);
  AVFormatContext* oc = AddOutput("mp4", {{V}});
  ASSERT_EQ(Prepare(), "");
  EXPECT_EQ(oc->streams[0]->codecpar->codec_tag, 0u);
  EXPECT_EQ(oc->streams[0]->codecpar->width, in->codecpar->width);
  EXPECT_EQ(oc->streams[0]->codecpar->extradata_size, in->codecpar->extradata_size);

  const fs::path out = fs::temp_directory_path() / ("vq_copy_" + std::to_string(::getpid()) + ".mp4");
  ASSERT_GE(ff::avformat.avio_open(&oc->pb, out.c_str(), AVIO_FLAG_WRITE), 0);
  EXPECT_GE(ff::avformat.avformat_write_header(oc, nullptr), 0);
  // The job closes the file; only then can it go.
  job->FreeStreams();
  job.reset();
  fs::remove(out);
  job = std::make_unique<TCustomFFmpeg>(8);
}

// ---- two passes ----

class TwoPassTest : public StreamSetupTest {
 protected:
  void SetUp() override {
    StreamSetupTest::SetUp();
    folder = fs::temp_directory_path() / ("vq_2pass_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    old = fs::current_path();
    fs::current_path(folder);
  }
  void TearDown() override {
    StreamSetupTest::TearDown();
    fs::current_path(old);
    fs::remove_all(folder);
  }
  void MakeJob(AVCodecID codec, int flags, const std::string& prefix = "") {
    job = std::make_unique<TCustomFFmpeg>(8);
    AddInput({{V}});
    AddOutput("avi", {{V, codec, false}});
    Ost(0, 0)->enc_ctx->flags |= flags;
    job->Fpass_logfilename_prefix = prefix;
  }
  fs::path folder, old;
};

TEST_F(TwoPassTest, PassOneWritesAndPassTwoReadsTheLog) {
  MakeJob(AV_CODEC_ID_MPEG4, AV_CODEC_FLAG_PASS1);
  ASSERT_EQ(Prepare(), "");
  ASSERT_NE(Ost(0, 0)->logfile, nullptr);
  std::fputs("stats\n", Ost(0, 0)->logfile);
  job->FreeStreams();  // closes and so flushes the statistics
  ASSERT_TRUE(fs::exists(folder / "ffmpeg2pass-0.log"));
  EXPECT_EQ(fs::file_size(folder / "ffmpeg2pass-0.log"), 6u);

  MakeJob(AV_CODEC_ID_MPEG4, AV_CODEC_FLAG_PASS2);
  ASSERT_EQ(Prepare(), "");
  ASSERT_NE(Ost(0, 0)->enc_ctx->stats_in, nullptr);
  EXPECT_STREQ(Ost(0, 0)->enc_ctx->stats_in, "stats\n");
}

TEST_F(TwoPassTest, MissingLogsAndH264) {
  MakeJob(AV_CODEC_ID_MPEG4, AV_CODEC_FLAG_PASS2, "nolog");
  EXPECT_EQ(Prepare(), "Cannot read file: Error reading log file \"nolog-0.log\" for pass-2 encoding");

  MakeJob(AV_CODEC_ID_MPEG4, AV_CODEC_FLAG_PASS1, "missing/dir");
  EXPECT_EQ(Prepare(), "Cannot write log file missing/dir-0.log for pass-1 encoding");

  // The H.264 encoder keeps its own statistics.
  MakeJob(AV_CODEC_ID_H264, AV_CODEC_FLAG_PASS1, "h264");
  EXPECT_EQ(Prepare(), "");
  EXPECT_FALSE(fs::exists(folder / "h264-0.log"));
}

// ---- release ----

TEST_F(TwoPassTest, FreeStreamsAfterAFailureMidwayAndTwice) {
  AddInput({{V}, {A}, {D}});
  AddOutput("matroska", {{V, AV_CODEC_ID_MPEG4, false}, {A, AV_CODEC_ID_MP2, false}});
  AddOutput("matroska", {{D, AV_CODEC_ID_NONE, false}});
  Ost(0, 0)->enc_ctx->flags |= AV_CODEC_FLAG_PASS1;
  Ost(0, 0)->enc_ctx->subtitle_header = static_cast<uint8_t*>(ff::avutil.av_malloc(16));
  Ost(0, 0)->enc_ctx->subtitle_header_size = 16;
  job->ParseForcedKeyFrames("1", Ost(0, 0));
  job->Fbit_buffer = static_cast<uint8_t*>(ff::avutil.av_malloc(64));

  EXPECT_EQ(Prepare(), "invalid codec_type of output stream");
  ASSERT_NE(Ost(0, 0)->logfile, nullptr);
  ASSERT_NE(Ost(0, 1)->fifo, nullptr);

  job->FreeStreams();
  EXPECT_EQ(job->Fbit_buffer, nullptr);
  EXPECT_EQ(job->Fnb_output_streams_for_file[0], 0);
  EXPECT_TRUE(job->Foutput_streams_for_file[0].empty());
  EXPECT_TRUE(job->Fost_table.empty());
  job->FreeStreams();
  // The first pass's log was closed: its name can be removed and recreated.
  EXPECT_TRUE(fs::exists(folder / "ffmpeg2pass-0.log"));

  TCustomFFmpeg fresh(2);
  fresh.FreeStreams();
}

TEST_F(StreamSetupTest, FreeStreamsOnAWorkerDropsTheJobsInterruptEntry) {
  bool left = true;
  std::thread worker([&] {
    const uint32_t id = CurrentThreadID();
    InterruptCB().Add(id, job.get(), job->BrokenProc());
    job->FreeStreams();
    left = false;
    std::vector<TInterruptItem>& list = InterruptCB().LockList();
    for (const TInterruptItem& item : list)
      if (item.ThreadID == id && item.Sender == job.get()) left = true;
    InterruptCB().UnlockList();
  });
  worker.join();
  EXPECT_FALSE(left);
}

// ---- shared table helpers ----

TEST_F(StreamSetupTest, NewOutputStreamRecordFillsItsSlot) {
  AddOutput("avi", {{V}, {A}});
  EXPECT_EQ(job->Fnb_output_streams_for_file[0], 2);
  const TAVOutputStream* ost = Ost(0, 1);
  EXPECT_EQ(ost->file_index, 0);
  EXPECT_EQ(ost->index, 1);
  EXPECT_EQ(ost->sws_flags, SWS_BICUBIC);
}

TEST(GrowArrayTest, GrowsZeroFillsAndRefusesHugeCounts) {
  std::vector<int> table{7, 8, 9};
  int count = 1;
  GrowArray(table, count, 3);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(table, (std::vector<int>{7, 0, 0})) << "slots above the count start empty";
  GrowArray(table, count, 2);
  EXPECT_EQ(count, 3) << "never shrinks";
  try {
    GrowArray(table, count, INT_MAX / int(sizeof(int)));
    ADD_FAILURE() << "no refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Array too big.");
  }
  EXPECT_EQ(count, 3);
}

TEST_F(StreamSetupTest, InitRateEmuStampsInputsOnlyWhenOn) {
  AddInput({{V}, {A}});
  job->InitRateEmu();
  EXPECT_EQ(job->Finput_streams[0]->start, 0);
  job->Frate_emu = true;
  job->InitRateEmu();
  EXPECT_GT(job->Finput_streams[0]->start, 0);
  EXPECT_GT(job->Finput_streams[1]->start, 0);
}

}  // namespace
