#include "engine/encoder/ffencoder.h"

#include <charconv>
#include <chrono>
#include <utility>
#include <vector>

#include "engine/binding/ffload.h"
#include "engine/encoder/optiontext.h"
#include "engine/services/engineerror.h"
#include "engine/services/fflog.h"
#include "engine/services/mainthread.h"

namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(5);

// The tasks whose thread waits on a handler running on this thread (or runs
// inline under it): a stop from such a handler must not wait for them.
struct TWaitingTask {
  const TCustomEncoder* encoder;
  const TFFmpeg* task;
};
thread_local std::vector<TWaitingTask> tWaitingTasks;

class TWaitingScope {
 public:
  TWaitingScope(const TCustomEncoder* encoder, const TFFmpeg* task) { tWaitingTasks.push_back({encoder, task}); }
  ~TWaitingScope() { tWaitingTasks.pop_back(); }
  TWaitingScope(const TWaitingScope&) = delete;
  TWaitingScope& operator=(const TWaitingScope&) = delete;
};

bool IsWaitingHere(const TCustomEncoder* encoder, const TFFmpeg* task) {
  for (const TWaitingTask& waiting : tWaitingTasks)
    if (waiting.encoder == encoder && (!task || waiting.task == task)) return true;
  return false;
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

template <typename T>
T NumberOr(const std::string& text, T fallback) {
  const std::string trimmed = Trim(text);
  T value{};
  const char* end = trimmed.data() + trimmed.size();
  const auto [ptr, ec] = std::from_chars(trimmed.data(), end, value);
  return (ec == std::errc() && ptr == end && !trimmed.empty()) ? value : fallback;
}

void AppendLine(std::string& text, const TOptionLine& line) {
  if (!text.empty()) text += '\n';
  text += line.Name + "=" + line.Value;
}

// Keys of the text form of an output record that set its fields.
struct TOutputKey {
  const char* key;
  void (*apply)(TOutputOptions& options, const std::string& value);
};
bool FlagOf(const std::string& value) { return value != "0"; }
const TOutputKey kOutputKeys[] = {
    {"audiohook", [](TOutputOptions& o, const std::string& v) { o.AudioHook = FlagOf(v); }},
    {"videoinputhook", [](TOutputOptions& o, const std::string& v) { o.VideoInputHook = FlagOf(v); }},
    {"videooutputhook", [](TOutputOptions& o, const std::string& v) { o.VideoOutputHook = FlagOf(v); }},
    {"frameinputhook", [](TOutputOptions& o, const std::string& v) { o.FrameInputHook = FlagOf(v); }},
    {"frameoutputhook", [](TOutputOptions& o, const std::string& v) { o.FrameOutputHook = FlagOf(v); }},
    {"join", [](TOutputOptions& o, const std::string& v) { o.Join = FlagOf(v); }},
    {"videohookbitspixel",
     [](TOutputOptions& o, const std::string& v) { o.VideoHookBitsPixel = NumberOr<int32_t>(v, 24); }},
    {"timestart", [](TOutputOptions& o, const std::string& v) { o.TimeStart = NumberOr<int64_t>(v, kNoTime); }},
    {"timelength", [](TOutputOptions& o, const std::string& v) { o.TimeLength = NumberOr<int64_t>(v, kNoTime); }},
};

TInputOptions InputOptionsOfText(const std::string& text) {
  TInputOptions options;
  for (const TOptionLine& line : ParseOptionText(text)) {
    if (LowerOptionName(line.Name) == "timestart")
      options.TimeStart = NumberOr<int64_t>(line.Value, kNoTime);
    else
      AppendLine(options.ExtOptions, line);
  }
  return options;
}

TOutputOptions OutputOptionsOfText(const std::string& text) {
  TOutputOptions options;
  for (const TOptionLine& line : ParseOptionText(text)) {
    const std::string key = LowerOptionName(line.Name);
    const TOutputKey* match = nullptr;
    for (const TOutputKey& k : kOutputKeys)
      if (key == k.key) match = &k;
    if (match)
      match->apply(options, line.Value);
    else
      AppendLine(options.ExtOptions, line);
  }
  return options;
}

void LogHandlerError(TObject* sender, const char* event, const std::string& message) {
  try {
    FFLogger().Log(sender, llError, std::string("Exception in ") + event + ": " + message);
  } catch (...) {
  }
}

}  // namespace

// ---- life ----

TCustomEncoder::TCustomEncoder() : FDecoder(std::make_unique<TFFDecoder>()), FToken(std::make_shared<TEncoderToken>()) {
  FToken->Encoder = this;
}

TCustomEncoder::~TCustomEncoder() { ShutdownTasks(); }

void TCustomEncoder::ShutdownTasks() {
  FDestroying = true;
  {
    std::lock_guard lock(FToken->Lock);
    FToken->Encoder = nullptr;
  }
  std::vector<std::unique_ptr<TFFmpeg>> tasks;
  {
    std::lock_guard lock(FTerminateLock);
    FPendingTasks = 0;
    tasks = FFFmpegList.TakeAll();
  }
  for (auto& task : tasks) task->StopOrTerminate(false);
  FreeTasks(std::move(tasks));
  {
    std::lock_guard lock(FQueueLock);
    FQuitDelivery = true;
  }
  FQueueCv.notify_all();
  if (FDeliveryThread.joinable()) {
    if (FDeliveryThread.get_id() == std::this_thread::get_id())
      FDeliveryThread.detach();  // freed inside its own handler: a caller error, kept from crashing here
    else
      FDeliveryThread.join();
  }
}

void TCustomEncoder::FreeTasks(std::vector<std::unique_ptr<TFFmpeg>> tasks) {
  // Each task's destructor stops it and waits for its threads (pumping on
  // the main thread) before anything of it goes.
  for (auto& task : tasks) task.reset();
}

bool TCustomEncoder::LoadAVLib(const TPathFileName& path) {
  FFLoader().SetLibraryPath(path);
  if (FFLoader().Load(TLibraries::All())) return true;
  FLastErrMsg = FFLoader().LastErrMsg();
  return false;
}

bool TCustomEncoder::AVLibLoaded() const { return FFLoader().Loaded(TLibraries::All()); }

void TCustomEncoder::UnloadAVLib() { FFLoader().Unload(TLibraries::All()); }

// ---- properties ----

void TCustomEncoder::SetPreview(bool value) {
  FPreview = value;
  std::lock_guard lock(FTerminateLock);
  FFFmpegList.SetPreview(value);
}

void TCustomEncoder::SetPreviewBitmap(bool value) {
  FPreviewBitmap = value;
  std::lock_guard lock(FTerminateLock);
  FFFmpegList.SetPreviewBitmap(value);
}

void TCustomEncoder::SetProgressInterval(int milliseconds) { FProgressInterval = milliseconds < 101 ? 100 : milliseconds; }

// ---- building tasks ----

void TCustomEncoder::CheckNotWorking(const char* operation) const {
  if (FWorking) throw EEngineError(std::string("Cannot ") + operation + " while working.");
}

std::unique_ptr<TFFmpeg> TCustomEncoder::NewTask() {
  if (FTaskFactory) return FTaskFactory(FCustomMaxFiles);
  return std::make_unique<TFFmpeg>(FCustomMaxFiles);
}

void TCustomEncoder::PrepareTask(TFFmpeg& task) {
  task.HaltOnInvalidOption = HaltOnInvalidOption;
  task.JobSetField("verbose", [&] { task.SetVerbose(Verbose); });
  SetPostHook(task, phPreview, FPreview);
  SetPostHook(task, phBitmap, FPreviewBitmap);
  task.FOnBeforeFindStreamInfo = [this](TObject* sender, AVFormatContext* context) {
    DoBeforeFindStreamInfo(sender, context);
  };
  task.FOnPreviewBitmap = [this, t = &task](TObject*, TBitmap& bitmap, int frameNumber, int64_t pts) {
    DoPreviewBitmap(t, bitmap, frameNumber, pts);
  };
}

void TCustomEncoder::WireRunEvents(TFFmpeg& task) {
  task.FOnProgress = [this, t = &task](TObject*, int fileIndex, int frameNumber, int fps, float quality, float bitRate,
                                       int64_t currentSize, int64_t currentDuration, int64_t totalDuration) {
    DoProgress(t, fileIndex, frameNumber, fps, quality, bitRate, currentSize, currentDuration, totalDuration);
  };
  task.FOnTerminate = [this, t = &task](TObject*) { DoTerminate(t); };
}

void TCustomEncoder::WireHooks(TFFmpeg& task, const TOutputOptions& options) {
  TFFmpeg* const t = &task;
  if (options.AudioHook)
    task.FOnAudioHook = [this, t](TObject*, int64_t pts, uint8_t* sample, int size, int rate, int channels,
                                  AVSampleFormat format) { DoAudioHook(t, pts, sample, size, rate, channels, format); };
  if (options.VideoInputHook)
    task.FOnInputVideoHook = [this, t](TObject*, TBitmap& bitmap, int frame, int64_t pts, bool& update,
                                       bool& stopHook) { DoInputVideoHook(t, bitmap, frame, pts, update, stopHook); };
  if (options.VideoOutputHook)
    task.FOnOutputVideoHook = [this, t](TObject*, TBitmap& bitmap, int frame, int64_t pts, bool& update,
                                        bool& stopHook) { DoOutputVideoHook(t, bitmap, frame, pts, update, stopHook); };
  if (options.FrameInputHook)
    task.FOnInputFrameHook = [this, t](TObject*, const TAVPicture& picture, AVPixelFormat pixFmt, int frame, int width,
                                       int height, int64_t pts) {
      DoInputFrameHook(t, picture, pixFmt, frame, width, height, pts);
    };
  if (options.FrameOutputHook)
    task.FOnOutputFrameHook = [this, t](TObject*, const TAVPicture& picture, AVPixelFormat pixFmt, int frame,
                                        int width, int height, int64_t pts) {
      DoOutputFrameHook(t, picture, pixFmt, frame, width, height, pts);
    };
}

TFFmpeg* TCustomEncoder::TaskOrFail(int taskIndex) {
  std::lock_guard lock(FTerminateLock);
  if (taskIndex >= 0 && taskIndex < FFFmpegList.Count()) return FFFmpegList.GetItem(taskIndex);
  FLastErrMsg = "Invalid task index " + std::to_string(taskIndex);
  return nullptr;
}

bool TCustomEncoder::OpenInput(TFFmpeg& task, const TPathFileName& fileName, PInputOptions options) {
  const int slot = task.nb_input_files();
  try {
    if (options) {
      if (options->FileName.empty()) options->FileName = fileName;
      task.SetInputOptions(slot, *options);
      task.ApplyInputRecord(*options);
    } else {
      task.ClearInputOptions(slot);
    }
    task.SetReadTimeout(ReadTimeout);
    if (!task.JobOpenInputFile(fileName)) {
      task.ClearInputOptions(slot);
      return false;
    }
  } catch (...) {
    task.ClearInputOptions(slot);
    throw;
  }
  task.AdoptInput(slot);
  return true;
}

int TCustomEncoder::AddTask(const TPathFileName& fileName, PInputOptions options) {
  CheckNotWorking("AddTask");
  if (FCustomMaxFiles < 1 || FCustomMaxFiles > TCustomFFmpeg::kMaxFilesLimit) {
    FLastErrMsg = "CustomMaxFiles must be between 1 and " + std::to_string(TCustomFFmpeg::kMaxFilesLimit) + ", not " +
                  std::to_string(FCustomMaxFiles);
    return -1;
  }
  std::unique_ptr<TFFmpeg> task;
  try {
    task = NewTask();
    PrepareTask(*task);
    if (!OpenInput(*task, fileName, options)) {
      FLastErrMsg = task->LastErrMsg();
      return -1;
    }
    WireRunEvents(*task);
    std::lock_guard lock(FTerminateLock);
    return FFFmpegList.Add(std::move(task));
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
    return -1;
  }
}

int TCustomEncoder::AddTask(const TPathFileName& fileName, const std::string& extOptions) {
  TInputOptions options = InputOptionsOfText(extOptions);
  return AddTask(fileName, &options);
}

bool TCustomEncoder::AddInputFile(int taskIndex, const TPathFileName& fileName, PInputOptions options) {
  CheckNotWorking("AddInputFile");
  TFFmpeg* const task = TaskOrFail(taskIndex);
  if (!task) return false;
  if (task->nb_input_files() >= task->FMaxFiles) {
    FLastErrMsg = "max input files " + std::to_string(task->FMaxFiles) + " reached";
    return false;
  }
  try {
    task->HaltOnInvalidOption = HaltOnInvalidOption;
    if (OpenInput(*task, fileName, options)) return true;
    FLastErrMsg = task->LastErrMsg();
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
  }
  return false;
}

bool TCustomEncoder::AddInputFile(int taskIndex, const TPathFileName& fileName, const std::string& extOptions) {
  TInputOptions options = InputOptionsOfText(extOptions);
  return AddInputFile(taskIndex, fileName, &options);
}

bool TCustomEncoder::SetOutputFile(int taskIndex, const TPathFileName& fileName, POutputOptions options) {
  CheckNotWorking("SetOutputFile");
  TFFmpeg* const task = TaskOrFail(taskIndex);
  if (!task) return false;
  if (task->nb_output_files() >= task->FMaxFiles) {
    FLastErrMsg = "max output files " + std::to_string(task->FMaxFiles) + " reached";
    return false;
  }
  const int slot = task->nb_output_files();
  try {
    task->HaltOnInvalidOption = HaltOnInvalidOption;
    TPendingStreamOptions pending;
    bool join = false;
    if (options) {
      if (options->FileName.empty()) options->FileName = fileName;
      task->SetOutputOptions(slot, *options);
      pending = task->ApplyOutputRecord(*options);
      WireHooks(*task, *options);
      join = options->Join;
    } else {
      task->ClearOutputOptions(slot);
    }
    task->SetReadTimeout(ReadTimeout);
    if (task->JobOpenOutputFile(fileName, join) < 0) {
      FLastErrMsg = task->LastErrMsg();
      task->ClearOutputOptions(slot);
      return false;
    }
    if (options) {
      task->ApplyStreamLines(*options, pending);
      if (join) task->JobComputeJoinDuration();
    }
    return true;
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
    task->ClearOutputOptions(slot);
    return false;
  }
}

bool TCustomEncoder::SetOutputFile(int taskIndex, const TPathFileName& fileName, const std::string& extOptions) {
  TOutputOptions options = OutputOptionsOfText(extOptions);
  return SetOutputFile(taskIndex, fileName, &options);
}

void TCustomEncoder::ClearTasks() {
  if (FWorking && !FTerminated) throw EEngineError("Cannot ClearTasks while working.");
  std::vector<std::unique_ptr<TFFmpeg>> tasks;
  {
    std::lock_guard lock(FTerminateLock);
    tasks = FFFmpegList.TakeAll();
    FCompleteTasks = 0;
    FCurrentTask = -1;
    FPendingTasks = 0;
    FBatchSize = 0;
    FThreadMode = false;
    FTerminated = false;
    FWorking = false;
    FPaused = false;
  }
  FLastErrMsg.clear();
  FreeTasks(std::move(tasks));
}

void TCustomEncoder::Exchange(int taskIndex1, int taskIndex2) {
  CheckNotWorking("Exchange");
  std::lock_guard lock(FTerminateLock);
  FFFmpegList.Exchange(taskIndex1, taskIndex2);
}

void TCustomEncoder::RemoveTask(int taskIndex) {
  CheckNotWorking("RemoveTask");
  std::vector<std::unique_ptr<TFFmpeg>> removed;
  {
    std::lock_guard lock(FTerminateLock);
    removed.push_back(FFFmpegList.Extract(taskIndex));
  }
  FreeTasks(std::move(removed));
}

int TCustomEncoder::GetTaskIndex(const TFFmpeg* task) const {
  std::lock_guard lock(FTerminateLock);
  return FFFmpegList.IndexOf(task);
}

int TCustomEncoder::TasksCount() const {
  std::lock_guard lock(FTerminateLock);
  return FFFmpegList.Count();
}

TFFmpeg* TCustomEncoder::Task(int taskIndex) const {
  std::lock_guard lock(FTerminateLock);
  return taskIndex >= 0 && taskIndex < FFFmpegList.Count() ? FFFmpegList.GetItem(taskIndex) : nullptr;
}

int TCustomEncoder::IndexOfTask(const TFFmpeg* task) {
  std::lock_guard lock(FTerminateLock);
  return FFFmpegList.IndexOf(task);
}

// ---- running ----

void TCustomEncoder::Start(int threadCount) {
  CheckNotWorking("StartTask");
  {
    std::lock_guard lock(FTerminateLock);
    FCompleteTasks = 0;
    FCurrentTask = 0;
    FBatchSize = FPendingTasks = FFFmpegList.Count();
    FThreadCount = threadCount;
    FThreadMode = threadCount > 0;
    FRoute = !FThreadMode ? TRoute::Inline
             : FTriggerEventInMainThread ? TRoute::MainThread
                                         : TRoute::DeliveryThread;
    FTerminated = false;
    FPaused = false;
    FWorking = true;
    if (FBatchSize == 0) {
      AllDone();  // an empty batch ends at once
    } else if (FThreadMode) {
      for (int i = 0; i < threadCount && FPendingTasks > 0; ++i) StartNextTask();
    }
  }
  if (!FThreadMode) RunInline();
}

void TCustomEncoder::StartNextTask() {
  if (FPendingTasks <= 0) return;
  --FPendingTasks;
  TFFmpeg* const task = FFFmpegList.GetItem(FCurrentTask++);
  task->ReportInterval = int64_t(FProgressInterval.load()) * 1000;
  // A refused start reports inside this call, re-entering the lock.
  if (TConvertThread* thread = task->StartConvert(true, ThreadPriority)) {
    thread->Resume();
    if (FPaused) task->Pause();
  }
}

void TCustomEncoder::RunInline() {
  for (;;) {
    TFFmpeg* task = nullptr;
    {
      std::lock_guard lock(FTerminateLock);
      if (FPendingTasks <= 0) break;
      --FPendingTasks;
      task = FFFmpegList.GetItem(FCurrentTask++);
      task->ReportInterval = int64_t(FProgressInterval.load()) * 1000;
    }
    {
      TWaitingScope waiting(this, task);
      task->StartConvert(false, ThreadPriority);
    }
    // Reports go out only once the run is off the stack, so a handler may
    // free the tasks.
    while (DeliverNext()) {
    }
  }
  // After a stop, tasks that never ran report from threads of their own.
  while (!BatchDelivered()) {
    if (DeliverNext()) continue;
    if (IsMainThread()) ProcessMessages();
    std::unique_lock lock(FQueueLock);
    FQueueCv.wait_for(lock, kWaitSlice, [this] { return !FReports.empty(); });
  }
}

void TCustomEncoder::Pause() {
  if (!FWorking || FPaused) return;
  std::lock_guard lock(FTerminateLock);
  FFFmpegList.PauseAll();
  FPaused = true;
}

void TCustomEncoder::Resume() {
  if (!FWorking || !FPaused) return;
  std::lock_guard lock(FTerminateLock);
  FFFmpegList.ResumeAll();
  FPaused = false;
}

void TCustomEncoder::Stop(bool waitForStop) {
  std::vector<TFFmpeg*> tasks;
  {
    std::lock_guard lock(FTerminateLock);
    FPendingTasks = 0;
    if (!FWorking) return;
    for (int i = 0; i < FFFmpegList.Count(); ++i) tasks.push_back(FFFmpegList.GetItem(i));
    FPaused = false;
  }
  // Stopped outside the lock: the tasks take it to report.
  for (TFFmpeg* task : tasks) task->StopOrTerminate(waitForStop && !IsWaitingHere(this, task));
  if (!waitForStop || !IsMainThread() || !FThreadMode || IsWaitingHere(this, nullptr)) return;
  while (!BatchDelivered()) {
    ProcessMessages();
    std::unique_lock lock(FQueueLock);
    FQueueCv.wait_for(lock, kWaitSlice);
  }
}

// ---- terminations ----

void TCustomEncoder::DoTerminate(TFFmpeg* task) {
  if (FDestroying) return;
  std::lock_guard lock(FTerminateLock);
  if (!FWorking || FTerminated) return;
  const int index = FFFmpegList.IndexOf(task);
  if (index < 0) return;
  Enqueue({index, task->Finished(), task->FatalException(), task->FatalMessage()});
  ++FCompleteTasks;
  if (FPendingTasks <= 0) {
    if (FCompleteTasks >= FBatchSize) AllDone();
  } else if (FThreadMode) {
    StartNextTask();
  }
}

void TCustomEncoder::AllDone() {
  FTerminated = true;
  Enqueue({-1, true, false, ""});
}

void TCustomEncoder::Enqueue(TTerminateInfo info) {
  std::lock_guard lock(FQueueLock);
  ++FUndelivered;
  switch (FRoute) {
    case TRoute::MainThread:
      PostToMainThread([token = FToken, info = std::move(info)] {
        std::lock_guard tokenLock(token->Lock);
        TCustomEncoder* const encoder = token->Encoder;
        if (!encoder) return;
        {
          std::lock_guard queueLock(encoder->FQueueLock);
          --encoder->FUndelivered;
        }
        encoder->FQueueCv.notify_all();
        encoder->FireTerminate(info);
      });
      return;
    case TRoute::DeliveryThread:
      FReports.push_back(std::move(info));
      if (!FDeliveryThread.joinable()) FDeliveryThread = std::thread(&TCustomEncoder::DeliveryThreadLoop, this);
      break;
    case TRoute::Inline:
      FReports.push_back(std::move(info));
      break;
  }
  FQueueCv.notify_all();
}

bool TCustomEncoder::DeliverNext() {
  TTerminateInfo info;
  {
    std::lock_guard lock(FQueueLock);
    if (FReports.empty()) return false;
    info = std::move(FReports.front());
    FReports.pop_front();
    --FUndelivered;
  }
  FQueueCv.notify_all();
  FireTerminate(info);
  return true;
}

void TCustomEncoder::DeliveryThreadLoop() {
  for (;;) {
    TTerminateInfo info;
    {
      std::unique_lock lock(FQueueLock);
      FQueueCv.wait(lock, [this] { return FQuitDelivery || !FReports.empty(); });
      if (FQuitDelivery) return;
      info = std::move(FReports.front());
      FReports.pop_front();
    }
    FireTerminate(info);
    {
      std::lock_guard lock(FQueueLock);
      --FUndelivered;
    }
    FQueueCv.notify_all();
  }
}

bool TCustomEncoder::BatchDelivered() {
  // A handler may have cleared the batch meanwhile.
  if (FWorking && !FTerminated) return false;
  std::lock_guard lock(FQueueLock);
  return FUndelivered == 0;
}

void TCustomEncoder::FireTerminate(const TTerminateInfo& info) {
  if (FDestroying || !OnTerminate) return;
  try {
    OnTerminate(this, info);
  } catch (const std::exception& e) {
    LogHandlerError(this, "OnTerminate", e.what());
  } catch (...) {
    LogHandlerError(this, "OnTerminate", "Unknown exception");
  }
}

// ---- synchronous events ----

void TCustomEncoder::CallSynchronously(TFFmpeg* task, std::mutex& directLock, const std::function<void()>& handler) {
  if (FTriggerEventInMainThread) {
    // A record per call and no lock of ours: the main thread may meanwhile
    // handle other tasks' events or stop the batch.
    CallInMainThread([&] {
      TWaitingScope waiting(this, task);
      handler();
    });
    return;
  }
  std::lock_guard lock(directLock);
  TWaitingScope waiting(this, task);
  handler();
}

void TCustomEncoder::DoProgress(TFFmpeg* task, int fileIndex, int frameNumber, int fps, float quality, float bitRate,
                                int64_t currentSize, int64_t currentDuration, int64_t totalDuration) {
  if (FDestroying || !OnProgress) return;
  const TProgressInfo info{IndexOfTask(task), fileIndex,   frameNumber,     fps,          quality,
                           bitRate,           currentSize, currentDuration, totalDuration};
  CallSynchronously(task, FProgressLock, [&] {
    if (!FDestroying && OnProgress) OnProgress(this, info);
  });
}

void TCustomEncoder::DoPreviewBitmap(TFFmpeg* task, TBitmap& bitmap, int frameNumber, int64_t pts) {
  if (FDestroying || !OnPreviewBitmap) return;
  TPreviewInfo info{IndexOfTask(task), &bitmap, frameNumber, pts};
  CallSynchronously(task, FPreviewLock, [&] {
    if (!FDestroying && OnPreviewBitmap) OnPreviewBitmap(this, info);
  });
}

void TCustomEncoder::DoBeforeFindStreamInfo(TObject* sender, AVFormatContext* context) {
  if (FDestroying || !OnBeforeFindStreamInfo) return;
  CallSynchronously(dynamic_cast<TFFmpeg*>(sender), FFindStreamLock, [&] {
    if (!FDestroying && OnBeforeFindStreamInfo) OnBeforeFindStreamInfo(sender, context);
  });
}

// ---- hooks, on the task's thread ----

void TCustomEncoder::RunVideoHook(const TVideoHookEvent& handler, TFFmpeg* task, TBitmap& bitmap, int frameNumber,
                                  int64_t pts, bool& update, bool& stopHook) {
  if (FDestroying || !handler) return;
  std::lock_guard lock(FVideoHookLock);
  THookInfo info{IndexOfTask(task), &bitmap, frameNumber, pts, update, stopHook};
  handler(this, info);
  update = info.Update;
  stopHook = info.StopHook;
}

void TCustomEncoder::RunFrameHook(const TFrameHookEvent& handler, TFFmpeg* task, const TAVPicture& picture,
                                  AVPixelFormat pixFmt, int frameNumber, int width, int height, int64_t pts) {
  if (FDestroying || !handler) return;
  std::lock_guard lock(FFrameHookLock);
  TFrameHookInfo info{IndexOfTask(task), frameNumber, &picture, pixFmt, width, height, pts};
  handler(this, info);
}

void TCustomEncoder::DoInputVideoHook(TFFmpeg* task, TBitmap& bitmap, int frameNumber, int64_t pts, bool& update,
                                      bool& stopHook) {
  RunVideoHook(OnInputVideoHook, task, bitmap, frameNumber, pts, update, stopHook);
}

void TCustomEncoder::DoOutputVideoHook(TFFmpeg* task, TBitmap& bitmap, int frameNumber, int64_t pts, bool& update,
                                       bool& stopHook) {
  RunVideoHook(OnOutputVideoHook, task, bitmap, frameNumber, pts, update, stopHook);
}

void TCustomEncoder::DoInputFrameHook(TFFmpeg* task, const TAVPicture& picture, AVPixelFormat pixFmt,
                                      int frameNumber, int width, int height, int64_t pts) {
  RunFrameHook(OnInputFrameHook, task, picture, pixFmt, frameNumber, width, height, pts);
}

void TCustomEncoder::DoOutputFrameHook(TFFmpeg* task, const TAVPicture& picture, AVPixelFormat pixFmt,
                                       int frameNumber, int width, int height, int64_t pts) {
  RunFrameHook(OnOutputFrameHook, task, picture, pixFmt, frameNumber, width, height, pts);
}

void TCustomEncoder::DoAudioHook(TFFmpeg* task, int64_t pts, uint8_t* sample, int size, int sampleRate, int channels,
                                 AVSampleFormat sampleFormat) {
  if (FDestroying || !OnAudioHook) return;
  std::lock_guard lock(FAudioHookLock);
  OnAudioHook(this, IndexOfTask(task), pts, sample, size, sampleRate, channels, sampleFormat);
}
