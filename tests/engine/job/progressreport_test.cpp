#include "engine/job/progressreport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "engine/job/ffmpegjob.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/engine/job/transcodetestsupport.h"

using namespace progressreport;
using namespace transcodetest;

namespace {

TStreamFigures Video(int frames, double quality, int64_t timeUs) {
  TStreamFigures s;
  s.video = true;
  s.showFps = true;
  s.frameNumber = frames;
  s.quality = quality;
  s.timeUs = timeUs;
  return s;
}

TStreamFigures Audio(double quality, int64_t timeUs) {
  TStreamFigures s;
  s.quality = quality;
  s.timeUs = timeUs;
  return s;
}

}  // namespace

TEST(ProgressReportText, StatusLineAndEventFigures) {
  struct Case {
    const char* name;
    TReportInput in;
    std::string line;  // whole line, or a part when partial
    bool partial;
    int frame, fps;
    float quality;
    int64_t duration;
  };
  const auto input = [](std::vector<TStreamFigures> streams, int64_t size, double elapsed, bool last = false,
                        int dup = 0, int drop = 0) {
    TReportInput in;
    in.streams = std::move(streams);
    in.totalSize = size;
    in.elapsed = elapsed;
    in.isLast = last;
    in.dup = dup;
    in.drop = drop;
    return in;
  };
  const Case cases[] = {
      {"frame 50 after 2 s",
       input({Video(50, 3.0, 2000000)}, 102400, 2.0),
       "frame=   50 fps= 25 q=3.0 size=     100kB time=00:00:02.00 bitrate= 409.6kbits/s", false, 50, 25, 3.0f,
       2000000},
      {"an hour and more",
       input({Video(5, 2.0, 3723450000)}, 0, 0.5),
       "time=01:02:03.45 bitrate=   0.0kbits/s", true, 5, 0, 2.0f, 3723450000},
      {"the last report",
       input({Video(50, 3.0, 2000000)}, 102400, 2.0, true),
       "frame=   50 fps= 25 q=3.0 Lsize=", true, 50, 25, 3.0f, 2000000},
      {"duplicates and drops",
       input({Video(50, 3.0, 2000000)}, 102400, 2.0, false, 4, 1),
       "kbits/s dup=4 drop=1", true, 50, 25, 3.0f, 2000000},
      {"audio only",
       input({Audio(-1.0, 1500000)}, 2048, 2.0),
       "size=       2kB time=00:00:01.50 bitrate=  10.9kbits/s", false, -1, -1, -1.0f, 1500000},
      {"the last visited stream gives quality and duration, the smallest time shows",
       input({Video(50, 3.0, 2000000), Audio(-1.0, 2100000)}, 102400, 2.0),
       "time=00:00:02.00", true, 50, 25, -1.0f, 2100000},
      {"a second video stream adds its quality",
       input({Video(50, 3.0, 2000000), Video(50, 4.5, 2000000)}, 102400, 2.0),
       "q=3.0 q=4.5 size=", true, 50, 25, 4.5f, 2000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQpHistogram histogram{};
    const TReportFigures f = BuildReport(c.in, histogram);
    EXPECT_FALSE(f.skipped);
    if (c.partial)
      EXPECT_NE(f.line.find(c.line), std::string::npos) << f.line;
    else
      EXPECT_EQ(f.line, c.line);
    EXPECT_EQ(f.frameNumber, c.frame);
    EXPECT_EQ(f.fps, c.fps);
    EXPECT_FLOAT_EQ(f.quality, c.quality);
    EXPECT_EQ(f.currentDuration, c.duration);
  }

  // No video frame written yet: nothing at all, also at the end.
  TQpHistogram histogram{};
  TReportInput none;
  none.streams = {Video(0, -1.0, 0), Audio(-1.0, 500000)};
  none.isLast = true;
  EXPECT_TRUE(BuildReport(none, histogram).skipped);
  // A stream whose frame rate is hidden (an ended join input) shows no frame part.
  TStreamFigures hidden = Video(10, 2.0, 400000);
  hidden.showFps = false;
  none.streams = {hidden};
  const TReportFigures f = BuildReport(none, histogram);
  EXPECT_FALSE(f.skipped);
  EXPECT_EQ(f.frameNumber, -1);
  EXPECT_EQ(f.line.find("frame="), std::string::npos);
}

TEST(ProgressReportText, HistogramAndPsnr) {
  TQpHistogram histogram{};
  TReportInput in;
  in.qpHist = true;
  in.elapsed = 2;
  in.streams = {Video(10, 3.4, 400000)};
  for (int i = 0; i < 3; ++i) BuildReport(in, histogram);
  EXPECT_EQ(histogram[3], 3);
  const std::string line = BuildReport(in, histogram).line;
  // One digit per counter 0..31: round(log2(4 + 1)) = 2 at quantiser 3.
  EXPECT_NE(line.find("q=3.4 0002" + std::string(28, '0') + "size="), std::string::npos) << line;
  in.streams[0].quality = 60;  // outside the histogram: no count
  BuildReport(in, histogram);
  int total = 0;
  for (int v : histogram) total += v;
  EXPECT_EQ(total, 4);

  // PSNR: an error of a tenth of the scale per plane gives 10 dB.
  TReportInput psnr;
  psnr.elapsed = 2;
  TStreamFigures s = Video(2, 2.0, 80000);
  s.psnr = true;
  s.width = 16;
  s.height = 16;
  const double scale = 16.0 * 16 * 255 * 255;
  s.lastErrors = {uint64_t(scale / 10), uint64_t(scale / 40), uint64_t(scale / 40)};
  s.totalErrors = {uint64_t(scale * 2 / 10), uint64_t(scale * 2 / 40), uint64_t(scale * 2 / 40)};
  psnr.streams = {s};
  EXPECT_NE(BuildReport(psnr, histogram).line.find("PSNR=Y:10.00 U:10.00 V:10.00 *:10.00 "), std::string::npos);
  psnr.isLast = true;  // the run's sums over the frame count
  EXPECT_NE(BuildReport(psnr, histogram).line.find("PSNR=Y:10.00 U:10.00 V:10.00 *:10.00 "), std::string::npos);
}

TEST(ProgressReportText, WhenTheLineIsLoggedAndTheEventFires) {
  struct Case {
    bool hasEvent;
    int verbose;
    bool isLast, dupOrDrop, showDupOrDrop;
    bool log, fire, clear;
  };
  const Case cases[] = {
      // without an event: logged while the verbosity allows
      {false, 1, false, false, false, true, false, false},
      {false, 0, false, false, false, false, false, false},
      {false, 0, true, false, false, true, false, false},
      {false, -1, true, false, false, false, false, false},
      {false, 1, false, true, true, true, false, false},
      // with an event: fired; logged only for a new duplicate or drop
      {true, 1, false, false, false, false, true, false},
      {true, 1, false, true, false, false, true, false},
      {true, 1, false, true, true, true, true, true},
      {true, 0, false, true, true, true, true, true},
      {true, -1, false, true, true, false, true, false},
      {true, -1, true, false, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hasEvent << " " << c.verbose << " " << c.isLast << " " << c.dupOrDrop
                                      << " " << c.showDupOrDrop);
    const TReportOutput out = DecideReportOutput(c.hasEvent, c.verbose, c.isLast, c.dupOrDrop, c.showDupOrDrop);
    EXPECT_EQ(out.logLine, c.log);
    EXPECT_EQ(out.fireEvent, c.fire);
    EXPECT_EQ(out.clearShowDupOrDrop, c.clear);
  }
}

TEST(ProgressReportText, SummaryStatisticsAndSideData) {
  EXPECT_EQ(SummaryLine(204800, 51200, 1024, 262144),
            "video:200kB audio:50kB global headers:1kB muxing overhead 1.99%");
  EXPECT_EQ(SummaryLine(0, 0, 0, 4096), "video:0kB audio:0kB global headers:0kB muxing overhead unknown");

  TVStatsFigures f;
  f.frameNumber = 12;
  f.quality = 2.5;
  f.frameSize = 1000;
  f.videoSize = 20480;
  f.syncOpts = 25;
  f.timeBase = {1, 25};
  f.pictType = 'P';
  EXPECT_EQ(VStatsLine(f), "frame=    12 q= 2.5 f_size=   1000 s_size=       20kB time= 1.000 br=   200.0kbits/s "
                           "avg_br=   163.8kbits/s type= P\n");
  f.syncOpts = 0;  // time floors at 0.01 s
  f.psnr = true;
  f.psnrY = 38.5;
  EXPECT_NE(VStatsLine(f).find("PSNR=  38.50 f_size="), std::string::npos);
  EXPECT_NE(VStatsLine(f).find("time= 0.010 "), std::string::npos);

  const std::vector<uint8_t> side = {0x76, 0x01, 0, 0, AV_PICTURE_TYPE_B, 2, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0,
                                     7, 0, 0, 0, 0, 0, 0, 1};
  const TQualityStats q = ParseQualityStats(side);
  EXPECT_TRUE(q.valid);
  EXPECT_EQ(q.quality, 374);
  EXPECT_EQ(q.pictType, AV_PICTURE_TYPE_B);
  ASSERT_EQ(q.errorCount, 2);
  EXPECT_EQ(q.errors[0], 5u);
  EXPECT_EQ(q.errors[1], (uint64_t(1) << 56) + 7);
  // A count beyond the data reads only what is there.
  EXPECT_EQ(ParseQualityStats({0x76, 0x01, 0, 0, 1, 4, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}).errorCount, 1);
  EXPECT_FALSE(ParseQualityStats({1, 2}).valid);
}

// ---- through a job ----

namespace {

class ProgressJobTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }
  jobtest::Watchdog watchdog_{std::chrono::seconds(60), "progress report test"};
};

struct Progress {
  int fileIndex, frameNumber, fps;
  float quality, bitRate;
  int64_t size, duration, total;
};

void Encoding(TCustomFFmpeg& job) {
  job.SetExtOption("vcodec", "mpeg4");
  job.SetExtOption("acodec", "mp2");
}

}  // namespace

TEST_F(ProgressJobTest, EventsFollowTheRunToItsEnd) {
  const std::string output = Out("progress.mkv");
  TCustomFFmpeg job(2);
  job.ReportInterval = 0;  // a report after every packet
  std::vector<Progress> events;
  job.FOnProgress = [&](TObject* sender, int fileIndex, int frameNumber, int fps, float quality, float bitRate,
                        int64_t size, int64_t duration, int64_t total) {
    EXPECT_EQ(sender, &job);
    events.push_back({fileIndex, frameNumber, fps, quality, bitRate, size, duration, total});
  };
  ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
  Encoding(job);
  job.SetExtOption("qphist", "");
  ASSERT_EQ(job.OpenOutputFile(output, false), 1) << job.LastErrMsg();
  OrderedLog log;
  job.StartConvert(false);
  ASSERT_FALSE(job.FatalException()) << job.FatalMessage();
  ASSERT_GE(events.size(), 3u);
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].fileIndex, 0);
    EXPECT_GE(events[i].frameNumber, 1) << "no report before the first picture";
    if (i > 0) {
      EXPECT_GE(events[i].duration, events[i - 1].duration) << i;
      EXPECT_GE(events[i].frameNumber, events[i - 1].frameNumber) << i;
    }
  }
  const Progress& last = events.back();
  EXPECT_EQ(last.fileIndex, -1);
  EXPECT_EQ(last.frameNumber, 50);
  EXPECT_NEAR(double(last.duration), 2000000.0, 40000.0);
  EXPECT_EQ(last.size, int64_t(std::filesystem::file_size(output)));
  EXPECT_EQ(last.total, job.TotalOutputDuration());
  EXPECT_GT(last.bitRate, 0.0f);
  // With an event the line is not logged; the summary is.
  EXPECT_EQ(log.CountOf("frame="), 0) << log.All();
  EXPECT_EQ(log.CountOf("muxing overhead"), 1);
  // The job's own histogram counted one per report.
  int counted = 0;
  for (int v : job.Fqp_histogram) counted += v;
  EXPECT_EQ(counted, int(events.size()));
  TCustomFFmpeg fresh(1);
  for (int v : fresh.Fqp_histogram) EXPECT_EQ(v, 0);
}

TEST_F(ProgressJobTest, WithoutAnEventTheLineIsLogged) {
  TCustomFFmpeg job(2);
  ASSERT_TRUE(job.OpenInputFile(Clip("av.mkv"))) << job.LastErrMsg();
  Encoding(job);
  ASSERT_EQ(job.OpenOutputFile(Out("logged.mkv"), false), 1) << job.LastErrMsg();
  OrderedLog log;
  job.StartConvert(false);
  ASSERT_FALSE(job.FatalException()) << job.FatalMessage();
  const std::string all = log.All();
  EXPECT_TRUE(std::regex_search(all, std::regex(R"(frame=   50 fps=\s*\d+ q=\d+\.\d Lsize=\s*\d+kB time=00:00:0[12]\.\d\d bitrate=)")))
      << all;
  EXPECT_EQ(log.CountOf("muxing overhead"), 1);
}

TEST_F(ProgressJobTest, VideoStatisticsFile) {
  const std::string stats = Out("vstats.log");
  std::filesystem::remove(stats);
  {
    TCustomFFmpeg job(2);
    ASSERT_TRUE(job.OpenInputFile(Clip("video2.mkv"))) << job.LastErrMsg();
    Encoding(job);
    job.SetExtOption("vstats_file", stats);
    ASSERT_EQ(job.OpenOutputFile(Out("vstats.mkv"), false), 1) << job.LastErrMsg();
    job.StartConvert(false);
    ASSERT_FALSE(job.FatalException()) << job.FatalMessage();
  }  // the job closes the file
  std::ifstream file(stats, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::regex line(
      R"(frame= +\d+ q= +\d+\.\d f_size= +\d+ s_size= +\d+kB time= \d+\.\d{3} br= +\d+\.\dkbits/s avg_br= +\d+\.\dkbits/s type= [IPB]\n)");
  int lines = 0;
  std::string rest = text;
  std::smatch m;
  while (std::regex_search(rest, m, line, std::regex_constants::match_continuous)) {
    ++lines;
    rest = m.suffix();
  }
  EXPECT_EQ(rest, "") << "unexpected text";
  EXPECT_EQ(lines, 50);
  EXPECT_EQ(text.find('\r'), std::string::npos);

  // A folder that does not exist ends the run with the name.
  const std::string missing = Out("no-such-folder/vstats.log");
  TCustomFFmpeg job(2);
  ASSERT_TRUE(job.OpenInputFile(Clip("video2.mkv"))) << job.LastErrMsg();
  Encoding(job);
  job.SetExtOption("vstats_file", missing);
  ASSERT_EQ(job.OpenOutputFile(Out("vstats-missing.mkv"), false), 1) << job.LastErrMsg();
  job.StartConvert(false);
  EXPECT_TRUE(job.FatalException());
  EXPECT_EQ(job.FatalMessage(), "fopen fail: " + missing);
  EXPECT_FALSE(job.Finished());
}
