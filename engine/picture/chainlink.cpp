#include "engine/picture/chainlink.h"

namespace {

AVFilterInOut* InOut(const char* name, AVFilterContext* filter) {
  AVFilterInOut* io = ff::avfilter.avfilter_inout_alloc();
  if (!io) return nullptr;
  io->name = ff::avutil.av_strdup(name);
  io->filter_ctx = filter;
  io->pad_idx = 0;
  io->next = nullptr;
  return io;
}

}  // namespace

int LinkThroughChain(AVFilterGraph* graph, AVFilterContext* from, AVFilterContext* to, const std::string& chain) {
  if (chain.empty()) return ff::avfilter.avfilter_link(from, 0, to, 0);
  // The chain's open input is fed by `from` ("in"), its open output feeds `to` ("out").
  AVFilterInOut* outputs = InOut("in", from);
  AVFilterInOut* inputs = InOut("out", to);
  const int ret = outputs && inputs ? ff::avfilter.avfilter_graph_parse_ptr(graph, chain.c_str(), &inputs, &outputs, nullptr)
                                    : AVERROR(ENOMEM);
  ff::avfilter.avfilter_inout_free(&inputs);
  ff::avfilter.avfilter_inout_free(&outputs);
  return ret;
}
