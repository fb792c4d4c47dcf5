// Owning pointers for the library objects tests make and read, freed through
// the bound libraries.
#pragma once

#include <memory>

#include "engine/binding/ffapi.h"

struct InputClose {
  void operator()(AVFormatContext* ic) const { ff::avformat.avformat_close_input(&ic); }
};
struct OutputFree {
  void operator()(AVFormatContext* oc) const {
    if (oc->pb) ff::avformat.avio_closep(&oc->pb);
    ff::avformat.avformat_free_context(oc);
  }
};
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { ff::avcodec.avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { ff::avutil.av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { ff::avcodec.av_packet_free(&p); }
};

struct ScalerFree {
  void operator()(SwsContext* c) const { ff::swscale.sws_freeContext(c); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFree>;
