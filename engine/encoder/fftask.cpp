#include "engine/encoder/fftask.h"

#include <cmath>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "engine/services/engineerror.h"
#include "engine/services/fflog.h"
#include "engine/services/metadatatags.h"

// The records' times go to the job as they are.
static_assert(kNoTime == AV_NOPTS_VALUE);

namespace {

constexpr char kUnit[] = "FFEncode";

bool Contains(std::initializer_list<const char*> names, const std::string& name) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// Names that only the output set-up applies, around the opening of the file.
constexpr std::initializer_list<const char*> kStreamNames = {"newvideo", "newaudio", "newsubtitle",
                                                             "newdata",  "vfilters", "vf"};
// Names an output holds back as defaults of its new streams.
constexpr std::initializer_list<const char*> kCodecNames = {"acodec", "vcodec", "scodec", "dcodec", "s"};
constexpr std::initializer_list<const char*> kHeldBackNames = {"acodec", "vcodec", "scodec", "dcodec",
                                                               "s",      "vfilters", "vf"};

// What each stream-creating line applies first, from the held-back options.
struct TStreamLine {
  const char* line;
  std::initializer_list<const char*> pending;
};
const TStreamLine kStreamLines[] = {
    {"newaudio", {"acodec"}},
    {"newvideo", {"vcodec", "s", "vf"}},
    {"newsubtitle", {"scodec"}},
    {"newdata", {"dcodec"}},
};

// The output record's held-back defaults.
struct TDefaultField {
  const char* name;
  std::string TOutputOptions::*field;
};
const TDefaultField kDefaultFields[] = {
    {"acodec", &TOutputOptions::AudioCodec}, {"vcodec", &TOutputOptions::VideoCodec},
    {"scodec", &TOutputOptions::SubtitleCodec}, {"dcodec", &TOutputOptions::DataCodec},
    {"fpre", &TOutputOptions::FilePreset},   {"s", &TOutputOptions::FrameSize},
    {"vf", &TOutputOptions::VideoFilters},
};

const char* const kTargetNames[] = {"", "vcd", "svcd", "dvd"};
const char* const kNormNames[] = {"auto", "pal", "ntsc"};

// The record's fields, in the record's order, as options or job fields.
using TOutputEffect = void (*)(TFFmpeg& task, const TOutputOptions& o);

void TextOption(TFFmpeg& task, const char* name, const std::string& value) {
  if (!value.empty()) task.JobSetOption(name, value);
}
void NumberOption(TFFmpeg& task, const char* name, int64_t value, int64_t minimum) {
  if (value >= minimum) task.JobSetOption(name, std::to_string(value));
}
// Bit rates belong to a disc target when one is set.
void RateOption(TFFmpeg& task, const char* name, int32_t value, const TOutputOptions& o) {
  if (o.TargetType == ttIgnore) NumberOption(task, name, value, 1);
}

const TOutputEffect kOutputEffects[] = {
    [](TFFmpeg& t, const TOutputOptions& o) { TextOption(t, "f", o.ForceFormat); },
    [](TFFmpeg& t, const TOutputOptions& o) { NumberOption(t, "packetsize", o.PacketSize, 1); },
    [](TFFmpeg& t, const TOutputOptions& o) { NumberOption(t, "muxrate", o.MuxRate, 1); },
    [](TFFmpeg& t, const TOutputOptions& o) {
      if (o.MuxDelay > 0) t.JobSetField("mux_max_delay", [&] { t.SetMuxMaxDelay(o.MuxDelay); });
    },
    [](TFFmpeg& t, const TOutputOptions& o) {
      if (o.MuxPreload > 0) t.JobSetField("mux_preload", [&] { t.SetMuxPreload(o.MuxPreload); });
    },
    [](TFFmpeg& t, const TOutputOptions& o) {
      if (o.DisableAudio) t.JobSetField("audio_disable", [&] { t.Faudio_disable = true; });
    },
    [](TFFmpeg& t, const TOutputOptions& o) {
      if (o.AudioVolume >= 0) t.JobSetField("audio_volume", [&] { t.SetAudioVolume(o.AudioVolume); });
    },
    // The job ignores channels and rates of 0 or less.
    [](TFFmpeg& t, const TOutputOptions& o) { NumberOption(t, "ac", o.AudioChannels, 1); },
    [](TFFmpeg& t, const TOutputOptions& o) { NumberOption(t, "ar", o.AudioSampleRate, 1); },
    [](TFFmpeg& t, const TOutputOptions& o) { RateOption(t, "ab", o.AudioBitrate, o); },
    [](TFFmpeg& t, const TOutputOptions& o) { NumberOption(t, "abt", o.AudioBitRateTolerance, 1); },
    [](TFFmpeg& t, const TOutputOptions& o) {
      t.JobSetField("audio_language", [&] { t.Faudio_language = o.AudioLanguage; });
    },
    [](TFFmpeg& t, const TOutputOptions& o) {
      t.JobSetField("audio_sync_method", [&] { t.SetAudioSyncMethod(o.AudioSyncMethod); });
    },
    [](TFFmpeg& t, const TOutputOptions& o) { TextOption(t, "atag", o.AudioTag); },
    [](TFFmpeg& t, const TOutputOptions& o) {
      if (o.DisableVideo) t.JobSetField("video_disable", [&] { t.Fvideo_disable = true; });
    },
    [](TFFmpeg& t, const TOutputOptions& o) { TextOption(t, "r", o.FrameRate); },
    [](TFFmpeg& t, const TOutputOptions& o) { TextOption(t, "aspect", o.FrameAspectRatio); },
    [](TFFmpeg& t, const TOutputOptions& o) { NumberOption(t, "g", o.GroupPictureSize, 1); },
    [](TFFmpeg& t, const TOutputOptions& o) { RateOption(t, "vb", o.VideoBitrate, o); },
    [](TFFmpeg& t, const TOutputOptions& o) { NumberOption(t, "maxrate", o.VideoMaxRate, 1); },
    [](TFFmpeg& t, const TOutputOptions& o) { NumberOption(t, "minrate", o.VideoMinRate, 1); },
    [](TFFmpeg& t, const TOutputOptions& o) { NumberOption(t, "bt", o.VideoBitRateTolerance, 1); },
    [](TFFmpeg& t, const TOutputOptions& o) { NumberOption(t, "bufsize", o.VideoBufSize, 1); },
    [](TFFmpeg& t, const TOutputOptions& o) {
      t.JobSetField("video_sync_method", [&] { t.SetVideoSyncMethod(o.VideoSyncMethod); });
    },
    [](TFFmpeg& t, const TOutputOptions& o) { TextOption(t, "vtag", o.VideoTag); },
    [](TFFmpeg& t, const TOutputOptions& o) {
      t.JobSetField("video_language", [&] { t.Fvideo_language = o.VideoLanguage; });
    },
    [](TFFmpeg& t, const TOutputOptions& o) {
      if (o.DisableSubtitle) t.JobSetField("subtitle_disable", [&] { t.Fsubtitle_disable = true; });
    },
    [](TFFmpeg& t, const TOutputOptions& o) {
      t.JobSetField("subtitle_language", [&] { t.Fsubtitle_language = o.SubtitleLanguage; });
    },
    [](TFFmpeg& t, const TOutputOptions& o) { t.JobSetField("input_sync", [&] { t.Finput_sync = o.InputSync; }); },
    [](TFFmpeg& t, const TOutputOptions& o) {
      if (o.CopyTimestamp) t.JobSetField("copy_ts", [&] { t.Fcopy_ts = true; });
    },
    [](TFFmpeg& t, const TOutputOptions& o) {
      if (o.TimeStart != kNoTime) t.JobSetField("start_time", [&] { t.SetStartTime(o.TimeStart); });
    },
    [](TFFmpeg& t, const TOutputOptions& o) {
      if (o.TimeLength != kNoTime) t.JobSetField("recording_time", [&] { t.SetRecordingTime(o.TimeLength); });
    },
    [](TFFmpeg& t, const TOutputOptions& o) {
      if (o.Info.TimeStamp < 0) return;
      const int64_t stamp = RecordingTimestampOf(o.Info.TimeStamp);
      t.JobSetField("recording_timestamp", [&] { t.Frecording_timestamp = stamp; });
    },
};

// Numbers of 0 or less and empty texts are left out.
void ApplyMetadata(TFFmpeg& task, const TStreamInfo& info) {
  for (const auto& tag : kMetadataNumberTags<TStreamInfo>)
    if (info.*tag.field > 0)
      task.JobSetOption("metadata", std::string(tag.key) + "=" + std::to_string(info.*tag.field));
  for (const auto& tag : kMetadataTextTags<TStreamInfo>)
    if (!(info.*tag.field).empty()) task.JobSetOption("metadata", std::string(tag.key) + "=" + info.*tag.field);
}

}  // namespace

// ---- held-back stream options ----

bool TPendingStreamOptions::HasDefault(const std::string& name) const {
  for (const TOptionLine& line : Defaults)
    if (line.Name == name) return true;
  return false;
}

std::string TPendingStreamOptions::Default(const std::string& name) const {
  for (const TOptionLine& line : Defaults)
    if (line.Name == name) return line.Value;
  return {};
}

void TPendingStreamOptions::SetDefault(const std::string& name, const std::string& value) {
  for (TOptionLine& line : Defaults)
    if (line.Name == name) {
      line.Value = value;
      return;
    }
  Defaults.push_back({name, value});
}

std::string TPendingStreamOptions::Take(const std::string& name) {
  for (auto it = Pending.begin(); it != Pending.end(); ++it)
    if (it->Name == name) {
      std::string value = std::move(it->Value);
      Pending.erase(it);
      return value;
    }
  return Default(name);
}

// ---- TFFmpeg ----

TFFmpeg::TFFmpeg(int maxFiles)
    : TCustomFFmpeg(maxFiles), FDecoders(size_t(maxFiles)), FInputOptions(size_t(maxFiles)),
      FOutputOptions(size_t(maxFiles)) {}

TFFmpeg::~TFFmpeg() {
  // The run must be over before the events it fires go away.
  StopAndWait();
  FOnAudioHook = nullptr;
  FOnInputVideoHook = nullptr;
  FOnOutputVideoHook = nullptr;
  FOnInputFrameHook = nullptr;
  FOnOutputFrameHook = nullptr;
  FOnPreviewBitmap = nullptr;
  FOnProgress = nullptr;
  FOnTerminate = nullptr;
  FOnBeforeFindStreamInfo = nullptr;
  DetachDecoders();
  FDecoders.clear();
}

void TFFmpeg::CheckSlot(int index) const {
  EngineAssert(index >= 0 && index < FMaxFiles, kUnit, "file index " + std::to_string(index) + " out of range");
}

void TFFmpeg::ApplyExtOptions(const std::string& text, bool codecOptions) {
  for (const TOptionLine& line : ParseOptionText(text)) {
    const std::string lower = LowerOptionName(line.Name);
    if (Contains(kStreamNames, lower)) continue;
    if (!codecOptions && Contains(kCodecNames, lower)) continue;
    try {
      JobSetOption(line.Name, line.Value);
    } catch (const FFmpegException& e) {
      if (HaltOnInvalidOption) throw;
      FFLogger().Log(this, llWarning, e.what());
    }
  }
}

TFFDecoder* TFFmpeg::GetDecoder(int index) {
  CheckSlot(index);
  auto& decoder = FDecoders[size_t(index)];
  if (!decoder) decoder = std::make_unique<TFFDecoder>();
  return decoder.get();
}

void TFFmpeg::AdoptInput(int index) {
  CheckSlot(index);
  if (size_t(index) >= Finput_files.size() || !Finput_files[size_t(index)]) return;
  AVFormatContext* const context = Finput_files[size_t(index)]->ctx;
  if (context) GetDecoder(index)->SetFileHandle(context);
}

void TFFmpeg::DetachDecoders() {
  for (auto& decoder : FDecoders) {
    if (!decoder || !decoder->FileHandle()) continue;
    try {
      decoder->SetFileHandle(nullptr);
    } catch (...) {
      // Only refused when the libraries are gone; the handle is dropped then.
      decoder.reset();
    }
  }
}

void TFFmpeg::SetInputOptions(int index, const TInputOptions& options) {
  CheckSlot(index);
  FInputOptions[size_t(index)] = std::make_unique<TInputOptions>(options);
}

void TFFmpeg::SetOutputOptions(int index, const TOutputOptions& options) {
  CheckSlot(index);
  FOutputOptions[size_t(index)] = std::make_unique<TOutputOptions>(options);
}

void TFFmpeg::ClearInputOptions(int index) {
  CheckSlot(index);
  FInputOptions[size_t(index)].reset();
}

void TFFmpeg::ClearOutputOptions(int index) {
  CheckSlot(index);
  FOutputOptions[size_t(index)].reset();
}

const TInputOptions* TFFmpeg::InputOptions(int index) const {
  CheckSlot(index);
  return FInputOptions[size_t(index)].get();
}

const TOutputOptions* TFFmpeg::OutputOptions(int index) const {
  CheckSlot(index);
  return FOutputOptions[size_t(index)].get();
}

void TFFmpeg::ApplyInputRecord(const TInputOptions& options) {
  ApplyExtOptions(options.ExtOptions, true);
  if (!options.ForceFormat.empty()) JobSetOption("f", options.ForceFormat);
  if (options.TimeStart != kNoTime) JobSetField("start_time", [&] { SetStartTime(options.TimeStart); });
  if (options.ProgramID >= 0) JobSetField("opt_programid", [&] { SetProgramId(options.ProgramID); });
}

TPendingStreamOptions TFFmpeg::ApplyOutputRecord(const TOutputOptions& options) {
  TPendingStreamOptions held;
  for (const TDefaultField& field : kDefaultFields)
    if (!(options.*field.field).empty()) held.SetDefault(field.name, options.*field.field);
  for (const TOptionLine& line : ParseOptionText(options.ExtOptions)) {
    std::string name = LowerOptionName(line.Name);
    if (!Contains(kHeldBackNames, name) || line.Value.empty()) continue;
    if (name == "vfilters") name = "vf";
    if (!held.HasDefault(name)) held.SetDefault(name, line.Value);
    held.Pending.push_back({name, line.Value});
  }

  if (options.TargetType != ttIgnore)
    JobSetTarget(kTargetNames[options.TargetType], kNormNames[options.NormType],
                 options.NormDefault == ntPAL ? "pal" : "ntsc");
  for (const char* name : {"acodec", "vcodec", "scodec", "dcodec"}) TextOption(*this, name, held.Default(name));
  TextOption(*this, "fpre", held.Default("fpre"));

  ApplyExtOptions(options.ExtOptions, false);

  for (TOutputEffect effect : kOutputEffects) effect(*this, options);
  ApplyMetadata(*this, options.Info);

  TextOption(*this, "s", held.Default("s"));
  TextOption(*this, "vf", held.Default("vf"));

  JobSetField("video_hook_bits_pixel", [&] { SetVideoHookBitsPixel(options.VideoHookBitsPixel); });
  return held;
}

void TFFmpeg::ApplyStreamLines(const TOutputOptions& options, TPendingStreamOptions& pending) {
  for (const TOptionLine& line : ParseOptionText(options.ExtOptions)) {
    const std::string name = LowerOptionName(line.Name);
    for (const TStreamLine& stream : kStreamLines) {
      if (name != stream.line) continue;
      for (const char* held : stream.pending) TextOption(*this, held, pending.Take(held));
      JobSetOption(line.Name, line.Value);
    }
  }
}

TConvertThread* TFFmpeg::StartConvert(bool useThread, TThreadPriority priority) {
  if (!Converting() && !Terminated() && (Fnb_output_files <= 0 || Fnb_input_files == 0)) DetachDecoders();
  return TCustomFFmpeg::StartConvert(useThread, priority);
}

void TFFmpeg::Transcode() {
  struct TDetachAtEnd {
    TFFmpeg* task;
    ~TDetachAtEnd() { task->DetachDecoders(); }
  } detach{this};
  TCustomFFmpeg::Transcode();
}

void TFFmpeg::JobSetOption(const std::string& name, const std::string& value) { SetExtOption(name, value); }

void TFFmpeg::JobSetField(const char*, const std::function<void()>& assign) { assign(); }

bool TFFmpeg::JobOpenInputFile(const std::string& fileName) { return OpenInputFile(fileName); }

int TFFmpeg::JobOpenOutputFile(const std::string& fileName, bool join) { return OpenOutputFile(fileName, join); }

void TFFmpeg::JobSetTarget(const std::string& type, const std::string& norm, const std::string& defaultNorm) {
  SetTarget(type, norm, defaultNorm);
}

void TFFmpeg::JobComputeJoinDuration() { ComputeJoinDuration(); }

// ---- TFFmpegList ----

void TFFmpegList::CheckIndex(int index) const {
  if (index < 0 || index >= Count())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> task) {
  FItems.push_back(std::move(task));
  return Count() - 1;
}

void TFFmpegList::Clear() { FItems.clear(); }

void TFFmpegList::Delete(int index) { Extract(index).reset(); }

std::unique_ptr<TFFmpeg> TFFmpegList::Extract(int index) {
  CheckIndex(index);
  std::unique_ptr<TFFmpeg> task = std::move(FItems[size_t(index)]);
  FItems.erase(FItems.begin() + index);
  return task;
}

void TFFmpegList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FItems[size_t(index1)], FItems[size_t(index2)]);
}

TFFmpeg* TFFmpegList::GetItem(int index) const {
  CheckIndex(index);
  return FItems[size_t(index)].get();
}

int TFFmpegList::IndexOf(const TFFmpeg* task) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == task) return int(i);
  return -1;
}

std::vector<std::unique_ptr<TFFmpeg>> TFFmpegList::TakeAll() { return std::exchange(FItems, {}); }

void TFFmpegList::PauseAll() {
  for (auto& task : FItems) task->Pause();
}

void TFFmpegList::ResumeAll() {
  for (auto& task : FItems) task->Resume();
}

void TFFmpegList::StopAll(bool waitForStop) {
  for (auto& task : FItems) task->StopOrTerminate(waitForStop);
}

void TFFmpegList::SetPreview(bool value) {
  for (auto& task : FItems) SetPostHook(*task, phPreview, value);
}

void TFFmpegList::SetPreviewBitmap(bool value) {
  for (auto& task : FItems) SetPostHook(*task, phBitmap, value);
}

void SetPostHook(TCustomFFmpeg& job, TPostHook hook, bool on) {
  const TPostHooks hooks = job.PostHooks();
  job.SetPostHooks(on ? TPostHooks(hooks | PostHookBit(hook)) : TPostHooks(hooks & ~PostHookBit(hook)));
}
