// The end of every output path: encoder output collected into packets, each
// packet run through its stream's bitstream filters and handed to the
// interleaving writer; subtitles encoded and written.
#include <cstring>

#include "engine/job/ffmpegjob.h"
#include "engine/job/transcodeutil.h"
#include "engine/services/fferrors.h"
#include "engine/services/fflog.h"

using transcode::Sprintf;
using transcode::TPacket;

namespace {

constexpr int kSubtitleOutSize = 1024 * 1024;

AVStream* StreamOf(const TAVOutputStream* ost) {
  return ost->st ? ost->st : (ost->owner ? ost->owner->st : nullptr);
}

void Rescale(AVPacket* pkt, AVRational from, AVRational to) {
  if (from.num == to.num && from.den == to.den) return;
  if (from.num <= 0 || from.den <= 0 || to.num <= 0 || to.den <= 0) return;
  ff::avcodec.av_packet_rescale_ts(pkt, from, to);
}

}  // namespace

TCustomFFmpeg::TBsfChain::~TBsfChain() {
  for (AVBSFContext*& bsf : filters)
    if (bsf && ff::avcodec.av_bsf_free) ff::avcodec.av_bsf_free(&bsf);
}

int TCustomFFmpeg::InterleavedWrite(AVFormatContext* s, AVPacket* pkt) {
  return ff::avformat.av_interleaved_write_frame(s, pkt);
}

int64_t TCustomFFmpeg::StreamEnd(const AVStream* st) const {
  const auto it = FStreamEnd.find(st);
  return it == FStreamEnd.end() ? 0 : it->second;
}

void TCustomFFmpeg::WriteOut(AVFormatContext* s, TAVOutputStream* ost, AVPacket* pkt) {
  pkt->stream_index = ost->index;
  // The writer leaves the packet blank: its end is taken before.
  const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
  if (ts != AV_NOPTS_VALUE) {
    int64_t& end = FStreamEnd[StreamOf(ost)];
    end = std::max(end, ts + std::max<int64_t>(pkt->duration, 0));
  }
  const int ret = transcode::WriteErrorOf(s, InterleavedWrite(s, pkt));
  if (ret < 0) throw FFmpegException(PrintError("av_interleaved_write_frame()", ret));
  ++FPacketsWritten[s];
}

void TCustomFFmpeg::FilterAndWrite(AVFormatContext* s, TAVOutputStream* ost, TBsfChain* chain, size_t stage,
                                   AVPacket* pkt) {
  if (stage == chain->filters.size()) {
    if (!pkt) return;
    Rescale(pkt, chain->filters.back()->time_base_out, StreamOf(ost)->time_base);
    WriteOut(s, ost, pkt);
    return;
  }
  AVBSFContext* bsf = chain->filters[stage];
  // A failing filter lets the packet through as it came.
  TPacket input;
  if (pkt && ff::avcodec.av_packet_ref(input.get(), pkt) < 0) throw FFmpegException("Could not reference a packet");
  const auto report = [&](int ret) {
    const AVCodecContext* ctx = EncoderOf(ost);
    const char* codec = ost->encoding_needed && ctx && ctx->codec ? ctx->codec->name : "copy";
    const std::string message =
        PrintError(Sprintf("%s failed for stream %d, codec %s", bsf->filter->name, ost->index, codec), ret);
    if (Fexit_on_error) throw FFmpegException(message);
    FFLogger().Log(this, llError, message);
  };
  int ret = ff::avcodec.av_bsf_send_packet(bsf, pkt);
  if (ret < 0) {
    report(ret);
    if (pkt) FilterAndWrite(s, ost, chain, stage + 1, input.get());
    return;
  }
  TPacket out;
  bool passed = false;
  for (;;) {
    ret = ff::avcodec.av_bsf_receive_packet(bsf, out.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      report(ret);
      if (pkt && !passed) FilterAndWrite(s, ost, chain, stage + 1, input.get());
      break;
    }
    passed = true;
    FilterAndWrite(s, ost, chain, stage + 1, out.get());
    ff::avcodec.av_packet_unref(out.get());
  }
  if (!pkt) FilterAndWrite(s, ost, chain, stage + 1, nullptr);
}

void TCustomFFmpeg::WriteFrame(AVFormatContext* s, AVPacket* pkt, TAVOutputStream* ost) {
  const auto it = FBsfChains.find(ost->owner ? ost->owner : ost);
  if (it == FBsfChains.end() || it->second->filters.empty()) {
    WriteOut(s, ost, pkt);
    return;
  }
  TBsfChain* chain = it->second.get();
  if (ff::avcodec.av_packet_make_refcounted(pkt) < 0) throw FFmpegException("Could not reference a packet");
  pkt->stream_index = ost->index;
  // The header may have changed the stream's time base after the chain was built.
  Rescale(pkt, StreamOf(ost)->time_base, chain->filters.front()->time_base_in);
  FilterAndWrite(s, ost, chain, 0, pkt);
  ff::avcodec.av_packet_unref(pkt);
}

void TCustomFFmpeg::FlushBitstreamFilters() {
  for (int i = 0; i < Fnb_ostreams && size_t(i) < Fost_table.size(); ++i) {
    TAVOutputStream* ost = Fost_table[size_t(i)];
    if (ost->owner) continue;
    const auto it = FBsfChains.find(ost);
    if (it == FBsfChains.end() || it->second->filters.empty()) continue;
    FilterAndWrite(Foutput_files[size_t(ost->file_index)], ost, it->second.get(), 0, nullptr);
  }
}

int TCustomFFmpeg::EncodeAndWrite(TAVOutputStream* ost, const AVFrame* frame) {
  AVCodecContext* ctx = EncoderOf(ost);
  const bool audio = ctx->codec_type == AVMEDIA_TYPE_AUDIO;
  const char* failure = audio ? "Audio encoding failed" : "Video encoding failed";
  int ret = ff::avcodec.avcodec_send_frame(ctx, frame);
  if (ret == AVERROR_EOF && !frame) return 0;  // drained before
  if (ret < 0) throw FFmpegException(failure);
  AVFormatContext* oc = Foutput_files[size_t(ost->file_index)];
  const AVStream* st = StreamOf(ost);
  TPacket pkt;
  if (!pkt) throw FFmpegException(failure);
  int last = 0;
  for (;;) {
    ret = ff::avcodec.avcodec_receive_packet(ctx, pkt.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) throw FFmpegException(failure);
    if (audio) pkt->flags |= AV_PKT_FLAG_KEY;
    // Video encoders leave the duration open. Each picture is one tick of
    // the encoder's clock; without it the stream's end, where a joined input
    // continues, falls one picture short and that picture is dropped there.
    if (!audio && pkt->duration <= 0) pkt->duration = 1;
    pkt->stream_index = ost->index;
    Rescale(pkt.get(), ctx->time_base, st->time_base);
    (audio ? Faudio_size : Fvideo_size) += pkt->size;
    if (ost->logfile && ctx->stats_out) std::fprintf(ost->logfile, "%s", ctx->stats_out);
    size_t statsSize = 0;
    const uint8_t* stats = ff::avcodec.av_packet_get_side_data(pkt.get(), AV_PKT_DATA_QUALITY_STATS, &statsSize);
    if (stats && statsSize >= 4) {
      const int32_t quality =
          int32_t(uint32_t(stats[0]) | uint32_t(stats[1]) << 8 | uint32_t(stats[2]) << 16 | uint32_t(stats[3]) << 24);
      ost->quality = float(quality);
      FQualityStats[ost].assign(stats, stats + statsSize);
    }
    last = pkt->size;
    WriteFrame(oc, pkt.get(), ost);
    ff::avcodec.av_packet_unref(pkt.get());
  }
  return last;
}

void TCustomFFmpeg::DoSubtitleOut(AVFormatContext* s, TAVOutputStream* ost, TAVInputStream* ist, AVSubtitle* sub,
                                  int64_t pts) {
  if (pts == AV_NOPTS_VALUE) {
    static constexpr char kNoPts[] = "Subtitle packets must have a pts";
    if (Fexit_on_error) throw FFmpegException(kNoPts);
    FFLogger().Log(this, llError, kNoPts);
    return;
  }
  if (FSubtitleOut.empty()) FSubtitleOut.resize(kSubtitleOutSize);
  AVCodecContext* ctx = EncoderOf(ost);
  const AVStream* st = StreamOf(ost);
  // DVB needs a second packet that clears the picture: the same subtitle
  // without rectangles. The count is put back before the subtitle is freed.
  const bool dvb = ctx->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
  struct TRectsGuard {
    AVSubtitle* sub;
    unsigned rects;
    ~TRectsGuard() { sub->num_rects = rects; }
  } guard{sub, sub->num_rects};
  constexpr AVRational kMs{1, 1000};
  for (int i = 0; i < (dvb ? 2 : 1); ++i) {
    sub->pts = ff::avutil.av_rescale_q(pts, ist->st->time_base, transcode::kTimeBaseQ) +
               ff::avutil.av_rescale_q(sub->start_display_time, kMs, transcode::kTimeBaseQ);
    sub->end_display_time -= sub->start_display_time;
    sub->start_display_time = 0;
    if (i == 1) sub->num_rects = 0;
    const int size = ff::avcodec.avcodec_encode_subtitle(ctx, FSubtitleOut.data(), kSubtitleOutSize, sub);
    if (size < 0) throw FFmpegException("Subtitle encoding failed");
    TPacket pkt;
    if (!pkt) throw FFmpegException("Subtitle encoding failed");
    pkt->data = FSubtitleOut.data();
    pkt->size = size;
    pkt->stream_index = ost->index;
    pkt->pts = ff::avutil.av_rescale_q(sub->pts, transcode::kTimeBaseQ, st->time_base);
    pkt->duration = ff::avutil.av_rescale_q(sub->end_display_time, kMs, st->time_base);
    if (dvb)
      pkt->pts += ff::avutil.av_rescale_q(i == 0 ? sub->start_display_time : sub->end_display_time, kMs, st->time_base);
    pkt->dts = pkt->pts;
    WriteFrame(s, pkt.get(), ost);
  }
}
