#include "engine/encoder/librarycheck.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/binding/ffapi.h"
#include "engine/encoder/encodernames.h"
#include "engine/services/fflog.h"

namespace {

const AVOutputFormat* MuxerFor(const std::string& extension) {
  const std::string fileName = "x" + (extension.empty() || extension[0] == '.' ? extension : "." + extension);
  return ff::avformat.av_guess_format(nullptr, fileName.c_str(), nullptr);
}

std::string ErrorText(int code) {
  char text[256] = {};
  if (ff::avutil.av_strerror(code, text, sizeof text) < 0) return "Error " + std::to_string(code);
  return text;
}

struct TContextDeleter {
  void operator()(AVCodecContext* ctx) const { ff::avcodec.avcodec_free_context(&ctx); }
};

void SetVideoValues(AVCodecContext* ctx, const AVCodec* codec, const TEncoderTrial& trial) {
  ctx->width = trial.Width;
  ctx->height = trial.Height;
  ctx->time_base = AVRational{trial.FrameRate.den, trial.FrameRate.num};
  ctx->framerate = trial.FrameRate;
  ctx->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
}

void SetAudioValues(AVCodecContext* ctx, const AVCodec* codec, const TEncoderTrial& trial) {
  ctx->sample_rate = trial.SampleRate;
  ctx->time_base = AVRational{1, trial.SampleRate > 0 ? trial.SampleRate : 1};
  ff::avutil.av_channel_layout_uninit(&ctx->ch_layout);
  ff::avutil.av_channel_layout_default(&ctx->ch_layout, trial.Channels);
  ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
}

std::mutex g_rateCacheLock;
std::map<std::pair<std::string, int>, std::vector<AVRational>> g_rateCache;

}  // namespace

bool HasEncoder(const std::string& name) {
  return ff::avcodec.avcodec_find_encoder_by_name(name.c_str()) != nullptr;
}

std::string EncoderRefusal(const TEncoderTrial& trial) {
  const AVCodec* codec = FindEncoderByAskedName(trial.Encoder).codec;
  if (!codec) return "Unknown encoder '" + trial.Encoder + "'";
  if (codec->type != trial.Type) return "Invalid encoder type '" + trial.Encoder + "'";
  std::unique_ptr<AVCodecContext, TContextDeleter> ctx(ff::avcodec.avcodec_alloc_context3(codec));
  if (!ctx) return "avcodec_alloc_context3 failed";
  if (trial.Type == AVMEDIA_TYPE_VIDEO) SetVideoValues(ctx.get(), codec, trial);
  if (trial.Type == AVMEDIA_TYPE_AUDIO) SetAudioValues(ctx.get(), codec, trial);
  ctx->bit_rate = trial.BitRate;
  ctx->strict_std_compliance = trial.Strictness;
  TLogCapture capture;
  const int result = ff::avcodec.avcodec_open2(ctx.get(), codec, nullptr);
  if (result >= 0) return {};
  const std::string line = capture.FirstError();
  return line.empty() ? ErrorText(result) : line;
}

std::vector<AVRational> AcceptedFrameRates(const std::string& encoder, int strictness) {
  const AVCodec* codec = FindEncoderByAskedName(encoder).codec;
  if (!codec || !codec->supported_framerates) return {};
  const auto key = std::make_pair(std::string(codec->name), strictness);
  // Trials run outside the lock: two threads may both try, with one result.
  {
    std::lock_guard lock(g_rateCacheLock);
    if (const auto it = g_rateCache.find(key); it != g_rateCache.end()) return it->second;
  }
  std::vector<AVRational> accepted;
  TEncoderTrial trial;
  trial.Encoder = codec->name;
  trial.Width = 176;
  trial.Height = 144;
  trial.Strictness = strictness;
  for (const AVRational* rate = codec->supported_framerates; rate->num; ++rate) {
    trial.FrameRate = *rate;
    if (EncoderRefusal(trial).empty()) accepted.push_back(*rate);
  }
  std::lock_guard lock(g_rateCacheLock);
  return g_rateCache.emplace(key, std::move(accepted)).first->second;
}

std::vector<int> ListedSampleRates(const std::string& encoder) {
  const AVCodec* codec = FindEncoderByAskedName(encoder).codec;
  std::vector<int> rates;
  if (codec && codec->supported_samplerates)
    for (const int* rate = codec->supported_samplerates; *rate; ++rate) rates.push_back(*rate);
  return rates;
}

std::string EncoderCodecName(const std::string& encoder) {
  const AVCodec* codec = FindEncoderByAskedName(encoder).codec;
  return codec ? ff::avcodec.avcodec_get_name(codec->id) : std::string();
}

std::string MuxerDefaultVideoEncoder(const std::string& extension) {
  const AVOutputFormat* format = MuxerFor(extension);
  if (!format || format->video_codec == AV_CODEC_ID_NONE) return {};
  const AVCodec* codec = ff::avcodec.avcodec_find_encoder(format->video_codec);
  return codec ? codec->name : std::string();
}

bool MuxerTakesTag(const std::string& extension, const std::string& encoder, const std::string& tag) {
  const AVOutputFormat* format = MuxerFor(extension);
  const AVCodec* codec = FindEncoderByAskedName(encoder).codec;
  if (tag.empty() || !format || !format->codec_tag || !codec) return true;
  // The engine reads a tag text as the library's four-character code does.
  uint32_t value = 0;
  for (size_t i = 4; i-- > 0;) value = (value << 8) | (i < tag.size() ? uint8_t(tag[i]) : 0u);
  const AVCodecID mapped = ff::avformat.av_codec_get_id(format->codec_tag, value);
  if (mapped == codec->id) return true;
  unsigned int anyTag = 0;
  return mapped == AV_CODEC_ID_NONE && !ff::avformat.av_codec_get_tag2(format->codec_tag, codec->id, &anyTag);
}

TMuxerAnswer MuxerTakesCodec(const std::string& extension, const std::string& encoder) {
  const AVOutputFormat* format = MuxerFor(extension);
  const AVCodec* codec = FindEncoderByAskedName(encoder).codec;
  if (!format || !codec) return TMuxerAnswer::Unknown;
  const int answer = ff::avformat.avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL);
  return answer > 0 ? TMuxerAnswer::Yes : answer == 0 ? TMuxerAnswer::No : TMuxerAnswer::Unknown;
}

bool ParseFrameRate(const std::string& text, AVRational& rate) {
  AVRational parsed{0, 1};
  if (text.empty() || ff::avutil.av_parse_video_rate(&parsed, text.c_str()) < 0) return false;
  rate = parsed;
  return true;
}

bool TInstalledLibraries::Available() {
  return ff::avcodec.avcodec_find_encoder_by_name && ff::avcodec.avcodec_open2 && ff::avformat.av_guess_format &&
         ff::avformat.avformat_query_codec && ff::avformat.av_codec_get_tag2 && ff::avutil.av_parse_video_rate;
}
bool TInstalledLibraries::HasEncoder(const std::string& name) {
  return ::HasEncoder(name);
}
std::string TInstalledLibraries::EncoderRefusal(const TEncoderTrial& trial) {
  return ::EncoderRefusal(trial);
}
std::vector<AVRational> TInstalledLibraries::AcceptedFrameRates(const std::string& encoder, int strictness) {
  return ::AcceptedFrameRates(encoder, strictness);
}
std::vector<int> TInstalledLibraries::ListedSampleRates(const std::string& encoder) {
  return ::ListedSampleRates(encoder);
}
std::string TInstalledLibraries::EncoderCodecName(const std::string& encoder) {
  return ::EncoderCodecName(encoder);
}
std::string TInstalledLibraries::MuxerDefaultVideoEncoder(const std::string& extension) {
  return ::MuxerDefaultVideoEncoder(extension);
}
bool TInstalledLibraries::MuxerTakesTag(const std::string& extension, const std::string& encoder,
                                        const std::string& tag) {
  return ::MuxerTakesTag(extension, encoder, tag);
}
TMuxerAnswer TInstalledLibraries::MuxerTakesCodec(const std::string& extension, const std::string& encoder) {
  return ::MuxerTakesCodec(extension, encoder);
}
bool TInstalledLibraries::ParseFrameRate(const std::string& text, AVRational& rate) {
  return ::ParseFrameRate(text, rate);
}

TLibraryCheck& InstalledLibraries() {
  static TInstalledLibraries check;
  return check;
}
