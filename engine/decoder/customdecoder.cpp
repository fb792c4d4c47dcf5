#include "engine/decoder/customdecoder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <limits>
#include <string_view>

#include "engine/binding/ffapi.h"
#include "engine/picture/displayturn.h"
#include "engine/services/engineerror.h"
#include "engine/services/fferrors.h"
#include "engine/services/fflog.h"
#include "engine/services/ffutils.h"
#include "engine/services/fileutils.h"
#include "engine/services/interruptlist.h"
#include "engine/services/mainthread.h"
#include "engine/services/metadatatags.h"
#include "engine/services/unicodeprotocol.h"

namespace {

constexpr int kLevelError = AV_LOG_ERROR;      // 16
constexpr int kLevelWarning = AV_LOG_WARNING;  // 24
constexpr const char* kFileNotLoaded = "file not loaded.";

struct LibraryCheck {
  TLibrary lib;
  const char* message;
};
constexpr LibraryCheck kLibraryChecks[] = {
    {avCodec, "LibAVCodec not loaded."},
    {avFormat, "LibAVFormat not loaded."},
    {avUtil, "LibAVUtil not loaded."},
    {swScale, "LibSwScale not loaded."},
};

std::string Format(const char* format, int value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

int32_t ClampToInt32(int64_t value) {
  return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// An optional sign and decimal digits only ("3/12", "abc", "" give 0).
int32_t PlainInteger(const std::string& text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end ? value : 0;
}

// The path on disk behind a URL this engine or another owner handed to the library.
std::string PlainPath(const char* url) {
  std::string path = url ? url : "";
  constexpr std::string_view kFilePrefix = "file:";
  if (path.rfind(kFilePrefix, 0) == 0) path.erase(0, kFilePrefix.size());
  return path;
}

// Microseconds of a stream time, -1 for the no-time-stamp value.
int64_t Scaled(int64_t time, AVRational timeBase) {
  if (time == AV_NOPTS_VALUE) return -1;
  return ff::avutil.av_rescale_q(time, timeBase, AVRational{1, AV_TIME_BASE});
}

// The fields audio and video records share: language, codec and times.
template <typename Info>
void FillCommon(Info& info, const AVStream* st) {
  info.Language = DictGetValue(st->metadata, "language");
  info.CodecName = CodecDescription(st->codecpar, false);
  info.StartTime = st->start_time;
  info.Duration = st->duration;
  // Some demuxers leave the time base unset. The context may belong to someone
  // else (the player's read thread, a running task), so the repair is made on
  // a copy and never written back.
  AVRational timeBase = st->time_base;
  if (timeBase.den == 0) timeBase.den = timeBase.num != 0 ? timeBase.num : 1;
  info.StartTimeScaled = Scaled(info.StartTime, timeBase);
  info.DurationScaled = Scaled(info.Duration, timeBase);
  info.BitRate = ClampToInt32(st->codecpar->bit_rate);
}

}  // namespace

const TCustomDecoder::StreamKind TCustomDecoder::kStreamKinds[3] = {
    {AVMEDIA_TYPE_VIDEO, "video", &TCustomDecoder::videoStreamCount_, &TCustomDecoder::firstVideoStreamIndex_},
    {AVMEDIA_TYPE_AUDIO, "audio", &TCustomDecoder::audioStreamCount_, &TCustomDecoder::firstAudioStreamIndex_},
    {AVMEDIA_TYPE_SUBTITLE, "subtitle", &TCustomDecoder::subtitleStreamCount_,
     &TCustomDecoder::firstSubtitleStreamIndex_},
};
const TCustomDecoder::StreamKind& TCustomDecoder::kVideoKind = kStreamKinds[0];
const TCustomDecoder::StreamKind& TCustomDecoder::kAudioKind = kStreamKinds[1];
const TCustomDecoder::StreamKind& TCustomDecoder::kSubtitleKind = kStreamKinds[2];

TCustomDecoder::TCustomDecoder() { UpdateFileInfo(); }

TCustomDecoder::~TCustomDecoder() { TCustomDecoder::CloseFile(); }

bool TCustomDecoder::LoadAVLib(const TPathFileName& path) {
  FFLoader().SetLibraryPath(path);
  if (FFLoader().Load(kLibraries)) return true;
  lastErrMsg_ = FFLoader().LastErrMsg();
  return false;
}

bool TCustomDecoder::AVLibLoaded() const { return FFLoader().Loaded(kLibraries); }

void TCustomDecoder::UnloadAVLib() { FFLoader().Unload(kLibraries); }

void TCustomDecoder::CheckLibsLoaded() const {
  for (const LibraryCheck& check : kLibraryChecks)
    if (!FFLoader().Loaded(check.lib)) throw EEngineError(check.message);
}

void TCustomDecoder::DoErrLog(int avLevel, const std::string& msg) {
  FFLogger().Log(this, AVLevelToLogLevel(avLevel), msg);
  lastErrMsg_ = msg;
}

void TCustomDecoder::DoBeforeFindStreamInfo() {
  if (onBeforeFindStreamInfo_) onBeforeFindStreamInfo_(this, handle_);
}

bool TCustomDecoder::LoadFile(const TPathFileName& fileName, const std::string& formatName) {
  CheckLibsLoaded();
  CloseFile();

  const AVInputFormat* format = nullptr;
  if (!formatName.empty()) {
    format = ff::avformat.av_find_input_format(formatName.c_str());
    if (!format) {
      lastErrMsg_ = "Unknown input format: " + formatName;
      return false;
    }
  }

  if (const std::string refusal = NotAFileOrDeviceRefusal(fileName); !refusal.empty()) {
    DoErrLog(kLevelError, refusal);
    return false;
  }

  handle_ = ff::avformat.avformat_alloc_context();
  if (!handle_) {
    DoErrLog(kLevelError, PrintError(fileName, AVERROR(ENOMEM)));
    return false;
  }
  ownHandle_ = true;
  fileName_ = fileName;
  handle_->flags |= AVFMT_FLAG_NONBLOCK;
  handle_->interrupt_callback = InterruptCallbackStruct();

  // On failure the library frees the context and clears the member, so the
  // CloseFile below has nothing left to free.
  const std::string url = ResolveEngineURL(fileName);
  const int ret = ff::avformat.avformat_open_input(&handle_, url.c_str(), format, nullptr);
  if (ret < 0) {
    DoErrLog(kLevelError, PrintError(fileName, ret));
    CloseFile();
    return false;
  }

  if (onBeforeFindStreamInfo_) {
    try {
      if (triggerEventInMainThread_)
        CallInMainThread([this] { DoBeforeFindStreamInfo(); });
      else
        DoBeforeFindStreamInfo();
    } catch (...) {
      // A half-opened file must not outlive the handler's failure.
      CloseFile();
      throw;
    }
  }

  if (ff::avformat.avformat_find_stream_info(handle_, nullptr) < 0) {
    lastErrMsg_ = fileName + ": could not find codec parameters";
    CloseFile();
    return false;
  }

  UpdateFileInfo();
  forceFormat_ = formatName;
  return true;
}

void TCustomDecoder::CloseFile() {
  forceFormat_.clear();
  if (handle_) {
    // Unbound only when someone unloaded the libraries under an open file;
    // then leaking the context beats calling through a null entry.
    if (ownHandle_ && ff::avformat.avformat_close_input) ff::avformat.avformat_close_input(&handle_);
    handle_ = nullptr;
  }
  ownHandle_ = false;
  fileName_.clear();
  UpdateFileInfo();
}

void TCustomDecoder::SetFileHandle(AVFormatContext* handle) {
  if (handle == handle_) return;
  CheckLibsLoaded();
  CloseFile();
  handle_ = handle;
  ownHandle_ = false;
  UpdateFileInfo();
}

void TCustomDecoder::UpdateFileInfo() {
  fileSize_ = -1;
  streamCount_ = -1;
  programCount_ = -1;
  for (const StreamKind& kind : kStreamKinds) {
    this->*kind.count = -1;
    this->*kind.firstIndex = -1;
  }
  if (!handle_) return;

  // Demuxers that do their own I/O (image2 and the like) have no I/O context.
  const int64_t librarySize = handle_->pb ? ff::avformat.avio_size(handle_->pb) : 0;
  fileSize_ = librarySize;
  if (librarySize <= 0) {
    const int64_t diskSize = GetFileSizeByName(PlainPath(handle_->url));
    if (diskSize >= 0) fileSize_ = diskSize;
  }

  streamCount_ = ClampToInt32(handle_->nb_streams);
  programCount_ = ClampToInt32(handle_->nb_programs);
  for (const StreamKind& kind : kStreamKinds) this->*kind.count = 0;
  for (int32_t i = 0; i < streamCount_; ++i) {
    const int type = handle_->streams[i]->codecpar->codec_type;
    for (const StreamKind& kind : kStreamKinds) {
      if (kind.mediaType != type) continue;
      ++(this->*kind.count);
      if (this->*kind.firstIndex < 0) this->*kind.firstIndex = i;
    }
  }
}

bool TCustomDecoder::RequireFile() {
  if (handle_) return true;
  DoErrLog(kLevelWarning, kFileNotLoaded);
  return false;
}

std::string TCustomDecoder::FileName() {
  if (!RequireFile()) return "";
  return ownHandle_ ? fileName_ : UTF8ToString(handle_->url);
}

std::string TCustomDecoder::FormatName() {
  if (!RequireFile()) return "";
  return handle_->iformat && handle_->iformat->name ? handle_->iformat->name : "";
}

std::string TCustomDecoder::FormatLongName() {
  if (!RequireFile()) return "";
  return handle_->iformat && handle_->iformat->long_name ? handle_->iformat->long_name : "";
}

TFileStreamInfo TCustomDecoder::FileStreamInfo() {
  TFileStreamInfo info;
  if (!RequireFile()) return info;
  info.StartTime = handle_->start_time == AV_NOPTS_VALUE ? -1 : handle_->start_time;
  info.Duration = handle_->duration == AV_NOPTS_VALUE ? -1 : handle_->duration;
  info.BitRate = ClampToInt32(handle_->bit_rate);
  const AVDictionary* md = handle_->metadata;
  info.TimeStamp = CreationTimeSeconds(DictGetValue(md, kCreationTimeTag));
  for (const auto& tag : kMetadataNumberTags<TFileStreamInfo>)
    info.*tag.field = PlainInteger(DictGetValue(md, tag.key));
  for (const auto& tag : kMetadataTextTags<TFileStreamInfo>) info.*tag.field = DictGetValue(md, tag.key);
  return info;
}

const AVStream* TCustomDecoder::SelectStream(int streamIndex, const StreamKind& kind) {
  if (!RequireFile()) return nullptr;
  if (streamIndex < 0) {
    streamIndex = this->*kind.firstIndex;
    if (streamIndex < 0) {
      DoErrLog(kLevelError, std::string("no ") + kind.name + " stream.");
      return nullptr;
    }
  }
  if (streamIndex >= streamCount_) {
    DoErrLog(kLevelError, Format("stream index #%d is invalid.", streamIndex));
    return nullptr;
  }
  const AVStream* st = handle_->streams[streamIndex];
  if (st->codecpar->codec_type != kind.mediaType) {
    DoErrLog(kLevelError, Format("stream #%d is not ", streamIndex) + kind.name + " stream.");
    return nullptr;
  }
  return st;
}

TVideoStreamInfo TCustomDecoder::GetVideoStreamInfo(int streamIndex) {
  TVideoStreamInfo info;
  const AVStream* st = SelectStream(streamIndex, kVideoKind);
  if (!st) return info;
  FillCommon(info, st);
  const AVCodecParameters* par = st->codecpar;
  info.Height = par->height;
  info.Width = par->width;
  const AVRational sar = par->sample_aspect_ratio;
  // IEEE division: a zero height or denominator gives inf or NaN, not a trap.
  info.AspectRatio =
      sar.num == 0 ? 0.0f : float(double(info.Width) * (double(sar.num) / double(sar.den)) / double(info.Height));
  info.PixFmt = par->format;
  const AVRational avg = st->avg_frame_rate;
  info.FrameRate = avg.num != 0 && avg.den != 0 ? avg : st->r_frame_rate;
  info.AttachedPicture = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  info.Rotation = DisplayTurnOf(st).clockwise;
  return info;
}

TAudioStreamInfo TCustomDecoder::GetAudioStreamInfo(int streamIndex) {
  TAudioStreamInfo info;
  const AVStream* st = SelectStream(streamIndex, kAudioKind);
  if (!st) return info;
  FillCommon(info, st);
  const AVCodecParameters* par = st->codecpar;
  info.Channels = par->ch_layout.nb_channels;
  info.SampleRate = par->sample_rate;
  info.SampleFormat = par->format;
  return info;
}

TSubtitleStreamInfo TCustomDecoder::GetSubtitleStreamInfo(int streamIndex) {
  TSubtitleStreamInfo info;
  const AVStream* st = SelectStream(streamIndex, kSubtitleKind);
  if (!st) return info;
  info.Language = DictGetValue(st->metadata, "language");
  info.CodecName = CodecDescription(st->codecpar, false);
  return info;
}

bool TCustomDecoder::IsStreamOfKind(int streamIndex, const StreamKind& kind) {
  if (!RequireFile()) return false;
  if (streamIndex < 0 || streamIndex >= streamCount_) {
    DoErrLog(kLevelError, Format("stream index #%d is invalid.", streamIndex));
    return false;
  }
  return handle_->streams[streamIndex]->codecpar->codec_type == kind.mediaType;
}

bool TCustomDecoder::IsVideoStream(int streamIndex) { return IsStreamOfKind(streamIndex, kVideoKind); }
bool TCustomDecoder::IsAudioStream(int streamIndex) { return IsStreamOfKind(streamIndex, kAudioKind); }
bool TCustomDecoder::IsSubtitleStream(int streamIndex) { return IsStreamOfKind(streamIndex, kSubtitleKind); }
