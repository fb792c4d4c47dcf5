// The texts and figures of a conversion's progress: the status line and the
// progress event's values, the end summary, and the video statistics line.
// Pure functions over plain figures; the job gathers them (progressreport.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/binding/ffapi.h"

namespace progressreport {

// The library's lambda scale: quality / 118 is the quantiser.
constexpr double kQP2Lambda = 118.0;
constexpr int kQpHistogramSize = 52;
using TQpHistogram = std::array<int, kQpHistogramSize>;

// The quality side data of an encoded packet.
struct TQualityStats {
  bool valid = false;
  int quality = 0;  // lambda scale
  int pictType = 0;  // AVPictureType
  int errorCount = 0;
  std::array<uint64_t, 4> errors{};  // sum of squared errors per plane
};
TQualityStats ParseQualityStats(const std::vector<uint8_t>& data);

// One visited output stream.
struct TStreamFigures {
  bool video = false;
  bool showFps = false;
  int frameNumber = 0;
  // Quantiser of the last encoded packet; -1 for a copy or before any packet.
  double quality = -1.0;
  // PSNR figures, when the encoder computes them.
  bool psnr = false;
  int width = 0;
  int height = 0;
  std::array<uint64_t, 3> lastErrors{};   // of the last packet
  std::array<uint64_t, 3> totalErrors{};  // over the run
  int64_t timeUs = 0;  // end of what was written
};

struct TReportInput {
  std::vector<TStreamFigures> streams;  // the visited ones, in table order
  int64_t totalSize = 0;                // bytes
  double elapsed = 0;                   // seconds since the loop started
  bool isLast = false;
  bool qpHist = false;
  int dup = 0;
  int drop = 0;
};

struct TReportFigures {
  // Before the first video frame: no line, no event, no summary.
  bool skipped = false;
  std::string line;
  int frameNumber = -1;
  int fps = -1;
  float quality = -1.0f;   // of the last visited stream
  float bitRate = 0;       // kbit/s
  int64_t currentDuration = 0;  // microseconds, of the last visited stream
};

// The status line and event figures; a histogram counts one per call when
// asked for.
TReportFigures BuildReport(const TReportInput& in, TQpHistogram& histogram);

// "hh:mm:ss.cc" of microseconds, truncating.
std::string TimeText(int64_t us);

// What a report does with its line.
struct TReportOutput {
  bool logLine = false;
  bool fireEvent = false;
  bool clearShowDupOrDrop = false;
};
// With an event the line is logged only after a new duplicate or drop;
// without one at every report while the verbosity allows.
TReportOutput DecideReportOutput(bool hasEvent, int verbose, bool isLast, bool dupOrDrop, bool showDupOrDrop);

// The end summary; the overhead is "unknown" when nothing was written.
std::string SummaryLine(int64_t videoSize, int64_t audioSize, int64_t extraSize, int64_t totalSize);

struct TVStatsFigures {
  int frameNumber = 0;
  double quality = -1.0;
  bool psnr = false;
  double psnrY = 0;  // dB, of the last picture's luma
  int frameSize = 0;
  int64_t videoSize = 0;
  int64_t syncOpts = 0;
  AVRational timeBase{1, 25};
  char pictType = '?';
};
// One line of the video statistics file, ending in a line feed.
std::string VStatsLine(const TVStatsFigures& f);

// -10 log10(x): the signal-to-noise ratio of a normalised squared error.
double Psnr(double x);

}  // namespace progressreport
