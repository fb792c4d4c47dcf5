// One conversion job: every option and working value of a command-line style
// transcoder (TJobState), the opened files, and the run control: start inline
// or on a thread of its own, stop, pause, and the end notification. A job runs
// at most once; after its end it refuses to start again and its owner frees it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/hooks/framehook.h"
#include "engine/job/codeclist.h"
#include "engine/job/emptyoutput.h"
#include "engine/job/jobstate.h"
#include "engine/picture/formatconverter.h"
#include "engine/services/ffbasecomponent.h"
#include "engine/services/ffoptions.h"
#include "engine/services/interruptlist.h"
#include "engine/services/manualresetevent.h"
#include "engine/services/object.h"
#include "engine/services/threadpriority.h"

// Every refusal of the transcoder.
class FFmpegException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TCustomFFmpeg;
class TLibraryCheck;

// The conversion thread of a job, owned by the job: created with the start,
// launched by the first Resume (or by a Stop), joined by the job.
class TConvertThread {
 public:
  TConvertThread(TCustomFFmpeg* owner, TThreadPriority priority);
  ~TConvertThread();  // joins
  TConvertThread(const TConvertThread&) = delete;
  TConvertThread& operator=(const TConvertThread&) = delete;

  // Launches the thread once; later calls do nothing.
  void Resume();
  // Created and not launched yet.
  bool Suspended() const;
  bool IsCurrentThread() const;
  void Join();

 private:
  void Execute();

  TCustomFFmpeg* FOwner;
  TThreadPriority priority_;
  mutable std::mutex mutex_;
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
  bool launched_ = false;
};

class TCustomFFmpeg : public TObject, public TJobState {
 public:
  // The transcoder's own event types (the encoder has others of these names).
  using TAudioHookEvent = std::function<void(TObject* sender, int64_t pts, uint8_t* sample, int size, int sampleRate,
                                             int channels, AVSampleFormat sampleFormat)>;
  using TVideoHookEvent = std::function<void(TObject* sender, TBitmap& bitmap, int frameNumber, int64_t pts,
                                             bool& update, bool& stopHook)>;
  using TFrameHookEvent = std::function<void(TObject* sender, const TAVPicture& picture, AVPixelFormat pixFmt,
                                             int frameNumber, int width, int height, int64_t pts)>;
  using TPreviewBitmapEvent = std::function<void(TObject* sender, TBitmap& bitmap, int frameNumber, int64_t pts)>;
  using TProgressEvent =
      std::function<void(TObject* sender, int fileIndex, int frameNumber, int fps, float quality, float bitRate,
                         int64_t currentSize, int64_t currentDuration, int64_t totalDuration)>;
  using TNotifyEvent = std::function<void(TObject* sender)>;

  static constexpr int kMaxFilesLimit = 512;

  // 1 <= maxFiles <= 512, else EAssertionFailed (unit "FFmpeg").
  explicit TCustomFFmpeg(int maxFiles);
  // Stops and waits for the job's threads, then frees everything. A class
  // that overrides Transcode calls StopAndWait() first in its own destructor,
  // before its members go. Deleting a job inside its own event handler is a
  // caller error.
  ~TCustomFFmpeg() override;
  TCustomFFmpeg(const TCustomFFmpeg&) = delete;
  TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

  // Starts the run. With a thread: returns the created thread, which runs
  // once Resume() (job or thread) is called. Null when the run happened
  // inline, the job is converting or terminated, or the start was refused
  // (the refusal is logged, recorded and the end delivered; nothing throws).
  TConvertThread* StartConvert(bool useThread, TThreadPriority priority = tpNormal);
  // Asks the run to end and aborts its blocking I/O. With wait, returns after
  // the end was delivered, except on the job's own thread, where it only asks.
  void Stop(bool waitForStop);
  // A converting job stops; a set-up one delivers its end from another
  // thread (awaited with wait); a terminated one is left alone.
  void StopOrTerminate(bool waitForStop);
  // Parks the conversion thread at its next safe point (after the packet at
  // hand). Ignored without a thread.
  void Pause();
  // Launches a created thread, or lets a paused one go on.
  void Resume();
  // Stop(true) and join the job's threads.
  void StopAndWait();

  // The conversion body and the end notification (the job's own threads).
  void DoConvert();
  void DoTerminate();

  // Interrupt methods for the list; true aborts the registering thread's I/O.
  bool ReadTimeoutCallback(TObject* sender);
  bool BrokenCallback(TObject* sender);
  TInterruptProc ReadTimeoutProc() { return TInterruptProc::Of<&TCustomFFmpeg::ReadTimeoutCallback>(this); }
  TInterruptProc BrokenProc() { return TInterruptProc::Of<&TCustomFFmpeg::BrokenCallback>(this); }
  // Each timed phase (open, read) restarts the clock; its end switches it off.
  void StartReadTimer();
  void StopReadTimer();

  // The conversion thread's safe point: blocks while paused (a stop opens it).
  void WaitWhilePaused();
  bool Paused() const { return FPaused.load(); }

  // Closes and frees the job's files and buffers; an output that stayed empty
  // is deleted. Safe to repeat.
  void Cleanup();

  // The option contexts, set up on first use when the libraries were not
  // loaded at construction; throws FFmpegException ("LibAVCodec not loaded."
  // and the like) while they still are not.
  TFFOptions& Options();
  // The gate of the output slot's I/O interrupts (see TInterruptGate).
  TInterruptGate& OutputGate(int fileIndex);

  int nb_input_files() const { return Fnb_input_files; }
  int nb_output_files() const { return Fnb_output_files; }
  bool Converting() const { return FConverting.load(); }
  bool Finished() const { return FFinished.load(); }
  bool FatalException() const { return FFatalException.load(); }
  std::string FatalMessage() const;
  const std::string& LastErrMsg() const { return FLastErrMsg; }
  bool Terminated() const { return FTerminated.load(); }
  int64_t TotalOutputDuration() const { return FTotalOutputDuration; }
  int ReadTimeout() const { return FReadTimeout.load(); }
  void SetReadTimeout(int milliseconds) { FReadTimeout.store(milliseconds); }
  int64_t LastRead() const { return FLastRead.load(); }

  bool HaltOnInvalidOption = true;
  int64_t ReportInterval = 500000;
  int64_t PreviewInterval = 100000;

  // Events, fired in the thread that runs the job when assigned; assign them
  // before the run.
  TAudioHookEvent FOnAudioHook;
  TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
  TVideoHookEvent FOnInputVideoHook;
  TVideoHookEvent FOnOutputVideoHook;
  TFrameHookEvent FOnInputFrameHook;
  TFrameHookEvent FOnOutputFrameHook;
  TPreviewBitmapEvent FOnPreviewBitmap;
  TProgressEvent FOnProgress;
  TNotifyEvent FOnTerminate;

 public:
  // ---- Stream mapping and output parameters (streammapping.cpp;
  // streamsetup.cpp, streamcopy.cpp, codecchoice.cpp; GrowArray in growarray.h) ----
  // Maps every output stream to its input stream and sets it up for copy or
  // encoding; FFmpegException on every refusal.
  void PrepareOutputStreams();
  // Releases what the set-up made; safe on any partial state and twice.
  void FreeStreams();
  void InitRateEmu();
  // Called right after the library added a stream to output file fileIndex.
  TAVOutputStream* NewOutputStreamRecord(AVFormatContext* oc, int fileIndex);
  // Adapt an encoder context to what the encoder accepts.
  void ChooseSampleFmt(AVCodecContext* ctx, const AVCodec* codec);
  void ChooseSampleRate(AVCodecContext* ctx, const AVCodec* codec);
  void ChoosePixelFmt(AVCodecContext* ctx, const AVCodec* codec);
  // The format an encoder gets when none was asked: the source's, unless the
  // source is not 8-bit 4:2:0 and the encoder offers that (the outputs players
  // and devices decode).
  static AVPixelFormat UnaskedPixelFmt(AVPixelFormat source, bool fullRange, const AVCodec* codec);
  void ChooseChannelLayout(AVCodecContext* ctx, const AVCodec* codec);
  int64_t ParseTimeOrDie(const std::string& context, const std::string& timeText, bool isDuration);
  // Parses "force_key_frames" into microseconds at stream creation; the
  // encoder set-up rescales them once the time base is known.
  void ParseForcedKeyFrames(const std::string& text, TAVOutputStream* ost);
  // The run's output-stream table, in output-file and stream order (not
  // owning: the records belong to Foutput_streams_for_file).
  std::vector<TAVOutputStream*> Fost_table;
  int Fnb_ostreams = 0;
  int Fnb_streams_file0 = 0;
  // Per media type (video .. attachment): output streams, frame threshold.
  std::array<int, AVMEDIA_TYPE_NB> Fnb_ostreams_of_type{};
  std::array<int, AVMEDIA_TYPE_NB> Fframe_threshold{};
  // Per media type, when only some of its eligible input streams are default
  // tracks: the outputs of the type that still take one of those first (the
  // frame threshold is then theirs), and the threshold among the other
  // streams, for the outputs after them; -1 where the flag decides nothing.
  // Set afresh by each mapping (MapOutputStreams), which spends the count as
  // it chooses.
  std::array<int, AVMEDIA_TYPE_NB> Fdefault_first{};
  std::array<int, AVMEDIA_TYPE_NB> Fother_frame_threshold{};
  // Builds the output video filter graph of a stream; false with FLastErrMsg
  // (or without a text) on failure. The library graph by default; tests may
  // put their own in; unassigned: nothing to build.
  std::function<bool(TAVOutputStream* ost)> ConfigureVideoFilters{
      [this](TAVOutputStream* ost) { return BuildVideoFilterGraph(ost); }};

 private:
  void MapOutputStreams();
  void CheckStreamMap(int n, const TAVStreamMap& map);
  void FindInputStreamFor(TAVOutputStream* ost, int fileIndex);
  // Not used by an output yet, not discarded, and in the asked program.
  bool IsEligibleInput(const TAVInputStream& ist) const;
  // Per type, the highest probed frame count that at least needed[type] of
  // the eligible streams `within` admits reach.
  std::array<int, AVMEDIA_TYPE_NB> FrameThresholds(const std::array<int, AVMEDIA_TYPE_NB>& needed,
                                                   bool (*within)(const TAVInputStream&)) const;
  void PreferDefaultTracks();
  void SetupOutputStreams();
  void SetupStreamCopy(TAVOutputStream* ost);
  void SetupEncoding(int n);
  // The rate a video stream is encoded at: the asked, else the source's, as
  // near as the encoder takes.
  void FitFrameRate(TAVOutputStream* ost, const TAVInputStream& ist, const AVCodecContext& codec);
  void OpenPassLogFile(int n);

 public:
  // ---- Option language (optionlanguage.cpp) ----
  // One option of the transcoder's language; FFmpegException on refusal.
  void SetExtOption(const std::string& name, const std::string& value);
  bool FindCodecOrDie(const std::string& name, AVMediaType type, AVCodecID& id, int strict, bool encoder);
  // The names SetExtOption knows, in the order they are tested.
  static std::vector<std::string> ExtOptionNames();
  // The library's generic option setter on the option contexts (or the
  // replacement below); false with LastOptionError for a refused name or value.
  bool SetDefaultOption(const std::string& name, const std::string& value);
  bool SetIntOption(const std::string& name, int value);
  // When assigned, takes the place of the generic setter (tests record what
  // reaches it).
  std::function<bool(const std::string& name, const std::string& value)> FGenericOptionSetter;
  // Asked which encoders exist when a name is looked up; the installed
  // libraries when unassigned (tests script a library without one).
  TLibraryCheck* FLibraryCheck = nullptr;
  // Direct setters of the encoder component; times in microseconds.
  void SetStartTime(int64_t value);
  void SetRecordingTime(int64_t value);
  void SetProgramId(int value);
  void SetAudioVolume(int value);
  void SetAudioSyncMethod(int value);
  void SetVideoSyncMethod(int value);
  void SetMuxMaxDelay(float value);
  void SetMuxPreload(float value);
  void SetVideoHookBitsPixel(int value);
  void SetVerbose(int value) { Fverbose = value; }
  void SetMeThreshold(int value) { Fme_threshold = value; }
  void SetVideoChannel(int value) { Fvideo_channel = value; }
  // Never waits for a delivery: one may be waiting for the main thread,
  // which may be the caller. The delivery notices the change by the
  // generation count and drops a preview window itself.
  void SetPostHooks(TPostHooks hooks);
  TPostHooks PostHooks() const { return FPostHooks.load(); }
  std::atomic<uint32_t> FPostHooksGeneration{0};
  void NewStreamOption(const std::string& name, const std::string& value);
  void SetStreamId(const std::string& name, const std::string& value);
  // ---- Targets and preset files (targetformats.cpp, presetfile.cpp) ----
  // "target": an optional "pal-", "ntsc-" or "film-" before the type; without
  // one the norm is guessed, NTSC when nothing tells.
  void SetTargetText(const std::string& value);
  // The settings of a delivery format ("vcd", "svcd", "dvd", "dv", "dv50") for
  // a norm ("pal", "ntsc", "film"; anything else guesses it from the frame
  // rate, then the inputs' video, then defaultNorm); a DVD or SVCD without an
  // asked aspect takes 4:3 or 16:9 by the first video input's shape. Set after
  // the inputs are opened and before the output. "Unknown target type" for
  // other types.
  void SetTarget(const std::string& type, const std::string& norm, const std::string& defaultNorm);
  // Applies each name=value line of a preset file as an option; name is the
  // option that asked ("apre", "vpre", "spre" or "fpre").
  void LoadPresetFile(const std::string& name, const std::string& fileName);
  // Loads one frame-hook plug-in into the job's chain; args[0] is its path.
  // 0 on success, else the refusal of FrameHookAdd (logged).
  int LoadVideoHookPlugin(const std::vector<std::string>& args);

 private:
  bool HasVideoInput() const;
  // A disc target's unasked aspect, once the stream a video output is made
  // from is known: the disc ratio nearer that stream's shape, said in the log
  // (targetformats.cpp).
  void ChooseDiscAspect(TAVOutputStream& ost, const TAVInputStream& ist);
  friend struct TOptionLanguage;
  void IgnoreOption(const std::string& name);
  void SetFormat(const std::string& value);
  void SetCodecName(const std::string& name, const std::string& value);
  void SetCodecTag(const std::string& name, const std::string& value);
  void AddStreamMap(const std::string& value);
  void SetMapMetaDataDeprecated(const std::string& value);
  void AddMetaDataMap(const std::string& value);
  void AddChapterMap(const std::string& value);
  void SetRecordingTimeText(const std::string& value);
  void SetStartTimeText(const std::string& value);
  void SetInputTsOffset(const std::string& value);
  void SetRecordingTimestamp(const std::string& value);
  void SetInputTsScale(const std::string& value);
  void SetMetadata(const std::string& value);
  void SetMetadataTag(const std::string& key, const std::string& value);
  void SetThreadCount(const std::string& value);
  void SetBitrate(const std::string& name, const std::string& value);
  // An option of one media type's codec defaults alone; false with
  // LastOptionError on refusal.
  bool SetMediaDefault(AVMediaType type, const std::string& name, const std::string& value);
  // The generic setter, except for the rate, buffer and group options that
  // today's libraries give audio and video alike: those reach only the type
  // the name means ("ab" audio, the others video). Refusals are logged.
  bool SetRoutedDefault(const std::string& name, const std::string& value);
  void SetFrameRate(const std::string& value);
  void SetFrameSize(const std::string& value);
  void SetAspect(const std::string& value);
  void SetPixFmt(const std::string& value);
  void SetSampleFmt(const std::string& value);
  void ListPixFmts();
  void ListSampleFmts();
  void SetQScale(const std::string& value);
  void SetRcOverride(const std::string& value);
  void SetVideoStandard(const std::string& value);
  void SetPass(const std::string& value);
  void SetPassLogFile(const std::string& value);
  void SetVStats(const std::string& value);
  void SetVStatsFile(const std::string& value);
  void AddVideoHook(const std::string& value);
  void SetVideoFilters(const std::string& value);
  void SetIntraMatrix(const std::string& value);
  void SetInterMatrix(const std::string& value);
  void SetTopFieldFirst(const std::string& value);
  void SetAudioRate(const std::string& value);
  void SetAudioChannels(const std::string& value);
  void AddBitstreamFilter(const std::string& name, const std::string& value);

 public:

  // ---- Input and output files (inputfile.cpp, outputfile.cpp) ----
  // True when added; false with LastErrMsg for an orderly refusal.
  bool OpenInputFile(const std::string& fileName);
  // The new output count, or -1 with LastErrMsg.
  int OpenOutputFile(const std::string& fileName, bool join);
  // Why a name may not become the next input, resp. output slot fileIndex
  // (its URL as the output opens it), or empty: a FIFO or a socket, or the
  // same file as one of the job's outputs, resp. inputs (filesafety.cpp).
  std::string InputNameRefusal(const std::string& fileName);
  std::string OutputNameRefusal(const std::string& fileName, const std::string& url, int fileIndex);
  // The opened input whose file that is, or -1.
  int InputIndexOf(const TFileIdentity& file) const;
  // What the job knows of each output it opened itself: the name it was
  // given and the file it created. Such a file is removed when the run
  // failed or handed its writer no packet (FPacketsWritten).
  struct TOutputTrace {
    std::string name;
    TCreatedOutput created;
  };
  std::map<const AVFormatContext*, TOutputTrace> FOutputTraces;
  // Packets handed to each output's writer in this run.
  std::map<const AVFormatContext*, int64_t> FPacketsWritten;
  // Which media types an output may take from the opened inputs; in join mode
  // a type counts only when every input has it.
  void check_inputs(bool& has_video, bool& has_audio, bool& has_subtitle, bool& has_data, bool joinMode);
  // Opened inputs with at least one stream of that type.
  int CountInputsWithType(AVMediaType type);
  // The main loop's packet source of input file fileIndex: the packets read
  // ahead while probing, then the demuxer's; the codes of av_read_frame.
  int ReadInputPacket(int fileIndex, AVPacket* packet);
  // One stream of that type on output oc (slot fileIndex) from the options
  // set since the last one; FFmpegException on refusal.
  void new_video_stream(AVFormatContext* oc, int fileIndex);
  void new_audio_stream(AVFormatContext* oc, int fileIndex);
  void new_subtitle_stream(AVFormatContext* oc, int fileIndex);
  void new_data_stream(AVFormatContext* oc, int fileIndex);
  // ("newvideo" & co. and "streamid" are declared with the option handlers
  // and defined in outputfile.cpp.)
  // Join mode: the expected duration and one slot per further input.
  void ComputeJoinDuration();

  // ---- Transcode (transcode.cpp, codecsetup.cpp, packetdispatch.cpp, packetwriter.cpp) ----
  // Set-up stages in the order Transcode runs them, and their counterparts
  // (codecsetup.cpp). Failures dump the mapping, log and raise FFmpegException.
  void OpenDecoders();
  void OpenEncoders();
  void InitInputPts();
  void CheckMetadataMapIndex(int index, int count, const char* description);
  void ApplyMetadataMaps();
  void CopyChapters(int inFile, int outFile);
  void AutoCopyChapters();
  // One filter context per named bitstream filter of each writing stream,
  // chained output to input; before the headers.
  void BuildBitstreamFilters();
  void WriteHeaders();
  void DumpStreamMapping();
  void CloseEncoders();
  void CloseDecoders();
  // Join mode: a fresh encoder per encoding stream of slot 0, same settings.
  void ReopenEncoders();
  void ResetNoPacket();
  // The encoder context of a record (a join clone's is its owner's).
  static AVCodecContext* EncoderOf(const TAVOutputStream* ost);
  // Decodes one packet of ist (nullptr: drain at the end of its input) and
  // feeds every output of the first nbOstreams of the table that it sources.
  // 0, or -1 when decoding the packet failed (packetdispatch.cpp); a drain
  // gives 0 and always ends with the filters and encoders drained.
  int OutputPacket(TAVInputStream* ist, int istIndex, TAVOutputStream** ostTable, int nbOstreams,
                   const AVPacket* pkt);
  // The volume factor (256 = unchanged) on packed samples, in place.
  static void ApplyVolume(uint8_t* samples, int size, AVSampleFormat packedFormat, int volume);
  // Hands one packet (in the stream's time base) through the stream's
  // bitstream filters to the writer; the packet is left blank (packetwriter.cpp).
  void WriteFrame(AVFormatContext* s, AVPacket* pkt, TAVOutputStream* ost);
  // Sends end of stream through every chain; before the trailers.
  void FlushBitstreamFilters();
  void DoSubtitleOut(AVFormatContext* s, TAVOutputStream* ost, TAVInputStream* ist, AVSubtitle* sub, int64_t pts);
  // Sends frame (nullptr: flush) to the stream's encoder and writes every
  // packet it gives; the size of the last one (0 for none).
  int EncodeAndWrite(TAVOutputStream* ost, const AVFrame* frame);
  // End of what was handed to the writer for that library stream, in its
  // time base: largest pts (else dts) + duration; 0 before any.
  int64_t StreamEnd(const AVStream* st) const;
  // The output routines (audiooutput.cpp, videooutput.cpp). Audio gets the
  // decoded block interleaved, in the packed form of the decoder's format, at
  // the frame's rate and layout; frames belong to the caller.
  virtual void do_audio_out(AVFormatContext* s, TAVOutputStream* ost, TAVInputStream* ist, const AVFrame* decoded,
                            uint8_t* buf, int size);
  virtual void DoVideoOut(AVFormatContext* s, TAVOutputStream* ost, TAVInputStream* ist, AVFrame* picture,
                          int* frameSize);
  // End of an audio output's input: the resampler's rest and the queue go to
  // the encoder (a short or silence-padded last frame), then it is drained.
  void DrainAudioOut(TAVOutputStream* ost);
  // The timing correction of one audio block, from the clocks alone. delta:
  // output samples the stream lags (+) or leads (-) its clock; samples: whole
  // input sample frames to drop or pad, or the signed compensation.
  struct TAudioSyncAction {
    enum TKind { asNone, asDrop, asPad, asCompensate };
    TKind kind = asNone;
    int64_t samples = 0;
    double delta = 0;
  };
  static TAudioSyncAction AudioSyncAction(double syncTime, int64_t emitted, int64_t queued, int encRate, int decRate,
                                          bool isStart, int method, float driftThreshold);
  // Where a stream's input ends on the job's clock (microseconds): start,
  // offset, the longer of the stream's and the container's duration and a
  // margin; AV_NOPTS_VALUE when no duration is known (timejump.cpp).
  int64_t InputEndFor(const TAVInputStream& ist) const;
  // The end of a video output's input: the picture last given keeps its own
  // length on the output's clock, within the frame limit and the recording
  // time (videooutput.cpp).
  void FinishVideoOut(AVFormatContext* s, TAVOutputStream* ost);
  // What the output clock makes of a picture at position (the clock in
  // encoder ticks; for the constant-rate method less the phase of the
  // stream's first picture): ticks before its own that repeat the picture
  // given before it, then frames of the picture itself (0 = dropped, more
  // than 1 = repeated). syncOpts may move to the clock (methods 0 and 2).
  // anySent: a frame went out before, so a tick must not repeat.
  struct TVideoFrames {
    int repeats = 0;
    int frames = 1;
  };
  static TVideoFrames VideoFrameCount(int method, bool variableFps, double position, bool anySent,
                                      int64_t& syncOpts);
  // Per audio output record: the layout its converter was built for and the
  // frame that feeds its encoder (audiooutput.cpp).
  struct TAudioOutState;
  struct TAudioOutStateFree {
    void operator()(TAudioOutState* state) const;
  };
  std::map<const TAVOutputStream*, std::unique_ptr<TAudioOutState, TAudioOutStateFree>> FAudioOut;
  // The status line, the progress event and, on the last call, the summary
  // (progressreport.cpp). currentFile -1: the last report.
  void PrintReport(int currentFile, bool isLast);
  // One line of the video statistics file per encoded picture with bytes;
  // FFmpegException "fopen fail: " when the file cannot be made.
  void DoVideoStats(TAVOutputStream* ost, int frameSize);
  // Quantiser histogram of this job's run ("qphist").
  std::array<int, 52> Fqp_histogram{};
  // The library filter graph of an encoded video stream: source at the
  // input's geometry, [scale], the stream's chain, sink in the encoder's pixel
  // format; sets the encoder's size and aspect (videofilterchain.cpp).
  bool BuildVideoFilterGraph(TAVOutputStream* ost);
  // ---- Video hooks and preview (videohooks.cpp) ----
  // Each decoded picture, before any output sees it: counts it, and with
  // deinterlacing, an input hook or plug-ins on, replaces it by a processed
  // copy. Never throws; failures are logged and the picture goes on.
  void PreProcessVideoFrame(TAVInputStream* ist, AVFrame* picture);
  // A picture about to be encoded, through the output video and frame hooks
  // on a copy that then takes its place; bitmapCurrent tells whether the
  // output converter's bitmap holds it. frameNumber counts from 1.
  void PostProcessVideoFrame(AVFrame* picture, int frameNumber, int64_t time, bool& bitmapCurrent);
  // The preview of an output picture, at most once per PreviewInterval: the
  // bitmap event, else the preview window. Holds no lock while delivering.
  void DoPostHooks(const AVFrame* picture, int frameNumber, int64_t time, bool bitmapCurrent);
  // The picture to RGB, the event, and the bitmap back when the handler asks
  // for it; the event is cleared for the rest of the run when the handler
  // stops it or a conversion fails.
  void CallVideoHook(TVideoHookEvent& event, TFormatConverter& converter, AVFrame* picture, int frameNumber,
                     int64_t time, bool& bitmapCurrent);
  // Monotonic microseconds of the preview throttle; tests put their own clock in.
  std::function<int64_t()> FPreviewClock;

 protected:
  // The writer itself; a seam for tests that look at each packet.
  virtual int InterleavedWrite(AVFormatContext* s, AVPacket* pkt);

 public:
  struct TBsfChain {
    TBsfChain() = default;
    ~TBsfChain();
    TBsfChain(const TBsfChain&) = delete;
    TBsfChain& operator=(const TBsfChain&) = delete;
    std::vector<AVBSFContext*> filters;  // owned
  };
  // Per owning record.
  std::map<const TAVOutputStream*, std::unique_ptr<TBsfChain>> FBsfChains;
  // Per input file slot: no packet was ready at the last try.
  std::vector<char> Fno_packet;
  int Fno_packet_count = 0;
  std::map<const AVStream*, int64_t> FStreamEnd;
  // The quality side data of each encoding record's last packet (for the report).
  std::map<const TAVOutputStream*, std::vector<uint8_t>> FQualityStats;
  // Encoded subtitles go here (one per job: jobs run side by side).
  std::vector<uint8_t> FSubtitleOut;
  int64_t FLastReportTime = 0;

 private:
  void FailSetup(const std::string& message);
  int DecodePasses(TAVInputStream* ist, int istIndex, TAVOutputStream** ostTable, int nbOstreams,
                   const AVPacket* pkt);
  void OutputPass(TAVInputStream* ist, int istIndex, TAVOutputStream** ostTable, int nbOstreams,
                  const AVPacket* pkt, AVFrame* frame, AVSubtitle* sub, bool& copyPending);
  void StreamCopy(TAVInputStream* ist, TAVOutputStream* ost, const AVPacket* pkt);
  void DrainEncoders(int istIndex, TAVOutputStream** ostTable, int nbOstreams);
  // A picture on to the encoder, then the statistics line.
  void FireFrameHook(const TFrameHookEvent& event, const AVFrame* picture, int frameNumber, int64_t time);
  int64_t PreviewClockNow() const;
  // Removes a kind that failed, unless the set changed since generation.
  void DropPostHook(TPostHook hook, uint32_t generation);
  void EncodeVideo(AVFormatContext* s, TAVOutputStream* ost, TAVInputStream* ist, AVFrame* picture);
  // The picture in the encoder's geometry, frames times from the output's
  // clock on, with its per-picture settings (videooutput.cpp).
  void WritePicture(TAVOutputStream* ost, const TAVInputStream* ist, const AVFrame* picture, int frames,
                    int* frameSize);
  // Through the stream's filter graph: feed (nullptr: end of input), then
  // every picture the graph gives goes to the encoder.
  void FilterVideo(AVFormatContext* s, TAVOutputStream* ost, TAVInputStream* ist, AVFrame* picture);
  void DrainVideoFilters(TAVInputStream* ist, int istIndex, TAVOutputStream** ostTable, int nbOstreams);
  void FilterAndWrite(AVFormatContext* s, TAVOutputStream* ost, TBsfChain* chain, size_t stage, AVPacket* pkt);
  void WriteOut(AVFormatContext* s, TAVOutputStream* ost, AVPacket* pkt);
  int ChooseInputFile(int currentFile);
  // A jump of the packet's times that is a discontinuity for its stream is
  // taken out of that stream's times (timejump.cpp).
  void CorrectTimeJump(int file, TAVInputStream* ist, AVPacket* pkt);
  // soundJudges: a sound stream that has started judges a gap inside the
  // input by its own stamps, whatever the others do.
  bool ForwardJumpTooFar(const TAVInputStream& ist, int64_t dts, int64_t delta, bool soundJudges) const;
  // The packet at dts steps delta back to where its stream would be without
  // its last step ahead, while that step is fresh.
  static bool ReturnsFromStepAhead(const TAVInputStream& ist, int64_t dts, int64_t delta, int64_t threshold);
  // Microseconds on the job's clock, file offsets included.
  int64_t InputStartTime(int file) const;
  bool StreamEnded(const TAVInputStream& ist) const;
  // other is one of the input's running audio and video streams beside self,
  // started and not ended.
  bool RunsBeside(const TAVInputStream& other, const TAVInputStream& self) const;
  // Where the input's other running streams are; AV_NOPTS_VALUE when there
  // are none.
  int64_t FurthestOtherTime(const TAVInputStream& self) const;
  void EndOfJoinedInput(int f, bool& endLoop, int& currentFile);
  void EndOfRun();
  // One packet of ist failed to decode: counted and logged, or fatal under
  // "xerror".
  void ReportDecodeError(TAVInputStream* ist);
  // One warning per input stream whose decoder refused packets during the run.
  void ReportDecodeErrors();
  void TranscodeLoop();

 protected:
  // The conversion itself over the job's files and maps; the run control
  // around it catches whatever it throws.
  virtual void Transcode();
  void ResetOptions();
  // Logs at llQuiet and records the message as the run's fatal error.
  void RecordFatal(const std::string& message);

 public:
  // Run-control state, shared with the engine's conversion stages.
  TFFOptions FOptions;
  bool FOptionsReady = false;
  TEncoderItem* FEncoderList = nullptr;
  TDecoderItem* FDecoderList = nullptr;
  std::unique_ptr<TConvertThread> FThread;
  TManualResetEvent FStopEvent{true};
  TManualResetEvent FTermEvent{true};
  std::unique_ptr<TFrameHookEntry> FFirstHook;
  std::unique_ptr<TFormatConverter> FInputVideoHook;
  TPostHookContext FOutputVideoHook;
  std::atomic<TPostHooks> FPostHooks{0};
  std::atomic<bool> FPostHooksChanged{false};
  // Guards a change of the set against a delivery dropping a kind; held
  // briefly, never across a wait.
  std::mutex FPostHooksLock;
  bool FJoinMode = false;
  std::atomic<bool> FConverting{false};
  std::atomic<bool> FBroken{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<int> FReadTimeout{10000};
  // Monotonic microseconds; INT64_MAX while no timed phase runs, 0 after a
  // stop without a thread.
  std::atomic<int64_t> FLastRead{INT64_MAX};
  std::atomic<bool> FFatalException{false};
  std::string FFatalMessage;
  int64_t FTotalOutputDuration = -1;
  std::string FLastErrMsg;

 private:
  friend class TConvertThread;
  bool OnJobThread() const;
  // Every wait of the main thread pumps, so the job's calls into the main
  // thread can run meanwhile.
  static void WaitForEvent(TManualResetEvent& event);
  void CloseOutputFiles();
  // Removes the closed output's file unless it is to stay: the job created
  // it, the run did not fail, and it holds media.
  void RemoveLeftover(const AVFormatContext* context, const std::string& url);
  void JoinThreads();

  std::atomic<bool> FPaused{false};
  std::mutex FPauseLock;
  std::condition_variable FPauseCv;
  mutable std::mutex FFatalLock;
  // Guards creating and joining the two threads; never held while waiting.
  std::mutex FThreadLock;
  std::thread FTermThread;
  std::atomic<std::thread::id> FTermThreadId{};
  std::vector<std::unique_ptr<TInterruptGate>> FOutputGates;
};
