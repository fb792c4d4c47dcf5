// The encoder as the batch driver uses it. The window owns one; tests put a
// scripted one in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/encoder/encoderoptions.h"

// A task's progress, as the driver reads it.
struct TEncoderProgress {
  int32_t TaskIndex = 0;
  int32_t FrameNumber = -1;
  int64_t CurrentSize = 0;       // bytes written so far
  int64_t CurrentDuration = 0;   // microseconds
  int64_t TotalDuration = -1;    // microseconds; -1 when unknown
};

// The end of one task (TaskIndex >= 0) or of all tasks (TaskIndex -1).
struct TEncoderTermination {
  int32_t TaskIndex = -1;
  bool Finished = false;
  bool Exception = false;
  std::string ExceptionMsg;
};

using TEncoderProgressHandler = std::function<void(const TEncoderProgress&)>;
using TEncoderTerminateHandler = std::function<void(const TEncoderTermination&)>;

class TEncoderPort {
 public:
  virtual ~TEncoderPort() = default;

  // Loads the media libraries from the folder (the system's copies when the
  // folder lacks them); false with the reason in LastErrMsg.
  virtual bool LoadAVLib(const std::string& folder) = 0;
  virtual std::string LastErrMsg() const = 0;

  // Task index, or -1.
  virtual int AddTask(const std::string& fileName, TInputOptions& options) = 0;
  virtual bool SetOutputFile(int taskIndex, const std::string& fileName, TOutputOptions& options) = 0;
  virtual void RemoveTask(int taskIndex) = 0;
  // Throws while a run is still working.
  virtual void ClearTasks() = 0;

  virtual void Start(int threadCount) = 0;
  // A cooperative gate: the running task waits at its next safe point.
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // With wait, the stopped task's reports are delivered (on the main thread)
  // before this returns.
  virtual void Stop(bool wait) = 0;

  // Both arrive on the main thread; empty handlers detach.
  virtual void SetHandlers(TEncoderProgressHandler onProgress, TEncoderTerminateHandler onTerminate) = 0;
};

// The engine's encoder component behind the port.
std::unique_ptr<TEncoderPort> MakeEngineEncoder();
