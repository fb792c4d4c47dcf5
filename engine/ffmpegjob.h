// One conversion job: every option and working value of a command-line style
// transcoder (TJobState), the opened files, and the run control: start inline
// or on a thread of its own, stop, pause, and the end notification. A job runs
// at most once; after its end it refuses to start again and its owner frees it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/codeclist.h"
#include "engine/ffbasecomponent.h"
#include "engine/ffoptions.h"
#include "engine/formatconverter.h"
#include "engine/interruptlist.h"
#include "engine/jobstate.h"
#include "engine/manualresetevent.h"
#include "engine/object.h"
#include "engine/threadpriority.h"

// Every refusal of the transcoder.
class FFmpegException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TCustomFFmpeg;

// The conversion thread of a job, owned by the job: created with the start,
// launched by the first Resume (or by a Stop), joined by the job.
class TConvertThread {
 public:
  TConvertThread(TCustomFFmpeg* owner, TThreadPriority priority);
  ~TConvertThread();  // joins
  TConvertThread(const TConvertThread&) = delete;
  TConvertThread& operator=(const TConvertThread&) = delete;

  // Launches the thread once; later calls do nothing.
  void Resume();
  // Created and not launched yet.
  bool Suspended() const;
  bool IsCurrentThread() const;
  void Join();

 private:
  void Execute();

  TCustomFFmpeg* FOwner;
  TThreadPriority priority_;
  mutable std::mutex mutex_;
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
  bool launched_ = false;
};

class TCustomFFmpeg : public TObject, public TJobState {
 public:
  // The transcoder's own event types (the encoder has others of these names).
  using TAudioHookEvent = std::function<void(TObject* sender, int64_t pts, uint8_t* sample, int size, int sampleRate,
                                             int channels, AVSampleFormat sampleFormat)>;
  using TVideoHookEvent = std::function<void(TObject* sender, TBitmap& bitmap, int frameNumber, int64_t pts,
                                             bool& update, bool& stopHook)>;
  using TFrameHookEvent = std::function<void(TObject* sender, const TAVPicture& picture, AVPixelFormat pixFmt,
                                             int frameNumber, int width, int height, int64_t pts)>;
  using TPreviewBitmapEvent = std::function<void(TObject* sender, TBitmap& bitmap, int frameNumber, int64_t pts)>;
  using TProgressEvent =
      std::function<void(TObject* sender, int fileIndex, int frameNumber, int fps, float quality, float bitRate,
                         int64_t currentSize, int64_t currentDuration, int64_t totalDuration)>;
  using TNotifyEvent = std::function<void(TObject* sender)>;

  static constexpr int kMaxFilesLimit = 512;

  // 1 <= maxFiles <= 512, else EAssertionFailed (unit "FFmpeg").
  explicit TCustomFFmpeg(int maxFiles);
  // Stops and waits for the job's threads, then frees everything. A class
  // that overrides Transcode calls StopAndWait() first in its own destructor,
  // before its members go. Deleting a job inside its own event handler is a
  // caller error.
  ~TCustomFFmpeg() override;
  TCustomFFmpeg(const TCustomFFmpeg&) = delete;
  TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

  // Starts the run. With a thread: returns the created thread, which runs
  // once Resume() (job or thread) is called. Null when the run happened
  // inline, the job is converting or terminated, or the start was refused
  // (the refusal is logged, recorded and the end delivered; nothing throws).
  TConvertThread* StartConvert(bool useThread, TThreadPriority priority = tpNormal);
  // Asks the run to end and aborts its blocking I/O. With wait, returns after
  // the end was delivered, except on the job's own thread, where it only asks.
  void Stop(bool waitForStop);
  // A converting job stops; a set-up one delivers its end from another
  // thread (awaited with wait); a terminated one is left alone.
  void StopOrTerminate(bool waitForStop);
  // Parks the conversion thread at its next safe point (after the packet at
  // hand). Ignored without a thread.
  void Pause();
  // Launches a created thread, or lets a paused one go on.
  void Resume();
  // Stop(true) and join the job's threads.
  void StopAndWait();

  // The conversion body and the end notification (the job's own threads).
  void DoConvert();
  void DoTerminate();

  // Interrupt methods for the list; true aborts the registering thread's I/O.
  bool ReadTimeoutCallback(TObject* sender);
  bool BrokenCallback(TObject* sender);
  TInterruptProc ReadTimeoutProc() { return TInterruptProc::Of<&TCustomFFmpeg::ReadTimeoutCallback>(this); }
  TInterruptProc BrokenProc() { return TInterruptProc::Of<&TCustomFFmpeg::BrokenCallback>(this); }
  // Each timed phase (open, read) restarts the clock; its end switches it off.
  void StartReadTimer();
  void StopReadTimer();

  // The conversion thread's safe point: blocks while paused (a stop opens it).
  void WaitWhilePaused();
  bool Paused() const { return FPaused.load(); }

  // Closes and frees the job's files and buffers; an output that stayed empty
  // is deleted. Safe to repeat.
  void Cleanup();

  // The option contexts, set up on first use when the libraries were not
  // loaded at construction; throws FFmpegException ("LibAVCodec not loaded."
  // and the like) while they still are not.
  TFFOptions& Options();
  // The gate of the output slot's I/O interrupts (see TInterruptGate).
  TInterruptGate& OutputGate(int fileIndex);

  int nb_input_files() const { return Fnb_input_files; }
  int nb_output_files() const { return Fnb_output_files; }
  bool Converting() const { return FConverting.load(); }
  bool Finished() const { return FFinished.load(); }
  bool FatalException() const { return FFatalException.load(); }
  std::string FatalMessage() const;
  const std::string& LastErrMsg() const { return FLastErrMsg; }
  bool Terminated() const { return FTerminated.load(); }
  int64_t TotalOutputDuration() const { return FTotalOutputDuration; }
  int ReadTimeout() const { return FReadTimeout.load(); }
  void SetReadTimeout(int milliseconds) { FReadTimeout.store(milliseconds); }
  int64_t LastRead() const { return FLastRead.load(); }

  bool HaltOnInvalidOption = true;
  int64_t ReportInterval = 500000;
  int64_t PreviewInterval = 100000;

  // Events, fired in the thread that runs the job when assigned; assign them
  // before the run.
  TAudioHookEvent FOnAudioHook;
  TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
  TVideoHookEvent FOnInputVideoHook;
  TVideoHookEvent FOnOutputVideoHook;
  TFrameHookEvent FOnInputFrameHook;
  TFrameHookEvent FOnOutputFrameHook;
  TPreviewBitmapEvent FOnPreviewBitmap;
  TProgressEvent FOnProgress;
  TNotifyEvent FOnTerminate;

 protected:
  // The conversion itself over the job's files and maps; the run control
  // around it catches whatever it throws.
  virtual void Transcode() {}
  void ResetOptions();
  // Logs at llQuiet and records the message as the run's fatal error.
  void RecordFatal(const std::string& message);

 public:
  // Run-control state, shared with the engine's conversion stages.
  TFFOptions FOptions;
  bool FOptionsReady = false;
  TEncoderItem* FEncoderList = nullptr;
  TDecoderItem* FDecoderList = nullptr;
  std::unique_ptr<TConvertThread> FThread;
  TManualResetEvent FStopEvent{true};
  TManualResetEvent FTermEvent{true};
  std::shared_ptr<TFrameHookEntry> FFirstHook;
  uint8_t* FInputPictureBuf = nullptr;
  int FInputPictureBufSize = 0;
  std::unique_ptr<TFormatConverter> FInputVideoHook;
  uint8_t* FOutputPictureBuf = nullptr;
  int FOutputPictureBufSize = 0;
  TPostHookContext FOutputVideoHook;
  std::atomic<TPostHooks> FPostHooks{0};
  std::atomic<bool> FPostHooksChanged{false};
  bool FJoinMode = false;
  std::atomic<bool> FConverting{false};
  std::atomic<bool> FBroken{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<int> FReadTimeout{10000};
  // Monotonic microseconds; INT64_MAX while no timed phase runs, 0 after a
  // stop without a thread.
  std::atomic<int64_t> FLastRead{INT64_MAX};
  std::atomic<bool> FFatalException{false};
  std::string FFatalMessage;
  int64_t FTotalOutputDuration = -1;
  std::string FLastErrMsg;

 private:
  friend class TConvertThread;
  bool OnJobThread() const;
  // Every wait of the main thread pumps, so the job's calls into the main
  // thread can run meanwhile.
  static void WaitForEvent(TManualResetEvent& event);
  void CloseOutputFiles();
  void JoinThreads();

  std::atomic<bool> FPaused{false};
  std::mutex FPauseLock;
  std::condition_variable FPauseCv;
  mutable std::mutex FFatalLock;
  // Guards creating and joining the two threads; never held while waiting.
  std::mutex FThreadLock;
  std::thread FTermThread;
  std::atomic<std::thread::id> FTermThreadId{};
  std::vector<std::unique_ptr<TInterruptGate>> FOutputGates;
};
