// The read thread: opens the file and its streams, reads packets into the
// queues, carries out seek and flush requests, and closes everything when
// the playback ends. The interrupt callbacks let a stalled opening time out
// and an abort end a blocking read.
#include <cinttypes>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/binding/ffapi.h"
#include "engine/services/fferrors.h"
#include "engine/services/fflog.h"
#include "engine/services/ffoptions.h"
#include "engine/services/mainthread.h"
#include "engine/services/unicodeprotocol.h"
#include "player/customplayer.h"
#include "player/playback/ffplayengine.h"
#include "player/read/readpolicy.h"

namespace vq::player {

namespace {

using namespace std::chrono_literals;

constexpr int64_t kNoTimeOut = std::numeric_limits<int64_t>::max();

std::string Printf(const char* format, auto... args) {
  const int length = std::snprintf(nullptr, 0, format, args...);
  std::string text(size_t(std::max(length, 0)), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

void ClearIOError(AVFormatContext* ic) {
  if (!ic->pb) return;
  ic->pb->eof_reached = 0;
  ic->pb->error = 0;
}

bool IsDeviceFormat(const AVInputFormat* format) {
  if (std::strcmp(format->name, "vfwcap") == 0 || std::strcmp(format->name, "vfwcapture") == 0) return true;
  return format->priv_class && AV_IS_INPUT_DEVICE(format->priv_class->category);
}

}  // namespace

void TFFPlayEngine::ReadThread(TVideoState& vs) {
  const int result = OpenInput(vs) ? 0 : -1;
  if (result == 0) {
    vs.Opened.store(1, std::memory_order_release);
    ReadLoop(vs);
  }
  CloseInput(vs, result);
}

// ---- opening

bool TFFPlayEngine::OpenInput(TVideoState& vs) {
  TCustomPlayer& p = player_;
  const TPlayerEngineOptions& options = p.EngineOptions();
  AVFormatContext* ic = ff::avformat.avformat_alloc_context();
  if (!ic) {
    p.ReportError("av_mallocz() failed.", true);
    return false;
  }
  ic->interrupt_callback = InterruptCallbackStruct();
  p.LastRead() = kNoTimeOut;
  InterruptCB().Add(CurrentThreadID(), &p, TimeoutProc());

  AVDictionary* dict = nullptr;
  if (p.FrameWidth() > 0 && p.FrameHeight() > 0)
    ff::avutil.av_dict_set(&dict, "video_size", Printf("%dx%d", p.FrameWidth(), p.FrameHeight()).c_str(), 0);
  if (p.FramePixFmt() >= 0) {
    if (const char* name = ff::avutil.av_get_pix_fmt_name(AVPixelFormat(p.FramePixFmt())))
      ff::avutil.av_dict_set(&dict, "pixel_format", name, 0);
  }
  ff::avutil.av_dict_set(&dict, "framerate", "25", 0);
  ff::avutil.av_dict_copy(&dict, p.Options().format_opts, 0);
  if (p.Options().avformat_opts)
    SetContextOpts(p.Options(), ic, p.Options().avformat_opts, nullptr, AV_OPT_FLAG_DECODING_PARAM);

  p.LastRead() = ff::avutil.av_gettime_relative();
  const int opened = ff::avformat.avformat_open_input(&ic, ResolveEngineURL(vs.filename).c_str(), vs.iformat, &dict);
  ff::avutil.av_dict_free(&dict);
  if (opened < 0) {
    // The library freed the context.
    p.SetLastErrMsg(PrintError(vs.filename, opened));
    return false;
  }
  vs.ic = ic;
  if (options.genpts) ic->flags |= AVFMT_FLAG_GENPTS;

  // The handler's own time does not count against the time-out.
  p.LastRead() = kNoTimeOut;
  if (p.TriggerEventInMainThread())
    CallInMainThread([&] { p.DoBeforeFindStreamInfo(ic); });
  else
    p.DoBeforeFindStreamInfo(ic);

  p.LastRead() = ff::avutil.av_gettime_relative();
  if (ff::avformat.avformat_find_stream_info(ic, nullptr) < 0) {
    p.SetLastErrMsg(vs.filename + ": could not find codec parameters");
    return false;
  }
  ClearIOError(ic);
  if (p.EngineOptions().seek_by_bytes < 0)
    p.EngineOptions().seek_by_bytes = ic->iformat->flags & AVFMT_TS_DISCONT ? 1 : 0;
  vs.IsImage2 = std::strcmp(ic->iformat->name, "image2") == 0;
  vs.IsDevice = IsDeviceFormat(ic->iformat);
  vs.StartTime = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time;
  vs.Duration = ic->duration == AV_NOPTS_VALUE ? -1 : ic->duration;

  if (const int64_t start = p.StartTime(); start != AV_NOPTS_VALUE) {
    const int64_t target = start + (ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0);
    p.LastRead() = ff::avutil.av_gettime_relative();
    if (ff::avformat.avformat_seek_file(ic, -1, std::numeric_limits<int64_t>::min(), target,
                                        std::numeric_limits<int64_t>::max(), 0) < 0) {
      p.ReportError(Printf("%s: could not seek to position %0.3f", vs.filename.c_str(), double(target) / AV_TIME_BASE),
                    false);
    }
  }

  for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;
  // Chosen per media type; wanted_stream is kept by media type + 1.
  auto best = [&](AVMediaType type, int related) {
    const int index = ff::avformat.av_find_best_stream(ic, type, options.wanted_stream[type + 1], related, nullptr, 0);
    return index < 0 ? -1 : index;
  };
  const int video = p.DisableVideo() ? -1 : best(AVMEDIA_TYPE_VIDEO, -1);
  const int audio = p.DisableAudio() ? -1 : best(AVMEDIA_TYPE_AUDIO, video);
  const int subtitle = p.DisableVideo() ? -1 : best(AVMEDIA_TYPE_SUBTITLE, audio >= 0 ? audio : video);

  // From here only an abort interrupts, never the time-out.
  p.LastRead() = kNoTimeOut;
  InterruptCB().Remove(CurrentThreadID(), &p, TimeoutProc());
  abortState_ = &vs;
  InterruptCB().Add(CurrentThreadID(), &p, AbortProc());

  vs.show_mode = p.ShowMode();
  if (audio >= 0) StreamComponentOpen(vs, audio);
  const int videoOpened = video >= 0 ? StreamComponentOpen(vs, video) : -1;
  if (vs.show_mode == -1) vs.show_mode = videoOpened >= 0 ? 0 : 2;
  if (subtitle >= 0) StreamComponentOpen(vs, subtitle);
  if (vs.video_stream < 0 && vs.audio_stream < 0) {
    p.SetLastErrMsg(vs.filename + ": could not open codecs, no stream to play.");
    return false;
  }
  return true;
}

// ---- reading

// Sleeps while still() holds: until a decoder's take ends it, a request
// comes, or the safety time runs out. The wake count is read before the
// wish is published and still() looked at after it, so a take in between
// still ends the wait.
void TFFPlayEngine::AwaitDecoders(TVideoState& vs, int awaits, const std::function<bool()>& still) {
  const uint64_t seen = vs.ReaderWakes();
  vs.readerAwaits.store(awaits, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (still()) vs.WaitForWake(seen, 100ms);
  vs.readerAwaits.store(TVideoState::kReaderReads, std::memory_order_relaxed);
}

void TFFPlayEngine::ReadLoop(TVideoState& vs) {
  AVFormatContext* ic = vs.ic;
  AVPacket* packet = ff::avcodec.av_packet_alloc();
  bool eof = false;
  // The decoders were told of the end once; a seek or flush reads on and tells them again.
  bool endTold = false;
  bool fatal = false;
  while (packet && !vs.abort_request) {
    if (vs.paused != vs.last_paused) {
      vs.last_paused = vs.paused;
      if (vs.last_paused)
        vs.read_pause_return = ff::avformat.av_read_pause(ic);
      else
        ff::avformat.av_read_play(ic);
    }
    if (vs.seek_req.load(std::memory_order_acquire)) {
      CarryOutSeek(vs);
      eof = false;
      endTold = false;
    } else if (vs.flush_req) {
      FlushQueues(vs);
      vs.flush_req = 0;
      vs.MarkSeekDone();
      endTold = false;
    }

    auto enough = [&] {
      std::lock_guard lock(vs.switchLock);
      return QueuesHoldEnough({vs.audio_stream >= 0, vs.audioq.Size(), vs.audioq.NbPackets()},
                              {vs.video_stream >= 0, vs.videoq.Size(), vs.videoq.NbPackets()},
                              {vs.subtitle_stream >= 0, vs.subtitleq.Size(), vs.subtitleq.NbPackets()});
    };
    if (enough()) {
      AwaitDecoders(vs, TVideoState::kReaderAwaitsRoom, enough);
      continue;
    }

    if (eof) {
      {
        std::lock_guard lock(vs.switchLock);
        if (!endTold) QueueEndOfInput(vs);
        if (vs.video_stream >= 0) player_.PictEvent().Set();
      }
      endTold = true;
      AwaitDecoders(vs, TVideoState::kReaderAwaitsEmpty, [&] { return !vs.QueuesEmpty(); });
      if (vs.QueuesEmpty()) vs.ReachEOF = 1;
      eof = false;
      continue;
    }

    vs.Reading = 1;
    const int result = ff::avformat.av_read_frame(ic, packet);
    vs.Reading = 0;
    if (vs.abort_request) {
      ff::avcodec.av_packet_unref(packet);
      break;
    }
    if (result < 0) {
      if (HandleReadFailure(vs, result, eof)) {
        fatal = true;
        break;
      }
      vs.WaitForRequest(100ms);
      continue;
    }
    std::lock_guard lock(vs.switchLock);
    const int index = packet->stream_index;
    TPacketQueue* queue = index == vs.audio_stream      ? &vs.audioq
                          : index == vs.video_stream    ? &vs.videoq
                          : index == vs.subtitle_stream ? &vs.subtitleq
                                                        : nullptr;
    if (queue)
      queue->Put(packet, player_.FlushPacket());
    else
      ff::avcodec.av_packet_unref(packet);
  }
  ff::avcodec.av_packet_free(&packet);
  if (fatal) IdleAfterFatalError(vs);
}

// The empty packet makes a decoder give out what it holds back: the video
// decoder its delayed pictures, an audio decoder its last block (WMA keeps one
// back for its overlap). Only once per end: the audio callback takes packets
// only as the device asks, and the end is not reached while one waits.
void TFFPlayEngine::QueueEndOfInput(TVideoState& vs) {
  const std::pair<int, TPacketQueue*> decoders[] = {{vs.video_stream, &vs.videoq}, {vs.audio_stream, &vs.audioq}};
  for (const auto& [index, queue] : decoders) {
    if (index < 0) continue;
    AVPacket* empty = ff::avcodec.av_packet_alloc();
    if (!empty) continue;
    empty->stream_index = index;
    queue->Put(empty, player_.FlushPacket());
    ff::avcodec.av_packet_free(&empty);
  }
}

// True when the error ends the reading.
bool TFFPlayEngine::HandleReadFailure(TVideoState& vs, int error, bool& eof) {
  AVFormatContext* ic = vs.ic;
  {
    std::lock_guard lock(vs.switchLock);
    if (vs.video_stream >= 0) player_.PictEvent().Set();
  }
  if (error == AVERROR(EAGAIN)) {
    ClearIOError(ic);
  } else if (error == AVERROR_EOF) {
    eof = true;
    LogEndOfInput(vs);
  } else if (ic->pb && ic->pb->error == AVERROR(EAGAIN)) {
    ClearIOError(ic);
  } else if (ic->pb && ff::avformat.avio_feof(ic->pb)) {
    if (player_.CheckIOEOF()) {
      eof = true;
      LogEndOfInput(vs);
    } else {
      ClearIOError(ic);
    }
  } else if (!vs.IsImage2 && !vs.IOERRLog.exchange(1)) {
    player_.ReportError(Printf("error #%d while reading file: %s", error, vs.filename.c_str()), false);
  }
  if (!ic->pb || ic->pb->error == 0) return false;
  if (player_.CheckIOERR()) return true;
  ClearIOError(ic);
  return false;
}

void TFFPlayEngine::LogEndOfInput(TVideoState& vs) {
  if (!vs.IsImage2 && !vs.IOEOFLog.exchange(1)) FFLogger().Log(&player_, llInfo, "reach end of file: " + vs.filename);
}

// After an error that ends the reading the playback is at its end; requests
// are still answered, so nobody waits for a seek that cannot happen.
void TFFPlayEngine::IdleAfterFatalError(TVideoState& vs) {
  vs.ReachEOF = 1;
  while (!vs.abort_request) {
    if (vs.seek_req.load(std::memory_order_acquire)) {
      vs.seek_req.store(0, std::memory_order_release);
      vs.MarkSeekDone();
      player_.SetSeeking(false);
      player_.PictEvent().Set();
      player_.SeekEvent().Set();
    }
    vs.flush_req = 0;
    vs.WaitForRequest(100ms);
  }
}

void TFFPlayEngine::CarryOutSeek(TVideoState& vs) {
  AVFormatContext* ic = vs.ic;
  const int64_t target = vs.seek_pos;
  const int flags = vs.seek_flags;
  const TSeekPlan plan = PlanSeek(target, vs.seek_rel, flags);
  int result = ff::avformat.avformat_seek_file(ic, -1, plan.min, target, plan.max, flags);
  if (result < 0) result = ff::avformat.av_seek_frame(ic, -1, target, plan.fallbackFlags);
  if (result < 0) result = ff::avformat.av_seek_frame(ic, -1, target, flags ^ AVSEEK_FLAG_BACKWARD);
  bool hasVideo;
  {
    std::lock_guard lock(vs.switchLock);
    hasVideo = vs.video_stream >= 0;
  }
  if (result < 0) {
    player_.ReportError(vs.filename + ": error while seeking", false);
    if (hasVideo) player_.PictEvent().Set();
  } else {
    FlushQueues(vs);
    vs.flush_req = 0;
  }
  vs.IOEOFLog = 0;
  vs.IOERRLog = 0;
  vs.ReachEOF = 0;
  vs.MarkSeekDone();
  vs.seek_req.store(0, std::memory_order_release);
  // A paused video thread waits for the seek to be carried out.
  vs.pictq.WakeVideo();
  player_.SeekEvent().Set();
  // With video, the video side clears it with its first picture, if one can come.
  if (!hasVideo || vs.video_dead) player_.SetSeeking(false);
}

// The audio decoder drops its pending data itself when it meets the flush packet.
void TFFPlayEngine::FlushQueues(TVideoState& vs) {
  std::lock_guard lock(vs.switchLock);
  AVPacket* flush = player_.FlushPacket();
  if (vs.audio_stream >= 0) {
    vs.audioq.Flush();
    vs.audioq.Put(flush, flush);
  }
  if (vs.subtitle_stream >= 0) {
    vs.subtitleq.Flush();
    vs.subtitleq.Put(flush, flush);
  }
  if (vs.video_stream >= 0) {
    vs.seek_flushed = 0;
    // The video thread may wait for room for a picture from before the flush.
    vs.pictq.WakeVideo();
    vs.videoq.Flush();
    vs.videoq.Put(flush, flush);
    player_.PictEvent().Reset();
  }
}

// ---- closing

void TFFPlayEngine::CloseInput(TVideoState& vs, int result) {
  if (vs.Opened != 1) vs.Opened = -1;
  player_.LastRead() = kNoTimeOut;
  InterruptCB().Remove(CurrentThreadID(), &player_, TimeoutProc());
  abortState_ = nullptr;
  InterruptCB().Remove(CurrentThreadID(), &player_, AbortProc());
  for (const int index : {vs.audio_stream, vs.video_stream, vs.subtitle_stream}) StreamComponentClose(vs, index);
  player_.Decoder().SetFileHandle(nullptr);
  if (vs.ic) ff::avformat.avformat_close_input(&vs.ic);
  if (result != 0) player_.PushQuitEvent();
  if (vs.Opened == -1) vs.Opened.store(-2, std::memory_order_release);
}

// ---- interrupts

bool TFFPlayEngine::ReadTimeoutCallback(TObject* sender) {
  if (sender != &player_) return false;
  const char* reason = nullptr;
  // Stop gives up an opening whatever the time-out: it must not hang.
  if (cancelOpen_) {
    reason = "connecting/reading canceled";
  } else {
    const int64_t timeout = player_.ReadTimeout();
    const int64_t lastRead = player_.LastRead();
    if (timeout <= 0 || lastRead == kNoTimeOut) return false;
    if (ff::avutil.av_gettime_relative() - lastRead <= timeout * 1000) return false;
    reason = lastRead == 0 ? "connecting/reading canceled" : "connecting/reading timeout";
  }
  if (!interruptLogged_.exchange(true)) FFLogger().Log(&player_, llInfo, reason);
  return true;
}

bool TFFPlayEngine::AbortCallback(TObject* sender) {
  if (sender != &player_) return false;
  const TVideoState* vs = abortState_;
  return vs && vs->abort_request;
}

}  // namespace vq::player
