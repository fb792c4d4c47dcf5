#include "engine/filters/framepool.h"

namespace {

// Line starts aligned for the widest vector code the libraries use.
constexpr int kAlign = 64;

}  // namespace

TFramePool::~TFramePool() {
  Free();
}

void TFramePool::Free() {
  for (AVBufferPool*& pool : pools_)
    if (pool) ff::avutil.av_buffer_pool_uninit(&pool);
  width_ = height_ = 0;
  format_ = AV_PIX_FMT_NONE;
}

int TFramePool::Reset(int width, int height, AVPixelFormat format) {
  Free();
  int ret = ff::avutil.av_image_fill_linesizes(linesize_, format, FFALIGN(width, kAlign));
  if (ret < 0) return ret;
  ptrdiff_t linesizes[4];
  for (int i = 0; i < 4; ++i) linesizes[i] = linesize_[i] = FFALIGN(linesize_[i], kAlign);
  size_t sizes[4] = {};
  ret = ff::avutil.av_image_fill_plane_sizes(sizes, format, height, linesizes);
  if (ret < 0) return ret;
  for (int i = 0; i < 4 && sizes[i] > 0; ++i) {
    // Room past the last line for readers that fetch whole vectors.
    pools_[i] = ff::avutil.av_buffer_pool_init(sizes[i] + kAlign, ff::avutil.av_buffer_alloc);
    if (!pools_[i]) {
      Free();
      return AVERROR(ENOMEM);
    }
  }
  width_ = width;
  height_ = height;
  format_ = format;
  return 0;
}

int TFramePool::Get(AVFrame* frame) {
  if (frame->width <= 0 || frame->height <= 0) return AVERROR(EINVAL);
  if (frame->width != width_ || frame->height != height_ || frame->format != format_) {
    const int ret = Reset(frame->width, frame->height, AVPixelFormat(frame->format));
    if (ret < 0) return ret;
  }
  for (int i = 0; i < 4 && pools_[i]; ++i) {
    frame->buf[i] = ff::avutil.av_buffer_pool_get(pools_[i]);
    if (!frame->buf[i]) {
      ff::avutil.av_frame_unref(frame);
      return AVERROR(ENOMEM);
    }
    frame->data[i] = frame->buf[i]->data;
    frame->linesize[i] = linesize_[i];
  }
  frame->extended_data = frame->data;
  return 0;
}
