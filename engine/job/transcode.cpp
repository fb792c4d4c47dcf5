// One conversion run: set-up in its order, the main loop that reads a packet
// per pass from the input that lags most, join mode, and the end of the run
// (drains, trailers, closing).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/job/ffmpegjob.h"
#include "engine/job/transcodeutil.h"
#include "engine/services/fferrors.h"
#include "engine/services/fflog.h"
#include "engine/services/ffutils.h"
#include "engine/services/mainthread.h"

using transcode::kTimeBaseQ;
using transcode::Sprintf;
using transcode::TPacket;

namespace {

// Frame limits exist for video, audio, data and subtitles only.
int FrameLimitIndex(AVMediaType type) {
  return type >= 0 && type < kFrameLimitTypes ? int(type) : -1;
}

}  // namespace

// ---- run ----

void TCustomFFmpeg::Transcode() {
  // Whatever ends the run, the per-stream resources go and the stop callback
  // leaves the interrupt list.
  struct TRelease {
    TCustomFFmpeg* job;
    ~TRelease() {
      try {
        job->ReportDecodeErrors();
        job->FreeStreams();
      } catch (...) {
        // The run's own failure is the one to report.
      }
      job->FBsfChains.clear();
      job->FQualityStats.clear();
      if (!IsMainThread()) InterruptCB().Remove(CurrentThreadID(), job, job->BrokenProc());
    }
  } release{this};

  Fno_packet.assign(size_t(FMaxFiles), 0);
  Fno_packet_count = 0;
  FStreamEnd.clear();
  FPacketsWritten.clear();
  FBsfChains.clear();

  InitRateEmu();
  PrepareOutputStreams();
  OpenDecoders();  // a decoder's subtitle header exists once it is open
  OpenEncoders();
  BuildBitstreamFilters();
  InitInputPts();
  ApplyMetadataMaps();
  AutoCopyChapters();
  WriteHeaders();
  DumpStreamMapping();

  Ftimer_start = ff::avutil.av_gettime_relative();
  FLastReportTime = Ftimer_start;
  ResetNoPacket();
  if (!IsMainThread()) InterruptCB().Add(CurrentThreadID(), this, BrokenProc());

  TranscodeLoop();
  EndOfRun();
}

int TCustomFFmpeg::ChooseInputFile(int currentFile) {
  if (FJoinMode) {
    const int n = Fnb_streams_file0;
    for (int i = currentFile * n; i < currentFile * n + n && i < Fnb_ostreams; ++i) {
      const TAVOutputStream* ost = Fost_table[size_t(i)];
      const int limit = FrameLimitIndex(ost->st->codecpar->codec_type);
      if (limit >= 0 && ost->frame_number >= Fmax_frames[size_t(limit)]) return -1;
    }
    return currentFile;
  }
  double smallestOut = 1e100, smallestIn = 1e100;
  int file = -1;
  for (int i = 0; i < Fnb_ostreams; ++i) {
    const TAVOutputStream* ost = Fost_table[size_t(i)];
    const TAVInputStream* ist = Finput_streams[size_t(ost->source_index)].get();
    if (ist->is_past_recording_time || Fno_packet[size_t(ist->file_index)]) continue;
    const double outTime = double(StreamEnd(ost->st)) * av_q2d(ost->st->time_base);
    const double inTime = double(ist->pts);
    if (!Finput_files[size_t(ist->file_index)]->eof_reached) {
      if (inTime < smallestIn) {
        smallestIn = inTime;
        if (Finput_sync) file = ist->file_index;
      }
      if (outTime < smallestOut) {
        smallestOut = outTime;
        if (!Finput_sync) file = ist->file_index;
      }
    }
    const int limit = FrameLimitIndex(ost->st->codecpar->codec_type);
    if (limit >= 0 && ost->frame_number >= Fmax_frames[size_t(limit)]) return -1;
  }
  return file;
}

void TCustomFFmpeg::TranscodeLoop() {
  TPacket pkt;
  if (!pkt) throw FFmpegException("Could not allocate a packet");
  int currentFile = 0;
  while (!FBroken) {
    WaitWhilePaused();
    if (FBroken) break;

    const int file = ChooseInputFile(currentFile);
    if (file < 0) {
      if (FJoinMode || Fno_packet_count == 0) break;
      ResetNoPacket();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    currentFile = file;

    // Outputs without a file ("null", image sequences, RTP) have no size to limit.
    const AVFormatContext* first = Foutput_files[0];
    if (Flimit_filesize != 0 && first && first->pb && ff::avformat.avio_seek(first->pb, 0, SEEK_CUR) >= Flimit_filesize)
      break;

    TAVInputFile* inputFile = Finput_files[size_t(file)].get();
    const int read = ReadInputPacket(file, pkt.get());
    if (read == AVERROR(EAGAIN)) {
      Fno_packet[size_t(file)] = 1;
      ++Fno_packet_count;
      continue;
    }
    if (read < 0) {
      inputFile->eof_reached = 1;
      if (FJoinMode) {
        bool endLoop = false;
        EndOfJoinedInput(file, endLoop, currentFile);
        if (endLoop) break;
        continue;
      }
      if (Fopt_shortest) break;
      continue;
    }

    ResetNoPacket();
    const struct TUnref {
      AVPacket* p;
      ~TUnref() { ff::avcodec.av_packet_unref(p); }
    } unref{pkt.get()};
    // Streams that appeared after the probe have no record.
    const bool known = pkt->stream_index >= 0 && pkt->stream_index < inputFile->nb_streams &&
                       unsigned(pkt->stream_index) < inputFile->ctx->nb_streams;
    if (Fdo_pkt_dump && known)
      ff::avformat.av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt.get(), Fdo_hex_dump,
                                    inputFile->ctx->streams[pkt->stream_index]);
    if (!known) continue;
    const int istIndex = inputFile->ist_index + pkt->stream_index;
    TAVInputStream* ist = Finput_streams[size_t(istIndex)].get();
    if (ist->discard) continue;
    const AVRational tb = ist->st->time_base;

    const int64_t offset = ff::avutil.av_rescale_q(Finput_files_ts_offset[size_t(file)], kTimeBaseQ, tb);
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;

    if (pkt->stream_index < Fnb_input_files_ts_scale[size_t(file)]) {
      const double scale = Finput_files_ts_scale[size_t(file)][size_t(pkt->stream_index)];
      if (scale != 0) {
        if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = std::llround(double(pkt->dts) * scale);
        if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = std::llround(double(pkt->pts) * scale);
      }
    }

    CorrectTimeJump(file, ist, pkt.get());

    // A recording end past the largest time is no end.
    const int64_t limit =
        Frecording_time == INT64_MAX ? INT64_MAX : transcode::SaturatingAdd(Frecording_time, Fstart_time);
    if (limit != INT64_MAX) {
      bool past = false;
      if (pkt->pts != AV_NOPTS_VALUE)
        past = ff::avutil.av_compare_ts(pkt->pts, tb, limit, kTimeBaseQ) >= 0;
      else if (ist->pts != AV_NOPTS_VALUE)
        past = ff::avutil.av_compare_ts(ist->pts, kTimeBaseQ, limit, kTimeBaseQ) >= 0;
      else if (pkt->dts != AV_NOPTS_VALUE)
        past = ff::avutil.av_compare_ts(pkt->dts, tb, limit, kTimeBaseQ) >= 0;
      else
        FFLogger().Log(this, llDebug, "no timestamp information to check whether recording time exhausted or not.");
      if (past) {
        ist->is_past_recording_time = 1;
        continue;
      }
    }

    if (ist->decoding_needed) ++ist->decoded_packets;
    if (OutputPacket(ist, istIndex, Fost_table.data(), Fnb_ostreams, pkt.get()) < 0) {
      ReportDecodeError(ist);
      continue;
    }

    const int64_t now = ff::avutil.av_gettime_relative();
    if (now - FLastReportTime > ReportInterval) {
      FLastReportTime = now;
      PrintReport(currentFile, false);
    }
  }
}

void TCustomFFmpeg::ReportDecodeError(TAVInputStream* ist) {
  if (ist->decoding_needed) ++ist->decode_errors;
  const std::string message = Sprintf("Error while decoding stream #%d.%d (%s)", ist->file_index, ist->st->index,
                                      MediaTypeToStr(ist->st->codecpar->codec_type).c_str());
  if (Fexit_on_error) throw FFmpegException(message);
  if (Fverbose >= 0) FFLogger().Log(this, llVerbose, message);
}

void TCustomFFmpeg::ReportDecodeErrors() {
  // A source that barely decodes still converts, to little: the log says so.
  for (const auto& ist : Finput_streams)
    if (ist->decode_errors > 0)
      FFLogger().Log(this, llWarning,
                     Sprintf("Input stream #%d.%d: %d of %d packets could not be decoded", ist->file_index,
                             ist->st ? ist->st->index : 0, ist->decode_errors, ist->decoded_packets));
}

void TCustomFFmpeg::EndOfJoinedInput(int f, bool& endLoop, int& currentFile) {
  const TAVInputFile* inputFile = Finput_files[size_t(f)].get();
  for (int i = inputFile->ist_index; i < inputFile->ist_index + inputFile->nb_streams; ++i) {
    TAVInputStream* ist = Finput_streams[size_t(i)].get();
    if (!ist->decoding_needed) continue;
    OutputPacket(ist, i, Fost_table.data(), Fnb_ostreams, nullptr);
    if (ist->dec_ctx) ff::avcodec.avcodec_flush_buffers(ist->dec_ctx);
    ist->decoder_flushed = 1;
  }
  // A drained encoder cannot be reset in place: the next input gets fresh ones.
  const bool last = f >= Fnb_input_files - 1;
  if (!last) ReopenEncoders();
  const int n = Fnb_streams_file0;
  for (int i = n; i < Fnb_ostreams; ++i) {
    Fost_table[size_t(i)]->sync_opts = Fost_table[size_t(i - n)]->sync_opts;
    Fost_table[size_t(i)]->frame_number = Fost_table[size_t(i - n)]->frame_number;
  }
  double largest = 0;
  for (int i = f * n; i < f * n + n && i < Fnb_ostreams; ++i) {
    TAVOutputStream* ost = Fost_table[size_t(i)];
    largest = std::max(largest, double(StreamEnd(ost->st)) * av_q2d(ost->st->time_base));
    ost->show_fps = 0;
  }
  if (last) {
    endLoop = true;
    return;
  }
  Finput_files_ts_offset[size_t(f + 1)] += std::llround(AV_TIME_BASE * largest);
  currentFile = f + 1;
}

void TCustomFFmpeg::EndOfRun() {
  for (int i = 0; i < Fnb_input_streams; ++i) {
    TAVInputStream* ist = Finput_streams[size_t(i)].get();
    if (ist->decoding_needed && ist->decoder_flushed != 1)
      OutputPacket(ist, i, Fost_table.data(), Fnb_ostreams, nullptr);
  }
  FlushBitstreamFilters();

  // Every trailer is written even when one fails; a failed one leaves a cut
  // file, which must not pass as done.
  int trailerError = 0;
  const int files = FJoinMode ? std::min(Fnb_output_files, 1) : Fnb_output_files;
  for (int i = 0; i < files; ++i) {
    AVFormatContext* oc = Foutput_files[size_t(i)];
    const int ret = transcode::WriteErrorOf(oc, ff::avformat.av_write_trailer(oc));
    if (ret < 0 && trailerError == 0) trailerError = ret;
  }
  PrintReport(-1, true);
  CloseEncoders();
  CloseDecoders();
  // A header and a trailer with nothing between them open in no player: an
  // input without media data fails the run, unless the user stopped it first.
  int withoutData = -1;
  bool anyData = false;
  for (int i = 0; i < files; ++i) {
    const auto written = FPacketsWritten.find(Foutput_files[size_t(i)]);
    if (written != FPacketsWritten.end() && written->second > 0)
      anyData = true;
    else if (withoutData < 0)
      withoutData = i;
  }
  const bool noData = !anyData && withoutData >= 0 && !FBroken;
  FFinished = !FBroken && trailerError == 0 && !noData;
  if (trailerError < 0) throw FFmpegException(PrintError("av_write_trailer()", trailerError));
  if (noData) throw FFmpegException(Sprintf("Output file #%d received no audio or video data", withoutData));
}
