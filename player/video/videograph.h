// The player's filter graph: a "buffer" source with the decoded pictures'
// properties, the turn a display rotation asks for, the user's chain,
// deinterlacing when asked, and a sink that gives YUV 4:2:0. Pictures go in by
// reference; the graph is made again whenever what goes in changes.
#pragma once

#include <string>

#include "engine/binding/ffapi.h"
#include "engine/picture/displayturn.h"

namespace vq::player {

struct TVideoGraphSpec {
  int width = 0;
  int height = 0;
  int format = -1;
  AVRational sampleAspect{0, 1};
  AVRational timeBase{1, 25};
  TDisplayTurn turn;  // how the stream asks its pictures to be shown
  std::string userChain;
  bool deinterlace = false;
  std::string deinterlaceFilter = "pp=fd";
  int swsFlags = 4;
};

// The filters that show a picture as its display matrix asks; empty for none.
std::string TurnChain(const TDisplayTurn& turn);
// The whole chain between source and sink; empty links them directly.
std::string PlayerChain(const TVideoGraphSpec& spec);

class TVideoGraph {
 public:
  TVideoGraph() = default;
  ~TVideoGraph() { Free(); }
  TVideoGraph(const TVideoGraph&) = delete;
  TVideoGraph& operator=(const TVideoGraph&) = delete;

  bool Configured() const { return graph_ != nullptr; }
  // The graph stands and was built for pictures like these.
  bool Matches(const TVideoGraphSpec& spec) const;
  // 0, or the library's error (nothing stands then).
  int Build(const TVideoGraphSpec& spec);
  void Free();

  // Takes the picture's reference; null marks the end of the input.
  int Give(AVFrame* frame);
  // 0 with a picture; AVERROR(EAGAIN) when it needs more, AVERROR_EOF at the end.
  int Take(AVFrame* frame);
  AVRational TimeBase() const;
  int Width() const;
  int Height() const;

 private:
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  TVideoGraphSpec built_;
};

}  // namespace vq::player
