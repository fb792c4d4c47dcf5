// The parameters of each output stream: copied from its input for a stream
// copy (streamcopy.cpp), else chosen for its encoder: rate, sample format,
// channel layout, pixel format, size, frame rate, forced key frames, the
// filter graph and the two-pass statistics.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/encoder/librarycheck.h"
#include "engine/job/encoderrates.h"
#include "engine/job/ffmpegjob.h"
#include "engine/job/streamsupport.h"
#include "engine/job/videofilterchain.h"
#include "engine/picture/displayturn.h"
#include "engine/services/fflog.h"
#include "engine/services/ffutils.h"

using namespace streamsupport;

namespace {

// The input's parameters: from its decoder context when there is a decoder,
// else from what the demuxer found.
struct TInputCodec {
  int format = -1;
  int width = 0;
  int height = 0;
  int sampleRate = 0;
  int lowres = 0;
  int bitsPerRawSample = 0;
  AVChromaLocation chromaLocation = AVCHROMA_LOC_UNSPECIFIED;
  bool fullRange = false;
  const AVChannelLayout* chLayout = nullptr;
};

// An enumeration field that the libraries filled from a file may hold any
// number: its bytes are read as an int (reading the field as its type would
// already be wrong) and a value outside the enumeration is "unspecified".
template <typename E>
E TrustedEnum(const E& field, int count, E unspecified) {
  static_assert(sizeof(E) == sizeof(int));
  int value = 0;
  std::memcpy(&value, &field, sizeof value);
  return value >= 0 && value < count ? E(value) : unspecified;
}

AVChromaLocation TrustedChromaLocation(const AVChromaLocation& field) {
  return TrustedEnum(field, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
}

TInputCodec InputCodecOf(const TAVInputStream& ist) {
  TInputCodec in;
  if (const AVCodecContext* dec = ist.dec_ctx) {
    in.format = ist.st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? int(dec->sample_fmt) : int(dec->pix_fmt);
    in.width = dec->width;
    in.height = dec->height;
    in.sampleRate = dec->sample_rate;
    in.lowres = dec->lowres;
    in.bitsPerRawSample = dec->bits_per_raw_sample;
    in.chromaLocation = TrustedChromaLocation(dec->chroma_sample_location);
    in.fullRange = TrustedEnum(dec->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED) == AVCOL_RANGE_JPEG;
    in.chLayout = &dec->ch_layout;
  } else {
    const AVCodecParameters* par = ist.st->codecpar;
    in.format = par->format;
    in.width = par->width;
    in.height = par->height;
    in.sampleRate = par->sample_rate;
    in.bitsPerRawSample = par->bits_per_raw_sample;
    in.chromaLocation = TrustedChromaLocation(par->chroma_location);
    in.fullRange = TrustedEnum(par->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED) == AVCOL_RANGE_JPEG;
    in.chLayout = &par->ch_layout;
  }
  return in;
}

// Stream records made by hand or by an older path may lack the context; the
// settings the muxer already sees are its start.
AVCodecContext* EnsureCodecContext(TAVOutputStream& ost) {
  TAVOutputStream& owner = CodecOwner(ost);
  if (!owner.enc_ctx) {
    owner.enc_ctx = ff::avcodec.avcodec_alloc_context3(nullptr);
    if (!owner.enc_ctx) throw FFmpegException("avcodec_alloc_context failed");
    if (ost.st) ff::avcodec.avcodec_parameters_to_context(owner.enc_ctx, ost.st->codecpar);
  }
  return owner.enc_ctx;
}

constexpr int kMinBitBufferBase = 1664;

// The stream's own ratio first: containers may correct what the codec says.
AVRational SourceSampleAspect(const TAVInputStream& ist) {
  if (ist.st->sample_aspect_ratio.num > 0 && ist.st->sample_aspect_ratio.den > 0) return ist.st->sample_aspect_ratio;
  if (ist.dec_ctx && ist.dec_ctx->sample_aspect_ratio.num > 0) return ist.dec_ctx->sample_aspect_ratio;
  return ist.st->codecpar->sample_aspect_ratio;
}

// The sample aspect ratio that shows the source's pictures in their shape at
// the encoder's size, in terms codecs can store (at most 255, the nearest
// where that is not exact); 0/1 for a source whose ratio is unknown.
AVRational SourceShapeAt(AVRational sourceAspect, const TInputCodec& in, const AVCodecContext& codec) {
  AVRational shape{0, 1};
  if (sourceAspect.num <= 0 || sourceAspect.den <= 0 || in.width <= 0 || in.height <= 0 || codec.width <= 0 ||
      codec.height <= 0)
    return shape;
  AVRational sizeRatio{1, 1};
  ff::avutil.av_reduce(&sizeRatio.num, &sizeRatio.den, int64_t(codec.height) * in.width,
                       int64_t(codec.width) * in.height, INT_MAX);
  ff::avutil.av_reduce(&shape.num, &shape.den, int64_t(sourceAspect.num) * sizeRatio.num,
                       int64_t(sourceAspect.den) * sizeRatio.den, 255);
  return shape;
}

// The chosen display aspect, else the source's, kept at the encoder's size.
void KeepShape(TAVOutputStream& ost, const TAVInputStream& ist, const TInputCodec& in, AVCodecContext& codec) {
  const AVRational shape = ost.frame_aspect_ratio != 0
                               ? SampleAspectForDisplay(ost.frame_aspect_ratio, codec.width, codec.height)
                               : SourceShapeAt(SourceSampleAspect(ist), in, codec);
  if (shape.num <= 0) return;
  codec.sample_aspect_ratio = shape;
  ost.st->sample_aspect_ratio = shape;
}

}  // namespace

double streamsupport::SourceShownShape(const TAVInputStream& ist) {
  const TInputCodec in = InputCodecOf(ist);
  if (in.width <= 0 || in.height <= 0) return 0;
  AVRational sample = SourceSampleAspect(ist);
  if (sample.num <= 0 || sample.den <= 0) sample = AVRational{1, 1};
  const double shape = double(in.width) * sample.num / (double(in.height) * sample.den);
  return DisplayTurnOf(ist.st).SwapsSize() ? 1 / shape : shape;
}

void TCustomFFmpeg::SetupOutputStreams() {
  bool encodesSubtitles = false;
  for (int n = 0; n < Fnb_ostreams; ++n) {
    TAVOutputStream* ost = Fost_table[size_t(n)];
    TAVInputStream* ist = Finput_streams[size_t(ost->source_index)].get();
    AVCodecContext* codec = EnsureCodecContext(*ost);
    const TInputCodec in = InputCodecOf(*ist);

    if (Fmetadata_streams_autocopy)
      ff::avutil.av_dict_copy(&ost->st->metadata, ist->st->metadata, AV_DICT_DONT_OVERWRITE);
    ost->st->disposition = ist->st->disposition;
    codec->bits_per_raw_sample = in.bitsPerRawSample;
    codec->chroma_sample_location = in.chromaLocation;

    if (ost->stream_copy || CodecOwner(*ost).stream_copy)
      SetupStreamCopy(ost);
    else
      SetupEncoding(n);

    if (OutputMediaType(*ost) == AVMEDIA_TYPE_VIDEO) {
      const int64_t needed = 6 * int64_t(codec->width) * codec->height + kMinBitBufferBase;
      Fbit_buffer_size = int(std::min<int64_t>(INT_MAX, std::max<int64_t>(Fbit_buffer_size, needed)));
    }
    if (ost->encoding_needed && OutputMediaType(*ost) == AVMEDIA_TYPE_SUBTITLE) encodesSubtitles = true;
  }

  ff::avutil.av_freep(&Fbit_buffer);
  // Packets own their data now; only subtitle encoding still writes into a
  // buffer of the job's.
  if (encodesSubtitles) {
    Fbit_buffer = static_cast<uint8_t*>(ff::avutil.av_malloc(size_t(Fbit_buffer_size)));
    if (!Fbit_buffer) throw FFmpegException(Fmt("Cannot allocate %d bytes output buffer", Fbit_buffer_size));
  }
}

void TCustomFFmpeg::SetupEncoding(int n) {
  TAVOutputStream* ost = Fost_table[size_t(n)];
  TAVInputStream* ist = Finput_streams[size_t(ost->source_index)].get();
  AVCodecContext* codec = EnsureCodecContext(*ost);
  const TInputCodec in = InputCodecOf(*ist);

  if (!ost->enc) ost->enc = ff::avcodec.avcodec_find_encoder(codec->codec_id);

  switch (OutputMediaType(*ost)) {
    case AVMEDIA_TYPE_AUDIO: {
      // A stream whose rate or channels its decoder does not know (a header
      // cut short) cannot be decoded into anything.
      if (in.sampleRate <= 0 || !in.chLayout || in.chLayout->nb_channels <= 0)
        FailSetup(Fmt("Error while opening decoder for input stream #%d.%d (%s)", ist->file_index, ist->st->index,
                      MediaTypeToStr(AVMEDIA_TYPE_AUDIO).c_str()));
      // Today's contexts start without a sample format; the input's is the
      // natural one before the encoder's list has its say.
      if (codec->sample_fmt == AV_SAMPLE_FMT_NONE) codec->sample_fmt = AVSampleFormat(in.format);
      ChooseSampleFmt(codec, ost->enc);
      if (codec->sample_rate == 0) codec->sample_rate = in.lowres ? in.sampleRate >> in.lowres : in.sampleRate;
      ChooseSampleRate(codec, ost->enc);
      codec->time_base = AVRational{1, codec->sample_rate};
      // The stream that feeds this one gives the layout, or, for an asked
      // count, the layout where the counts agree.
      const bool inputLayoutFits = in.chLayout && (codec->ch_layout.nb_channels == 0 ||
                                                   (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC &&
                                                    codec->ch_layout.nb_channels == in.chLayout->nb_channels));
      if (inputLayoutFits) {
        ff::avutil.av_channel_layout_uninit(&codec->ch_layout);
        ff::avutil.av_channel_layout_copy(&codec->ch_layout, in.chLayout);
      }
      // A bare channel count is no layout to the encoders (aac, mp2 and mp3
      // refuse to open with one); the count's usual layout is.
      if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int channels = codec->ch_layout.nb_channels;
        ff::avutil.av_channel_layout_uninit(&codec->ch_layout);
        ff::avutil.av_channel_layout_default(&codec->ch_layout, channels);
      }
      ChooseChannelLayout(codec, ost->enc);

      if (ost->fifo) ff::avutil.av_audio_fifo_free(ost->fifo);
      ost->fifo = ff::avutil.av_audio_fifo_alloc(codec->sample_fmt, codec->ch_layout.nb_channels, 1);
      if (!ost->fifo) throw FFmpegException("av_fifo_alloc fail");
      ost->reformat_pair = -6;  // no converter yet

      ost->audio_resample = codec->sample_rate != in.sampleRate || Faudio_sync_method > 1;
      const int inChannels = in.chLayout ? in.chLayout->nb_channels : 0;
      // A decoder that can mix down itself is asked to; otherwise the
      // resampler mixes. Private data without an option class (PCM, mp2)
      // holds no options to look for.
      if (ist->dec_ctx && ist->dec_ctx->priv_data && ist->dec_ctx->codec && ist->dec_ctx->codec->priv_class &&
          inChannels != codec->ch_layout.nb_channels &&
          ff::avutil.av_opt_find(ist->dec_ctx->priv_data, "downmix", nullptr, 0, 0)) {
        char layout[128] = {};
        if (ff::avutil.av_channel_layout_describe(&codec->ch_layout, layout, sizeof layout) > 0)
          ff::avutil.av_opt_set(ist->dec_ctx->priv_data, "downmix", layout, 0);
      }
      ist->decoding_needed = 1;
      ost->encoding_needed = 1;
      ost->resample_sample_fmt = AVSampleFormat(in.format);
      ost->resample_sample_rate = in.sampleRate;
      ost->resample_channels = inChannels;
      break;
    }
    case AVMEDIA_TYPE_VIDEO: {
      if (codec->pix_fmt == AV_PIX_FMT_NONE) {
        const AVPixelFormat source = AVPixelFormat(in.format);
        const bool fullRange = in.fullRange || source == AV_PIX_FMT_YUVJ420P || source == AV_PIX_FMT_YUVJ422P ||
                               source == AV_PIX_FMT_YUVJ444P || source == AV_PIX_FMT_YUVJ440P ||
                               source == AV_PIX_FMT_YUVJ411P;
        codec->pix_fmt = UnaskedPixelFmt(source, fullRange, ost->enc);
      }
      ChoosePixelFmt(codec, ost->enc);
      if (codec->pix_fmt == AV_PIX_FMT_NONE)
        throw FFmpegException("Video pixel format is unknown, stream cannot be encoded");
      // Pictures a display matrix turns by a quarter are shown, and so
      // encoded, with width and height swapped.
      const TDisplayTurn turn = DisplayTurnOf(ist->st);
      if (codec->width == 0 || codec->height == 0) {
        codec->width = turn.SwapsSize() ? in.height : in.width;
        codec->height = turn.SwapsSize() ? in.width : in.height;
      }
      ost->video_resample = codec->width != in.width || codec->height != in.height || codec->pix_fmt != in.format;
      if (ost->video_resample) codec->bits_per_raw_sample = Fframe_bits_per_raw_sample;
      ost->resample_height = in.height;
      ost->resample_width = in.width;
      ost->resample_pix_fmt = AVPixelFormat(in.format);
      ost->encoding_needed = 1;
      ist->decoding_needed = 1;

      FitFrameRate(ost, *ist, *codec);
      // Encoded, a cover is an ordinary picture: muxers take covers only in
      // their own formats (MP4: JPEG or PNG).
      ost->st->disposition &= ~AV_DISPOSITION_ATTACHED_PIC;
      codec->time_base = AVRational{ost->frame_rate.den, ost->frame_rate.num};

      AVFormatContext* oc = Foutput_files[size_t(ost->file_index)];
      const bool variableFps = oc && oc->oformat && (oc->oformat->flags & AVFMT_VARIABLE_FPS);
      if (av_q2d(codec->time_base) < 0.001 && Fvideo_sync_method != 0 &&
          (Fvideo_sync_method == 1 || (Fvideo_sync_method < 0 && !variableFps)))
        ff::avutil.av_log(oc, AV_LOG_WARNING, "%s",
                          "Frame rate very high for a muxer not effciciently supporting it.\n"
                          "Please consider specifiying a lower framerate, a different muxer or -vsync 2\n");

      // The times were kept in microseconds until the time base was known.
      ost->forced_kf_pts.clear();
      for (int64_t us : ost->forced_kf_times_us)
        ost->forced_kf_pts.push_back(ff::avutil.av_rescale_q(us, AV_TIME_BASE_Q, codec->time_base));
      ost->forced_kf_count = int(ost->forced_kf_pts.size());
      ost->forced_kf_index = 0;

      if (!ost->unasked_disc_aspect.empty()) ChooseDiscAspect(*ost, *ist);
      // Without a filter graph nothing else hands the encoder a shape.
      if (!FEnableFilter && !turn.Any()) KeepShape(*ost, *ist, in, *codec);

      // A turned stream needs a graph of its own even where the job has no
      // filters; the output carries no rotation then, as nothing copies it.
      FLastErrMsg.clear();
      if ((FEnableFilter || turn.Any()) && ConfigureVideoFilters && !ConfigureVideoFilters(ost))
        throw FFmpegException(FLastErrMsg.empty() ? std::string("Error opening filters!")
                                                  : "Error opening filters: " + FLastErrMsg);
      break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
      ost->encoding_needed = 1;
      ist->decoding_needed = 1;
      break;
    default:
      throw FFmpegException("invalid codec_type of output stream");
  }

  if (ost->encoding_needed && codec->codec_id != AV_CODEC_ID_H264 &&
      (codec->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)))
    OpenPassLogFile(n);

  // Dumps and checks before the encoder opens read the muxer's side.
  ff::avcodec.avcodec_parameters_from_context(ost->st->codecpar, codec);
}

void TCustomFFmpeg::FitFrameRate(TAVOutputStream* ost, const TAVInputStream& ist, const AVCodecContext& codec) {
  // A cover's rate is its container's clock (90000), no frame rate.
  const bool cover = ist.st->disposition & AV_DISPOSITION_ATTACHED_PIC;
  if (ost->frame_rate.num == 0)
    ost->frame_rate = ist.st->r_frame_rate.num && !cover ? ist.st->r_frame_rate : AVRational{25, 1};
  if (!ost->enc || Fforce_fps) return;
  // Of the rates an encoder lists, some it refuses to open with at the
  // job's strictness (mpeg1video lists 15/1 but wants "-strict -1").
  if (ost->enc->supported_framerates) {
    std::vector<AVRational> accepted = AcceptedFrameRates(ost->enc->name, codec.strict_std_compliance);
    if (!accepted.empty()) {
      accepted.push_back(AVRational{0, 0});
      const int idx = ff::avutil.av_find_nearest_q_idx(ost->frame_rate, accepted.data());
      ost->frame_rate = accepted[size_t(idx)];
    }
  }
  const AVRational held = FrameRateEncoderHolds(ost->enc->name, ost->frame_rate);
  if (av_cmp_q(held, ost->frame_rate) != 0) {
    FFLogger().Log(this, llWarning,
                   Fmt("Frame rate %d/%d unsupported by encoder %s, using closest supported (%d/%d)",
                       ost->frame_rate.num, ost->frame_rate.den, ost->enc->name, held.num, held.den));
    ost->frame_rate = held;
  }
}

void TCustomFFmpeg::OpenPassLogFile(int n) {
  TAVOutputStream* ost = Fost_table[size_t(n)];
  AVCodecContext* codec = CodecOwner(*ost).enc_ctx;
  const std::string prefix = Fpass_logfilename_prefix.empty() ? "ffmpeg2pass" : Fpass_logfilename_prefix;
  const std::string name = (prefix + "-" + std::to_string(n) + ".log").substr(0, 1023);

  if (codec->flags & AV_CODEC_FLAG_PASS1) {
    if (ost->logfile) std::fclose(ost->logfile);
    ost->logfile = std::fopen(name.c_str(), "wb");
    if (!ost->logfile) throw FFmpegException(Fmt("Cannot write log file %s for pass-1 encoding", name.c_str()));
  }
  if (codec->flags & AV_CODEC_FLAG_PASS2) {
    uint8_t* buffer = nullptr;
    int32_t size = 0;
    const int32_t ret = ReadFile(name.c_str(), buffer, size);
    if (ret == AVERROR(ENOMEM))
      throw FFmpegException(
          Fmt("Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
    if (ret < 0)
      throw FFmpegException(Fmt("Cannot read file: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
    ff::avutil.av_freep(&codec->stats_in);
    codec->stats_in = reinterpret_cast<char*>(buffer);
  }
}

int64_t TCustomFFmpeg::ParseTimeOrDie(const std::string& context, const std::string& timeText, bool isDuration) {
  int64_t us = 0;
  if (ff::avutil.av_parse_time(&us, timeText.c_str(), isDuration) < 0)
    throw FFmpegException(Fmt("Invalid %s specification for %s: %s", isDuration ? "duration" : "date",
                              context.c_str(), timeText.c_str()));
  return us;
}

void TCustomFFmpeg::ParseForcedKeyFrames(const std::string& text, TAVOutputStream* ost) {
  std::vector<int64_t> times;
  try {
    times.reserve(size_t(std::count(text.begin(), text.end(), ',')) + 1);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("Could not allocate forced key frames array.");
  }
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    times.push_back(ParseTimeOrDie("force_key_frames", text.substr(start, comma - start), true));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  ost->forced_kf_times_us = std::move(times);
  ost->forced_kf_count = int(ost->forced_kf_times_us.size());
  ost->forced_kf_pts.clear();
  ost->forced_kf_index = 0;
}
