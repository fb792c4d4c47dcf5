// Conversion set-up around the main loop: decoders and encoders opened and
// closed, metadata and chapters carried over, bitstream filters built, the
// headers written and the stream mapping shown.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>

#include "engine/job/ffmpegjob.h"
#include "engine/job/transcodeutil.h"
#include "engine/job/videofilterchain.h"
#include "engine/services/fferrors.h"
#include "engine/services/fflog.h"
#include "engine/services/ffutils.h"

using transcode::Sprintf;

namespace {

std::string TypeText(const AVStream* st) {
  return MediaTypeToStr(st ? st->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN);
}

// Copies a block the library frees with its context.
template <typename T>
T* LibraryCopy(const T* source, size_t count) {
  if (!source || count == 0) return nullptr;
  auto* copy = static_cast<T*>(ff::avutil.av_malloc(count * sizeof(T)));
  if (copy) std::memcpy(copy, source, count * sizeof(T));
  return copy;
}

// A song's tags are an open set (a licence, a website, MusicBrainz ids, any
// name a tagger chose); what is known is the few keys that describe how its
// stream was recorded or stored rather than the song. Keys in any case: Ogg
// writes them in capitals.
constexpr const char* kRecordingTags[] = {
    "language", "handler_name", "vendor_id", "encoder", "creation_time", "timecode", "rotate",
};
// The statistics a Matroska writer adds to each track, also read back with
// the tag's language after a hyphen ("BPS-eng").
constexpr const char* kTrackStatistics[] = {"DURATION", "BPS", "NUMBER_OF_FRAMES", "NUMBER_OF_BYTES"};
constexpr char kStatisticsPrefix[] = "_STATISTICS_";

bool IsTrackStatistic(const char* key) {
  if (strncasecmp(key, kStatisticsPrefix, sizeof kStatisticsPrefix - 1) == 0) return true;
  return std::any_of(std::begin(kTrackStatistics), std::end(kTrackStatistics), [key](const char* name) {
    const size_t length = std::strlen(name);
    return strncasecmp(key, name, length) == 0 && (key[length] == '\0' || key[length] == '-');
  });
}

bool IsSongTag(const char* key) {
  if (IsTrackStatistic(key)) return false;
  return std::none_of(std::begin(kRecordingTags), std::end(kRecordingTags),
                      [key](const char* recording) { return strcasecmp(key, recording) == 0; });
}

// Tags the file already has stay.
void CopySongTags(AVDictionary** file, const AVDictionary* stream) {
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = ff::avutil.av_dict_get(stream, "", entry, AV_DICT_IGNORE_SUFFIX)))
    if (IsSongTag(entry->key)) ff::avutil.av_dict_set(file, entry->key, entry->value, AV_DICT_DONT_OVERWRITE);
}

}  // namespace

AVCodecContext* TCustomFFmpeg::EncoderOf(const TAVOutputStream* ost) {
  return ost->owner ? ost->owner->enc_ctx : ost->enc_ctx;
}

void TCustomFFmpeg::FailSetup(const std::string& message) {
  DumpStreamMapping();
  FFLogger().Log(this, llError, message);
  throw FFmpegException(message);
}

void TCustomFFmpeg::OpenDecoders() {
  for (int i = 0; i < Fnb_input_streams; ++i) {
    TAVInputStream* ist = Finput_streams[size_t(i)].get();
    if (!ist || !ist->decoding_needed) continue;
    const AVCodecParameters* par = ist->st->codecpar;
    const AVCodec* codec = nullptr;
    if (i < Fnb_input_codecs && size_t(i) < Finput_codecs.size() && Finput_codecs[size_t(i)])
      codec = Finput_codecs[size_t(i)];
    else if (ist->dec)
      codec = ist->dec;
    else
      codec = ff::avcodec.avcodec_find_decoder(par->codec_id);
    if (!codec)
      FailSetup(Sprintf("Decoder (codec id %d) not found for input stream #%d.%d (%s)", int(par->codec_id),
                        ist->file_index, ist->st->index, TypeText(ist->st).c_str()));
    if (!ist->dec_ctx) {
      ist->dec_ctx = ff::avcodec.avcodec_alloc_context3(codec);
      if (!ist->dec_ctx || ff::avcodec.avcodec_parameters_to_context(ist->dec_ctx, par) < 0)
        FailSetup(Sprintf("Error while opening decoder for input stream #%d.%d (%s)", ist->file_index, ist->st->index,
                          TypeText(ist->st).c_str()));
      ist->dec_ctx->pkt_timebase = ist->st->time_base;
    }
    // A context made for another decoder can only open with that one.
    if (ist->dec_ctx->codec && ist->dec_ctx->codec != codec) codec = ist->dec_ctx->codec;
    ist->dec = codec;
    if (ff::avcodec.avcodec_open2(ist->dec_ctx, codec, nullptr) < 0)
      FailSetup(Sprintf("Error while opening decoder for input stream #%d.%d (%s)", ist->file_index, ist->st->index,
                        TypeText(ist->st).c_str()));
    std::lock_guard lock(CodecLock());
    AddCodecItem(FDecoderList, ist);
  }
}

void TCustomFFmpeg::OpenEncoders() {
  const int count = FJoinMode ? Fnb_streams_file0 : Fnb_ostreams;
  for (int i = 0; i < count; ++i) {
    TAVOutputStream* ost = Fost_table[size_t(i)];
    if (!ost->encoding_needed) continue;
    AVCodecContext* ctx = EncoderOf(ost);
    if (!ost->enc || !ctx)
      FailSetup(Sprintf("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                        int(ctx ? ctx->codec_id : ost->st->codecpar->codec_id), ost->file_index, ost->index,
                        TypeText(ost->st).c_str()));
    const TAVInputStream* ist = Finput_streams[size_t(ost->source_index)].get();
    if (ist->dec_ctx && ist->dec_ctx->subtitle_header && !ctx->subtitle_header) {
      const int size = ist->dec_ctx->subtitle_header_size;
      ctx->subtitle_header = static_cast<uint8_t*>(ff::avutil.av_mallocz(size_t(size) + 1));
      if (!ctx->subtitle_header) FailSetup("av_malloc failed");
      std::memcpy(ctx->subtitle_header, ist->dec_ctx->subtitle_header, size_t(size));
      ctx->subtitle_header_size = size;
    }
    if (FJoinMode) ost->codec_id = ctx->codec_id;
    const AVFormatContext* oc = Foutput_files[size_t(ost->file_index)];
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Subtitle encoders have no rate of their own; their times are microseconds.
    if (ctx->codec_type == AVMEDIA_TYPE_SUBTITLE && (ctx->time_base.num <= 0 || ctx->time_base.den <= 0))
      ctx->time_base = transcode::kTimeBaseQ;
    if (ff::avcodec.avcodec_open2(ctx, ost->enc, nullptr) < 0)
      FailSetup(
          Sprintf("Error while opening encoder for output stream #%d.%d (%s) - maybe incorrect parameters "
                  "such as bit_rate, rate, width or height. Please check error log message to find out more "
                  "detail information.",
                  ost->file_index, ost->index, TypeText(ost->st).c_str()));
    {
      std::lock_guard lock(CodecLock());
      AddCodecItem(FEncoderList, ost);
    }
    Fextra_size += ctx->extradata_size;
    // The muxer reads the stream, not the context.
    ff::avcodec.avcodec_parameters_from_context(ost->st->codecpar, ctx);
    if (ctx->time_base.num > 0 && ctx->time_base.den > 0) ost->st->time_base = ctx->time_base;
    for (int k = 0; k < ctx->nb_coded_side_data; ++k) {
      const AVPacketSideData& side = ctx->coded_side_data[k];
      uint8_t* data = ff::avformat.av_stream_new_side_data(ost->st, side.type, side.size);
      if (data) std::memcpy(data, side.data, side.size);
    }
  }
}

void TCustomFFmpeg::InitInputPts() {
  for (int i = 0; i < Fnb_input_streams; ++i) {
    TAVInputStream* ist = Finput_streams[size_t(i)].get();
    const AVRational rate = ist->st->avg_frame_rate;
    ist->pts = 0;
    if (rate.num != 0 && rate.den != 0) {
      const int delay = ist->dec_ctx ? ist->dec_ctx->has_b_frames : ist->st->codecpar->video_delay;
      ist->pts = -int64_t(std::llround(double(delay) * AV_TIME_BASE / av_q2d(rate)));
    }
    ist->next_pts = AV_NOPTS_VALUE;
    ist->ts_shift = 0;
    ist->is_start = 1;
  }
}

void TCustomFFmpeg::CheckMetadataMapIndex(int index, int count, const char* description) {
  if (index < 0 || index >= count)
    FailSetup(Sprintf("Invalid %s index %d while processing metadata maps", description, index));
}

void TCustomFFmpeg::ApplyMetadataMaps() {
  // The dictionary a map side names, its index checked first.
  const auto select = [this](AVFormatContext* ctx, const TAVMetaDataMap& side) -> AVDictionary** {
    switch (side.type_) {
      case 's':
        CheckMetadataMapIndex(side.index, int(ctx->nb_streams), "stream");
        return &ctx->streams[side.index]->metadata;
      case 'c':
        CheckMetadataMapIndex(side.index, int(ctx->nb_chapters), "chapter");
        return &ctx->chapters[side.index]->metadata;
      case 'p':
        CheckMetadataMapIndex(side.index, int(ctx->nb_programs), "program");
        return &ctx->programs[side.index]->metadata;
      default:
        return &ctx->metadata;
    }
  };
  for (int i = 0; i < Fnb_meta_data_maps; ++i) {
    const TAVMetaDataMap& out = Fmeta_data_maps[size_t(i)][0];
    const TAVMetaDataMap& in = Fmeta_data_maps[size_t(i)][1];
    if (in.file_idx < 0 || out.file_idx < 0) continue;
    CheckMetadataMapIndex(out.file_idx, Fnb_output_files, "output file");
    CheckMetadataMapIndex(in.file_idx, Fnb_input_files, "input file");
    AVDictionary** dst = select(Foutput_files[size_t(out.file_idx)], out);
    AVDictionary** src = select(Finput_files[size_t(in.file_idx)]->ctx, in);
    ff::avutil.av_dict_copy(dst, *src, AV_DICT_DONT_OVERWRITE);
  }
  if (Fmetadata_global_autocopy && Fnb_input_files > 0)
    for (int o = 0; o < Fnb_output_files; ++o)
      ff::avutil.av_dict_copy(&Foutput_files[size_t(o)]->metadata, Finput_files[0]->ctx->metadata,
                              AV_DICT_DONT_OVERWRITE);
  // Songs in Ogg keep their tags on the audio stream, where the MP3, MP4 and
  // ASF writers keep none: a file without tags of its own hands on the song's
  // tags of the sound it is converted for.
  if (Fmetadata_global_autocopy && Fmetadata_streams_autocopy && Fnb_input_files > 0 &&
      ff::avutil.av_dict_count(Finput_files[0]->ctx->metadata) == 0)
    for (int n = 0; n < Fnb_ostreams; ++n) {
      const TAVOutputStream* ost = Fost_table[size_t(n)];
      if (!ost->st || ost->st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      CopySongTags(&Foutput_files[size_t(ost->file_index)]->metadata,
                   Finput_streams[size_t(ost->source_index)]->st->metadata);
    }
  for (int i = 0; i < Fnb_chapter_maps; ++i) {
    const TAVChapterMap& map = Fchapter_maps[size_t(i)];
    if (map.in_file < 0 || map.out_file < 0) continue;
    if (map.in_file >= Fnb_input_files)
      FailSetup(Sprintf("Invalid input file index %d in chapter mapping.", map.in_file));
    if (map.out_file >= Fnb_output_files)
      FailSetup(Sprintf("Invalid output file index %d in chapter mapping.", map.out_file));
    CopyChapters(map.in_file, map.out_file);
  }
}

void TCustomFFmpeg::CopyChapters(int inFile, int outFile) {
  const AVFormatContext* is = Finput_files[size_t(inFile)]->ctx;
  AVFormatContext* os = Foutput_files[size_t(outFile)];
  for (unsigned i = 0; i < is->nb_chapters; ++i) {
    const AVChapter* in = is->chapters[i];
    const int64_t offset = ff::avutil.av_rescale_q(
        transcode::SaturatingSub(Fstart_time, Finput_files_ts_offset[size_t(inFile)]), transcode::kTimeBaseQ,
        in->time_base);
    const int64_t limit = Frecording_time == INT64_MAX
                              ? INT64_MAX
                              : ff::avutil.av_rescale_q(Frecording_time, transcode::kTimeBaseQ, in->time_base);
    if (in->end < offset) continue;
    if (limit != INT64_MAX && in->start > transcode::SaturatingAdd(limit, offset)) break;
    auto* out = static_cast<AVChapter*>(ff::avutil.av_mallocz(sizeof(AVChapter)));
    if (!out) throw FFmpegException("av_mallocz fail");
    out->id = in->id;
    out->time_base = in->time_base;
    out->start = std::max<int64_t>(0, transcode::SaturatingSub(in->start, offset));
    out->end = std::min(limit, transcode::SaturatingSub(in->end, offset));
    if (Fmetadata_chapters_autocopy) ff::avutil.av_dict_copy(&out->metadata, in->metadata, 0);
    void* grown = ff::avutil.av_realloc(os->chapters, sizeof(AVChapter*) * (os->nb_chapters + 1));
    if (!grown) {
      ff::avutil.av_dict_free(&out->metadata);
      ff::avutil.av_free(out);
      throw FFmpegException("av_realloc fail");
    }
    os->chapters = static_cast<AVChapter**>(grown);
    os->chapters[os->nb_chapters++] = out;
  }
}

void TCustomFFmpeg::AutoCopyChapters() {
  if (Fnb_chapter_maps != 0) return;
  for (int i = 0; i < Fnb_input_files; ++i) {
    if (!Finput_files[size_t(i)]->ctx->nb_chapters) continue;
    for (int o = 0; o < Fnb_output_files; ++o) {
      // Join slots share one container, which takes the chapters once.
      const auto first = Foutput_files.begin();
      if (std::find(first, first + o, Foutput_files[size_t(o)]) != first + o) continue;
      CopyChapters(i, o);
    }
    return;
  }
}

void TCustomFFmpeg::BuildBitstreamFilters() {
  for (int i = 0; i < Fnb_ostreams; ++i) {
    TAVOutputStream* ost = Fost_table[size_t(i)];
    if (ost->owner || ost->bitstream_filter_names.empty() || FBsfChains.count(ost)) continue;
    auto chain = std::make_unique<TBsfChain>();
    const AVCodecParameters* par = ost->st->codecpar;
    AVRational timeBase = ost->st->time_base;
    for (const std::string& entry : ost->bitstream_filter_names) {
      // An entry may list several filters: "name[=opt=value[:opt=value]],name".
      size_t begin = 0;
      while (begin <= entry.size()) {
        const size_t end = std::min(entry.find(',', begin), entry.size());
        const std::string item = entry.substr(begin, end - begin);
        begin = end + 1;
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        const std::string name = item.substr(0, eq);
        const std::string args = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        const AVBitStreamFilter* filter = ff::avcodec.av_bsf_get_by_name(name.c_str());
        if (!filter) FailSetup(Sprintf("Unknown bitstream filter %s", name.c_str()));
        AVBSFContext* bsf = nullptr;
        if (ff::avcodec.av_bsf_alloc(filter, &bsf) < 0) FailSetup("av_bsf_alloc failed");
        chain->filters.push_back(bsf);
        int ret = ff::avcodec.avcodec_parameters_copy(bsf->par_in, par);
        bsf->time_base_in = timeBase;
        if (ret >= 0 && !args.empty() && filter->priv_class) {
          const AVOption* first = ff::avutil.av_opt_next(bsf->priv_data, nullptr);
          const char* shorthand[2] = {first ? first->name : nullptr, nullptr};
          ret = ff::avutil.av_opt_set_from_string(bsf->priv_data, args.c_str(), shorthand, "=", ":");
        }
        if (ret >= 0) ret = ff::avcodec.av_bsf_init(bsf);
        if (ret < 0) FailSetup(PrintError(Sprintf("Error initializing bitstream filter: %s", name.c_str()), ret));
        par = bsf->par_out;
        timeBase = bsf->time_base_out;
      }
    }
    if (chain->filters.empty()) continue;
    ff::avcodec.avcodec_parameters_copy(ost->st->codecpar, chain->filters.back()->par_out);
    FBsfChains.emplace(ost, std::move(chain));
  }
}

void TCustomFFmpeg::WriteHeaders() {
  const int files = FJoinMode ? std::min(Fnb_output_files, 1) : Fnb_output_files;
  bool allRtp = files > 0;
  for (int i = 0; i < files; ++i) {
    AVFormatContext* oc = Foutput_files[size_t(i)];
    // The reason goes with the message: a full disk is no codec parameter.
    if (const int error = transcode::WriteErrorOf(oc, ff::avformat.avformat_write_header(oc, nullptr)); error < 0)
      FailSetup(PrintError(Sprintf("Could not write header for output file #%d (incorrect codec parameters ?)", i),
                           error));
    if (std::strcmp(oc->oformat->name, "rtp") != 0) allRtp = false;
  }
  if (!allRtp) return;
  char sdp[2048] = {};
  ff::avformat.av_sdp_create(Foutput_files.data(), files, sdp, sizeof sdp);
  std::string text = sdp;
  while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.pop_back();
  FFLogger().Log(this, llInfo, "SDP:\r\n" + text);
}

void TCustomFFmpeg::DumpStreamMapping() {
  const int files = FJoinMode ? std::min(Fnb_output_files, 1) : Fnb_output_files;
  for (int i = 0; i < files; ++i) {
    AVFormatContext* oc = Foutput_files[size_t(i)];
    if (oc) ff::avformat.av_dump_format(oc, i, oc->url ? oc->url : "", 1);
  }
  if (Fverbose < 0) return;
  FFLogger().Log(this, llVerbose, "Stream mapping:");
  for (int i = 0; i < Fnb_ostreams && size_t(i) < Fost_table.size(); ++i) {
    const TAVOutputStream* ost = Fost_table[size_t(i)];
    if (!ost || ost->source_index < 0 || ost->source_index >= Fnb_input_streams) continue;
    const TAVInputStream* ist = Finput_streams[size_t(ost->source_index)].get();
    const std::string type = TypeText(ost->st);
    FFLogger().Log(this, llVerbose,
                   Sprintf("  Stream #%d.%d -> #%d.%d (%s)", ist->file_index, ist->st->index, ost->file_index,
                           ost->index, type.c_str()));
    if (ost->sync_ist && ost->sync_ist != ist)
      FFLogger().Log(this, llVerbose,
                     Sprintf(" [sync #%d.%d (%s)]", ost->sync_ist->file_index, ost->sync_ist->st->index, type.c_str()));
  }
}

void TCustomFFmpeg::CloseEncoders() {
  const int count = FJoinMode ? Fnb_streams_file0 : Fnb_ostreams;
  for (int i = 0; i < count && size_t(i) < Fost_table.size(); ++i) {
    TAVOutputStream* ost = Fost_table[size_t(i)];
    if (ost->encoding_needed && !ost->owner && ost->enc_ctx) {
      ff::avutil.av_freep(&ost->enc_ctx->stats_in);
      ff::avcodec.avcodec_free_context(&ost->enc_ctx);
      std::lock_guard lock(CodecLock());
      RemoveCodecItem(FEncoderList, ost);
    }
  }
  for (int i = 0; i < Fnb_ostreams && size_t(i) < Fost_table.size(); ++i) FreeVideoFilters(*Fost_table[size_t(i)]);
}

void TCustomFFmpeg::CloseDecoders() {
  for (int i = 0; i < Fnb_input_streams; ++i) {
    TAVInputStream* ist = Finput_streams[size_t(i)].get();
    if (!ist || !ist->decoding_needed || !ist->dec_ctx) continue;
    ff::avcodec.avcodec_free_context(&ist->dec_ctx);
    std::lock_guard lock(CodecLock());
    RemoveCodecItem(FDecoderList, ist);
  }
}

void TCustomFFmpeg::ReopenEncoders() {
  // A drained encoder stays at its end and a context cannot open twice: each
  // one is replaced by a fresh context with the same settings.
  for (int i = 0; i < Fnb_streams_file0; ++i) {
    TAVOutputStream* ost = Fost_table[size_t(i)];
    if (!ost->encoding_needed || ost->owner || !ost->enc_ctx) continue;
    const AVCodecContext* old = ost->enc_ctx;
    AVCodecContext* ctx = ff::avcodec.avcodec_alloc_context3(ost->enc);
    const std::string failure = Sprintf(
        "Error while opening codec for output stream #%d.%d (%s) - maybe incorrect parameters such as "
        "bit_rate, rate, width or height",
        ost->file_index, ost->index, TypeText(ost->st).c_str());
    if (!ctx) throw FFmpegException(failure);
    ff::avutil.av_opt_copy(ctx, old);
    if (ctx->priv_data && old->priv_data && ost->enc->priv_class)
      ff::avutil.av_opt_copy(ctx->priv_data, old->priv_data);
    ctx->codec_id = ost->codec_id != AV_CODEC_ID_NONE ? ost->codec_id : old->codec_id;
    ctx->codec_type = old->codec_type;
    ctx->time_base = old->time_base;
    ctx->framerate = old->framerate;
    ctx->width = old->width;
    ctx->height = old->height;
    ctx->pix_fmt = old->pix_fmt;
    ctx->sample_aspect_ratio =
        FEnableFilter ? AspectUpTo255(av_q2d(ost->st->sample_aspect_ratio)) : old->sample_aspect_ratio;
    ctx->sample_fmt = old->sample_fmt;
    ctx->sample_rate = old->sample_rate;
    ff::avutil.av_channel_layout_copy(&ctx->ch_layout, &old->ch_layout);
    ctx->flags = old->flags;
    ctx->flags2 = old->flags2;
    ctx->global_quality = old->global_quality;
    ctx->bits_per_raw_sample = old->bits_per_raw_sample;
    ctx->intra_dc_precision = old->intra_dc_precision;
    ctx->rc_initial_buffer_occupancy = old->rc_initial_buffer_occupancy;
    ctx->codec_tag = old->codec_tag;
    ctx->intra_matrix = LibraryCopy(old->intra_matrix, 64);
    ctx->inter_matrix = LibraryCopy(old->inter_matrix, 64);
    if (old->rc_override_count > 0) {
      ctx->rc_override = LibraryCopy(old->rc_override, size_t(old->rc_override_count));
      ctx->rc_override_count = ctx->rc_override ? old->rc_override_count : 0;
    }
    if (ff::avcodec.avcodec_open2(ctx, ost->enc, nullptr) < 0) {
      ff::avcodec.avcodec_free_context(&ctx);
      throw FFmpegException(failure);
    }
    const AVCodecParameters* header = ost->st->codecpar;
    if (header->extradata_size != ctx->extradata_size ||
        (ctx->extradata_size > 0 && std::memcmp(header->extradata, ctx->extradata, size_t(ctx->extradata_size)) != 0))
      FFLogger().Log(this, llWarning,
                     Sprintf("The reopened encoder of output stream #%d.%d has other global headers than the file",
                             ost->file_index, ost->index));
    {
      std::lock_guard lock(CodecLock());
      RemoveCodecItem(FEncoderList, ost);
      ff::avcodec.avcodec_free_context(&ost->enc_ctx);
      ost->enc_ctx = ctx;
      AddCodecItem(FEncoderList, ost);
    }
    for (int k = 0; k < Fnb_ostreams; ++k)
      if (Fost_table[size_t(k)]->owner == ost) Fost_table[size_t(k)]->enc_ctx = ctx;
  }
}

void TCustomFFmpeg::ResetNoPacket() {
  std::fill(Fno_packet.begin(), Fno_packet.end(), 0);
  Fno_packet_count = 0;
}
