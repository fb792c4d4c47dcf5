#include "frontend/encoderport.h"

#include "engine/encoder/ffencoder.h"

namespace {

// The encoder component behind the port. Its events are bound once to
// forwarders, so changing the handlers never touches the component's events
// while it may be delivering (all of it happens on the main thread).
class TFFEncoderPort : public TEncoderPort {
 public:
  TFFEncoderPort() {
    encoder_.OnProgress = [this](TObject*, const TProgressInfo& info) {
      if (onProgress_)
        onProgress_({info.TaskIndex, info.FrameNumber, info.CurrentSize, info.CurrentDuration, info.TotalDuration});
    };
    encoder_.OnTerminate = [this](TObject*, const TTerminateInfo& info) {
      if (onTerminate_) onTerminate_({info.TaskIndex, info.Finished, info.Exception, info.ExceptionMsg});
    };
  }

  bool LoadAVLib(const std::string& folder) override { return encoder_.LoadAVLib(folder); }
  std::string LastErrMsg() const override { return encoder_.LastErrMsg(); }
  int AddTask(const std::string& fileName, TInputOptions& options) override {
    return encoder_.AddTask(fileName, &options);
  }
  bool SetOutputFile(int taskIndex, const std::string& fileName, TOutputOptions& options) override {
    return encoder_.SetOutputFile(taskIndex, fileName, &options);
  }
  void RemoveTask(int taskIndex) override { encoder_.RemoveTask(taskIndex); }
  void ClearTasks() override { encoder_.ClearTasks(); }
  void Start(int threadCount) override { encoder_.Start(threadCount); }
  void Pause() override { encoder_.Pause(); }
  void Resume() override { encoder_.Resume(); }
  void Stop(bool wait) override { encoder_.Stop(wait); }
  void SetHandlers(TEncoderProgressHandler onProgress, TEncoderTerminateHandler onTerminate) override {
    onProgress_ = std::move(onProgress);
    onTerminate_ = std::move(onTerminate);
  }

 private:
  TEncoderProgressHandler onProgress_;
  TEncoderTerminateHandler onTerminate_;
  TFFEncoder encoder_;  // last member: goes first, before the forwarders' targets
};

}  // namespace

std::unique_ptr<TEncoderPort> MakeEngineEncoder() {
  return std::make_unique<TFFEncoderPort>();
}
