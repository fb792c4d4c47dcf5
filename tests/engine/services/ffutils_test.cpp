#include "engine/services/ffutils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/binding/ffload.h"
#include "engine/services/registries.h"

namespace fs = std::filesystem;

namespace {

class FFUtilsWithLibraries : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(FFLoader().Load(TLibraries::All())) << FFLoader().LastErrMsg(); }
};

TEST(FFUtilsText, DurationToStr) {
  const struct {
    int64_t time;
    const char* text;
  } rows[] = {
      {3723456000, "01:02:03.456"}, {AV_NOPTS_VALUE, "N/A"},       {0, "00:00:00.000"},
      {999999, "00:00:00.999"},     {int64_t(100) * 3600 * 1000000, "100:00:00.000"},
  };
  for (const auto& row : rows) EXPECT_EQ(DurationToStr(row.time), row.text) << row.time;
}

TEST(FFUtilsText, FrameDuration) {
  const struct {
    AVRational rate;
    int64_t duration;
  } rows[] = {{{25, 1}, 40000}, {{30000, 1001}, 33366}, {{0, 0}, 40000}, {{25, 0}, 40000}, {{0, 1}, 40000}};
  for (const auto& row : rows)
    EXPECT_EQ(FrameDuration(row.rate), row.duration) << row.rate.num << "/" << row.rate.den;
}

TEST(FFUtilsText, MediaAndPictureTypes) {
  const char* media[] = {"Video", "Audio", "Data", "Subtitle", "Attachment", "Unknown"};
  for (int type = 0; type < 6; ++type) EXPECT_EQ(MediaTypeToStr(type), media[type]);
  EXPECT_EQ(MediaTypeToStr(-1), "Unknown");
  const char* pictures[] = {"Unknown",          "Intra",           "Predicted",           "Bi-dir predicted",
                            "S(GMC)-VOP MPEG4", "Switching Intra", "Switching Predicted", "BI type",
                            "Unknown"};
  for (int type = 0; type < 9; ++type) EXPECT_EQ(PictureTypeToStr(type), pictures[type]);
  EXPECT_EQ(PictureTypeToStr(-1), "Unknown");
}

TEST_F(FFUtilsWithLibraries, CodecDescription) {
  constexpr uint32_t kXvid = 'X' | 'V' << 8 | 'I' << 16 | uint32_t('D') << 24;
  const struct {
    AVCodecID id;
    uint32_t tag;
    bool encoding;
    const char* text;
  } rows[] = {
      {AV_CODEC_ID_MPEG4, 0, false, "mpeg4(MPEG-4 part 2)"},
      {AV_CODEC_ID_MPEG4, kXvid, true, "mpeg4(MPEG-4 part 2)"},
      {AV_CODEC_ID_NONE, kXvid, false, "XVID / 0x44495658"},
      {AV_CODEC_ID_NONE, 0x0001007f, false, "0x1007f"},
      {AV_CODEC_ID_NONE, 0x1b, true, "0x001b"},
      {AV_CODEC_ID_MPEG2TS, kXvid, false, "mpeg2ts"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(CodecDescription(row.id, row.tag, row.encoding), row.text);
    AVCodecParameters parameters{};
    parameters.codec_id = row.id;
    parameters.codec_tag = row.tag;
    EXPECT_EQ(CodecDescription(&parameters, row.encoding), row.text);
    AVCodecContext* context = ff::avcodec.avcodec_alloc_context3(nullptr);
    ASSERT_NE(context, nullptr);
    context->codec_id = row.id;
    context->codec_tag = row.tag;
    EXPECT_EQ(CodecDescription(context, row.encoding), row.text);
    ff::avcodec.avcodec_free_context(&context);
  }
}

TEST_F(FFUtilsWithLibraries, DictGetValueTakesUtf8AsItIs) {
  AVDictionary* metadata = nullptr;
  const std::string title = "Ünïcödé 测试";
  ASSERT_GE(ff::avutil.av_dict_set(&metadata, "title", title.c_str(), 0), 0);
  EXPECT_EQ(DictGetValue(metadata, "title"), title);
  EXPECT_EQ(DictGetValue(metadata, "artist", "none"), "none");
  EXPECT_EQ(DictGetValue(nullptr, "title", "none"), "none");
  ff::avutil.av_dict_free(&metadata);
}

class ReadFileTest : public FFUtilsWithLibraries {
 protected:
  void SetUp() override {
    FFUtilsWithLibraries::SetUp();
    char pattern[] = "/tmp/vq-readfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string folder_;
};

TEST_F(ReadFileTest, ReadsWholeFilesWithATerminatingZero) {
  const struct {
    const char* bytes;
    int32_t size;
  } rows[] = {{"", 1}, {"hello", 6}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    uint8_t* buffer = nullptr;
    int32_t size = -5;
    ASSERT_EQ(ReadFile(Write("f.txt", row.bytes).c_str(), buffer, size), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, row.size);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size_t(size)), std::string(row.bytes) + '\0');
    ff::avutil.av_free(buffer);
  }
}

TEST_F(ReadFileTest, RefusesMissingAndNonRegularFilesAtOnce) {
  const std::string fifo = folder_ + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {folder_ + "/missing", folder_, fifo}) {
    SCOPED_TRACE(path);
    uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
    int32_t size = 7;
    auto result = std::async(std::launch::async, [&] { return ReadFile(path.c_str(), buffer, size); });
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Opening the other end releases a blocked reader so the test can end.
      close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
      FAIL() << "ReadFile blocked";
    }
    EXPECT_EQ(result.get(), -1);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0);
  }
  uint8_t* buffer = nullptr;
  int32_t size = 0;
  EXPECT_EQ(ReadFile(nullptr, buffer, size), -1);
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return text;
}

// Registries live for the process, so every run of a test takes fresh names.
std::string FreshName(const std::string& base) {
  static int serial = 0;
  return "vqtest-" + base + "-" + std::to_string(++serial);
}

TEST(Registries, ANameIsEnteredOncePerProcess) {
  const std::string proto = FreshName("proto");
  const std::string filter = FreshName("filter");
  EXPECT_TRUE(RegisterProtocol(TRegisteredProtocol{proto, "file"}));
  EXPECT_FALSE(RegisterProtocol(TRegisteredProtocol{proto, "pipe"}));
  EXPECT_FALSE(RegisterProtocol(proto));
  ASSERT_TRUE(FindRegisteredProtocol(proto));
  EXPECT_EQ(FindRegisteredProtocol(proto)->libraryProtocol, "file");
  EXPECT_FALSE(IsProtocolRegistered(Upper(proto)));
  EXPECT_FALSE(RegisterProtocol(""));

  static const int kStage = 0;
  EXPECT_TRUE(RegisterFilter(TRegisteredFilter{filter, "first", &kStage}));
  EXPECT_FALSE(RegisterFilter(TRegisteredFilter{filter, "second", nullptr}));
  ASSERT_TRUE(FindRegisteredFilter(filter));
  EXPECT_EQ(FindRegisteredFilter(filter)->description, "first");
  EXPECT_EQ(FindRegisteredFilter(filter)->stage, &kStage);
  EXPECT_FALSE(IsFilterRegistered("vqtest-none"));
  // Protocols and filters are separate name spaces.
  EXPECT_FALSE(IsProtocolRegistered(filter));
}

TEST(Registries, RacingRegistrationsEnterANameOnce) {
  for (int round = 0; round < 20; ++round) {
    const std::string name = FreshName("race");
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto enter = [&] {
      start.wait();
      return int(RegisterProtocol(name)) + int(RegisterFilter(name));
    };
    auto first = std::async(std::launch::async, enter);
    auto second = std::async(std::launch::async, enter);
    go.set_value();
    EXPECT_EQ(first.get() + second.get(), 2) << name;
    const std::vector<std::string> names = RegisteredProtocolNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);
  }
}

}  // namespace
