// What takes the video and subtitle packets until their decoders land: it
// releases them, and answers what waits for the decoders (a seek waiting for
// its picture). The audio device plays through the real callback.
#include "engine/binding/ffapi.h"
#include "player/audiodecoder.h"
#include "player/customplayer.h"
#include "player/ffplayengine.h"

namespace vq::player {

namespace {

bool IsFlush(const TVideoState& vs, const AVPacket& packet) {
  return packet.data == vs.Owner->FlushPacket()->data;
}

void TakeVideo(TVideoState& vs) {
  AVPacket packet{};
  while (vs.videoq.Get(&packet, true) == 1) {
    if (IsFlush(vs, packet)) {
      vs.seek_flushed = 1;
    } else if (packet.data && vs.seek_flushed.exchange(0)) {
      // The first packet after a flush stands for the first picture.
      vs.seek_done = 0;
      vs.Owner->SetSeeking(false);
      vs.Owner->PictEvent().Set();
    }
    ff::avcodec.av_packet_unref(&packet);
  }
}

void TakeSubtitles(TVideoState& vs) {
  AVPacket packet{};
  while (vs.subtitleq.Get(&packet, true) == 1) ff::avcodec.av_packet_unref(&packet);
}

}  // namespace

TStreamConsumers StandInConsumers() {
  return {TakeVideo, TakeSubtitles, AudioCallback};
}

}  // namespace vq::player
