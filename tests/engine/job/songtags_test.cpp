// A song's tags kept on its audio stream (as Ogg keeps them) reach the tags of
// an output whose writer keeps file tags only.
#include <gtest/gtest.h>
#include <unistd.h>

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

// The file's own tags (not its streams'), keys in lower case.
TTags FileTags(const std::string& path) {
  TTags tags;
  AVFormatContext* ic = nullptr;
  if (ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return tags;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = ff::avutil.av_dict_get(ic->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    std::string key = entry->key;
    for (char& ch : key) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    tags[key] = entry->value;
  }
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
  };
  struct Output {
    const char* name;
    const char* codec;
    const char* options;
    const char* title;  // asked for the output; empty for none
    bool tagged;
  };
  const Output outputs[] = {
      {"song.mp3", "libmp3lame", "", "", true},
      {"song.m4a", "aac", "", "", true},
      // The title asked for stays; the song's other tags join it.
      {"titled.mp3", "libmp3lame", "", "Asked", true},
      {"noglobal.mp3", "libmp3lame", "map_metadata=0:-1", "", false},
      {"nostreams.m4a", "aac", "map_metadata=0,s0:0,s0", "", false},
  };
  const Source sources[] = {
      {"vorbis.ogg", "libvorbis", kSongTags, {}},
      {"flac.oga", "flac", kSongTags, {}},
      {"recording.ogg", "libvorbis", {{"title", "Harbour Lights"}}, {{"language", "eng"}, {"handler_name", "Sound"}}},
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
    const std::string song = Path(s.name);
    std::string error;
    ASSERT_TRUE(WriteClip(recipe, song, error)) << error;
    ASSERT_EQ(FileTags(song).count("title"), 0u) << "the song's tags are meant to be on its stream only";

    for (const Output& o : outputs) {
      SCOPED_TRACE(o.name);
      const std::string output = Path(std::string(s.name) + "-" + o.name);
      ASSERT_EQ(Convert(song, output, o.codec, o.options, o.title), "");
      const TTags tags = FileTags(output);
      for (const auto& [key, value] : s.song) {
        const auto it = tags.find(key);
        if (!o.tagged) {
          EXPECT_EQ(it, tags.end()) << key;
        } else if (key == "title" && *o.title) {
          ASSERT_NE(it, tags.end());
          EXPECT_EQ(it->second, o.title);
        } else {
          ASSERT_NE(it, tags.end()) << key;
          // MP4 keeps a track as "number/count".
          EXPECT_EQ(it->second.substr(0, value.size()), value) << key;
        }
      }
      for (const auto& [key, value] : s.recording) EXPECT_EQ(tags.count(key), 0u) << key;
    }
  }
}

}  // namespace
