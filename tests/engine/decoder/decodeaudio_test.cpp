#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/decoder/ffdecoder.h"
#include "engine/services/engineerror.h"
#include "tests/engine/decoder/decodingsupport.h"
#include "tests/support/avptr.h"

namespace fs = std::filesystem;
using namespace decoding;

namespace {

constexpr double kToneAmplitude = 0.3;  // the generator's

// Every block of the stream to the end, as one run of bytes.
std::vector<uint8_t> DecodeAll(TFFDecoder& decoder, int streamIndex = -1) {
  std::vector<uint8_t> bytes;
  while (decoder.DecodeAudio(streamIndex)) {
    const TWaveInfo& wave = decoder.WaveInfo();
    bytes.insert(bytes.end(), wave.Buffer, wave.Buffer + wave.Size);
  }
  return bytes;
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// The tone's amplitude away from the ends, where a resampler's filter has
// not yet settled: exact as the largest magnitude of a lossless stream, or
// from the mean power of a lossy one, whose peaks ring.
double Amplitude(const std::vector<int16_t>& samples, bool exact) {
  double peak = 0, power = 0;
  size_t n = 0;
  for (size_t i = 4096; i + 4096 < samples.size(); ++i, ++n) {
    peak = std::max(peak, std::abs(double(samples[i])));
    power += double(samples[i]) * samples[i];
  }
  return exact ? peak : std::sqrt(2 * power / double(n));
}

class DecodeAudioTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
  static void Open(TFFDecoder& decoder, const std::string& clip) {
    ASSERT_TRUE(decoder.LoadFile(ClipPath(clip), "")) << decoder.LastErrMsg();
  }
};

TEST_F(DecodeAudioTest, EveryStreamComesOutAsStereo44100Signed16) {
  const double ideal = std::lrint(kToneAmplitude * 32767);
  const struct {
    const char* clip;
    const char* conversion;  // the one line that tells how, "" for none
    int sampleTolerance;
    bool exact;
    double amplitudeTolerance;
    int channelDifference;  // mp2 codes the channels jointly
  } rows[] = {
      {"a1.wav", "", 0, true, 1, 0},
      {"a2.wav", "need resample 1 channels @ 22050 Hz to 2 channels @ 44100 Hz", 64, false, 0.02 * ideal, 0},
      {"a3.wav", "need convert flt sample format to s16 sample format", 0, true, 1, 0},
      {"a4.mp2", "need convert s16p sample format to s16 sample format", 2304, false, 0.02 * ideal, 64},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.clip);
    TFFDecoder decoder;
    Open(decoder, row.clip);
    SenderLog log(&decoder);
    std::vector<uint8_t> bytes;
    int64_t lastPts = -1;
    int blocks = 0;
    while (decoder.DecodeAudio(-1)) {
      const TWaveInfo& wave = decoder.WaveInfo();
      ASSERT_TRUE(wave.Ready);
      EXPECT_EQ(wave.Channels, 2);
      EXPECT_EQ(wave.SampleRate, 44100);
      EXPECT_EQ(wave.SampleFormat, AV_SAMPLE_FMT_S16);
      EXPECT_EQ(wave.BytesPerSample, 2);
      EXPECT_EQ(wave.BytesPerSecond, 44100 * 2 * 2);
      EXPECT_EQ(wave.StreamIndex, 0);
      EXPECT_EQ(wave.Duration, 1000000 / 2 * int64_t(wave.Size) / (44100 * 2));
      if (wave.PTS != AV_NOPTS_VALUE) {
        EXPECT_GT(wave.PTS, lastPts);
        lastPts = wave.PTS;
      }
      bytes.insert(bytes.end(), wave.Buffer, wave.Buffer + wave.Size);
      ++blocks;
    }
    EXPECT_EQ(decoder.LastErrMsg(), "stream eof reached.");
    EXPECT_TRUE(decoder.Eof());
    EXPECT_GT(blocks, 1);
    const std::vector<int16_t> samples = Samples(bytes);
    EXPECT_NEAR(double(samples.size() / 2), 44100, row.sampleTolerance);
    EXPECT_NEAR(Amplitude(samples, row.exact), ideal, row.amplitudeTolerance);
    // Both channels carry the tone, a single one at full level on each.
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
      ASSERT_LE(std::abs(samples[i] - samples[i + 1]), row.channelDifference) << i;
    }
    EXPECT_EQ(log.CountStarting("need "), *row.conversion ? 1 : 0);
    if (*row.conversion) {
      EXPECT_EQ(log.Count(row.conversion), 1);
    }
  }
}

TEST_F(DecodeAudioTest, ReadingInPiecesGivesTheBlocksExactly) {
  for (const char* clip : {"a1.wav", "a4.mp2"}) {
    SCOPED_TRACE(clip);
    TFFDecoder blocks;
    Open(blocks, clip);
    const std::vector<uint8_t> whole = DecodeAll(blocks);
    ASSERT_FALSE(whole.empty());

    TFFDecoder reader;
    Open(reader, clip);
    EXPECT_EQ(reader.ReadAudio(nullptr, 0), 0);
    EXPECT_EQ(reader.ReadAudio(nullptr, -1), 0);
    // Asking takes nothing.
    const int ready = reader.ReadAudio(nullptr, 4096);
    ASSERT_GT(ready, 0);
    EXPECT_EQ(reader.ReadAudio(nullptr, 4096), ready);
    std::vector<uint8_t> read;
    uint8_t piece[1000];
    for (;;) {
      const int n = reader.ReadAudio(piece, sizeof piece);
      if (n < 0) break;
      ASSERT_GT(n, 0);
      ASSERT_LE(n, int(sizeof piece));
      read.insert(read.end(), piece, piece + n);
    }
    EXPECT_EQ(reader.LastErrMsg(), "stream eof reached.");
    EXPECT_TRUE(read == whole);
    EXPECT_EQ(reader.ReadAudio(piece, 10), -1);
  }
}

TEST_F(DecodeAudioTest, AfterASeekOrABlockOfItsOwnReadingStartsAtTheNewBlock) {
  TFFDecoder reference;
  Open(reference, "a4.mp2");
  const std::vector<uint8_t> whole = DecodeAll(reference);
  ASSERT_GT(whole.size(), 2000u);

  TFFDecoder decoder;
  Open(decoder, "a4.mp2");
  std::vector<uint8_t> piece(1000);
  // Into the second block (an mp2 frame gives 4608 bytes), then a seek mid-block:
  // the rest of the old block is gone with it.
  for (int i = 0; i < 6; ++i) ASSERT_GT(decoder.ReadAudio(piece.data(), 1000), 0);
  ASSERT_EQ(decoder.WaveInfo().PTS, 26122);
  ASSERT_TRUE(decoder.Seek(0, {})) << decoder.LastErrMsg();
  EXPECT_FALSE(decoder.WaveInfo().Ready);
  ASSERT_EQ(decoder.ReadAudio(piece.data(), 1000), 1000);
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), whole.begin()));

  // A block decoded directly is read from its start.
  ASSERT_TRUE(decoder.DecodeAudio(-1));
  const TWaveInfo& wave = decoder.WaveInfo();
  ASSERT_GE(wave.Size, 1000);
  const std::vector<uint8_t> head(wave.Buffer, wave.Buffer + 1000);
  ASSERT_EQ(decoder.ReadAudio(piece.data(), 1000), 1000);
  EXPECT_EQ(piece, head);

  // A switch to another stream starts with that stream's first block.
  TFFDecoder two;
  Open(two, "two-audio.mkv");
  ASSERT_EQ(two.StreamCount(), 3);
  ASSERT_TRUE(two.DecodeAudio(1)) << two.LastErrMsg();
  ASSERT_EQ(two.ReadAudio(piece.data(), 100), 100);
  ASSERT_TRUE(two.DecodeAudio(2)) << two.LastErrMsg();
  EXPECT_EQ(two.WaveInfo().StreamIndex, 2);
  const std::vector<uint8_t> second(two.WaveInfo().Buffer, two.WaveInfo().Buffer + two.WaveInfo().Size);
  std::vector<uint8_t> readBack(second.size());
  ASSERT_EQ(two.ReadAudio(readBack.data(), int(readBack.size())), int(second.size()));
  EXPECT_EQ(readBack, second);
}

TEST_F(DecodeAudioTest, TheWantedFormatChangesAtTheNextBlockAndRefusesNonsense) {
  TFFDecoder decoder;
  Open(decoder, "a2.wav");
  SenderLog log(&decoder);
  const std::string to44100 = "need resample 1 channels @ 22050 Hz to 2 channels @ 44100 Hz";
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(decoder.DecodeAudio(-1)) << decoder.LastErrMsg();
  EXPECT_EQ(log.Count(to44100), 1);
  decoder.SetDesireAudioSampleRate(22050);
  ASSERT_TRUE(decoder.DecodeAudio(-1)) << decoder.LastErrMsg();
  EXPECT_EQ(log.Count("need resample 1 channels @ 22050 Hz to 2 channels @ 22050 Hz"), 1);
  EXPECT_EQ(decoder.WaveInfo().SampleRate, 22050);
  decoder.SetDesireAudioChannels(1);
  ASSERT_TRUE(decoder.DecodeAudio(-1)) << decoder.LastErrMsg();
  // Nothing differs any more: handed out as decoded.
  EXPECT_EQ(log.CountStarting("need "), 2);
  EXPECT_EQ(decoder.WaveInfo().Channels, 1);
  EXPECT_EQ(decoder.WaveInfo().BytesPerSecond, 22050 * 2);

  for (const auto& set : std::initializer_list<std::function<void()>>{[&] { decoder.SetDesireAudioSampleRate(0); },
                                                                      [&] { decoder.SetDesireAudioChannels(0); },
                                                                      [&] { decoder.SetDesireAudioChannels(-2); }})
    EXPECT_THROW(set(), EEngineError);
  EXPECT_EQ(decoder.DesireAudioSampleRate(), 22050);
  EXPECT_EQ(decoder.DesireAudioChannels(), 1);
}

TEST_F(DecodeAudioTest, RefusalsAndFilesWithoutSound) {
  TFFDecoder decoder;
  uint8_t byte = 0;
  EXPECT_FALSE(decoder.DecodeAudio(-1));
  EXPECT_EQ(decoder.LastErrMsg(), "file not loaded.");
  EXPECT_EQ(decoder.ReadAudio(&byte, 1), -1);
  Open(decoder, "v2.mkv");
  EXPECT_FALSE(decoder.DecodeAudio(-1));
  EXPECT_EQ(decoder.LastErrMsg(), "no audio stream.");
  Open(decoder, "v1.mkv");
  EXPECT_FALSE(decoder.DecodeAudio(0));
  EXPECT_EQ(decoder.LastErrMsg(), "stream #0 is not audio stream.");
  EXPECT_FALSE(decoder.DecodeAudio(5));
  EXPECT_EQ(decoder.LastErrMsg(), "stream index #5 is invalid.");
  // The sound of a file with pictures, the pictures' packets passed over.
  const std::vector<uint8_t> sound = DecodeAll(decoder);
  EXPECT_NEAR(double(sound.size()) / 4, 44100.0 * kFrames / 25, 2304);

  InputPtr context;
  {
    AVFormatContext* raw = nullptr;
    ASSERT_GE(ff::avformat.avformat_open_input(&raw, ClipPath("a1.wav").c_str(), nullptr, nullptr), 0);
    context.reset(raw);
  }
  TFFDecoder adopted;
  adopted.SetFileHandle(context.get());
  EXPECT_THROW(adopted.DecodeAudio(-1), EEngineError);
  EXPECT_THROW(adopted.ReadAudio(&byte, 1), EEngineError);
  EXPECT_EQ(adopted.LastErrMsg(), "file cannot be seeked, handle is readonly.");
  adopted.SetFileHandle(nullptr);
}

TEST_F(DecodeAudioTest, DamagedFilesEndCleanly) {
  std::string error;
  const std::string cut = (Folder() / "cut.mp2").string();
  ASSERT_TRUE(WriteTruncatedCopy(ClipPath("a4.mp2"), cut, 0.5, error)) << error;
  const std::string garbled = (Folder() / "garbled.wav").string();
  fs::copy_file(ClipPath("a3.wav"), garbled, fs::copy_options::overwrite_existing);
  {
    std::fstream file(garbled, std::ios::in | std::ios::out | std::ios::binary);
    const auto size = std::streamoff(fs::file_size(garbled));
    srand(11);
    // Floats of any bit pattern, infinities and NaNs among them; the header is kept.
    for (std::streamoff at = 4096; at < size; at += 7) {
      file.seekp(at);
      file.put(char(rand()));
    }
  }
  for (const std::string& path : {cut, garbled}) {
    SCOPED_TRACE(path);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(path, "")) << decoder.LastErrMsg();
    const std::vector<uint8_t> bytes = DecodeAll(decoder);
    EXPECT_LT(bytes.size(), 44100u * 4 + 4096);
    EXPECT_FALSE(decoder.DecodeAudio(-1));
    ASSERT_TRUE(decoder.Seek(0, {}));
    EXPECT_EQ(DecodeAll(decoder), bytes);
  }
}

}  // namespace
