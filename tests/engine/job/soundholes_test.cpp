// Where each beep of the sound lands in the output, against where it was in
// the source. A hole in the sound (beside pictures that go on, also with the
// sound written ahead of them in the file; after pictures that ended; with
// less than a second of sound after it before the input ends; before a late
// start) stays as long as it was: as silence where the file plays its samples
// one after another, as a jump of the stamps where it keeps them. One
// damaged stamp (a little or far ahead, far behind; in a transport stream
// shared by the frames of one PES) moves nothing: every beep stays where it
// was. The sources differ in what decides it: AAC in MP4, MP2 in a transport
// stream (which takes big steps of its stamps for discontinuities), and FLAC
// in Matroska decoded on eight frame threads, whose blocks leave the decoder
// eight packets after they were read.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/binding/ffapi.h"
#include "tests/engine/job/conversiontestsupport.h"
#include "tests/support/avptr.h"
#include "tests/support/mediagen.h"
#include "tests/support/mediaread.h"
#include "tests/support/remux.h"
#include "tests/support/stamppatch.h"

using namespace std::chrono_literals;

namespace {

using jobtest::Convert;

// A stretch of audible tone, in seconds.
struct Span {
  double from = 0, to = 0;
};

struct Sound {
  std::vector<Span> spans;
  double frame = 0;  // seconds of the longest decoded frame
};

// The audible stretches of the file's sound, on the clock a player follows:
// each frame's time stamp, or where its samples stand one after another.
// Quiet shorter than a few frames is the tone's own.
Sound ReadSound(const std::string& path, bool bySampleCount) {
  Sound sound;
  std::vector<Span>& spans = sound.spans;
  constexpr double kQuiet = 0.1;
  int64_t counted = 0;
  bool open = false;
  std::string error;
  DecodeEachFrame(
      path, AVMEDIA_TYPE_AUDIO,
      [&](const AVStream& st, const AVFrame& f) {
        const double start = bySampleCount || f.best_effort_timestamp == AV_NOPTS_VALUE
                                 ? double(counted) / f.sample_rate
                                 : double(f.best_effort_timestamp) * av_q2d(st.time_base);
        sound.frame = std::max(sound.frame, double(f.nb_samples) / f.sample_rate);
        for (int i = 0; i < f.nb_samples; ++i) {
          if (std::fabs(FirstChannelSample(&f, i)) <= 0.03) continue;
          const double t = start + double(i) / f.sample_rate;
          if (open && t - spans.back().to <= kQuiet)
            spans.back().to = t;
          else
            spans.push_back({t, t});
          open = true;
        }
        counted += f.nb_samples;
      },
      error);
  return sound;
}

// Seconds at which the file starts: a conversion starts its outputs there.
double StartOf(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (ff::avformat.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return 0;
  InputPtr ic(raw);
  if (ff::avformat.avformat_find_stream_info(ic.get(), nullptr) < 0 || ic->start_time == AV_NOPTS_VALUE) return 0;
  return double(ic->start_time) / AV_TIME_BASE;
}

// Each sound packet's presentation stamp as the demuxer hands it out, in
// seconds; a packet without one repeats the last.
std::vector<double> SoundPacketTimes(const std::string& path) {
  std::vector<double> times;
  AVFormatContext* raw = nullptr;
  if (ff::avformat.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return times;
  InputPtr ic(raw);
  if (ff::avformat.avformat_find_stream_info(ic.get(), nullptr) < 0) return times;
  PacketPtr p(ff::avcodec.av_packet_alloc());
  double last = 0;
  while (ff::avformat.av_read_frame(ic.get(), p.get()) >= 0) {
    const AVStream* st = ic->streams[p->stream_index];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (p->pts != AV_NOPTS_VALUE) last = double(p->pts) * av_q2d(st->time_base);
      times.push_back(last);
    }
    ff::avcodec.av_packet_unref(p.get());
  }
  return times;
}

std::string Describe(const std::vector<Span>& spans) {
  std::string text;
  char span[64];
  for (const Span& s : spans) {
    std::snprintf(span, sizeof span, " [%.3f, %.3f]", s.from, s.to);
    text += span;
  }
  return text.empty() ? " none" : text;
}

// Where one packet's stamp is rewritten in each container.
enum class TDamage { kMp4Composition, kTransportStreamPes, kMatroskaBlock };

struct TSource {
  const char* name;
  const char* extension;
  const char* videoCodec;
  int frameRate;  // MPEG-2 knows only the broadcast rates
  const char* audioCodec;
  const char* inputOptions;  // nullptr: none
  TDamage damage;
};

const TSource kAacInMp4{"AacInMp4", "mp4", "mpeg4", 5, "aac", nullptr, TDamage::kMp4Composition};
const TSource kMp2InTs{"Mp2InTs", "ts", "mpeg2video", 25, "mp2", nullptr, TDamage::kTransportStreamPes};
// Eight frame threads whatever the machine's cores.
const TSource kFlacInMkv{"FlacInMkv", "mkv", "mpeg4", 5, "flac", "threads=8", TDamage::kMatroskaBlock};
// The other lossless songs decoded on frame threads.
const TSource kAlacInMkv{"AlacInMkv", "mkv", "mpeg4", 5, "alac", "threads=8", TDamage::kMatroskaBlock};
const TSource kWavPackInMkv{"WavPackInMkv", "mkv", "mpeg4", 5, "wavpack", "threads=8", TDamage::kMatroskaBlock};

// A beep of 0.15 s at the start of every second of the sound; holes start
// and end in the quiet between beeps. Seconds throughout.
struct TCase {
  const char* name;
  double length;
  // The sound's packets dropped between these times.
  double holeFrom = 0, holeTo = 0;
  // The pictures' packets dropped from here on; 0 keeps them to the end.
  double picturesEnd = 0;
  // The sound lies this far ahead of its pictures in the file.
  double soundWrittenAhead = 0;
  // The first sound packet (in a transport stream the first PES) from
  // damagedAt on is stamped shift seconds off.
  double damagedAt = 0, shift = 0;
  // The sound starts here, later than the pictures.
  double soundFrom = 0;
};

// About a second of sound bears a hole out; the short tail has less.
const TCase kHoleOf3sBesidePictures{.name = "HoleOf3sBesidePictures", .length = 10.5, .holeFrom = 5.5, .holeTo = 8.5};
const TCase kHoleOf12sBesidePictures{
    .name = "HoleOf12sBesidePictures", .length = 19.5, .holeFrom = 5.5, .holeTo = 17.5};
const TCase kHoleOf12sWrittenAhead{
    .name = "HoleOf12sWrittenAhead", .length = 19.5, .holeFrom = 5.5, .holeTo = 17.5, .soundWrittenAhead = 1};
const TCase kHoleOf3sAfterPictures{
    .name = "HoleOf3sAfterPictures", .length = 10.5, .holeFrom = 5.5, .holeTo = 8.5, .picturesEnd = 5.5};
const TCase kHoleOf12sAfterPictures{
    .name = "HoleOf12sAfterPictures", .length = 19.5, .holeFrom = 5.5, .holeTo = 17.5, .picturesEnd = 5.5};
const TCase kHoleThenShortTail{.name = "HoleThenShortTail", .length = 9.3, .holeFrom = 5.5, .holeTo = 8.5};
const TCase kStampAheadBy0s3{.name = "StampAheadBy0s3", .length = 8, .damagedAt = 4, .shift = 0.3};
// Inside the input: the stamp does not reach past its end.
const TCase kStampAheadBy8s{.name = "StampAheadBy8s", .length = 14, .damagedAt = 4, .shift = 8};
const TCase kStampBehindBy8s{.name = "StampBehindBy8s", .length = 14, .damagedAt = 10, .shift = -8};
const TCase kSoundFrom20s{.name = "SoundFrom20s", .length = 22, .soundFrom = 20};

struct TRow {
  const TSource* source;
  const TCase* test;
};

// MP4 keeps no presentation stamp before its decoding stamp, so it has no
// stamp behind.
const TRow kRows[] = {
    {&kAacInMp4, &kHoleOf3sBesidePictures},
    {&kAacInMp4, &kHoleOf12sBesidePictures},
    {&kAacInMp4, &kHoleOf12sWrittenAhead},
    {&kAacInMp4, &kHoleOf3sAfterPictures},
    {&kAacInMp4, &kHoleOf12sAfterPictures},
    {&kAacInMp4, &kHoleThenShortTail},
    {&kAacInMp4, &kStampAheadBy0s3},
    {&kAacInMp4, &kStampAheadBy8s},
    {&kMp2InTs, &kHoleOf3sBesidePictures},
    {&kMp2InTs, &kHoleOf12sBesidePictures},
    {&kMp2InTs, &kHoleOf12sWrittenAhead},
    {&kMp2InTs, &kHoleOf3sAfterPictures},
    {&kMp2InTs, &kHoleOf12sAfterPictures},
    {&kMp2InTs, &kHoleThenShortTail},
    {&kMp2InTs, &kStampAheadBy0s3},
    {&kMp2InTs, &kStampAheadBy8s},
    {&kMp2InTs, &kStampBehindBy8s},
    {&kFlacInMkv, &kHoleOf3sBesidePictures},
    {&kFlacInMkv, &kHoleOf12sBesidePictures},
    {&kFlacInMkv, &kHoleOf12sWrittenAhead},
    {&kFlacInMkv, &kHoleOf3sAfterPictures},
    {&kFlacInMkv, &kHoleOf12sAfterPictures},
    {&kFlacInMkv, &kHoleThenShortTail},
    {&kFlacInMkv, &kStampAheadBy0s3},
    {&kFlacInMkv, &kStampAheadBy8s},
    {&kFlacInMkv, &kStampBehindBy8s},
    {&kFlacInMkv, &kSoundFrom20s},
    {&kAlacInMkv, &kHoleOf3sAfterPictures},
    {&kAlacInMkv, &kStampAheadBy0s3},
    {&kAlacInMkv, &kStampBehindBy8s},
    {&kWavPackInMkv, &kHoleOf3sAfterPictures},
    {&kWavPackInMkv, &kStampAheadBy0s3},
    {&kWavPackInMkv, &kStampBehindBy8s},
};

struct TOutput {
  const char* extension;
  const char* videoCodec;  // nullptr: sound only
  const char* audioCodec;
  bool playsBySampleCount;  // the file keeps no time per packet
};
const TOutput kOutputs[] = {
    {"avi", "mpeg4", "mp3", true},
    {"mp3", nullptr, "mp3", true},
    {"mp4", "mpeg4", "aac", false},
};

void PrintTo(const TRow& row, std::ostream* os) {
  *os << row.source->name << " " << row.test->name;
}

class SoundHoles : public jobtest::ConversionTest, public ::testing::WithParamInterface<TRow> {
 protected:
  SoundHoles() : ConversionTest("soundholes", 120s, "sound hole test") {}

  // Small pictures at a low rate beside the beeps, as the row's source makes them.
  std::string MakeSource(const TSource& source, const TCase& test) {
    ClipRecipe recipe;
    recipe.duration = test.length;
    recipe.width = 64;
    recipe.height = 48;
    recipe.videoCodec = source.videoCodec;
    recipe.frameRate = source.frameRate;
    recipe.videoBitRate = 50000;
    recipe.audioCodec = source.audioCodec;
    recipe.channels = 1;
    recipe.audioBitRate = 64000;
    recipe.beepEvery = 1;
    recipe.beepLength = 0.15;
    recipe.audioStart = test.soundFrom;
    recipe.audioDuration = test.soundFrom > 0 ? test.length - test.soundFrom : 0;
    const std::string name = std::string("made.") + source.extension;
    EXPECT_EQ(TryMake(recipe, name), "");
    return Path(name);
  }

  // The clip's packets into name without what the case drops, the sound
  // written as far ahead of the pictures as it says.
  std::string Remux(const std::string& made, const std::string& name, const TCase& test) {
    TestRemux remux(made, Path(name));
    EXPECT_TRUE(remux.ok() && remux.CopyAllStreams());
    // A transport stream's PES carries the sound of up to a third of a
    // second, several frames under one stamp, as broadcast recordings do.
    remux.out()->max_delay = 700000;
    // The muxer waits for no stream: what is fed ahead is written ahead.
    if (test.soundWrittenAhead > 0) remux.out()->max_interleave_delta = 1;
    EXPECT_TRUE(remux.Begin());
    const double start = remux.in()->start_time == AV_NOPTS_VALUE ? 0 : double(remux.in()->start_time) / AV_TIME_BASE;
    std::vector<double> last(remux.in()->nb_streams, 0);
    std::deque<std::pair<double, PacketPtr>> pictures;
    const auto write = [&](AVPacket* p, double t) {
      EXPECT_TRUE(remux.Write(p, remux.out()->streams[p->stream_index])) << name << " at " << t;
    };
    const auto writePicturesUpTo = [&](double t) {
      for (; !pictures.empty() && pictures.front().first <= t; pictures.pop_front())
        write(pictures.front().second.get(), pictures.front().first);
    };
    remux.ForEachPacket([&](AVPacket* p) {
      const AVStream* st = remux.in()->streams[p->stream_index];
      const bool sound = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
      const int64_t stamp = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
      // A packet without a stamp follows the one before it.
      double& t = last[size_t(p->stream_index)];
      if (stamp != AV_NOPTS_VALUE) t = double(stamp) * av_q2d(st->time_base) - start;
      if (sound && t >= test.holeFrom && t < test.holeTo) return;
      if (!sound && test.picturesEnd > 0 && t >= test.picturesEnd) return;
      if (!sound) {
        pictures.emplace_back(t, ff::avcodec.av_packet_alloc());
        ff::avcodec.av_packet_move_ref(pictures.back().second.get(), p);
        return;
      }
      writePicturesUpTo(t - test.soundWrittenAhead);
      write(p, t);
    });
    writePicturesUpTo(1e9);
    EXPECT_TRUE(remux.End());
    return Path(name);
  }

  // A copy of the reference with one sound stamp damaged as the case says.
  std::string Damage(const TSource& source, const std::string& reference, const TCase& test) {
    const std::string name = std::string("damaged.") + source.extension;
    std::filesystem::copy_file(reference, Path(name), std::filesystem::copy_options::overwrite_existing);
    const double at = StartOf(reference) + test.damagedAt;
    std::string error;
    switch (source.damage) {
      case TDamage::kMp4Composition:
        EXPECT_TRUE(ShiftMp4SoundStamp(Path(name), at, test.shift, error)) << error;
        break;
      case TDamage::kMatroskaBlock:
        EXPECT_TRUE(ShiftMatroskaSoundStamp(Path(name), at, test.shift, error)) << error;
        break;
      case TDamage::kTransportStreamPes: {
        // An MP2 frame: 1152 samples at 64 kb/s and 44.1 kHz.
        constexpr int kFrameBytes = 144 * 64000 / 44100;
        EXPECT_GT(ShiftTransportStreamSoundStamp(Path(name), at, test.shift, error), 3 * kFrameBytes)
            << "fewer than four frames share the stamp " << error;
        break;
      }
    }
    return Path(name);
  }
};

TEST_P(SoundHoles, EachBeepStaysAtItsSourceTime) {
  const TSource& source = *GetParam().source;
  const TCase& test = *GetParam().test;
  const std::string made = MakeSource(source, test);
  ASSERT_FALSE(HasFailure());
  const std::string reference = Remux(made, std::string("reference.") + source.extension, test);
  ASSERT_FALSE(HasFailure());
  const std::string input = test.shift != 0 ? Damage(source, reference, test) : reference;
  ASSERT_FALSE(HasFailure());
  if (test.shift != 0) {
    // The damage reaches the decoder: packets, the same in number, one of
    // them (or those of one PES) stamped that far off.
    const std::vector<double> sound = SoundPacketTimes(reference), damaged = SoundPacketTimes(input);
    ASSERT_EQ(damaged.size(), sound.size());
    size_t moved = 0;
    for (size_t i = 0; i < sound.size(); ++i)
      if (std::fabs(damaged[i] - sound[i] - test.shift) < 0.01)
        ++moved;
      else
        EXPECT_NEAR(damaged[i], sound[i], 0.01) << "packet " << i;
    EXPECT_GE(moved, 1u);
  }

  // Where the beeps are in the undamaged source, from its start: the
  // conversion starts there.
  std::vector<Span> expected = ReadSound(reference, false).spans;
  const double start = StartOf(reference);
  for (Span& s : expected) {
    s.from -= start;
    s.to -= start;
  }
  ASSERT_FALSE(expected.empty());

  for (const TOutput& out : kOutputs) {
    const std::string output = input + "." + out.extension;
    SCOPED_TRACE(std::filesystem::path(output).filename().string());
    const std::string failure = Convert(
        input, output,
        [&](TOutputOptions& o) {
          o.AudioCodec = out.audioCodec;
          if (out.videoCodec)
            o.VideoCodec = out.videoCodec;
          else
            o.DisableVideo = true;
        },
        source.inputOptions);
    EXPECT_EQ(failure, "");
    if (!failure.empty()) continue;
    const Sound sound = ReadSound(output, out.playsBySampleCount);
    // An encoder's frame (and its priming) is the precision of a start.
    const double allowed = sound.frame + 0.01;
    std::string off;
    for (size_t i = 0; i < std::min(sound.spans.size(), expected.size()); ++i)
      if (std::fabs(sound.spans[i].from - expected[i].from) > allowed ||
          std::fabs(sound.spans[i].to - expected[i].to) > allowed)
        off += " " + std::to_string(i);
    EXPECT_TRUE(sound.spans.size() == expected.size() && off.empty())
        << "beeps out of place:" << (off.empty() ? " (count)" : off) << "\n  found:   " << Describe(sound.spans)
        << "\n  expected:" << Describe(expected) << "\n  allowed: " << allowed;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SoundHoles, ::testing::ValuesIn(kRows), [](const ::testing::TestParamInfo<TRow>& info) {
  return std::string(info.param.source->name) + "_" + info.param.test->name;
});

}  // namespace
