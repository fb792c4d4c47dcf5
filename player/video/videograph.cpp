#include "player/video/videograph.h"

#include <cstdio>

#include "engine/picture/chainlink.h"

namespace vq::player {

namespace {

std::string Printf(const char* format, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

bool SameRational(AVRational a, AVRational b) {
  return int64_t(a.num) * b.den == int64_t(b.num) * a.den && (a.den != 0) == (b.den != 0);
}

}  // namespace

std::string TurnChain(const TDisplayTurn& turn) {
  std::string chain;
  for (const TFilterStep& step : UprightFilters(turn)) {
    if (!chain.empty()) chain += ',';
    chain += step.filter;
    if (*step.args) chain += std::string("=") + step.args;
  }
  return chain;
}

std::string PlayerChain(const TVideoGraphSpec& spec) {
  std::string chain = TurnChain(spec.turn);
  auto append = [&](const std::string& part) {
    if (part.empty()) return;
    if (!chain.empty()) chain += ',';
    chain += part;
  };
  append(spec.userChain);
  if (spec.deinterlace) append("format=yuv420p," + spec.deinterlaceFilter);
  return chain;
}

bool TVideoGraph::Matches(const TVideoGraphSpec& spec) const {
  return graph_ && spec.width == built_.width && spec.height == built_.height && spec.format == built_.format &&
         SameRational(spec.sampleAspect, built_.sampleAspect) && spec.turn.clockwise == built_.turn.clockwise &&
         spec.turn.mirrored == built_.turn.mirrored &&
         spec.userChain == built_.userChain && spec.deinterlace == built_.deinterlace;
}

int TVideoGraph::Build(const TVideoGraphSpec& spec) {
  Free();
  graph_ = ff::avfilter.avfilter_graph_alloc();
  if (!graph_) return AVERROR(ENOMEM);
  const std::string chain = PlayerChain(spec);
  // A graph that only hands the pictures on has no use for the threads the
  // library would start with it (one per processor, again at every seek).
  if (chain.empty()) graph_->nb_threads = 1;
  const AVRational sar = spec.sampleAspect.den > 0 ? spec.sampleAspect : AVRational{0, 1};
  const std::string sourceArgs =
      Printf("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", spec.width, spec.height, spec.format,
             spec.timeBase.num, spec.timeBase.den, sar.num, sar.den);
  int ret = ff::avfilter.avfilter_graph_create_filter(&source_, ff::avfilter.avfilter_get_by_name("buffer"), "src",
                                                      sourceArgs.c_str(), nullptr, graph_);
  if (ret >= 0)
    ret = ff::avfilter.avfilter_graph_create_filter(&sink_, ff::avfilter.avfilter_get_by_name("buffersink"), "out",
                                                    nullptr, nullptr, graph_);
  if (ret >= 0) {
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P};
    ret = ff::avutil.av_opt_set_bin(sink_, "pix_fmts", reinterpret_cast<const uint8_t*>(formats), sizeof formats,
                                    AV_OPT_SEARCH_CHILDREN);
  }
  if (ret >= 0) {
    // Scalers the graph inserts for a format conversion use the player's flags.
    graph_->scale_sws_opts = ff::avutil.av_strdup(Printf("flags=%d", spec.swsFlags).c_str());
    ret = LinkThroughChain(graph_, source_, sink_, chain);
  }
  if (ret >= 0) ret = ff::avfilter.avfilter_graph_config(graph_, nullptr);
  if (ret < 0) {
    Free();
    return ret;
  }
  built_ = spec;
  return 0;
}

void TVideoGraph::Free() {
  if (graph_) ff::avfilter.avfilter_graph_free(&graph_);
  source_ = nullptr;
  sink_ = nullptr;
}

int TVideoGraph::Give(AVFrame* frame) {
  return ff::avfilter.av_buffersrc_add_frame_flags(source_, frame, 0);
}

int TVideoGraph::Take(AVFrame* frame) {
  return ff::avfilter.av_buffersink_get_frame(sink_, frame);
}

AVRational TVideoGraph::TimeBase() const {
  return ff::avfilter.av_buffersink_get_time_base(sink_);
}

int TVideoGraph::Width() const {
  return ff::avfilter.av_buffersink_get_w(sink_);
}

int TVideoGraph::Height() const {
  return ff::avfilter.av_buffersink_get_h(sink_);
}

}  // namespace vq::player
