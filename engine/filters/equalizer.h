// What "nativeeq" and "nativehue" share: two values in -100..100, given as
// "first:second:firstId:secondId", where an id names a host value the stage
// re-reads for every picture; out-of-range values are clamped, logged and
// written back, never refused. A picture nobody else holds changes in place.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "engine/filters/framestage.h"

class TEqualizerStage : public TFrameStage {
 public:
  int Init(const std::string& args) override;
  const std::vector<AVPixelFormat>& Formats() const override;

  int First() const { return lastFirst_; }
  int Second() const { return lastSecond_; }

 protected:
  // valueNames: the two values as the log names them ("brightness", "contrast").
  TEqualizerStage(const char* name, const char* firstName, const char* secondName);
  int ConfigureProps(const TStageProps& in, TStageProps& out) override;
  int FilterFrame(AVFrame* in, AVFrame* out) override;
  // The picture in, adjusted for the two values (not both 0), into out: the
  // same frame when in is writable, else new buffers of in's geometry.
  virtual void Adjust(const AVFrame* in, AVFrame* out, int first, int second) = 0;
  // Copies plane from in to out unless they are the same frame.
  static void CopyPlane(const AVFrame* in, AVFrame* out, int plane, int bytesPerLine, int rows);

  int hsub_ = 0;
  int vsub_ = 0;

 private:
  // The value read through source, clamped to -100..100; a clamped value is
  // logged and written back unless the host changed it meanwhile.
  int ReadClamped(std::atomic<int>* source, const char* valueName);
  // Reads both values; logs them when either changed.
  void Refresh();

  const char* firstName_;
  const char* secondName_;
  std::atomic<int> ownFirst_{0};
  std::atomic<int> ownSecond_{0};
  std::atomic<int>* first_ = &ownFirst_;
  std::atomic<int>* second_ = &ownSecond_;
  int lastFirst_ = 0;
  int lastSecond_ = 0;
};
