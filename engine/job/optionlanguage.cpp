// The transcoder's option language: one name and one text value at a time,
// tested against one ordered table; names it does not know go to the
// libraries' generic option setter.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/encoder/encodernames.h"
#include "engine/encoder/librarycheck.h"
#include "engine/job/ffmpegjob.h"
#include "engine/job/optionparsers.h"
#include "engine/services/fflog.h"
#include "engine/services/ffoptions.h"

namespace {

// Stream indexes of the time-stamp scale tables are below this.
constexpr int kMaxStreams = 1024;

int32_t IntOrDie(const std::string& value) {
  if (const auto parsed = ParseInt32(value)) return *parsed;
  throw FFmpegException("'" + value + "' is not a valid integer value");
}

int64_t Int64OrDie(const std::string& value) {
  if (const auto parsed = ParseInt64(value)) return *parsed;
  throw FFmpegException("'" + value + "' is not a valid integer value");
}

// Options keep reals as 32-bit floats; a value beyond that range is refused
// like any other text that is not a number.
float RealOrDie(const std::string& value) {
  const auto parsed = ParseReal(value);
  if (!parsed || std::fabs(*parsed) > double(std::numeric_limits<float>::max()))
    throw FFmpegException("'" + value + "' is not a valid floating point value");
  return float(*parsed);
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

template <typename T>
void Append(std::vector<T>& table, int& count, const T& entry) {
  if (count == INT_MAX) throw FFmpegException("Array too big.");
  if (table.size() < size_t(count) + 1) table.resize(size_t(count) + 1);
  table[size_t(count)] = entry;
  ++count;
}

// Keeps a name and value pair in the option record, as the generic setter
// does, so that applying the options to a real context sees it.
bool StoreOptionPair(TFFOptions& options, const char* name, const std::string& value) {
  char* nameCopy = ff::avutil.av_strdup(name);
  char* valueCopy = ff::avutil.av_strdup(value.c_str());
  const size_t size = sizeof(char*) * (size_t(options.opt_name_count) + 1);
  if (nameCopy && valueCopy) {
    if (void* values = ff::avutil.av_realloc(options.opt_values, size)) {
      options.opt_values = static_cast<char**>(values);
      if (void* names = ff::avutil.av_realloc(options.opt_names, size)) {
        options.opt_names = static_cast<char**>(names);
        options.opt_values[options.opt_name_count] = valueCopy;
        options.opt_names[options.opt_name_count] = nameCopy;
        ++options.opt_name_count;
        return true;
      }
    }
  }
  ff::avutil.av_free(nameCopy);
  ff::avutil.av_free(valueCopy);
  return false;
}

// The folder of the running program, with its trailing separator.
std::string ProgramFolder() {
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return "./";
  path.resize(size_t(length));
  return path.substr(0, path.rfind('/') + 1);
}

// The pair each codec-name option writes.
struct TCodecNameSlot {
  const char* option;
  int TJobState::*streamCopy;
  std::string TJobState::*codecName;
};
constexpr TCodecNameSlot kCodecNameSlots[] = {
    {"vcodec", &TJobState::Fvideo_stream_copy, &TJobState::Fvideo_codec_name},
    {"acodec", &TJobState::Faudio_stream_copy, &TJobState::Faudio_codec_name},
    {"scodec", &TJobState::Fsubtitle_stream_copy, &TJobState::Fsubtitle_codec_name},
    {"dcodec", &TJobState::Fdata_stream_copy, &TJobState::Fdata_codec_name},
};

struct TCodecTagSlot {
  const char* option;
  uint32_t TJobState::*tag;
};
constexpr TCodecTagSlot kCodecTagSlots[] = {
    {"vtag", &TJobState::Fvideo_codec_tag},
    {"atag", &TJobState::Faudio_codec_tag},
    {"stag", &TJobState::Fsubtitle_codec_tag},
};

// Index of a slot by option name, or -1.
template <typename Slot, size_t N>
const Slot* FindSlot(const Slot (&slots)[N], const std::string& option) {
  for (const Slot& slot : slots)
    if (option == slot.option) return &slot;
  return nullptr;
}

}  // namespace

// The dispatch table and the adaptors that let one table hold plain fields
// and handlers alike. A friend of the job, so the table can name the private
// handlers.
struct TOptionLanguage {
  using THandler = void (*)(TCustomFFmpeg& job, const std::string& name, const std::string& value);
  struct TEntry {
    const char* name;
    THandler handler;
  };

  template <bool TJobState::*Field>
  static void Flag(TCustomFFmpeg& job, const std::string&, const std::string& value) {
    job.*Field = value != "0";
  }
  template <int TJobState::*Field>
  static void Int(TCustomFFmpeg& job, const std::string&, const std::string& value) {
    job.*Field = IntOrDie(value);
  }
  template <int64_t TJobState::*Field>
  static void Int64(TCustomFFmpeg& job, const std::string&, const std::string& value) {
    job.*Field = Int64OrDie(value);
  }
  template <float TJobState::*Field>
  static void Real(TCustomFFmpeg& job, const std::string&, const std::string& value) {
    job.*Field = RealOrDie(value);
  }
  template <std::string TJobState::*Field>
  static void Text(TCustomFFmpeg& job, const std::string&, const std::string& value) {
    job.*Field = value;
  }
  template <int Type>
  static void MaxFrames(TCustomFFmpeg& job, const std::string&, const std::string& value) {
    job.Fmax_frames[Type] = IntOrDie(value);
  }
  template <void (TCustomFFmpeg::*Setter)(int)>
  static void IntSetter(TCustomFFmpeg& job, const std::string&, const std::string& value) {
    (job.*Setter)(IntOrDie(value));
  }
  template <void (TCustomFFmpeg::*Handler)(const std::string&)>
  static void Value(TCustomFFmpeg& job, const std::string&, const std::string& value) {
    (job.*Handler)(value);
  }
  template <void (TCustomFFmpeg::*Handler)(const std::string&, const std::string&)>
  static void Named(TCustomFFmpeg& job, const std::string& name, const std::string& value) {
    (job.*Handler)(name, value);
  }
  static void Ignore(TCustomFFmpeg& job, const std::string& name, const std::string&) { job.IgnoreOption(name); }
  static void TimeLimit(TCustomFFmpeg& job, const std::string&, const std::string&) {
    FFLogger().Log(&job, llWarning, "Warning: -timelimit not implemented on Windows");
  }
  static void RemovedCrop(TCustomFFmpeg&, const std::string&, const std::string&) {
    throw FFmpegException("Removed, use the crop filter instead");
  }
  static void RemovedPad(TCustomFFmpeg&, const std::string&, const std::string&) {
    throw FFmpegException("Removed, use the pad filter instead");
  }
  static void LogLevel(TCustomFFmpeg&, const std::string&, const std::string& value) {
    try {
      FFLogger().OptLogLevel(value);
    } catch (const std::invalid_argument& error) {
      throw FFmpegException(error.what());
    }
  }

  using J = TCustomFFmpeg;
  using S = TJobState;
  // Tested in this order; the first equal name wins.
  static constexpr TEntry kTable[] = {
      {"L", Ignore},
      {"h", Ignore},
      {"version", Ignore},
      {"formats", Ignore},
      {"codecs", Ignore},
      {"bsfs", Ignore},
      {"protocols", Ignore},
      {"filters", Ignore},
      {"loglevel", LogLevel},
      {"f", Value<&J::SetFormat>},
      {"i", Ignore},
      {"y", Ignore},
      {"map", Value<&J::AddStreamMap>},
      {"map_meta_data", Value<&J::SetMapMetaDataDeprecated>},
      {"map_metadata", Value<&J::AddMetaDataMap>},
      {"map_chapters", Value<&J::AddChapterMap>},
      {"t", Value<&J::SetRecordingTimeText>},
      {"fs", Int64<&S::Flimit_filesize>},
      {"ss", Value<&J::SetStartTimeText>},
      {"itsoffset", Value<&J::SetInputTsOffset>},
      {"itsscale", Value<&J::SetInputTsScale>},
      {"timestamp", Value<&J::SetRecordingTimestamp>},
      {"metadata", Value<&J::SetMetadata>},
      {"dframes", MaxFrames<2>},
      {"benchmark", Ignore},
      {"timelimit", TimeLimit},
      {"dump", Flag<&S::Fdo_pkt_dump>},
      {"hex", Flag<&S::Fdo_hex_dump>},
      {"re", Flag<&S::Frate_emu>},
      {"loop_input", Flag<&S::Floop_input>},
      {"loop_output", Int<&S::Floop_output>},
      {"v", IntSetter<&J::SetVerbose>},
      {"target", Value<&J::SetTargetText>},
      {"threads", Value<&J::SetThreadCount>},
      {"vsync", Int<&S::Fvideo_sync_method>},
      {"async", Int<&S::Faudio_sync_method>},
      {"adrift_threshold", Real<&S::Faudio_drift_threshold>},
      {"copyts", Flag<&S::Fcopy_ts>},
      {"copytb", Flag<&S::Fcopy_tb>},
      {"shortest", Flag<&S::Fopt_shortest>},
      {"dts_delta_threshold", Real<&S::Fdts_delta_threshold>},
      {"programid", Int<&S::Fopt_programid>},
      {"xerror", Flag<&S::Fexit_on_error>},
      {"copyinkf", Int<&S::Fcopy_initial_nonkeyframes>},
      {"b", Named<&J::SetBitrate>},
      {"vb", Named<&J::SetBitrate>},
      {"vframes", MaxFrames<0>},
      {"r", Value<&J::SetFrameRate>},
      {"s", Value<&J::SetFrameSize>},
      {"aspect", Value<&J::SetAspect>},
      {"pix_fmt", Value<&J::SetPixFmt>},
      {"bits_per_raw_sample", Int<&S::Fframe_bits_per_raw_sample>},
      {"croptop", RemovedCrop},
      {"cropbottom", RemovedCrop},
      {"cropleft", RemovedCrop},
      {"cropright", RemovedCrop},
      {"padtop", RemovedPad},
      {"padbottom", RemovedPad},
      {"padleft", RemovedPad},
      {"padright", RemovedPad},
      {"padcolor", RemovedPad},
      {"intra", Flag<&S::Fintra_only>},
      {"vn", Flag<&S::Fvideo_disable>},
      {"vdt", Int<&S::Fvideo_discard>},
      {"qscale", Value<&J::SetQScale>},
      {"rc_override", Value<&J::SetRcOverride>},
      {"vcodec", Named<&J::SetCodecName>},
      {"me_threshold", IntSetter<&J::SetMeThreshold>},
      {"sameq", Flag<&S::Fsame_quality>},
      {"pass", Value<&J::SetPass>},
      {"passlogfile", Value<&J::SetPassLogFile>},
      {"deinterlace", Flag<&S::Fdo_deinterlace>},
      {"psnr", Flag<&S::Fdo_psnr>},
      {"vstats", Value<&J::SetVStats>},
      {"vstats_file", Value<&J::SetVStatsFile>},
      {"vhook", Value<&J::AddVideoHook>},
      {"vfilters", Value<&J::SetVideoFilters>},
      {"vf", Value<&J::SetVideoFilters>},
      {"intra_matrix", Value<&J::SetIntraMatrix>},
      {"inter_matrix", Value<&J::SetInterMatrix>},
      {"top", Value<&J::SetTopFieldFirst>},
      {"dc", Int<&S::Fintra_dc_precision>},
      {"vtag", Named<&J::SetCodecTag>},
      {"newvideo", Named<&J::NewStreamOption>},
      {"vlang", Text<&S::Fvideo_language>},
      {"qphist", Flag<&S::Fqp_hist>},
      {"force_fps", Flag<&S::Fforce_fps>},
      {"streamid", Named<&J::SetStreamId>},
      {"force_key_frames", Text<&S::Fforced_key_frames>},
      {"ab", Named<&J::SetBitrate>},
      {"aframes", MaxFrames<1>},
      {"aq", Real<&S::Faudio_qscale>},
      {"ar", Value<&J::SetAudioRate>},
      {"ac", Value<&J::SetAudioChannels>},
      {"an", Flag<&S::Faudio_disable>},
      {"acodec", Named<&J::SetCodecName>},
      {"atag", Named<&J::SetCodecTag>},
      {"vol", Int<&S::Faudio_volume>},
      {"newaudio", Named<&J::NewStreamOption>},
      {"alang", Text<&S::Faudio_language>},
      {"sample_fmt", Value<&J::SetSampleFmt>},
      {"sn", Flag<&S::Fsubtitle_disable>},
      {"scodec", Named<&J::SetCodecName>},
      {"newsubtitle", Named<&J::NewStreamOption>},
      {"newdata", Named<&J::NewStreamOption>},
      {"slang", Text<&S::Fsubtitle_language>},
      {"stag", Named<&J::SetCodecTag>},
      {"vc", IntSetter<&J::SetVideoChannel>},
      {"tvstd", Value<&J::SetVideoStandard>},
      {"isync", Flag<&S::Finput_sync>},
      {"muxdelay", Real<&S::Fmux_max_delay>},
      {"muxpreload", Real<&S::Fmux_preload>},
      {"absf", Named<&J::AddBitstreamFilter>},
      {"vbsf", Named<&J::AddBitstreamFilter>},
      {"sbsf", Named<&J::AddBitstreamFilter>},
      {"apre", Named<&J::LoadPresetFile>},
      {"vpre", Named<&J::LoadPresetFile>},
      {"spre", Named<&J::LoadPresetFile>},
      {"fpre", Named<&J::LoadPresetFile>},
      {"dcodec", Named<&J::SetCodecName>},
  };
};

// ---- Dispatch and the generic setter ----

void TCustomFFmpeg::SetExtOption(const std::string& name, const std::string& value) {
  for (const TOptionLanguage::TEntry& entry : TOptionLanguage::kTable) {
    if (name == entry.name) {
      entry.handler(*this, name, value);
      return;
    }
  }
  if (SetDefaultOption(name, value) || !HaltOnInvalidOption) return;
  throw FFmpegException(LastOptionError);
}

std::vector<std::string> TCustomFFmpeg::ExtOptionNames() {
  std::vector<std::string> names;
  for (const TOptionLanguage::TEntry& entry : TOptionLanguage::kTable) names.emplace_back(entry.name);
  return names;
}

bool TCustomFFmpeg::SetDefaultOption(const std::string& name, const std::string& value) {
  if (FGenericOptionSetter) return FGenericOptionSetter(name, value);
  return OptDefault(Options(), name.c_str(), value.c_str());
}

bool TCustomFFmpeg::SetIntOption(const std::string& name, int value) {
  return SetDefaultOption(name, std::to_string(value));
}

void TCustomFFmpeg::IgnoreOption(const std::string& name) { FFLogger().Log(this, llInfo, "Do nothing: option - " + name); }

// ---- Formats and codecs ----

void TCustomFFmpeg::SetFormat(const std::string& value) {
  if (!value.empty()) Flast_asked_format = value;
}

void TCustomFFmpeg::SetCodecName(const std::string& name, const std::string& value) {
  if (value.empty()) return;
  const TCodecNameSlot* slot = FindSlot(kCodecNameSlots, name);
  if (!slot) throw FFmpegException("Invalid parameter \"" + name + "\"");
  (this->*slot->codecName).clear();
  // A later name leaves an earlier "copy" in force.
  if (value == "copy") this->*slot->streamCopy = 1;
  else this->*slot->codecName = value;
}

void TCustomFFmpeg::SetCodecTag(const std::string& name, const std::string& value) {
  if (value.empty()) return;
  const TCodecTagSlot* slot = FindSlot(kCodecTagSlots, name);
  if (!slot) throw FFmpegException("Invalid tag parmeter " + name);
  if (const auto number = ParseInt64(value)) {
    this->*slot->tag = uint32_t(uint64_t(*number));
    return;
  }
  if (value.size() != 4) throw FFmpegException("tag parameter must be 4 chars or int value");
  uint32_t tag = 0;
  for (size_t i = 4; i-- > 0;) tag = (tag << 8) | uint8_t(value[i]);
  this->*slot->tag = tag;
}

bool TCustomFFmpeg::FindCodecOrDie(const std::string& name, AVMediaType type, AVCodecID& id, int strict,
                                   bool encoder) {
  if (name.empty()) {
    id = AV_CODEC_ID_NONE;
    return true;
  }
  const char* word = encoder ? "encoder" : "decoder";
  const AVCodec* codec = nullptr;
  if (encoder) {
    const TEncoderLookup lookup =
        FLibraryCheck ? FindEncoderByAskedName(
                            name, [this](const std::string& exact) { return FLibraryCheck->HasEncoder(exact); })
                      : FindEncoderByAskedName(name);
    codec = lookup.codec;
    if (codec && lookup.replacement)
      FFLogger().LogFmt(this, llWarning, "Encoder '%s' is not available, using '%s'", name.c_str(), codec->name);
  } else {
    codec = ff::avcodec.avcodec_find_decoder_by_name(name.c_str());
  }
  if (!codec) {
    FLastErrMsg = std::string("Unknown ") + word + " '" + name + "'";
    return false;
  }
  if (codec->type != type) {
    FLastErrMsg = std::string("Invalid ") + word + " type '" + name + "'";
    return false;
  }
  if ((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && strict > FF_COMPLIANCE_EXPERIMENTAL) {
    FLastErrMsg = std::string(word) + " '" + codec->name +
                  "' is experimental and might produce bad results.\r\n"
                  "Add '-strict experimental' if you want to use it.";
    const AVCodec* other =
        encoder ? ff::avcodec.avcodec_find_encoder(codec->id) : ff::avcodec.avcodec_find_decoder(codec->id);
    if (other && !(other->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
      FLastErrMsg += std::string("\r\nOr use the non experimental ") + word + " '" + other->name + "'.";
    return false;
  }
  id = codec->id;
  return true;
}

// ---- Maps ----

void TCustomFFmpeg::AddStreamMap(const std::string& value) {
  size_t pos = 0;
  // Any one character separates the numbers ("0.1", "0:1" and "0,1" alike).
  auto next = [&] {
    const int number = ReadCNumber(value, pos);
    if (pos < value.size()) ++pos;
    return number;
  };
  TAVStreamMap map;
  map.file_index = next();
  map.stream_index = next();
  if (pos < value.size()) {
    map.sync_file_index = next();
    map.sync_stream_index = next();
  } else {
    map.sync_file_index = map.file_index;
    map.sync_stream_index = map.stream_index;
  }
  Append(Fstream_maps, Fnb_stream_maps, map);
}

namespace {

// ",<type>[index]" after a file number; global without a comma.
void ParseMetaDataSpec(const std::string& text, size_t& pos, TAVMetaDataMap& side) {
  side.type_ = 'g';
  side.index = 0;
  if (pos >= text.size() || text[pos] != ',') return;
  const char type = pos + 1 < text.size() ? text[pos + 1] : '\0';
  pos = std::min(pos + 2, text.size());
  switch (type) {
    case 'c':
    case 'p':
    case 's':
      side.index = ReadCNumber(text, pos);
      break;
    case 'g':
      break;
    default:
      throw FFmpegException(std::string("Invalid metadata type ") + (type ? std::string(1, type) : "") + ".");
  }
  side.type_ = type;
}

}  // namespace

void TCustomFFmpeg::AddMetaDataMap(const std::string& value) {
  TTAVMetaDataMap pair;
  size_t pos = 0;
  for (size_t side = 0; side < pair.size(); ++side) {
    pair[side].file_idx = ReadCNumber(value, pos);
    ParseMetaDataSpec(value, pos, pair[side]);
    if (side == 0 && pos < value.size()) ++pos;
  }
  Append(Fmeta_data_maps, Fnb_meta_data_maps, pair);
  auto either = [&pair](char type) { return pair[0].type_ == type || pair[1].type_ == type; };
  if (either('g')) Fmetadata_global_autocopy = 0;
  if (either('s')) Fmetadata_streams_autocopy = 0;
  if (either('c')) Fmetadata_chapters_autocopy = 0;
}

void TCustomFFmpeg::SetMapMetaDataDeprecated(const std::string& value) {
  FFLogger().Log(this, llWarning, "-map_meta_data is deprecated and will be removed soon. Use -map_metadata instead.");
  AddMetaDataMap(value);
}

void TCustomFFmpeg::AddChapterMap(const std::string& value) {
  size_t pos = 0;
  TAVChapterMap map;
  map.out_file = ReadCNumber(value, pos);
  if (pos < value.size()) ++pos;
  map.in_file = ReadCNumber(value, pos);
  Append(Fchapter_maps, Fnb_chapter_maps, map);
}

void TCustomFFmpeg::SetInputTsScale(const std::string& value) {
  size_t pos = 0;
  const int stream = ReadCNumber(value, pos);
  if (pos < value.size()) ++pos;
  const double scale = ReadCReal(value, pos);
  if (stream < 0 || stream >= kMaxStreams)
    throw FFmpegException("stream index over MAX_STREAMS(" + std::to_string(kMaxStreams) + ")");
  // The table belongs to the next input; there is none once every slot is open.
  if (Fnb_input_files >= FMaxFiles) throw FFmpegException("Too many input files.");
  std::vector<double>& table = Finput_files_ts_scale[size_t(Fnb_input_files)];
  int& count = Fnb_input_files_ts_scale[size_t(Fnb_input_files)];
  if (count < stream + 1) {
    table.resize(size_t(stream) + 1, 0.0);
    count = stream + 1;
  }
  table[size_t(stream)] = scale;
}

// ---- Times ----

void TCustomFFmpeg::SetRecordingTimeText(const std::string& value) {
  SetRecordingTime(ParseTimeOrDie("t", value, true));
}

void TCustomFFmpeg::SetStartTimeText(const std::string& value) { Fstart_time = ParseTimeOrDie("ss", value, true); }

void TCustomFFmpeg::SetInputTsOffset(const std::string& value) {
  Finput_ts_offset = ParseTimeOrDie("itsoffset", value, true);
}

void TCustomFFmpeg::SetRecordingTimestamp(const std::string& value) {
  const int64_t us = ParseTimeOrDie("timestamp", value, false);
  // Whole seconds, ties to even.
  int64_t seconds = us / 1000000;
  const int64_t rest = us % 1000000;
  if (rest > 500000 || (rest == 500000 && (seconds & 1))) ++seconds;
  Frecording_timestamp = seconds;
}

// ---- Metadata ----

void TCustomFFmpeg::SetMetadata(const std::string& value) {
  const size_t equal = value.find('=');
  if (equal == std::string::npos) throw FFmpegException("Missing =");
  if (equal == 0) throw FFmpegException("wrong parameter of metadata");
  SetMetadataTag(value.substr(0, equal), value.substr(equal + 1));
}

void TCustomFFmpeg::SetMetadataTag(const std::string& key, const std::string& value) {
  if (ff::avutil.av_dict_set(&Fmetadata, key.c_str(), value.c_str(), 0) < 0)
    throw FFmpegException("Could not alloc buffer.");
}

// ---- Rates, sizes and formats ----

void TCustomFFmpeg::SetThreadCount(const std::string& value) {
  Fthread_count = IntOrDie(value);
  if (Fverbose >= 0)
    FFLogger().Log(this, llVerbose,
                   "Warning: if the ffmpeg libraries were not compiled with thread support, it would be using "
                   "thread emulation.");
}

void TCustomFFmpeg::SetBitrate(const std::string& name, const std::string& value) {
  // The library's "b" is both a video and an audio option: a plain "b" would
  // hand audio the video rate. "b"/"vb" reach the video defaults only, "ab"
  // the audio ones.
  const AVMediaType type = name.compare(0, 1, "a") == 0 ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
  if (!SetMediaDefault(type, "b", value)) {
    LastOptionError = "Invalid value \"" + value + "\" for option \"" + name + "\"";
    if (HaltOnInvalidOption) throw FFmpegException(LastOptionError);
    FFLogger().Log(this, llError, LastOptionError);
    return;
  }
  int64_t rate = 0;
  ff::avutil.av_opt_get_int(Options().avcodec_opts[type], "b", 0, &rate);
  if (rate < 1000)
    FFLogger().Log(this, llWarning,
                   "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

bool TCustomFFmpeg::SetMediaDefault(AVMediaType type, const std::string& name, const std::string& value) {
  TFFOptions& options = Options();
  AVCodecContext* defaults = options.avcodec_opts[type];
  AVDictionary** dictionary = type == AVMEDIA_TYPE_AUDIO ? &options.audio_opts : &options.video_opts;
  const int set = defaults ? ff::avutil.av_opt_set(defaults, name.c_str(), value.c_str(), 0) : AVERROR(EINVAL);
  if (set >= 0 && ff::avutil.av_dict_set(dictionary, name.c_str(), value.c_str(), 0) >= 0 &&
      StoreOptionPair(options, name.c_str(), value))
    return true;
  LastOptionError = set == AVERROR_OPTION_NOT_FOUND ? "Unrecognized option \"" + name + "\""
                                                    : "Invalid value \"" + value + "\" for option \"" + name + "\"";
  return false;
}

namespace {

// Names today's libraries give audio and video alike, and the type each
// means in the job's options.
struct TMediaDefault {
  const char* name;
  AVMediaType type;
  const char* codecName;  // the name in the codec defaults
};
constexpr TMediaDefault kMediaDefaults[] = {
    {"b", AVMEDIA_TYPE_VIDEO, "b"},
    {"g", AVMEDIA_TYPE_VIDEO, "g"},
    {"maxrate", AVMEDIA_TYPE_VIDEO, "maxrate"},
    {"minrate", AVMEDIA_TYPE_VIDEO, "minrate"},
    {"bufsize", AVMEDIA_TYPE_VIDEO, "bufsize"},
    {"ab", AVMEDIA_TYPE_AUDIO, "b"},
};

}  // namespace

bool TCustomFFmpeg::SetRoutedDefault(const std::string& name, const std::string& value) {
  for (const TMediaDefault& routed : kMediaDefaults) {
    if (name != routed.name) continue;
    if (SetMediaDefault(routed.type, routed.codecName, value)) return true;
    FFLogger().Log(this, llError, LastOptionError);
    return false;
  }
  return SetDefaultOption(name, value);
}

void TCustomFFmpeg::SetFrameRate(const std::string& value) {
  if (value.empty()) return;
  AVRational rate{0, 0};
  // A plain number is read here: the library's reader follows the locale.
  if (const auto number = ParseReal(value)) {
    rate = ff::avutil.av_d2q(*number, 1001000);
  } else if (ff::avutil.av_parse_video_rate(&rate, value.c_str()) < 0) {
    throw FFmpegException("Incorrect frame rate");
  }
  if (rate.num <= 0 || rate.den <= 0) throw FFmpegException("Incorrect frame rate");
  Fframe_rate = rate;
}

void TCustomFFmpeg::SetFrameSize(const std::string& value) {
  if (value.empty()) return;
  int width = 0;
  int height = 0;
  if (ff::avutil.av_parse_video_size(&width, &height, value.c_str()) < 0)
    throw FFmpegException("Incorrect frame size");
  Fframe_width = width;
  Fframe_height = height;
}

void TCustomFFmpeg::SetAspect(const std::string& value) {
  if (value.empty()) return;
  double ratio = 0;
  if (const size_t colon = value.find(':'); colon != std::string::npos) {
    const int32_t x = ParseInt32(value.substr(0, colon)).value_or(0);
    const int32_t y = ParseInt32(value.substr(colon + 1)).value_or(0);
    if (y > 0) ratio = double(x) / y;
  } else {
    ratio = ParseReal(value).value_or(0);
  }
  const float stored = float(ratio);
  if (stored == 0 || !std::isfinite(stored)) throw FFmpegException("Incorrect aspect ratio specification.");
  Fframe_aspect_ratio = stored;
}

void TCustomFFmpeg::SetPixFmt(const std::string& value) {
  if (value == "list") {
    ListPixFmts();
    return;
  }
  Fframe_pix_fmt = ff::avutil.av_get_pix_fmt(value.c_str());
  if (Fframe_pix_fmt == AV_PIX_FMT_NONE) throw FFmpegException("Unknown pixel format requested: " + value);
}

void TCustomFFmpeg::SetSampleFmt(const std::string& value) {
  if (value == "list") {
    ListSampleFmts();
    return;
  }
  Faudio_sample_fmt = ff::avutil.av_get_sample_fmt(value.c_str());
  if (Faudio_sample_fmt == AV_SAMPLE_FMT_NONE) throw FFmpegException("Invalid sample format \"" + value + "\"");
}

void TCustomFFmpeg::ListPixFmts() {
  char line[128];
  FFLogger().Log(this, llInfo, Trim(ff::avutil.av_get_pix_fmt_string(line, sizeof line, AV_PIX_FMT_NONE)));
  for (const AVPixFmtDescriptor* desc = ff::avutil.av_pix_fmt_desc_next(nullptr); desc;
       desc = ff::avutil.av_pix_fmt_desc_next(desc)) {
    const AVPixelFormat format = ff::avutil.av_pix_fmt_desc_get_id(desc);
    FFLogger().Log(this, llInfo, Trim(ff::avutil.av_get_pix_fmt_string(line, sizeof line, format)));
  }
}

void TCustomFFmpeg::ListSampleFmts() {
  char line[128];
  FFLogger().Log(this, llInfo, Trim(ff::avutil.av_get_sample_fmt_string(line, sizeof line, AV_SAMPLE_FMT_NONE)));
  for (int format = 0; ff::avutil.av_get_sample_fmt_name(AVSampleFormat(format)); ++format)
    FFLogger().Log(this, llInfo, Trim(ff::avutil.av_get_sample_fmt_string(line, sizeof line, AVSampleFormat(format))));
}

void TCustomFFmpeg::SetQScale(const std::string& value) {
  const auto q = ParseReal(value);
  if (!q) throw FFmpegException("'" + value + "' is not a valid floating point value");
  if (!(*q > 0 && *q <= 255)) throw FFmpegException("qscale must be > 0.0 and <= 255");
  Fvideo_qscale = float(*q);
}

void TCustomFFmpeg::SetRcOverride(const std::string& value) { Fvideo_rc_override_string = value; }

void TCustomFFmpeg::SetVideoStandard(const std::string& value) { Fvideo_standard = value; }

void TCustomFFmpeg::SetVideoFilters(const std::string& value) {
  if (!value.empty()) Fvfilters = value;
}

void TCustomFFmpeg::SetTopFieldFirst(const std::string& value) {
  // Today's codec options have no "top": the field alone carries it.
  Ftop_field_first = IntOrDie(value);
}

void TCustomFFmpeg::SetAudioRate(const std::string& value) {
  if (const int rate = IntOrDie(value); rate > 0) Faudio_sample_rate = rate;
}

void TCustomFFmpeg::SetAudioChannels(const std::string& value) {
  if (const int channels = IntOrDie(value); channels > 0) Faudio_channels = channels;
}

// ---- Two passes and statistics ----

void TCustomFFmpeg::SetPass(const std::string& value) {
  const int pass = IntOrDie(value);
  if (pass != 1 && pass != 2) throw FFmpegException("pass number can be only 1 or 2");
  Fdo_pass = pass;
}

void TCustomFFmpeg::SetPassLogFile(const std::string& value) {
  Fpass_logfilename_prefix = value;
  // Encoders with statistics of their own take the prefix too.
  SetDefaultOption("passlogfile", value);
}

void TCustomFFmpeg::SetVStats(const std::string& value) {
  Fvstats_filename.clear();
  if (value == "0") return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H%M%S", &local);
  Fvstats_filename = ProgramFolder() + "vstats_" + stamp + ".log";
}

void TCustomFFmpeg::SetVStatsFile(const std::string& value) { Fvstats_filename = value; }

// ---- Quantiser matrices ----

namespace {

// 64 comma-separated coefficients of 1..255 (a zero divides by zero in the
// encoder, larger ones do not fit). Coefficients read before an error stay,
// but the matrix counts as unset.
void ParseMatrix(const std::string& text, TQuantMatrix& matrix) {
  matrix.values.fill(0);
  matrix.set = false;
  auto syntaxError = [&text](int index) {
    return FFmpegException("Syntax error in matrix \"" + text + "\" at coeff " + std::to_string(index));
  };
  size_t pos = 0;
  for (int i = 0;; ++i) {
    const auto coeff = ReadLeadingInt(std::string_view(text).substr(pos));
    if (!coeff || *coeff < 1 || *coeff > 255) throw syntaxError(i);
    matrix.values[size_t(i)] = uint16_t(*coeff);
    if (i == int(matrix.values.size()) - 1) break;
    const size_t comma = text.find(',', pos);
    if (comma == std::string::npos) throw syntaxError(i);
    pos = comma + 1;
  }
  matrix.set = true;
}

}  // namespace

void TCustomFFmpeg::SetIntraMatrix(const std::string& value) { ParseMatrix(value, Fintra_matrix); }

void TCustomFFmpeg::SetInterMatrix(const std::string& value) { ParseMatrix(value, Finter_matrix); }

// ---- Bit-stream filters and frame hooks ----

void TCustomFFmpeg::AddBitstreamFilter(const std::string& name, const std::string& value) {
  if (name.empty() || value.empty() || value[0] == '=') return;
  // Arguments after "=" are accepted and not used.
  const std::string filter = value.substr(0, value.find('='));
  if (!ff::avcodec.av_bsf_get_by_name(filter.c_str())) throw FFmpegException("Unknown bitstream filter " + Trim(value));
  std::vector<std::string>& chain = name[0] == 'v'   ? Fvideo_bitstream_filters
                                    : name[0] == 'a' ? Faudio_bitstream_filters
                                                     : Fsubtitle_bitstream_filters;
  chain.push_back(filter);
}

void TCustomFFmpeg::AddVideoHook(const std::string& value) {
  if (LoadVideoHookPlugin(SplitHookArgs(value)) != 0)
    throw FFmpegException("Failed to add video hook function: " + value);
  Fusing_vhook = true;
}

int TCustomFFmpeg::LoadVideoHookPlugin(const std::vector<std::string>& args) {
  return FrameHookAdd(FFirstHook, args);
}

// ---- Direct setters ----

void TCustomFFmpeg::SetStartTime(int64_t value) {
  if (value != AV_NOPTS_VALUE) Fstart_time = value;
}

void TCustomFFmpeg::SetRecordingTime(int64_t value) {
  if (value == AV_NOPTS_VALUE) return;
  Frecording_time = value;
  FTotalOutputDuration = value;
}

void TCustomFFmpeg::SetProgramId(int value) {
  if (value >= 0) Fopt_programid = value;
}

void TCustomFFmpeg::SetAudioVolume(int value) {
  if (value >= 0) Faudio_volume = value;
}

void TCustomFFmpeg::SetAudioSyncMethod(int value) { Faudio_sync_method = value; }

void TCustomFFmpeg::SetVideoSyncMethod(int value) { Fvideo_sync_method = value; }

void TCustomFFmpeg::SetMuxMaxDelay(float value) {
  if (value > 0) Fmux_max_delay = value;
}

void TCustomFFmpeg::SetMuxPreload(float value) {
  if (value > 0) Fmux_preload = value;
}

void TCustomFFmpeg::SetVideoHookBitsPixel(int value) {
  FInputVideoHook->SetBitsPixel(value);
  FOutputVideoHook.Converter->SetBitsPixel(value);
}

void TCustomFFmpeg::SetPostHooks(TPostHooks hooks) {
  std::lock_guard lock(FPostHooksLock);
  FPostHooks.store(hooks);
  FPostHooksGeneration.fetch_add(1);
  FPostHooksChanged.store(true);
}
