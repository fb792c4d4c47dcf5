// What "nativeeq" and "nativehue" share: two values in -100..100, given as
// "first:second:firstId:secondId", where an id names a host value the stage
// re-reads for every picture; out-of-range values are clamped, logged and
// written back, never refused. The pixels change in place.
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
  // Changes the writable picture for the two values (not both 0).
  virtual void Adjust(AVFrame* picture, int first, int second) = 0;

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
