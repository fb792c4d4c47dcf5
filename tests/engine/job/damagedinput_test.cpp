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
#include "tests/engine/job/jobtestsupport.h"
#include "tests/engine/job/transcodetestsupport.h"
#include "tests/support/mediagen.h"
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

}  // namespace
