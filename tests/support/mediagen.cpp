#include "tests/support/mediagen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/binding/ffapi.h"
#include "tests/support/avptr.h"

namespace {

// Internal failures unwind to WriteClip, which turns them into its error text.
struct GenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string AVErrorText(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (ff::avutil.av_strerror(err, text, sizeof text) < 0) return "error " + std::to_string(err);
  return text;
}

int Check(int ret, const std::string& what) {
  if (ret < 0) throw GenError(what + ": " + AVErrorText(ret));
  return ret;
}


// 75% colour bars (white, yellow, cyan, green, magenta, red, blue, black), limited-range BT.601.
struct Yuv {
  uint8_t y, u, v;
};
constexpr std::array<Yuv, 8> kBars = {{{180, 128, 128},
                                       {162, 44, 142},
                                       {131, 156, 44},
                                       {112, 72, 58},
                                       {84, 184, 198},
                                       {65, 100, 212},
                                       {35, 212, 114},
                                       {16, 128, 128}}};

// Bars scroll four pixels per frame, so consecutive frames differ and motion
// search has something to find; the bottom quarter is a grey ramp.
void DrawBars(AVFrame* frame, int64_t index) {
  const int w = frame->width, h = frame->height;
  const int shift = int(index * 4);
  auto barAt = [&](int x) { return kBars[size_t(((x + shift) % w) * int(kBars.size()) / w)]; };
  const int rampTop = h * 3 / 4;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = frame->data[0] + ptrdiff_t(y) * frame->linesize[0];
    for (int x = 0; x < w; ++x) row[x] = y < rampTop ? barAt(x).y : uint8_t(16 + x * 219 / w);
  }
  // Odd sizes round the chroma planes up.
  for (int y = 0; y < (h + 1) / 2; ++y) {
    uint8_t* u = frame->data[1] + ptrdiff_t(y) * frame->linesize[1];
    uint8_t* v = frame->data[2] + ptrdiff_t(y) * frame->linesize[2];
    for (int x = 0; x < (w + 1) / 2; ++x) {
      const bool ramp = y * 2 >= rampTop;
      u[x] = ramp ? 128 : barAt(x * 2).u;
      v[x] = ramp ? 128 : barAt(x * 2).v;
    }
  }
}

void DrawLines(AVFrame* frame, int64_t) {
  for (int y = 0; y < frame->height; ++y)
    std::memset(frame->data[0] + ptrdiff_t(y) * frame->linesize[0], y % 2 ? 235 : 16, size_t(frame->width));
  for (int plane = 1; plane < 3; ++plane)
    for (int y = 0; y < (frame->height + 1) / 2; ++y)
      std::memset(frame->data[plane] + ptrdiff_t(y) * frame->linesize[plane], 128, size_t((frame->width + 1) / 2));
}

void DrawCornerMarker(AVFrame* frame, int64_t) {
  const int markerWidth = frame->width / 4, markerHeight = frame->height / 4;
  for (int y = 0; y < frame->height; ++y) {
    uint8_t* row = frame->data[0] + ptrdiff_t(y) * frame->linesize[0];
    std::memset(row, 16, size_t(frame->width));
    if (y < markerHeight) std::memset(row, 235, size_t(markerWidth));
  }
  for (int plane = 1; plane < 3; ++plane)
    for (int y = 0; y < (frame->height + 1) / 2; ++y)
      std::memset(frame->data[plane] + ptrdiff_t(y) * frame->linesize[plane], 128, size_t((frame->width + 1) / 2));
}

void DrawRed(AVFrame* frame, int64_t) {
  const uint8_t values[3] = {81, 90, 240};
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane ? (frame->height + 1) / 2 : frame->height;
    const int width = plane ? (frame->width + 1) / 2 : frame->width;
    for (int y = 0; y < rows; ++y)
      std::memset(frame->data[plane] + ptrdiff_t(y) * frame->linesize[plane], values[plane], size_t(width));
  }
}

void DrawCounter(AVFrame* frame, int64_t index) {
  for (int y = 0; y < frame->height; ++y) {
    uint8_t* row = frame->data[0] + ptrdiff_t(y) * frame->linesize[0];
    for (int x = 0; x < frame->width; ++x) {
      const int bit = 11 - (y * 3 / frame->height * 4 + x * 4 / frame->width);
      row[x] = (index >> bit) & 1 ? 235 : 16;
    }
  }
  for (int plane = 1; plane < 3; ++plane)
    for (int y = 0; y < (frame->height + 1) / 2; ++y)
      std::memset(frame->data[plane] + ptrdiff_t(y) * frame->linesize[plane], 128, size_t((frame->width + 1) / 2));
}

struct PatternRow {
  VideoPattern pattern;
  void (*draw)(AVFrame* frame, int64_t index);
};
constexpr PatternRow kPatterns[] = {{VideoPattern::kBars, DrawBars},
                                    {VideoPattern::kLines, DrawLines},
                                    {VideoPattern::kCornerMarker, DrawCornerMarker},
                                    {VideoPattern::kRed, DrawRed},
                                    {VideoPattern::kCounter, DrawCounter}};

// How a sample value in [-1, 1] is stored in each sample format the tone can feed.
struct SampleLayout {
  AVSampleFormat format;
  bool planar;
  int bytes;
  void (*store)(uint8_t* at, double value);
};
template <typename T>
void StoreInt(uint8_t* at, double value) {
  const T sample = T(std::lrint(value * double(std::numeric_limits<T>::max())));
  std::memcpy(at, &sample, sizeof sample);
}
template <typename T>
void StoreFloat(uint8_t* at, double value) {
  const T sample = T(value);
  std::memcpy(at, &sample, sizeof sample);
}
constexpr std::array<SampleLayout, 8> kSampleLayouts = {{
    {AV_SAMPLE_FMT_S16, false, 2, StoreInt<int16_t>},
    {AV_SAMPLE_FMT_S16P, true, 2, StoreInt<int16_t>},
    {AV_SAMPLE_FMT_S32, false, 4, StoreInt<int32_t>},
    {AV_SAMPLE_FMT_S32P, true, 4, StoreInt<int32_t>},
    {AV_SAMPLE_FMT_FLT, false, 4, StoreFloat<float>},
    {AV_SAMPLE_FMT_FLTP, true, 4, StoreFloat<float>},
    {AV_SAMPLE_FMT_DBL, false, 8, StoreFloat<double>},
    {AV_SAMPLE_FMT_DBLP, true, 8, StoreFloat<double>},
}};

const SampleLayout* FindSampleLayout(AVSampleFormat format) {
  auto it = std::find_if(kSampleLayouts.begin(), kSampleLayouts.end(),
                         [&](const SampleLayout& l) { return l.format == format; });
  return it == kSampleLayouts.end() ? nullptr : &*it;
}

// Where the tone sounds: always, or in beeps.
struct ToneShape {
  double level = 0.3;
  double beepEvery = 0;
  double beepLength = 0;

  double LevelAt(double t) const { return beepEvery > 0 && std::fmod(t, beepEvery) >= beepLength ? 0 : level; }
};

void DrawTone(AVFrame* frame, int64_t firstSample, const std::vector<double>& hz, const ToneShape& shape,
              const SampleLayout& layout) {
  const int channels = frame->ch_layout.nb_channels;
  for (int i = 0; i < frame->nb_samples; ++i) {
    const double t = double(firstSample + i) / frame->sample_rate;
    const double level = shape.LevelAt(t);
    for (int c = 0; c < channels; ++c) {
      const double value = level * std::sin(2.0 * std::numbers::pi * hz[size_t(c)] * t);
      uint8_t* at = layout.planar ? frame->extended_data[c] + ptrdiff_t(i) * layout.bytes
                                  : frame->extended_data[0] + (ptrdiff_t(i) * channels + c) * layout.bytes;
      layout.store(at, value);
    }
  }
}

// One encoded stream of the clip: the encoder, its frame and where it stands.
struct OutputStream {
  CodecContextPtr enc;
  AVStream* stream = nullptr;
  FramePtr frame;
  int64_t nextPts = 0;  // in the encoder's time base
  int64_t endPts = 0;
  double start = 0;                       // seconds: the stream's packets are written that much later
  bool variableFrames = false;            // a last frame may be short
  const SampleLayout* samples = nullptr;  // set for audio
  void (*draw)(AVFrame* frame, int64_t index) = nullptr;  // set for video
  // Pictures are drawn in yuv420p; another encoder format gets them through the scaler.
  FramePtr canvas;
  ScalerPtr scaler;
  std::vector<double> toneHz;  // per channel
  ToneShape tone;
  bool finished = false;
  // Uneven pictures: each one's start in the encoder's time base, and the
  // number of the next to draw.
  std::vector<int64_t> pictureStarts;
  size_t pictureIndex = 0;
  // Seconds the stream is fed ahead of its time (the muxer takes packets as given).
  double ahead = 0;

  double NextTime() const { return start + double(nextPts) * av_q2d(enc->time_base) - ahead; }
};

const AVCodec* FindEncoder(const std::string& name) {
  const AVCodec* codec = ff::avcodec.avcodec_find_encoder_by_name(name.c_str());
  if (!codec) throw GenError("encoder \"" + name + "\" not found");
  return codec;
}

CodecContextPtr AllocEncoder(const AVCodec* codec, const AVFormatContext* oc) {
  CodecContextPtr enc(ff::avcodec.avcodec_alloc_context3(codec));
  if (!enc) throw GenError("cannot allocate an encoder context");
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return enc;
}

void OpenStream(OutputStream& os, AVFormatContext* oc, const std::string& codecName) {
  Check(ff::avcodec.avcodec_open2(os.enc.get(), os.enc->codec, nullptr), "cannot open encoder " + codecName);
  os.stream = ff::avformat.avformat_new_stream(oc, nullptr);
  if (!os.stream) throw GenError("cannot add a stream");
  os.stream->time_base = os.enc->time_base;
  os.stream->sample_aspect_ratio = os.enc->sample_aspect_ratio;
  Check(ff::avcodec.avcodec_parameters_from_context(os.stream->codecpar, os.enc.get()), "stream parameters");
  os.frame.reset(ff::avutil.av_frame_alloc());
  if (!os.frame) throw GenError("cannot allocate a frame");
}

OutputStream AddVideo(const ClipRecipe& recipe, AVFormatContext* oc) {
  const AVCodec* codec = FindEncoder(recipe.videoCodec);
  OutputStream os;
  os.enc = AllocEncoder(codec, oc);
  AVCodecContext* enc = os.enc.get();
  enc->width = recipe.width;
  enc->height = recipe.height;
  enc->pix_fmt = recipe.pixelFormat;
  enc->time_base = AVRational{recipe.frameRateBase, recipe.frameRate};
  enc->framerate = AVRational{recipe.frameRate, recipe.frameRateBase};
  enc->sample_aspect_ratio = recipe.sampleAspect;
  enc->gop_size = recipe.gopSize;
  enc->max_b_frames = recipe.maxBFrames;
  enc->bit_rate = recipe.videoBitRate;
  if (recipe.sceneChangeThreshold != 0)
    Check(ff::avutil.av_opt_set_int(enc, "sc_threshold", recipe.sceneChangeThreshold, AV_OPT_SEARCH_CHILDREN),
          "sc_threshold");
  for (const auto& [name, value] : recipe.videoOptions)
    Check(ff::avutil.av_opt_set(enc, name.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN), "option " + name);
  OpenStream(os, oc, recipe.videoCodec);
  os.draw = std::find_if(std::begin(kPatterns), std::end(kPatterns), [&](const PatternRow& row) {
              return row.pattern == recipe.pattern;
            })->draw;
  auto allocPicture = [&](FramePtr& frame, AVPixelFormat format) {
    if (!frame) frame.reset(ff::avutil.av_frame_alloc());
    if (!frame) throw GenError("cannot allocate a frame");
    frame->format = format;
    frame->width = enc->width;
    frame->height = enc->height;
    Check(ff::avutil.av_frame_get_buffer(frame.get(), 0), "cannot allocate a picture");
  };
  allocPicture(os.frame, enc->pix_fmt);
  if (enc->pix_fmt != AV_PIX_FMT_YUV420P) {
    allocPicture(os.canvas, AV_PIX_FMT_YUV420P);
    os.scaler.reset(ff::swscale.sws_getContext(enc->width, enc->height, AV_PIX_FMT_YUV420P, enc->width, enc->height,
                                               enc->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!os.scaler) throw GenError("no conversion from yuv420p to the encoder's format");
  }
  os.endPts = recipe.coverPicture ? 1 : std::lround(recipe.duration * recipe.frameRate / recipe.frameRateBase);
  if (recipe.coverPicture) os.stream->disposition |= AV_DISPOSITION_ATTACHED_PIC;
  if (recipe.displayMatrix != std::array<int32_t, 9>{}) {
    uint8_t* matrix =
        ff::avformat.av_stream_new_side_data(os.stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof recipe.displayMatrix);
    if (!matrix) throw GenError("cannot add the display matrix");
    std::memcpy(matrix, recipe.displayMatrix.data(), sizeof recipe.displayMatrix);
  }
  os.start = recipe.videoStart + recipe.timeOffset;
  for (const double t : recipe.pictureTimes)
    os.pictureStarts.push_back(std::llround(t * recipe.frameRate / recipe.frameRateBase));
  if (!os.pictureStarts.empty()) os.nextPts = os.pictureStarts.front();
  os.ahead = recipe.audioWrittenBehind;
  return os;
}

// The count's usual layout, or the first of that count the encoder lists.
void SetLayout(AVChannelLayout& layout, const AVCodec* codec, int channels) {
  ff::avutil.av_channel_layout_default(&layout, channels);
  if (!codec->ch_layouts) return;
  for (const AVChannelLayout* p = codec->ch_layouts; p->nb_channels; ++p)
    if (ff::avutil.av_channel_layout_compare(p, &layout) == 0) return;
  for (const AVChannelLayout* p = codec->ch_layouts; p->nb_channels; ++p)
    if (p->nb_channels == channels) {
      ff::avutil.av_channel_layout_uninit(&layout);
      Check(ff::avutil.av_channel_layout_copy(&layout, p), "channel layout");
      return;
    }
}

// The audio stream of the given number (from 0).
OutputStream AddAudio(const ClipRecipe& recipe, int number, AVFormatContext* oc) {
  const bool later = number > 0;
  const std::string& codecName =
      later && !recipe.secondAudioCodec.empty() ? recipe.secondAudioCodec : recipe.audioCodec;
  const int sampleRate = later && recipe.secondSampleRate ? recipe.secondSampleRate : recipe.sampleRate;
  const int channels = later && recipe.secondChannels ? recipe.secondChannels : recipe.channels;
  const double toneHz = later && recipe.secondToneHz > 0 ? recipe.secondToneHz : recipe.toneHz;
  const AVCodec* codec = FindEncoder(codecName);
  OutputStream os;
  os.enc = AllocEncoder(codec, oc);
  AVCodecContext* enc = os.enc.get();
  // The encoder's first format the tone can be written in.
  for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE && !os.samples; ++f)
    os.samples = FindSampleLayout(*f);
  if (!os.samples) throw GenError("encoder \"" + codecName + "\" takes no sample format the tone can feed");
  enc->sample_fmt = os.samples->format;
  enc->sample_rate = sampleRate;
  SetLayout(enc->ch_layout, codec, channels);
  enc->time_base = AVRational{1, sampleRate};
  enc->bit_rate = recipe.audioBitRate;
  if (recipe.audioFrameSize > 0) enc->frame_size = recipe.audioFrameSize;
  const bool tonePerChannel =
      !recipe.channelTones.empty() && channels == recipe.channels && !(later && recipe.secondToneHz > 0);
  os.toneHz = tonePerChannel ? recipe.channelTones : std::vector<double>(size_t(channels), toneHz);
  os.tone = {recipe.toneLevel, recipe.beepEvery, recipe.beepLength};
  OpenStream(os, oc, codecName);
  os.variableFrames = codec->capabilities & (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME);
  const bool anySize = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || enc->frame_size <= 0;
  AVFrame* frame = os.frame.get();
  frame->format = enc->sample_fmt;
  frame->sample_rate = enc->sample_rate;
  frame->nb_samples = anySize ? 1024 : enc->frame_size;
  Check(ff::avutil.av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout), "channel layout");
  Check(ff::avutil.av_frame_get_buffer(frame, 0), "cannot allocate samples");
  os.endPts = std::llround((recipe.audioDuration > 0 ? recipe.audioDuration : recipe.duration) * sampleRate);
  os.start = recipe.audioStart + recipe.timeOffset;
  return os;
}

// Sends everything the encoder has ready to the muxer.
void Drain(OutputStream& os, AVFormatContext* oc, AVPacket* packet) {
  for (;;) {
    const int ret = ff::avcodec.avcodec_receive_packet(os.enc.get(), packet);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    Check(ret, "encoding");
    // A picture lasts one frame: without it a container with an edit list
    // (MP4) would end the stream at the last picture's start.
    if (!os.samples && packet->duration == 0) packet->duration = 1;
    if (!os.samples && !os.pictureStarts.empty()) {
      // An uneven picture lasts until the next one.
      const auto next = std::upper_bound(os.pictureStarts.begin(), os.pictureStarts.end(), packet->pts);
      packet->duration = (next == os.pictureStarts.end() ? os.endPts : *next) - packet->pts;
    }
    ff::avcodec.av_packet_rescale_ts(packet, os.enc->time_base, os.stream->time_base);
    // Shifted in the stream's own (fine) time base, so a start need not fall on a frame.
    const int64_t shift = ff::avutil.av_rescale_q(std::llround(os.start * AV_TIME_BASE), AVRational{1, AV_TIME_BASE},
                                                  os.stream->time_base);
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
    packet->stream_index = os.stream->index;
    Check(ff::avformat.av_interleaved_write_frame(oc, packet), "writing a packet");
  }
}

// Encodes the stream's next frame, or flushes the encoder when the stream is done.
void EncodeNext(OutputStream& os, AVFormatContext* oc, AVPacket* packet) {
  if (os.nextPts >= os.endPts) {
    Check(ff::avcodec.avcodec_send_frame(os.enc.get(), nullptr), "flushing the encoder");
    Drain(os, oc, packet);
    os.finished = true;
    return;
  }
  AVFrame* frame = os.frame.get();
  Check(ff::avutil.av_frame_make_writable(frame), "frame not writable");
  frame->pts = os.nextPts;
  if (os.samples) {
    if (os.variableFrames) frame->nb_samples = int(std::min<int64_t>(frame->nb_samples, os.endPts - os.nextPts));
    DrawTone(frame, os.nextPts, os.toneHz, os.tone, *os.samples);
    os.nextPts += frame->nb_samples;
  } else {
    const int64_t number = os.pictureStarts.empty() ? os.nextPts : int64_t(os.pictureIndex);
    if (os.canvas) {
      os.draw(os.canvas.get(), number);
      Check(ff::swscale.sws_scale(os.scaler.get(), os.canvas->data, os.canvas->linesize, 0, frame->height, frame->data,
                                  frame->linesize),
            "converting a picture");
    } else {
      os.draw(frame, number);
    }
    if (os.pictureStarts.empty()) {
      os.nextPts += 1;
    } else {
      ++os.pictureIndex;
      os.nextPts = os.pictureIndex < os.pictureStarts.size() ? os.pictureStarts[os.pictureIndex] : os.endPts;
    }
  }
  Check(ff::avcodec.avcodec_send_frame(os.enc.get(), frame), "encoding a frame");
  Drain(os, oc, packet);
}

// The subtitle's stream: its encoder is used once, for the one event.
struct SubtitleStream {
  CodecContextPtr enc;
  AVStream* stream = nullptr;
};

SubtitleStream AddSubtitles(const ClipRecipe& recipe, AVFormatContext* oc) {
  SubtitleStream ss;
  ss.enc = AllocEncoder(FindEncoder("dvdsub"), oc);
  ss.enc->width = recipe.width;
  ss.enc->height = recipe.height;
  ss.enc->time_base = AVRational{1, 1000};
  Check(ff::avcodec.avcodec_open2(ss.enc.get(), ss.enc->codec, nullptr), "cannot open encoder dvdsub");
  ss.stream = ff::avformat.avformat_new_stream(oc, nullptr);
  if (!ss.stream) throw GenError("cannot add a stream");
  ss.stream->time_base = ss.enc->time_base;
  Check(ff::avcodec.avcodec_parameters_from_context(ss.stream->codecpar, ss.enc.get()), "stream parameters");
  return ss;
}

void WriteSubtitle(SubtitleStream& ss, AVFormatContext* oc, AVPacket* packet) {
  constexpr int kW = 64, kH = 32;
  std::vector<uint8_t> indices(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) indices[size_t(y * kW + x)] = x < kW / 2 ? 1 : 2;
  // Transparent, opaque yellow, half-transparent white, opaque black.
  uint32_t palette[4] = {0x00000000u, 0xFFFFFF00u, 0x80FFFFFFu, 0xFF000000u};
  AVSubtitleRect rect{};
  rect.type = SUBTITLE_BITMAP;
  rect.x = 16;
  rect.y = 16;
  rect.w = kW;
  rect.h = kH;
  rect.nb_colors = 4;
  rect.data[0] = indices.data();
  rect.linesize[0] = kW;
  rect.data[1] = reinterpret_cast<uint8_t*>(palette);
  rect.linesize[1] = int(sizeof palette);
  AVSubtitleRect* rects[1] = {&rect};
  AVSubtitle sub{};
  sub.format = 0;
  sub.start_display_time = 0;
  sub.end_display_time = 1400;
  sub.num_rects = 1;
  sub.rects = rects;
  sub.pts = 200000;  // microseconds
  std::vector<uint8_t> buffer(1 << 16);
  const int size = Check(ff::avcodec.avcodec_encode_subtitle(ss.enc.get(), buffer.data(), int(buffer.size()), &sub),
                         "encoding a subtitle");
  Check(ff::avcodec.av_new_packet(packet, size), "a subtitle packet");
  std::memcpy(packet->data, buffer.data(), size_t(size));
  packet->pts = packet->dts = ff::avutil.av_rescale_q(200, AVRational{1, 1000}, ss.stream->time_base);
  packet->duration = ff::avutil.av_rescale_q(1400, AVRational{1, 1000}, ss.stream->time_base);
  packet->stream_index = ss.stream->index;
  Check(ff::avformat.av_interleaved_write_frame(oc, packet), "writing a packet");
}

struct RecipeRule {
  bool (*bad)(const ClipRecipe&);
  const char* message;
};
const RecipeRule kRecipeRules[] = {
    {[](const ClipRecipe& s) { return !s.withVideo && !s.withAudio; }, "a clip needs video or audio"},
    {[](const ClipRecipe& s) { return !(s.duration > 0); }, "duration must be positive"},
    {[](const ClipRecipe& s) { return !(s.videoStart >= 0 && s.audioStart >= 0 && s.timeOffset >= 0); },
     "a start must not be negative"},
    {[](const ClipRecipe& s) {
       return s.withVideo && (s.width <= 0 || s.height <= 0 || (!s.oddSizeAllowed && (s.width % 2 || s.height % 2)));
     },
     "picture size must be positive and even"},
    {[](const ClipRecipe& s) { return s.withVideo && (s.frameRate <= 0 || s.frameRateBase <= 0); },
     "frame rate must be positive"},
    {[](const ClipRecipe& s) { return s.withAudio && (s.sampleRate <= 0 || s.channels <= 0); },
     "sample rate and channels must be positive"},
    {[](const ClipRecipe& s) { return s.withAudio && s.audioStreams < 1; }, "an audio clip needs an audio stream"},
    {[](const ClipRecipe& s) {
       return !std::is_sorted(s.pictureTimes.begin(), s.pictureTimes.end()) ||
              (!s.pictureTimes.empty() && (s.pictureTimes.front() < 0 || s.pictureTimes.back() >= s.duration));
     },
     "picture times must ascend within the duration"},
    {[](const ClipRecipe& s) {
       return s.withAudio && !s.channelTones.empty() && int(s.channelTones.size()) != s.channels;
     },
     "a tone for each channel, or none"},
    {[](const ClipRecipe& s) {
       return s.beepEvery < 0 || s.beepLength < 0 || (s.beepEvery > 0 && !(s.beepLength > 0));
     },
     "beeps need a positive length"},
};

void Generate(const ClipRecipe& recipe, const std::string& path) {
  for (const RecipeRule& rule : kRecipeRules)
    if (rule.bad(recipe)) throw GenError(rule.message);

  AVFormatContext* rawOc = nullptr;
  const int ret = ff::avformat.avformat_alloc_output_context2(
      &rawOc, nullptr, recipe.format.empty() ? nullptr : recipe.format.c_str(), path.c_str());
  if (!rawOc)
    throw GenError("no muxer for \"" + (recipe.format.empty() ? path : recipe.format) + "\": " + AVErrorText(ret));
  OutputPtr oc(rawOc);

  std::vector<OutputStream> streams;
  if (recipe.withVideo) streams.push_back(AddVideo(recipe, oc.get()));
  if (recipe.withAudio)
    for (int i = 0; i < recipe.audioStreams; ++i) {
      streams.push_back(AddAudio(recipe, i, oc.get()));
      if (recipe.defaultAudioStream >= 0)
        streams.back().stream->disposition = i == recipe.defaultAudioStream ? AV_DISPOSITION_DEFAULT : 0;
    }

  if (recipe.withAudio)
    for (const auto& [key, value] : recipe.audioStreamTags)
      Check(ff::avutil.av_dict_set(&streams[recipe.withVideo ? 1 : 0].stream->metadata, key.c_str(), value.c_str(), 0),
            "tag " + key);

  std::optional<SubtitleStream> subtitles;
  if (recipe.withSubtitles) subtitles = AddSubtitles(recipe, oc.get());

  // The muxer waits for no stream: what is fed ahead is written ahead.
  if (recipe.audioWrittenBehind > 0) oc->max_interleave_delta = 1;
  if (!(oc->oformat->flags & AVFMT_NOFILE))
    Check(ff::avformat.avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), "cannot create " + path);
  Check(ff::avformat.avformat_write_header(oc.get(), nullptr), "cannot write the header");

  PacketPtr packet(ff::avcodec.av_packet_alloc());
  if (!packet) throw GenError("cannot allocate a packet");
  if (subtitles) WriteSubtitle(*subtitles, oc.get(), packet.get());
  // Always feed the stream that lags furthest behind, so the muxer interleaves evenly.
  auto lagging = [&] {
    OutputStream* next = nullptr;
    for (OutputStream& os : streams)
      if (!os.finished && (!next || os.NextTime() < next->NextTime())) next = &os;
    return next;
  };
  while (OutputStream* os = lagging()) EncodeNext(*os, oc.get(), packet.get());
  Check(ff::avformat.av_write_trailer(oc.get()), "cannot write the trailer");
}

}  // namespace

bool WriteClip(const ClipRecipe& recipe, const std::string& path, std::string& error) {
  try {
    Generate(recipe, path);
    return true;
  } catch (const std::exception& e) {
    error = path + ": " + e.what();
    return false;
  }
}

bool WriteTruncatedCopy(const std::string& source, const std::string& path, double fraction, std::string& error) {
  std::ifstream in(source, std::ios::binary);
  std::vector<char> bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in || bytes.empty()) {
    error = source + ": cannot read";
    return false;
  }
  bytes.resize(size_t(double(bytes.size()) * std::clamp(fraction, 0.0, 1.0)));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out.flush()) {
    error = path + ": cannot write";
    return false;
  }
  return true;
}

bool WriteJoinedFiles(const std::vector<std::string>& parts, const std::string& path, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& part : parts) {
    std::ifstream in(part, std::ios::binary);
    if (!in) {
      error = part + ": cannot read";
      return false;
    }
    out << in.rdbuf();
  }
  if (!out.flush()) {
    error = path + ": cannot write";
    return false;
  }
  return true;
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) {
    error = path + ": cannot write";
    return false;
  }
  return true;
}
