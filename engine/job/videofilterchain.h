// The filter chain of one encoded video stream: decoded pictures go in, the
// pictures to encode come out, at the encoder's size and pixel format.
//
// Today the chain is a graph of the filter library held by the stream record
// (graph, input_video_filter, output_video_filter; the record frees it). The
// chain object is a view on those fields, so it costs nothing to make one per
// call and the record stays the one owner.
#pragma once

#include <string>

#include "engine/job/jobstate.h"

// The pictures that will enter the chain.
struct TVideoSourceFormat {
  int width = 0;
  int height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  AVRational sampleAspect{0, 1};
};

class TVideoFilterChain {
 public:
  explicit TVideoFilterChain(TAVOutputStream& ost) : ost_(ost) {}

  // Builds source -> [scale to the encoder's size] -> the stream's chain text
  // -> sink in the encoder's pixel format, then sets the encoder's width,
  // height and sample aspect (and the library stream's aspect) from what the
  // graph delivers. The chain text is consumed. 0, or the negative code of
  // the first library call that failed; what was built stays in the record.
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
  TAVOutputStream& ost_;
};

// A display aspect asked for a picture of width x height as the sample
// aspect the encoders take: a fraction of terms up to 255.
AVRational SampleAspectForDisplay(float displayAspect, int width, int height);
// The fraction of terms up to 255 closest to v by the encoders' rule (not
// av_d2q, which differs for tiny values).
AVRational AspectUpTo255(double v);
