// The media generator: draws moving colour bars and a sine tone, encodes them
// with the libraries' built-in encoders and muxes them into a file, all through
// the bound tables (the libraries must be loaded).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

// What the pictures show: colour bars scrolling four pixels a frame over a
// grey ramp, or lines alternating between black (luma 16) and white (235),
// the even lines black, which is what an interlaced picture looks like at its worst;
// or a white block on black in the top left corner, a quarter of each side, which
// shows how a picture was turned or mirrored; or every pixel the same red (Y 81,
// U 90, V 240: BT.601's full red), whose colour on screen is known.
// Or the picture's number (counted from 0) in binary, as a 4x3 grid of
// blocks, the highest of its twelve bits top left: white (235) for 1, black
// (16) for 0; ReadPictureNumber (mediaread.h) reads it back.
enum class VideoPattern { kBars, kLines, kCornerMarker, kRed, kCounter };

struct ClipRecipe {
  // Muxer short name ("avi", "wav", ...); empty guesses it from the file name.
  std::string format;
  double duration = 2.0;  // seconds, of each stream
  // Seconds after the file's start at which each stream begins (a late stream).
  double videoStart = 0;
  double audioStart = 0;
  // Seconds added to every time stamp of the file (a recording whose clock
  // does not start at 0, the second half of a joined recording).
  double timeOffset = 0;

  bool withVideo = true;
  std::string videoCodec = "mpeg4";
  int width = 320;
  int height = 240;
  // Pictures a second: frameRate / frameRateBase (30000 / 1001 for NTSC).
  int frameRate = 25;
  int frameRateBase = 1;
  int64_t videoBitRate = 400000;
  int maxBFrames = 0;  // B-frames between references (codecs that have them)
  int gopSize = 12;
  // The encoder's "sc_threshold" (a key frame at every scene change); 0 keeps
  // the encoder's own. A high value keeps key frames to the GOP.
  int sceneChangeThreshold = 0;
  // The encoder's input format; pictures other than yuv420p are converted from it.
  AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
  VideoPattern pattern = VideoPattern::kBars;
  // The video is one picture marked as the file's cover (an attached
  // picture, as songs carry them); the muxer must take the codec (mjpeg, png).
  bool coverPicture = false;
  // The video stream's display matrix (a, b, u, c, d, v, x, y, w in 16.16,
  // u, v, w in 2.30), as phones tag portrait clips; all zero for none. Only
  // some muxers store it (mov, mp4).
  std::array<int32_t, 9> displayMatrix{};
  // Odd sizes are refused unless asked for; the encoder then decides.
  bool oddSizeAllowed = false;
  // Options of the video encoder by name ("preset", "threads", ...), set
  // before it opens: large clips made at bench time need a fast encoder.
  std::vector<std::pair<std::string, std::string>> videoOptions;

  // One bitmap subtitle (dvdsub) from 0.2 s to 1.6 s: a 64x32 block at
  // (16, 16), its left half opaque yellow, its right half half-transparent white.
  bool withSubtitles = false;

  bool withAudio = true;
  int audioStreams = 1;  // each the same tone
  std::string audioCodec = "mp2";
  int sampleRate = 44100;
  int channels = 2;
  // The rate of the second and later audio streams; 0 keeps sampleRate.
  int secondSampleRate = 0;
  double toneHz = 440.0;
  // A tone of its own for each channel, in the layout's order (0 is
  // silence); empty gives every channel toneHz.
  std::vector<double> channelTones;
  int64_t audioBitRate = 128000;  // ignored by PCM encoders
  // Samples per channel in each audio packet, for encoders that let the
  // caller choose (WavPack's blocks); 0 keeps the encoder's own.
  int audioFrameSize = 0;

  // Uneven picture times (a slideshow, a phone's variable rate): the second
  // at which each picture starts, ascending, on the frameRate clock; the last
  // lasts until duration. Empty: one picture every frame.
  std::vector<double> pictureTimes;
  // Seconds of sound when it ends before the pictures; 0 keeps duration.
  double audioDuration = 0;
  // Seconds of pictures written before the first sound in the file's order
  // (the sound lies that far behind them at its start); 0 interleaves them by time.
  double audioWrittenBehind = 0;

  // The pictures' sample aspect ratio, as broadcast, DVD and DV material
  // carry it; 0/1 says none.
  AVRational sampleAspect{0, 1};
  // The channel count of the second and later audio streams; 0 keeps channels.
  int secondChannels = 0;
  // The encoder and tone of the second and later audio streams (a dub, a
  // commentary); empty and 0 keep audioCodec and toneHz.
  std::string secondAudioCodec;
  double secondToneHz = 0;
  // The audio stream marked as the default track; -1 leaves it to the muxer.
  int defaultAudioStream = -1;
  // The tone's peak, as a fraction of full scale.
  double toneLevel = 0.3;
  // Beeps in place of one unbroken tone: the tone sounds for the first
  // beepLength seconds of every beepEvery seconds of the stream's own time
  // (from its first sample), so where each one lands tells how far the sound
  // moved; 0 keeps the tone unbroken.
  double beepEvery = 0;
  double beepLength = 0;
  // Tags (key, value) on the first audio stream, where Ogg keeps a song's.
  std::vector<std::pair<std::string, std::string>> audioStreamTags;
};

// Writes the clip to path; false with a reason (the file may be left partial).
bool WriteClip(const ClipRecipe& recipe, const std::string& path, std::string& error);

// Writes the files one after another, byte for byte, into path (recordings
// joined as a transport stream or program stream allows).
bool WriteJoinedFiles(const std::vector<std::string>& parts, const std::string& path, std::string& error);

// Writes the first `fraction` of source's bytes to path (a clip cut short).
bool WriteTruncatedCopy(const std::string& source, const std::string& path, double fraction, std::string& error);

// Writes text as it stands (a file that is no media at all).
bool WriteTextFile(const std::string& path, const std::string& text, std::string& error);
