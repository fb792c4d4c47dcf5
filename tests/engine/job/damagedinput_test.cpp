// Damaged inputs: every way a clip can be broken on disk (flipped bytes, a
// zeroed or repeated block, a cut, trailing garbage) must end probing and both
// kinds of conversion with a clear result, quickly, and leave the file as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/decoder/ffdecoder.h"
#include "engine/job/ffmpegjob.h"
#include "tests/engine/job/conversiontestsupport.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/engine/job/transcodetestsupport.h"
#include "tests/support/avptr.h"
#include "tests/support/mediagen.h"
#include "tests/support/mediaread.h"
#include "tests/support/testmedia.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

std::string Folder() {
  struct Owned {
    std::string path;
    Owned() {
      auto p = fs::temp_directory_path() / ("vq-damagedtest-" + std::to_string(::getpid()));
      fs::create_directories(p);
      path = p.string();
    }
    ~Owned() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  static const Owned folder;
  return folder.path;
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The intact clips the damage is done to.
struct Source {
  const char* name;
  std::function<std::string()> make;
};

std::string Generated(const std::string& name, ClipRecipe recipe) {
  const std::string path = Folder() + "/" + name;
  if (fs::exists(path)) return path;
  recipe.width = 160;
  recipe.height = 120;
  recipe.duration = 1.0;
  std::string error;
  EXPECT_TRUE(WriteClip(recipe, path, error)) << error;
  return path;
}

std::string MpegPsClip() {
  ClipRecipe recipe;
  recipe.videoCodec = "mpeg2video";
  recipe.maxBFrames = 2;
  return Generated("intact.mpg", recipe);
}

void PrintTo(const Source& source, std::ostream* os) { *os << source.name; }

const Source kSources[] = {
    {"avi", [] { return TestMedia("av.avi"); }},
    {"mkv",
     [] {
       ClipRecipe recipe;
       recipe.maxBFrames = 2;
       return Generated("intact.mkv", recipe);
     }},
    {"mp4",
     [] {
       ClipRecipe recipe;
       recipe.audioCodec = "aac";
       return Generated("intact.mp4", recipe);
     }},
    // formats that add streams while being read, with 33-bit picture times
    {"ts", [] { return Generated("intact.ts", ClipRecipe{}); }},
    {"mpg", MpegPsClip},
};

// Flips one random bit in each of count bytes between the fractions from and to.
void FlipBytes(Bytes& b, unsigned seed, int count, double from = 0.2, double to = 0.8) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> at(size_t(double(b.size()) * from), size_t(double(b.size()) * to) - 1);
  for (int i = 0; i < count; ++i) b[at(rng)] ^= uint8_t(1u << (rng() % 8));
}

void ZeroBlock(Bytes& b, double where, size_t length) {
  const size_t from = size_t(double(b.size()) * where);
  std::fill(b.begin() + from, b.begin() + std::min(b.size(), from + length), 0);
}

void Truncate(Bytes& b, double keep) {
  b.resize(size_t(double(b.size()) * keep));
}

// The block at where is repeated right after itself.
void DuplicateBlock(Bytes& b, double where, size_t length) {
  const size_t from = size_t(double(b.size()) * where);
  const Bytes block(b.begin() + from, b.begin() + std::min(b.size(), from + length));
  b.insert(b.begin() + from + block.size(), block.begin(), block.end());
}

void AppendGarbage(Bytes& b, unsigned seed, size_t length) {
  std::mt19937 rng(seed);
  for (size_t i = 0; i < length; ++i) b.push_back(uint8_t(rng()));
}

struct Damage {
  const char* name;
  std::function<void(Bytes&)> apply;
};

const Damage kDamages[] = {
    {"36 flips", [](Bytes& b) { FlipBytes(b, 11, 36); }},
    {"48 flips", [](Bytes& b) { FlipBytes(b, 29, 48); }},
    // on the generated MPEG-TS clip this one makes a stream appear while the job opens it
    {"123 flips anywhere", [](Bytes& b) { FlipBytes(b, 119, 123, 0.0, 1.0); }},
    // on the generated MPEG-PS clip this one sets bit 32 of the first picture time
    {"11 flips in the head", [](Bytes& b) { FlipBytes(b, 355, 11, 0.0, 0.03); }},
    // the index (AVI, MP4) or the cues (Matroska) live at the end
    {"24 flips in the tail", [](Bytes& b) { FlipBytes(b, 43, 24, 0.9, 1.0); }},
    {"zeroed head", [](Bytes& b) { ZeroBlock(b, 0.0, 512); }},
    {"zeroed block", [](Bytes& b) { ZeroBlock(b, 0.4, 4096); }},
    {"cut at 1%", [](Bytes& b) { Truncate(b, 0.01); }},
    {"cut at 30%", [](Bytes& b) { Truncate(b, 0.30); }},
    {"cut at 70%", [](Bytes& b) { Truncate(b, 0.70); }},
    {"cut at 99%", [](Bytes& b) { Truncate(b, 0.99); }},
    {"duplicated block", [](Bytes& b) { DuplicateBlock(b, 0.5, 8192); }},
    {"garbage appended", [](Bytes& b) { AppendGarbage(b, 7, 65536); }},
};

// A job ends either done or with a fatal error that says why; a refusal while
// opening must say why too.
void RunJob(const std::string& input, const std::string& output,
            const std::vector<std::pair<std::string, std::string>>& options) {
  TCustomFFmpeg job(2);
  if (!job.OpenInputFile(input)) {
    EXPECT_FALSE(job.LastErrMsg().empty());
    return;
  }
  for (const auto& [name, value] : options) job.SetExtOption(name, value);
  if (job.OpenOutputFile(output, false) < 0) {
    EXPECT_FALSE(job.LastErrMsg().empty());
    return;
  }
  job.StartConvert(false);
  EXPECT_NE(job.Finished(), job.FatalException()) << job.FatalMessage();
  if (job.FatalException()) {
    EXPECT_FALSE(job.FatalMessage().empty());
  }
}

class DamagedInput : public ::testing::TestWithParam<Source> {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
};

TEST_P(DamagedInput, ProbesAndConvertsWithAClearResultAndLeavesTheFileAlone) {
  const Bytes intact = ReadBytes(GetParam().make());
  ASSERT_GT(intact.size(), 10000u);
  for (const Damage& damage : kDamages) {
    const std::string what = std::string(GetParam().name) + ", " + damage.name;
    SCOPED_TRACE(what);
    Bytes bytes = intact;
    damage.apply(bytes);
    const std::string input = Folder() + "/damaged." + GetParam().name;
    WriteBytes(input, bytes);
    jobtest::Watchdog watchdog(std::chrono::seconds(10), what.c_str());

    {
      TFFDecoder decoder;
      if (decoder.LoadFile(input)) {
        decoder.FileStreamInfo();
        decoder.FirstVideoStreamInfo();
        decoder.FirstAudioStreamInfo();
      } else {
        EXPECT_FALSE(decoder.LastErrMsg().empty());
      }
    }
    RunJob(input, Folder() + "/converted.mp4", {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"s", "160x120"}});
    RunJob(input, Folder() + "/copied.mkv", {{"vcodec", "copy"}, {"acodec", "copy"}});

    EXPECT_TRUE(ReadBytes(input) == bytes) << "the input was changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, DamagedInput, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

// The first picture's time 2^32 ticks (13 hours) ahead of its decode time, as
// one flipped bit of an MPEG time stamp leaves it: the conversion follows the
// decode clock instead of filling the gap with copies of the picture.
TEST(DamagedInputTimes, AWildPictureTimeDoesNotStretchTheConversion) {
  LoadMediaLibrariesForTest();
  jobtest::Watchdog watchdog(std::chrono::seconds(20), "wild picture time");
  const std::string input = Folder() + "/wild.mpg";
  bool first = true;
  transcodetest::Remux(MpegPsClip(), input, [&first](AVPacket* p, const AVStream* st) {
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || !first) return;
    first = false;
    p->pts += ff::avutil.av_rescale_q(int64_t(1) << 32, AVRational{1, 90000}, st->time_base);
  });
  TCustomFFmpeg job(2);
  ASSERT_TRUE(job.OpenInputFile(input)) << job.LastErrMsg();
  job.SetExtOption("vcodec", "mpeg4");
  job.SetExtOption("acodec", "aac");
  job.SetExtOption("s", "160x120");
  const std::string output = Folder() + "/wild.mp4";
  ASSERT_EQ(job.OpenOutputFile(output, false), 1) << job.LastErrMsg();
  job.StartConvert(false);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  const transcodetest::Demuxed out = transcodetest::Demux(output);
  ASSERT_TRUE(out.opened);
  EXPECT_NEAR(out.Count(out.StreamOf(AVMEDIA_TYPE_VIDEO)), 25, 3);
  EXPECT_LT(out.duration, 2.0);
}

// A conversion's result for the time tests: how long each output runs.
struct TimedRun {
  bool finished = false;
  std::string fatal;
  double duration = 0;
  int pictures = 0;
};

TimedRun ConvertTimed(const std::string& input, const std::string& output,
                      const std::vector<std::pair<std::string, std::string>>& options) {
  TimedRun run;
  TCustomFFmpeg job(2);
  EXPECT_TRUE(job.OpenInputFile(input)) << job.LastErrMsg();
  for (const auto& [name, value] : options) job.SetExtOption(name, value);
  EXPECT_EQ(job.OpenOutputFile(output, false), 1) << job.LastErrMsg();
  job.StartConvert(false);
  run.finished = job.Finished();
  run.fatal = job.FatalMessage();
  const transcodetest::Demuxed out = transcodetest::Demux(output);
  run.duration = out.duration;
  run.pictures = out.Count(out.StreamOf(AVMEDIA_TYPE_VIDEO));
  return run;
}

const std::vector<std::pair<std::string, std::string>> kEncode = {
    {"vcodec", "mpeg4"}, {"acodec", "aac"}, {"s", "160x120"}};
const std::vector<std::pair<std::string, std::string>> kCopy = {{"vcodec", "copy"}, {"acodec", "copy"}};

// FLV keeps each packet's time in its tag header (24 bits of milliseconds and
// 8 more above them); the nth video tag's time is moved by ms.
void ShiftFlvVideoTag(Bytes& b, int nth, uint32_t ms) {
  size_t at = 9 + 4;  // file header, first previous-tag size
  for (int video = 0; at + 11 <= b.size();) {
    const size_t size = size_t(b[at + 1]) << 16 | size_t(b[at + 2]) << 8 | b[at + 3];
    if (b[at] == 9 && video++ == nth) {
      const uint32_t time =
          (uint32_t(b[at + 7]) << 24 | uint32_t(b[at + 4]) << 16 | uint32_t(b[at + 5]) << 8 | b[at + 6]) + ms;
      b[at + 4] = uint8_t(time >> 16);
      b[at + 5] = uint8_t(time >> 8);
      b[at + 6] = uint8_t(time);
      b[at + 7] = uint8_t(time >> 24);
      return;
    }
    at += 11 + size + 4;
  }
  ADD_FAILURE() << "no video tag " << nth;
}

// One picture an hour ahead, decode and presentation time alike, in a format
// without discontinuous times: the picture is sent once and the stream goes
// on, where the gap used to be filled with an hour of copies.
TEST(DamagedInputTimes, AnHourAheadPacketDoesNotStretchTheConversion) {
  LoadMediaLibrariesForTest();
  ClipRecipe recipe = transcodetest::SmallClip(3.0);
  recipe.videoCodec = "flv";
  recipe.maxBFrames = 0;
  recipe.audioCodec = "aac";
  const std::string intact = Folder() + "/intact.flv";
  std::string error;
  ASSERT_TRUE(WriteClip(recipe, intact, error)) << error;
  Bytes bytes = ReadBytes(intact);
  ShiftFlvVideoTag(bytes, 30, 3600 * 1000);
  const std::string input = Folder() + "/hour-ahead.flv";
  WriteBytes(input, bytes);

  jobtest::Watchdog watchdog(std::chrono::seconds(30), "an hour ahead");
  jobtest::LogCapture log;
  for (const auto& [output, options] :
       {std::pair{Folder() + "/hour-ahead.mp4", kEncode}, std::pair{Folder() + "/hour-ahead.mkv", kCopy}}) {
    SCOPED_TRACE(output);
    const TimedRun run = ConvertTimed(input, output, options);
    EXPECT_TRUE(run.finished) << run.fatal;
    EXPECT_NEAR(run.duration, 3.0, 1.0);
    EXPECT_NEAR(run.pictures, 75, 5);
  }
  EXPECT_TRUE(log.Contains("(Video): time stamps jump 3600.")) << log.All();
  EXPECT_TRUE(ReadBytes(input) == bytes);
}

// Packets of one clip by the order read, each with its time from the clip's start.
struct TimedPackets {
  AVFormatContext* ic = nullptr;
  std::vector<AVPacket*> packets;
  ~TimedPackets() {
    for (AVPacket*& p : packets) ff::avcodec.av_packet_free(&p);
    ff::avformat.avformat_close_input(&ic);
  }
  double Time(const AVPacket* p) const {
    const AVStream* st = ic->streams[p->stream_index];
    return double(p->dts) * av_q2d(st->time_base) - double(ic->start_time) / AV_TIME_BASE;
  }
};

// The packets of clip whose time passes keep, in a transport stream of their
// own, with every time moved by shift (in 1/90000 s; the muxer keeps 33 bits).
void WriteTransportStream(const TimedPackets& clip, const std::string& target,
                          const std::function<bool(const AVStream*, double)>& keep, int64_t shift) {
  AVFormatContext* oc = nullptr;
  ff::avformat.avformat_alloc_output_context2(&oc, nullptr, "mpegts", target.c_str());
  ASSERT_NE(oc, nullptr);
  for (unsigned i = 0; i < clip.ic->nb_streams; ++i) {
    AVStream* st = ff::avformat.avformat_new_stream(oc, nullptr);
    ff::avcodec.avcodec_parameters_copy(st->codecpar, clip.ic->streams[i]->codecpar);
    st->codecpar->codec_tag = 0;
    st->time_base = AVRational{1, 90000};
  }
  ASSERT_GE(ff::avformat.avio_open(&oc->pb, target.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(ff::avformat.avformat_write_header(oc, nullptr), 0);
  AVPacket* p = ff::avcodec.av_packet_alloc();
  for (const AVPacket* source : clip.packets) {
    if (!keep(clip.ic->streams[source->stream_index], clip.Time(source))) continue;
    ff::avcodec.av_packet_ref(p, source);
    ff::avcodec.av_packet_rescale_ts(p, clip.ic->streams[source->stream_index]->time_base, AVRational{1, 90000});
    p->pts += shift;
    p->dts += shift;
    p->pos = -1;
    EXPECT_GE(ff::avformat.av_interleaved_write_frame(oc, p), 0);
  }
  ff::avcodec.av_packet_free(&p);
  ff::avformat.av_write_trailer(oc);
  ff::avformat.avio_closep(&oc->pb);
  ff::avformat.avformat_free_context(oc);
}

// A 5-second transport stream recorded across the wrap of its 33-bit clock,
// 3 s before it, with the pictures of 3.5-4 s (after the wrap) repeated at its
// start: the container reads as 26.5 hours long, and the picture times jump
// by the wrap's size and back. Every output still runs about 5 s, and the
// pictures stay in step with the sound, not dropped for being out of it.
TEST(DamagedInputTimes, AWrappedClockWithARepeatedChunkKeepsTheLength) {
  LoadMediaLibrariesForTest();
  ClipRecipe recipe = transcodetest::SmallClip(5.0);
  recipe.maxBFrames = 0;
  const std::string source = Folder() + "/five.ts";
  std::string error;
  ASSERT_TRUE(WriteClip(recipe, source, error)) << error;
  TimedPackets clip;
  ASSERT_GE(ff::avformat.avformat_open_input(&clip.ic, source.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(ff::avformat.avformat_find_stream_info(clip.ic, nullptr), 0);
  AVPacket* read = ff::avcodec.av_packet_alloc();
  for (; ff::avformat.av_read_frame(clip.ic, read) >= 0; read = ff::avcodec.av_packet_alloc())
    clip.packets.push_back(read);
  ff::avcodec.av_packet_free(&read);

  const int64_t shift = (int64_t(1) << 33) - 3 * 90000;
  const std::string chunk = Folder() + "/chunk.ts", whole = Folder() + "/whole.ts";
  WriteTransportStream(
      clip, chunk,
      [](const AVStream* st, double t) {
        return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && t >= 3.5 && t < 4.0;
      },
      shift);
  WriteTransportStream(
      clip, whole, [](const AVStream*, double) { return true; }, shift);
  Bytes bytes = ReadBytes(chunk);
  const Bytes rest = ReadBytes(whole);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  const std::string input = Folder() + "/wrapped.ts";
  WriteBytes(input, bytes);

  jobtest::Watchdog watchdog(std::chrono::seconds(30), "a wrapped clock");
  for (const auto& [output, options] :
       {std::pair{Folder() + "/wrapped.mp4", kEncode}, std::pair{Folder() + "/wrapped.mkv", kCopy}}) {
    SCOPED_TRACE(output);
    const TimedRun run = ConvertTimed(input, output, options);
    EXPECT_TRUE(run.finished) << run.fatal;
    EXPECT_NEAR(run.duration, 5.0, 1.0);
    EXPECT_NEAR(run.pictures, 125, 15);
  }
  EXPECT_TRUE(ReadBytes(input) == bytes);
}

// A slideshow: the picture of 1 s is held until 21 s while the soundtrack
// runs on. The gap lies inside the input and beside its sound, so it is filled
// as a held picture, not taken for a jump.
TEST(DamagedInputTimes, AHeldPictureBesideItsSoundIsStillFilled) {
  LoadMediaLibrariesForTest();
  ClipRecipe recipe = transcodetest::SmallClip(22.0);
  recipe.maxBFrames = 0;
  const std::string source = Folder() + "/slides-source.mkv";
  std::string error;
  ASSERT_TRUE(WriteClip(recipe, source, error)) << error;
  const std::string input = Folder() + "/slides.mkv";
  // The pictures of 1-2 s move to 21-22 s; the later ones go.
  transcodetest::Remux(source, input, [](AVPacket* p, const AVStream* st) {
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return;
    const double t = double(p->pts) * av_q2d(st->time_base);
    if (t >= 1.99) {
      p->size = 0;
    } else if (t >= 0.99) {
      const int64_t hold = ff::avutil.av_rescale_q(20, AVRational{1, 1}, st->time_base);
      p->pts += hold;
      p->dts += hold;
    }
  });

  jobtest::Watchdog watchdog(std::chrono::seconds(30), "a held picture");
  jobtest::LogCapture log;
  const TimedRun run = ConvertTimed(input, Folder() + "/slides.mp4", kEncode);
  EXPECT_TRUE(run.finished) << run.fatal;
  EXPECT_NEAR(run.duration, 22.0, 1.0);
  EXPECT_NEAR(run.pictures, 550, 10);
  EXPECT_FALSE(log.Contains("time stamps jump")) << log.All();
}

// What a plain decode loop on the libraries gets from the file's first audio
// stream, skipping every error: samples per channel, the longest frame's, how
// many errors, and where the last frame ends in seconds from the first one's
// time (a lost frame leaves its time as a hole).
struct LibraryDecode {
  int64_t samples = 0;
  int longest = 0;
  int errors = 0;
  double end = 0;
};

LibraryDecode DecodeOnTheLibraries(const std::string& path, int threads) {
  LibraryDecode result;
  AVFormatContext* raw = nullptr;
  if (ff::avformat.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return result;
  InputPtr ic(raw);
  ff::avformat.avformat_find_stream_info(ic.get(), nullptr);
  const int index = ff::avformat.av_find_best_stream(ic.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return result;
  const AVCodecParameters* par = ic->streams[index]->codecpar;
  CodecContextPtr dec(ff::avcodec.avcodec_alloc_context3(ff::avcodec.avcodec_find_decoder(par->codec_id)));
  ff::avcodec.avcodec_parameters_to_context(dec.get(), par);
  dec->thread_count = threads;
  if (ff::avcodec.avcodec_open2(dec.get(), nullptr, nullptr) < 0) return result;
  PacketPtr pkt(ff::avcodec.av_packet_alloc());
  FramePtr frame(ff::avutil.av_frame_alloc());
  int64_t first = AV_NOPTS_VALUE;
  const auto receive = [&] {
    for (int errorsInARow = 0; errorsInARow < 16;) {
      const int ret = ff::avcodec.avcodec_receive_frame(dec.get(), frame.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      if (ret < 0) {
        ++result.errors;
        ++errorsInARow;
        continue;
      }
      errorsInARow = 0;
      if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        const double time = double(frame->best_effort_timestamp) * av_q2d(ic->streams[index]->time_base);
        if (first == AV_NOPTS_VALUE) first = frame->best_effort_timestamp;
        const double start = double(first) * av_q2d(ic->streams[index]->time_base);
        result.end = std::max(result.end, time - start + double(frame->nb_samples) / frame->sample_rate);
      }
      result.samples += frame->nb_samples;
      result.longest = std::max(result.longest, frame->nb_samples);
      ff::avutil.av_frame_unref(frame.get());
    }
  };
  while (ff::avformat.av_read_frame(ic.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index && ff::avcodec.avcodec_send_packet(dec.get(), pkt.get()) < 0) ++result.errors;
    ff::avcodec.av_packet_unref(pkt.get());
    receive();
  }
  ff::avcodec.avcodec_send_packet(dec.get(), nullptr);
  receive();
  return result;
}

// Inverts the byte at `at` (a fraction of the payload) of the file's nth packet
// counted from the end, found through the demuxer's packet positions.
bool DamagePacketFromTheEnd(const std::string& path, int fromEnd, double at) {
  std::vector<std::pair<int64_t, int>> places;
  {
    AVFormatContext* raw = nullptr;
    if (ff::avformat.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
    InputPtr ic(raw);
    PacketPtr pkt(ff::avcodec.av_packet_alloc());
    while (ff::avformat.av_read_frame(ic.get(), pkt.get()) >= 0) {
      places.emplace_back(pkt->pos, pkt->size);
      ff::avcodec.av_packet_unref(pkt.get());
    }
  }
  if (int(places.size()) < fromEnd) return false;
  const auto [pos, size] = places[places.size() - size_t(fromEnd)];
  Bytes bytes = ReadBytes(path);
  if (pos < 0 || size_t(pos) + size_t(size) > bytes.size()) return false;
  bytes[size_t(pos) + size_t(double(size) * at)] ^= 0xFF;
  WriteBytes(path, bytes);
  return true;
}

class DamagedSongEnd : public jobtest::ConversionTest {
 protected:
  DamagedSongEnd() : ConversionTest("damagedsongend", std::chrono::seconds(120), "damaged song end") {}
};

// A decoder on eight frame threads holds the last seven packets when the
// input ends, and hands out their frames as it is drained. One of them is
// damaged: its frame is lost, and only it. The frames held behind it, the
// audio output and the encoder are still drained, and the log says what was
// lost. A song on its own plays its samples one after another, so the lost
// frame's time stays as silence and the song ends where the libraries' last
// frame does.
TEST_F(DamagedSongEnd, ConvertsWhatTheLibrariesDecode) {
  constexpr int kThreads = 8;
  constexpr int kDamagedFromTheEnd = 5;
  struct TSong {
    const char* name;
    const char* format;
    const char* codec;
    int frameSize;    // 0 for the encoder's own
    double damageAt;  // where in the packet's payload
  };
  const TSong songs[] = {
      {"song.wv", "wv", "wavpack", 22050, 0.5},  // eight half-second blocks
      {"song.m4a", "ipod", "alac", 0, 0},        // the frame's first element becomes one ALAC does not have
  };
  struct TTarget {
    const char* extension;
    const char* codec;
  };
  const TTarget targets[] = {{"wav", "pcm_s16le"}, {"m4a", "aac"}};

  for (const TSong& song : songs) {
    SCOPED_TRACE(song.name);
    ClipRecipe recipe;
    recipe.format = song.format;
    recipe.withVideo = false;
    recipe.duration = 4.0;
    recipe.audioCodec = song.codec;
    recipe.audioFrameSize = song.frameSize;
    ASSERT_EQ(TryMake(recipe, song.name), "");
    const std::string input = Path(song.name);
    ASSERT_TRUE(DamagePacketFromTheEnd(input, kDamagedFromTheEnd, song.damageAt));
    const LibraryDecode decoded = DecodeOnTheLibraries(input, kThreads);
    ASSERT_EQ(decoded.errors, 1) << "the damage went unnoticed";

    for (const TTarget& target : targets) {
      const std::string output = Path(std::string(song.name) + "." + target.extension);
      SCOPED_TRACE(output);
      jobtest::LogCapture log;
      ASSERT_EQ(jobtest::Convert(
                    input, output, [&](TOutputOptions& o) { o.AudioCodec = target.codec; },
                    ("threads=" + std::to_string(kThreads)).c_str()),
                "");
      EXPECT_TRUE(log.Contains("Error while decoding stream #0.0 (Audio)")) << log.All();
      EXPECT_TRUE(log.Contains("Input stream #0.0: 1 of ")) << log.All();
      std::vector<StreamStart> streams;
      std::string error;
      ASSERT_TRUE(ReadStreamStarts(output, streams, error)) << error;
      ASSERT_EQ(streams.size(), 1u);
      const double oneFrame = std::max(double(decoded.longest) / recipe.sampleRate, streams[0].frame);
      EXPECT_NEAR(double(streams[0].frames) / recipe.sampleRate, decoded.end, oneFrame);
    }
  }
}

}  // namespace
