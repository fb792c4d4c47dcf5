#include "engine/decoder/ffdecoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/binding/ffload.h"
#include "engine/services/engineerror.h"
#include "engine/services/fflog.h"
#include "engine/services/mainthread.h"
#include "tests/support/avptr.h"
#include "tests/support/mediagen.h"
#include "tests/support/remux.h"
#include "tests/support/testmedia.h"

namespace fs = std::filesystem;

namespace {

InputPtr OpenInput(const std::string& path) {
  AVFormatContext* ctx = nullptr;
  if (ff::avformat.avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  InputPtr input(ctx);
  if (ff::avformat.avformat_find_stream_info(ctx, nullptr) < 0) return nullptr;
  return input;
}

// Copies a clip into Matroska, marking its video square-pixelled and every
// stream English, which the generator itself does not set.
void RemuxTaggedMatroska(const std::string& source, const std::string& target) {
  TestRemux remux(source, target, "matroska");
  ASSERT_TRUE(remux.ok()) << source << " -> " << target;
  ASSERT_TRUE(remux.CopyAllStreams());
  for (unsigned i = 0; i < remux.out()->nb_streams; ++i) {
    AVStream* os = remux.out()->streams[i];
    if (os->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      os->codecpar->sample_aspect_ratio = AVRational{1, 1};
      os->sample_aspect_ratio = AVRational{1, 1};
    }
    ff::avutil.av_dict_set(&os->metadata, "language", "eng", 0);
  }
  ASSERT_TRUE(remux.Begin());
  remux.ForEachPacket(
      [&](AVPacket* packet) { EXPECT_TRUE(remux.Write(packet, remux.out()->streams[packet->stream_index])); });
  ASSERT_TRUE(remux.End());
}

// One RGB picture encoded as a PNG file.
void WritePng(const std::string& path) {
  const AVCodec* codec = ff::avcodec.avcodec_find_encoder_by_name("png");
  ASSERT_TRUE(codec);
  CodecContextPtr enc(ff::avcodec.avcodec_alloc_context3(codec));
  enc->width = 64;
  enc->height = 48;
  enc->pix_fmt = AV_PIX_FMT_RGB24;
  enc->time_base = AVRational{1, 25};
  ASSERT_GE(ff::avcodec.avcodec_open2(enc.get(), codec, nullptr), 0);
  FramePtr frame(ff::avutil.av_frame_alloc());
  frame->format = enc->pix_fmt;
  frame->width = enc->width;
  frame->height = enc->height;
  ASSERT_GE(ff::avutil.av_frame_get_buffer(frame.get(), 0), 0);
  for (int y = 0; y < frame->height; ++y)
    for (int x = 0; x < frame->width * 3; ++x) frame->data[0][y * frame->linesize[0] + x] = uint8_t(x + y);
  frame->pts = 0;
  ASSERT_GE(ff::avcodec.avcodec_send_frame(enc.get(), frame.get()), 0);
  ASSERT_GE(ff::avcodec.avcodec_send_frame(enc.get(), nullptr), 0);
  PacketPtr packet(ff::avcodec.av_packet_alloc());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  while (ff::avcodec.avcodec_receive_packet(enc.get(), packet.get()) >= 0) {
    file.write(reinterpret_cast<const char*>(packet->data), packet->size);
    ff::avcodec.av_packet_unref(packet.get());
  }
  ASSERT_TRUE(file.flush());
}

constexpr int kMkvChannels = 1;
constexpr int kMkvSampleRate = 48000;
const char* const kOddName = "тест 测试 a:b.mkv";

// The clips only these tests need, made once for the suite.
class DecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LoadMediaLibrariesForTest();
    char pattern[] = "/tmp/vq-decoder-XXXXXX";
    folder_ = mkdtemp(pattern);
    ClipRecipe recipe;
    recipe.format = "matroska";
    recipe.duration = 1.0;
    recipe.audioCodec = "pcm_s16le";
    recipe.channels = kMkvChannels;
    recipe.sampleRate = kMkvSampleRate;
    std::string error;
    const std::string raw = Path("raw.mkv");
    ASSERT_TRUE(WriteClip(recipe, raw, error)) << error;
    RemuxTaggedMatroska(raw, Path("clip.mkv"));
    fs::copy_file(Path("clip.mkv"), Path(kOddName));
    fs::copy_file(Path("clip.mkv"), Path("a:b.mkv"));
    WritePng(Path("still.png"));
    std::ofstream(Path("empty.avi"), std::ios::binary | std::ios::trunc);
    fs::create_directory(Path("folder.avi"));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  void SetUp() override { LoadMediaLibrariesForTest(); }

  static std::string Path(const std::string& name) { return (fs::path(folder_) / name).string(); }

  static void ExpectNoFile(TFFDecoder& decoder) {
    EXPECT_EQ(decoder.FileHandle(), nullptr);
    EXPECT_EQ(decoder.FileSize(), -1);
    EXPECT_EQ(decoder.StreamCount(), -1);
    EXPECT_EQ(decoder.ProgramCount(), -1);
    EXPECT_EQ(decoder.VideoStreamCount(), -1);
    EXPECT_EQ(decoder.FirstVideoStreamIndex(), -1);
    EXPECT_EQ(decoder.FirstAudioStreamIndex(), -1);
    EXPECT_EQ(decoder.FirstSubtitleStreamIndex(), -1);
    EXPECT_EQ(decoder.ForceFormat(), "");
  }

  static inline std::string folder_;
};

TEST_F(DecoderTest, FreshDecoderReportsNoFile) {
  TFFDecoder decoder;
  ExpectNoFile(decoder);
  EXPECT_TRUE(decoder.TriggerEventInMainThread());
  const TFileStreamInfo info = decoder.FileStreamInfo();
  for (int64_t n : {info.StartTime, info.Duration, int64_t(info.BitRate), info.TimeStamp, int64_t(info.Year),
                    int64_t(info.Track)})
    EXPECT_EQ(n, -1);
  for (const std::string& s : {info.Title, info.Author, info.Copyright, info.Comment, info.Album, info.Genre})
    EXPECT_EQ(s, "");
  EXPECT_EQ(decoder.LastErrMsg(), "file not loaded.");
}

TEST_F(DecoderTest, AviWithAudioAndVideo) {
  TFFDecoder decoder;
  const std::string path = TestMedia("av.avi");
  ASSERT_TRUE(decoder.LoadFile(path, "")) << decoder.LastErrMsg();
  EXPECT_EQ(decoder.FileName(), path);
  EXPECT_EQ(decoder.FormatName(), "avi");
  EXPECT_EQ(decoder.FileSize(), int64_t(fs::file_size(path)));
  EXPECT_EQ(decoder.StreamCount(), 2);
  EXPECT_EQ(decoder.VideoStreamCount(), 1);
  EXPECT_EQ(decoder.AudioStreamCount(), 1);
  EXPECT_EQ(decoder.SubtitleStreamCount(), 0);
  EXPECT_EQ(decoder.FirstVideoStreamIndex(), 0);
  EXPECT_EQ(decoder.FirstAudioStreamIndex(), 1);
  EXPECT_EQ(decoder.FirstSubtitleStreamIndex(), -1);
  EXPECT_TRUE(decoder.IsVideoStream(0));
  EXPECT_FALSE(decoder.IsAudioStream(0));
  EXPECT_TRUE(decoder.IsAudioStream(1));
  EXPECT_FALSE(decoder.IsSubtitleStream(1));

  const TFileStreamInfo file = decoder.FileStreamInfo();
  EXPECT_NEAR(double(file.Duration), 2e6, 0.1e6);
  EXPECT_GE(file.StartTime, 0);
  EXPECT_GT(file.BitRate, 0);
  EXPECT_EQ(file.TimeStamp, 0);
  EXPECT_EQ(file.Year, 0);

  const TVideoStreamInfo video = decoder.FirstVideoStreamInfo();
  EXPECT_EQ(video.Width, 320);
  EXPECT_EQ(video.Height, 240);
  EXPECT_EQ(video.FrameRate.num, 25);
  EXPECT_EQ(video.FrameRate.den, 1);
  EXPECT_EQ(video.PixFmt, AV_PIX_FMT_YUV420P);
  EXPECT_NE(video.CodecName.find("mpeg4"), std::string::npos) << video.CodecName;
  // The avi stream counts frames at 1/25 s; the scaled fields are microseconds.
  EXPECT_EQ(video.Duration, 50);
  EXPECT_EQ(video.DurationScaled, 2000000);
  EXPECT_EQ(video.StartTimeScaled, video.StartTime * 40000);

  const TAudioStreamInfo audio = decoder.FirstAudioStreamInfo();
  EXPECT_EQ(audio.Channels, 2);
  EXPECT_EQ(audio.SampleRate, 44100);
  EXPECT_NE(audio.CodecName.find("mp2"), std::string::npos) << audio.CodecName;
  EXPECT_NEAR(double(audio.DurationScaled), 2e6, 0.1e6);
}

TEST_F(DecoderTest, MatroskaClipThenVideoOnlyFileReplacesIt) {
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(Path("clip.mkv"), "")) << decoder.LastErrMsg();
  EXPECT_EQ(decoder.FormatName(), "matroska,webm");
  EXPECT_EQ(decoder.FormatLongName(), "Matroska / WebM");
  const TVideoStreamInfo video = decoder.GetVideoStreamInfo(-1);
  EXPECT_NEAR(video.AspectRatio, 4.0 / 3.0, 0.001);
  EXPECT_EQ(video.Language, "eng");
  const TAudioStreamInfo audio = decoder.GetAudioStreamInfo(-1);
  EXPECT_EQ(audio.Language, "eng");
  EXPECT_EQ(audio.Channels, kMkvChannels);
  EXPECT_EQ(audio.SampleRate, kMkvSampleRate);
  EXPECT_EQ(audio.SampleFormat, AV_SAMPLE_FMT_S16);

  ASSERT_TRUE(decoder.LoadFile(TestMedia("video.avi"), "avi")) << decoder.LastErrMsg();
  EXPECT_EQ(decoder.ForceFormat(), "avi");
  EXPECT_EQ(decoder.FileName(), TestMedia("video.avi"));
  EXPECT_EQ(decoder.StreamCount(), 1);
  EXPECT_EQ(decoder.FirstAudioStreamIndex(), -1);
  EXPECT_EQ(decoder.AudioStreamCount(), 0);
  decoder.CloseFile();
  ExpectNoFile(decoder);
}

TEST_F(DecoderTest, InformationErrorsGivePresetsAndMessages) {
  TFFDecoder av;
  ASSERT_TRUE(av.LoadFile(TestMedia("av.avi"), "")) << av.LastErrMsg();
  TFFDecoder videoOnly;
  ASSERT_TRUE(videoOnly.LoadFile(TestMedia("video.avi"), "")) << videoOnly.LastErrMsg();
  TFFDecoder none;
  struct Row {
    const char* what;
    TFFDecoder& decoder;
    std::function<bool(TFFDecoder&)> callGivesPreset;
    std::string message;
  };
  const Row rows[] = {
      {"video at StreamCount", av, [](TFFDecoder& d) { return d.GetVideoStreamInfo(2).Width == -1; },
       "stream index #2 is invalid."},
      {"audio far out", av, [](TFFDecoder& d) { return d.GetAudioStreamInfo(1000).Channels == -1; },
       "stream index #1000 is invalid."},
      {"video of audio", av,
       [](TFFDecoder& d) {
         const TVideoStreamInfo v = d.GetVideoStreamInfo(1);
         return v.Width == -1 && v.AspectRatio == -1.0f && v.FrameRate.num == -1 && v.CodecName.empty();
       },
       "stream #1 is not video stream."},
      {"audio of video", av, [](TFFDecoder& d) { return d.GetAudioStreamInfo(0).SampleRate == -1; },
       "stream #0 is not audio stream."},
      {"no subtitle", av, [](TFFDecoder& d) { return d.FirstSubtitleStreamInfo().CodecName.empty(); },
       "no subtitle stream."},
      {"subtitle of video", av, [](TFFDecoder& d) { return d.GetSubtitleStreamInfo(0).CodecName.empty(); },
       "stream #0 is not subtitle stream."},
      {"no audio", videoOnly, [](TFFDecoder& d) { return d.GetAudioStreamInfo(-1).Channels == -1; },
       "no audio stream."},
      {"IsVideoStream out", av, [](TFFDecoder& d) { return !d.IsVideoStream(5); }, "stream index #5 is invalid."},
      {"IsAudioStream negative", av, [](TFFDecoder& d) { return !d.IsAudioStream(-3); },
       "stream index #-3 is invalid."},
      {"IsSubtitleStream at count", av, [](TFFDecoder& d) { return !d.IsSubtitleStream(2); },
       "stream index #2 is invalid."},
      {"no file: FileName", none, [](TFFDecoder& d) { return d.FileName().empty(); }, "file not loaded."},
      {"no file: FormatName", none, [](TFFDecoder& d) { return d.FormatName().empty(); }, "file not loaded."},
      {"no file: FormatLongName", none, [](TFFDecoder& d) { return d.FormatLongName().empty(); },
       "file not loaded."},
      {"no file: video", none, [](TFFDecoder& d) { return d.GetVideoStreamInfo(0).Width == -1; },
       "file not loaded."},
      {"no file: audio", none, [](TFFDecoder& d) { return d.GetAudioStreamInfo(-1).Channels == -1; },
       "file not loaded."},
      {"no file: subtitle", none, [](TFFDecoder& d) { return d.GetSubtitleStreamInfo(0).Language.empty(); },
       "file not loaded."},
      {"no file: IsVideoStream", none, [](TFFDecoder& d) { return !d.IsVideoStream(0); }, "file not loaded."},
      {"no file: IsAudioStream", none, [](TFFDecoder& d) { return !d.IsAudioStream(0); }, "file not loaded."},
      {"no file: IsSubtitleStream", none, [](TFFDecoder& d) { return !d.IsSubtitleStream(0); },
       "file not loaded."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Without a file a fresh decoder per row, since every such row gives the same text.
    if (&row.decoder == &none) {
      TFFDecoder fresh;
      EXPECT_TRUE(row.callGivesPreset(fresh));
      EXPECT_EQ(fresh.LastErrMsg(), row.message);
      continue;
    }
    const std::string before = row.decoder.LastErrMsg();
    EXPECT_TRUE(row.callGivesPreset(row.decoder));
    EXPECT_EQ(row.decoder.LastErrMsg(), row.message) << "was: " << before;
  }
  // Any negative index means the first stream of the kind.
  EXPECT_EQ(av.GetVideoStreamInfo(-7).Width, 320);
  EXPECT_EQ(av.GetAudioStreamInfo(-2).SampleRate, 44100);
}

TEST_F(DecoderTest, ErrorsAreLoggedAtTheirLevelsWithTheDecoderAsSender) {
  TFFDecoder decoder;
  struct Entry {
    TLogLevel level;
    std::string msg;
  };
  std::vector<Entry> entries;
  const TLogLevel oldLevel = FFLogger().LogLevel();
  FFLogger().SetLogLevel(llInfo);
  FFLogger().SetOnLog([&](TObject* sender, uint32_t, TLogLevel level, const std::string& msg) {
    if (sender == &decoder) entries.push_back({level, msg});
  });
  decoder.IsVideoStream(0);
  EXPECT_FALSE(decoder.LoadFile(Path("missing.avi"), ""));
  EXPECT_FALSE(decoder.LoadFile(Path("clip.mkv"), "nosuchfmt"));  // kept, not logged
  ASSERT_TRUE(decoder.LoadFile(Path("clip.mkv"), ""));
  decoder.GetVideoStreamInfo(9);
  FFLogger().SetOnLog(nullptr);
  FFLogger().SetLogLevel(oldLevel);

  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].level, llWarning);
  EXPECT_EQ(entries[0].msg, "file not loaded.");
  EXPECT_EQ(entries[1].level, llError);
  EXPECT_EQ(entries[1].msg, Path("missing.avi") + ": No such file or directory");
  EXPECT_EQ(entries[2].level, llError);
  EXPECT_EQ(entries[2].msg, "stream index #9 is invalid.");
}

TEST_F(DecoderTest, FailedOpensLeaveNoFile) {
  struct Row {
    std::string path;
    std::string format;
    std::string message;
  };
  const Row rows[] = {
      {Path("missing.avi"), "", Path("missing.avi") + ": No such file or directory"},
      {TestMedia("notmedia.avi"), "", TestMedia("notmedia.avi") + ": Invalid data found when processing input"},
      {Path("empty.avi"), "", Path("empty.avi") + ": Invalid data found when processing input"},
      {Path("folder.avi"), "", Path("folder.avi") + ": Is a directory"},
      {TestMedia("av.avi"), "nosuchfmt", "Unknown input format: nosuchfmt"},
  };
  TFFDecoder decoder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + " as \"" + row.format + "\"");
    ASSERT_TRUE(decoder.LoadFile(TestMedia("av.avi"), "avi")) << decoder.LastErrMsg();
    EXPECT_FALSE(decoder.LoadFile(row.path, row.format));
    EXPECT_EQ(decoder.LastErrMsg(), row.message);
    ExpectNoFile(decoder);
    // Closing again after the failure has nothing left to free.
    decoder.CloseFile();
    ExpectNoFile(decoder);
  }
}

TEST_F(DecoderTest, ImageWithoutIoContextReportsSizeOnDisk) {
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(Path("still.png"), "image2")) << decoder.LastErrMsg();
  ASSERT_EQ(decoder.FileHandle()->pb, nullptr);
  EXPECT_EQ(decoder.FileSize(), int64_t(fs::file_size(Path("still.png"))));
  EXPECT_EQ(decoder.GetVideoStreamInfo(-1).Width, 64);
}

TEST_F(DecoderTest, AdoptedContextIsReadNotChangedAndStaysWithItsOwner) {
  const std::string path = TestMedia("av.avi");
  InputPtr ctx = OpenInput(path);
  ASSERT_TRUE(ctx);
  AVStream* st = ctx->streams[0];
  ASSERT_EQ(st->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
  st->time_base = AVRational{0, 0};
  st->avg_frame_rate = AVRational{0, 0};
  for (auto [key, value] : {std::pair{"title", "T"}, {"track", "3"}, {"year", "abc"},
                            {"creation_time", "2020-07-01T12:00:00Z"}})
    ff::avutil.av_dict_set(&ctx->metadata, key, value, 0);

  for (bool releaseFirst : {true, false}) {
    SCOPED_TRACE(releaseFirst ? "released with nullptr" : "decoder destroyed");
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(Path("clip.mkv"), ""));  // an owned file gives way
    decoder.SetFileHandle(ctx.get());
    EXPECT_EQ(decoder.FileHandle(), ctx.get());
    EXPECT_EQ(decoder.StreamCount(), int(ctx->nb_streams));
    EXPECT_EQ(decoder.FirstVideoStreamIndex(), 0);
    EXPECT_EQ(decoder.FirstAudioStreamIndex(), 1);
    EXPECT_EQ(decoder.FileName(), path);
    EXPECT_EQ(decoder.FileSize(), int64_t(fs::file_size(path)));

    const TVideoStreamInfo video = decoder.GetVideoStreamInfo(0);
    EXPECT_EQ(st->time_base.num, 0);
    EXPECT_EQ(st->time_base.den, 0);
    EXPECT_EQ(video.FrameRate.num, st->r_frame_rate.num);
    EXPECT_EQ(video.FrameRate.den, st->r_frame_rate.den);
    EXPECT_EQ(video.Width, 320);

    const TFileStreamInfo info = decoder.FileStreamInfo();
    EXPECT_EQ(info.Title, "T");
    EXPECT_EQ(info.Track, 3);
    EXPECT_EQ(info.Year, 0);
    EXPECT_EQ(info.TimeStamp, 1593604800);
    if (releaseFirst) {
      decoder.SetFileHandle(nullptr);
      ExpectNoFile(decoder);
    }
  }
  // Still open and readable: neither release closed it.
  PacketPtr packet(ff::avcodec.av_packet_alloc());
  EXPECT_GE(ff::avformat.av_read_frame(ctx.get(), packet.get()), 0);
}

TEST_F(DecoderTest, BeforeFindStreamInfoRunsOnTheMainThreadUnlessTurnedOff) {
  for (bool inMainThread : {true, false}) {
    SCOPED_TRACE(inMainThread ? "in main thread" : "in calling thread");
    TFFDecoder decoder;
    decoder.SetTriggerEventInMainThread(inMainThread);
    std::thread::id handlerThread;
    TObject* sender = nullptr;
    AVFormatContext* context = nullptr;
    int pixFmtSeen = -2;
    std::atomic<bool> handlerDone = false;
    decoder.SetOnBeforeFindStreamInfo([&](TObject* s, AVFormatContext* ctx) {
      handlerThread = std::this_thread::get_id();
      sender = s;
      context = ctx;
      // The avi header names the codec only; the analysis finds the pixel format.
      pixFmtSeen = ctx->streams[0]->codecpar->format;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      handlerDone = true;
    });
    std::atomic<bool> workerDone = false;
    bool loaded = false, doneAtReturn = false;
    AVFormatContext* handleAtReturn = nullptr;
    std::thread::id workerId;
    std::thread worker([&] {
      workerId = std::this_thread::get_id();
      loaded = decoder.LoadFile(TestMedia("av.avi"), "");
      doneAtReturn = handlerDone;
      handleAtReturn = decoder.FileHandle();
      workerDone = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!workerDone && std::chrono::steady_clock::now() < deadline) {
      if (inMainThread) ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(doneAtReturn);
    EXPECT_EQ(handlerThread, inMainThread ? std::this_thread::get_id() : workerId);
    EXPECT_EQ(sender, &decoder);
    EXPECT_EQ(context, handleAtReturn);
    EXPECT_EQ(pixFmtSeen, AV_PIX_FMT_NONE);
    EXPECT_EQ(decoder.FirstVideoStreamInfo().PixFmt, AV_PIX_FMT_YUV420P);
  }
}

TEST_F(DecoderTest, HandlerFailureClosesTheHalfOpenedFile) {
  TFFDecoder decoder;
  decoder.SetOnBeforeFindStreamInfo([](TObject*, AVFormatContext*) { throw std::runtime_error("stop"); });
  EXPECT_THROW(decoder.LoadFile(TestMedia("av.avi"), ""), std::runtime_error);
  ExpectNoFile(decoder);
}

TEST_F(DecoderTest, NamesOpenAsGivenAndAreReportedUnchanged) {
  struct Cwd {
    fs::path old = fs::current_path();
    ~Cwd() { fs::current_path(old); }
  } restore;
  fs::current_path(folder_);
  const std::string names[] = {Path(kOddName), kOddName, "a:b.mkv", "unicode:" + Path(kOddName)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(name, "")) << decoder.LastErrMsg();
    EXPECT_EQ(decoder.FileName(), name);
    EXPECT_EQ(decoder.FileSize(), int64_t(fs::file_size(Path(kOddName))));
    EXPECT_EQ(decoder.StreamCount(), 2);
  }
}

TEST_F(DecoderTest, MissingLibrariesThrowInTheirOrder) {
  // Named first: a test run by hand makes its media on first use, which loads the libraries.
  const std::string clip = TestMedia("av.avi");
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.AVLibLoaded());
  FFLoader().Unload(swScale);
  struct Reload {
    ~Reload() { LoadMediaLibrariesForTest(); }
  } reload;
  EXPECT_FALSE(decoder.AVLibLoaded());
  for (const std::function<void()>& call : std::initializer_list<std::function<void()>>{
           [&] { decoder.LoadFile(clip, ""); },
           [&] { decoder.SetFileHandle(reinterpret_cast<AVFormatContext*>(&decoder)); }}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const EEngineError& e) {
      EXPECT_STREQ(e.what(), "LibSwScale not loaded.");
    }
  }
  FFLoader().Unload(avFormat);
  try {
    decoder.LoadFile(clip, "");
    ADD_FAILURE() << "no exception";
  } catch (const EEngineError& e) {
    EXPECT_STREQ(e.what(), "LibAVFormat not loaded.");
  }
  EXPECT_TRUE(decoder.LoadAVLib(FFLoader().LibraryPath())) << decoder.LastErrMsg();
  EXPECT_TRUE(decoder.AVLibLoaded());
  EXPECT_EQ(decoder.FileHandle(), nullptr);
}

}  // namespace
