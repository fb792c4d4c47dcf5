// A small remuxer for test media: packets of one file copied into another
// without decoding, so tests can make what the generator does not (extra or
// silent tracks, programs, tags, rewritten times, regrouped packets).
#pragma once

#include <functional>
#include <string>

#include "engine/binding/ffapi.h"
#include "tests/support/avptr.h"

class TestRemux {
 public:
  // Opens source with its stream analysis and makes target's container, by
  // the target's name or the given format; ok() tells whether both worked.
  TestRemux(const std::string& source, const std::string& target, const char* format = nullptr) : target_(target) {
    AVFormatContext* ic = nullptr;
    if (ff::avformat.avformat_open_input(&ic, source.c_str(), nullptr, nullptr) < 0) return;
    in_.reset(ic);
    if (ff::avformat.avformat_find_stream_info(ic, nullptr) < 0) return;
    AVFormatContext* oc = nullptr;
    ff::avformat.avformat_alloc_output_context2(&oc, nullptr, format, target.c_str());
    out_.reset(oc);
  }

  bool ok() const { return in_ && out_; }
  AVFormatContext* in() const { return in_.get(); }
  AVFormatContext* out() const { return out_.get(); }

  // A target stream with the parameters and time base of source stream index.
  AVStream* CopyStream(int index) {
    AVStream* st = ff::avformat.avformat_new_stream(out_.get(), nullptr);
    if (!st) return nullptr;
    const AVStream* from = in_->streams[index];
    if (ff::avcodec.avcodec_parameters_copy(st->codecpar, from->codecpar) < 0) return nullptr;
    st->codecpar->codec_tag = 0;
    st->time_base = from->time_base;
    return st;
  }
  // Every source stream, in order; false when one could not be made.
  bool CopyAllStreams() {
    for (unsigned i = 0; i < in_->nb_streams; ++i)
      if (!CopyStream(int(i))) return false;
    return true;
  }

  // Opens the file and writes the header.
  bool Begin() {
    return ff::avformat.avio_open(&out_->pb, target_.c_str(), AVIO_FLAG_WRITE) >= 0 &&
           ff::avformat.avformat_write_header(out_.get(), nullptr) >= 0;
  }
  // Every packet of the source, in file order; each is released after visit.
  void ForEachPacket(const std::function<void(AVPacket*)>& visit) {
    PacketPtr packet(ff::avcodec.av_packet_alloc());
    while (ff::avformat.av_read_frame(in_.get(), packet.get()) >= 0) {
      visit(packet.get());
      ff::avcodec.av_packet_unref(packet.get());
    }
  }
  // Writes a packet whose times are in the time base of its source stream
  // (its stream_index) into target stream to.
  bool Write(AVPacket* packet, const AVStream* to) {
    ff::avcodec.av_packet_rescale_ts(packet, in_->streams[packet->stream_index]->time_base, to->time_base);
    packet->stream_index = to->index;
    packet->pos = -1;
    return ff::avformat.av_interleaved_write_frame(out_.get(), packet) >= 0;
  }
  // The trailer; the file closes when the remux goes.
  bool End() { return ff::avformat.av_write_trailer(out_.get()) >= 0; }

 private:
  std::string target_;
  InputPtr in_;
  OutputPtr out_;
};
