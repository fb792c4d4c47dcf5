// Opening a job's input files: the container, its streams and their decoder
// contexts, the start position, and a short read-ahead whose packets the main
// loop gets back first.
#include <atomic>
#include <cinttypes>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/job/ffmpegjob.h"
#include "engine/job/transcodeutil.h"
#include "engine/services/engineerror.h"
#include "engine/services/fferrors.h"
#include "engine/services/fflog.h"
#include "engine/services/interruptlist.h"
#include "engine/services/unicodeprotocol.h"

namespace {

// The read-ahead stops at the first of these (time per stream, bytes overall).
constexpr int64_t kReadAheadDuration = 5 * int64_t(AV_TIME_BASE);
constexpr int64_t kReadAheadBytes = 5000000;

// Raw-input parameters become demuxer options; a zero value is left out, and a
// demuxer that does not know an option leaves it unused.
struct TRawInputOption {
  const char* name;
  std::string (*value)(const TJobState& job);
};

std::string NonZero(int64_t value) { return value ? std::to_string(value) : std::string(); }

const TRawInputOption kRawInputOptions[] = {
    {"framerate",
     [](const TJobState& j) {
       return j.Fframe_rate.num && j.Fframe_rate.den
                  ? std::to_string(j.Fframe_rate.num) + "/" + std::to_string(j.Fframe_rate.den)
                  : std::string();
     }},
    {"video_size",
     [](const TJobState& j) {
       return j.Fframe_width && j.Fframe_height
                  ? std::to_string(j.Fframe_width) + "x" + std::to_string(j.Fframe_height)
                  : std::string();
     }},
    {"pixel_format",
     [](const TJobState& j) {
       const char* name =
           j.Fframe_pix_fmt != AV_PIX_FMT_NONE ? ff::avutil.av_get_pix_fmt_name(j.Fframe_pix_fmt) : nullptr;
       return name ? std::string(name) : std::string();
     }},
    {"sample_rate", [](const TJobState& j) { return NonZero(j.Faudio_sample_rate); }},
    {"channels", [](const TJobState& j) { return NonZero(j.Faudio_channels); }},
    {"channel", [](const TJobState& j) { return NonZero(j.Fvideo_channel); }},
    {"standard", [](const TJobState& j) { return j.Fvideo_standard; }},
    {"loop", [](const TJobState& j) { return j.Floop_input ? std::string("1") : std::string(); }},
};

// The decoder names of the job and where the forced ids go.
struct TForcedDecoder {
  AVMediaType type;
  std::string TJobState::*name;
  AVCodecID AVFormatContext::*id;
};
const TForcedDecoder kForcedDecoders[] = {
    {AVMEDIA_TYPE_VIDEO, &TJobState::Fvideo_codec_name, &AVFormatContext::video_codec_id},
    {AVMEDIA_TYPE_AUDIO, &TJobState::Faudio_codec_name, &AVFormatContext::audio_codec_id},
    {AVMEDIA_TYPE_SUBTITLE, &TJobState::Fsubtitle_codec_name, &AVFormatContext::subtitle_codec_id},
};

// Per media type of a stream: its decoder name, the option flags of its
// decoder context, and its disable switch.
struct TStreamKind {
  AVMediaType type;
  std::string TJobState::*decoderName;  // null: no decoder is looked up
  int optionFlags;
};
const TStreamKind kStreamKinds[] = {
    {AVMEDIA_TYPE_VIDEO, &TJobState::Fvideo_codec_name, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM},
    {AVMEDIA_TYPE_AUDIO, &TJobState::Faudio_codec_name, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM},
    {AVMEDIA_TYPE_SUBTITLE, &TJobState::Fsubtitle_codec_name,
     AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_DECODING_PARAM},
    {AVMEDIA_TYPE_DATA, nullptr, 0},
    {AVMEDIA_TYPE_ATTACHMENT, nullptr, 0},
    {AVMEDIA_TYPE_UNKNOWN, nullptr, 0},
};

const TStreamKind* FindStreamKind(AVMediaType type) {
  for (const TStreamKind& kind : kStreamKinds)
    if (kind.type == type) return &kind;
  return nullptr;
}

void Log(TObject* sender, TLogLevel level, const std::string& message) { FFLogger().Log(sender, level, message); }

template <typename T>
void PutSlot(std::vector<T>& table, int index, T&& value) {
  if (table.size() > size_t(index))
    table[size_t(index)] = std::move(value);
  else
    table.push_back(std::move(value));
}

// The decoder motion-vector debug switch has no counterpart in today's
// decoders; said once per process so a batch does not repeat it.
std::atomic<bool> gMeThresholdNoted{false};

// What an open builds before it is entered in the job; whatever is still here
// when the attempt ends unsuccessfully is released.
struct TInputAttempt {
  AVFormatContext* ic = nullptr;
  bool opened = false;  // closed by avformat_close_input, else freed
  AVDictionary* dict = nullptr;
  std::vector<std::unique_ptr<TAVInputStream>> streams;
  std::vector<const AVCodec*> codecs;
  TPacketQueue readAhead;

  ~TInputAttempt() {
    streams.clear();
    readAhead.Clear();
    if (dict) ff::avutil.av_dict_free(&dict);
    if (ic) {
      if (opened)
        ff::avformat.avformat_close_input(&ic);
      else
        ff::avformat.avformat_free_context(ic);
    }
  }
};

// One open of an input file, in the order of its steps. A step that refuses
// leaves the message in the job and returns false; a refusal (or an exception
// on the way) ends the timed phases and forgets the per-input options, and the
// attempt releases what it built. Only Enter() hands the file to the job.
class TInputOpening {
 public:
  // The forced format is looked up and the context made before anything
  // needs undoing: their failures throw without the refusal's clean-up.
  TInputOpening(TCustomFFmpeg& job, const std::string& fileName);
  ~TInputOpening();
  TInputOpening(const TInputOpening&) = delete;
  TInputOpening& operator=(const TInputOpening&) = delete;

  bool OpenContainer();
  bool KeepAskedProgram();
  bool AnalyseStreams();
  void SeekToStart();
  bool ReadAhead();
  void BuildInputStreams();
  void Enter();

 private:
  bool Refuse(const std::string& message) {
    job_.FLastErrMsg = message;
    return false;
  }
  // A stop before or between the phases is kept: the callback also answers
  // the stop flag, which no restart of the clock clears.
  bool Stopped() const { return job_.FBroken.load() || job_.FLastRead.load() == 0; }
  void StartPhase() {
    if (job_.FLastRead.load() != 0) job_.StartReadTimer();
  }
  void EndTimedPhases();
  void FillDemuxerOptions();
  bool ForceDecoders();
  const AVCodec* FindDecoder(const TStreamKind& kind, const AVCodecParameters* par) const;
  AVCodecContext* MakeDecoderContext(const TStreamKind& kind, TAVInputStream& ist) const;
  void ApplyStreamSwitches(const TStreamKind& kind, unsigned index, AVStream* st, AVCodecContext* ctx,
                           const AVCodec* dec);
  void NoteFrameRateMismatch(unsigned index, const AVStream* st) const;
  void ResetPerInputOptions();

  TCustomFFmpeg& job_;
  const std::string& fileName_;
  TFFOptions& options_;
  const AVInputFormat* forced_ = nullptr;
  TInputAttempt attempt_;
  const uint32_t thread_;
  bool registered_ = false;
  bool entered_ = false;
  int64_t timestamp_ = 0;
  // Probed packet counts per stream, for the automatic stream choice.
  std::vector<int64_t> probeFrames_;
};

TInputOpening::TInputOpening(TCustomFFmpeg& job, const std::string& fileName)
    : job_(job), fileName_(fileName), options_(job.Options()), thread_(CurrentThreadID()) {
  if (!job_.Flast_asked_format.empty()) {
    forced_ = ff::avformat.av_find_input_format(job_.Flast_asked_format.c_str());
    if (!forced_) throw FFmpegException("Unknown input format: \"" + job_.Flast_asked_format + "\"");
    job_.Flast_asked_format.clear();
  }
  attempt_.ic = ff::avformat.avformat_alloc_context();
  if (!attempt_.ic) throw FFmpegException("avformat_alloc_context failed");
}

TInputOpening::~TInputOpening() {
  if (entered_) return;
  EndTimedPhases();
  for (const TForcedDecoder& forced : kForcedDecoders) (job_.*forced.name).clear();
  job_.Fvideo_channel = 0;
}

void TInputOpening::EndTimedPhases() {
  job_.StopReadTimer();
  if (registered_) InterruptCB().Remove(thread_, &job_, job_.ReadTimeoutProc());
  registered_ = false;
}

// The raw-input parameters, then the stored options that the generic format
// context does not know: they may be the demuxer's own, and it takes those it
// knows from the dictionary.
void TInputOpening::FillDemuxerOptions() {
  for (const TRawInputOption& option : kRawInputOptions) {
    const std::string value = option.value(job_);
    if (!value.empty()) ff::avutil.av_dict_set(&attempt_.dict, option.name, value.c_str(), 0);
  }
  for (int32_t i = 0; i < options_.opt_name_count; ++i) {
    const char* name = options_.opt_names[i];
    if (name && options_.avformat_opts &&
        !ff::avutil.av_opt_find(options_.avformat_opts, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) &&
        !ff::avutil.av_dict_get(attempt_.dict, name, nullptr, 0))
      ff::avutil.av_dict_set(&attempt_.dict, name, options_.opt_values[i] ? options_.opt_values[i] : "", 0);
  }
}

bool TInputOpening::ForceDecoders() {
  for (const TForcedDecoder& decoder : kForcedDecoders) {
    const std::string& name = job_.*decoder.name;
    if (name.empty()) continue;
    AVCodecID id = AV_CODEC_ID_NONE;
    const AVCodecContext* defaults = options_.avcodec_opts[decoder.type];
    if (!job_.FindCodecOrDie(name, decoder.type, id, defaults ? defaults->strict_std_compliance : 0, false))
      return false;
    attempt_.ic->*decoder.id = id;
  }
  return true;
}

bool TInputOpening::OpenContainer() {
  if (const std::string refusal = job_.InputNameRefusal(fileName_); !refusal.empty()) return Refuse(refusal);
  AVFormatContext*& ic = attempt_.ic;
  FillDemuxerOptions();
  SetContextOpts(options_, ic, options_.avformat_opts, nullptr, AV_OPT_FLAG_DECODING_PARAM);
  if (!ForceDecoders()) return false;

  ic->flags |= AVFMT_FLAG_NONBLOCK;
  ic->interrupt_callback = InterruptCallbackStruct();
  job_.StopReadTimer();
  InterruptCB().Add(thread_, &job_, job_.ReadTimeoutProc());
  registered_ = true;

  const std::string url = ResolveEngineURL(FileNameToUTF8(fileName_));
  StartPhase();
  int ret = ff::avformat.avformat_open_input(&ic, url.c_str(), forced_, &attempt_.dict);
  // On failure the library has freed the context and cleared the pointer.
  if (ret >= 0) attempt_.opened = true;
  if (ret >= 0 && Stopped()) ret = AVERROR_EXIT;
  if (ret < 0) return Refuse(PrintError(fileName_, ret));
  SetContextOpts(options_, ic, options_.avformat_opts, nullptr, AV_OPT_FLAG_DECODING_PARAM);
  return true;
}

bool TInputOpening::KeepAskedProgram() {
  if (!job_.Fopt_programid) return true;
  AVFormatContext* ic = attempt_.ic;
  bool found = false;
  for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;
  for (unsigned p = 0; p < ic->nb_programs; ++p) {
    AVProgram* program = ic->programs[p];
    if (program->id != job_.Fopt_programid) {
      program->discard = AVDISCARD_ALL;
      continue;
    }
    found = true;
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
      if (program->stream_index[k] < ic->nb_streams) ic->streams[program->stream_index[k]]->discard = AVDISCARD_DEFAULT;
  }
  if (!found) return Refuse("Specified program id not found");
  job_.Fopt_programid = 0;
  return true;
}

bool TInputOpening::AnalyseStreams() {
  AVFormatContext* ic = attempt_.ic;
  if (job_.FOnBeforeFindStreamInfo) job_.FOnBeforeFindStreamInfo(&job_, ic);
  StartPhase();
  const int ret = ff::avformat.avformat_find_stream_info(ic, nullptr);
  if (Stopped()) return Refuse(PrintError(fileName_, AVERROR_EXIT));
  if (ret < 0 && job_.Fverbose >= 0) {
    const std::string message = fileName_ + ": could not find codec parameters";
    Log(&job_, llVerbose, message);
    return Refuse(message);
  }
  return true;
}

void TInputOpening::SeekToStart() {
  AVFormatContext* ic = attempt_.ic;
  timestamp_ = job_.Fstart_time;
  if (ic->start_time != AV_NOPTS_VALUE) timestamp_ = transcode::SaturatingAdd(timestamp_, ic->start_time);
  if (job_.Fstart_time == 0) return;
  StartPhase();
  const int ret = ff::avformat.avformat_seek_file(ic, -1, INT64_MIN, timestamp_, INT64_MAX, 0);
  if (ret < 0 && job_.Fverbose > 0)
    FFLogger().LogFmt(&job_, llVerbose, "%s: could not seek to position %0.3f", fileName_.c_str(),
                      double(timestamp_) / AV_TIME_BASE);
  job_.Fstart_time = 0;
}

// Reads until every stream spans the analysis time or the byte bound is
// reached, counting packets per stream; the packets are kept for the main
// loop. Then the timed phases end.
bool TInputOpening::ReadAhead() {
  AVFormatContext* ic = attempt_.ic;
  probeFrames_.assign(ic->nb_streams, 0);
  StartPhase();
  const int64_t limit = ic->max_analyze_duration > 0 ? ic->max_analyze_duration : kReadAheadDuration;
  std::vector<int64_t> firstTime(ic->nb_streams, AV_NOPTS_VALUE);
  int64_t bytes = 0;
  AVPacket* packet = ff::avcodec.av_packet_alloc();
  if (!packet) throw FFmpegException("av_packet_alloc failed");
  for (;;) {
    const int ret = ff::avformat.av_read_frame(ic, packet);
    if (ret < 0) {
      attempt_.readAhead.end = ret;
      break;
    }
    bool enough = false;
    const unsigned index = unsigned(packet->stream_index);
    // Formats without a header (MPEG-TS, PS) add streams while being read.
    if (index >= probeFrames_.size() && index < ic->nb_streams) {
      probeFrames_.resize(ic->nb_streams, 0);
      firstTime.resize(ic->nb_streams, AV_NOPTS_VALUE);
    }
    if (index < probeFrames_.size()) {
      ++probeFrames_[index];
      const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
      if (ts != AV_NOPTS_VALUE) {
        const int64_t us = ff::avutil.av_rescale_q(ts, ic->streams[index]->time_base, AV_TIME_BASE_Q);
        if (firstTime[index] == AV_NOPTS_VALUE) firstTime[index] = us;
        enough = us - firstTime[index] >= limit;
      }
    }
    bytes += packet->size;
    if (!attempt_.readAhead.PushMove(packet)) {
      ff::avcodec.av_packet_free(&packet);
      throw FFmpegException("av_packet_alloc failed");
    }
    if (enough || bytes >= kReadAheadBytes) break;
  }
  ff::avcodec.av_packet_free(&packet);
  // An interrupted read ahead is a stop, not data the loop should see.
  if (Stopped()) return Refuse(PrintError(fileName_, AVERROR_EXIT));
  if (attempt_.readAhead.end == AVERROR_EXIT) attempt_.readAhead.end = 0;
  // A stream added by the read ahead whose packets were not among it.
  probeFrames_.resize(ic->nb_streams, 0);
  EndTimedPhases();
  return true;
}

// The asked decoder by name, else the decoder of the forced id, else the one
// of the stream's own id.
const AVCodec* TInputOpening::FindDecoder(const TStreamKind& kind, const AVCodecParameters* par) const {
  if (!kind.decoderName) return nullptr;
  const AVCodec* dec = nullptr;
  const std::string& name = job_.*kind.decoderName;
  if (!name.empty()) {
    dec = ff::avcodec.avcodec_find_decoder_by_name(name.c_str());
    for (const TForcedDecoder& forced : kForcedDecoders)
      if (!dec && forced.type == kind.type && attempt_.ic->*forced.id != AV_CODEC_ID_NONE)
        dec = ff::avcodec.avcodec_find_decoder(attempt_.ic->*forced.id);
  }
  if (!dec) dec = ff::avcodec.avcodec_find_decoder(par->codec_id);
  return dec;
}

// The decoder context of a stream goes into its record at once, so the record
// frees it when a later call throws.
AVCodecContext* TInputOpening::MakeDecoderContext(const TStreamKind& kind, TAVInputStream& ist) const {
  AVCodecContext* ctx = ist.dec_ctx = ff::avcodec.avcodec_alloc_context3(ist.dec);
  if (!ctx) throw FFmpegException("avcodec_alloc_context3 failed");
  if (ff::avcodec.avcodec_parameters_to_context(ctx, ist.st->codecpar) < 0)
    throw FFmpegException("avcodec_parameters_to_context failed");
  ctx->pkt_timebase = ist.st->time_base;
  ctx->thread_count = job_.Fthread_count;
  SetContextOpts(options_, ctx, options_.avcodec_opts[kind.type], ist.dec, kind.optionFlags);
  return ctx;
}

void TInputOpening::NoteFrameRateMismatch(unsigned index, const AVStream* st) const {
  const AVRational tb = ff::avformat.av_stream_get_codec_timebase(st);
  const AVRational rate = st->r_frame_rate;
  if (tb.num <= 0 || tb.den <= 0 || rate.num <= 0 || rate.den <= 0 || job_.Fverbose < 0) return;
  // The codec's tick may be half a frame (fields): a factor of two is no difference.
  const int64_t codecSide = int64_t(tb.den) * rate.den;
  const int64_t containerSide = int64_t(rate.num) * tb.num;
  if (codecSide != containerSide && codecSide != 2 * containerSide)
    FFLogger().LogFmt(&job_, llInfo,
                      "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> "
                      "%2.2f (%d/%d)",
                      int(index), double(tb.den) / tb.num, tb.den, tb.num, double(rate.num) / rate.den, rate.num,
                      rate.den);
}

// What the job's per-type switches and the stream tell the job and the stream.
void TInputOpening::ApplyStreamSwitches(const TStreamKind& kind, unsigned index, AVStream* st, AVCodecContext* ctx,
                                        const AVCodec* dec) {
  const AVCodecParameters* par = st->codecpar;
  switch (kind.type) {
    case AVMEDIA_TYPE_AUDIO:
      job_.Faudio_sample_fmt = AVSampleFormat(par->format);
      if (job_.Faudio_disable) st->discard = AVDISCARD_ALL;
      break;
    case AVMEDIA_TYPE_VIDEO:
      if (ctx && ctx->lowres) {
        if (ctx->lowres > dec->max_lowres) ctx->lowres = dec->max_lowres;
        ctx->width >>= ctx->lowres;
        ctx->height >>= ctx->lowres;
      }
      if (job_.Fme_threshold && !gMeThresholdNoted.exchange(true))
        Log(&job_, llVerbose, "me_threshold: motion vector debugging is not available, ignored");
      NoteFrameRateMismatch(index, st);
      if (job_.Fvideo_disable)
        st->discard = AVDISCARD_ALL;
      else if (job_.Fvideo_discard)
        st->discard = AVDiscard(job_.Fvideo_discard);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      if (job_.Fsubtitle_disable) st->discard = AVDISCARD_ALL;
      break;
    default:
      break;
  }
}

// One input-stream record per stream, with its decoder and the decoder
// options of its media type.
void TInputOpening::BuildInputStreams() {
  AVFormatContext* ic = attempt_.ic;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    AVCodecParameters* par = st->codecpar;
    const TStreamKind* kind = FindStreamKind(par->codec_type);
    if (!kind) throw FFmpegException("invalid codec_type");

    auto ist = std::make_unique<TAVInputStream>();
    ist->file_index = job_.Fnb_input_files;
    ist->st = st;
    ist->discard = 1;
    ist->probe_frames = probeFrames_[i];
    const AVCodec* dec = ist->dec = FindDecoder(*kind, par);
    AVCodecContext* ctx = dec ? MakeDecoderContext(*kind, *ist) : nullptr;
    ApplyStreamSwitches(*kind, i, st, ctx, dec);
    attempt_.codecs.push_back(dec);
    attempt_.streams.push_back(std::move(ist));
  }
}

// The file's duration and time offset, then the file and its streams enter
// the job: from here nothing may fail.
void TInputOpening::Enter() {
  const int fileIndex = job_.Fnb_input_files;
  AVFormatContext* ic = attempt_.ic;
  if (ic->duration != AV_NOPTS_VALUE && ic->duration > job_.FTotalOutputDuration)
    job_.FTotalOutputDuration = ic->duration;
  if (job_.Finput_files_ts_offset.size() <= size_t(fileIndex))
    job_.Finput_files_ts_offset.resize(size_t(fileIndex) + 1, 0);
  job_.Finput_files_ts_offset[size_t(fileIndex)] =
      job_.Fcopy_ts ? job_.Finput_ts_offset : transcode::SaturatingSub(job_.Finput_ts_offset, timestamp_);

  if (job_.Fverbose >= 0) ff::avformat.av_dump_format(ic, fileIndex, FileNameToUTF8(fileName_).c_str(), 0);

  auto file = std::make_unique<TAVInputFile>();
  file->ctx = std::exchange(attempt_.ic, nullptr);
  file->ist_index = job_.Fnb_input_streams;
  file->nb_streams = int(file->ctx->nb_streams);
  file->read_ahead = std::move(attempt_.readAhead);
  for (size_t k = 0; k < attempt_.streams.size(); ++k) {
    PutSlot(job_.Finput_streams, job_.Fnb_input_streams++, std::move(attempt_.streams[k]));
    PutSlot(job_.Finput_codecs, job_.Fnb_input_codecs++, std::move(attempt_.codecs[k]));
  }
  PutSlot(job_.Finput_files, job_.Fnb_input_files++, std::move(file));
  entered_ = true;
  ResetPerInputOptions();
}

// The options that described this input do not carry over to the next one.
void TInputOpening::ResetPerInputOptions() {
  job_.Ftop_field_first = -1;
  job_.Fvideo_channel = 0;
  job_.Fframe_rate = AVRational{0, 0};
  job_.Fframe_pix_fmt = AV_PIX_FMT_NONE;
  job_.Fframe_width = job_.Fframe_height = 0;
  job_.Faudio_sample_rate = job_.Faudio_channels = 0;
  for (const TForcedDecoder& decoder : kForcedDecoders) (job_.*decoder.name).clear();
  UninitOptions(job_.FOptions);
  InitOptions(job_.FOptions, SWS_BICUBIC);
}

}  // namespace

bool TCustomFFmpeg::OpenInputFile(const std::string& fileName) {
  TInputOpening opening(*this, fileName);
  if (!opening.OpenContainer() || !opening.KeepAskedProgram() || !opening.AnalyseStreams()) return false;
  opening.SeekToStart();
  if (!opening.ReadAhead()) return false;
  opening.BuildInputStreams();
  opening.Enter();
  return true;
}

int TCustomFFmpeg::ReadInputPacket(int fileIndex, AVPacket* packet) {
  EngineAssert(fileIndex >= 0 && fileIndex < Fnb_input_files, "FFmpeg", "input file index out of range");
  TAVInputFile& file = *Finput_files[size_t(fileIndex)];
  if (file.read_ahead.PopInto(packet)) return 0;
  if (const int end = std::exchange(file.read_ahead.end, 0)) return end;
  return ff::avformat.av_read_frame(file.ctx, packet);
}

int TCustomFFmpeg::CountInputsWithType(AVMediaType type) {
  int count = 0;
  for (int f = 0; f < Fnb_input_files; ++f) {
    const AVFormatContext* ic = Finput_files[size_t(f)]->ctx;
    for (unsigned i = 0; i < ic->nb_streams; ++i)
      if (ic->streams[i]->codecpar->codec_type == type) {
        ++count;
        break;
      }
  }
  return count;
}

void TCustomFFmpeg::check_inputs(bool& has_video, bool& has_audio, bool& has_subtitle, bool& has_data,
                                 bool joinMode) {
  if (joinMode) {
    const auto everyInput = [this](AVMediaType type) { return CountInputsWithType(type) == Fnb_input_files; };
    has_video = everyInput(AVMEDIA_TYPE_VIDEO);
    has_audio = everyInput(AVMEDIA_TYPE_AUDIO);
    has_subtitle = everyInput(AVMEDIA_TYPE_SUBTITLE);
    has_data = everyInput(AVMEDIA_TYPE_DATA) || everyInput(AVMEDIA_TYPE_ATTACHMENT) ||
               everyInput(AVMEDIA_TYPE_UNKNOWN);
    return;
  }
  has_video = has_audio = has_subtitle = has_data = false;
  for (int f = 0; f < Fnb_input_files; ++f) {
    const AVFormatContext* ic = Finput_files[size_t(f)]->ctx;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      switch (ic->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO: has_video = true; break;
        case AVMEDIA_TYPE_AUDIO: has_audio = true; break;
        case AVMEDIA_TYPE_SUBTITLE: has_subtitle = true; break;
        default: has_data = true; break;
      }
    }
  }
}
