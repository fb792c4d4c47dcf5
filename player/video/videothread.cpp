// The video thread: decodes the video queue's packets, passes each picture
// through the player's filter graph (buffer source, the rotation, the user's
// chain, deinterlacing, a YUV 4:2:0 sink) and copies what comes out into the
// picture queue's overlays, with the hooks run on each copy.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "engine/binding/ffapi.h"
#include "engine/services/fferrors.h"
#include "engine/services/fflog.h"
#include "player/customplayer.h"
#include "player/playback/ffplayengine.h"
#include "player/video/videograph.h"

namespace vq::player {

namespace {

using namespace std::chrono_literals;

bool IsFlush(const TVideoState& vs, const AVPacket& packet) {
  return packet.data && packet.data == vs.Owner->FlushPacket()->data;
}

// The picture's own time by the player's choice: -1 the decoder's best
// guess, 0 the packet's decoding time, else its presentation time.
int64_t ChosenTimestamp(const AVFrame* frame, int reorder) {
  if (reorder == -1) return frame->best_effort_timestamp;
  return reorder ? frame->pts : frame->pkt_dts;
}

}  // namespace

// 1: let go, a flush came while it waited for room; -1: the playback is
// closing; -2: no graph can be built for the pictures.
int TFFPlayEngine::QueuePicture(TVideoState& vs, AVFrame* frame, double pts, int64_t pos) {
  TCustomPlayer& p = player_;
  TPictureQueue& q = vs.pictq;
  const TPictureTime time = TimePicture(pts, vs.video_clock, vs.frame_delay, frame->repeat_pict);
  pts = time.pts;
  vs.video_clock = time.nextClock;

  const int width = frame->width & ~1;
  const int height = frame->height & ~1;
  std::unique_lock lock(q.mutex);
  if (q.size >= TPictureQueue::kSlots && vs.refresh != 1) vs.skip_frames = std::max(0.95, vs.skip_frames * 0.95);
  // A seek does not wait for the refresh to make room for a picture it
  // would only drop.
  q.cond.wait(lock, [&] { return q.size < TPictureQueue::kSlots || vs.videoq.Aborted() || !vs.seek_flushed; });
  if (vs.videoq.Aborted()) return -1;
  if (!vs.seek_flushed) return 1;
  TQueuedPicture& vp = q.entries[q.windex];
  if (!vp.overlay || vp.width != width || vp.height != height) {
    // Overlays belong to the play thread.
    vp.allocated = false;
    q.wanted_width = width;
    q.wanted_height = height;
    p.PostEvent(kAllocEvent, &vs);
    q.cond.wait(lock, [&] { return vp.allocated || vs.videoq.Aborted(); });
    if (vs.videoq.Aborted()) return -1;
  }
  lock.unlock();
  if (!vp.overlay) return 0;

  TSDLTable& sdl = p.SDL();
  sdl.SDL_LockYUVOverlay(vp.overlay);
  // YV12 keeps V before U.
  TAVPicture overlay;
  const int order[3] = {0, 2, 1};
  for (int plane = 0; plane < 3; ++plane) {
    overlay.data[plane] = vp.overlay->pixels[order[plane]];
    overlay.linesize[plane] = vp.overlay->pitches[order[plane]];
  }
  TAVPicture source = PictureOf(frame);
  if (p.VerticalFlip()) {
    for (int plane = 0; plane < 3; ++plane) {
      const int lastRow = (plane ? height / 2 : height) - 1;
      source.data[plane] += ptrdiff_t(source.linesize[plane]) * lastRow;
      source.linesize[plane] = -source.linesize[plane];
    }
  }
  ff::avutil.av_image_copy(overlay.data, overlay.linesize, const_cast<const uint8_t**>(source.data), source.linesize,
                           AV_PIX_FMT_YUV420P, width, height);
  p.DoVideoHook(source, overlay, pts, width, height, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P);
  p.DoFrameHook(&overlay, AV_PIX_FMT_YUV420P, pts, width, height);
  sdl.SDL_UnlockYUVOverlay(vp.overlay);

  TSyncReading reading;
  reading.sync = SyncsVideo(vs.av_sync_type, vs.audio_st != nullptr);
  if (reading.sync) {
    reading.video = vq::player::GetVideoClock(vs);
    reading.master = vq::player::GetMasterClock(vs);
  }
  lock.lock();
  vp.pts = pts;
  vp.pos = pos;
  vp.sample_aspect = frame->sample_aspect_ratio;
  vp.blended_subtitle = 0;
  vp.display_time = ComputeFrameDelay(vs.timer, pts, reading);
  q.windex = (q.windex + 1) % TPictureQueue::kSlots;
  // A new head: the refresh thread sleeps until it is due.
  if (++q.size == 1) {
    ++q.wakes;
    lock.unlock();
    q.refresh_cond.notify_all();
  }
  return 0;
}

// What follows each queued picture: waiters are told, a pending end is
// forgotten, an open in the paused state pauses after two pictures and a
// step after one.
void TFFPlayEngine::PictureQueued(TVideoState& vs) {
  TCustomPlayer& p = player_;
  p.PictEvent().Set();
  vs.EventEOF = 0;
  if (p.Seeking() && !vs.seek_req) p.SetSeeking(false);
  if (const int openPaused = vs.open_paused) {
    if (openPaused < 2) {
      vs.open_paused = openPaused + 1;
    } else {
      vs.open_paused = 0;
      p.SetPlayState(psPause);
    }
  }
  if (p.Step() && state_.load() == &vs) StreamTogglePause();
}

// Takes what the graph has ready. Negative ends the thread.
int TFFPlayEngine::TakeFiltered(TVideoState& vs, TVideoGraph& graph, AVFrame* filtered) {
  for (;;) {
    const int ret = graph.Take(filtered);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
    if (ret < 0) return ret;
    if (!vs.seek_flushed) {
      // A flush is on its way: a picture from before it would be hooked, and
      // would end a seek's wait for its first picture.
      ff::avutil.av_frame_unref(filtered);
      continue;
    }
    if (vs.seek_done) {
      // The first picture after a seek or flush.
      vs.seek_done = 0;
      vs.seek_paused = 0;
    }
    const AVRational tb = graph.TimeBase();
    const double pts = filtered->pts == AV_NOPTS_VALUE ? kNoTime : double(filtered->pts) * tb.num / tb.den;
    const int queued = QueuePicture(vs, filtered, pts, filtered->pkt_pos);
    ff::avutil.av_frame_unref(filtered);
    if (queued < 0) return queued;
    if (queued == 0) PictureQueued(vs);
  }
}

// A decoded picture: kept or skipped, then into the graph. Negative ends the
// thread.
int TFFPlayEngine::FilterDecoded(TVideoState& vs, TVideoGraph& graph, AVFrame* frame, AVFrame* filtered) {
  TCustomPlayer& p = player_;
  frame->pts = ChosenTimestamp(frame, p.EngineOptions().decoder_reorder_pts);
  // About one picture in skip_frames goes on.
  vs.skip_frames_index += 1;
  const double skip = vs.skip_frames;
  if (vs.skip_frames_index < skip) {
    ff::avutil.av_frame_unref(frame);
    return 0;
  }
  vs.skip_frames_index -= std::max(skip, 1.0);

  TVideoGraphSpec spec;
  spec.width = frame->width;
  spec.height = frame->height;
  spec.format = frame->format;
  spec.sampleAspect = frame->sample_aspect_ratio;
  spec.timeBase = vs.video_st.load()->time_base;
  spec.turn = vs.video_turn;
  spec.userChain = p.VideoFilters();
  spec.deinterlace = p.Deinterlace();
  spec.deinterlaceFilter = deinterlaceFilter_;
  spec.swsFlags = p.EngineOptions().sws_flags;
  if (!graph.Matches(spec)) {
    int ret = graph.Build(spec);
    if (ret < 0 && spec.deinterlace) {
      FFLogger().Log(&p, llError, "deinterlacing failed.");
      p.SetDeinterlace(false);
      spec.deinterlace = false;
      ret = graph.Build(spec);
    }
    if (ret < 0) {
      ff::avutil.av_frame_unref(frame);
      FFLogger().Log(&p, llError, PrintError(spec.userChain.empty() ? "video filters" : spec.userChain, ret));
      return -2;
    }
    std::lock_guard lock(vs.pictq.mutex);
    vs.pictq.sink_width = graph.Width();
    vs.pictq.sink_height = graph.Height();
  }
  const int ret = graph.Give(frame);
  ff::avutil.av_frame_unref(frame);
  if (ret < 0) return 0;  // the graph refused this one picture
  return TakeFiltered(vs, graph, filtered);
}

// The flush packet: the decoder's state and the queued pictures go; the
// timing starts afresh from now.
void TFFPlayEngine::FlushVideo(TVideoState& vs, TVideoGraph& graph) {
  ff::avcodec.avcodec_flush_buffers(vs.video_ctx);
  TPictureQueue& q = vs.pictq;
  {
    std::unique_lock lock(q.mutex);
    // Due at once, the refresh takes them out.
    for (TQueuedPicture& vp : q.entries) vp.display_time = 0;
    ++q.wakes;
    q.refresh_cond.notify_all();
    q.cond.wait(lock, [&] { return q.size == 0 || vs.videoq.Aborted(); });
    vs.shown.pos = -1;
    vs.timer.frame_last_pts = kNoTime;
    vs.timer.frame_last_delay = 0;
    vs.timer.frame_timer = NowSeconds();
  }
  vs.video_clock = 0;
  vs.skip_frames = 1.0;
  vs.skip_frames_index = 0;
  vs.seek_flushed = 1;
  graph.Free();
}

void TFFPlayEngine::VideoThread(TVideoState& vs) {
  TCustomPlayer& p = player_;
  AVCodecContext* ctx = vs.video_ctx;
  AVFrame* frame = ff::avutil.av_frame_alloc();
  AVFrame* filtered = ff::avutil.av_frame_alloc();
  AVPacket* packet = ff::avcodec.av_packet_alloc();
  TVideoGraph graph;
  int result = frame && filtered && packet ? 0 : -2;
  while (result >= 0) {
    // A paused seek lets pictures through once it is carried out: before,
    // the queue holds only packets from before it.
    {
      // A seek carried out wakes the wait; a resume or a close is seen within 10 ms.
      std::unique_lock lock(vs.pictq.mutex);
      while (vs.paused && !vs.videoq.Aborted() && !(vs.seek_paused && !vs.seek_req) && !vs.open_paused)
        vs.pictq.cond.wait_for(lock, 10ms);
    }

    const int received = ff::avcodec.avcodec_receive_frame(ctx, frame);
    if (received >= 0) {
      result = FilterDecoded(vs, graph, frame, filtered);
      continue;
    }
    if (received == AVERROR_EOF) {
      // Everything the decoder held is out; so is what the graph holds.
      ff::avcodec.avcodec_flush_buffers(ctx);
      if (graph.Configured()) {
        graph.Give(nullptr);
        result = TakeFiltered(vs, graph, filtered);
        graph.Free();
        if (result < 0) break;
      }
      if (!vs.EventEOF) p.CheckPosition();
    }

    if (vs.videoq.Get(packet, true) < 0) {
      result = -1;
      break;
    }
    vs.PacketTaken();
    if (IsFlush(vs, *packet)) {
      FlushVideo(vs, graph);
    } else if (!packet->data) {
      ff::avcodec.avcodec_send_packet(ctx, nullptr);
    } else if (const int sent = ff::avcodec.avcodec_send_packet(ctx, packet); sent < 0 && sent != AVERROR(EAGAIN)) {
      char reason[AV_ERROR_MAX_STRING_SIZE] = {};
      ff::avutil.av_strerror(sent, reason, sizeof reason);
      FFLogger().LogFmt(&p, llWarning, "video packet at %" PRId64 " dropped: %s", packet->pts, reason);
    }
    ff::avcodec.av_packet_unref(packet);
  }
  ff::avcodec.av_packet_free(&packet);
  ff::avutil.av_frame_free(&filtered);
  ff::avutil.av_frame_free(&frame);
  if (!vs.videoq.Aborted()) {
    // No picture will come: nobody may wait for one.
    vs.video_dead = true;
    p.SetSeeking(false);
    p.PictEvent().Set();
  }
}

}  // namespace vq::player
