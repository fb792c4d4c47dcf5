// What the decoding tests share: their clips, each made on first use into one
// folder that lives as long as the test program, and a record of what a
// decoder logs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "engine/services/fflog.h"
#include "tests/support/mediagen.h"
#include "tests/support/testmedia.h"

namespace decoding {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kFrames = 50;
constexpr int64_t kFrameMicroseconds = 40000;
constexpr int kGop = 12;

inline ClipRecipe SmallVideo() {
  ClipRecipe r;
  r.format = "matroska";
  r.width = kWidth;
  r.height = kHeight;
  r.frameRate = 25;
  r.duration = double(kFrames) / r.frameRate;
  r.gopSize = kGop;
  // Key frames only where the GOP puts them, so the tests know where they are.
  r.sceneChangeThreshold = 1000000000;
  return r;
}

inline ClipRecipe RawVideo(VideoPattern pattern, AVPixelFormat format) {
  ClipRecipe r;
  r.format = "avi";
  r.videoCodec = "rawvideo";
  r.pixelFormat = format;
  r.pattern = pattern;
  r.width = kWidth;
  r.height = kHeight;
  r.duration = 0.2;
  r.withAudio = false;
  return r;
}

inline ClipRecipe Tone(const std::string& format, const std::string& codec, int rate, int channels) {
  ClipRecipe r;
  r.format = format;
  r.withVideo = false;
  r.audioCodec = codec;
  r.sampleRate = rate;
  r.channels = channels;
  r.duration = 1.0;
  return r;
}

struct Clip {
  const char* name;
  ClipRecipe (*recipe)();
};

// V1: mpeg4 with mp2 sound, no B-frames; V2: video only, with two B-frames;
// C: colour bars as raw yuv420p; I: black and white lines, as raw yuv420p and
// bgr24; P: one PNG picture; T: one video and two audio streams; A1-A4:
// tones as s16 stereo 44.1 kHz, s16 mono 22.05 kHz, float stereo and mp2.
inline const Clip kClips[] = {
    {"v1.mkv", [] { return SmallVideo(); }},
    {"v2.mkv",
     [] {
       ClipRecipe r = SmallVideo();
       r.maxBFrames = 2;
       r.withAudio = false;
       return r;
     }},
    {"bars.avi", [] { return RawVideo(VideoPattern::kBars, AV_PIX_FMT_YUV420P); }},
    {"lines-yuv.avi", [] { return RawVideo(VideoPattern::kLines, AV_PIX_FMT_YUV420P); }},
    {"lines-bgr.avi", [] { return RawVideo(VideoPattern::kLines, AV_PIX_FMT_BGR24); }},
    {"still.png",
     [] {
       ClipRecipe r;
       r.format = "image2";
       r.videoCodec = "png";
       r.pixelFormat = AV_PIX_FMT_RGB24;
       r.width = 64;
       r.height = 48;
       r.duration = 1.0 / r.frameRate;
       r.withAudio = false;
       return r;
     }},
    {"two-audio.mkv",
     [] {
       ClipRecipe r = SmallVideo();
       r.duration = 1.0;
       r.audioStreams = 2;
       return r;
     }},
    {"a1.wav", [] { return Tone("wav", "pcm_s16le", 44100, 2); }},
    {"a2.wav", [] { return Tone("wav", "pcm_s16le", 22050, 1); }},
    {"a3.wav", [] { return Tone("wav", "pcm_f32le", 44100, 2); }},
    {"a4.mp2", [] { return Tone("mp2", "mp2", 44100, 2); }},
};

// The folder of the clips; removed when the program ends.
inline const std::filesystem::path& Folder() {
  struct Owned {
    std::filesystem::path path;
    Owned() {
      char pattern[] = "/tmp/vq-decoding-XXXXXX";
      if (mkdtemp(pattern)) path = pattern;
    }
    ~Owned() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  };
  static const Owned folder;
  return folder.path;
}

// The path of a clip named in kClips, made on first use.
inline std::string ClipPath(const std::string& name) {
  static std::map<std::string, std::string> made;
  if (auto it = made.find(name); it != made.end()) return it->second;
  LoadMediaLibrariesForTest();
  const std::string path = (Folder() / name).string();
  for (const Clip& clip : kClips) {
    if (name != clip.name) continue;
    std::string error;
    if (!WriteClip(clip.recipe(), path, error)) {
      ADD_FAILURE() << error;
      return path;
    }
    made[name] = path;
    return path;
  }
  ADD_FAILURE() << "no clip named " << name;
  return path;
}

// The lines one sender logs, at every level, while alive.
class SenderLog {
 public:
  struct Line {
    TLogLevel level;
    std::string text;
  };
  explicit SenderLog(const TObject* sender) : oldLevel_(FFLogger().LogLevel()) {
    FFLogger().SetLogLevel(llDebug);
    FFLogger().SetOnLog([this, sender](TObject* from, uint32_t, TLogLevel level, const std::string& msg) {
      if (from == sender) lines_.push_back({level, msg});
    });
  }
  ~SenderLog() {
    FFLogger().SetOnLog(nullptr);
    FFLogger().SetLogLevel(oldLevel_);
  }
  SenderLog(const SenderLog&) = delete;
  SenderLog& operator=(const SenderLog&) = delete;

  const std::vector<Line>& Lines() const { return lines_; }
  int Count(const std::string& text) const {
    int n = 0;
    for (const Line& line : lines_) n += line.text == text;
    return n;
  }
  int CountStarting(const std::string& prefix) const {
    int n = 0;
    for (const Line& line : lines_) n += line.text.rfind(prefix, 0) == 0;
    return n;
  }
  void Clear() { lines_.clear(); }

 private:
  TLogLevel oldLevel_;
  std::vector<Line> lines_;
};

}  // namespace decoding
