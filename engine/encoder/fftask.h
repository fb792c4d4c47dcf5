// One conversion task of the encoder: a transcoder job that also keeps, per
// file slot, the caller's option records and a decoder over each opened input,
// and turns the records and option texts into the job's options. TFFmpegList
// owns the tasks of one encoder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/decoder/ffdecoder.h"
#include "engine/encoder/encoderoptions.h"
#include "engine/encoder/optiontext.h"
#include "engine/job/ffmpegjob.h"

// Codec, size and filter options of an output held back until its streams
// exist: the defaults ("acodec", "vcodec", "scodec", "dcodec", "fpre", "s",
// "vf") and the option lines that asked for them, in order.
struct TPendingStreamOptions {
  std::vector<TOptionLine> Defaults;
  std::vector<TOptionLine> Pending;

  bool HasDefault(const std::string& name) const;
  std::string Default(const std::string& name) const;
  void SetDefault(const std::string& name, const std::string& value);
  // The first pending line of that name (removed), else the default.
  std::string Take(const std::string& name);
};

class TFFmpeg : public TCustomFFmpeg {
 public:
  explicit TFFmpeg(int maxFiles);
  // Stops and waits for the job's threads before anything it reaches goes.
  ~TFFmpeg() override;

  // One option text: codec names and "s" reach the job only with
  // codecOptions (an input's options); the stream-creating names and the
  // filter chain are left to the output set-up. Names go to the job as
  // written.
  void ApplyExtOptions(const std::string& text, bool codecOptions);

  // The decoder of input slot index, created on first use.
  TFFDecoder* GetDecoder(int index);
  // Hands the opened context of input slot index to its decoder.
  void AdoptInput(int index);
  // Every decoder lets go of its input before the job closes the inputs.
  void DetachDecoders();

  // Copies of the caller's records per slot; a clear drops the copy.
  void SetInputOptions(int index, const TInputOptions& options);
  void SetOutputOptions(int index, const TOutputOptions& options);
  void ClearInputOptions(int index);
  void ClearOutputOptions(int index);
  const TInputOptions* InputOptions(int index) const;
  const TOutputOptions* OutputOptions(int index) const;

  // The caller's records in the job's terms. An input record goes in before
  // its file is opened. An output record goes in in two halves: everything
  // before the open, which returns what waits for the streams, and the
  // stream-creating lines after it.
  void ApplyInputRecord(const TInputOptions& options);
  TPendingStreamOptions ApplyOutputRecord(const TOutputOptions& options);
  void ApplyStreamLines(const TOutputOptions& options, TPendingStreamOptions& pending);

  // A start the job refuses closes the inputs at once; the decoders let go first.
  TConvertThread* StartConvert(bool useThread, TThreadPriority priority = tpNormal);

  // The job's entry points the records go through. Tests replace them to
  // record the calls or to script a run without media.
  virtual void JobSetOption(const std::string& name, const std::string& value);
  virtual void JobSetField(const char* name, const std::function<void()>& assign);
  virtual bool JobOpenInputFile(const std::string& fileName);
  virtual int JobOpenOutputFile(const std::string& fileName, bool join);
  virtual void JobSetTarget(const std::string& type, const std::string& norm, const std::string& defaultNorm);
  virtual void JobComputeJoinDuration();

 protected:
  void Transcode() override;

 private:
  void CheckSlot(int index) const;

  std::vector<std::unique_ptr<TFFDecoder>> FDecoders;
  std::vector<std::unique_ptr<TInputOptions>> FInputOptions;
  std::vector<std::unique_ptr<TOutputOptions>> FOutputOptions;
};

// The tasks of one encoder, in order. Owner of the tasks; freeing one waits
// for its threads.
class TFFmpegList {
 public:
  TFFmpegList() = default;
  TFFmpegList(const TFFmpegList&) = delete;
  TFFmpegList& operator=(const TFFmpegList&) = delete;

  int Add(std::unique_ptr<TFFmpeg> task);
  void Clear();
  // Out-of-range indexes throw std::out_of_range ("List index out of bounds (%d)").
  void Delete(int index);
  void Exchange(int index1, int index2);
  TFFmpeg* GetItem(int index) const;
  int IndexOf(const TFFmpeg* task) const;
  int Count() const { return int(FItems.size()); }
  // Takes a task out of the list without freeing it (for freeing outside the
  // owner's locks); throws like Delete.
  std::unique_ptr<TFFmpeg> Extract(int index);
  // Hands every task over, likewise.
  std::vector<std::unique_ptr<TFFmpeg>> TakeAll();

  void PauseAll();
  void ResumeAll();
  void StopAll(bool waitForStop);
  void SetPreview(bool value);
  void SetPreviewBitmap(bool value);

 private:
  void CheckIndex(int index) const;
  std::vector<std::unique_ptr<TFFmpeg>> FItems;
};

// Adds or removes a post hook of a running or idle job.
void SetPostHook(TCustomFFmpeg& job, TPostHook hook, bool on);
