// The per-packet engine of a conversion: keeps each input stream's clock,
// decodes what some output encodes, runs the audio hook and the volume, paces
// reading under rate emulation, and hands every frame to the outputs of its
// stream, or copies the packet to the outputs that take it unchanged.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "engine/job/ffmpegjob.h"
#include "engine/job/transcodeutil.h"
#include "engine/job/videofilterchain.h"
#include "engine/services/engineerror.h"
#include "engine/services/fferrors.h"
#include "engine/services/fflog.h"

using transcode::kTimeBaseQ;
using transcode::Sprintf;
using transcode::TFrame;
using transcode::TPacket;
using transcode::TSubtitle;

namespace {

constexpr int64_t kUs = AV_TIME_BASE;

template <typename T>
T Clamp(int64_t value) {
  return T(std::clamp<int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

template <typename T>
void ForEachSample(uint8_t* data, int size, T (*change)(T, int), int volume) {
  const int count = size / int(sizeof(T));
  for (int i = 0; i < count; ++i) {
    T sample;
    std::memcpy(&sample, data + size_t(i) * sizeof(T), sizeof(T));
    sample = change(sample, volume);
    std::memcpy(data + size_t(i) * sizeof(T), &sample, sizeof(T));
  }
}

// Planar to interleaved with one typed copy per sample: the copy of a
// compile-time size becomes a plain load and store, where a copy of the
// run-time sample size is a library call per sample.
template <typename T>
void InterleaveAs(uint8_t* out, const uint8_t* const* planes, int channels, int nbSamples) {
  for (int s = 0; s < nbSamples; ++s)
    for (int c = 0; c < channels; ++c)
      std::memcpy(out + (size_t(s) * size_t(channels) + size_t(c)) * sizeof(T), planes[c] + size_t(s) * sizeof(T),
                  sizeof(T));
}

void InterleavePlanar(uint8_t* out, const uint8_t* const* planes, int channels, int nbSamples, int bytes) {
  using TInterleave = void (*)(uint8_t*, const uint8_t* const*, int, int);
  static constexpr std::pair<int, TInterleave> kBySampleSize[] = {
      {1, InterleaveAs<uint8_t>}, {2, InterleaveAs<uint16_t>}, {4, InterleaveAs<uint32_t>}, {8, InterleaveAs<uint64_t>}};
  for (const auto& [size, interleave] : kBySampleSize)
    if (size == bytes) return interleave(out, planes, channels, nbSamples);
  const size_t n = size_t(bytes);  // no sample format has another size
  for (int s = 0; s < nbSamples; ++s)
    for (int c = 0; c < channels; ++c)
      std::memcpy(out + (size_t(s) * size_t(channels) + size_t(c)) * n, planes[c] + size_t(s) * n, n);
}

// The volume factor per sample format: integers scaled by v/256 with rounding
// and clamped (unsigned 8-bit around its middle), floats scaled.
struct TVolumeRule {
  AVSampleFormat format;
  void (*apply)(uint8_t* data, int size, int volume);
};
constexpr TVolumeRule kVolumeRules[] = {
    {AV_SAMPLE_FMT_U8,
     [](uint8_t* d, int n, int v) {
       ForEachSample<uint8_t>(
           d, n, [](uint8_t s, int vol) { return Clamp<uint8_t>((((int64_t(s) - 128) * vol + 128) >> 8) + 128); }, v);
     }},
    {AV_SAMPLE_FMT_S16,
     [](uint8_t* d, int n, int v) {
       ForEachSample<int16_t>(
           d, n, [](int16_t s, int vol) { return Clamp<int16_t>((int64_t(s) * vol + 128) >> 8); }, v);
     }},
    {AV_SAMPLE_FMT_S32,
     [](uint8_t* d, int n, int v) {
       ForEachSample<int32_t>(
           d, n, [](int32_t s, int vol) { return Clamp<int32_t>((int64_t(s) * vol + 128) >> 8); }, v);
     }},
    {AV_SAMPLE_FMT_S64,
     [](uint8_t* d, int n, int v) {
       ForEachSample<int64_t>(
           d, n,
           [](int64_t s, int vol) {
             const __int128 r = (__int128(s) * vol + 128) >> 8;
             return int64_t(
                 std::clamp<__int128>(r, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
           },
           v);
     }},
    {AV_SAMPLE_FMT_FLT,
     [](uint8_t* d, int n, int v) {
       ForEachSample<float>(
           d, n, [](float s, int vol) { return s * float(vol) / 256.0f; }, v);
     }},
    {AV_SAMPLE_FMT_DBL,
     [](uint8_t* d, int n, int v) {
       ForEachSample<double>(
           d, n, [](double s, int vol) { return s * double(vol) / 256.0; }, v);
     }},
};

AVRational ValidOr(AVRational rate, AVRational fallback) {
  return rate.num > 0 && rate.den > 0 ? rate : fallback;
}

// Microseconds of one frame at rate, or 0 when the rate is unknown.
int64_t FrameUs(AVRational rate) {
  return rate.num > 0 && rate.den > 0 ? kUs * rate.den / rate.num : 0;
}

// Where a decoded block of sound belongs (microseconds): at its own stamp,
// unless it has none, repeats the stamp before it (the later frames of one
// packet), or lies further than `threshold` both from where the sound has
// reached and from where the packets are (a damaged stamp, which would become
// that much silence); then it goes on from where the sound has reached.
int64_t SoundTime(int64_t stamp, int64_t previousStamp, int64_t reached, int64_t packetClock, double threshold) {
  const auto near = [&](int64_t clock) {
    return clock != AV_NOPTS_VALUE && std::fabs(double(stamp) - double(clock)) <= threshold;
  };
  if (stamp == AV_NOPTS_VALUE || stamp == previousStamp) return reached;
  if (reached == AV_NOPTS_VALUE || near(reached) || near(packetClock)) return stamp;
  return reached;
}

}  // namespace

void TCustomFFmpeg::ApplyVolume(uint8_t* samples, int size, AVSampleFormat packedFormat, int volume) {
  for (const TVolumeRule& rule : kVolumeRules)
    if (rule.format == packedFormat) {
      rule.apply(samples, size, volume);
      return;
    }
}

int TCustomFFmpeg::OutputPacket(TAVInputStream* ist, int istIndex, TAVOutputStream** ostTable, int nbOstreams,
                                const AVPacket* pkt) {
  if (ist->next_pts == AV_NOPTS_VALUE) ist->next_pts = ist->pts;
  if (pkt && pkt->dts != AV_NOPTS_VALUE)
    ist->pts = ist->next_pts = ff::avutil.av_rescale_q(pkt->dts, ist->st->time_base, kTimeBaseQ);

  if (ist->decoding_needed && ist->dec_ctx) {
    // A drain has no packet to refuse: what the decoder fails to give back at
    // the end is lost (a sound or picture frame counted as it fails), and the
    // filters and encoders are drained all the same.
    if (DecodePasses(ist, istIndex, ostTable, nbOstreams, pkt) < 0 && pkt) return -1;
  } else if (ist->decoding_needed) {
    return pkt ? -1 : 0;
  } else if (pkt) {
    // Only the clock moves: every output of the stream is a copy.
    const AVCodecParameters* par = ist->st->codecpar;
    int64_t duration = 0;
    if (pkt->duration > 0)
      duration = ff::avutil.av_rescale_q(pkt->duration, ist->st->time_base, kTimeBaseQ);
    else if (par->codec_type == AVMEDIA_TYPE_VIDEO)
      duration = FrameUs(ValidOr(ist->st->avg_frame_rate, ist->st->r_frame_rate));
    else if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0)
      duration = kUs * par->frame_size / par->sample_rate;
    ist->pts = ist->next_pts;
    ist->next_pts = transcode::SaturatingAdd(ist->next_pts, duration);
    bool copyPending = true;
    OutputPass(ist, istIndex, ostTable, nbOstreams, pkt, nullptr, nullptr, copyPending);
  }
  if (!pkt) {
    // Pictures a filter still holds go to the encoders before they drain.
    DrainVideoFilters(ist, istIndex, ostTable, nbOstreams);
    DrainEncoders(istIndex, ostTable, nbOstreams);
  }
  return 0;
}

int TCustomFFmpeg::DecodePasses(TAVInputStream* ist, int istIndex, TAVOutputStream** ostTable, int nbOstreams,
                                const AVPacket* pkt) {
  AVCodecContext* dec = ist->dec_ctx;
  const AVRational tb = ist->st->time_base;
  // The copies of a stream that is also decoded take each packet once.
  bool copyPending = pkt != nullptr;

  if (dec->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    TPacket in;
    if (!in || (pkt && ff::avcodec.av_packet_ref(in.get(), pkt) < 0)) return -1;
    for (;;) {
      TSubtitle sub;
      int got = 0;
      if (ff::avcodec.avcodec_decode_subtitle2(dec, sub.get(), &got, in.get()) < 0) return -1;
      if (got) sub.SetDecoded();
      ist->pts = ist->next_pts;
      if (got || copyPending)
        OutputPass(ist, istIndex, ostTable, nbOstreams, pkt, nullptr, got ? sub.get() : nullptr, copyPending);
      // The drain repeats the empty packet while subtitles come.
      if (pkt || !got) break;
    }
    return 0;
  }
  if (dec->codec_type != AVMEDIA_TYPE_AUDIO && dec->codec_type != AVMEDIA_TYPE_VIDEO) return -1;
  const bool audio = dec->codec_type == AVMEDIA_TYPE_AUDIO;

  // Where this packet stands. A decoder may hand out earlier packets' frames
  // now, so the copies of a decoded sound stream go first, at the packet's time.
  const int64_t packetClock = ist->next_pts;
  if (audio) {
    if (ist->sample_clock == AV_NOPTS_VALUE) ist->sample_clock = packetClock;
    if (copyPending) {
      ist->pts = packetClock;
      OutputPass(ist, istIndex, ostTable, nbOstreams, pkt, nullptr, nullptr, copyPending);
    }
  }

  if (pkt) {
    // An empty packet would read as the end of the stream: it is not sent.
    if (pkt->size > 0) {
      TPacket send;
      if (!send || ff::avcodec.av_packet_ref(send.get(), pkt) < 0) return -1;
      // A packet without a time goes in without one: a decoder on frame
      // threads would stamp a picture with the time given to a packet sent
      // several before it, where an unstamped picture follows the last one.
      const int ret = ff::avcodec.avcodec_send_packet(dec, send.get());
      if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) return -1;
    }
  } else {
    ff::avcodec.avcodec_send_packet(dec, nullptr);
  }

  TFrame frame;
  if (!frame) return -1;
  int frames = 0;
  // A decoder on frame threads holds a packet per thread, and each may fail as
  // it is drained; more failures in a row than that, with no frame between
  // them, come from a decoder that would never end.
  const int drainFailureLimit = std::max(dec->thread_count, 1) + 2;
  int drainFailures = 0;
  for (;;) {
    const int ret = ff::avcodec.avcodec_receive_frame(dec, frame.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      if (pkt) return -1;
      // The frame of one held packet is lost, as during the run; the frames
      // held behind it still come.
      ReportDecodeError(ist);
      if (++drainFailures >= drainFailureLimit) break;
      continue;
    }
    drainFailures = 0;
    ++frames;
    ist->pts = ist->next_pts;
    if (frames == 2 && pkt && ((!ist->showed_multi_packet_warning && Fverbose > 0) || Fverbose > 1)) {
      FFLogger().Log(this, llError, Sprintf("Multiple frames in a packet from stream %d", pkt->stream_index));
      ist->showed_multi_packet_warning = 1;
    }
    if (audio) {
      const int64_t stamp = frame->best_effort_timestamp == AV_NOPTS_VALUE
                                ? AV_NOPTS_VALUE
                                : ff::avutil.av_rescale_q(frame->best_effort_timestamp, tb, kTimeBaseQ);
      ist->pts = SoundTime(stamp, ist->last_frame_stamp, ist->sample_clock, packetClock,
                           double(Fdts_delta_threshold) * AV_TIME_BASE);
      ist->last_frame_stamp = stamp;
      const int64_t length = frame->sample_rate > 0 ? int64_t(frame->nb_samples) * kUs / frame->sample_rate : 0;
      ist->sample_clock = transcode::SaturatingAdd(ist->pts, length);
      ist->next_pts = transcode::SaturatingAdd(ist->next_pts, length);
    } else {
      if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        const int64_t picturePts = ff::avutil.av_rescale_q(frame->best_effort_timestamp, tb, kTimeBaseQ);
        // A picture time further from the decode clock than a discontinuity
        // is a damaged timestamp (a flipped high bit, say): the output clock
        // would fill the gap with hours of copies of one picture.
        if (ist->pts == AV_NOPTS_VALUE ||
            std::fabs(double(picturePts) - double(ist->pts)) <= double(Fdts_delta_threshold) * AV_TIME_BASE)
          ist->pts = picturePts;
      } else if (ist->frame_number == 0) {
        // A stream that gives no time at all has its clock start a reordering
        // decoder's delay early, where the packets of a stamped one would
        // stand; its first picture is at the start.
        ist->pts = std::max<int64_t>(ist->pts, 0);
      }
      int64_t duration = 0;
      if (frame->pkt_duration > 0)
        duration = ff::avutil.av_rescale_q(frame->pkt_duration, tb, kTimeBaseQ);
      else if (dec->framerate.num > 0 && dec->framerate.den > 0)
        duration = kUs * dec->framerate.den * (2 + frame->repeat_pict) / (2 * int64_t(dec->framerate.num));
      else
        duration = FrameUs(ist->st->r_frame_rate);
      ist->next_pts = transcode::SaturatingAdd(ist->pts, duration);
      PreProcessVideoFrame(ist, frame.get());
    }
    OutputPass(ist, istIndex, ostTable, nbOstreams, pkt, frame.get(), nullptr, copyPending);
    ff::avutil.av_frame_unref(frame.get());
  }
  if (copyPending) {
    ist->pts = ist->next_pts;
    OutputPass(ist, istIndex, ostTable, nbOstreams, pkt, nullptr, nullptr, copyPending);
  }
  return 0;
}

void TCustomFFmpeg::OutputPass(TAVInputStream* ist, int istIndex, TAVOutputStream** ostTable, int nbOstreams,
                               const AVPacket* pkt, AVFrame* frame, AVSubtitle* sub, bool& copyPending) {
  uint8_t* samples = nullptr;
  int samplesSize = 0;
  const bool audioFrame = frame && ist->dec_ctx && ist->dec_ctx->codec_type == AVMEDIA_TYPE_AUDIO;
  if (audioFrame) {
    // The hook, the volume and the outputs see the block interleaved.
    const auto format = AVSampleFormat(frame->format);
    const AVSampleFormat packed = ff::avutil.av_get_packed_sample_fmt(format);
    const int channels = frame->ch_layout.nb_channels;
    const int bytes = ff::avutil.av_get_bytes_per_sample(format);
    samplesSize = frame->nb_samples * channels * bytes;
    ff::avutil.av_fast_malloc(&Fsamples, &Fsamples_size, size_t(std::max(samplesSize, 1)));
    if (!Fsamples) throw FFmpegException("Out of memory in the audio decoding");
    samples = reinterpret_cast<uint8_t*>(Fsamples);
    if (ff::avutil.av_sample_fmt_is_planar(format)) {
      InterleavePlanar(samples, frame->extended_data, channels, frame->nb_samples, bytes);
    } else if (samplesSize > 0) {
      std::memcpy(samples, frame->extended_data[0], size_t(samplesSize));
    }
    if (FOnAudioHook) FOnAudioHook(this, ist->pts, samples, samplesSize, frame->sample_rate, channels, packed);
    if (Faudio_volume != 256) ApplyVolume(samples, samplesSize, packed, Faudio_volume);
  }

  if (Frate_emu) {
    // Sleeps in slices, so that a stop is not held up.
    for (;;) {
      const int64_t ahead = ist->pts - (ff::avutil.av_gettime_relative() - ist->start);
      if (ahead <= 1000 || FBroken) break;
      std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(ahead, 50000)));
    }
  }

  const bool copy = copyPending;
  copyPending = false;
  if (Fstart_time != 0 && ist->pts < Fstart_time) return;
  for (int i = 0; i < nbOstreams; ++i) {
    TAVOutputStream* ost = ostTable[i];
    if (ost->source_index != istIndex) continue;
    AVFormatContext* oc = Foutput_files[size_t(ost->file_index)];
    if (!ost->encoding_needed) {
      if (copy && pkt) StreamCopy(ist, ost, pkt);
      continue;
    }
    EngineAssert(ist->decoding_needed != 0, "FFmpeg", "an encoded output stream needs a decoded input stream");
    switch (EncoderOf(ost)->codec_type) {
      case AVMEDIA_TYPE_AUDIO:
        if (audioFrame) do_audio_out(oc, ost, ist, frame, samples, samplesSize);
        break;
      case AVMEDIA_TYPE_VIDEO:
        if (frame && !audioFrame) {
          if (TVideoFilterChain(*ost).Active())
            FilterVideo(oc, ost, ist, frame);
          else
            EncodeVideo(oc, ost, ist, frame);
        }
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (sub) DoSubtitleOut(oc, ost, ist, sub, pkt ? pkt->pts : AV_NOPTS_VALUE);
        break;
      default:
        throw FFmpegException("invalid codec_type");
    }
  }
}

void TCustomFFmpeg::EncodeVideo(AVFormatContext* s, TAVOutputStream* ost, TAVInputStream* ist, AVFrame* picture) {
  int frameSize = 0;
  DoVideoOut(s, ost, ist, picture, &frameSize);
  if (!Fvstats_filename.empty() && frameSize != 0) DoVideoStats(ost, frameSize);
}

void TCustomFFmpeg::FilterVideo(AVFormatContext* s, TAVOutputStream* ost, TAVInputStream* ist, AVFrame* picture) {
  TVideoFilterChain chain(*ost);
  int ret = 0;
  if (picture) {
    // The decoder's picture is shared by every output of the stream: the
    // graph gets a reference with the clock's time.
    TFrame in;
    if (!in || ff::avutil.av_frame_ref(in.get(), picture) < 0) throw FFmpegException("Video encoding failed");
    if (in->sample_aspect_ratio.num == 0) in->sample_aspect_ratio = ist->st->sample_aspect_ratio;
    in->pts = ist->pts;
    ret = chain.Push(in.get());
  } else {
    ret = chain.Flush();
  }
  if (ret < 0) throw FFmpegException(PrintError("Error while filtering", ret));

  // The clock follows each filtered picture and returns to the input's
  // after them, for the outputs that come next in the pass.
  const int64_t inputPts = ist->pts;
  TFrame out;
  if (!out) throw FFmpegException("Video encoding failed");
  for (;;) {
    ret = chain.Pull(out.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      ist->pts = inputPts;
      throw FFmpegException(PrintError("Error while filtering", ret));
    }
    if (out->pts != AV_NOPTS_VALUE) ist->pts = out->pts;
    if (ost->frame_aspect_ratio == 0 && out->sample_aspect_ratio.num != 0)
      EncoderOf(ost)->sample_aspect_ratio = out->sample_aspect_ratio;
    EncodeVideo(s, ost, ist, out.get());
    ff::avutil.av_frame_unref(out.get());
  }
  ist->pts = inputPts;
}

void TCustomFFmpeg::DrainVideoFilters(TAVInputStream* ist, int istIndex, TAVOutputStream** ostTable, int nbOstreams) {
  for (int i = 0; i < nbOstreams; ++i) {
    TAVOutputStream* ost = ostTable[i];
    if (ost->source_index != istIndex || !ost->encoding_needed || !TVideoFilterChain(*ost).Active()) continue;
    FilterVideo(Foutput_files[size_t(ost->file_index)], ost, ist, nullptr);
  }
}

void TCustomFFmpeg::StreamCopy(TAVInputStream* ist, TAVOutputStream* ost, const AVPacket* pkt) {
  const AVRational otb = ost->st->time_base;
  const AVRational itb = ist->st->time_base;
  const int64_t offset = ff::avutil.av_rescale_q(Fstart_time, kTimeBaseQ, otb);
  if (ost->frame_number == 0 && !(pkt->flags & AV_PKT_FLAG_KEY) && !Fcopy_initial_nonkeyframes) return;
  switch (ost->st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      Faudio_size += pkt->size;
      break;
    case AVMEDIA_TYPE_VIDEO:
      Fvideo_size += pkt->size;
      ost->sync_opts += 1;
      break;
    default:
      break;
  }
  TPacket opkt;
  if (!opkt || ff::avcodec.av_packet_ref(opkt.get(), pkt) < 0) throw FFmpegException("Could not copy a packet");
  opkt->stream_index = ost->index;
  opkt->pts = pkt->pts != AV_NOPTS_VALUE ? ff::avutil.av_rescale_q(pkt->pts, itb, otb) - offset : AV_NOPTS_VALUE;
  opkt->dts = (pkt->dts != AV_NOPTS_VALUE ? ff::avutil.av_rescale_q(pkt->dts, itb, otb)
                                          : ff::avutil.av_rescale_q(ist->pts, kTimeBaseQ, otb)) -
              offset;
  opkt->duration = ff::avutil.av_rescale_q(pkt->duration, itb, otb);
  opkt->time_base = otb;
  WriteFrame(Foutput_files[size_t(ost->file_index)], opkt.get(), ost);
  ost->frame_number++;
}

void TCustomFFmpeg::DrainEncoders(int istIndex, TAVOutputStream** ostTable, int nbOstreams) {
  for (int i = 0; i < nbOstreams; ++i) {
    TAVOutputStream* ost = ostTable[i];
    if (ost->source_index != istIndex || !ost->encoding_needed) continue;
    AVCodecContext* enc = EncoderOf(ost);
    if (!enc) continue;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      FinishVideoOut(Foutput_files[size_t(ost->file_index)], ost);
      EncodeAndWrite(ost, nullptr);
    } else if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
      DrainAudioOut(ost);
    }
  }
}
