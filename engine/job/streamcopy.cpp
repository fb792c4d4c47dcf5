// Stream copy: the output stream takes its input's parameters as they are,
// with the few corrections a different container needs, and refuses every
// setting that would need decoded frames.
#include <climits>
#include <cstring>

#include "engine/job/ffmpegjob.h"
#include "engine/job/streamsupport.h"
#include "engine/picture/displayturn.h"
#include "engine/services/fflog.h"

using namespace streamsupport;

namespace {

// Bit-rate limits and the audio service type live beside the parameters, as
// stream side data.
constexpr AVPacketSideDataType kCopiedSideData[] = {AV_PKT_DATA_CPB_PROPERTIES, AV_PKT_DATA_AUDIO_SERVICE_TYPE};

void CopySideData(const AVStream* from, AVStream* to) {
  for (AVPacketSideDataType type : kCopiedSideData) {
    size_t size = 0;
    const uint8_t* data = ff::avformat.av_stream_get_side_data(from, type, &size);
    if (!data || ff::avformat.av_stream_get_side_data(to, type, nullptr)) continue;
    uint8_t* copy = ff::avformat.av_stream_new_side_data(to, type, size);
    if (!copy) throw FFmpegException("av_mallocz fail");
    std::memcpy(copy, data, size);
  }
}

// Muxers that store a display matrix, so that a copied phone clip still
// plays upright.
constexpr const char* kDisplayMatrixMuxers[] = {"mov", "mp4", "3gp", "3g2", "ipod", "psp"};

bool StoresDisplayMatrix(const AVFormatContext* oc) {
  if (!oc || !oc->oformat || !oc->oformat->name) return false;
  for (const char* name : kDisplayMatrixMuxers)
    if (std::strcmp(oc->oformat->name, name) == 0) return true;
  return false;
}

void CopyDisplayMatrix(const AVStream* from, AVStream* to) {
  size_t size = 0;
  const uint8_t* data = ff::avformat.av_stream_get_side_data(from, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || ff::avformat.av_stream_get_side_data(to, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) return;
  uint8_t* copy = ff::avformat.av_stream_new_side_data(to, AV_PKT_DATA_DISPLAYMATRIX, size);
  if (!copy) throw FFmpegException("av_mallocz fail");
  std::memcpy(copy, data, size);
}

bool IsValid(AVRational q) { return q.num > 0 && q.den > 0; }

// The duration of one frame of the input: the codec time base of old, which
// is only known once a decoder has opened.
AVRational InputFrameDuration(const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (IsValid(st->r_frame_rate)) return AVRational{st->r_frame_rate.den, st->r_frame_rate.num};
    return ff::avformat.av_stream_get_codec_timebase(st);
  }
  if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0) return AVRational{1, par->sample_rate};
  return AVRational{0, 1};
}

}  // namespace

void TCustomFFmpeg::SetupStreamCopy(TAVOutputStream* ost) {
  TAVInputStream* ist = Finput_streams[size_t(ost->source_index)].get();
  AVCodecContext* codec = CodecOwner(*ost).enc_ctx;
  const AVCodecParameters* in = ist->st->codecpar;
  AVCodecParameters* par = ost->st->codecpar;
  AVFormatContext* oc = Foutput_files[size_t(ost->file_index)];

  if (in->extradata_size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
    throw FFmpegException("icodec.extradata_size is invalid (too large)");

  // Settings that need decoded frames, checked in this order.
  struct TRefusal {
    bool applies;
    const char* message;
  };
  const AVMediaType type = in->codec_type;
  if (type == AVMEDIA_TYPE_AUDIO) {
    const TRefusal refusals[] = {
        {Faudio_volume != 256, "-acodec copy and -vol are incompatible (frames are not decoded)"},
        {bool(FOnAudioHook), "-acodec copy and AudioHook are incompatible (frames are not decoded)"},
    };
    for (const TRefusal& refusal : refusals)
      if (refusal.applies) throw FFmpegException(refusal.message);
  } else if (type == AVMEDIA_TYPE_VIDEO) {
    const TRefusal refusals[] = {
        {FOnInputVideoHook || FOnOutputVideoHook, "-vcodec copy and VideoHook are incompatible (frames are not decoded)"},
        {FOnInputFrameHook || FOnOutputFrameHook, "-vcodec copy and FrameHook are incompatible (frames are not decoded)"},
        {Fusing_vhook, "-vcodec copy and -vhook are incompatible (frames are not decoded)"},
        {FPostHooks.load() != 0, "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
    };
    for (const TRefusal& refusal : refusals)
      if (refusal.applies) throw FFmpegException(refusal.message);
  } else if (type != AVMEDIA_TYPE_SUBTITLE && type != AVMEDIA_TYPE_DATA) {
    throw FFmpegException("invalid codec_type of output stream");
  }

  // What the options put on the holder before the copy.
  const uint32_t askedTag = codec ? codec->codec_tag : par->codec_tag;
  const AVRational askedAspect = codec ? codec->sample_aspect_ratio : par->sample_aspect_ratio;

  if (ff::avcodec.avcodec_parameters_copy(par, in) < 0) throw FFmpegException("av_mallocz fail");
  CopySideData(ist->st, ost->st);
  if (type == AVMEDIA_TYPE_VIDEO && DisplayTurnOf(ist->st).Any()) {
    if (StoresDisplayMatrix(oc))
      CopyDisplayMatrix(ist->st, ost->st);
    else
      FFLogger().Log(this, llWarning,
                     Fmt("The display rotation of input stream #%d.%d is lost: the %s muxer does not store it",
                         ist->file_index, ist->st->index, oc && oc->oformat ? oc->oformat->name : "output"));
  }

  // The input's tag, unless the output container knows the codec by a tag of
  // its own that differs from the input's.
  uint32_t tag = askedTag;
  if (!tag) {
    const AVCodecTag* const* tags = oc && oc->oformat ? oc->oformat->codec_tag : nullptr;
    const bool ownTag = tags && ff::avformat.av_codec_get_id(tags, in->codec_tag) != in->codec_id &&
                        ff::avformat.av_codec_get_tag(tags, in->codec_id) != 0;
    tag = ownTag ? 0 : in->codec_tag;
  }
  par->codec_tag = tag;

  AVRational timeBase = ist->st->time_base;
  const AVRational frame = InputFrameDuration(ist->st);
  if (!Fcopy_tb && IsValid(frame) && IsValid(timeBase) && av_cmp_q(frame, timeBase) > 0 &&
      av_cmp_q(timeBase, AVRational{1, 500}) < 0)
    ff::avutil.av_reduce(&timeBase.num, &timeBase.den, frame.num, frame.den, INT_MAX);
  // A hint: the muxer settles the stream's time base when the header is written.
  ost->st->time_base = timeBase;

  if (type == AVMEDIA_TYPE_AUDIO) {
    if ((par->block_align == 1 && par->codec_id == AV_CODEC_ID_MP3) || par->codec_id == AV_CODEC_ID_AC3)
      par->block_align = 0;
  } else if (type == AVMEDIA_TYPE_VIDEO) {
    AVRational aspect = askedAspect;
    if (aspect.num == 0) {
      aspect = ist->st->sample_aspect_ratio.num ? ist->st->sample_aspect_ratio
               : in->sample_aspect_ratio.num    ? in->sample_aspect_ratio
                                                : AVRational{0, 1};
      ost->st->sample_aspect_ratio = aspect;
    }
    par->sample_aspect_ratio = aspect;
  }

  // The holder mirrors what the muxer gets; the copied extradata belongs to
  // the parameters (the holder has its own copy).
  if (codec) {
    if (ff::avcodec.avcodec_parameters_to_context(codec, par) < 0) throw FFmpegException("av_mallocz fail");
    codec->time_base = timeBase;
    size_t size = 0;
    if (const auto* cpb = reinterpret_cast<const AVCPBProperties*>(
            ff::avformat.av_stream_get_side_data(ost->st, AV_PKT_DATA_CPB_PROPERTIES, &size));
        cpb && size >= sizeof(AVCPBProperties)) {
      codec->rc_max_rate = cpb->max_bitrate;
      codec->rc_buffer_size = int(cpb->buffer_size);
    }
  }
  ost->encoding_needed = 0;
}
