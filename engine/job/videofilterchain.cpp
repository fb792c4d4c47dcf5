// The library filter graph between a video decoder and its encoder, and the
// job's step that builds one per encoded video stream.
#include "engine/job/videofilterchain.h"

#include <algorithm>
#include <cmath>

#include "engine/job/chainsplit.h"
#include "engine/job/ffmpegjob.h"
#include "engine/job/transcodeutil.h"
#include "engine/picture/chainlink.h"

using transcode::kTimeBaseQ;
using transcode::Sprintf;

namespace {

// The graph keeps its pictures in the engine's clock (microseconds) until a
// filter changes the time base; each later graph takes the one before it had.
constexpr char kSourceArgs[] = "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d";

// The sink takes exactly these formats: the encoder's, or those of the stage
// that comes next.
int RestrictSinkFormats(AVFilterContext* sink, std::vector<AVPixelFormat> formats) {
  formats.push_back(AV_PIX_FMT_NONE);
  const unsigned count =
      ff::avutil.av_int_list_length_for_size(sizeof formats[0], formats.data(), uint64_t(AV_PIX_FMT_NONE));
  return ff::avutil.av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const uint8_t*>(formats.data()),
                                   int(count * sizeof formats[0]), AV_OPT_SEARCH_CHILDREN);
}

// Appends a library filter after *last, which becomes it.
int AppendFilter(AVFilterGraph* graph, AVFilterContext** last, const char* name, const std::string& args) {
  AVFilterContext* filter = nullptr;
  int ret = ff::avfilter.avfilter_graph_create_filter(&filter, ff::avfilter.avfilter_get_by_name(name), nullptr,
                                                      args.empty() ? nullptr : args.c_str(), nullptr, graph);
  if (ret < 0) return ret;
  ret = ff::avfilter.avfilter_link(*last, 0, filter, 0);
  if (ret < 0) return ret;
  *last = filter;
  return 0;
}

int AppendTurn(AVFilterGraph* graph, AVFilterContext** last, const TDisplayTurn& turn) {
  for (const TFilterStep& step : UprightFilters(turn)) {
    const int ret = AppendFilter(graph, last, step.filter, step.args);
    if (ret < 0) return ret;
  }
  return 0;
}

// One library graph: source of `in` -> [turn upright] -> [scale to the size of
// scaleTo] -> the chain text -> sink of the formats. The turn comes before the
// scale, so an asked size is the shown picture's. Configured when it returns 0.
int BuildGraph(AVFilterGraph* graph, const TStageProps& in, const TDisplayTurn& turn, const AVCodecContext* scaleTo,
               const std::string& text, const std::vector<AVPixelFormat>& sinkFormats, int swsFlags,
               AVFilterContext** source, AVFilterContext** sink) {
  // A graph that only passes pictures on (a stage's neighbour) has no work
  // for threads; its pool's start and end would cost every run.
  if (text.empty()) graph->nb_threads = 1;
  const AVRational sar = in.sampleAspect.den > 0 ? in.sampleAspect : AVRational{0, 1};
  const std::string sourceArgs =
      Sprintf(kSourceArgs, in.width, in.height, int(in.format), in.timeBase.num, in.timeBase.den, sar.num, sar.den);
  int ret = ff::avfilter.avfilter_graph_create_filter(source, ff::avfilter.avfilter_get_by_name("buffer"), "src",
                                                      sourceArgs.c_str(), nullptr, graph);
  if (ret < 0) return ret;
  ret = ff::avfilter.avfilter_graph_create_filter(sink, ff::avfilter.avfilter_get_by_name("buffersink"), "out", nullptr,
                                                  nullptr, graph);
  if (ret < 0) return ret;
  ret = RestrictSinkFormats(*sink, sinkFormats);
  if (ret < 0) return ret;

  AVFilterContext* last = *source;
  ret = AppendTurn(graph, &last, turn);
  if (ret < 0) return ret;
  const int shownWidth = turn.SwapsSize() ? in.height : in.width;
  const int shownHeight = turn.SwapsSize() ? in.width : in.height;
  if (scaleTo && (scaleTo->width != shownWidth || scaleTo->height != shownHeight)) {
    ret = AppendFilter(graph, &last, "scale", Sprintf("%d:%d:sws_flags=%d", scaleTo->width, scaleTo->height, swsFlags));
    if (ret < 0) return ret;
  }

  // Scalers the graph inserts for format conversion use the stream's flags too.
  ff::avutil.av_freep(&graph->scale_sws_opts);
  graph->scale_sws_opts = ff::avutil.av_strdup(Sprintf("flags=0x%X", unsigned(swsFlags)).c_str());

  ret = LinkThroughChain(graph, last, *sink, text);
  if (ret < 0) return ret;
  return ff::avfilter.avfilter_graph_config(graph, nullptr);
}

TStageProps SinkProps(const AVFilterContext* sink) {
  TStageProps props;
  props.width = ff::avfilter.av_buffersink_get_w(sink);
  props.height = ff::avfilter.av_buffersink_get_h(sink);
  props.format = AVPixelFormat(ff::avfilter.av_buffersink_get_format(sink));
  props.sampleAspect = ff::avfilter.av_buffersink_get_sample_aspect_ratio(sink);
  props.timeBase = ff::avfilter.av_buffersink_get_time_base(sink);
  return props;
}

}  // namespace

TVideoFilterStages::TVideoFilterStages() : between(ff::avutil.av_frame_alloc()), staged(ff::avutil.av_frame_alloc()) {}

TVideoFilterStages::~TVideoFilterStages() {
  for (TFilterSegment& segment : segments)
    if (segment.graph) ff::avfilter.avfilter_graph_free(&segment.graph);
  ff::avutil.av_frame_free(&between);
  ff::avutil.av_frame_free(&staged);
}

void TVideoFilterStagesFree::operator()(TVideoFilterStages* stages) const {
  delete stages;
}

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
  // The engine's filters become stages; the library's run in the graphs
  // around them. Without engine filters the chain is one graph.
  std::vector<TChainItem> items;
  if (!ost_.avfilter.empty()) {
    const int ret = SplitFilterChain(ost_.avfilter, items);
    if (ret < 0) return ret;
  }
  const std::vector<std::string> parts =
      HasEngineItems(items) ? LibraryParts(ost_.avfilter, items) : std::vector<std::string>{ost_.avfilter};
  std::vector<std::unique_ptr<TFrameStage>> stages;
  for (const TChainItem& item : items) {
    if (!item.stage) continue;
    stages.push_back(item.stage->make());
    if (stages.back()->Init(item.args) < 0) return AVERROR(EINVAL);
  }

  ost_.graph = ff::avfilter.avfilter_graph_alloc();
  if (!ost_.graph) return AVERROR(ENOMEM);
  AVFilterContext** firstSink = &ost_.output_video_filter;
  if (!stages.empty()) {
    ost_.filter_stages.reset(new TVideoFilterStages);
    if (!ost_.filter_stages->between || !ost_.filter_stages->staged) return AVERROR(ENOMEM);
    firstSink = &ost_.filter_stages->firstSink;
  }

  TStageProps in;
  in.width = source.width;
  in.height = source.height;
  in.format = source.format;
  in.sampleAspect = source.sampleAspect;
  in.timeBase = kTimeBaseQ;
  const std::vector<AVPixelFormat> encoderFormat{codec->pix_fmt};
  int ret =
      BuildGraph(ost_.graph, in, source.turn, codec, parts[0], stages.empty() ? encoderFormat : stages[0]->Formats(),
                 ost_.sws_flags, &ost_.input_video_filter, firstSink);
  if (ret < 0) return ret;

  AVFilterContext* previous = *firstSink;
  for (size_t i = 0; i < stages.size(); ++i) {
    TStageProps staged;
    ret = stages[i]->Configure(SinkProps(previous), &staged);
    if (ret < 0) return ret;
    TFilterSegment& segment = ost_.filter_stages->segments.emplace_back();
    segment.stage = std::move(stages[i]);
    segment.graph = ff::avfilter.avfilter_graph_alloc();
    if (!segment.graph) return AVERROR(ENOMEM);
    const bool last = i + 1 == stages.size();
    ret = BuildGraph(segment.graph, staged, TDisplayTurn{}, nullptr, parts[i + 1],
                     last ? encoderFormat : stages[i + 1]->Formats(), ost_.sws_flags, &segment.source, &segment.sink);
    if (ret < 0) return ret;
    previous = segment.sink;
  }
  ost_.output_video_filter = previous;
  ost_.avfilter.clear();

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
  if (ost_.filter_stages) {
    const int ret = Advance();
    if (ret < 0) return ret;
  }
  const int ret = ff::avfilter.av_buffersink_get_frame(ost_.output_video_filter, out);
  if (ret < 0) return ret;
  if (out->pts != AV_NOPTS_VALUE)
    out->pts = ff::avutil.av_rescale_q(out->pts, ff::avfilter.av_buffersink_get_time_base(ost_.output_video_filter),
                                       kTimeBaseQ);
  return 0;
}

int TVideoFilterChain::Advance() {
  TVideoFilterStages& chain = *ost_.filter_stages;
  AVFilterContext* from = chain.firstSink;
  for (TFilterSegment& segment : chain.segments) {
    while (!segment.ended) {
      int ret = ff::avfilter.av_buffersink_get_frame(from, chain.between);
      if (ret == AVERROR(EAGAIN)) break;
      if (ret == AVERROR_EOF) {
        segment.ended = true;
        ret = ff::avfilter.av_buffersrc_add_frame_flags(segment.source, nullptr, 0);
        if (ret < 0) return ret;
        break;
      }
      if (ret < 0) return ret;
      ret = segment.stage->Filter(chain.between, chain.staged);
      if (ret < 0) return ret;
      // The graph takes the picture's reference.
      ret = ff::avfilter.av_buffersrc_add_frame_flags(segment.source, chain.staged, 0);
      ff::avutil.av_frame_unref(chain.staged);
      if (ret < 0) return ret;
    }
    from = segment.sink;
  }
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
  source.turn = DisplayTurnOf(ist->st);
  // A graph without a picture size or format cannot be configured.
  if (source.width <= 0 || source.height <= 0 || source.format == AV_PIX_FMT_NONE) return false;

  FreeVideoFilters(*ost);
  return TVideoFilterChain(*ost).Configure(source, codec) >= 0;
}
