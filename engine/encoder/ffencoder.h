// The encoder component: a list of conversion tasks built from the caller's
// option records or texts, run one after another inside Start or side by side
// on their own threads, with the tasks' events handed on as the component's.
//
// Delivery: progress, preview and before-find-stream-info calls reach the
// main thread synchronously (the task waits); terminations are reports in one
// ordered queue per encoder, one per task and then the all-done report (task
// index -1), always last. With TriggerEventInMainThread they are posted to the
// main thread, without it an encoder-owned thread delivers them; Start(0)
// delivers them itself before it returns. Hook events run on the task's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/decoder/ffdecoder.h"
#include "engine/encoder/encoderoptions.h"
#include "engine/encoder/fftask.h"
#include "engine/picture/bitmap.h"
#include "engine/picture/formatconverter.h"
#include "engine/services/ffbasecomponent.h"
#include "engine/services/threadpriority.h"

struct TProgressInfo {
  int32_t TaskIndex = 0;
  int32_t FileIndex = 0;
  int32_t FrameNumber = 0;
  int32_t FPS = 0;
  float Quality = 0;
  float BitRate = 0;
  int64_t CurrentSize = 0;
  int64_t CurrentDuration = 0;
  int64_t TotalDuration = -1;  // -1 when unknown
};
using PProgressInfo = TProgressInfo*;

struct TTerminateInfo {
  int32_t TaskIndex = 0;  // -1: every task has ended
  bool Finished = false;
  bool Exception = false;
  std::string ExceptionMsg;
};

struct TPreviewInfo {
  int32_t TaskIndex = 0;
  TBitmap* Bitmap = nullptr;
  int32_t FrameNumber = 0;
  int64_t PTS = 0;
};

struct THookInfo {
  int32_t TaskIndex = 0;
  TBitmap* Bitmap = nullptr;
  int32_t FrameNumber = 0;
  int64_t PTS = 0;
  bool Update = false;    // in-out: write the bitmap back into the picture
  bool StopHook = false;  // in-out: no more calls of this hook for the task
};
using PHookInfo = THookInfo*;

struct TFrameHookInfo {
  int32_t TaskIndex = 0;
  int32_t FrameNumber = 0;
  const TAVPicture* Picture = nullptr;
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  int32_t Width = 0;
  int32_t Height = 0;
  int64_t PTS = 0;
};
using PFrameHookInfo = TFrameHookInfo*;

class TCustomEncoder;

// Queued reports carry this; the encoder's destructor empties it, so that a
// report still queued when the encoder goes is dropped.
struct TEncoderToken {
  std::recursive_mutex Lock;
  TCustomEncoder* Encoder = nullptr;
};

class TCustomEncoder : public TFFBaseComponent {
 public:
  using TProgressEvent = std::function<void(TObject* sender, const TProgressInfo& info)>;
  using TTerminateEvent = std::function<void(TObject* sender, const TTerminateInfo& info)>;
  using TPreviewBitmapEvent = std::function<void(TObject* sender, TPreviewInfo& info)>;
  using TVideoHookEvent = std::function<void(TObject* sender, THookInfo& info)>;
  using TFrameHookEvent = std::function<void(TObject* sender, TFrameHookInfo& info)>;
  using TAudioHookEvent = std::function<void(TObject* sender, int taskIndex, int64_t pts, uint8_t* sample, int size,
                                             int sampleRate, int channels, AVSampleFormat sampleFormat)>;
  // Makes the encoder's tasks; tests replace it with scripted tasks.
  using TTaskFactory = std::function<std::unique_ptr<TFFmpeg>(int maxFiles)>;

  TCustomEncoder();
  // Stops and frees every task (waiting for its threads, pumping on the main
  // thread); reports still queued are dropped and no handler runs afterwards.
  // A derived class calls ShutdownTasks() in its own destructor, since the
  // tasks call its dispatchers until then.
  ~TCustomEncoder() override;
  TCustomEncoder(const TCustomEncoder&) = delete;
  TCustomEncoder& operator=(const TCustomEncoder&) = delete;

  std::string ComponentName() const override { return "CustomEncoder"; }

  // ---- libraries ----
  bool LoadAVLib(const TPathFileName& path);
  bool AVLibLoaded() const;
  void UnloadAVLib();

  // ---- tasks ----
  // The new task's index, or -1 with LastErrMsg. A record with an empty
  // FileName gets fileName written into it.
  int AddTask(const TPathFileName& fileName, PInputOptions options = nullptr);
  int AddTask(const TPathFileName& fileName, const std::string& extOptions);
  bool AddInputFile(int taskIndex, const TPathFileName& fileName, PInputOptions options = nullptr);
  bool AddInputFile(int taskIndex, const TPathFileName& fileName, const std::string& extOptions);
  bool SetOutputFile(int taskIndex, const TPathFileName& fileName, POutputOptions options = nullptr);
  bool SetOutputFile(int taskIndex, const TPathFileName& fileName, const std::string& extOptions);
  // Throws EEngineError "Cannot ClearTasks while working." while a batch runs.
  void ClearTasks();
  // Out-of-range indexes throw std::out_of_range.
  void Exchange(int taskIndex1, int taskIndex2);
  void RemoveTask(int taskIndex);
  int GetTaskIndex(const TFFmpeg* task) const;
  int TasksCount() const;
  // The task at index, or null.
  TFFmpeg* Task(int taskIndex) const;

  // ---- running ----
  // threadCount > 0: up to that many tasks at once on their own threads, the
  // next one starting as one ends. 0: every task in turn inside Start, which
  // returns after the all-done report was handled. Throws EEngineError
  // "Cannot StartTask while working." until ClearTasks.
  void Start(int threadCount);
  // Parks the running tasks at their next safe point; Stop lets them go.
  void Pause();
  void Resume();
  // Ends the batch: running tasks stop, unstarted ones report as ended. With
  // wait on the main thread, returns after those reports and the all-done one
  // were handled; from another thread it waits for the task threads only;
  // inside a handler a task waits for, that task is not waited for.
  void Stop(bool waitForStop);

  bool Working() const { return FWorking.load(); }
  bool Terminated() const { return FTerminated.load(); }
  bool Paused() const { return FPaused.load(); }

  // ---- properties ----
  const std::string& LastErrMsg() const { return FLastErrMsg; }
  void* UserData = nullptr;
  int CustomMaxFiles() const { return FCustomMaxFiles; }
  void SetCustomMaxFiles(int value) { FCustomMaxFiles = value; }
  bool HaltOnInvalidOption = true;
  bool Preview() const { return FPreview.load(); }
  void SetPreview(bool value);
  bool PreviewBitmap() const { return FPreviewBitmap.load(); }
  void SetPreviewBitmap(bool value);
  int ProgressInterval() const { return FProgressInterval.load(); }
  // Values below 101 become 100 (milliseconds).
  void SetProgressInterval(int milliseconds);
  int ReadTimeout = 10000;  // milliseconds
  TThreadPriority ThreadPriority = tpNormal;
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread.load(); }
  void SetTriggerEventInMainThread(bool value) { FTriggerEventInMainThread.store(value); }
  int Verbose = 1;
  TFFDecoder& Decoder() { return *FDecoder; }
  void SetTaskFactory(TTaskFactory factory) { FTaskFactory = std::move(factory); }

  // ---- events; assign them before Start ----
  TAudioHookEvent OnAudioHook;
  TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;
  TFrameHookEvent OnInputFrameHook;
  TVideoHookEvent OnInputVideoHook;
  TFrameHookEvent OnOutputFrameHook;
  TVideoHookEvent OnOutputVideoHook;
  TPreviewBitmapEvent OnPreviewBitmap;
  TProgressEvent OnProgress;
  TTerminateEvent OnTerminate;

 protected:
  // Dispatchers of the tasks' events (each task is the job sending it).
  virtual void DoInputVideoHook(TFFmpeg* task, TBitmap& bitmap, int frameNumber, int64_t pts, bool& update,
                                bool& stopHook);
  virtual void DoOutputVideoHook(TFFmpeg* task, TBitmap& bitmap, int frameNumber, int64_t pts, bool& update,
                                 bool& stopHook);
  virtual void DoInputFrameHook(TFFmpeg* task, const TAVPicture& picture, AVPixelFormat pixFmt, int frameNumber,
                                int width, int height, int64_t pts);
  virtual void DoOutputFrameHook(TFFmpeg* task, const TAVPicture& picture, AVPixelFormat pixFmt, int frameNumber,
                                 int width, int height, int64_t pts);
  virtual void DoPreviewBitmap(TFFmpeg* task, TBitmap& bitmap, int frameNumber, int64_t pts);
  virtual void DoProgress(TFFmpeg* task, int fileIndex, int frameNumber, int fps, float quality, float bitRate,
                          int64_t currentSize, int64_t currentDuration, int64_t totalDuration);
  virtual void DoTerminate(TFFmpeg* task);
  // The first half of the destructor; safe to repeat.
  void ShutdownTasks();
  void DoAudioHook(TFFmpeg* task, int64_t pts, uint8_t* sample, int size, int sampleRate, int channels,
                   AVSampleFormat sampleFormat);
  void DoBeforeFindStreamInfo(TObject* sender, AVFormatContext* context);

 private:
  enum class TRoute { Inline, MainThread, DeliveryThread };

  void CheckNotWorking(const char* operation) const;
  std::unique_ptr<TFFmpeg> NewTask();
  void PrepareTask(TFFmpeg& task);
  void WireRunEvents(TFFmpeg& task);
  void WireHooks(TFFmpeg& task, const TOutputOptions& options);
  TFFmpeg* TaskOrFail(int taskIndex);
  bool OpenInput(TFFmpeg& task, const TPathFileName& fileName, PInputOptions options);
  int IndexOfTask(const TFFmpeg* task);
  // The input and output hooks of one kind share their lock and their call.
  void RunVideoHook(const TVideoHookEvent& handler, TFFmpeg* task, TBitmap& bitmap, int frameNumber, int64_t pts,
                    bool& update, bool& stopHook);
  void RunFrameHook(const TFrameHookEvent& handler, TFFmpeg* task, const TAVPicture& picture, AVPixelFormat pixFmt,
                    int frameNumber, int width, int height, int64_t pts);

  // Scheduling, under FTerminateLock.
  void StartNextTask();
  void AllDone();
  void Enqueue(TTerminateInfo info);
  // Delivery.
  bool DeliverNext();
  void DeliveryThreadLoop();
  void FireTerminate(const TTerminateInfo& info);
  void RunInline();
  // Every task and the all-done report have been handled (or the batch was cleared).
  bool BatchDelivered();
  // Runs a synchronous handler where the setting says, marking the task as
  // waiting on it meanwhile.
  void CallSynchronously(TFFmpeg* task, std::mutex& directLock, const std::function<void()>& handler);
  // Frees tasks only after their threads ended, pumping on the main thread.
  static void FreeTasks(std::vector<std::unique_ptr<TFFmpeg>> tasks);

  std::string FLastErrMsg;
  int FCustomMaxFiles = 20;
  std::atomic<bool> FPreview{false};
  std::atomic<bool> FPreviewBitmap{false};
  std::atomic<int> FProgressInterval{500};
  std::atomic<bool> FTriggerEventInMainThread{true};
  TTaskFactory FTaskFactory;
  std::unique_ptr<TFFDecoder> FDecoder;

  // Locks of the direct deliveries (setting off) and of the hooks.
  std::mutex FAudioHookLock;
  std::mutex FPreviewLock;
  std::mutex FProgressLock;
  std::mutex FVideoHookLock;
  std::mutex FFrameHookLock;
  std::mutex FFindStreamLock;
  // Scheduling and the list: re-entered when a refused start reports inside
  // StartNextTask. Never held across a run, a wait or a main-thread call.
  mutable std::recursive_mutex FTerminateLock;
  TFFmpegList FFFmpegList;
  int FCompleteTasks = 0;
  int FCurrentTask = -1;
  int FPendingTasks = 0;
  int FBatchSize = 0;
  int FThreadCount = 0;
  TRoute FRoute = TRoute::Inline;
  std::atomic<bool> FThreadMode{false};
  std::atomic<bool> FWorking{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FDestroying{false};

  // The report queue.
  std::mutex FQueueLock;
  std::condition_variable FQueueCv;
  std::deque<TTerminateInfo> FReports;
  int FUndelivered = 0;  // queued or being handled on the delivery thread
  bool FQuitDelivery = false;
  std::thread FDeliveryThread;
  std::shared_ptr<TEncoderToken> FToken;
};

class TFFEncoder : public TCustomEncoder {
 public:
  ~TFFEncoder() override { ShutdownTasks(); }
  std::string ComponentName() const override { return "FFEncoder"; }
};
