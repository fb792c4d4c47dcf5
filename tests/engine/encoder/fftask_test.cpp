#include "engine/encoder/fftask.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/testmedia.h"

namespace {

class TaskRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
};

// A disc target of the record decides the norm as the record says, the
// record's default norm when nothing can be guessed.
TEST_F(TaskRecordTest, DiscTargetTakesTheRecordsNorm) {
  const struct {
    TOptionTargetType type;
    TOptionNormType norm;
    TOptionNormDefault normDefault;
    const char* format;
    int width, height;
    AVRational rate;
  } cases[] = {
      {ttDVD, ntAuto, ntPAL, "dvd", 720, 576, {25, 1}},
      {ttDVD, ntAuto, ntNTSC, "dvd", 720, 480, {30000, 1001}},
      {ttVCD, ntNTSC, ntPAL, "vcd", 352, 240, {30000, 1001}},
      {ttSVCD, ntPAL, ntNTSC, "svcd", 480, 576, {25, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format + std::to_string(c.height));
    TFFmpeg task(2);
    TOutputOptions record;
    record.TargetType = c.type;
    record.NormType = c.norm;
    record.NormDefault = c.normDefault;
    record.VideoBitrate = 700000;
    task.ApplyOutputRecord(record);
    EXPECT_EQ(task.Flast_asked_format, c.format);
    EXPECT_EQ(std::make_pair(task.Fframe_width, task.Fframe_height), std::make_pair(c.width, c.height));
    EXPECT_EQ(av_cmp_q(task.Fframe_rate, c.rate), 0);
    // The disc's own rate, not the record's.
    EXPECT_NE(task.Options().avcodec_opts[AVMEDIA_TYPE_VIDEO]->bit_rate, 700000);
  }
}

TEST_F(TaskRecordTest, FilePresetIsApplied) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("vq-preset-" + std::to_string(::getpid()))).string();
  std::ofstream(path) << "vcodec=mpeg4\ng=30\n";
  TFFmpeg task(2);
  TOutputOptions record;
  record.FilePreset = path;
  task.ApplyOutputRecord(record);
  EXPECT_EQ(task.Fvideo_codec_name, "mpeg4");
  EXPECT_EQ(task.Options().avcodec_opts[AVMEDIA_TYPE_VIDEO]->gop_size, 30);
  std::filesystem::remove(path);
}

}  // namespace
