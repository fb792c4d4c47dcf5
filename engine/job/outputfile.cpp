// Opening a job's output files: the container, one stream per media type from
// the options set before, the file itself, the muxer settings; further streams
// by option; join mode, where every further input gets a slot on the one file.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/job/ffmpegjob.h"
#include "engine/job/videofilterchain.h"
#include "engine/services/engineerror.h"
#include "engine/services/fferrors.h"
#include "engine/services/fflog.h"
#include "engine/services/interruptlist.h"
#include "engine/services/metadatatags.h"
#include "engine/services/unicodeprotocol.h"

namespace {

constexpr char kUnit[] = "FFmpeg";
// Far beyond any container's stream count; keeps a typing slip from asking
// for gigabytes.
constexpr int kMaxStreamIdIndex = 65535;

void Log(TObject* sender, TLogLevel level, const std::string& message) { FFLogger().Log(sender, level, message); }

// The encoder's motion-estimation threshold is gone from today's encoders;
// said once per process so a batch does not repeat it.
std::atomic<bool> gMeThresholdNoted{false};

// An output name whose first path piece holds a ":" reads as a protocol to
// the library; unless it names one that writes, it is a local file.
std::string OutputURL(const std::string& name) {
  const std::string resolved = ResolveEngineURL(FileNameToUTF8(name));
  if (resolved != name) return resolved;
  const size_t colon = name.find(':');
  if (colon == std::string::npos || colon > name.find('/')) return name;
  const std::string_view protocol(name.data(), colon);
  void* opaque = nullptr;
  while (const char* known = ff::avformat.avio_enum_protocols(&opaque, 1))
    if (protocol == known) return name;
  return "file:" + name;
}

// "start,end,q" entries separated by "/": a positive q is a fixed quantiser,
// else -q percent of the normal quality.
std::vector<RcOverride> ParseRcOverride(const std::string& text) {
  std::vector<RcOverride> result;
  const char* p = text.data();
  const char* const end = p + text.size();
  const auto number = [&](bool needsFollower) {
    int value = 0;
    const auto [next, ec] = std::from_chars(p, end, value);
    if (ec != std::errc() || (needsFollower && next >= end)) throw FFmpegException("error parsing rc_override");
    p = next + (needsFollower ? 1 : 0);
    return value;
  };
  for (;;) {
    RcOverride entry{};
    entry.start_frame = number(true);
    entry.end_frame = number(true);
    const int q = number(false);
    if (q > 0) {
      entry.qscale = q;
      entry.quality_factor = 1.0f;
    } else {
      entry.qscale = 0;
      entry.quality_factor = float(-int64_t(q)) / 100.0f;
    }
    result.push_back(entry);
    const void* slash = std::memchr(p, '/', size_t(end - p));
    if (!slash) break;
    p = static_cast<const char*>(slash) + 1;
  }
  return result;
}

template <typename T>
T* LibraryCopy(const T* data, size_t count) {
  auto* copy = static_cast<T*>(ff::avutil.av_malloc(sizeof(T) * count));
  if (!copy) throw FFmpegException("av_malloc failed");
  std::memcpy(copy, data, sizeof(T) * count);
  return copy;
}

// A value held within the range of the int field it lands in.
int ClampedInt(double value) {
  return int(std::clamp(value, double(INT_MIN), double(INT_MAX)));
}

// The per-type pieces of a new stream: the job's options it spends.
struct TStreamOptions {
  AVMediaType type;
  int TJobState::*copy;
  bool TJobState::*disable;
  std::string TJobState::*codecName;
  uint32_t TJobState::*codecTag;
  std::vector<std::string> TJobState::*bitstreamFilters;  // null for data
  std::string TJobState::*language;                       // null for data
  bool refusalDropsLanguage;                              // a refused encoder also drops the language
  int encodingFlags;
};
constexpr TStreamOptions kVideo{AVMEDIA_TYPE_VIDEO,
                                &TJobState::Fvideo_stream_copy,
                                &TJobState::Fvideo_disable,
                                &TJobState::Fvideo_codec_name,
                                &TJobState::Fvideo_codec_tag,
                                &TJobState::Fvideo_bitstream_filters,
                                &TJobState::Fvideo_language,
                                false,
                                AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM};
constexpr TStreamOptions kAudio{AVMEDIA_TYPE_AUDIO,
                                &TJobState::Faudio_stream_copy,
                                &TJobState::Faudio_disable,
                                &TJobState::Faudio_codec_name,
                                &TJobState::Faudio_codec_tag,
                                &TJobState::Faudio_bitstream_filters,
                                &TJobState::Faudio_language,
                                true,
                                AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM};
constexpr TStreamOptions kSubtitle{AVMEDIA_TYPE_SUBTITLE,
                                   &TJobState::Fsubtitle_stream_copy,
                                   &TJobState::Fsubtitle_disable,
                                   &TJobState::Fsubtitle_codec_name,
                                   &TJobState::Fsubtitle_codec_tag,
                                   &TJobState::Fsubtitle_bitstream_filters,
                                   &TJobState::Fsubtitle_language,
                                   true,
                                   AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM};
constexpr TStreamOptions kData{AVMEDIA_TYPE_DATA,
                               &TJobState::Fdata_stream_copy,
                               &TJobState::Fdata_disable,
                               &TJobState::Fdata_codec_name,
                               &TJobState::Fdata_codec_tag,
                               nullptr,
                               nullptr,
                               false,
                               0};

// The media types of an output, in the order their streams are created.
struct TOutputKind {
  const TStreamOptions* options;
  AVCodecID AVOutputFormat::*defaultCodec;  // null: only by copy or name
  void (TCustomFFmpeg::*create)(AVFormatContext*, int);
  const char* failure;
};
const TOutputKind kOutputKinds[] = {
    {&kVideo, &AVOutputFormat::video_codec, &TCustomFFmpeg::new_video_stream, "new_video_stream fail: "},
    {&kAudio, &AVOutputFormat::audio_codec, &TCustomFFmpeg::new_audio_stream, "new_audio_stream fail: "},
    {&kSubtitle, &AVOutputFormat::subtitle_codec, &TCustomFFmpeg::new_subtitle_stream, "new_subtitle_stream fail: "},
    {&kData, nullptr, &TCustomFFmpeg::new_data_stream, "new_data_stream fail: "},
};

struct TNewStreamOption {
  const char* name;
  void (TCustomFFmpeg::*create)(AVFormatContext*, int);
};
const TNewStreamOption kNewStreamOptions[] = {
    {"newvideo", &TCustomFFmpeg::new_video_stream},
    {"newaudio", &TCustomFFmpeg::new_audio_stream},
    {"newsubtitle", &TCustomFFmpeg::new_subtitle_stream},
    {"newdata", &TCustomFFmpeg::new_data_stream},
};

bool ParseWholeInt(std::string_view text, int& value) {
  const auto [next, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && next == text.data() + text.size() && !text.empty();
}

}  // namespace

// ---- streams ----

namespace {

// What every new stream starts with: the library stream with its id from the
// map, the job's record, and its codec context. Refusals that can be known
// before are raised before anything is created.
struct TNewStream {
  AVStream* st = nullptr;
  TAVOutputStream* ost = nullptr;
  AVCodecContext* ctx = nullptr;
};

}  // namespace

static TNewStream CreateStream(TCustomFFmpeg& job, AVFormatContext* oc, int fileIndex, const TStreamOptions& kind,
                               const AVCodec* encoder, bool copy) {
  const int n = int(oc->nb_streams);
  AVStream* st = ff::avformat.avformat_new_stream(oc, nullptr);
  if (!st) {
    (job.*kind.codecName).clear();
    throw FFmpegException("Could not alloc stream");
  }
  st->id = n < job.Fnb_streamid_map ? job.Fstreamid_map[size_t(n)] : 0;
  TAVOutputStream* ost = job.NewOutputStreamRecord(oc, fileIndex);
  ost->st = st;
  ost->enc_ctx = ff::avcodec.avcodec_alloc_context3(copy ? nullptr : encoder);
  if (!ost->enc_ctx) throw FFmpegException("avcodec_alloc_context3 failed");
  AVCodecContext* ctx = ost->enc_ctx;
  ctx->codec_type = kind.type;
  if (kind.bitstreamFilters) ost->bitstream_filter_names = std::exchange(job.*kind.bitstreamFilters, {});
  ctx->thread_count = job.Fthread_count;
  if (job.*kind.codecTag) ctx->codec_tag = job.*kind.codecTag;
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) {
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (AVCodecContext* defaults = job.FOptions.avcodec_opts[kind.type]) defaults->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (copy) ost->stream_copy = true;
  return {st, ost, ctx};
}

// The encoder for a new stream: by name through the codec lookup, else the
// container's guess for the file.
static const AVCodec* ChooseEncoder(TCustomFFmpeg& job, AVFormatContext* oc, const TStreamOptions& kind,
                                    AVCodecID& id) {
  std::string& name = job.*kind.codecName;
  if (!name.empty()) {
    const AVCodecContext* defaults = job.FOptions.avcodec_opts[kind.type];
    if (!job.FindCodecOrDie(name, kind.type, id, defaults ? defaults->strict_std_compliance : 0, true)) {
      name.clear();
      throw FFmpegException(job.FLastErrMsg);
    }
    const AVCodec* byName = ff::avcodec.avcodec_find_encoder_by_name(name.c_str());
    return byName ? byName : ff::avcodec.avcodec_find_encoder(id);
  }
  id = ff::avformat.av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, kind.type);
  return ff::avcodec.avcodec_find_encoder(id);
}

static void SetLanguage(AVStream* st, std::string& language) {
  if (language.empty()) return;
  ff::avutil.av_dict_set(&st->metadata, "language", language.c_str(), 0);
  language.clear();
}

// The skeleton of every new stream: the encoder unless copying; prepare(copy),
// which may still refuse before anything is created; the stream and its
// record, and when encoding the encoder with the stored options of its type;
// settings(stream, copy, encoder) for what only the type sets; then the codec
// parameters and the language. The type's options are spent.
template <typename Prepare, typename Settings>
static void NewStream(TCustomFFmpeg& job, AVFormatContext* oc, int fileIndex, const TStreamOptions& kind,
                      Prepare&& prepare, Settings&& settings) {
  TFFOptions& options = job.Options();
  const bool copy = job.*kind.copy != 0;
  AVCodecID id = AV_CODEC_ID_NONE;
  const AVCodec* encoder = nullptr;
  try {
    if (!copy) encoder = ChooseEncoder(job, oc, kind, id);
  } catch (...) {
    if (kind.refusalDropsLanguage) (job.*kind.language).clear();
    throw;
  }
  prepare(copy);

  TNewStream s = CreateStream(job, oc, fileIndex, kind, encoder, copy);
  if (!copy) {
    s.ost->enc = encoder;
    s.ctx->codec_id = id;
    SetContextOpts(options, s.ctx, options.avcodec_opts[kind.type], encoder, kind.encodingFlags);
  }
  settings(s, copy, encoder);
  ff::avcodec.avcodec_parameters_from_context(s.st->codecpar, s.ctx);
  if (kind.language) SetLanguage(s.st, job.*kind.language);

  job.*kind.disable = false;
  (job.*kind.codecName).clear();
  job.*kind.copy = 0;
}

static void NothingToPrepare(bool /*copy*/) {}
static void NothingToSet(TNewStream& /*s*/, bool /*copy*/, const AVCodec* /*encoder*/) {}

void TCustomFFmpeg::new_video_stream(AVFormatContext* oc, int fileIndex) {
  std::vector<RcOverride> overrides;
  const auto parseOverrides = [&](bool copy) {
    if (copy || Fvideo_rc_override_string.empty()) return;
    try {
      overrides = ParseRcOverride(Fvideo_rc_override_string);
    } catch (...) {
      Fvideo_codec_name.clear();
      throw;
    }
  };
  const auto settings = [&](TNewStream& s, bool copy, const AVCodec* /*encoder*/) {
    AVCodecContext* ctx = s.ctx;
    if (copy) {
      const double r = Fframe_width != 0 && Fframe_height != 0
                           ? double(Fframe_aspect_ratio) * Fframe_height / Fframe_width
                           : double(Fframe_aspect_ratio) * 3 / 4;
      s.st->sample_aspect_ratio = ctx->sample_aspect_ratio = AspectUpTo255(r);
      return;
    }
    s.ost->frame_aspect_ratio = std::exchange(Fframe_aspect_ratio, 0.0f);
    s.ost->unasked_disc_aspect = std::exchange(Funasked_disc_aspect, std::string());
    s.ost->avfilter = std::exchange(Fvfilters, std::string());
    if (Fframe_rate.num) s.ost->frame_rate = Fframe_rate;
    ctx->width = Fframe_width;
    ctx->height = Fframe_height;
    ctx->pix_fmt = Fframe_pix_fmt;
    ctx->bits_per_raw_sample = Fframe_bits_per_raw_sample;
    s.st->sample_aspect_ratio = ctx->sample_aspect_ratio;
    if (Fintra_only) ctx->gop_size = 0;
    if (Fvideo_qscale != 0 || Fsame_quality) {
      ctx->flags |= AV_CODEC_FLAG_QSCALE;
      s.ost->quality = float(FF_QP2LAMBDA) * Fvideo_qscale;
      ctx->global_quality = int(s.ost->quality);
    }
    // The context frees its matrices and overrides itself: each gets its own copy.
    if (Fintra_matrix.set) ctx->intra_matrix = LibraryCopy(Fintra_matrix.values.data(), Fintra_matrix.values.size());
    if (Finter_matrix.set) ctx->inter_matrix = LibraryCopy(Finter_matrix.values.data(), Finter_matrix.values.size());
    if (!overrides.empty()) {
      ctx->rc_override = LibraryCopy(overrides.data(), overrides.size());
      ctx->rc_override_count = int(overrides.size());
    }
    if (ctx->rc_initial_buffer_occupancy == 0) ctx->rc_initial_buffer_occupancy = ctx->rc_buffer_size * 3 / 4;
    if (Fme_threshold && !gMeThresholdNoted.exchange(true))
      Log(this, llVerbose, "me_threshold: not available in today's encoders, ignored");
    ctx->intra_dc_precision = ClampedInt(double(Fintra_dc_precision) - 8);
    if (Fdo_psnr) ctx->flags |= AV_CODEC_FLAG_PSNR;
    if (Fdo_pass == 1) ctx->flags |= AV_CODEC_FLAG_PASS1;
    if (Fdo_pass == 2) ctx->flags |= AV_CODEC_FLAG_PASS2;
    if (!Fforced_key_frames.empty()) ParseForcedKeyFrames(Fforced_key_frames, s.ost);
  };
  NewStream(*this, oc, fileIndex, kVideo, parseOverrides, settings);
  Fforced_key_frames.clear();
  Fframe_pix_fmt = AV_PIX_FMT_NONE;
}

void TCustomFFmpeg::new_audio_stream(AVFormatContext* oc, int fileIndex) {
  const auto settings = [&](TNewStream& s, bool copy, const AVCodec* encoder) {
    if (copy) return;
    AVCodecContext* ctx = s.ctx;
    if (Faudio_qscale > -99999.0f) {
      ctx->flags |= AV_CODEC_FLAG_QSCALE;
      s.ost->quality = float(FF_QP2LAMBDA) * Faudio_qscale;
      ctx->global_quality = ClampedInt(s.ost->quality);
    }
    // An asked count only: the set-up takes the layout of the input stream
    // that feeds this one where its count agrees, else the count's usual one.
    if (Faudio_channels > 0) {
      ff::avutil.av_channel_layout_uninit(&ctx->ch_layout);
      ctx->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
      ctx->ch_layout.nb_channels = Faudio_channels;
    }
    ctx->sample_fmt = Faudio_sample_fmt;
    if (Faudio_sample_rate) ctx->sample_rate = Faudio_sample_rate;
    ChooseSampleFmt(ctx, encoder);
  };
  NewStream(*this, oc, fileIndex, kAudio, NothingToPrepare, settings);
}

void TCustomFFmpeg::new_subtitle_stream(AVFormatContext* oc, int fileIndex) {
  NewStream(*this, oc, fileIndex, kSubtitle, NothingToPrepare, NothingToSet);
}

void TCustomFFmpeg::new_data_stream(AVFormatContext* oc, int fileIndex) {
  if (!Fdata_stream_copy) {
    const std::string message = "Data stream encoding not supported yet (only streamcopy)";
    Fdata_codec_name.clear();
    Log(this, llError, message);
    throw FFmpegException(message);
  }
  NewStream(*this, oc, fileIndex, kData, NothingToPrepare, NothingToSet);
}

void TCustomFFmpeg::NewStreamOption(const std::string& name, const std::string& /*value*/) {
  if (Fnb_output_files < 1) throw FFmpegException("At least one output file must be specified");
  for (const TNewStreamOption& option : kNewStreamOptions)
    if (name == option.name) {
      const int last = Fnb_output_files - 1;
      (this->*option.create)(Foutput_files[size_t(last)], last);
      return;
    }
  throw EAssertionFailed(kUnit, "never occur");
}

void TCustomFFmpeg::SetStreamId(const std::string& name, const std::string& value) {
  if (name.empty() || value.empty()) return;
  const size_t colon = value.find(':');
  int index = -1;
  int id = 0;
  if (colon == std::string::npos || !ParseWholeInt(std::string_view(value).substr(0, colon), index) ||
      !ParseWholeInt(std::string_view(value).substr(colon + 1), id) || index < 0 || index > kMaxStreamIdIndex)
    throw FFmpegException("Invalid value \"" + value + "\" for option \"" + name +
                          "\", required syntax is \"index:value\"");
  if (Fstreamid_map.size() <= size_t(index)) Fstreamid_map.resize(size_t(index) + 1, 0);
  Fnb_streamid_map = std::max(Fnb_streamid_map, index + 1);
  Fstreamid_map[size_t(index)] = id;
}

// ---- files ----

int TCustomFFmpeg::OpenOutputFile(const std::string& fileName, bool join) {
  if (FJoinMode) {
    FLastErrMsg = "Cannot join more than one output file.";
    return -1;
  }
  if (Fnb_output_files >= FMaxFiles) {
    FLastErrMsg = "Too many output files.";
    return -1;
  }
  TFFOptions& options = Options();
  if (!FEnableFilter && !Fvfilters.empty()) FEnableFilter = true;

  const int fileIndex = Fnb_output_files;
  const std::string url = OutputURL(fileName);
  AVFormatContext* oc = nullptr;
  const std::string format = std::exchange(Flast_asked_format, std::string());
  if (std::string refusal = OutputNameRefusal(fileName, url, fileIndex); !refusal.empty()) {
    FLastErrMsg = std::move(refusal);
    return -1;
  }
  int ret = ff::avformat.avformat_alloc_output_context2(&oc, nullptr, format.empty() ? nullptr : format.c_str(),
                                                         url.c_str());
  if (!oc) {
    FLastErrMsg = PrintError(fileName, ret < 0 ? ret : AVERROR(EINVAL));
    return -1;
  }

  // A refusal takes back everything of the slot: records, streams, the
  // opened file and the entry.
  bool entered = false;
  const auto refuse = [&](const std::string& message) {
    FLastErrMsg = message;
    Foutput_streams_for_file[size_t(fileIndex)].clear();
    Fnb_output_streams_for_file[size_t(fileIndex)] = 0;
    if (oc->pb && !(oc->oformat->flags & AVFMT_NOFILE)) ff::avformat.avio_closep(&oc->pb);
    ff::avformat.avformat_free_context(oc);
    if (entered) {
      Foutput_files[size_t(fileIndex)] = nullptr;
      --Fnb_output_files;
    }
    return -1;
  };

  bool use[std::size(kOutputKinds)] = {};
  for (size_t k = 0; k < std::size(kOutputKinds); ++k) {
    const TOutputKind& kind = kOutputKinds[k];
    use[k] = (kind.defaultCodec && oc->oformat->*kind.defaultCodec != AV_CODEC_ID_NONE) ||
             this->*kind.options->copy || !(this->*kind.options->codecName).empty();
  }
  if (Fnb_input_files > 0) {
    bool offered[std::size(kOutputKinds)] = {};
    try {
      check_inputs(offered[0], offered[1], offered[2], offered[3], join);
    } catch (const std::exception& e) {
      return refuse(std::string("check_inputs fail: ") + e.what());
    }
    for (size_t k = 0; k < std::size(kOutputKinds); ++k) use[k] = use[k] && offered[k];
  }
  for (size_t k = 0; k < std::size(kOutputKinds); ++k) {
    const TOutputKind& kind = kOutputKinds[k];
    if (this->*kind.options->disable) use[k] = false;
    if (!use[k]) continue;
    const auto create = kind.create;
    try {
      (this->*create)(oc, fileIndex);
    } catch (const std::exception& e) {
      return refuse(kind.failure + std::string(e.what()));
    }
  }

  if (Frecording_timestamp != 0) {
    const std::string created = CreationTimeText(Frecording_timestamp);
    if (!created.empty()) ff::avutil.av_dict_set(&oc->metadata, kCreationTimeTag, created.c_str(), 0);
  }
  if (Fmetadata) {
    ff::avutil.av_dict_copy(&oc->metadata, Fmetadata, 0);
    ff::avutil.av_dict_free(&Fmetadata);
  }

  Foutput_files[size_t(fileIndex)] = oc;
  ++Fnb_output_files;
  entered = true;

  if ((oc->oformat->flags & AVFMT_NEEDNUMBER) && !ff::avformat.av_filename_number_test(oc->url))
    return refuse(PrintError(fileName, AVERROR(EINVAL)));

  if (!(oc->oformat->flags & AVFMT_NOFILE)) {
    TInterruptGate& gate = OutputGate(fileIndex);
    oc->interrupt_callback = gate.CallbackStruct();
    const uint32_t thread = CurrentThreadID();
    StopReadTimer();
    InterruptCB().Add(thread, this, ReadTimeoutProc());
    if (FLastRead.load() != 0) StartReadTimer();
    {
      TInterruptGate::TScope open(gate);
      AVIOInterruptCB callback = gate.CallbackStruct();
      ret = ff::avformat.avio_open2(&oc->pb, url.c_str(), AVIO_FLAG_WRITE, &callback, nullptr);
    }
    StopReadTimer();
    InterruptCB().Remove(thread, this, ReadTimeoutProc());
    if (ret < 0) return refuse(PrintError(fileName, ret));
    FOutputTraces[oc] = TOutputTrace{fileName, NoteCreatedOutput(url)};
  }

  // Muxer settings that moved into the muxers' own options. A muxer without
  // an option class (au, for one) may still keep private data, which must
  // not be read as options.
  if (oc->priv_data && oc->oformat->priv_class) {
    // Seconds kept as a float: rounded, so 0.44 s is 440000 us.
    if (ff::avutil.av_opt_find(oc->priv_data, "preload", nullptr, 0, 0))
      ff::avutil.av_opt_set_int(oc->priv_data, "preload", std::llround(double(AV_TIME_BASE) * Fmux_preload), 0);
    if (ff::avutil.av_opt_find(oc->priv_data, "loop", nullptr, 0, 0))
      ff::avutil.av_opt_set_int(oc->priv_data, "loop", Floop_output, 0);
  }
  oc->max_delay = ClampedInt(double(AV_TIME_BASE) * Fmux_max_delay);
  SetContextOpts(options, oc, options.avformat_opts, nullptr, AV_OPT_FLAG_ENCODING_PARAM);

  Fframe_rate = AVRational{0, 0};
  Fframe_width = Fframe_height = 0;
  Faudio_sample_rate = Faudio_channels = 0;
  Fforced_key_frames.clear();
  UninitOptions(FOptions);
  InitOptions(FOptions, SWS_BICUBIC);

  if (join && Fnb_input_files > 1) FJoinMode = true;
  return Fnb_output_files;
}

void TCustomFFmpeg::ComputeJoinDuration() {
  if (!FJoinMode) return;
  int64_t total = 0;
  for (int f = 0; f < Fnb_input_files; ++f) {
    const int64_t duration = Finput_files[size_t(f)]->ctx->duration;
    if (duration != AV_NOPTS_VALUE && duration > 0) total += duration;
  }
  FTotalOutputDuration = total == 0 ? -1 : total;

  for (int k = 1; k < Fnb_input_files; ++k) {
    const int slot = Fnb_output_files;
    if (slot >= FMaxFiles) throw FFmpegException("Too many output files.");
    AVFormatContext* oc = Foutput_files[size_t(slot - 1)];
    auto& owners = Foutput_streams_for_file[0];
    auto& clones = Foutput_streams_for_file[size_t(slot)];
    clones.clear();
    for (unsigned j = 0; j < oc->nb_streams; ++j) {
      TAVOutputStream* owner = j < owners.size() ? owners[j].get() : nullptr;
      auto clone = std::make_unique<TAVOutputStream>();
      clone->file_index = slot;
      clone->index = int(j);
      if (owner) {
        clone->owner = owner;
        clone->st = owner->st;
        clone->enc_ctx = owner->enc_ctx;
        clone->codec_id = owner->codec_id;
        clone->enc = owner->enc;
        clone->frame_aspect_ratio = owner->frame_aspect_ratio;
        clone->unasked_disc_aspect = owner->unasked_disc_aspect;
        clone->bitstream_filters = owner->bitstream_filters;
        clone->bitstream_filter_names = owner->bitstream_filter_names;
        clone->frame_rate = owner->frame_rate;
        clone->avfilter = owner->avfilter;
        clone->stream_copy = owner->stream_copy;
        clone->sws_flags = owner->sws_flags;
      }
      clones.push_back(std::move(clone));
    }
    Fnb_output_streams_for_file[size_t(slot)] = int(clones.size());
    Foutput_files[size_t(slot)] = oc;
    ++Fnb_output_files;
  }
}
