#include "player/audio/audiodecoder.h"

#include "engine/binding/ffapi.h"
#include "engine/services/fflog.h"
#include "player/customplayer.h"
#include "player/playback/videostate.h"

namespace vq::player {

namespace {

// What the decoding failure has always been called.
constexpr const char* kDecodeFailed = "avcodec_decode_audio3() failed";

}  // namespace

TAudioDecoder::~TAudioDecoder() {
  if (packet_) ff::avcodec.av_packet_free(&packet_);
  if (frame_) ff::avutil.av_frame_free(&frame_);
}

void TAudioDecoder::Reset() {
  if (packet_) ff::avcodec.av_packet_unref(packet_);
  packetPending_ = false;
  if (frame_) ff::avutil.av_frame_unref(frame_);
  converter_.Reset();
}

int TAudioDecoder::SendNextPacket(TVideoState& vs) {
  TCustomPlayer& player = *vs.Owner;
  if (!packetPending_) {
    if (vs.paused || vs.audioq.Aborted()) return 0;
    if (vs.audioq.Get(packet_, false) != 1) return 0;
    vs.PacketTaken();
    if (packet_->data == player.FlushPacket()->data) {
      // A seek: nothing decoded before it may still come out.
      ff::avcodec.avcodec_flush_buffers(vs.audio_ctx);
      converter_.Reset();
      ff::avcodec.av_packet_unref(packet_);
      return 1;
    }
    packetPending_ = true;
  }
  // The empty packet (end of input) lets the decoder give out what it holds.
  const int ret = ff::avcodec.avcodec_send_packet(vs.audio_ctx, packet_->data ? packet_ : nullptr);
  if (ret == AVERROR(EAGAIN)) return 1;  // taken once the decoder gave out a frame
  if (ret < 0 && ret != AVERROR_EOF) FFLogger().Log(&player, llInfo, kDecodeFailed);
  ff::avcodec.av_packet_unref(packet_);
  packetPending_ = false;
  return 1;
}

int TAudioDecoder::DecodeFrame(TVideoState& vs, double& pts) {
  if (vs.paused || vs.audioq.Aborted() || !vs.audio_ctx) return -1;
  if (!frame_) frame_ = ff::avutil.av_frame_alloc();
  if (!packet_) packet_ = ff::avcodec.av_packet_alloc();
  if (!frame_ || !packet_) return -1;
  for (;;) {
    const int ret = ff::avcodec.avcodec_receive_frame(vs.audio_ctx, frame_);
    if (ret == 0) {
      const int size = converter_.Convert(frame_, vs.audio_freq, vs.audio_channels);
      const int64_t framePts = frame_->pts;
      ff::avutil.av_frame_unref(frame_);
      if (size < 0) {
        // The frame is dropped; the next one tries again.
        vs.Owner->ReportError(converter_.Error(), false);
        continue;
      }
      if (const AVStream* st = vs.audio_st; framePts != AV_NOPTS_VALUE && st)
        vs.audio_clock = double(framePts) * av_q2d(st->time_base);
      // Timed by what the device plays, not by what the stream was.
      pts = vs.audio_clock;
      vs.audio_clock = pts + double(size) / (2.0 * vs.audio_channels * vs.audio_freq);
      return size;
    }
    if (ret == AVERROR_EOF) {
      // Drained: ready for packets again after a seek back.
      ff::avcodec.avcodec_flush_buffers(vs.audio_ctx);
    } else if (ret != AVERROR(EAGAIN)) {
      FFLogger().Log(vs.Owner, llInfo, kDecodeFailed);
    }
    if (!SendNextPacket(vs)) return -1;
  }
}

}  // namespace vq::player
