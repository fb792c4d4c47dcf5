// The playback engine behind the player component: it opens one file, reads,
// decodes and draws it on the engine's threads, and keeps the clocks. The
// player owns one engine, created through a factory, so tests drive the
// component over a scripted engine. Which thread calls what:
//
// - StreamOpen: the caller of Open, SDL started, no play thread yet.
// - CloseVideoState, VideoRefresh, VideoDisplay, VideoOpen, AllocPicture: the
//   play thread, under the player's data lock (CloseVideoState also on Open's
//   thread when the play thread could not start).
// - StreamTogglePause, the clocks, UseShownPicture: any thread holding the
//   data lock.
// - StreamSeek: any thread, without the data lock (its wait pumps on the main
//   thread and must let the play thread run).
//
// What the engine needs of the player (the SDL table, the screen, errors,
// states, position checks, the guarded post, the events and hooks) is the
// player's engine side, in customplayer.h.
#pragma once

#include <functional>
#include <memory>

#include "engine/picture/formatconverter.h"
#include "engine/services/ffbasecomponent.h"

struct AVInputFormat;

namespace vq::player {

class TCustomPlayer;
struct TVideoState;

// The picture drawn last, for CurrentFrame: YUV 4:2:0 planes (Y, U, V).
struct TShownPicture {
  double pts = 0;  // seconds on the file's clock
  bool hasPlanes = false;
  TAVPicture planes;
  int width = 0;
  int height = 0;
};

class TPlaybackEngine {
 public:
  virtual ~TPlaybackEngine() = default;

  // Opens the file and starts the engine's threads; the record is then
  // VideoState(). False after the reason went to ReportError.
  virtual bool StreamOpen(const TPathFileName& fileName, const AVInputFormat* iformat, bool paused) = 0;
  // Stop while another thread is inside StreamOpen: that opening gives up.
  virtual void CancelStreamOpen() = 0;
  // The open playback, or null.
  virtual TVideoState* VideoState() const = 0;
  // Ends the playback: the engine's threads joined, the record freed, then
  // the player's QuitSDL.
  virtual void CloseVideoState() = 0;

  virtual void StreamTogglePause() = 0;
  // A position in microseconds, or bytes with AVSEEK_FLAG_BYTE; rel is the
  // relative amount it was asked with (0 for an absolute target). With wait,
  // returns once the first picture after it is queued or the playback ended.
  virtual void StreamSeek(int64_t pos, int64_t rel, int seekFlags, bool wait) = 0;

  // Show the pictures that are due (fromTimer), or the current one again.
  virtual void VideoRefresh(bool fromTimer) = 0;
  virtual void VideoDisplay() = 0;
  // Sets the video mode for the picture area (force: also when it is set).
  virtual void VideoOpen(bool force) = 0;
  // Makes the overlay a decoded picture waits for.
  virtual void AllocPicture() = 0;

  // Seconds.
  virtual double GetVideoClock() = 0;
  virtual double GetAudioClock() = 0;
  virtual double GetMasterClock() = 0;

  // Replaces the open stream of the media type (0 video, 1 audio, 3
  // subtitle; -1 closes the subtitles) while playing; false with the reason
  // in LastErrMsg. The caller holds nothing.
  virtual bool SelectStream(int mediaType, int streamIndex) = 0;

  // Calls use with the picture drawn last, its planes valid during the call;
  // does not call it when nothing was drawn.
  virtual void UseShownPicture(const std::function<void(const TShownPicture&)>& use) = 0;
};

using TPlaybackEngineFactory = std::function<std::unique_ptr<TPlaybackEngine>(TCustomPlayer& player)>;

// The engine of this build (player/playback/ffplayengine.h).
std::unique_ptr<TPlaybackEngine> MakeFFPlayEngine(TCustomPlayer& player);

}  // namespace vq::player
