// The filter chain of one encoded video stream: decoded pictures go in, the
// pictures to encode come out, at the encoder's size and pixel format.
//
// The chain is a graph of the filter library held by the stream record
// (graph, input_video_filter, output_video_filter; the record frees it). A
// chain that names the engine's own filters runs as library graphs with the
// engine's stages between them: the first graph takes the pictures, each
// stage takes what the graph before it gives and feeds the next graph, and
// the last graph gives the pictures to encode. The chain object is a view on
// the record's fields, so it costs nothing to make one per call and the
// record stays the one owner.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/filters/framestage.h"
#include "engine/job/jobstate.h"
#include "engine/picture/displayturn.h"

// The pictures that will enter the chain.
struct TVideoSourceFormat {
  int width = 0;
  int height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  AVRational sampleAspect{0, 1};
  // Shown upright before anything else is done to them.
  TDisplayTurn turn;
};

class TVideoFilterChain {
 public:
  explicit TVideoFilterChain(TAVOutputStream& ost) : ost_(ost) {}

  // Builds source -> [turn] -> [scale to the encoder's size] -> the stream's chain text
  // -> sink in the encoder's pixel format, then sets the encoder's width,
  // height and sample aspect (and the library stream's aspect) from what the
  // end of the chain delivers. An engine filter in the chain splits it: each
  // graph ends in a sink of the formats the next stage takes, and the stage
  // is configured from what that sink gives, so every size is known before
  // the first picture. The chain text is consumed. 0, or the negative code
  // of the first call that failed (a stage logs its own reason); what was
  // built stays in the record.
  int Configure(const TVideoSourceFormat& source, AVCodecContext* codec);

  bool Active() const { return ost_.graph && ost_.input_video_filter && ost_.output_video_filter; }

  // Hands a picture (pts in microseconds) to the graph; the picture stays the
  // caller's. A negative code when the graph refuses it.
  int Push(AVFrame* picture);
  // No picture follows: what filters hold back comes out at the next pulls.
  int Flush();
  // The next filtered picture into out (pts in microseconds): 0, or
  // AVERROR(EAGAIN) while the graph needs more input, AVERROR_EOF at its end.
  int Pull(AVFrame* out);

 private:
  // What every picture that reached the end of one graph does through the
  // stage after it, into the next graph; the end follows the pictures.
  int Advance();

  TAVOutputStream& ost_;
};

// One engine stage and the library graph after it.
struct TFilterSegment {
  std::unique_ptr<TFrameStage> stage;
  AVFilterGraph* graph = nullptr;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  bool ended = false;  // the end was passed into source
};

struct TVideoFilterStages {
  TVideoFilterStages();
  ~TVideoFilterStages();
  TVideoFilterStages(const TVideoFilterStages&) = delete;
  TVideoFilterStages& operator=(const TVideoFilterStages&) = delete;

  // The sink of the record's own graph, which the first stage reads.
  AVFilterContext* firstSink = nullptr;
  std::vector<TFilterSegment> segments;
  // Reused for every picture between graphs.
  AVFrame* between = nullptr;
  AVFrame* staged = nullptr;
};

// A display aspect asked for a picture of width x height as the sample
// aspect the encoders take: a fraction of terms up to 255.
AVRational SampleAspectForDisplay(float displayAspect, int width, int height);
// The fraction of terms up to 255 closest to v by the encoders' rule (not
// av_d2q, which differs for tiny values).
AVRational AspectUpTo255(double v);
