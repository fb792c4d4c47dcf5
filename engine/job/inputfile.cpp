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

}  // namespace

bool TCustomFFmpeg::OpenInputFile(const std::string& fileName) {
  TFFOptions& options = Options();

  const AVInputFormat* forced = nullptr;
  if (!Flast_asked_format.empty()) {
    forced = ff::avformat.av_find_input_format(Flast_asked_format.c_str());
    if (!forced) throw FFmpegException("Unknown input format: \"" + Flast_asked_format + "\"");
    Flast_asked_format.clear();
  }

  TInputAttempt attempt;
  attempt.ic = ff::avformat.avformat_alloc_context();
  if (!attempt.ic) throw FFmpegException("avformat_alloc_context failed");
  AVFormatContext*& ic = attempt.ic;

  const uint32_t thread = CurrentThreadID();
  bool registered = false;
  // The common end of a refusal (and of an exception on the way).
  struct TRefusalCleanup {
    TCustomFFmpeg& job;
    bool& registered;
    uint32_t thread;
    bool done = false;
    ~TRefusalCleanup() {
      if (done) return;
      job.StopReadTimer();
      if (registered) InterruptCB().Remove(thread, &job, job.ReadTimeoutProc());
      registered = false;
      for (const TForcedDecoder& forced : kForcedDecoders) (job.*forced.name).clear();
      job.Fvideo_channel = 0;
    }
  } cleanup{*this, registered, thread};
  const auto refuse = [this](const std::string& message) {
    FLastErrMsg = message;
    return false;
  };

  for (const TRawInputOption& option : kRawInputOptions) {
    const std::string value = option.value(*this);
    if (!value.empty()) ff::avutil.av_dict_set(&attempt.dict, option.name, value.c_str(), 0);
  }
  // Stored options that the generic format context does not know may be the
  // demuxer's own; it takes those it knows from the dictionary.
  for (int32_t i = 0; i < options.opt_name_count; ++i) {
    const char* name = options.opt_names[i];
    if (name && options.avformat_opts &&
        !ff::avutil.av_opt_find(options.avformat_opts, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) &&
        !ff::avutil.av_dict_get(attempt.dict, name, nullptr, 0))
      ff::avutil.av_dict_set(&attempt.dict, name, options.opt_values[i] ? options.opt_values[i] : "", 0);
  }
  SetContextOpts(options, ic, options.avformat_opts, nullptr, AV_OPT_FLAG_DECODING_PARAM);

  for (const TForcedDecoder& decoder : kForcedDecoders) {
    const std::string& name = this->*decoder.name;
    if (name.empty()) continue;
    AVCodecID id = AV_CODEC_ID_NONE;
    const AVCodecContext* defaults = options.avcodec_opts[decoder.type];
    if (!FindCodecOrDie(name, decoder.type, id, defaults ? defaults->strict_std_compliance : 0, false)) return false;
    ic->*decoder.id = id;
  }

  ic->flags |= AVFMT_FLAG_NONBLOCK;
  ic->interrupt_callback = InterruptCallbackStruct();

  StopReadTimer();
  InterruptCB().Add(thread, this, ReadTimeoutProc());
  registered = true;
  // A stop before or between the phases is kept: the callback also answers
  // the stop flag, which no restart of the clock clears.
  const auto stopped = [this] { return FBroken.load() || FLastRead.load() == 0; };
  const auto startPhase = [&] {
    if (FLastRead.load() != 0) StartReadTimer();
  };

  const std::string url = ResolveEngineURL(FileNameToUTF8(fileName));
  startPhase();
  int ret = ff::avformat.avformat_open_input(&ic, url.c_str(), forced, &attempt.dict);
  // On failure the library has freed the context and cleared the pointer.
  if (ret >= 0) attempt.opened = true;
  if (ret >= 0 && stopped()) ret = AVERROR_EXIT;
  if (ret < 0) return refuse(PrintError(fileName, ret));
  SetContextOpts(options, ic, options.avformat_opts, nullptr, AV_OPT_FLAG_DECODING_PARAM);

  if (Fopt_programid) {
    bool found = false;
    for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;
    for (unsigned p = 0; p < ic->nb_programs; ++p) {
      AVProgram* program = ic->programs[p];
      if (program->id != Fopt_programid) {
        program->discard = AVDISCARD_ALL;
        continue;
      }
      found = true;
      for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
        if (program->stream_index[k] < ic->nb_streams) ic->streams[program->stream_index[k]]->discard = AVDISCARD_DEFAULT;
    }
    if (!found) return refuse("Specified program id not found");
    Fopt_programid = 0;
  }

  if (FOnBeforeFindStreamInfo) FOnBeforeFindStreamInfo(this, ic);

  startPhase();
  ret = ff::avformat.avformat_find_stream_info(ic, nullptr);
  if (stopped()) return refuse(PrintError(fileName, AVERROR_EXIT));
  if (ret < 0 && Fverbose >= 0) {
    const std::string message = fileName + ": could not find codec parameters";
    Log(this, llVerbose, message);
    return refuse(message);
  }

  int64_t timestamp = Fstart_time;
  if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
  if (Fstart_time != 0) {
    startPhase();
    ret = ff::avformat.avformat_seek_file(ic, -1, INT64_MIN, timestamp, INT64_MAX, 0);
    if (ret < 0 && Fverbose > 0)
      FFLogger().LogFmt(this, llVerbose, "%s: could not seek to position %0.3f", fileName.c_str(),
                        double(timestamp) / AV_TIME_BASE);
    Fstart_time = 0;
  }

  // Probed packet counts per stream, for the automatic stream choice; the
  // packets themselves are kept for the main loop.
  std::vector<int64_t> probeFrames(ic->nb_streams, 0);
  {
    startPhase();
    const int64_t limit = ic->max_analyze_duration > 0 ? ic->max_analyze_duration : kReadAheadDuration;
    std::vector<int64_t> firstTime(ic->nb_streams, AV_NOPTS_VALUE);
    int64_t bytes = 0;
    AVPacket* packet = ff::avcodec.av_packet_alloc();
    if (!packet) throw FFmpegException("av_packet_alloc failed");
    for (;;) {
      ret = ff::avformat.av_read_frame(ic, packet);
      if (ret < 0) {
        attempt.readAhead.end = ret;
        break;
      }
      bool enough = false;
      const unsigned index = unsigned(packet->stream_index);
      // Formats without a header (MPEG-TS, PS) add streams while being read.
      if (index >= probeFrames.size() && index < ic->nb_streams) {
        probeFrames.resize(ic->nb_streams, 0);
        firstTime.resize(ic->nb_streams, AV_NOPTS_VALUE);
      }
      if (index < probeFrames.size()) {
        ++probeFrames[index];
        const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (ts != AV_NOPTS_VALUE) {
          const int64_t us = ff::avutil.av_rescale_q(ts, ic->streams[index]->time_base, AV_TIME_BASE_Q);
          if (firstTime[index] == AV_NOPTS_VALUE) firstTime[index] = us;
          enough = us - firstTime[index] >= limit;
        }
      }
      bytes += packet->size;
      if (!attempt.readAhead.PushMove(packet)) {
        ff::avcodec.av_packet_free(&packet);
        throw FFmpegException("av_packet_alloc failed");
      }
      if (enough || bytes >= kReadAheadBytes) break;
    }
    ff::avcodec.av_packet_free(&packet);
    // An interrupted read ahead is a stop, not data the loop should see.
    if (stopped()) return refuse(PrintError(fileName, AVERROR_EXIT));
    if (attempt.readAhead.end == AVERROR_EXIT) attempt.readAhead.end = 0;
    // A stream added by the read ahead whose packets were not among it.
    probeFrames.resize(ic->nb_streams, 0);
  }

  StopReadTimer();
  InterruptCB().Remove(thread, this, ReadTimeoutProc());
  registered = false;

  const int fileIndex = Fnb_input_files;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    AVCodecParameters* par = st->codecpar;
    const TStreamKind* kind = FindStreamKind(par->codec_type);
    if (!kind) throw FFmpegException("invalid codec_type");

    auto ist = std::make_unique<TAVInputStream>();
    ist->file_index = fileIndex;
    ist->st = st;
    ist->discard = 1;
    ist->probe_frames = probeFrames[i];

    const AVCodec* dec = nullptr;
    if (kind->decoderName) {
      const std::string& name = this->*kind->decoderName;
      if (!name.empty()) dec = ff::avcodec.avcodec_find_decoder_by_name(name.c_str());
      if (!dec && !name.empty()) {
        const AVCodecID forcedId = kind->type == AVMEDIA_TYPE_VIDEO   ? ic->video_codec_id
                                   : kind->type == AVMEDIA_TYPE_AUDIO ? ic->audio_codec_id
                                                                      : ic->subtitle_codec_id;
        if (forcedId != AV_CODEC_ID_NONE) dec = ff::avcodec.avcodec_find_decoder(forcedId);
      }
      if (!dec) dec = ff::avcodec.avcodec_find_decoder(par->codec_id);
    }
    ist->dec = dec;

    AVCodecContext* ctx = nullptr;
    if (dec) {
      ctx = ist->dec_ctx = ff::avcodec.avcodec_alloc_context3(dec);
      if (!ctx) throw FFmpegException("avcodec_alloc_context3 failed");
      if (ff::avcodec.avcodec_parameters_to_context(ctx, par) < 0)
        throw FFmpegException("avcodec_parameters_to_context failed");
      ctx->pkt_timebase = st->time_base;
      ctx->thread_count = Fthread_count;
      SetContextOpts(options, ctx, options.avcodec_opts[kind->type], dec, kind->optionFlags);
    }

    switch (kind->type) {
      case AVMEDIA_TYPE_AUDIO:
        Fchannel_layout = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? int64_t(par->ch_layout.u.mask) : 0;
        Faudio_sample_fmt = AVSampleFormat(par->format);
        if (Faudio_disable) st->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_VIDEO: {
        if (ctx && ctx->lowres) {
          if (ctx->lowres > dec->max_lowres) ctx->lowres = dec->max_lowres;
          ctx->width >>= ctx->lowres;
          ctx->height >>= ctx->lowres;
        }
        if (Fme_threshold && !gMeThresholdNoted.exchange(true))
          Log(this, llVerbose, "me_threshold: motion vector debugging is not available, ignored");
        const AVRational tb = ff::avformat.av_stream_get_codec_timebase(st);
        const AVRational rate = st->r_frame_rate;
        if (tb.num > 0 && tb.den > 0 && rate.num > 0 && rate.den > 0 && Fverbose >= 0) {
          // The codec's tick may be half a frame (fields): a factor of two is no difference.
          const int64_t codecSide = int64_t(tb.den) * rate.den;
          const int64_t containerSide = int64_t(rate.num) * tb.num;
          if (codecSide != containerSide && codecSide != 2 * containerSide)
            FFLogger().LogFmt(this, llInfo,
                              "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> "
                              "%2.2f (%d/%d)",
                              int(i), double(tb.den) / tb.num, tb.den, tb.num, double(rate.num) / rate.den, rate.num,
                              rate.den);
        }
        if (Fvideo_disable)
          st->discard = AVDISCARD_ALL;
        else if (Fvideo_discard)
          st->discard = AVDiscard(Fvideo_discard);
        break;
      }
      case AVMEDIA_TYPE_SUBTITLE:
        if (Fsubtitle_disable) st->discard = AVDISCARD_ALL;
        break;
      default:
        break;
    }
    attempt.codecs.push_back(dec);
    attempt.streams.push_back(std::move(ist));
  }

  if (ic->duration != AV_NOPTS_VALUE && ic->duration > FTotalOutputDuration) FTotalOutputDuration = ic->duration;

  if (Finput_files_ts_offset.size() <= size_t(fileIndex)) Finput_files_ts_offset.resize(size_t(fileIndex) + 1, 0);
  Finput_files_ts_offset[size_t(fileIndex)] = Fcopy_ts ? Finput_ts_offset : Finput_ts_offset - timestamp;

  if (Fverbose >= 0) ff::avformat.av_dump_format(ic, fileIndex, FileNameToUTF8(fileName).c_str(), 0);

  // Entered in the job: from here nothing may fail.
  auto file = std::make_unique<TAVInputFile>();
  file->ctx = std::exchange(attempt.ic, nullptr);
  file->ist_index = Fnb_input_streams;
  file->nb_streams = int(file->ctx->nb_streams);
  file->read_ahead = std::move(attempt.readAhead);
  for (size_t k = 0; k < attempt.streams.size(); ++k) {
    PutSlot(Finput_streams, Fnb_input_streams++, std::move(attempt.streams[k]));
    PutSlot(Finput_codecs, Fnb_input_codecs++, std::move(attempt.codecs[k]));
  }
  PutSlot(Finput_files, Fnb_input_files++, std::move(file));
  cleanup.done = true;

  Ftop_field_first = -1;
  Fvideo_channel = 0;
  Fframe_rate = AVRational{0, 0};
  Fframe_pix_fmt = AV_PIX_FMT_NONE;
  Fframe_width = Fframe_height = 0;
  Faudio_sample_rate = Faudio_channels = 0;
  for (const TForcedDecoder& decoder : kForcedDecoders) (this->*decoder.name).clear();
  UninitOptions(FOptions);
  InitOptions(FOptions, SWS_BICUBIC);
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
