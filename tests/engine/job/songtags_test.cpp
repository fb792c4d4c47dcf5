// A song's tags kept on its audio stream (as Ogg keeps them) reach the tags of
// an output whose writer keeps file tags only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/encoder/ffencoder.h"
#include "tests/engine/job/conversiontestsupport.h"
#include "tests/support/mediagen.h"
#include "tests/support/testmedia.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

using TTags = std::map<std::string, std::string>;

const std::vector<std::pair<std::string, std::string>> kSongTags = {
    {"title", "Harbour Lights"}, {"artist", "The Low Tide"}, {"album", "Salt"},
    {"date", "1998"},            {"genre", "Folk"},         {"track", "7"},
};

std::string Lower(std::string text) {
  for (char& ch : text) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// The file's own tags (not its streams'), keys in lower case.
TTags FileTags(const std::string& path) {
  TTags tags;
  AVFormatContext* ic = nullptr;
  if (ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return tags;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = ff::avutil.av_dict_get(ic->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
    tags[Lower(entry->key)] = entry->value;
  ff::avformat.avformat_close_input(&ic);
  return tags;
}

class SongTags : public jobtest::ConversionTest {
 protected:
  SongTags() : ConversionTest("songtags", 120s, "song tags test") {}

  static std::string Convert(const std::string& source, const std::string& output, const std::string& audioCodec,
                             const std::string& extOptions, const std::string& title) {
    return jobtest::Convert(source, output, [&](TOutputOptions& o) {
      o.AudioCodec = audioCodec;
      o.DisableVideo = true;
      o.ExtOptions = extOptions;
      o.Info.Title = title;
    });
  }
};

TEST_F(SongTags, StreamTagsOfASongWithoutFileTagsBecomeTheOutputsTags) {
  using TPairs = std::vector<std::pair<std::string, std::string>>;
  struct Source {
    const char* name;
    const char* codec;
    TPairs song;       // become the output's tags
    TPairs recording;  // describe the stream, not the song: stay off the file
    // Song tags of names only a writer that keeps any name has room for (ID3's
    // TXXX; MP4 keeps its own atoms only).
    TPairs anyName = {};
  };
  struct Output {
    const char* name;
    const char* codec;
    const char* options;
    const char* title;  // asked for the output; empty for none
    bool tagged;
    bool keepsAnyName;
  };
  const Output outputs[] = {
      {"song.mp3", "libmp3lame", "", "", true, true},
      {"song.m4a", "aac", "", "", true, false},
      // The title asked for stays; the song's other tags join it.
      {"titled.mp3", "libmp3lame", "", "Asked", true, true},
      {"noglobal.mp3", "libmp3lame", "map_metadata=0:-1", "", false, true},
      {"nostreams.m4a", "aac", "map_metadata=0,s0:0,s0", "", false, false},
  };
  const Source sources[] = {
      {"vorbis.ogg", "libvorbis", kSongTags, {}},
      {"flac.oga", "flac", kSongTags, {}},
      {"recording.ogg", "libvorbis", {{"title", "Harbour Lights"}}, {{"language", "eng"}, {"handler_name", "Sound"}}},
      // Keys as Ogg writers put them; whatever a tagger names is the song's,
      // the recording's keys and a Matroska writer's statistics (also with
      // their language) are not, in any case.
      {"capitals.ogg",
       "libvorbis",
       {{"TITLE", "Harbour Lights"}, {"ARTIST", "The Low Tide"}},
       {{"LANGUAGE", "eng"},
        {"Handler_Name", "Sound"},
        {"DURATION", "00:00:01.000000000"},
        {"BPS-eng", "128000"},
        {"NUMBER_OF_FRAMES", "44"},
        {"number_of_bytes-eng", "16000"},
        {"_STATISTICS_WRITING_APP-eng", "mkvmerge"},
        {"_STATISTICS_TAGS", "BPS DURATION"}},
       {{"LICENSE", "CC-BY-SA 3.0"},
        {"WEBSITE", "https://example.org/salt"},
        {"MUSICBRAINZ_TRACKID", "2b9bb5a6-4d0e-4e4c-9f0b-3c7bd1e5a8f1"}}},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    ClipRecipe recipe;
    recipe.format = "ogg";
    recipe.withVideo = false;
    recipe.duration = 1.0;
    recipe.audioCodec = s.codec;
    recipe.audioStreamTags = s.song;
    recipe.audioStreamTags.insert(recipe.audioStreamTags.end(), s.recording.begin(), s.recording.end());
    recipe.audioStreamTags.insert(recipe.audioStreamTags.end(), s.anyName.begin(), s.anyName.end());
    const std::string song = Path(s.name);
    std::string error;
    ASSERT_TRUE(WriteClip(recipe, song, error)) << error;
    ASSERT_EQ(FileTags(song).count("title"), 0u) << "the song's tags are meant to be on its stream only";

    for (const Output& o : outputs) {
      SCOPED_TRACE(o.name);
      const std::string output = Path(std::string(s.name) + "-" + o.name);
      ASSERT_EQ(Convert(song, output, o.codec, o.options, o.title), "");
      const TTags tags = FileTags(output);
      TPairs kept = s.song;
      if (o.keepsAnyName) kept.insert(kept.end(), s.anyName.begin(), s.anyName.end());
      for (const auto& [key, value] : kept) {
        const auto it = tags.find(Lower(key));
        if (!o.tagged) {
          EXPECT_EQ(it, tags.end()) << key;
        } else if (Lower(key) == "title" && *o.title) {
          ASSERT_NE(it, tags.end());
          EXPECT_EQ(it->second, o.title);
        } else {
          ASSERT_NE(it, tags.end()) << key;
          // MP4 keeps a track as "number/count".
          EXPECT_EQ(it->second.substr(0, value.size()), value) << key;
        }
      }
      for (const auto& [key, value] : s.recording) EXPECT_EQ(tags.count(Lower(key)), 0u) << key;
    }
  }
}

}  // namespace
