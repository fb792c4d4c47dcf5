// Picture buffers a stage reuses from one picture to the next, as the filter
// library's own links do: a fresh allocation per picture costs new pages for
// every picture a chain passes on.
#pragma once

#include "engine/binding/ffapi.h"

class TFramePool {
 public:
  TFramePool() = default;
  ~TFramePool();
  TFramePool(const TFramePool&) = delete;
  TFramePool& operator=(const TFramePool&) = delete;

  // Gives frame (width, height and format set, no buffers) its buffers; 0 or
  // a negative code. Buffers return to the pool when their last reference
  // goes, also after the pool's owner is gone.
  int Get(AVFrame* frame);

 private:
  int Reset(int width, int height, AVPixelFormat format);
  void Free();

  int width_ = 0;
  int height_ = 0;
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  int linesize_[4] = {};
  AVBufferPool* pools_[4] = {};
};
