// Fitting an encoder context to what its encoder accepts: sample format,
// sample rate, pixel format and channel layout. Each changes the context and
// says so; none refuses.
#include <cstdlib>
#include <iterator>
#include <string>

#include "engine/encoder/librarycheck.h"
#include "engine/job/ffmpegjob.h"
#include "engine/services/fflog.h"

namespace {

const char* SampleFmtName(AVSampleFormat format) {
  const char* name = ff::avutil.av_get_sample_fmt_name(format);
  return name ? name : "none";
}

const char* PixFmtName(AVPixelFormat format) {
  const char* name = ff::avutil.av_get_pix_fmt_name(format);
  return name ? name : "none";
}

// JPEG encoders take the full-range formats, and at a lax compliance also the
// plain ones.
constexpr AVPixelFormat kLaxMjpegFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV420P,
                                              AV_PIX_FMT_YUV422P, AV_PIX_FMT_NONE};
constexpr AVPixelFormat kLaxLjpegFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                              AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,
                                              AV_PIX_FMT_BGRA,     AV_PIX_FMT_NONE};
struct TLaxFormats {
  AVCodecID id;
  const AVPixelFormat* formats;
};
constexpr TLaxFormats kLaxFormats[] = {{AV_CODEC_ID_MJPEG, kLaxMjpegFormats}, {AV_CODEC_ID_LJPEG, kLaxLjpegFormats}};

}  // namespace

void TCustomFFmpeg::ChooseSampleFmt(AVCodecContext* ctx, const AVCodec* codec) {
  if (!codec || !codec->sample_fmts) return;
  for (const AVSampleFormat* p = codec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
    if (*p == ctx->sample_fmt) return;
  const AVSampleFormat first = codec->sample_fmts[0];
  if (ctx->sample_fmt != AV_SAMPLE_FMT_NONE) {
    // Wider samples than the encoder's lose precision.
    if ((codec->capabilities & AV_CODEC_CAP_LOSSLESS) &&
        ff::avutil.av_get_bytes_per_sample(ctx->sample_fmt) > ff::avutil.av_get_bytes_per_sample(first))
      FFLogger().Log(this, llError, "Convertion will not be lossless");
    FFLogger().LogFmt(this, llWarning, "Incompatible sample format \"%s\" for codec \"%s\", auto-selecting format \"%s\"",
                      SampleFmtName(ctx->sample_fmt), codec->name, SampleFmtName(first));
  }
  ctx->sample_fmt = first;
}

void TCustomFFmpeg::ChooseSampleRate(AVCodecContext* ctx, const AVCodec* codec) {
  if (!codec || !codec->supported_samplerates || !codec->supported_samplerates[0]) return;
  int best = codec->supported_samplerates[0];
  for (const int* p = codec->supported_samplerates; *p; ++p)
    if (std::abs(int64_t(*p) - ctx->sample_rate) < std::abs(int64_t(best) - ctx->sample_rate)) best = *p;
  if (best != ctx->sample_rate)
    FFLogger().LogFmt(this, llWarning, "Requested sampling rate unsupported using closest supported (%d)", best);
  ctx->sample_rate = best;
}

void TCustomFFmpeg::ChoosePixelFmt(AVCodecContext* ctx, const AVCodec* codec) {
  if (!codec || !codec->pix_fmts) return;
  const AVPixelFormat* list = codec->pix_fmts;
  if (ctx->strict_std_compliance <= FF_COMPLIANCE_UNOFFICIAL)
    for (const TLaxFormats& lax : kLaxFormats)
      if (codec->id == lax.id) list = lax.formats;
  for (const AVPixelFormat* p = list; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == ctx->pix_fmt) return;
  if (ctx->pix_fmt != AV_PIX_FMT_NONE)
    FFLogger().LogFmt(this, llWarning, "Incompatible pixel format \"%s\" for codec \"%s\", auto-selecting format \"%s\"",
                      PixFmtName(ctx->pix_fmt), codec->name, PixFmtName(list[0]));
  ctx->pix_fmt = list[0];
}

namespace {

bool IsEightBit420(AVPixelFormat format) {
  const AVPixFmtDescriptor* desc = ff::avutil.av_pix_fmt_desc_get(format);
  return desc && !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)) &&
         desc->nb_components == 3 && desc->comp[0].depth == 8 && desc->log2_chroma_w == 1 && desc->log2_chroma_h == 1;
}

bool Offers(const AVCodec* codec, AVPixelFormat format) {
  for (const AVPixelFormat* p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
    if (*p == format) return true;
  return false;
}

}  // namespace

AVPixelFormat TCustomFFmpeg::UnaskedPixelFmt(AVPixelFormat source, bool fullRange, const AVCodec* codec) {
  if (!codec || source == AV_PIX_FMT_NONE || IsEightBit420(source)) return source;
  // Today's encoders (libx264 among them) list deep and 4:2:2 formats too,
  // whose outputs few players decode.
  const AVPixelFormat wanted =
      fullRange && Offers(codec, AV_PIX_FMT_YUVJ420P) ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
  return Offers(codec, wanted) ? wanted : source;
}

namespace {

std::string LayoutName(const AVChannelLayout& layout) {
  char text[128] = {};
  if (ff::avutil.av_channel_layout_describe(&layout, text, sizeof text) < 0) return std::to_string(layout.nb_channels);
  return text;
}

int SharedChannels(const AVChannelLayout& a, const AVChannelLayout& b) {
  if (a.order != AV_CHANNEL_ORDER_NATIVE || b.order != AV_CHANNEL_ORDER_NATIVE) return 0;
  return __builtin_popcountll(a.u.mask & b.u.mask);
}

// Of the listed layouts, the one closest to the wanted: the same count first,
// else the most channels below it (a downmix), else the fewest above it; among
// equals the one sharing most channels with the wanted, then the first listed.
const AVChannelLayout* NearestListedLayout(const AVChannelLayout* list, const AVChannelLayout& wanted) {
  const int count = wanted.nb_channels;
  const auto better = [&](const AVChannelLayout& a, const AVChannelLayout* b) {
    if (!b) return true;
    const int da = a.nb_channels - count, db = b->nb_channels - count;
    if (da != db) {
      if (da == 0 || db == 0) return da == 0;
      if ((da < 0) != (db < 0)) return da < 0;
      return da < 0 ? da > db : da < db;
    }
    return SharedChannels(a, wanted) > SharedChannels(*b, wanted);
  };
  const AVChannelLayout* best = nullptr;
  for (const AVChannelLayout* p = list; p->nb_channels; ++p)
    if (better(*p, best)) best = p;
  return best;
}

// Encoders that list no layouts may still refuse a count (the WMA encoders
// take at most two channels): stereo, else mono, when a trial open says so.
int CountTheEncoderOpensWith(const AVCodecContext* ctx, const AVCodec* codec) {
  const int count = ctx->ch_layout.nb_channels;
  if (count <= 2 || !codec->name || !InstalledLibraries().Available()) return count;
  TEncoderTrial trial;
  trial.Encoder = codec->name;
  trial.Type = AVMEDIA_TYPE_AUDIO;
  trial.SampleRate = ctx->sample_rate;
  trial.BitRate = ctx->bit_rate;
  trial.Strictness = ctx->strict_std_compliance;
  trial.Channels = count;
  if (InstalledLibraries().EncoderRefusal(trial).empty()) return count;
  for (const int fewer : {2, 1}) {
    trial.Channels = fewer;
    if (InstalledLibraries().EncoderRefusal(trial).empty()) return fewer;
  }
  return count;
}

}  // namespace

void TCustomFFmpeg::ChooseChannelLayout(AVCodecContext* ctx, const AVCodec* codec) {
  if (!codec) return;
  AVChannelLayout chosen{};
  if (codec->ch_layouts && codec->ch_layouts[0].nb_channels) {
    for (const AVChannelLayout* p = codec->ch_layouts; p->nb_channels; ++p)
      if (ff::avutil.av_channel_layout_compare(p, &ctx->ch_layout) == 0) return;
    if (ff::avutil.av_channel_layout_copy(&chosen, NearestListedLayout(codec->ch_layouts, ctx->ch_layout)) < 0) return;
  } else {
    const int count = CountTheEncoderOpensWith(ctx, codec);
    if (count == ctx->ch_layout.nb_channels) return;
    ff::avutil.av_channel_layout_default(&chosen, count);
  }
  // A layout of the same count is the same sound under the encoder's name.
  if (chosen.nb_channels != ctx->ch_layout.nb_channels)
    FFLogger().LogFmt(this, llWarning,
                      "Incompatible channel layout \"%s\" for codec \"%s\", auto-selecting layout \"%s\"",
                      LayoutName(ctx->ch_layout).c_str(), codec->name ? codec->name : "", LayoutName(chosen).c_str());
  ff::avutil.av_channel_layout_uninit(&ctx->ch_layout);
  ctx->ch_layout = chosen;
}
