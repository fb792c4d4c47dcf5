// The records the batch driver makes of the lists, before anything is fitted
// to the libraries: what a format's apply and the driver's own rewrites give
// together, which neither shows alone.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "tests/frontend/windowrecord.h"
#include "tests/support/testmedia.h"

namespace {

struct FinalRecordCase {
  const char* format;
  std::vector<std::pair<QComboBox * TForm1::*, const char*>> choices;
  std::function<void(const TOutputOptions&)> check;
};

TEST(FinalRecordsTest, DriverRewritesOverTheApply) {
  const std::vector<FinalRecordCase> cases = {
      // The format change selects "Stereo" for 3G2 (only 3GP gets "Mono"),
      // and the driver writes the box's channels over Apply3G2's mono.
      {"3G2 - Mobile Video Format (*.3g2)",
       {},
       [](const TOutputOptions& r) {
         EXPECT_EQ(r.AudioCodec, "libopencore_amrnb");
         EXPECT_EQ(r.AudioChannels, 2);
       }},
      {"3GP - Mobile Video Format (*.3gp)",
       {},
       [](const TOutputOptions& r) {
         EXPECT_EQ(r.AudioCodec, "libopencore_amrnb");
         EXPECT_EQ(r.AudioChannels, 1);
         EXPECT_EQ(r.AudioBitrate, 12200);
         EXPECT_EQ(r.AudioSampleRate, 8000);
       }},
      {"3GP - Mobile Video Format (*.3gp)",
       {{&TForm1::ComboAudioChannels, "Stereo"}},
       [](const TOutputOptions& r) {
         EXPECT_EQ(r.AudioCodec, "libfaac");
         EXPECT_EQ(r.AudioChannels, 2);
       }},
      // The window selects "Mono" for texts with "3GP"; the driver's 3GP
      // branch then writes its own AMR codec and rates over the apply's.
      {"BlackBerry 3GP Video (*.3gp)",
       {},
       [](const TOutputOptions& r) {
         EXPECT_EQ(r.AudioCodec, "libopencore_amrnb");
         EXPECT_EQ(r.AudioChannels, 1);
         EXPECT_EQ(r.AudioBitrate, 12200);
         EXPECT_EQ(r.AudioSampleRate, 8000);
       }},
      {"BlackBerry 3GP Video (*.3gp)",
       {{&TForm1::ComboAudioChannels, "Stereo"}, {&TForm1::ComboAudioBitrate, "6700 bps"}},
       [](const TOutputOptions& r) {
         EXPECT_EQ(r.AudioCodec, "libfaac");
         EXPECT_EQ(r.AudioChannels, 2);
         EXPECT_EQ(r.AudioBitrate, 12200);
         EXPECT_EQ(r.AudioSampleRate, 8000);
       }},
      {"OGG - Ogg Vorbis Audio (*.ogg)",
       {},
       [](const TOutputOptions& r) {
         EXPECT_EQ(r.AudioCodec, "libvorbis");
         EXPECT_EQ(r.ExtOptions.rfind("astrict=experimental\r\n", 0), 0u) << r.ExtOptions;
         EXPECT_EQ(r.AudioBitrate, 160000);
         EXPECT_TRUE(r.DisableVideo);
       }},
      // ApplyAppleTV writes "libfaac"; the chosen codec wins.
      {"Apple TV (*.mp4)",
       {{&TForm1::ComboAudioCodec, "ac3"}},
       [](const TOutputOptions& r) { EXPECT_EQ(r.AudioCodec, "ac3"); }},
      {"PSP Video (*.mp4)",
       {{&TForm1::ComboVideoCodec, "XVID"}},
       [](const TOutputOptions& r) {
         EXPECT_EQ(r.VideoCodec, "mpeg4");
         EXPECT_EQ(r.VideoTag, "xvid");
         EXPECT_EQ(r.AudioCodec, "libfaac");
       }},
      {"MP4 - MPEG4 Video (*.mp4)",
       {{&TForm1::ComboVideoCodec, "XVid"}},
       [](const TOutputOptions& r) {
         EXPECT_EQ(r.VideoCodec, "mpeg4");
         EXPECT_EQ(r.VideoTag, "xvid");
       }},
  };
  for (const FinalRecordCase& c : cases) {
    SCOPED_TRACE(c.format);
    // An input the decoder cannot open: the driver keeps its guessed size and
    // fits nothing, so the record is its steps' alone whatever is loaded.
    TWindowRecord window(std::make_unique<TFakeProbe>());
    window.AddInput("/nonexistent/clip.avi");
    ASSERT_TRUE(window.ChooseCatalogueRow(c.format));
    for (const auto& [combo, text] : c.choices) ASSERT_TRUE(TWindowRecord::Choose(window.Form().*combo, text)) << text;
    TOutputOptions record;
    std::string why;
    ASSERT_TRUE(window.Convert(record, why)) << why;
    EXPECT_EQ(record.FrameSize, "640x480");
    c.check(record);
  }
}

}  // namespace

namespace {

// The driver's rule holds for the audio-only entries too.
TEST(FinalRecordsTest, AnInputWithoutAudioFailsAlsoForAudioOnlyEntries) {
  LoadMediaLibrariesForTest();
  for (const char* format : {"MP3 - Mpeg Layer3 Audio (*.mp3)", "BlackBerry AMR Audio"}) {
    SCOPED_TRACE(format);
    TWindowRecord window;
    window.AddInput(TestMedia("video.avi"));
    ASSERT_TRUE(window.ChooseCatalogueRow(format));
    TOutputOptions record;
    std::string why;
    EXPECT_FALSE(window.Convert(record, why));
    EXPECT_NE(why.find("Fail-This file has no audio"), std::string::npos) << why;
  }
}

}  // namespace
