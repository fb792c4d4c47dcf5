#include "frontend/presets/audioformats.h"

#include <gtest/gtest.h>

#include "tests/frontend/presetgolden.h"
#include "tests/frontend/presettestsupport.h"

namespace {

constexpr const char* kSpaced44100 = "8|4|44100 Hz|8000  Hz|96000 Hz";
constexpr const char* kSpaced48000 = "8|5|48000 Hz|8000  Hz|96000 Hz";

TFillGolden AudioGolden(const char* name, std::function<void(TPresetContext&)> fill, const char* codec,
                        const char* audioBitrates, const char* samplingRates) {
  return {
      name, std::move(fill), {kEmptied, codec, kEmptied, kEmptied, kEmptied, audioBitrates, samplingRates, "#0", "#0"}};
}

TEST(AudioFormatFillTest, EveryFillGivesItsGoldenBoxes) {
  const TFillGolden goldens[] = {
      AudioGolden("AAC", FillAAC, "1|0|aac|aac|aac", kStd128, kStd48000),
      AudioGolden("AU", FillAU, "1|0|pcm_s16be|pcm_s16be|pcm_s16be", kStd128, kStd48000),
      AudioGolden("M4A", FillM4A, "1|0|mpeg4aac|mpeg4aac|mpeg4aac", kStd128, kStd48000),
      AudioGolden(
          "MP3", [](TPresetContext& c) { FillMP3(c, "mp3"); }, "1|0|mp3|mp3|mp3", kStd128, kStd48000),
      AudioGolden(
          "MP2", [](TPresetContext& c) { FillMP3(c, "mp2"); }, "1|0|mp2|mp2|mp2", kStd128, kStd48000),
      // Any text but "mp3" is the layer-2 variant.
      AudioGolden(
          "MP3 other text", [](TPresetContext& c) { FillMP3(c, "MP3"); }, "1|0|mp2|mp2|mp2", kStd128, kStd48000),
      AudioGolden("OGG", FillOGG, "1|0|vorbis|vorbis|vorbis", "13|8|160 Kbps|32 Kbps|320 Kbps", kStd48000),
      AudioGolden("WAV", FillWAV, "1|0|pcm_s16le|pcm_s16le|pcm_s16le", kStd128, kSpaced44100),
      AudioGolden("WMA", FillWMA, "1|0|wmav2|wmav2|wmav2", kStd128, kSpaced48000),
      {"FillAudioBitrates", FillAudioBitrates, {"=", "=", "=", "=", "=", kStd128, "=", "=", "="}},
      {"FillSampleRates", FillSampleRates, {"=", "=", "=", "=", "=", "=", kSpaced44100, "=", "="}},
  };
  for (const TFillGolden& golden : goldens) ExpectGolden(golden);
}

TEST(AudioFormatApplyTest, DefaultsSwitchTheVideoOff) {
  const TApplyGolden goldens[] = {
      {"AAC - Advance Audio Coding (*.aac)", "", "libfaac", "", 0, 128000, 48000, 2, true},
      {"AU - SUN Audio (*.au)", "", "pcm_s16be", "", 0, 128000, 48000, 2, true},
      {"M4A - Mpeg4 Audio File (*.m4a)", "", "libfaac", "", 0, 128000, 48000, 2, true},
      {"MP3 - Mpeg Layer3 Audio (*.mp3)", "", "libmp3lame", "", 0, 128000, 48000, 2, true},
      {"MP2 - Mpeg Layer2 Audio (*.mp2)", "", "mp2", "", 0, 128000, 48000, 2, true},
      {"OGG - Ogg Vorbis Audio (*.ogg)", "", "vorbis", "", 0, 160000, 48000, 2, true},
      {"WAV - Waveform Audio (*.wav)", "", "pcm_s16le", "", 0, 128000, 44100, 2, true},
      {"WMA - Windows Media Audio (*.wma)", "", "wmav2", "", 0, 128000, 48000, 2, true},
  };
  for (const TApplyGolden& golden : goldens) ExpectApplyGolden(golden);
}

TEST(AudioFormatApplyTest, TheUsersChoicesReachTheRecord) {
  TMemoryPresetBoxes boxes;
  FillSettingsForFormat("WAV - Waveform Audio (*.wav)", boxes.Ctx);
  EXPECT_EQ(boxes.Ctx.CurrentOutputFormat, "WAV");
  boxes.SamplingRate.Select(0);   // "8000  Hz"
  boxes.AudioChannels.Select(1);  // no audio container forces mono, nor stereo
  boxes.AudioBitrate.Select(12);
  ApplyWAV(boxes.Ctx);
  EXPECT_EQ(boxes.Ctx.OutputOptions.AudioSampleRate, 8000);
  EXPECT_EQ(boxes.Ctx.OutputOptions.AudioChannels, 1);
  EXPECT_EQ(boxes.Ctx.OutputOptions.AudioBitrate, 320000);
  EXPECT_TRUE(boxes.Ctx.OutputOptions.DisableVideo);
}

}  // namespace
