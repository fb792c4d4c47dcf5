#include "engine/job/ffmpegjob.h"

#include <array>
#include <chrono>
#include <set>
#include <utility>

#include "engine/binding/ffload.h"
#include "engine/job/emptyoutput.h"
#include "engine/services/engineerror.h"
#include "engine/services/fferrors.h"
#include "engine/services/fflog.h"
#include "engine/services/fileutils.h"
#include "engine/services/growarray.h"
#include "engine/services/mainthread.h"

namespace {

constexpr char kUnit[] = "FFmpeg";
constexpr int kTranscoderSwsFlags = SWS_BICUBIC;
constexpr auto kMainThreadWaitSlice = std::chrono::milliseconds(20);

int CheckedMaxFiles(int maxFiles) {
  EngineAssert(maxFiles >= 1 && maxFiles <= TCustomFFmpeg::kMaxFilesLimit, kUnit,
               "AMaxFiles must be between 1 and " + std::to_string(TCustomFFmpeg::kMaxFilesLimit) + ", not " +
                   std::to_string(maxFiles));
  return maxFiles;
}

// The libraries the option contexts need, in the order they are reported.
struct TRequiredLibrary {
  TLibrary lib;
  const char* message;
};
constexpr std::array<TRequiredLibrary, 4> kOptionLibraries = {{
    {avCodec, "LibAVCodec not loaded."},
    {avFormat, "LibAVFormat not loaded."},
    {avUtil, "LibAVUtil not loaded."},
    {swScale, "LibSwScale not loaded."},
}};

const TRequiredLibrary* MissingOptionLibrary() {
  for (const TRequiredLibrary& required : kOptionLibraries)
    if (!FFLoader().Loaded(required.lib)) return &required;
  return nullptr;
}

template <typename T>
void FreeP(T*& pointer) {
  if (pointer && ff::avutil.av_freep) ff::avutil.av_freep(&pointer);
}

void LogQuietly(TObject* sender, TLogLevel level, const std::string& message) {
  try {
    FFLogger().Log(sender, level, message);
  } catch (...) {
    // A failing log must not turn a recorded failure into a lost one.
  }
}

}  // namespace

// ---- TConvertThread ----

TConvertThread::TConvertThread(TCustomFFmpeg* owner, TThreadPriority priority) : FOwner(owner), priority_(priority) {}

TConvertThread::~TConvertThread() { Join(); }

void TConvertThread::Resume() {
  std::lock_guard lock(mutex_);
  if (launched_) return;
  launched_ = true;
  thread_ = std::thread(&TConvertThread::Execute, this);
  threadId_.store(thread_.get_id());
}

bool TConvertThread::Suspended() const {
  std::lock_guard lock(mutex_);
  return !launched_;
}

bool TConvertThread::IsCurrentThread() const { return threadId_.load() == std::this_thread::get_id(); }

void TConvertThread::Join() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    if (IsCurrentThread()) {
      // Only reachable when a job is freed inside its own handler.
      thread_.detach();
      return;
    }
    thread = std::move(thread_);
  }
  thread.join();
}

void TConvertThread::Execute() {
  threadId_.store(std::this_thread::get_id());
  ApplyThreadPriority(priority_);
  if (!FOwner) return;
  FOwner->DoConvert();
  FOwner->FStopEvent.Set();
}

// ---- TCustomFFmpeg: life ----

TCustomFFmpeg::TCustomFFmpeg(int maxFiles) : TJobState(CheckedMaxFiles(maxFiles)) {
  FOutputGates.reserve(size_t(maxFiles));
  for (int i = 0; i < maxFiles; ++i) FOutputGates.push_back(std::make_unique<TInterruptGate>());
  FInputVideoHook = std::make_unique<TFormatConverter>();
  FOutputVideoHook.Converter = std::make_unique<TFormatConverter>();
  ResetOptions();
}

TCustomFFmpeg::~TCustomFFmpeg() {
  StopAndWait();
  try {
    Cleanup();
  } catch (...) {
    // Nothing may leave a destructor; Cleanup records what it can.
  }
}

void TCustomFFmpeg::ResetOptions() {
  // Every plain field already holds its default; only the option contexts
  // need the libraries, and wait for first use when these are not loaded yet.
  if (!FOptionsReady && !MissingOptionLibrary()) {
    InitOptions(FOptions, kTranscoderSwsFlags);
    FOptionsReady = true;
  }
}

TFFOptions& TCustomFFmpeg::Options() {
  if (!FOptionsReady) {
    if (const TRequiredLibrary* missing = MissingOptionLibrary()) throw FFmpegException(missing->message);
    InitOptions(FOptions, kTranscoderSwsFlags);
    FOptionsReady = true;
  }
  return FOptions;
}

TInterruptGate& TCustomFFmpeg::OutputGate(int fileIndex) {
  EngineAssert(fileIndex >= 0 && fileIndex < FMaxFiles, kUnit, "output file index out of range");
  return *FOutputGates[size_t(fileIndex)];
}

std::string TCustomFFmpeg::FatalMessage() const {
  std::lock_guard lock(FFatalLock);
  return FFatalMessage;
}

void TCustomFFmpeg::RecordFatal(const std::string& message) {
  LogQuietly(this, llQuiet, message);
  {
    std::lock_guard lock(FFatalLock);
    FFatalMessage = message;
  }
  FFatalException.store(true);
}

// ---- run ----

TConvertThread* TCustomFFmpeg::StartConvert(bool useThread, TThreadPriority priority) {
  if (FConverting || FTerminated) return nullptr;

  const char* refusal = nullptr;
  if (Fnb_output_files <= 0)
    refusal = "At least one output file must be specified";
  else if (Fnb_input_files == 0)
    refusal = "At least one input file must be specified";
  if (refusal) {
    try {
      Cleanup();
    } catch (const std::exception& e) {
      RecordFatal(e.what());
    }
    RecordFatal(refusal);
    try {
      DoTerminate();
    } catch (const std::exception& e) {
      RecordFatal(e.what());
    } catch (...) {
      RecordFatal("Unknown exception");
    }
    return nullptr;
  }

  FConverting = true;
  FBroken = false;
  FFinished = false;
  FTerminated = false;

  if (!useThread) {
    DoConvert();
    return nullptr;
  }
  std::lock_guard lock(FThreadLock);
  // Reset before the thread exists, so that a wait that begins at once cannot
  // see the signal of the time before the run.
  FStopEvent.Reset();
  FThread = std::make_unique<TConvertThread>(this, priority);
  return FThread.get();
}

void TCustomFFmpeg::DoConvert() {
  const auto step = [this](auto&& body) {
    try {
      body();
    } catch (const std::exception& e) {
      RecordFatal(e.what());
    } catch (...) {
      RecordFatal("Unknown exception");
    }
  };
  step([this] { FFinished = false; });
  step([this] { Transcode(); });
  step([this] {
    std::lock_guard lock(CodecLock());
    CloseEncoderList(FEncoderList);
  });
  step([this] {
    std::lock_guard lock(CodecLock());
    CloseDecoderList(FDecoderList);
  });
  step([this] { Cleanup(); });
  step([this] { DoTerminate(); });
  // Flushes a partial line the libraries left in the log.
  if (ff::avutil.av_log) ff::avutil.av_log(nullptr, AV_LOG_QUIET, "%s", "");
}

void TCustomFFmpeg::DoTerminate() {
  FConverting = false;
  FTerminated = true;
  if (FOnTerminate) FOnTerminate(this);
}

// ---- control ----

bool TCustomFFmpeg::OnJobThread() const {
  if (FTermThreadId.load() == std::this_thread::get_id()) return true;
  return FThread && FThread->IsCurrentThread();
}

void TCustomFFmpeg::WaitForEvent(TManualResetEvent& event) {
  if (!IsMainThread()) {
    event.Wait();
    return;
  }
  while (!event.WaitFor(kMainThreadWaitSlice)) ProcessMessages();
}

void TCustomFFmpeg::Stop(bool waitForStop) {
  FBroken = true;
  {
    std::lock_guard lock(FPauseLock);
    FPaused = false;
  }
  FPauseCv.notify_all();

  TConvertThread* thread = nullptr;
  {
    std::lock_guard lock(FThreadLock);
    thread = FThread.get();
  }
  if (!thread) {
    // An open in progress on whatever thread gives up at its next poll.
    FLastRead = 0;
    return;
  }
  thread->Resume();  // a created thread runs, sees the stop and ends
  if (waitForStop && !OnJobThread()) WaitForEvent(FStopEvent);
}

void TCustomFFmpeg::StopOrTerminate(bool waitForStop) {
  if (FConverting) {
    Stop(waitForStop);
    return;
  }
  if (FTerminated) return;
  {
    std::lock_guard lock(FThreadLock);
    if (!FTermThread.joinable()) {
      FTermEvent.Reset();
      FTermThread = std::thread([this] {
        FTermThreadId.store(std::this_thread::get_id());
        try {
          DoTerminate();
        } catch (const std::exception& e) {
          RecordFatal(e.what());
        } catch (...) {
          RecordFatal("Unknown exception");
        }
        FTermEvent.Set();
      });
    }
  }
  if (waitForStop && !OnJobThread()) WaitForEvent(FTermEvent);
}

void TCustomFFmpeg::Pause() {
  std::lock_guard threadLock(FThreadLock);
  if (!FThread || FThread->Suspended() || !FConverting) return;
  std::lock_guard lock(FPauseLock);
  FPaused = true;
}

void TCustomFFmpeg::Resume() {
  {
    std::lock_guard threadLock(FThreadLock);
    if (!FThread) return;
    if (FThread->Suspended()) {
      FThread->Resume();
      return;
    }
  }
  {
    std::lock_guard lock(FPauseLock);
    FPaused = false;
  }
  FPauseCv.notify_all();
}

void TCustomFFmpeg::WaitWhilePaused() {
  std::unique_lock lock(FPauseLock);
  FPauseCv.wait(lock, [this] { return !FPaused.load() || FBroken.load(); });
}

void TCustomFFmpeg::StopAndWait() {
  Stop(true);
  bool termThread = false;
  {
    std::lock_guard lock(FThreadLock);
    termThread = FTermThread.joinable();
  }
  if (termThread && !OnJobThread()) WaitForEvent(FTermEvent);
  JoinThreads();
}

void TCustomFFmpeg::JoinThreads() {
  // Joined outside the lock: the threads themselves take it to stop.
  TConvertThread* thread = nullptr;
  std::thread termThread;
  {
    std::lock_guard lock(FThreadLock);
    thread = FThread.get();
    termThread = std::move(FTermThread);
  }
  if (thread) thread->Join();
  if (!termThread.joinable()) return;
  if (termThread.get_id() == std::this_thread::get_id())
    termThread.detach();
  else
    termThread.join();
}

// ---- interrupts ----

void TCustomFFmpeg::StartReadTimer() {
  if (ff::avutil.av_gettime_relative) FLastRead = ff::avutil.av_gettime_relative();
}

void TCustomFFmpeg::StopReadTimer() {
  // A stop without a thread stays visible to later phases.
  int64_t last = FLastRead.load();
  while (last != 0 && !FLastRead.compare_exchange_weak(last, INT64_MAX)) {
  }
}

bool TCustomFFmpeg::ReadTimeoutCallback(TObject* sender) {
  if (sender != this) return false;
  const int64_t timeout = FReadTimeout.load();
  if (timeout < 1) return false;
  const int64_t last = FLastRead.load();
  const bool canceled = FBroken.load() || last == 0;
  if (!canceled) {
    if (last == INT64_MAX || !ff::avutil.av_gettime_relative) return false;
    if (ff::avutil.av_gettime_relative() - last <= timeout * 1000) return false;
  }
  LogQuietly(this, llInfo, canceled ? "connecting/reading/writing canceled" : "connecting/reading/writing timeout");
  return true;
}

bool TCustomFFmpeg::BrokenCallback(TObject* sender) { return sender == this && FBroken.load(); }

// ---- clean-up ----

void TCustomFFmpeg::CloseOutputFiles() {
  const bool loaded = ff::avformat.avformat_free_context && ff::avformat.avio_closep;
  // Join-mode slots share one container: each is closed and freed once.
  std::set<AVFormatContext*> closed;
  for (AVFormatContext*& oc : Foutput_files) {
    AVFormatContext* const context = std::exchange(oc, nullptr);
    if (!context || !loaded || !closed.insert(context).second) continue;
    const bool hasFile = context->oformat && !(context->oformat->flags & AVFMT_NOFILE);
    if (hasFile && context->pb) {
      const std::string url = context->url ? context->url : "";
      const int ret = ff::avformat.avio_closep(&context->pb);
      // A failed flush leaves a truncated file, which must not pass as done.
      if (ret < 0 && !FFatalException) RecordFatal(PrintError(url, ret));
      RemoveLeftover(context, url);
    }
    FOutputTraces.erase(context);
    FPacketsWritten.erase(context);
    ff::avformat.avformat_free_context(context);
  }
}

void TCustomFFmpeg::RemoveLeftover(const AVFormatContext* context, const std::string& url) {
  const auto trace = FOutputTraces.find(context);
  // A container the job did not open itself goes only when it stayed empty.
  if (trace == FOutputTraces.end()) {
    DeleteIfEmptyRegularFile(LocalPathOfOutput(url));
    return;
  }
  const TCreatedOutput& created = trace->second.created;
  const auto written = FPacketsWritten.find(context);
  const bool holdsMedia = written != FPacketsWritten.end() && written->second > 0;
  const bool keep = holdsMedia && !FFatalException && GetFileSizeByName(created.path) > 0;
  // Never an input, whatever happened to the names since the open.
  if (keep || InputIndexOf(FileIdentityOf(created.path)) >= 0) return;
  if (RemoveCreatedOutput(created))
    LogQuietly(this, llInfo, "Removed the unfinished output file " + trace->second.name);
}

void TCustomFFmpeg::Cleanup() {
  {
    std::lock_guard lock(CodecLock());
    CloseEncoderList(FEncoderList);
    CloseDecoderList(FDecoderList);
  }
  CloseOutputFiles();
  for (size_t f = 0; f < Foutput_streams_for_file.size(); ++f)
    ClearArray(Foutput_streams_for_file[f], Fnb_output_streams_for_file[f]);
  Fnb_output_files = 0;

  Finput_files.clear();
  for (size_t f = 0; f < Finput_files_ts_scale.size(); ++f)
    ClearArray(Finput_files_ts_scale[f], Fnb_input_files_ts_scale[f]);
  Fnb_input_files = 0;

  Fintra_matrix = {};
  Finter_matrix = {};
  if (Fvstats_file) std::fclose(std::exchange(Fvstats_file, nullptr));
  Fvstats_filename.clear();
  ClearArray(Fstreamid_map, Fnb_streamid_map);
  ClearArray(Finput_codecs, Fnb_input_codecs);
  ClearArray(Fstream_maps, Fnb_stream_maps);
  ClearArray(Fmeta_data_maps, Fnb_meta_data_maps);
  ClearArray(Fchapter_maps, Fnb_chapter_maps);
  ClearArray(Finput_streams, Fnb_input_streams);
  Fvideo_codec_name.clear();
  Faudio_codec_name.clear();
  Fsubtitle_codec_name.clear();
  Fdata_codec_name.clear();
  Fvideo_standard.clear();
  FreeP(Faudio_buf);
  FreeP(Faudio_out);
  FreeP(Finput_tmp);
  FreeP(Fsamples);
  Fallocated_audio_buf_size = Fallocated_audio_out_size = Fsamples_size = 0;
  FreeP(Fbit_buffer);
  Fvideo_rc_override_string.clear();
  if (FOptionsReady) {
    UninitOptions(FOptions);
    FOptionsReady = false;
  }
  if (Fmetadata && ff::avutil.av_dict_free) ff::avutil.av_dict_free(&Fmetadata);
  FrameHookRelease(FFirstHook);
  ResetPostHookContext(FOutputVideoHook);
}
