// The library filter graph between a video decoder and its encoder, and the
// job's step that builds one per encoded video stream.
#include "engine/job/videofilterchain.h"

#include <algorithm>
#include <cmath>

#include "engine/job/ffmpegjob.h"
#include "engine/job/transcodeutil.h"

using transcode::kTimeBaseQ;
using transcode::Sprintf;

namespace {

// The graph keeps its pictures in microseconds, the engine's clock.
constexpr char kSourceArgs[] = "video_size=%dx%d:pix_fmt=%d:time_base=1/1000000:pixel_aspect=%d/%d";

AVFilterInOut* InOut(const char* name, AVFilterContext* filter) {
  AVFilterInOut* io = ff::avfilter.avfilter_inout_alloc();
  if (!io) return nullptr;
  io->name = ff::avutil.av_strdup(name);
  io->filter_ctx = filter;
  io->pad_idx = 0;
  io->next = nullptr;
  return io;
}

// The sink takes exactly the encoder's pixel format.
int RestrictSinkFormat(AVFilterContext* sink, AVPixelFormat format) {
  const AVPixelFormat formats[] = {format, AV_PIX_FMT_NONE};
  const unsigned count = ff::avutil.av_int_list_length_for_size(sizeof formats[0], formats, uint64_t(AV_PIX_FMT_NONE));
  return ff::avutil.av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const uint8_t*>(formats),
                                   int(count * sizeof formats[0]), AV_OPT_SEARCH_CHILDREN);
}

}  // namespace

AVRational AspectUpTo255(double v) {
  AVRational out{0, 1};
  if (!std::isfinite(v)) return out;
  const int e = std::max(0, int(std::lround(std::log2(std::fabs(v) + 1e-20))));
  if (e > 29) return out;
  const int64_t d = int64_t(1) << (29 - e);
  ff::avutil.av_reduce(&out.num, &out.den, int64_t(std::floor(v * double(d) + 0.5)), d, 255);
  return out;
}

AVRational SampleAspectForDisplay(float displayAspect, int width, int height) {
  if (width <= 0 || height <= 0) return AVRational{0, 1};
  return AspectUpTo255(double(displayAspect) * height / width);
}

int TVideoFilterChain::Configure(const TVideoSourceFormat& source, AVCodecContext* codec) {
  ost_.graph = ff::avfilter.avfilter_graph_alloc();
  if (!ost_.graph) return AVERROR(ENOMEM);
  AVFilterGraph* graph = ost_.graph;

  const AVRational sar = source.sampleAspect.den > 0 ? source.sampleAspect : AVRational{0, 1};
  const std::string sourceArgs = Sprintf(kSourceArgs, source.width, source.height, int(source.format), sar.num, sar.den);
  int ret = ff::avfilter.avfilter_graph_create_filter(&ost_.input_video_filter, ff::avfilter.avfilter_get_by_name("buffer"),
                                                      "src", sourceArgs.c_str(), nullptr, graph);
  if (ret < 0) return ret;
  ret = ff::avfilter.avfilter_graph_create_filter(&ost_.output_video_filter,
                                                  ff::avfilter.avfilter_get_by_name("buffersink"), "out", nullptr,
                                                  nullptr, graph);
  if (ret < 0) return ret;
  ret = RestrictSinkFormat(ost_.output_video_filter, codec->pix_fmt);
  if (ret < 0) return ret;

  AVFilterContext* last = ost_.input_video_filter;
  if (codec->width != source.width || codec->height != source.height) {
    AVFilterContext* scale = nullptr;
    const std::string scaleArgs = Sprintf("%d:%d:sws_flags=%d", codec->width, codec->height, ost_.sws_flags);
    ret = ff::avfilter.avfilter_graph_create_filter(&scale, ff::avfilter.avfilter_get_by_name("scale"), nullptr,
                                                    scaleArgs.c_str(), nullptr, graph);
    if (ret < 0) return ret;
    ret = ff::avfilter.avfilter_link(last, 0, scale, 0);
    if (ret < 0) return ret;
    last = scale;
  }

  // Scalers the graph inserts for format conversion use the stream's flags too.
  ff::avutil.av_freep(&graph->scale_sws_opts);
  graph->scale_sws_opts = ff::avutil.av_strdup(Sprintf("flags=0x%X", unsigned(ost_.sws_flags)).c_str());

  if (!ost_.avfilter.empty()) {
    AVFilterInOut* outputs = InOut("in", last);
    AVFilterInOut* inputs = InOut("out", ost_.output_video_filter);
    ret = outputs && inputs ? ff::avfilter.avfilter_graph_parse_ptr(graph, ost_.avfilter.c_str(), &inputs, &outputs,
                                                                    nullptr)
                            : AVERROR(ENOMEM);
    ff::avfilter.avfilter_inout_free(&inputs);
    ff::avfilter.avfilter_inout_free(&outputs);
    if (ret < 0) return ret;
    ost_.avfilter.clear();
  } else {
    ret = ff::avfilter.avfilter_link(last, 0, ost_.output_video_filter, 0);
    if (ret < 0) return ret;
  }

  ret = ff::avfilter.avfilter_graph_config(graph, nullptr);
  if (ret < 0) return ret;

  const AVFilterContext* sink = ost_.output_video_filter;
  codec->width = ff::avfilter.av_buffersink_get_w(sink);
  codec->height = ff::avfilter.av_buffersink_get_h(sink);
  codec->sample_aspect_ratio = ost_.frame_aspect_ratio == 0
                                   ? ff::avfilter.av_buffersink_get_sample_aspect_ratio(sink)
                                   : SampleAspectForDisplay(ost_.frame_aspect_ratio, codec->width, codec->height);
  if (ost_.st) ost_.st->sample_aspect_ratio = codec->sample_aspect_ratio;
  return 0;
}

int TVideoFilterChain::Push(AVFrame* picture) {
  if (!Active()) return AVERROR(EINVAL);
  return ff::avfilter.av_buffersrc_add_frame_flags(ost_.input_video_filter, picture, AV_BUFFERSRC_FLAG_KEEP_REF);
}

int TVideoFilterChain::Flush() {
  if (!Active()) return AVERROR(EINVAL);
  return ff::avfilter.av_buffersrc_add_frame_flags(ost_.input_video_filter, nullptr, 0);
}

int TVideoFilterChain::Pull(AVFrame* out) {
  if (!Active()) return AVERROR_EOF;
  const int ret = ff::avfilter.av_buffersink_get_frame(ost_.output_video_filter, out);
  if (ret < 0) return ret;
  if (out->pts != AV_NOPTS_VALUE)
    out->pts = ff::avutil.av_rescale_q(out->pts, ff::avfilter.av_buffersink_get_time_base(ost_.output_video_filter),
                                       kTimeBaseQ);
  return 0;
}

bool TCustomFFmpeg::BuildVideoFilterGraph(TAVOutputStream* ost) {
  if (!ost || ost->source_index < 0 || ost->source_index >= Fnb_input_streams) return false;
  const TAVInputStream* ist = Finput_streams[size_t(ost->source_index)].get();
  AVCodecContext* codec = EncoderOf(ost);
  if (!ist || !ist->st || !codec) return false;

  // The decoder's view when it has one, else what the demuxer found.
  const AVCodecContext* dec = ist->dec_ctx;
  const AVCodecParameters* par = ist->st->codecpar;
  const bool fromDecoder = dec && dec->width > 0 && dec->height > 0;
  TVideoSourceFormat source;
  source.width = fromDecoder ? dec->width : par->width;
  source.height = fromDecoder ? dec->height : par->height;
  source.format = fromDecoder && dec->pix_fmt != AV_PIX_FMT_NONE ? dec->pix_fmt : AVPixelFormat(par->format);
  source.sampleAspect = ist->st->sample_aspect_ratio.num != 0 ? ist->st->sample_aspect_ratio
                        : fromDecoder                         ? dec->sample_aspect_ratio
                                                              : par->sample_aspect_ratio;
  // A graph without a picture size or format cannot be configured.
  if (source.width <= 0 || source.height <= 0 || source.format == AV_PIX_FMT_NONE) return false;

  if (ost->graph) ff::avfilter.avfilter_graph_free(&ost->graph);
  ost->input_video_filter = ost->output_video_filter = nullptr;
  return TVideoFilterChain(*ost).Configure(source, codec) >= 0;
}
