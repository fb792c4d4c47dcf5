// The subtitle thread: decodes the subtitle queue's packets into the four
// slots of the subtitle queue. Bitmaps are kept with their palettes turned to
// YUV; anything else is let go at once.
#include <chrono>
#include <thread>

#include "engine/binding/ffapi.h"
#include "player/customplayer.h"
#include "player/playback/ffplayengine.h"
#include "player/video/subtitleblend.h"

namespace vq::player {

namespace {

using namespace std::chrono_literals;

void PaletteToYUV(AVSubtitle& subtitle) {
  for (unsigned r = 0; r < subtitle.num_rects; ++r) {
    AVSubtitleRect* rect = subtitle.rects[r];
    if (!rect->data[1]) continue;
    auto* palette = reinterpret_cast<uint32_t*>(rect->data[1]);
    for (int i = 0; i < rect->nb_colors; ++i) palette[i] = PaletteEntryToYUV(palette[i]);
  }
}

}  // namespace

void TFFPlayEngine::SubtitleThread(TVideoState& vs) {
  TSubtitleQueue& q = vs.subpq;
  AVPacket* packet = ff::avcodec.av_packet_alloc();
  while (packet) {
    while (vs.paused && !vs.subtitleq.Aborted() && !vs.seek_paused) std::this_thread::sleep_for(10ms);
    if (vs.subtitleq.Get(packet, true) < 0) break;
    vs.PacketTaken();
    if (packet->data == player_.FlushPacket()->data) {
      ff::avcodec.avcodec_flush_buffers(vs.subtitle_ctx);
      continue;
    }
    {
      std::unique_lock lock(q.mutex);
      q.cond.wait(lock, [&] { return q.size < TSubtitleQueue::kSlots || vs.subtitleq.Aborted(); });
    }
    if (vs.subtitleq.Aborted()) {
      ff::avcodec.av_packet_unref(packet);
      break;
    }
    TQueuedSubtitle& sp = q.entries[q.windex];
    const AVRational tb = vs.subtitle_st.load()->time_base;
    const double pts = packet->pts == AV_NOPTS_VALUE ? 0 : double(packet->pts) * tb.num / tb.den;
    int got = 0;
    if (ff::avcodec.avcodec_decode_subtitle2(vs.subtitle_ctx, &sp.subtitle, &got, packet) >= 0 && got) {
      if (sp.subtitle.format == 0) {
        sp.pts = pts;
        PaletteToYUV(sp.subtitle);
        sp.serial = q.next_serial++;
        q.windex = (q.windex + 1) % TSubtitleQueue::kSlots;
        std::lock_guard lock(q.mutex);
        ++q.size;
      } else {
        // Text is never shown.
        ff::avcodec.avsubtitle_free(&sp.subtitle);
      }
    }
    ff::avcodec.av_packet_unref(packet);
  }
  ff::avcodec.av_packet_free(&packet);
}

}  // namespace vq::player
