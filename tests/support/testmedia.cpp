#include "tests/support/testmedia.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "engine/binding/ffload.h"
#include "tests/support/mediagen.h"

namespace fs = std::filesystem;

namespace {

ClipRecipe AvRecipe() {
  ClipRecipe recipe;
  recipe.format = "avi";
  return recipe;
}

ClipRecipe AudioWavRecipe() {
  ClipRecipe recipe;
  recipe.format = "wav";
  recipe.withVideo = false;
  recipe.audioCodec = "pcm_s16le";
  return recipe;
}

ClipRecipe VideoOnlyRecipe() {
  ClipRecipe recipe;
  recipe.format = "avi";
  recipe.withAudio = false;
  return recipe;
}

// MP4 (MPEG-4 video, AAC) with one stream starting half a second after the
// other, small so that converting it to every container stays quick.
ClipRecipe LateRecipe(bool audioLate) {
  ClipRecipe recipe;
  recipe.format = "mp4";
  recipe.width = 160;
  recipe.height = 120;
  recipe.frameRate = 24;  // half a second is a whole number of frames
  recipe.audioCodec = "aac";
  (audioLate ? recipe.audioStart : recipe.videoStart) = 0.5;
  return recipe;
}

// Matroska with MPEG-4 video holding B-frames and AAC stereo: what the player
// reads most.
ClipRecipe AvMkvRecipe() {
  ClipRecipe recipe;
  recipe.format = "matroska";
  recipe.maxBFrames = 2;
  recipe.audioCodec = "aac";
  recipe.channelTones = {440, 1000};
  return recipe;
}

// av.mkv with its sound stamped 0.3 s late: a player that keeps sound and
// pictures by their time stamps is 0.3 s out unless it follows the sound.
ClipRecipe OffsetMkvRecipe() {
  ClipRecipe recipe = AvMkvRecipe();
  recipe.audioStart = 0.3;
  return recipe;
}

// Ten seconds of MPEG-2 and MP2 in a transport stream, a key frame every 12
// pictures: room to seek in.
ClipRecipe LongTsRecipe() {
  ClipRecipe recipe;
  recipe.format = "mpegts";
  recipe.duration = 10;
  recipe.videoCodec = "mpeg2video";
  recipe.sceneChangeThreshold = 1000000000;
  return recipe;
}

// Two audio streams to switch between, the second at half the rate.
ClipRecipe TwoAudioRecipe() {
  ClipRecipe recipe;
  recipe.format = "matroska";
  recipe.audioStreams = 2;
  recipe.secondSampleRate = 22050;
  return recipe;
}

// Two seconds of sound alone, 440 Hz on the left and 1 kHz on the right (and
// nothing on the other channels), as the given codec stores it.
ClipRecipe ToneRecipe(const char* format, const char* codec, int channels, int sampleRate = 44100) {
  ClipRecipe recipe;
  recipe.format = format;
  recipe.withVideo = false;
  recipe.audioCodec = codec;
  recipe.channels = channels;
  recipe.sampleRate = sampleRate;
  recipe.channelTones.assign(size_t(channels), 0.0);
  recipe.channelTones[0] = 440;
  if (channels > 1) recipe.channelTones[1] = 1000;
  if (channels > 2) recipe.audioBitRate = 448000;
  return recipe;
}

// Five seconds of a small picture with PCM sound in AVI.
ClipRecipe Pcm5sRecipe() {
  ClipRecipe recipe;
  recipe.format = "avi";
  recipe.duration = 5;
  recipe.width = 160;
  recipe.height = 120;
  recipe.audioCodec = "pcm_s16le";
  return recipe;
}

ClipRecipe MonoWavRecipe() {
  ClipRecipe recipe = AudioWavRecipe();
  recipe.duration = 1;
  recipe.channels = 1;
  return recipe;
}

// A picture of odd size (641x481), losslessly, without sound.
ClipRecipe OddNutRecipe() {
  ClipRecipe recipe;
  recipe.format = "nut";
  recipe.duration = 0.4;
  recipe.videoCodec = "ffv1";
  recipe.width = 641;
  recipe.height = 481;
  recipe.oddSizeAllowed = true;
  recipe.withAudio = false;
  return recipe;
}

// Lines alternating black and white: an interlaced picture at its worst.
ClipRecipe CombNutRecipe() {
  ClipRecipe recipe;
  recipe.format = "nut";
  recipe.duration = 0.4;
  recipe.videoCodec = "ffv1";
  recipe.pattern = VideoPattern::kLines;
  recipe.withAudio = false;
  return recipe;
}

// A phone's portrait clip: landscape pictures with a white block in their top
// left corner, and a display matrix asking for a quarter turn clockwise.
ClipRecipe RotatedRecipe() {
  ClipRecipe recipe;
  recipe.format = "mp4";
  recipe.width = 160;
  recipe.height = 96;
  recipe.duration = 0.4;
  recipe.withAudio = false;
  recipe.pattern = VideoPattern::kCornerMarker;
  recipe.displayMatrix = {0, 1 << 16, 0, -(1 << 16), 0, 0, 0, 0, 1 << 30};
  return recipe;
}

// One uniform red picture after another, losslessly, without sound.
ClipRecipe RedNutRecipe() {
  ClipRecipe recipe;
  recipe.format = "nut";
  recipe.duration = 1;
  recipe.videoCodec = "ffv1";
  recipe.pattern = VideoPattern::kRed;
  recipe.withAudio = false;
  return recipe;
}

// av.mkv with a bitmap subtitle over its first picture's corner.
ClipRecipe SubMkvRecipe() {
  ClipRecipe recipe = AvMkvRecipe();
  recipe.withSubtitles = true;
  return recipe;
}

// Each maker writes its clip to `path`; `folder` holds the clips made before it.
struct StandardClip {
  const char* name;
  bool (*make)(const fs::path& folder, const std::string& path, std::string& error);
};
const StandardClip kStandardClips[] = {
    {"av.avi", [](const fs::path&, const std::string& p, std::string& e) { return WriteClip(AvRecipe(), p, e); }},
    {"audio.wav",
     [](const fs::path&, const std::string& p, std::string& e) { return WriteClip(AudioWavRecipe(), p, e); }},
    {"video.avi",
     [](const fs::path&, const std::string& p, std::string& e) { return WriteClip(VideoOnlyRecipe(), p, e); }},
    {"lateaudio.mp4",
     [](const fs::path&, const std::string& p, std::string& e) { return WriteClip(LateRecipe(true), p, e); }},
    {"latevideo.mp4",
     [](const fs::path&, const std::string& p, std::string& e) { return WriteClip(LateRecipe(false), p, e); }},
    {"av.mkv", [](const fs::path&, const std::string& p, std::string& e) { return WriteClip(AvMkvRecipe(), p, e); }},
    {"offset.mkv",
     [](const fs::path&, const std::string& p, std::string& e) { return WriteClip(OffsetMkvRecipe(), p, e); }},
    {"long.ts", [](const fs::path&, const std::string& p, std::string& e) { return WriteClip(LongTsRecipe(), p, e); }},
    {"two-audio.mkv",
     [](const fs::path&, const std::string& p, std::string& e) { return WriteClip(TwoAudioRecipe(), p, e); }},
    {"mono.wav",
     [](const fs::path&, const std::string& p, std::string& e) { return WriteClip(MonoWavRecipe(), p, e); }},
    {"f32.wav", [](const fs::path&, const std::string& p,
                   std::string& e) { return WriteClip(ToneRecipe("wav", "pcm_f32le", 2), p, e); }},
    {"s16-22k.wav", [](const fs::path&, const std::string& p,
                       std::string& e) { return WriteClip(ToneRecipe("wav", "pcm_s16le", 2, 22050), p, e); }},
    {"stereo.flac", [](const fs::path&, const std::string& p,
                       std::string& e) { return WriteClip(ToneRecipe("flac", "flac", 2), p, e); }},
    {"mono-mp2.mkv", [](const fs::path&, const std::string& p,
                        std::string& e) { return WriteClip(ToneRecipe("matroska", "mp2", 1), p, e); }},
    {"ac3-51.mkv", [](const fs::path&, const std::string& p,
                      std::string& e) { return WriteClip(ToneRecipe("matroska", "ac3", 6, 48000), p, e); }},
    // WMA's decoder keeps the last block back until it is told the input ended.
    {"wma.asf", [](const fs::path&, const std::string& p,
                   std::string& e) { return WriteClip(ToneRecipe("asf", "wmav2", 2), p, e); }},
    {"pcm6.wav", [](const fs::path&, const std::string& p,
                    std::string& e) { return WriteClip(ToneRecipe("wav", "pcm_s16le", 6), p, e); }},
    {"pcm5s.avi", [](const fs::path&, const std::string& p, std::string& e) { return WriteClip(Pcm5sRecipe(), p, e); }},
    {"rotated.mp4",
     [](const fs::path&, const std::string& p, std::string& e) { return WriteClip(RotatedRecipe(), p, e); }},
    {"sub.mkv", [](const fs::path&, const std::string& p, std::string& e) { return WriteClip(SubMkvRecipe(), p, e); }},
    {"odd.nut", [](const fs::path&, const std::string& p, std::string& e) { return WriteClip(OddNutRecipe(), p, e); }},
    {"comb.nut",
     [](const fs::path&, const std::string& p, std::string& e) { return WriteClip(CombNutRecipe(), p, e); }},
    {"red.nut", [](const fs::path&, const std::string& p, std::string& e) { return WriteClip(RedNutRecipe(), p, e); }},
    {"truncated.avi", [](const fs::path& folder, const std::string& p,
                         std::string& e) { return WriteTruncatedCopy((folder / "av.avi").string(), p, 0.5, e); }},
    {"notmedia.avi", [](const fs::path&, const std::string& p,
                        std::string& e) { return WriteTextFile(p, "This is plain text, not a media file.\n", e); }},
};

constexpr std::string_view kFallbackPrefix = "vidquill-test-media-";

// A test process that crashed never removed its folder; clear those of processes gone.
void RemoveOrphanedFolders(const fs::path& temp) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(temp, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kFallbackPrefix)) continue;
    const long pid = std::strtol(name.c_str() + kFallbackPrefix.size(), nullptr, 10);
    if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
  }
}

// Clips made on first use by an executable run without the fixture; removed at exit.
struct FallbackFolder {
  fs::path path;
  std::string error;
  FallbackFolder() {
    const fs::path temp = fs::temp_directory_path();
    RemoveOrphanedFolders(temp);
    path = temp / (std::string(kFallbackPrefix) + std::to_string(getpid()));
    LoadMediaLibrariesForTest();
    MakeAllTestMedia(path.string(), error);
  }
  ~FallbackFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const FallbackFolder& Fallback() {
  static FallbackFolder folder;
  return folder;
}

}  // namespace

bool MakeAllTestMedia(const std::string& folder, std::string& error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    error = folder + ": " + ec.message();
    return false;
  }
  for (const StandardClip& clip : kStandardClips) {
    // Written aside and renamed, so an interrupted run never leaves a clip that looks complete.
    const fs::path final = fs::path(folder) / clip.name;
    const fs::path partial = fs::path(folder) / (std::string(clip.name) + ".part");
    if (!clip.make(folder, partial.string(), error)) {
      fs::remove(partial, ec);
      return false;
    }
    fs::rename(partial, final, ec);
    if (ec) {
      error = final.string() + ": " + ec.message();
      return false;
    }
  }
  return true;
}

std::string TestMedia(const std::string& name) {
  if (const char* dir = std::getenv("VQ_TEST_MEDIA"); dir && *dir) {
    const fs::path path = fs::path(dir) / name;
    if (fs::exists(path)) return path.string();
  }
  const FallbackFolder& fallback = Fallback();
  if (!fallback.error.empty()) ADD_FAILURE() << "Making the test media failed: " << fallback.error;
  return (fallback.path / name).string();
}

void LoadMediaLibrariesForTest() {
  // Checked every time: a loader test may have unloaded a member meanwhile.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (FFLoader().Loaded(TLibraries::All())) return;
  // Going on with unbound tables would crash, so this ends the test whoever calls it.
  if (!FFLoader().Load(TLibraries::All()))
    throw std::runtime_error("Loading the media libraries failed: " + FFLoader().LastErrMsg());
}
