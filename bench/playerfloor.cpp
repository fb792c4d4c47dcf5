#include "bench/playerfloor.h"

#include <time.h>

#include <stdexcept>

#include "bench/benchsupport.h"
#include "player/read/readpolicy.h"

namespace {

// What the player asks of SDL for its window: a resizable window on the
// display's own depth, 32 bits when the display reports fewer than 16.
constexpr Uint32 kWindowFlags = SDL_HWSURFACE | SDL_ASYNCBLIT | SDL_HWACCEL | SDL_RESIZABLE;

AVCodecContext* OpenDecoder(const AVStream* st) {
  const AVCodec* codec = NotNull(ff::avcodec.avcodec_find_decoder(st->codecpar->codec_id), "no decoder");
  AVCodecContext* ctx = NotNull(ff::avcodec.avcodec_alloc_context3(codec), "avcodec_alloc_context3");
  Check(ff::avcodec.avcodec_parameters_to_context(ctx, st->codecpar), "avcodec_parameters_to_context");
  ctx->pkt_timebase = st->time_base;
  Check(ff::avcodec.avcodec_open2(ctx, codec, nullptr), "avcodec_open2");
  return ctx;
}

void SleepUntil(double monotonicSeconds) {
  timespec until{};
  until.tv_sec = time_t(monotonicSeconds);
  until.tv_nsec = long((monotonicSeconds - double(until.tv_sec)) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
  }
}

}  // namespace

TPlayerFloor::TPlayerFloor(const std::string& clip) {
  try {
    Check(ff::avformat.avformat_open_input(&ic_, clip.c_str(), nullptr, nullptr), "avformat_open_input");
    Check(ff::avformat.avformat_find_stream_info(ic_, nullptr), "avformat_find_stream_info");
    video_ = ff::avformat.av_find_best_stream(ic_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    audio_ = ff::avformat.av_find_best_stream(ic_, AVMEDIA_TYPE_AUDIO, -1, video_, nullptr, 0);
    Check(video_, "no video stream");
    videoCtx_ = OpenDecoder(ic_->streams[video_]);
    if (audio_ >= 0) audioCtx_ = OpenDecoder(ic_->streams[audio_]);
    packet_ = NotNull(ff::avcodec.av_packet_alloc(), "av_packet_alloc");
    frame_ = NotNull(ff::avutil.av_frame_alloc(), "av_frame_alloc");
    sound_ = NotNull(ff::avutil.av_frame_alloc(), "av_frame_alloc");

    if (!loader_.Load("", vq::player::kSDLLibraryName)) throw std::runtime_error(loader_.LastErrMsg());
    const vq::player::TSDLTable& sdl = loader_.Table();
    if (sdl.SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) != 0) throw std::runtime_error(sdl.SDL_GetError());
    sdlUp_ = true;
    const int width = videoCtx_->width & ~1;
    const int height = videoCtx_->height & ~1;
    const SDL_VideoInfo* info = sdl.SDL_GetVideoInfo();
    const int bits = info && info->vfmt && info->vfmt->BitsPerPixel < 16 ? 32 : 0;
    screen_ = NotNull(sdl.SDL_SetVideoMode(width, height, bits, kWindowFlags), "SDL_SetVideoMode");
    overlay_ = NotNull(sdl.SDL_CreateYUVOverlay(width, height, SDL_YV12_OVERLAY, screen_), "SDL_CreateYUVOverlay");
  } catch (...) {
    Close();
    throw;
  }
}

TPlayerFloor::~TPlayerFloor() {
  Close();
}

void TPlayerFloor::Close() {
  if (overlay_) loader_.Table().SDL_FreeYUVOverlay(overlay_);
  overlay_ = nullptr;
  if (sdlUp_) loader_.Table().SDL_Quit();
  sdlUp_ = false;
  loader_.Unload();
  ff::avutil.av_frame_free(&sound_);
  ff::avutil.av_frame_free(&frame_);
  ff::avcodec.av_packet_free(&packet_);
  ff::avcodec.avcodec_free_context(&audioCtx_);
  ff::avcodec.avcodec_free_context(&videoCtx_);
  ff::avformat.avformat_close_input(&ic_);
}

int64_t TPlayerFloor::StartTime() const {
  return ic_->start_time == AV_NOPTS_VALUE ? 0 : ic_->start_time;
}

void TPlayerFloor::Decode(AVCodecContext* ctx, const AVPacket* packet) {
  const int sent = ff::avcodec.avcodec_send_packet(ctx, packet);
  if (sent < 0 && sent != AVERROR_EOF) Check(sent, "avcodec_send_packet");
}

bool TPlayerFloor::NextPicture() {
  for (;;) {
    const int ret = ff::avcodec.avcodec_receive_frame(videoCtx_, frame_);
    if (ret >= 0) return true;
    if (ret == AVERROR_EOF) return false;
    Check(ret == AVERROR(EAGAIN) ? 0 : ret, "avcodec_receive_frame");
    if (draining_) return false;
    if (ff::avformat.av_read_frame(ic_, packet_) < 0) {
      Decode(videoCtx_, nullptr);
      draining_ = true;
      continue;
    }
    if (packet_->stream_index == video_) {
      Decode(videoCtx_, packet_);
    } else if (audioCtx_ && packet_->stream_index == audio_) {
      Decode(audioCtx_, packet_);
      while (ff::avcodec.avcodec_receive_frame(audioCtx_, sound_) >= 0) ff::avutil.av_frame_unref(sound_);
    }
    ff::avcodec.av_packet_unref(packet_);
  }
}

void TPlayerFloor::CopyIntoOverlay() {
  const vq::player::TSDLTable& sdl = loader_.Table();
  sdl.SDL_LockYUVOverlay(overlay_);
  // YV12 keeps V before U.
  uint8_t* planes[4] = {overlay_->pixels[0], overlay_->pixels[2], overlay_->pixels[1], nullptr};
  int pitches[4] = {overlay_->pitches[0], overlay_->pitches[2], overlay_->pitches[1], 0};
  ff::avutil.av_image_copy(planes, pitches, const_cast<const uint8_t**>(frame_->data), frame_->linesize,
                           AV_PIX_FMT_YUV420P, overlay_->w, overlay_->h);
  sdl.SDL_UnlockYUVOverlay(overlay_);
}

std::vector<TFloorShown> TPlayerFloor::Play() {
  const vq::player::TSDLTable& sdl = loader_.Table();
  const AVRational tb = ic_->streams[video_]->time_base;
  SDL_Rect rect{0, 0, Uint16(overlay_->w), Uint16(overlay_->h)};
  std::vector<TFloorShown> shown;
  double start = 0;
  double firstPts = 0;
  while (NextPicture()) {
    CopyIntoOverlay();
    const int64_t ts = frame_->best_effort_timestamp;
    const double pts = ts == AV_NOPTS_VALUE ? 0 : double(ts) * tb.num / tb.den;
    ff::avutil.av_frame_unref(frame_);
    if (shown.empty()) {
      start = Now(CLOCK_MONOTONIC);
      firstPts = pts;
    }
    const double due = start + pts - firstPts;
    SleepUntil(due);
    sdl.SDL_DisplayYUVOverlay(overlay_, &rect);
    shown.push_back({pts, due, Now(CLOCK_MONOTONIC)});
  }
  return shown;
}

double TPlayerFloor::SeekAndShow(int64_t target) {
  const vq::player::TSeekPlan plan = vq::player::PlanSeek(target, 0, 0);
  Check(ff::avformat.avformat_seek_file(ic_, -1, plan.min, target, plan.max, 0), "avformat_seek_file");
  ff::avcodec.avcodec_flush_buffers(videoCtx_);
  if (audioCtx_) ff::avcodec.avcodec_flush_buffers(audioCtx_);
  draining_ = false;
  if (!NextPicture()) return -1;
  CopyIntoOverlay();
  ff::avutil.av_frame_unref(frame_);
  SDL_Rect rect{0, 0, Uint16(overlay_->w), Uint16(overlay_->h)};
  loader_.Table().SDL_DisplayYUVOverlay(overlay_, &rect);
  return Now(CLOCK_MONOTONIC);
}
