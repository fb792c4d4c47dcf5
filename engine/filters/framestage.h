// The engine's own video filters are frame stages: today's filter library
// takes no outside filters, so a chain that names one is split around it and
// the stage runs between two library graphs. A stage takes whole pictures
// (there are no slices), so values it reads from its host are re-read for
// every picture. One instance per use in a chain.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/filters/framepool.h"

// What the pictures entering or leaving a stage look like.
struct TStageProps {
  int width = 0;
  int height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  AVRational sampleAspect{0, 1};
  AVRational timeBase{1, AV_TIME_BASE};
};

// Gives a frame whose width, height and format are set its buffers; 0 or a
// negative code. Without one a stage reuses buffers of its own pool.
using TStageBufferAllocator = std::function<int(AVFrame* frame)>;

class TFrameStage {
 public:
  virtual ~TFrameStage() = default;
  TFrameStage(const TFrameStage&) = delete;
  TFrameStage& operator=(const TFrameStage&) = delete;

  const char* Name() const { return class_.class_name; }

  // The arguments as the chain gave them, unescaped. 0, or -1 after the
  // stage logged why.
  virtual int Init(const std::string& args) = 0;
  // The pixel formats the stage takes, in order of preference.
  virtual const std::vector<AVPixelFormat>& Formats() const = 0;
  // From what comes in, what goes out. 0 or a negative code.
  int Configure(const TStageProps& in, TStageProps* out);
  // One picture through the stage: in is taken (left empty), out receives
  // the result. A picture of another size or format than configured makes
  // the stage configure again for it.
  int Filter(AVFrame* in, AVFrame* out);

  void SetBufferAllocator(TStageBufferAllocator allocator) { allocator_ = std::move(allocator); }
  const TStageProps& Input() const { return in_; }
  const TStageProps& Output() const { return out_; }

 protected:
  explicit TFrameStage(const char* name);
  virtual int ConfigureProps(const TStageProps& in, TStageProps& out) = 0;
  virtual int FilterFrame(AVFrame* in, AVFrame* out) = 0;

  // New buffers for out at the stage's output size and format, with the
  // properties (times, aspect, colour) of from.
  int NewOutputBuffer(AVFrame* out, const AVFrame* from);
  // Through the library's log, as a filter instance of the stage's name.
  void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

 private:
  // The library's log reads the first word of its context as the class.
  struct TLogContext {
    const AVClass* cls;
  };
  AVClass class_{};
  TLogContext logContext_{&class_};
  TStageBufferAllocator allocator_;
  TFramePool pool_;
  TStageProps in_;
  TStageProps out_;
  bool configured_ = false;
};

// What the filter registry keeps for a stage: how to make one.
struct TFrameStageFactory {
  std::unique_ptr<TFrameStage> (*make)();
};

// The stage registered under name, or nullptr when the name is not the
// engine's.
const TFrameStageFactory* FindFrameStage(const std::string& name);

// Chroma shifts of a format (0 and 0 when it has no descriptor).
void ChromaShifts(AVPixelFormat format, int* hsub, int* vsub);
