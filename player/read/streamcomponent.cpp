// Stream components: a stream of the open file with its decoder, its packet
// queue and what takes the packets (a thread, or the audio device); opened
// and closed by the read thread, switched by the stream-index setters.
#include <cmath>
#include <system_error>

#include "engine/binding/ffapi.h"
#include "engine/picture/displayturn.h"
#include "engine/services/fflog.h"
#include "engine/services/ffoptions.h"
#include "engine/services/mainthread.h"
#include "player/customplayer.h"
#include "player/playback/ffplayengine.h"
#include "player/read/readpolicy.h"

namespace vq::player {

namespace {

using namespace std::chrono_literals;

// Per media type: where the component lives in the record.
struct TComponentSlot {
  int TVideoState::*index;
  std::atomic<AVStream*> TVideoState::*stream;
  AVCodecContext* TVideoState::*ctx;
  TPacketQueue TVideoState::*queue;
  std::thread TVideoState::*thread;  // null for audio: the device takes its packets
  std::atomic<bool> TVideoState::*threadDone;
};

const TComponentSlot* SlotOf(AVMediaType type) {
  static const TComponentSlot kVideo{&TVideoState::video_stream, &TVideoState::video_st,  &TVideoState::video_ctx,
                                     &TVideoState::videoq,       &TVideoState::video_tid, &TVideoState::video_tid_done};
  static const TComponentSlot kAudio{&TVideoState::audio_stream,
                                     &TVideoState::audio_st,
                                     &TVideoState::audio_ctx,
                                     &TVideoState::audioq,
                                     nullptr,
                                     nullptr};
  static const TComponentSlot kSubtitle{&TVideoState::subtitle_stream, &TVideoState::subtitle_st,
                                        &TVideoState::subtitle_ctx,    &TVideoState::subtitleq,
                                        &TVideoState::subtitle_tid,    &TVideoState::subtitle_tid_done};
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return &kVideo;
    case AVMEDIA_TYPE_AUDIO:
      return &kAudio;
    case AVMEDIA_TYPE_SUBTITLE:
      return &kSubtitle;
    default:
      return nullptr;
  }
}

// The main thread keeps running what is queued for it while it waits for a
// consumer: that consumer may be waiting for it.
void JoinPumping(std::thread& thread, const std::atomic<bool>& done) {
  if (!thread.joinable()) return;
  if (IsMainThread()) {
    while (!done) {
      ProcessMessages(true);
      std::this_thread::sleep_for(1ms);
    }
  }
  thread.join();
}

}  // namespace

int TFFPlayEngine::ComponentFailure(const std::string& message) {
  player_.ReportError(message, false);
  componentError_ = message;
  return -1;
}

int TFFPlayEngine::StreamComponentOpen(TVideoState& vs, int streamIndex) {
  AVFormatContext* ic = vs.ic;
  if (!ic || streamIndex < 0 || unsigned(streamIndex) >= ic->nb_streams) return -1;
  AVStream* st = ic->streams[streamIndex];
  const AVCodecParameters* par = st->codecpar;
  const AVCodec* decoder = ff::avcodec.avcodec_find_decoder(par->codec_id);
  if (!decoder) return ComponentFailure("Cannot find decoder.");
  AVCodecContext* ctx = ff::avcodec.avcodec_alloc_context3(decoder);
  if (!ctx) return ComponentFailure("avcodec_open() failed.");
  auto fail = [&](const std::string& message) {
    ff::avcodec.avcodec_free_context(&ctx);
    return ComponentFailure(message);
  };
  if (ff::avcodec.avcodec_parameters_to_context(ctx, par) < 0) return fail("avcodec_open() failed.");
  ctx->pkt_timebase = st->time_base;

  const TPlayerEngineOptions& options = player_.EngineOptions();
  ctx->workaround_bugs = options.workaround_bugs;
  int lowres = options.lowres;
  if (lowres > decoder->max_lowres) {
    FFLogger().LogFmt(&player_, llWarning, "The maximum value for lowres supported by the decoder is %d",
                      decoder->max_lowres);
    lowres = decoder->max_lowres;
  }
  ctx->lowres = lowres;
  ctx->idct_algo = options.idct_algo;
  if (options.fast) ctx->flags2 |= AV_CODEC_FLAG2_FAST;
  ctx->skip_frame = AVDiscard(options.skip_frame);
  ctx->skip_idct = AVDiscard(options.skip_idct);
  ctx->skip_loop_filter = AVDiscard(options.skip_loop_filter);
  ctx->err_recognition = options.error_recognition;
  ctx->error_concealment = options.error_concealment;
  if (par->codec_type >= 0 && par->codec_type < AVMEDIA_TYPE_NB && player_.Options().avcodec_opts[par->codec_type])
    SetContextOpts(player_.Options(), ctx, player_.Options().avcodec_opts[par->codec_type], decoder, 0);
  if (ff::avcodec.avcodec_open2(ctx, decoder, nullptr) < 0) return fail("avcodec_open() failed.");

  const TComponentSlot* slot = SlotOf(par->codec_type);
  if (!slot) {
    ff::avcodec.avcodec_free_context(&ctx);
    return 0;
  }
  if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (ctx->sample_rate <= 0 || ctx->ch_layout.nb_channels <= 0) return fail("Invalid sample rate or channel count.");
    if (OpenAudioDevice(vs, ctx) < 0) return fail(componentError_);
  }
  st->discard = AVDISCARD_DEFAULT;
  vs.*slot->ctx = ctx;
  vs.*slot->stream = st;
  (vs.*slot->queue).Init();
  AVPacket* flush = player_.FlushPacket();
  (vs.*slot->queue).Put(flush, flush);

  if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    vs.AudioDuration = st->duration == AV_NOPTS_VALUE
                           ? -1
                           : ff::avutil.av_rescale_q(st->duration, st->time_base, AVRational{1, AV_TIME_BASE});
    vs.audio_buf_size = 0;
    vs.audio_buf_index = 0;
    // A decimal logarithm: the weight of a difference falls to 1% over 20 of them.
    vs.audio_diff = {};
    vs.audio_diff.avg_coef = std::exp(std::log10(0.01) / 20);
    vs.audio_diff.threshold = 2048.0 / vs.audio_freq;
    vs.audio_stream = streamIndex;
    vs.audio_open = true;
    player_.SDL().SDL_PauseAudio(0);
    return 0;
  }
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    TFrameRates rates;
    rates.forced = player_.ForceFrameRate();
    rates.autoAdjust = player_.AutoAdjustFrameRate();
    rates.codecTimeBase = ff::avformat.av_stream_get_codec_timebase(st);
    rates.ticksPerFrame = ctx->ticks_per_frame;
    rates.codecRate = ctx->framerate;
    rates.rFrameRate = st->r_frame_rate;
    rates.avgFrameRate = st->avg_frame_rate;
    const TFrameDelay delay = ChooseFrameDelay(rates, streamIndex);
    if (!delay.log.empty()) FFLogger().Log(&player_, llInfo, delay.log);
    vs.frame_delay = delay.seconds;
    // A phone clip held upright is shown upright.
    vs.video_turn = DisplayTurnOf(st);
  }
  auto& consume = par->codec_type == AVMEDIA_TYPE_VIDEO ? consumers_.video : consumers_.subtitle;
  std::atomic<bool>& done = vs.*slot->threadDone;
  done = false;
  try {
    vs.*slot->thread = std::thread([&vs, &done, consume] {
      if (consume) consume(vs);
      done = true;
    });
  } catch (const std::system_error&) {
    (vs.*slot->queue).End();
    vs.*slot->stream = nullptr;
    vs.*slot->ctx = nullptr;
    st->discard = AVDISCARD_ALL;
    return fail("SDL_CreateThread() failed.");
  }
  vs.*slot->index = streamIndex;
  return 0;
}

int TFFPlayEngine::OpenAudioDevice(TVideoState& vs, AVCodecContext* ctx) {
  TSDLTable& sdl = player_.SDL();
  SDL_AudioSpec wanted{};
  wanted.freq = ctx->sample_rate;
  wanted.format = AUDIO_S16SYS;
  // The decoders convert every frame to the device's layout.
  wanted.channels = ctx->ch_layout.nb_channels == 1 ? 1 : 2;
  wanted.silence = 0;
  wanted.samples = 1024;
  wanted.callback = consumers_.audio;
  wanted.userdata = &vs;
  SDL_AudioSpec granted{};
  if (sdl.SDL_OpenAudio(&wanted, &granted) < 0) {
    componentError_ = std::string("SDL_OpenAudio() failed: ") + sdl.SDL_GetError();
    return -1;
  }
  if (granted.format != AUDIO_S16SYS) {
    // Without an obtained spec SDL converts from what was asked for.
    sdl.SDL_CloseAudio();
    if (sdl.SDL_OpenAudio(&wanted, nullptr) < 0) {
      componentError_ = std::string("SDL_OpenAudio() failed: ") + sdl.SDL_GetError();
      return -1;
    }
    granted = wanted;
  }
  vs.audio_freq = granted.freq;
  vs.audio_channels = granted.channels;
  vs.audio_hw_buf_size = int(granted.size);
  return 0;
}

void TFFPlayEngine::StreamComponentClose(TVideoState& vs, int streamIndex) {
  AVFormatContext* ic = vs.ic;
  if (!ic || streamIndex < 0 || unsigned(streamIndex) >= ic->nb_streams) return;
  AVStream* st = ic->streams[streamIndex];
  const TComponentSlot* slot = SlotOf(st->codecpar->codec_type);
  if (!slot || vs.*slot->index != streamIndex) return;
  TPacketQueue& queue = vs.*slot->queue;
  // Abort first: nothing waited for below needs a lock the caller holds.
  queue.Abort();
  // A decoding thread may wait for room in its display queue.
  for (auto* cond : {&vs.pictq.cond, &vs.subpq.cond}) cond->notify_all();
  { std::scoped_lock lock(vs.pictq.mutex, vs.subpq.mutex); }
  for (auto* cond : {&vs.pictq.cond, &vs.subpq.cond}) cond->notify_all();
  if (slot->thread) {
    // The consumer returns once it sees the abort.
    JoinPumping(vs.*slot->thread, vs.*slot->threadDone);
    if (slot->thread == &TVideoState::subtitle_tid) {
      // What it decoded and nobody showed goes with it.
      std::lock_guard lock(vs.subpq.mutex);
      while (vs.subpq.size > 0) {
        ff::avcodec.avsubtitle_free(&vs.subpq.entries[vs.subpq.rindex].subtitle);
        vs.subpq.rindex = (vs.subpq.rindex + 1) % TSubtitleQueue::kSlots;
        --vs.subpq.size;
      }
    }
  } else {
    player_.SDL().SDL_CloseAudio();
    vs.audio_decoder.Reset();
  }
  queue.End();
  if (slot->thread == nullptr) vs.audio_open = false;
  st->discard = AVDISCARD_ALL;
  ff::avcodec.avcodec_free_context(&(vs.*slot->ctx));
  vs.*slot->stream = nullptr;
  vs.*slot->index = -1;
  if (slot->thread == nullptr) vs.AudioDuration = -1;
}

bool TFFPlayEngine::RefuseSwitch(const std::string& message) {
  player_.ReportError(message, true);
  return false;
}

bool TFFPlayEngine::SelectStream(int mediaType, int streamIndex) {
  std::lock_guard dataLock(player_.DataLock());
  TVideoState* vs = state_;
  if (!vs || !vs->ic) return false;
  std::lock_guard switchLock(vs->switchLock);
  const int current = mediaType == AVMEDIA_TYPE_VIDEO   ? vs->video_stream
                      : mediaType == AVMEDIA_TYPE_AUDIO ? vs->audio_stream
                                                        : vs->subtitle_stream;
  // Subtitles may be switched off (-1); the others always play one stream.
  const int lowest = mediaType == AVMEDIA_TYPE_SUBTITLE ? -1 : 0;
  if (current < lowest) return RefuseSwitch("the current stream is not valid.");
  if (streamIndex < lowest || streamIndex >= int(vs->ic->nb_streams))
    return RefuseSwitch("the stream index is not valid.");
  if (streamIndex == current) return true;
  if (streamIndex < 0) {
    StreamComponentClose(*vs, current);
    return true;
  }
  const AVCodecParameters* par = vs->ic->streams[streamIndex]->codecpar;
  if (par->codec_type != mediaType) return RefuseSwitch("the stream type is not matched.");
  if (mediaType == AVMEDIA_TYPE_AUDIO && (par->sample_rate == 0 || par->ch_layout.nb_channels == 0))
    return RefuseSwitch("the audio stream is not invalid.");
  if (!SlotOf(AVMediaType(mediaType))) return RefuseSwitch("the stream type is invalid.");
  StreamComponentClose(*vs, current);
  if (StreamComponentOpen(*vs, streamIndex) < 0) {
    player_.SetLastErrMsg(componentError_);
    return false;
  }
  // The new stream's queue is empty: the read thread fills it now.
  vs->WakeReader();
  return true;
}

}  // namespace vq::player
