#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/job/ffmpegjob.h"
#include "engine/services/engineerror.h"
#include "tests/engine/job/filetestsupport.h"
#include "tests/support/testmedia.h"

namespace {

class PresetFileTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
};

std::string Write(const std::string& name, const std::string& bytes) {
  const std::string path = filetest::Folder() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

int64_t Rate(TCustomFFmpeg& job, AVMediaType type) {
  int64_t value = 0;
  ff::avutil.av_opt_get_int(job.Options().avcodec_opts[type], "b", 0, &value);
  return value;
}

// The libraries' own default rate.
int64_t DefaultRate() {
  AVCodecContext* fresh = ff::avcodec.avcodec_alloc_context3(nullptr);
  const int64_t rate = fresh->bit_rate;
  ff::avcodec.avcodec_free_context(&fresh);
  return rate;
}

using J = TCustomFFmpeg&;
void AppliedRateAndCodec(J job) {
  EXPECT_EQ(Rate(job, AVMEDIA_TYPE_VIDEO), 1000000);
  // The audio encoder keeps its own rate: "b" means video, as in the option language.
  EXPECT_EQ(Rate(job, AVMEDIA_TYPE_AUDIO), DefaultRate());
  EXPECT_EQ(job.Fvideo_codec_name, "mpeg4");
}
void Untouched(J job) {
  EXPECT_EQ(Rate(job, AVMEDIA_TYPE_VIDEO), DefaultRate());
  EXPECT_EQ(job.Fvideo_codec_name, "");
}

struct PresetCase {
  const char* name;
  std::string bytes;  // the file's content
  std::string error;  // the whole refusal ("%f" stands for the file's path), empty: none
  std::function<void(J)> check;
  bool halt = true;
};

TEST_F(PresetFileTest, EachLineIsAnOptionOrARefusal) {
  const std::vector<PresetCase> cases = {
      {"plain", "# comment\n\nb=1000000\nvcodec=mpeg4\n", "", AppliedRateAndCodec},
      {"blanks", " \t\r\n  b=1000000  \n\t# indented comment\n\x01vcodec=mpeg4\x1f\n\n", "", AppliedRateAndCodec},
      {"line ends", "b=1000000\r\nacodec=mp2\rvcodec=mpeg4\n\r\ng=30", "",
       [](J job) {
         AppliedRateAndCodec(job);
         EXPECT_EQ(job.Faudio_codec_name, "mp2");
         EXPECT_EQ(job.Options().avcodec_opts[AVMEDIA_TYPE_VIDEO]->gop_size, 30);
       }},
      {"lower case codec", "Vcodec=mpeg4", "Invalid parameter \"Vcodec\"", Untouched},
      {"upper case codec", "VCODEC=mpeg4", "Invalid parameter \"VCODEC\"", Untouched},
      {"blanks around", "b = 1000000",
       "Unrecognized option \"b \"\r\n%f: Invalid option or argument: \"b = 1000000\", parsed as \"b \" = \" 1000000\"",
       Untouched},
      {"no equals", "vcodec mpeg4", "%f: Invalid syntax: \"vcodec mpeg4\"", Untouched},
      {"no name", "=x", "%f: Invalid syntax: \"=x\"", Untouched},
      {"no value", "b=1000000\nvcodec=", "%f: Invalid syntax: \"vcodec=\"",
       [](J job) { EXPECT_EQ(Rate(job, AVMEDIA_TYPE_VIDEO), 1000000); }},
      {"bad after good", "b=1000000\nnosuch=1\nvcodec=mpeg4",
       "Unrecognized option \"nosuch\"\r\n%f: Invalid option or argument: \"nosuch=1\", parsed as \"nosuch\" = \"1\"",
       [](J job) {
         EXPECT_EQ(Rate(job, AVMEDIA_TYPE_VIDEO), 1000000);
         EXPECT_EQ(job.Fvideo_codec_name, "");
       }},
      {"bad skipped", "b=1000000\nnosuch=1\nvcodec=mpeg4", "", AppliedRateAndCodec, false},
      {"binary",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0\n\xff\xfe",
                   13),
       "%f: Invalid syntax: \"\x7f"
       "ELF\"",
       Untouched},
      {"empty", "", "", Untouched},
  };
  for (const PresetCase& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string path = Write(std::string("preset-") + row.name, row.bytes);
    TCustomFFmpeg job(2);
    job.HaltOnInvalidOption = row.halt;
    std::string error;
    try {
      job.SetExtOption("vpre", path);
    } catch (const FFmpegException& e) {
      error = e.what();
    }
    std::string expected = row.error;
    if (const size_t at = expected.find("%f"); at != std::string::npos) expected.replace(at, 2, path);
    EXPECT_EQ(error, expected);
    row.check(job);
  }
}

TEST_F(PresetFileTest, FilesThatCannotBeReadAreRefusedWithTheirReason) {
  const std::string folder = filetest::Folder() + "/preset-folder";
  std::filesystem::create_directories(folder);
  const std::string fifo = filetest::Folder() + "/preset-fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const std::string missing = filetest::Folder() + "/no-such-preset";
  const struct {
    std::string file;
    std::string error;
  } cases[] = {
      {missing, "Preset file \"" + missing + "\" not found"},
      {folder, folder + ": " + std::strerror(EISDIR)},
      {fifo, fifo + ": not a regular file or device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TCustomFFmpeg job(2);
    for (const char* option : {"apre", "fpre"}) {
      try {
        job.SetExtOption(option, c.file);
        ADD_FAILURE() << "accepted";
      } catch (const FFmpegException& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
}

TEST_F(PresetFileTest, EmptyNamesDoNothingAndTheOptionNameIsChecked) {
  TCustomFFmpeg job(2);
  const std::string path = Write("preset-checked", "b=1000000");
  EXPECT_NO_THROW(job.LoadPresetFile("", path));
  EXPECT_NO_THROW(job.LoadPresetFile("vpre", ""));
  EXPECT_NO_THROW(job.SetExtOption("spre", ""));
  EXPECT_EQ(Rate(job, AVMEDIA_TYPE_VIDEO), DefaultRate());
  try {
    job.LoadPresetFile("x", path);
    ADD_FAILURE() << "accepted";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "Assertion failure");
  }
  EXPECT_EQ(Rate(job, AVMEDIA_TYPE_VIDEO), DefaultRate());
}

}  // namespace
