// Packet takers in place of the player's decoders, for the tests and the
// benchmark of the read thread: every video and subtitle packet is taken and
// released, and a seek waiting for its picture is answered at the first
// video packet after the flush, as the video thread answers it with its first
// picture. The sound plays through the engine's own callback.
#pragma once

#include <functional>

#include "player/playback/ffplayengine.h"

namespace vq::player::testing {

// Each video packet as it is taken, before a waiting seek is answered: the
// flush packet, the end-of-input packet (no data) or one of the file's;
// firstAfterFlush marks the one that answers the seek.
using TVideoPacketSeen = std::function<void(const AVPacket& packet, bool flush, bool firstAfterFlush)>;

TStreamConsumers PacketTakers(TVideoPacketSeen seen = nullptr);

}  // namespace vq::player::testing
