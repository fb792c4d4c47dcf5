// The engine until reading, decoding and display land: it opens and probes
// the file, keeps the record the player reads, and shows nothing.
#include <cstring>

#include "engine/binding/ffapi.h"
#include "engine/services/fferrors.h"
#include "engine/services/unicodeprotocol.h"
#include "player/customplayer.h"

namespace vq::player {

namespace {

int64_t Microseconds(int64_t value, AVRational timeBase) {
  return value == AV_NOPTS_VALUE ? -1 : ff::avutil.av_rescale_q(value, timeBase, AVRational{1, AV_TIME_BASE});
}

class TProbeOnlyEngine : public TPlaybackEngine {
 public:
  explicit TProbeOnlyEngine(TCustomPlayer& player) : player_(player) {}
  ~TProbeOnlyEngine() override { Free(state_.exchange(nullptr)); }

  bool StreamOpen(const TPathFileName& fileName, const AVInputFormat* iformat, bool paused) override {
    AVFormatContext* ic = ff::avformat.avformat_alloc_context();
    const int opened = ff::avformat.avformat_open_input(&ic, ResolveEngineURL(fileName).c_str(), iformat, nullptr);
    if (opened < 0) {
      // The library freed the context.
      player_.ReportError(PrintError(fileName, opened), true);
      return false;
    }
    player_.DoBeforeFindStreamInfo(ic);
    if (ff::avformat.avformat_find_stream_info(ic, nullptr) < 0) {
      ff::avformat.avformat_close_input(&ic);
      player_.ReportError(fileName + ": could not find codec parameters", true);
      return false;
    }
    auto vs = std::make_unique<TVideoState>();
    vs->Owner = &player_;
    vs->filename = fileName;
    vs->ic = ic;
    ChooseStreams(*vs);
    if (!vs->video_st && !vs->audio_st) {
      ff::avformat.avformat_close_input(&ic);
      player_.ReportError(fileName + ": could not open codecs, no stream to play.", true);
      return false;
    }
    vs->StartTime = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time;
    vs->Duration = ic->duration == AV_NOPTS_VALUE ? -1 : ic->duration;
    vs->AudioDuration = vs->audio_st ? Microseconds(vs->audio_st->duration, vs->audio_st->time_base) : -1;
    vs->IsImage2 = std::strcmp(ic->iformat->name, "image2") == 0;
    vs->paused = paused;
    state_ = vs.release();
    return true;
  }

  void CancelStreamOpen() override {}
  TVideoState* VideoState() const override { return state_; }

  void CloseVideoState() override {
    if (TVideoState* vs = state_.exchange(nullptr)) {
      player_.Decoder().SetFileHandle(nullptr);
      Free(vs);
    }
    player_.QuitSDL();
  }

  void StreamTogglePause() override {
    if (TVideoState* vs = state_) vs->paused = !vs->paused;
  }
  void StreamSeek(int64_t, int64_t, int, bool) override {}
  void VideoRefresh(bool) override {}
  void VideoDisplay() override {}
  void VideoOpen(bool) override {}
  void AllocPicture() override {}
  double GetVideoClock() override { return 0; }
  double GetAudioClock() override { return 0; }
  double GetMasterClock() override { return 0; }
  void UseShownPicture(const std::function<void(const TShownPicture&)>&) override {}

 private:
  void ChooseStreams(TVideoState& vs) {
    struct TKind {
      AVMediaType type;
      bool disabled;
      int TVideoState::*index;
      AVStream* TVideoState::*stream;
    };
    const TKind kinds[] = {
        {AVMEDIA_TYPE_VIDEO, player_.DisableVideo(), &TVideoState::video_stream, &TVideoState::video_st},
        {AVMEDIA_TYPE_AUDIO, player_.DisableAudio(), &TVideoState::audio_stream, &TVideoState::audio_st},
        {AVMEDIA_TYPE_SUBTITLE, player_.DisableVideo(), &TVideoState::subtitle_stream, &TVideoState::subtitle_st},
    };
    for (const TKind& kind : kinds) {
      if (kind.disabled) continue;
      for (unsigned i = 0; i < vs.ic->nb_streams; ++i) {
        if (vs.ic->streams[i]->codecpar->codec_type != kind.type) continue;
        vs.*kind.index = int(i);
        vs.*kind.stream = vs.ic->streams[i];
        break;
      }
    }
  }

  static void Free(TVideoState* vs) {
    if (!vs) return;
    ff::avformat.avformat_close_input(&vs->ic);
    delete vs;
  }

  TCustomPlayer& player_;
  std::atomic<TVideoState*> state_{nullptr};
};

}  // namespace

std::unique_ptr<TPlaybackEngine> MakeProbeOnlyEngine(TCustomPlayer& player) {
  return std::make_unique<TProbeOnlyEngine>(player);
}

}  // namespace vq::player
