#include "frontend/optionsfit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "tests/support/testmedia.h"

namespace {

// Answers as scripted: by default every encoder exists and opens, every
// muxer takes every codec and tag, and no encoder lists rates.
class TScriptedCheck : public TLibraryCheck {
 public:
  std::set<std::string> missing;
  std::function<std::string(const TEncoderTrial&)> refusal = [](const TEncoderTrial&) { return std::string(); };
  std::map<std::string, std::vector<AVRational>> rates;
  std::set<std::string> refusedTags;  // extension + tag
  std::set<std::string> refusedCodecs;  // extension + encoder
  int trials = 0;

  bool Available() override { return true; }
  bool HasEncoder(const std::string& name) override { return !missing.count(name); }
  std::string EncoderRefusal(const TEncoderTrial& trial) override {
    ++trials;
    return refusal(trial);
  }
  std::vector<AVRational> AcceptedFrameRates(const std::string& encoder, int) override {
    const auto it = rates.find(encoder);
    return it == rates.end() ? std::vector<AVRational>{} : it->second;
  }
  std::vector<int> ListedSampleRates(const std::string&) override { return {}; }
  std::string EncoderCodecName(const std::string& encoder) override { return encoder == "flv" ? "flv1" : encoder; }
  std::string MuxerDefaultVideoEncoder(const std::string&) override { return "flv"; }
  bool MuxerTakesTag(const std::string& extension, const std::string&, const std::string& tag) override {
    return !refusedTags.count(extension + tag);
  }
  TMuxerAnswer MuxerTakesCodec(const std::string& extension, const std::string& encoder) override {
    return refusedCodecs.count(extension + encoder) ? TMuxerAnswer::No : TMuxerAnswer::Yes;
  }
  bool ParseFrameRate(const std::string& text, AVRational& rate) override {
    const double value = std::atof(text.c_str());
    if (value <= 0) return false;
    rate = {int(std::lround(value * 1000)), 1000};
    return true;
  }
};

TOutputOptions Record(const std::string& video, const std::string& audio) {
  TOutputOptions record;
  record.VideoCodec = video;
  record.AudioCodec = audio;
  record.AudioChannels = 2;
  record.AudioSampleRate = 44100;
  record.AudioBitrate = 128000;
  record.VideoBitrate = 1000000;
  record.FrameRate = "29.97";
  return record;
}

bool SameFields(const TOutputOptions& a, const TOutputOptions& b) {
  return a.VideoCodec == b.VideoCodec && a.AudioCodec == b.AudioCodec && a.FrameSize == b.FrameSize &&
         a.FrameRate == b.FrameRate && a.VideoTag == b.VideoTag && a.AudioChannels == b.AudioChannels &&
         a.AudioSampleRate == b.AudioSampleRate && a.AudioBitrate == b.AudioBitrate && a.VideoBitrate == b.VideoBitrate;
}

TEST(FitScriptedTest, WhatTheLibrariesTakeStaysUntouched) {
  TScriptedCheck check;
  const std::pair<TOutputOptions, std::string> records[] = {
      {Record("h263", "libopencore_amrnb"), "3GP"},
      {Record("mpeg4", "libfaac"), "MP4"},
      {Record("rv10", "ac3"), "RM"},
  };
  for (auto [record, key] : records) {
    record.VideoTag = "xvid";
    const TOutputOptions before = record;
    const auto notes = FitOptionsToLibraries(record, key, "640x360", check);
    EXPECT_TRUE(notes.empty()) << key << ": " << (notes.empty() ? "" : notes[0]);
    EXPECT_TRUE(SameFields(record, before)) << key;
  }
}

TEST(FitScriptedTest, EachRuleActsOnARefusalOnly) {
  TScriptedCheck check;
  // No AMR-NB encoder: the engine puts aac in its place, with one channel.
  check.missing = {"libopencore_amrnb", "libamr_nb", "libfaac"};
  TOutputOptions amr = Record("mpeg4", "libopencore_amrnb");
  const auto notes = FitOptionsToLibraries(amr, "3G2", "", check);
  EXPECT_EQ(amr.AudioChannels, 1);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("Adjusted for the installed libraries: AudioChannels 2 -> 1 (", 0), 0u) << notes[0];
  TOutputOptions faac = Record("mpeg4", "libfaac");
  EXPECT_TRUE(FitOptionsToLibraries(faac, "MP4", "", check).empty());

  check.refusedTags = {".mp4xvid"};
  TOutputOptions tagged = Record("mpeg4", "aac");
  tagged.VideoTag = "xvid";
  TOutputOptions avi = tagged;
  FitOptionsToLibraries(tagged, "MP4", "", check);
  FitOptionsToLibraries(avi, "AVI", "", check);
  EXPECT_EQ(tagged.VideoTag, "");
  EXPECT_EQ(avi.VideoTag, "xvid");

  // The swf muxer takes FLV1 only, whatever it answers.
  TOutputOptions flash = Record("libx264", "libmp3lame");
  FitOptionsToLibraries(flash, "SWF", "", check);
  EXPECT_EQ(flash.VideoCodec, "flv");
  check.refusedCodecs = {".mkvmpeg4"};
  TOutputOptions other = Record("mpeg4", "aac");
  FitOptionsToLibraries(other, "MKV", "", check);
  EXPECT_EQ(other.VideoCodec, "flv");
}

TEST(FitScriptedTest, DiscTargetsAndHopelessValuesKeepTheirSettings) {
  TScriptedCheck check;
  check.refusal = [](const TEncoderTrial&) { return std::string("nothing opens"); };
  check.rates["mpeg2video"] = {{25, 1}, {30000, 1001}};
  for (TOptionTargetType target : {ttDVD, ttIgnore}) {
    TOutputOptions record = Record("mpeg2video", "mp2");
    record.FrameSize = "720x576";
    record.FrameRate = "15";
    record.TargetType = target;
    const int trialsBefore = check.trials;
    FitOptionsToLibraries(record, "MPG", "", check);
    EXPECT_EQ(record.FrameSize, "720x576");
    EXPECT_EQ(record.AudioSampleRate, 44100);
    EXPECT_EQ(record.AudioBitrate, 128000);
    if (target == ttDVD) {
      EXPECT_EQ(record.FrameRate, "15");
      EXPECT_EQ(check.trials, trialsBefore);
    } else {
      EXPECT_EQ(record.FrameRate, "25/1");  // a rate listed is all it can be
      EXPECT_GT(check.trials, trialsBefore);
    }
  }
  // No video rules without video.
  TOutputOptions audioOnly = Record("", "ac3");
  audioOnly.DisableVideo = true;
  check.refusal = [](const TEncoderTrial& trial) {
    return trial.Type == AVMEDIA_TYPE_VIDEO ? std::string("no video here") : std::string();
  };
  EXPECT_TRUE(FitOptionsToLibraries(audioOnly, "RA", "640x360", check).empty());
}

// The rules against the installed libraries, on the cases measured there.
class FitInstalledTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
};

struct TMeasured {
  const char* name;
  const char* key;
  const char* video;
  const char* audio;
  const char* frameSize;   // the record's; "" means the source's
  const char* sourceSize;
  const char* frameRate;
  int sampleRate;
  int bitRate;
  int channels;
  // Expected
  const char* wantSize;
  const char* wantRate;
  int wantSampleRate;
  int wantBitRate;
};

TEST_F(FitInstalledTest, MeasuredCasesGiveTheirResults) {
  const TMeasured cases[] = {
      {"h263 160x120", "3GP", "h263", "aac", "160x120", "", "29.97", 8000, 12200, 1, "176x144", nullptr, 0, 0},
      {"h263 208x176", "3GP", "h263", "aac", "208x176", "", "29.97", 8000, 12200, 1, "176x144", nullptr, 0, 0},
      {"h263 220x176", "3G2", "h263", "aac", "220x176", "", "29.97", 8000, 12200, 1, "176x144", nullptr, 0, 0},
      {"h263 320x240", "3GP", "h263", "aac", "320x240", "", "29.97", 8000, 12200, 1, "352x288", nullptr, 0, 0},
      {"rv10 640x360", "RM", "rv10", "ac3", "", "640x360", "29.97", 48000, 128000, 2, "640x352", nullptr, 0, 0},
      {"rv10 HD", "RM", "rv10", "ac3", "original", "1280x720", "29.97", 48000, 128000, 2, "720x400", nullptr, 0, 0},
      {"rv20 HD", "RM", "rv20", "ac3", "", "1280x720", "29.97", 48000, 128000, 2, "720x404", nullptr, 0, 0},
      {"x264 odd", "MP4", "libx264", "aac", "", "853x480", "29.97", 44100, 128000, 2, "852x480", nullptr, 0, 0},
      {"wmv2 odd", "WMV", "wmv2", "wmav2", "", "853x480", "29.97", 48000, 128000, 2, "852x480", nullptr, 0, 0},
      {"mpeg1 15", "MPG", "mpeg1video", "mp2", "352x288", "", "15", 44100, 192000, 2, nullptr, "24000/1001", 0, 0},
      // mpeg4 lists no rates but takes no time base finer than 1/65535.
      {"mpeg4 119.88", "AVI", "mpeg4", "mp2", "", "", "120000/1001", 44100, 128000, 2, nullptr, "120/1", 0, 0},
      {"mpeg4 59.94", "AVI", "mpeg4", "mp2", "", "", "60000/1001", 44100, 128000, 2, nullptr, nullptr, 0, 0},
      {"mp2 40k", "AVI", "mpeg4", "mp2", "", "", "29.97", 44100, 40000, 2, nullptr, nullptr, 44100, 48000},
      {"mp2 320k LSF", "AVI", "mpeg4", "mp2", "", "", "29.97", 22050, 320000, 2, nullptr, nullptr, 22050, 160000},
      {"mp2 8000 Hz", "AVI", "mpeg4", "mp2", "", "", "29.97", 8000, 128000, 2, nullptr, nullptr, 16000, 128000},
      {"wmav2 54000", "WMV", "wmv2", "wmav2", "", "", "29.97", 54000, 128000, 2, nullptr, nullptr, 48000, 128000},
      {"wmav2 96000", "WMV", "wmv2", "wmav2", "", "", "29.97", 96000, 128000, 2, nullptr, nullptr, 48000, 128000},
      {"vorbis mono", "OGG", "", "libvorbis", "", "", "", 8000, 320000, 1, nullptr, nullptr, 8000, 40000},
      {"vorbis 96k", "OGG", "", "libvorbis", "", "", "", 96000, 128000, 2, nullptr, nullptr, 48000, 128000},
  };
  for (const TMeasured& c : cases) {
    SCOPED_TRACE(c.name);
    TOutputOptions record = Record(c.video, c.audio);
    record.DisableVideo = std::string(c.video).empty();
    record.ExtOptions = "astrict=experimental\r\n";
    record.FrameSize = c.frameSize;
    record.FrameRate = c.frameRate;
    record.AudioSampleRate = c.sampleRate;
    record.AudioBitrate = c.bitRate;
    record.AudioChannels = c.channels;
    const TOutputOptions before = record;
    FitOptionsToLibraries(record, c.key, c.sourceSize, InstalledLibraries());
    EXPECT_EQ(record.FrameSize, c.wantSize ? c.wantSize : before.FrameSize);
    EXPECT_EQ(record.FrameRate, c.wantRate ? c.wantRate : before.FrameRate);
    EXPECT_EQ(record.AudioSampleRate, c.wantSampleRate ? c.wantSampleRate : before.AudioSampleRate);
    EXPECT_EQ(record.AudioBitrate, c.wantBitRate ? c.wantBitRate : before.AudioBitrate);
    EXPECT_EQ(record.VideoCodec, before.VideoCodec);
  }
}

TEST_F(FitInstalledTest, LibraryCheckAnswers) {
  EXPECT_FALSE(HasEncoder("libfaac"));
  EXPECT_TRUE(HasEncoder("mpeg4"));
  TEncoderTrial h263;
  h263.Encoder = "h263";
  h263.Width = 160;
  h263.Height = 120;
  EXPECT_NE(EncoderRefusal(h263).find("160x120"), std::string::npos) << EncoderRefusal(h263);
  h263.Width = 176;
  h263.Height = 144;
  EXPECT_EQ(EncoderRefusal(h263), "");
  TEncoderTrial faac;
  faac.Encoder = "libfaac";  // the name table's aac
  faac.Type = AVMEDIA_TYPE_AUDIO;
  faac.SampleRate = 44100;
  faac.Channels = 2;
  EXPECT_EQ(EncoderRefusal(faac), "");

  const std::vector<AVRational> normal = AcceptedFrameRates("mpeg1video", FF_COMPLIANCE_NORMAL);
  EXPECT_EQ(normal.size(), 8u);
  EXPECT_TRUE(std::none_of(normal.begin(), normal.end(), [](AVRational r) { return r.num == 15 && r.den == 1; }));
  const std::vector<AVRational> lax = AcceptedFrameRates("mpeg1video", FF_COMPLIANCE_UNOFFICIAL);
  EXPECT_GT(lax.size(), normal.size());
  EXPECT_TRUE(std::any_of(lax.begin(), lax.end(), [](AVRational r) { return r.num == 15 && r.den == 1; }));
  EXPECT_TRUE(AcceptedFrameRates("libx264", FF_COMPLIANCE_NORMAL).empty());

  EXPECT_FALSE(MuxerTakesTag(".mp4", "mpeg4", "XVid"));
  EXPECT_FALSE(MuxerTakesTag(".mp4", "mpeg4", "XVID"));
  EXPECT_TRUE(MuxerTakesTag(".avi", "mpeg4", "DIVX"));
  EXPECT_TRUE(MuxerTakesTag(".avi", "mpeg4", "xvid"));
  EXPECT_TRUE(MuxerTakesTag(".mp4", "mpeg4", ""));
  EXPECT_EQ(MuxerDefaultVideoEncoder(".swf"), "flv");
  EXPECT_EQ(EncoderCodecName("flv"), "flv1");
  EXPECT_EQ(MuxerTakesCodec(".mp4", "libx264"), TMuxerAnswer::Yes);
  AVRational rate{0, 1};
  EXPECT_TRUE(ParseFrameRate("30000/1001", rate));
  EXPECT_EQ(rate.num, 30000);
  EXPECT_FALSE(ParseFrameRate("fast", rate));
}

}  // namespace
