// The output-stream table of a run: every output stream is checked, given the
// input stream that feeds it (by explicit map or by the automatic choice), and
// released again at the end of the run.
#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "engine/job/ffmpegjob.h"
#include "engine/job/streamsupport.h"
#include "engine/services/ffutils.h"
#include "engine/services/growarray.h"
#include "engine/services/mainthread.h"

using namespace streamsupport;

namespace {

void DumpOutput(AVFormatContext* oc, int fileIndex) {
  if (oc) ff::avformat.av_dump_format(oc, fileIndex, oc->url ? oc->url : "", 1);
}

bool InProgram(const AVFormatContext* ic, int programId, int streamIndex) {
  if (!ic) return false;
  for (unsigned p = 0; p < ic->nb_programs; ++p) {
    const AVProgram* program = ic->programs[p];
    if (program->id != programId) continue;
    for (unsigned s = 0; s < program->nb_stream_indexes; ++s)
      if (int(program->stream_index[s]) == streamIndex) return true;
  }
  return false;
}

// A track its file marks as the one to play; a cover's mark is no such choice.
bool DefaultTrack(const TAVInputStream& ist) {
  return ist.st && (ist.st->disposition & AV_DISPOSITION_DEFAULT) &&
         !(ist.st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// A default track that yielded nothing while probing is not taken first.
bool PreferredTrack(const TAVInputStream& ist) { return DefaultTrack(ist) && ist.probe_frames > 0; }

bool OtherTrack(const TAVInputStream& ist) { return !PreferredTrack(ist); }

bool AnyTrack(const TAVInputStream&) { return true; }

}  // namespace

void TCustomFFmpeg::PrepareOutputStreams() {
  Fost_table.clear();
  Fnb_ostreams = 0;
  Fnb_streams_file0 = 0;

  int total = 0;
  for (int k = 0; k < Fnb_output_files; ++k) {
    AVFormatContext* oc = Foutput_files[size_t(k)];
    if (!oc) throw FFmpegException(Fmt("Output file #%d is not open", k));
    if (oc->nb_streams == 0 && !(oc->oformat && (oc->oformat->flags & AVFMT_NOSTREAMS))) {
      DumpOutput(oc, k);
      throw FFmpegException(Fmt("Output file #%d does not contain any stream", k));
    }
    // Every stream needs its record; a stream added behind the job's back
    // would otherwise be met as a null record further on.
    const auto& records = Foutput_streams_for_file[size_t(k)];
    for (unsigned i = 0; i < oc->nb_streams; ++i)
      if (int(i) >= Fnb_output_streams_for_file[size_t(k)] || i >= records.size() || !records[i])
        throw FFmpegException(Fmt("Output stream #%d.%u has no stream record", k, i));
    total += int(oc->nb_streams);
    if (k == 0) Fnb_streams_file0 = int(oc->nb_streams);
  }

  if (Fnb_stream_maps > 0 && Fnb_stream_maps != total)
    throw FFmpegException("Number of stream maps must match number of output streams");

  const auto validStream = [this](int file, int stream) {
    return file >= 0 && file < Fnb_input_files && stream >= 0 && stream < Finput_files[size_t(file)]->nb_streams;
  };
  for (int i = 0; i < Fnb_stream_maps; ++i) {
    const TAVStreamMap& map = Fstream_maps[size_t(i)];
    if (!validStream(map.file_index, map.stream_index))
      throw FFmpegException(Fmt("Could not find input stream #%d.%d", map.file_index, map.stream_index));
    if (!validStream(map.sync_file_index, map.sync_stream_index))
      throw FFmpegException(Fmt("Could not find sync stream #%d.%d", map.sync_file_index, map.sync_stream_index));
  }

  Fost_table.assign(size_t(total), nullptr);
  Fnb_ostreams = total;
  MapOutputStreams();
  SetupOutputStreams();
}

void TCustomFFmpeg::MapOutputStreams() {
  Fnb_ostreams_of_type.fill(0);
  for (int k = 0; k < Fnb_output_files; ++k) {
    AVFormatContext* oc = Foutput_files[size_t(k)];
    for (unsigned i = 0; i < oc->nb_streams; ++i) {
      const int type = oc->streams[i]->codecpar->codec_type;
      if (IsMediaTypeIndex(type)) ++Fnb_ostreams_of_type[size_t(type)];
    }
  }

  // Per type, the highest probed frame count that still leaves as many input
  // streams as the outputs of that type need: streams that yielded (almost)
  // nothing while probing are passed over when better ones exist.
  Fframe_threshold.fill(0);
  Fdefault_first.fill(-1);
  Fother_frame_threshold.fill(0);
  if (Fnb_stream_maps == 0) {
    Fframe_threshold = FrameThresholds(Fnb_ostreams_of_type, AnyTrack);
    if (!FJoinMode && Fopt_programid == 0) PreferDefaultTracks();
  }

  int n = 0;
  for (int k = 0; k < Fnb_output_files; ++k) {
    AVFormatContext* oc = Foutput_files[size_t(k)];
    for (unsigned i = 0; i < oc->nb_streams; ++i, ++n) {
      TAVOutputStream* ost = Foutput_streams_for_file[size_t(k)][i].get();
      Fost_table[size_t(n)] = ost;
      ost->st = oc->streams[i];
      if (Fnb_stream_maps > 0)
        CheckStreamMap(n, Fstream_maps[size_t(n)]);
      else
        FindInputStreamFor(ost, k);
      TAVInputStream* ist = Finput_streams[size_t(ost->source_index)].get();
      ist->discard = 0;
      if (Fnb_stream_maps > 0) {
        const TAVStreamMap& map = Fstream_maps[size_t(n)];
        const int sync = Finput_files[size_t(map.sync_file_index)]->ist_index + map.sync_stream_index;
        ost->sync_ist = Finput_streams[size_t(sync)].get();
      } else {
        ost->sync_ist = ist;
      }
      ost->show_fps = 1;
    }
  }
}

std::array<int, AVMEDIA_TYPE_NB> TCustomFFmpeg::FrameThresholds(const std::array<int, AVMEDIA_TYPE_NB>& needed,
                                                                bool (*within)(const TAVInputStream&)) const {
  std::array<int, AVMEDIA_TYPE_NB> thresholds{};
  for (int step = 1 << 30; step; step >>= 1) {
    std::array<int, AVMEDIA_TYPE_NB> reached{};
    for (int& threshold : thresholds) threshold += step;
    for (int j = 0; j < Fnb_input_streams; ++j) {
      const TAVInputStream& ist = *Finput_streams[size_t(j)];
      const int type = InputMediaType(ist);
      if (IsMediaTypeIndex(type) && IsEligibleInput(ist) && within(ist) &&
          ist.probe_frames >= thresholds[size_t(type)])
        ++reached[size_t(type)];
    }
    for (size_t t = 0; t < thresholds.size(); ++t)
      if (reached[t] < needed[t]) thresholds[t] -= step;
  }
  return thresholds;
}

// The track a file marks as the default is the one its author meant to be
// played (the film's own sound before a commentary or a dub), whatever the
// probe counted: where only some tracks of a type carry the mark, the first
// outputs of that type choose among them and any further ones among the rest.
void TCustomFFmpeg::PreferDefaultTracks() {
  std::array<int, AVMEDIA_TYPE_NB> eligible{}, marked{}, preferred{};
  for (int j = 0; j < Fnb_input_streams; ++j) {
    const TAVInputStream& ist = *Finput_streams[size_t(j)];
    const int type = InputMediaType(ist);
    if (!IsMediaTypeIndex(type) || !IsEligibleInput(ist)) continue;
    ++eligible[size_t(type)];
    if (DefaultTrack(ist)) ++marked[size_t(type)];
    if (PreferredTrack(ist)) ++preferred[size_t(type)];
  }
  std::array<int, AVMEDIA_TYPE_NB> first{}, after{};
  for (size_t t = 0; t < first.size(); ++t) {
    if (marked[t] == 0 || marked[t] == eligible[t] || preferred[t] == 0) continue;
    first[t] = std::min(preferred[t], Fnb_ostreams_of_type[t]);
    after[t] = Fnb_ostreams_of_type[t] - first[t];
  }
  const std::array<int, AVMEDIA_TYPE_NB> firstThresholds = FrameThresholds(first, PreferredTrack);
  const std::array<int, AVMEDIA_TYPE_NB> afterThresholds = FrameThresholds(after, OtherTrack);
  for (size_t t = 0; t < first.size(); ++t) {
    if (first[t] == 0) continue;
    Fdefault_first[t] = first[t];
    Fframe_threshold[t] = firstThresholds[t];
    Fother_frame_threshold[t] = afterThresholds[t];
  }
}

bool TCustomFFmpeg::IsEligibleInput(const TAVInputStream& ist) const {
  if (!ist.discard || !ist.st || ist.st->discard == AVDISCARD_ALL) return false;
  if (Fopt_programid == 0) return true;
  const AVFormatContext* ic = Finput_files[size_t(ist.file_index)]->ctx;
  return InProgram(ic, Fopt_programid, ist.st->index);
}

void TCustomFFmpeg::CheckStreamMap(int n, const TAVStreamMap& map) {
  TAVOutputStream* ost = Fost_table[size_t(n)];
  ost->source_index = Finput_files[size_t(map.file_index)]->ist_index + map.stream_index;
  const AVMediaType inType = InputMediaType(*Finput_streams[size_t(ost->source_index)]);
  const AVMediaType outType = OutputMediaType(*ost);
  if (inType != outType) {
    DumpOutput(Foutput_files[size_t(ost->file_index)], ost->file_index);
    throw FFmpegException(Fmt("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", map.file_index,
                              map.stream_index, MediaTypeToStr(inType).c_str(), ost->file_index, ost->index,
                              MediaTypeToStr(outType).c_str()));
  }
}

void TCustomFFmpeg::FindInputStreamFor(TAVOutputStream* ost, int fileIndex) {
  const AVMediaType type = OutputMediaType(*ost);
  // Where default tracks go first: whether this output takes one of them.
  const int defaultFirst = IsMediaTypeIndex(type) ? Fdefault_first[size_t(type)] : -1;
  const int threshold = !IsMediaTypeIndex(type) ? 0
                        : defaultFirst == 0     ? Fother_frame_threshold[size_t(type)]
                                                : Fframe_threshold[size_t(type)];
  if (defaultFirst > 0) --Fdefault_first[size_t(type)];
  // Join mode: output k takes the streams of input k, each once.
  const auto joinable = [&](TAVInputStream& ist) { return ist.file_index == fileIndex && !ist.used; };

  int found = -1;
  for (int j = 0; j < Fnb_input_streams && found < 0; ++j) {
    TAVInputStream& ist = *Finput_streams[size_t(j)];
    if (!IsEligibleInput(ist) || InputMediaType(ist) != type || threshold > ist.probe_frames) continue;
    if (defaultFirst >= 0 && PreferredTrack(ist) != (defaultFirst > 0)) continue;
    if (FJoinMode) {
      if (!joinable(ist)) continue;
      ist.used = 1;
    }
    found = j;
  }
  if (found < 0 && Fopt_programid == 0) {
    for (int j = 0; j < Fnb_input_streams; ++j) {
      TAVInputStream& ist = *Finput_streams[size_t(j)];
      if (InputMediaType(ist) != type || !ist.st || ist.st->discard == AVDISCARD_ALL) continue;
      if (FJoinMode) {
        if (!joinable(ist)) continue;
        ist.used = 1;
        found = j;
        break;
      }
      found = j;  // the last one of the type wins
    }
  }
  if (found < 0) {
    DumpOutput(Foutput_files[size_t(ost->file_index)], ost->file_index);
    throw FFmpegException(Fmt("Could not find input stream matching output stream #%d.%d (%s)", ost->file_index,
                              ost->index, MediaTypeToStr(type).c_str()));
  }
  ost->source_index = found;
}

TAVOutputStream* TCustomFFmpeg::NewOutputStreamRecord(AVFormatContext* oc, int fileIndex) {
  if (!oc || oc->nb_streams == 0 || fileIndex < 0 || fileIndex >= FMaxFiles)
    throw FFmpegException(Fmt("Invalid output stream for output file #%d", fileIndex));
  const int count = int(oc->nb_streams);
  GrowArray(Foutput_streams_for_file[size_t(fileIndex)], Fnb_output_streams_for_file[size_t(fileIndex)], count);
  std::unique_ptr<TAVOutputStream> record(new (std::nothrow) TAVOutputStream);
  if (!record) throw std::runtime_error("Could not alloc output stream");
  record->file_index = fileIndex;
  record->index = count - 1;
  int64_t swsFlags = 0;
  ff::avutil.av_opt_get_int(Options().sws_opts, "sws_flags", 0, &swsFlags);
  record->sws_flags = int(swsFlags);
  TAVOutputStream* result = record.get();
  Foutput_streams_for_file[size_t(fileIndex)][size_t(count - 1)] = std::move(record);
  return result;
}

void TCustomFFmpeg::InitRateEmu() {
  if (!Frate_emu) return;
  for (int j = 0; j < Fnb_input_streams; ++j) Finput_streams[size_t(j)]->start = ff::avutil.av_gettime_relative();
}

void TCustomFFmpeg::FreeStreams() {
  if (Fbit_buffer && ff::avutil.av_freep) ff::avutil.av_freep(&Fbit_buffer);
  {
    std::lock_guard lock(CodecLock());
    CloseDecoderList(FDecoderList);
  }
  {
    std::lock_guard lock(CodecLock());
    CloseEncoderList(FEncoderList);
  }
  // All records, not only those the table reached: a set-up that failed
  // midway leaves records the table never saw.
  for (size_t f = 0; f < Foutput_streams_for_file.size(); ++f) {
    for (auto& record : Foutput_streams_for_file[f]) {
      // Closed first so a first pass's statistics reach the disk even if
      // freeing the rest should fail.
      if (record && record->logfile) std::fclose(std::exchange(record->logfile, nullptr));
      record.reset();
    }
    Foutput_streams_for_file[f].clear();
    Fnb_output_streams_for_file[f] = 0;
  }
  Fost_table.clear();
  Fnb_ostreams = 0;
  // Keyed by record address: a stale entry must never meet a new record.
  FAudioOut.clear();
  // A later job on a thread of the same id must not meet this job's entry.
  if (!IsMainThread()) InterruptCB().Remove(CurrentThreadID(), this, BrokenProc());
}
