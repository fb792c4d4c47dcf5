// Progress of a running conversion: the status line, the progress event, the
// summary at its end, and the video statistics file.
#include "engine/job/progressreport.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "engine/job/ffmpegjob.h"
#include "engine/job/transcodeutil.h"
#include "engine/services/fflog.h"

using transcode::Sprintf;

namespace progressreport {

namespace {

uint64_t ReadLE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

constexpr char kPlaneLetters[] = "YUV";

}  // namespace

double Psnr(double x) { return -10.0 * std::log10(x); }

TQualityStats ParseQualityStats(const std::vector<uint8_t>& data) {
  // quality (u32), picture type (u8), error count (u8), 2 reserved, errors (u64 each)
  TQualityStats stats;
  if (data.size() < 4) return stats;
  stats.valid = true;
  stats.quality = int(int32_t(uint32_t(ReadLE(data.data(), 4))));
  if (data.size() >= 5) stats.pictType = data[4];
  if (data.size() >= 8) {
    stats.errorCount = int(std::min<size_t>({data[5], stats.errors.size(), (data.size() - 8) / 8}));
    for (int i = 0; i < stats.errorCount; ++i) stats.errors[size_t(i)] = ReadLE(data.data() + 8 + 8 * size_t(i), 8);
  }
  return stats;
}

std::string TimeText(int64_t us) {
  int64_t seconds = us / 1000000;
  const int64_t rest = us % 1000000;
  int64_t minutes = seconds / 60;
  seconds %= 60;
  const int64_t hours = minutes / 60;
  minutes %= 60;
  return Sprintf("%02d:%02d:%02d.%02d", int(hours), int(minutes), int(seconds), int(rest * 100 / 1000000));
}

TReportFigures BuildReport(const TReportInput& in, TQpHistogram& histogram) {
  TReportFigures out;
  std::string& line = out.line;
  bool videoShown = false;
  int64_t smallest = INT64_MAX;
  for (const TStreamFigures& s : in.streams) {
    out.quality = float(s.quality);
    if (videoShown && s.video) line += Sprintf("q=%2.1f ", s.quality);
    if (!videoShown && s.video && s.showFps) {
      if (s.frameNumber < 1) {
        out.skipped = true;
        return out;
      }
      out.frameNumber = s.frameNumber;
      out.fps = in.elapsed > 1.0 ? int(double(s.frameNumber) / in.elapsed + 0.5) : 0;
      line += Sprintf("frame=%5d fps=%3d q=%3.1f ", out.frameNumber, out.fps, s.quality);
      if (in.isLast) line += "L";
      if (in.qpHist) {
        const long qp = std::lround(s.quality);
        if (qp >= 0 && qp < kQpHistogramSize) histogram[size_t(qp)]++;
        for (int j = 0; j < 32; ++j)
          line += Sprintf("%X", unsigned(std::lround(std::log2(double(histogram[size_t(j)]) + 1))));
      }
      if (s.psnr) {
        double errorSum = 0, scaleSum = 0;
        line += "PSNR=";
        for (size_t j = 0; j < 3; ++j) {
          const double error = double(in.isLast ? s.totalErrors[j] : s.lastErrors[j]);
          double scale = double(s.width) * s.height * 255.0 * 255.0;
          if (in.isLast) scale *= s.frameNumber;
          if (j > 0) scale /= 4;
          errorSum += error;
          scaleSum += scale;
          line += Sprintf("%c:%2.2f ", kPlaneLetters[j], Psnr(error / scale));
        }
        line += Sprintf("*:%2.2f ", Psnr(errorSum / scaleSum));
      }
      videoShown = true;
    }
    out.currentDuration = s.timeUs;
    smallest = std::min(smallest, s.timeUs);
  }
  if (smallest == INT64_MAX) smallest = 0;

  out.bitRate = smallest != 0 ? float(double(in.totalSize) * 8 / (double(smallest) / 1000.0)) : 0.0f;
  line += Sprintf("size=%8.0fkB time=%s bitrate=%6.1fkbits/s", double(in.totalSize) / 1024.0,
                  TimeText(smallest).c_str(), double(out.bitRate));
  if (in.dup != 0 || in.drop != 0) line += Sprintf(" dup=%d drop=%d", in.dup, in.drop);
  return out;
}

TReportOutput DecideReportOutput(bool hasEvent, int verbose, bool isLast, bool dupOrDrop, bool showDupOrDrop) {
  TReportOutput out;
  if (!hasEvent && verbose <= 0 && !isLast) return out;
  out.clearShowDupOrDrop = dupOrDrop && showDupOrDrop && verbose >= 0 && hasEvent;
  out.fireEvent = hasEvent;
  out.logLine = out.clearShowDupOrDrop || (!hasEvent && verbose >= 0);
  return out;
}

std::string SummaryLine(int64_t videoSize, int64_t audioSize, int64_t extraSize, int64_t totalSize) {
  const int64_t raw = videoSize + audioSize + extraSize;
  const std::string overhead =
      raw != 0 ? Sprintf("%.2f%%", double(totalSize - raw) * 100.0 / double(raw)) : std::string("unknown");
  return Sprintf("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %s", double(videoSize) / 1024,
                 double(audioSize) / 1024, double(extraSize) / 1024, overhead.c_str());
}

std::string VStatsLine(const TVStatsFigures& f) {
  std::string line = Sprintf("frame= %5d q= %2.1f ", f.frameNumber, f.quality);
  if (f.psnr) line += Sprintf("PSNR= %6.2f ", f.psnrY);
  line += Sprintf("f_size= %6d ", f.frameSize);
  const double tb = av_q2d(f.timeBase);
  const double time = std::max(double(f.syncOpts) * tb, 0.01);
  const double frameRate = tb > 0 ? double(f.frameSize) * 8 / tb / 1000.0 : 0.0;
  const double average = double(f.videoSize) * 8 / time / 1000.0;
  line += Sprintf("s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ", double(f.videoSize) / 1024.0,
                  time, frameRate, average);
  line += Sprintf("type= %c\n", f.pictType);
  return line;
}

}  // namespace progressreport

using namespace progressreport;

namespace {

// The quality side data of the stream's last packet; none for a copy.
TQualityStats QualityOf(const TCustomFFmpeg& job, const TAVOutputStream* ost) {
  if (!ost->encoding_needed) return {};
  const auto it = job.FQualityStats.find(ost);
  return it == job.FQualityStats.end() ? TQualityStats{} : ParseQualityStats(it->second);
}

}  // namespace

void TCustomFFmpeg::PrintReport(int currentFile, bool isLast) {
  TReportInput in;
  in.isLast = isLast;
  in.qpHist = Fqp_hist;
  in.dup = Fnb_frames_dup;
  in.drop = Fnb_frames_drop;
  in.elapsed = double(ff::avutil.av_gettime_relative() - Ftimer_start) / 1000000.0;

  const AVFormatContext* first = Fnb_output_files > 0 ? Foutput_files[0] : nullptr;
  if (first && first->pb) {
    int64_t size = ff::avformat.avio_size(first->pb);
    if (size < 0) size = ff::avformat.avio_seek(first->pb, 0, SEEK_CUR);
    in.totalSize = std::max<int64_t>(size, 0);
  }

  // In join mode only the current input's streams count; the last report
  // looks at the last input's, which by then all ended.
  int from = 0, to = Fnb_ostreams;
  bool currentEnded = false;
  if (FJoinMode) {
    const int n = Fnb_streams_file0;
    const int file = currentFile >= 0 ? currentFile : std::max(Fnb_input_files - 1, 0);
    from = file * n;
    to = from + n;
    currentEnded = currentFile < 0;
  }
  to = std::min<int>(to, int(Fost_table.size()));
  for (int i = std::max(from, 0); i < to; ++i) {
    const TAVOutputStream* ost = Fost_table[size_t(i)];
    if (!ost || !ost->st) continue;
    const AVCodecContext* enc = EncoderOf(ost);
    const TQualityStats stats = QualityOf(*this, ost);
    TStreamFigures s;
    s.video = ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    s.showFps = ost->show_fps == 1 || currentEnded;
    s.frameNumber = ost->frame_number;
    s.quality = stats.valid ? stats.quality / kQP2Lambda : -1.0;
    if (ost->encoding_needed && enc && (enc->flags & AV_CODEC_FLAG_PSNR)) {
      s.psnr = true;
      s.width = enc->width;
      s.height = enc->height;
      for (size_t j = 0; j < 3; ++j) {
        s.lastErrors[j] = j < size_t(stats.errorCount) ? stats.errors[j] : 0;
        s.totalErrors[j] = enc->error[j];
      }
    }
    s.timeUs = ff::avutil.av_rescale_q(StreamEnd(ost->st), ost->st->time_base, transcode::kTimeBaseQ);
    in.streams.push_back(s);
  }

  const TReportFigures figures = BuildReport(in, Fqp_histogram);
  if (figures.skipped) return;

  const bool hasEvent = bool(FOnProgress);
  const TReportOutput output =
      DecideReportOutput(hasEvent, Fverbose, isLast, Fnb_frames_dup != 0 || Fnb_frames_drop != 0, FShowDupOrDrop);
  if (output.clearShowDupOrDrop) FShowDupOrDrop = false;
  if (output.logLine) FFLogger().Log(this, llVerbose, figures.line);
  if (output.fireEvent)
    FOnProgress(this, isLast ? -1 : currentFile, figures.frameNumber, figures.fps, figures.quality, figures.bitRate,
                in.totalSize, figures.currentDuration, FTotalOutputDuration);

  if (isLast && Fverbose >= 0)
    FFLogger().Log(this, llVerbose, SummaryLine(Fvideo_size, Faudio_size, Fextra_size, in.totalSize));
}

void TCustomFFmpeg::DoVideoStats(TAVOutputStream* ost, int frameSize) {
  if (!Fvstats_file) {
    Fvstats_file = std::fopen(Fvstats_filename.c_str(), "w");
    if (!Fvstats_file) throw FFmpegException("fopen fail: " + Fvstats_filename);
  }
  const AVCodecContext* enc = EncoderOf(ost);
  if (!enc || enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
  const TQualityStats stats = QualityOf(*this, ost);
  TVStatsFigures f;
  f.frameNumber = ost->frame_number;
  f.quality = stats.valid ? stats.quality / kQP2Lambda : -1.0;
  if (enc->flags & AV_CODEC_FLAG_PSNR) {
    f.psnr = true;
    const double scale = double(enc->width) * enc->height * 255.0 * 255.0;
    f.psnrY = Psnr(double(stats.errorCount > 0 ? stats.errors[0] : 0) / scale);
  }
  f.frameSize = frameSize;
  f.videoSize = Fvideo_size;
  f.syncOpts = ost->sync_opts;
  f.timeBase = enc->time_base;
  f.pictType = ff::avutil.av_get_picture_type_char(AVPictureType(stats.pictType));
  const std::string line = VStatsLine(f);
  std::fputs(line.c_str(), Fvstats_file);
}
