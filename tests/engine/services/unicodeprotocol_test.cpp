#include "engine/services/unicodeprotocol.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/binding/ffload.h"
#include "engine/services/registries.h"
#include "tests/support/mediagen.h"
#include "tests/support/testmedia.h"

namespace fs = std::filesystem;

namespace {

const std::string kSpecialName = "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82 \xE6\xB5\x8B\xE8\xAF\x95 a:b.wav";  // "тест 测试 a:b.wav"

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "vq-names-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const fs::path& path) : old_(fs::current_path()) { fs::current_path(path); }
  ~ScopedWorkingDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

void WriteWav(const std::string& path) {
  ClipRecipe recipe;
  recipe.format = "wav";
  recipe.withVideo = false;
  recipe.audioCodec = "pcm_s16le";
  recipe.duration = 0.2;
  std::string error;
  ASSERT_TRUE(WriteClip(recipe, path, error)) << error;
}

// The codec of the first stream after opening the name as the engine does.
std::string OpenedCodec(const std::string& name) {
  AVFormatContext* context = nullptr;
  const int result = ff::avformat.avformat_open_input(&context, ResolveEngineURL(name).c_str(), nullptr, nullptr);
  if (result < 0) return "error " + std::to_string(result);
  std::string codec = context->nb_streams == 1 && context->streams[0]->codecpar->codec_id == AV_CODEC_ID_PCM_S16LE
                          ? "pcm_s16le"
                          : "other";
  ff::avformat.avformat_close_input(&context);
  return codec;
}

TEST(FileNameTest, ConversionsKeepTheBytes) {
  EXPECT_EQ(FileNameToUTF8(kSpecialName), kSpecialName);
  const std::string longName = "/tmp/" + std::string(3000, 'x') + "\xC3\xBC";
  EXPECT_EQ(FileNameToUTF8(longName), longName);
  const std::string anyBytes("\xFF\xFE\x01 raw", 7);
  EXPECT_EQ(FileNameToUTF8(anyBytes), anyBytes);
  EXPECT_EQ(UTF8ToString(kSpecialName.c_str()), kSpecialName);
  EXPECT_EQ(UTF8ToString(nullptr), "");
}

TEST(FileNameTest, ConcurrentConversionsEachGetTheirOwnName) {
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &mismatches] {
      const std::string name = "/media/" + std::to_string(t) + std::string(100 + t * 300, char('a' + t));
      for (int i = 0; i < 2000; ++i)
        if (FileNameToUTF8(name) != name) ++mismatches[t];
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(FileNameTest, ResolveEngineURLRules) {
  RegisterUnicodeProtocol();
  TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  std::ofstream(folder.Path() / "a:b.wav") << "x";
  ScopedWorkingDirectory cwd(folder.Path());
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {"unicode:/tmp/x.avi", "file:/tmp/x.avi"},
      {"unicode:C:/v/x.avi", "file:C:/v/x.avi"},  // only the prefix goes
      {"unicode:a:b.wav", "file:a:b.wav"},
      {"a:b.wav", "file:a:b.wav"},                // existing local file
      {"c:d.wav", "c:d.wav"},                     // no such file: left to the library
      {"Unicode:/tmp/x.avi", "Unicode:/tmp/x.avi"},
      {"/tmp/a:b.wav", "/tmp/a:b.wav"},
      {"plain.wav", "plain.wav"},
      {"http://host/x.avi", "http://host/x.avi"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveEngineURL(c.name), c.expected) << c.name;
}

class FileNameOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    ASSERT_FALSE(folder_.Path().empty());
  }
  TempFolder folder_;
};

TEST_F(FileNameOpenTest, SpecialNamesOpenAsPcmWav) {
  const std::string path = (folder_.Path() / kSpecialName).string();
  WriteWav(path);
  EXPECT_EQ(OpenedCodec(path), "pcm_s16le");
  EXPECT_EQ(OpenedCodec("unicode:" + path), "pcm_s16le");

  WriteWav((folder_.Path() / "a:b.wav").string());
  ScopedWorkingDirectory cwd(folder_.Path());
  EXPECT_EQ(OpenedCodec("a:b.wav"), "pcm_s16le");
}

TEST_F(FileNameOpenTest, UnicodeNamesReadWriteAndSeekThroughTheFileProtocol) {
  const std::string missing = (folder_.Path() / "missing.wav").string();
  AVIOContext* io = nullptr;
  EXPECT_EQ(ff::avformat.avio_open2(&io, ResolveEngineURL("unicode:" + missing).c_str(), AVIO_FLAG_READ, nullptr,
                                    nullptr),
            -2);
  EXPECT_EQ(io, nullptr);
  EXPECT_FALSE(fs::exists(missing));

  const std::string created = (folder_.Path() / "\xD0\xBD\xD0\xBE\xD0\xB2.bin").string();
  ASSERT_EQ(ff::avformat.avio_open2(&io, ResolveEngineURL("unicode:" + created).c_str(), AVIO_FLAG_WRITE, nullptr,
                                    nullptr),
            0);
  ff::avformat.avio_closep(&io);
  ASSERT_TRUE(fs::exists(created));
  EXPECT_EQ(fs::file_size(created), 0u);

  std::ofstream(created, std::ios::binary) << std::string(1234, 'z');
  ASSERT_EQ(ff::avformat.avio_open2(&io, ResolveEngineURL("unicode:" + created).c_str(), AVIO_FLAG_READ, nullptr,
                                    nullptr),
            0);
  EXPECT_EQ(ff::avformat.avio_size(io), 1234);
  EXPECT_EQ(ff::avformat.avio_seek(io, 100, SEEK_SET), 100);
  EXPECT_EQ(ff::avformat.avio_seek(io, 0, SEEK_CUR), 100);
  ff::avformat.avio_closep(&io);
}

TEST_F(FileNameOpenTest, LoadingAvformatAgainRegistersUnicodeOnce) {
  FFLoader().Unload(avFormat);
  ASSERT_TRUE(FFLoader().Load(avFormat)) << FFLoader().LastErrMsg();
  ASSERT_TRUE(FFLoader().Load(avFormat));
  int count = 0;
  for (const std::string& name : RegisteredProtocolNames()) count += name == "unicode";
  EXPECT_EQ(count, 1);
}

}  // namespace
