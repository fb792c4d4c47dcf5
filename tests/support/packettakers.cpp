#include "tests/support/packettakers.h"

#include "engine/binding/ffapi.h"
#include "player/customplayer.h"

namespace vq::player::testing {

TStreamConsumers PacketTakers(TVideoPacketSeen seen) {
  TStreamConsumers consumers;
  consumers.video = [seen = std::move(seen)](TVideoState& vs) {
    AVPacket packet{};
    while (vs.videoq.Get(&packet, true) == 1) {
      if (packet.data == vs.Owner->FlushPacket()->data) {
        if (seen) seen(packet, true, false);
        vs.seek_flushed = 1;
      } else {
        const bool first = packet.data && vs.seek_flushed.exchange(0);
        if (seen) seen(packet, false, first);
        if (first) {
          vs.seek_done = 0;
          vs.Owner->SetSeeking(false);
          vs.Owner->PictEvent().Set();
        }
      }
      ff::avcodec.av_packet_unref(&packet);
    }
  };
  consumers.subtitle = [](TVideoState& vs) {
    AVPacket packet{};
    while (vs.subtitleq.Get(&packet, true) == 1) ff::avcodec.av_packet_unref(&packet);
  };
  return consumers;
}

}  // namespace vq::player::testing
