#include "engine/decoder/fileinfotext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/decoder/ffdecoder.h"
#include "tests/engine/decoder/decodingsupport.h"
#include "tests/support/avptr.h"

using namespace decoding;

namespace {

// The text cut at its line ends, which must all be CR LF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "text after the last line end";
  for (const std::string& line : lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  return lines;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

InputPtr OpenInput(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (ff::avformat.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  InputPtr input(raw);
  if (ff::avformat.avformat_find_stream_info(raw, nullptr) < 0) return nullptr;
  return input;
}

class FileInfoTextTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
};

TEST_F(FileInfoTextTest, PureSteps) {
  const struct {
    double rate;
    const char* unit;
    const char* text;
  } rates[] = {
      {25, "fps", ", 25 fps"},
      {30000.0 / 1001, "fps", ", 29.97 fps"},
      {24000.0 / 1001, "tbr", ", 23.98 tbr"},
      {90000, "tbn", ", 90k tbn"},
      {1000, "tbn", ", 1k tbn"},
      {50, "tbc", ", 50 tbc"},
      {12.5, "fps", ", 12.50 fps"},
      {1e9, "tbn", ", 1000000k tbn"},
  };
  for (const auto& row : rates) EXPECT_EQ(PrintFps(row.rate, row.unit), row.text) << row.rate;

  const std::pair<const char*, const char*> keys[] = {
      {"Author", "artist"},      {"TPE1", "artist"},
      {"WM/Track", "track"},     {"WM/TrackNumber", "track"},
      {"TDEN", "creation_time"}, {"strn", "title"},
      {"TRK", "track"},          {"LEAD_PERFORMER", "performer"},
      {"title", "title"},        {"Unknown-Tag", "Unknown-Tag"},
      {"tpe1", "tpe1"},          {"", ""},
  };
  for (const auto& [tag, key] : keys) EXPECT_EQ(TranslateMetadataKey(tag), key) << tag;

  const struct {
    int64_t microseconds;
    const char* text;
  } starts[] = {
      {1500000, "1.500000"},
      {-21333, "-0.021333"},
      {0, "0.000000"},
      {-2500000, "-2.500000"},
      {INT64_MIN, "-9223372036854.775808"},
  };
  for (const auto& row : starts) EXPECT_EQ(StartTimeText(row.microseconds), row.text) << row.microseconds;
}

TEST_F(FileInfoTextTest, MetadataLines) {
  std::vector<std::string> lines;
  DumpMetadata(lines, nullptr, "");
  AVDictionary* d = nullptr;
  ff::avutil.av_dict_set(&d, "language", "eng", 0);
  DumpMetadata(lines, d, "  ");
  EXPECT_TRUE(lines.empty());
  ff::avutil.av_dict_set(&d, "TPE1", "Ané Ørsted", 0);
  ff::avutil.av_dict_set(&d, "title", "T", 0);
  DumpMetadata(lines, d, "  ");
  ff::avutil.av_dict_free(&d);
  // Dictionary order, the language left out, keys padded to 16, UTF-8 as it stands.
  const std::vector<std::string> want = {"  Metadata:", "    artist          : Ané Ørsted", "    title           : T"};
  EXPECT_EQ(lines, want);
}

TEST_F(FileInfoTextTest, ProgramsListTheirStreamsAndTheRestFollow) {
  InputPtr ctx = OpenInput(ClipPath("two-audio.mkv"));
  ASSERT_TRUE(ctx);
  ASSERT_EQ(ctx->nb_streams, 3u);
  AVProgram* first = ff::avformat.av_new_program(ctx.get(), 1);
  AVProgram* second = ff::avformat.av_new_program(ctx.get(), 2);
  ASSERT_TRUE(first && second);
  ff::avformat.av_program_add_stream_index(ctx.get(), 1, 1);
  ff::avformat.av_program_add_stream_index(ctx.get(), 2, 0);
  ff::avformat.av_program_add_stream_index(ctx.get(), 2, 2);
  // A program naming a stream the file does not have.
  second->stream_index[1] = 7;
  ff::avutil.av_dict_set(&first->metadata, "service_provider", "Vidquill", 0);
  ff::avutil.av_dict_set(&first->metadata, "name", "One", 0);
  ff::avutil.av_dict_set(&ctx->metadata, "creation_time", "2020-07-01T12:00:00Z", 0);
  ff::avutil.av_dict_set(&ctx->metadata, "ICMT", "a comment", 0);
  // A stream whose time base the demuxer left unset.
  ctx->streams[2]->time_base = AVRational{0, 0};
  // One chapter, made as a demuxer makes it, so closing the context frees it.
  ASSERT_EQ(ctx->nb_chapters, 0u);
  auto* chapter = static_cast<AVChapter*>(ff::avutil.av_mallocz(sizeof(AVChapter)));
  ctx->chapters = static_cast<AVChapter**>(ff::avutil.av_mallocz(sizeof(AVChapter*)));
  ASSERT_TRUE(chapter && ctx->chapters);
  ctx->chapters[0] = chapter;
  ctx->nb_chapters = 1;
  *chapter = AVChapter{1, AVRational{1, 1000}, 0, 1250, nullptr};
  ff::avutil.av_dict_set(&chapter->metadata, "title", "Intro", 0);

  TFFDecoder decoder;
  decoder.SetFileHandle(ctx.get());
  const std::vector<std::string> lines = Lines(decoder.FileInfoText());
  decoder.SetFileHandle(nullptr);
  ASSERT_GT(lines.size(), 8u);
  EXPECT_EQ(lines[0], "File Name: " + ClipPath("two-audio.mkv"));
  EXPECT_EQ(lines[1], "Format Name: matroska,webm");
  EXPECT_EQ(lines[2], "Format Long Name: Matroska / WebM");
  EXPECT_TRUE(StartsWith(lines[3], "File Size: ")) << lines[3];
  EXPECT_TRUE(StartsWith(lines[4], "Duration: 00:00:01.0")) << lines[4];
  EXPECT_EQ(lines[5], "StartTime: 0.000000");
  EXPECT_TRUE(StartsWith(lines[6], "Bit Rate: ") && lines[6].ends_with(" kb/s")) << lines[6];
  EXPECT_TRUE(StartsWith(lines[7], "Time Stamp: 2020-07-0")) << lines[7];
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "  comment         : a comment") != lines.end());
  const auto chapterLine = std::find(lines.begin(), lines.end(), "Chapter #0: start 0.00, end 1.25");
  ASSERT_NE(chapterLine, lines.end());
  ASSERT_LT(chapterLine + 2, lines.end());
  EXPECT_EQ(chapterLine[1], "  Metadata:");
  EXPECT_EQ(chapterLine[2], "    title           : Intro");

  std::vector<std::string> order;
  for (const std::string& line : lines)
    if (StartsWith(line, "Program ") || StartsWith(line, "Stream #")) order.push_back(line.substr(0, 10));
  const std::vector<std::string> want = {"Program 1 ", "Stream #1,", "Program 2 ", "Stream #0,", "Stream #2,"};
  EXPECT_EQ(order, want);
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "Program 1 Vidquill@One") != lines.end());
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "Program 2 N/A@N/A") != lines.end());

  const auto video = std::find_if(lines.begin(), lines.end(), [](auto& l) { return StartsWith(l, "Stream #0,"); });
  ASSERT_NE(video, lines.end());
  EXPECT_TRUE(StartsWith(*video, "Stream #0, 1/1000: ")) << *video;
  for (const char* part : {", 25 tbr", ", 1k tbn", ", 25 tbc", ", StartTime: 0.0", ", Duration: "})
    EXPECT_NE(video->find(part), std::string::npos) << part << " in " << *video;
  const auto broken = std::find_if(lines.begin(), lines.end(), [](auto& l) { return StartsWith(l, "Stream #2,"); });
  ASSERT_NE(broken, lines.end());
  EXPECT_TRUE(StartsWith(*broken, "Stream #2, 0/0: ")) << *broken;
  EXPECT_TRUE(broken->ends_with(", Duration: N/A")) << *broken;
}

TEST_F(FileInfoTextTest, MissingFactsAndNoFile) {
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(ClipPath("still.png"), "")) << decoder.LastErrMsg();
  const std::vector<std::string> lines = Lines(decoder.FileInfoText());
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "Duration: N/A") != lines.end());
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "Bit Rate: N/A") != lines.end());
  EXPECT_TRUE(StartsWith(lines.back(), "Stream #0, ")) << lines.back();

  decoder.CloseFile();
  EXPECT_EQ(decoder.FileInfoText(), "");
  EXPECT_EQ(decoder.LastErrMsg(), "file not loaded.");
}

}  // namespace
