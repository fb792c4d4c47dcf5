// The playback engine of this build: StreamOpen makes the record and starts
// the read thread, which opens the file, opens one video, audio and subtitle
// stream as components (decoder, queue, and the thread or audio device that
// takes the packets) and then reads packets into the queues, carrying out
// seeks and flushes, until the playback is closed.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "engine/services/interruptlist.h"
#include "player/playback/videostate.h"
#include "player/playbackengine.h"
#include "player/sdl/sdlapi.h"

namespace vq::player {

class TVideoGraph;

// A picture the refresh showed: its time, when it was due and shown (the
// monotonic clock, seconds), and the clocks at that moment.
struct TPictureShown {
  double pts = 0;
  double due = 0;
  double shownAt = 0;
  double audioClock = 0;
  double masterClock = 0;
};

// What takes each stream's packets; an empty member is the engine's own
// (the video and subtitle threads, AudioCallback).
struct TStreamConsumers {
  // Each runs on a thread of its own while the component is open and returns
  // once its queue is aborted.
  std::function<void(TVideoState&)> video;
  std::function<void(TVideoState&)> subtitle;
  // The audio device's callback, with the record as user data; it must never
  // wait for the queue.
  void (*audio)(void* userdata, Uint8* stream, int len) = nullptr;
};

class TFFPlayEngine : public TPlaybackEngine {
 public:
  TFFPlayEngine(TCustomPlayer& player, TStreamConsumers consumers);
  ~TFFPlayEngine() override;

  bool StreamOpen(const TPathFileName& fileName, const AVInputFormat* iformat, bool paused) override;
  void CancelStreamOpen() override { cancelOpen_ = true; }
  TVideoState* VideoState() const override { return state_; }
  void CloseVideoState() override;
  void StreamTogglePause() override;
  void StreamSeek(int64_t pos, int64_t rel, int seekFlags, bool wait) override;
  bool SelectStream(int mediaType, int streamIndex) override;

  void VideoRefresh(bool advance) override;
  void VideoDisplay() override;
  // The head picture as it falls due, or the one shown last again.
  void DisplayPicture(TVideoState& vs, bool head);
  void VideoOpen(bool force) override;
  void AllocPicture() override;
  double GetVideoClock() override;
  double GetAudioClock() override;
  double GetMasterClock() override;
  void UseShownPicture(const std::function<void(const TShownPicture&)>& use) override;

  // Tests and the benchmark watch each picture as the refresh shows it (on
  // the play thread); empty by default.
  void SetPictureObserver(std::function<void(const TPictureShown&)> observer) { observer_ = std::move(observer); }
  // Tests make the deinterlacing filter fail.
  void SetDeinterlaceFilter(const std::string& filter) { deinterlaceFilter_ = filter; }

  // 0, or -1 with the reason logged (and kept for SelectStream).
  int StreamComponentOpen(TVideoState& vs, int streamIndex);
  void StreamComponentClose(TVideoState& vs, int streamIndex);

 private:
  // The read thread (read/readthread.cpp).
  void ReadThread(TVideoState& vs);
  bool OpenInput(TVideoState& vs);
  void ReadLoop(TVideoState& vs);
  void AwaitDecoders(TVideoState& vs, int awaits, const std::function<bool()>& still);
  void CloseInput(TVideoState& vs, int result);
  void CarryOutSeek(TVideoState& vs);
  void FlushQueues(TVideoState& vs);
  void QueueEndOfInput(TVideoState& vs);
  bool HandleReadFailure(TVideoState& vs, int error, bool& eof);
  void LogEndOfInput(TVideoState& vs);
  void IdleAfterFatalError(TVideoState& vs);
  bool ReadTimeoutCallback(TObject* sender);
  bool AbortCallback(TObject* sender);
  TInterruptProc TimeoutProc() { return TInterruptProc::Of<&TFFPlayEngine::ReadTimeoutCallback>(this); }
  TInterruptProc AbortProc() { return TInterruptProc::Of<&TFFPlayEngine::AbortCallback>(this); }

  // The video and subtitle threads (video/videothread.cpp, video/subtitlethread.cpp).
  void VideoThread(TVideoState& vs);
  int FilterDecoded(TVideoState& vs, TVideoGraph& graph, AVFrame* frame, AVFrame* filtered);
  int TakeFiltered(TVideoState& vs, TVideoGraph& graph, AVFrame* filtered);
  int QueuePicture(TVideoState& vs, AVFrame* frame, double pts, int64_t pos);
  void PictureQueued(TVideoState& vs);
  void FlushVideo(TVideoState& vs, TVideoGraph& graph);
  void SubtitleThread(TVideoState& vs);
  // The refresh and the display (video/display.cpp, video/visualisation.cpp).
  void RefreshLoop(TVideoState& vs);
  int OpenVideoMode(TVideoState& vs, bool force);
  // redraw: the picture shown last, drawn again (an expose).
  void VideoImageDisplay(TVideoState& vs, int slot, bool redraw);
  void VideoAudioDisplay(TVideoState& vs);
  void BlendDueSubtitle(TVideoState& vs, TQueuedPicture& vp);
  void StreamClose(TVideoState& vs);

  // Stream components (read/streamcomponent.cpp).
  int OpenAudioDevice(TVideoState& vs, AVCodecContext* ctx);
  int ComponentFailure(const std::string& message);
  bool RefuseSwitch(const std::string& message);

  TCustomPlayer& player_;
  TStreamConsumers consumers_;
  std::atomic<TVideoState*> state_{nullptr};
  // The record the abort callback looks at while the read thread reads.
  std::atomic<TVideoState*> abortState_{nullptr};
  std::atomic<bool> cancelOpen_{false};
  std::atomic<bool> interruptLogged_{false};
  std::string componentError_;
  std::function<void(const TPictureShown&)> observer_;
  std::string deinterlaceFilter_ = "pp=fd";
  // Where the last picture was drawn (play thread only).
  SDL_Rect drawnRect_{};
  SDL_Rect drawnArea_{};
};

}  // namespace vq::player
