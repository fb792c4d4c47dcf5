// A recording whose sound stops for a while as its pictures go on: the sound
// after the hole stays at its time in every output, as times where the file
// keeps them, as silence where it plays its samples one after another. A
// single packet stamped far ahead is damage, not a hole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/binding/ffapi.h"
#include "tests/engine/job/conversiontestsupport.h"
#include "tests/support/avptr.h"
#include "tests/support/mediagen.h"
#include "tests/support/mediaread.h"
#include "tests/support/remux.h"

using namespace std::chrono_literals;

namespace {

using jobtest::Convert;

constexpr double kSeconds = 30;
constexpr double kHoleFrom = 5, kHoleTo = 17;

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

std::string Describe(const std::vector<Span>& spans) {
  std::string text;
  for (const Span& s : spans) text += " [" + std::to_string(s.from) + ", " + std::to_string(s.to) + "]";
  return text.empty() ? " none" : text;
}

class SoundHoles : public jobtest::ConversionTest {
 protected:
  SoundHoles() : ConversionTest("soundholes", 240s, "sound hole test") {}

  // 30 s of small pictures at a low rate and a tone in short frames.
  std::string MakeSource() {
    ClipRecipe recipe;
    recipe.format = "matroska";
    recipe.duration = kSeconds;
    recipe.width = 64;
    recipe.height = 48;
    recipe.frameRate = 5;
    recipe.videoBitRate = 50000;
    recipe.channels = 1;
    recipe.audioBitRate = 64000;
    EXPECT_EQ(TryMake(recipe, "source.mkv"), "");
    return Path("source.mkv");
  }

  // The source's packets into name, each sound packet through change (its
  // time in seconds and its stream's time base; false drops it), the sound
  // written soundAhead seconds ahead of the pictures in the file.
  std::string Remux(const std::string& source, const std::string& name,
                    const std::function<bool(AVPacket*, double, AVRational)>& change, double soundAhead = 0) {
    TestRemux remux(source, Path(name));
    EXPECT_TRUE(remux.ok() && remux.CopyAllStreams() && remux.Begin());
    // The muxer waits for no stream: what is fed ahead is written ahead.
    remux.out()->max_interleave_delta = 1;
    std::deque<PacketPtr> pictures;
    const auto timeOf = [&](const AVPacket* p) {
      return double(p->pts) * av_q2d(remux.in()->streams[p->stream_index]->time_base);
    };
    const auto writePicturesUpTo = [&](double t) {
      for (; !pictures.empty() && timeOf(pictures.front().get()) <= t; pictures.pop_front())
        EXPECT_TRUE(remux.Write(pictures.front().get(), remux.out()->streams[pictures.front()->stream_index]));
    };
    remux.ForEachPacket([&](AVPacket* p) {
      const AVStream* st = remux.in()->streams[p->stream_index];
      if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
        pictures.emplace_back(ff::avcodec.av_packet_alloc());
        ff::avcodec.av_packet_move_ref(pictures.back().get(), p);
        return;
      }
      const double t = timeOf(p);
      if (!change(p, t, st->time_base)) return;
      writePicturesUpTo(t - soundAhead);
      EXPECT_TRUE(remux.Write(p, remux.out()->streams[p->stream_index]));
    });
    writePicturesUpTo(1e9);
    EXPECT_TRUE(remux.End());
    return Path(name);
  }
};

// Pictures go on throughout; the sound has a hole longer than a timestamp
// discontinuity (also written a second ahead of the pictures in the file),
// or one packet stamped 8 s ahead (less than a discontinuity: only the rest
// of the input tells it is damage).
TEST_F(SoundHoles, TheSoundAfterAHoleStaysAtItsTime) {
  const std::string source = MakeSource();
  ASSERT_FALSE(HasFailure());
  const auto cut = [](AVPacket*, double t, AVRational) { return t < kHoleFrom || t >= kHoleTo; };
  const std::string hole = Remux(source, "hole.mkv", cut);
  const std::string ahead = Remux(source, "ahead.mkv", cut, 1.0);
  bool moved = false;
  const std::string wild = Remux(source, "wild.mkv", [&](AVPacket* p, double t, AVRational tb) {
    if (t >= kHoleFrom && !moved) {
      p->pts += ff::avutil.av_rescale_q(8, AVRational{1, 1}, tb);
      moved = true;
    }
    return true;
  });
  ASSERT_FALSE(HasFailure());
  // Where the tone is in each: the wild one's is the source's.
  const struct {
    std::string path;
    std::vector<Span> spans;
  } clips[] = {{hole, ReadSound(hole, false).spans},
               {ahead, ReadSound(hole, false).spans},
               {wild, ReadSound(source, false).spans}};
  ASSERT_EQ(clips[0].spans.size(), 2u) << Describe(clips[0].spans);
  ASSERT_EQ(clips[2].spans.size(), 1u) << Describe(clips[2].spans);

  struct TOutput {
    const char* extension;
    const char* videoCodec;  // nullptr: sound only
    const char* audioCodec;
    bool playsBySampleCount;  // the file keeps no time per packet
  };
  const TOutput outputs[] = {
      {"mp4", "mpeg4", "aac", false},
      {"avi", "mpeg4", "mp3", true},
      {"mp3", nullptr, "mp3", true},
  };
  for (const auto& clip : clips) {
    for (const TOutput& out : outputs) {
      const std::string output = clip.path + "." + out.extension;
      SCOPED_TRACE(output);
      ASSERT_EQ(Convert(clip.path, output,
                        [&](TOutputOptions& o) {
                          o.AudioCodec = out.audioCodec;
                          if (out.videoCodec)
                            o.VideoCodec = out.videoCodec;
                          else
                            o.DisableVideo = true;
                        }),
                "");
      const Sound sound = ReadSound(output, out.playsBySampleCount);
      EXPECT_EQ(sound.spans.size(), clip.spans.size()) << Describe(sound.spans);
      if (sound.spans.size() != clip.spans.size()) continue;
      // An encoder's frame (and its priming) is the precision of a start.
      const double allowed = sound.frame + 0.01;
      for (size_t i = 0; i < clip.spans.size(); ++i) {
        EXPECT_NEAR(sound.spans[i].from, clip.spans[i].from, allowed) << Describe(sound.spans);
        EXPECT_NEAR(sound.spans[i].to, clip.spans[i].to, allowed) << Describe(sound.spans);
      }
    }
  }
}

}  // namespace
