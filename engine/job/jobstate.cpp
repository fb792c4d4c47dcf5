#include "engine/job/jobstate.h"

namespace {

// Records may outlive a failed load; a context is only ever created through a
// bound entry, so an unbound one means there is nothing of its kind to free.
template <typename Fn, typename... Args>
void FreeWith(Fn fn, Args... args) {
  if (fn) fn(args...);
}

}  // namespace

TAVInputFile::~TAVInputFile() {
  if (ctx) FreeWith(ff::avformat.avformat_close_input, &ctx);
}

TAVInputStream::~TAVInputStream() {
  if (dec_ctx) FreeWith(ff::avcodec.avcodec_free_context, &dec_ctx);
  if (filter_frame) FreeWith(ff::avutil.av_frame_free, &filter_frame);
}

TAVOutputStream::~TAVOutputStream() {
  if (!owner) {
    if (enc_ctx) {
      // The statistics text of a second pass is ours, not the context's.
      FreeWith(ff::avutil.av_freep, static_cast<void*>(&enc_ctx->stats_in));
      FreeWith(ff::avcodec.avcodec_free_context, &enc_ctx);
    }
    if (bitstream_filters) FreeWith(ff::avcodec.av_bsf_free, &bitstream_filters);
  }
  if (resample_frame) FreeWith(ff::avutil.av_frame_free, &resample_frame);
  if (picref) FreeWith(ff::avutil.av_frame_free, &picref);
  if (last_picture) FreeWith(ff::avutil.av_frame_free, &last_picture);
  if (img_resample_ctx) FreeWith(ff::swscale.sws_freeContext, img_resample_ctx);
  if (resample) FreeWith(ff::swresample.swr_free, &resample);
  if (fifo) FreeWith(ff::avutil.av_audio_fifo_free, fifo);
  FreeVideoFilters(*this);
  if (logfile) std::fclose(logfile);
}

void FreeVideoFilters(TAVOutputStream& ost) {
  ost.filter_stages.reset();
  if (ost.graph) FreeWith(ff::avfilter.avfilter_graph_free, &ost.graph);
  ost.input_video_filter = ost.output_video_filter = nullptr;
}

void ResetPostHookContext(TPostHookContext& context) {
  context.Previewer.reset();
  context.preview_last_time = 0;
  context.preview_cur_time = 0;
  context.preview_delivered = false;
}

TJobState::TJobState(int maxFiles)
    : FMaxFiles(maxFiles),
      Finput_files_ts_offset(size_t(maxFiles), 0),
      Finput_files_ts_scale(size_t(maxFiles)),
      Fnb_input_files_ts_scale(size_t(maxFiles), 0),
      Foutput_files(size_t(maxFiles), nullptr),
      Foutput_streams_for_file(size_t(maxFiles)),
      Fnb_output_streams_for_file(size_t(maxFiles), 0) {}
