// Clips, a demuxer summary, a log capture with order, and a job whose writer
// and output routines are watched, for the conversion-loop tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/job/ffmpegjob.h"
#include "engine/services/fflog.h"
#include "tests/engine/job/jobtestsupport.h"
#include "tests/support/mediagen.h"
#include "tests/support/remux.h"
#include "tests/support/testmedia.h"

namespace transcodetest {

inline std::string Folder() {
  static const std::string folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("vq-transcodetest-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path.string();
  }();
  return folder;
}

inline std::string Out(const std::string& name) {
  return Folder() + "/" + name;
}

struct PacketInfo {
  int stream = 0;
  int64_t pts = AV_NOPTS_VALUE;
  int64_t dts = AV_NOPTS_VALUE;
  int64_t duration = 0;
  int flags = 0;
  int size = 0;
  AVRational tb{1, 1};
  std::vector<uint8_t> bytes;  // recorded by the watched writer only
  double Pts() const { return pts == AV_NOPTS_VALUE ? -1e9 : double(pts) * av_q2d(tb); }
  double Dts() const { return dts == AV_NOPTS_VALUE ? -1e9 : double(dts) * av_q2d(tb); }
};

struct Demuxed {
  bool opened = false;
  double duration = 0;  // seconds
  std::vector<AVMediaType> types;
  std::vector<PacketInfo> packets;
  unsigned chapters = 0;
  std::vector<std::pair<double, double>> chapterTimes;

  int Count(int stream) const {
    int n = 0;
    for (const PacketInfo& p : packets) n += p.stream == stream;
    return n;
  }
  int StreamOf(AVMediaType type) const {
    for (size_t i = 0; i < types.size(); ++i)
      if (types[i] == type) return int(i);
    return -1;
  }
  std::vector<PacketInfo> Of(int stream) const {
    std::vector<PacketInfo> out;
    for (const PacketInfo& p : packets)
      if (p.stream == stream) out.push_back(p);
    return out;
  }
};

inline Demuxed Demux(const std::string& path) {
  Demuxed d;
  AVFormatContext* ic = nullptr;
  if (ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return d;
  ff::avformat.avformat_find_stream_info(ic, nullptr);
  d.opened = true;
  d.duration = ic->duration == AV_NOPTS_VALUE ? 0 : double(ic->duration) / AV_TIME_BASE;
  for (unsigned i = 0; i < ic->nb_streams; ++i) d.types.push_back(ic->streams[i]->codecpar->codec_type);
  d.chapters = ic->nb_chapters;
  for (unsigned i = 0; i < ic->nb_chapters; ++i) {
    const AVChapter* c = ic->chapters[i];
    d.chapterTimes.emplace_back(double(c->start) * av_q2d(c->time_base), double(c->end) * av_q2d(c->time_base));
  }
  AVPacket* pkt = ff::avcodec.av_packet_alloc();
  while (ff::avformat.av_read_frame(ic, pkt) >= 0) {
    d.packets.push_back({pkt->stream_index,
                         pkt->pts,
                         pkt->dts,
                         pkt->duration,
                         pkt->flags,
                         pkt->size,
                         ic->streams[pkt->stream_index]->time_base,
                         {}});
    ff::avcodec.av_packet_unref(pkt);
  }
  ff::avcodec.av_packet_free(&pkt);
  ff::avformat.avformat_close_input(&ic);
  return d;
}

// Writes the packets of source into target (format by name), each packet
// passed through change first (it may rewrite times or data).
inline void Remux(const std::string& source, const std::string& target,
                  const std::function<void(AVPacket*, const AVStream*)>& change = nullptr,
                  const std::function<void(AVFormatContext*)>& beforeHeader = nullptr) {
  TestRemux remux(source, target);
  ASSERT_TRUE(remux.ok()) << source << " -> " << target;
  ASSERT_TRUE(remux.CopyAllStreams());
  if (beforeHeader) beforeHeader(remux.out());
  ASSERT_TRUE(remux.Begin());
  remux.ForEachPacket([&](AVPacket* pkt) {
    const int index = pkt->stream_index;
    if (change) change(pkt, remux.in()->streams[index]);
    if (pkt->size > 0 || pkt->side_data_elems > 0) {
      EXPECT_TRUE(remux.Write(pkt, remux.out()->streams[index]));
    }
  });
  remux.End();
}

// Writes the single stream of source into target with every `group`
// packets joined into one (their data back to back, the first one's times).
inline void Regroup(const std::string& source, const std::string& target, int group) {
  TestRemux remux(source, target);
  ASSERT_TRUE(remux.ok()) << source << " -> " << target;
  AVStream* st = remux.CopyStream(0);
  ASSERT_NE(st, nullptr);
  ASSERT_TRUE(remux.Begin());
  std::vector<uint8_t> data;
  int64_t pts = 0, duration = 0;
  int n = 0;
  const auto flush = [&] {
    if (data.empty()) return;
    PacketPtr out(ff::avcodec.av_packet_alloc());
    out->data = data.data();  // not owned: the writer copies it
    out->size = int(data.size());
    out->pts = out->dts = pts;
    out->duration = duration;
    out->flags = AV_PKT_FLAG_KEY;
    out->stream_index = 0;
    EXPECT_TRUE(remux.Write(out.get(), st));
    data.clear();
    duration = 0;
  };
  remux.ForEachPacket([&](AVPacket* pkt) {
    if (n++ % group == 0) {
      flush();
      pts = pkt->pts;
    }
    data.insert(data.end(), pkt->data, pkt->data + pkt->size);
    duration += pkt->duration;
  });
  flush();
  remux.End();
}

inline ClipRecipe SmallClip(double seconds, bool video = true, bool audio = true) {
  ClipRecipe recipe;
  recipe.width = 160;
  recipe.height = 120;
  recipe.duration = seconds;
  recipe.withVideo = video;
  recipe.withAudio = audio;
  recipe.maxBFrames = video ? 2 : 0;
  return recipe;
}

// Made on first use.
inline std::string Clip(const std::string& name) {
  static std::map<std::string, std::string> made;
  const auto it = made.find(name);
  if (it != made.end()) return it->second;
  LoadMediaLibrariesForTest();
  const std::string path = Folder() + "/" + name;
  std::string error;
  const auto write = [&](const ClipRecipe& recipe) { EXPECT_TRUE(WriteClip(recipe, path, error)) << error; };
  if (name == "av.mkv") {
    write(SmallClip(2.0));
  } else if (name == "video2.mkv") {
    write(SmallClip(2.0, true, false));
  } else if (name == "audio1.mkv") {
    write(SmallClip(1.0, false, true));
  } else if (name == "audio4.mkv") {
    write(SmallClip(4.0, false, true));
  } else if (name == "part1.mkv" || name == "part2.mkv" || name == "part3.mkv") {
    write(SmallClip(1.0));
  } else if (name == "av.ts") {
    write(SmallClip(2.0));
  } else if (name == "jump.ts") {
    // Every packet from 1 s on is shifted by 20 s.
    Remux(Clip("av.ts"), path, [](AVPacket* p, const AVStream* st) {
      const int64_t shift = ff::avutil.av_rescale_q(20, AVRational{1, 1}, st->time_base);
      const int64_t at = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
      if (double(at) * av_q2d(st->time_base) < 1.0) return;
      if (p->dts != AV_NOPTS_VALUE) p->dts += shift;
      if (p->pts != AV_NOPTS_VALUE) p->pts += shift;
    });
  } else if (name == "chapters.mkv") {
    // Chapters 0-9 s and 10-20 s (times in 1/1000).
    Remux(Clip("audio1.mkv"), path, nullptr, [](AVFormatContext* oc) {
      const int64_t times[][2] = {{0, 9000}, {10000, 20000}};
      oc->chapters = static_cast<AVChapter**>(ff::avutil.av_mallocz(2 * sizeof(AVChapter*)));
      for (int i = 0; i < 2; ++i) {
        auto* c = static_cast<AVChapter*>(ff::avutil.av_mallocz(sizeof(AVChapter)));
        c->id = i + 1;
        c->time_base = AVRational{1, 1000};
        c->start = times[i][0];
        c->end = times[i][1];
        oc->chapters[oc->nb_chapters++] = c;
      }
    });
  } else if (name == "mp2x3.mkv") {
    Regroup(Clip("audio1.mkv"), path, 3);
  } else if (name == "broken.mkv") {
    // PCM s16 stereo with one packet cut to 3 bytes.
    ClipRecipe recipe = SmallClip(1.0, false, true);
    recipe.audioCodec = "pcm_s16le";
    const std::string wav = Folder() + "/pcm-source.mkv";
    EXPECT_TRUE(WriteClip(recipe, wav, error)) << error;
    int n = 0;
    Remux(wav, path, [&n](AVPacket* p, const AVStream*) {
      if (++n == 5) p->size = 3;
    });
  } else {
    ADD_FAILURE() << "no recipe for " << name;
  }
  made[name] = path;
  return path;
}

using OrderedLog = jobtest::LogCapture;

// A job whose writer records every packet and whose output routines count
// what reaches them.
class WatchedJob : public TCustomFFmpeg {
 public:
  explicit WatchedJob(int maxFiles = 4) : TCustomFFmpeg(maxFiles) {}
  ~WatchedJob() override { StopAndWait(); }

  std::mutex lock;
  std::vector<PacketInfo> written;
  std::vector<int64_t> picturePts;  // ist->pts at each picture
  std::vector<int64_t> audioPts;    // ist->pts at each audio block
  std::vector<std::vector<uint8_t>> audioBlocks;
  int64_t samples = 0;
  std::atomic<int> writes{0};
  std::function<void()> onWrite;
  // Off: packets are only recorded (for writes without a header).
  bool passThrough = true;

  std::vector<PacketInfo> Written(int stream) {
    std::lock_guard guard(lock);
    std::vector<PacketInfo> out;
    for (const PacketInfo& p : written)
      if (p.stream == stream) out.push_back(p);
    return out;
  }

 protected:
  int InterleavedWrite(AVFormatContext* s, AVPacket* pkt) override {
    {
      std::lock_guard guard(lock);
      written.push_back({pkt->stream_index,
                         pkt->pts,
                         pkt->dts,
                         pkt->duration,
                         pkt->flags,
                         pkt->size,
                         s->streams[pkt->stream_index]->time_base,
                         {pkt->data, pkt->data + pkt->size}});
    }
    ++writes;
    if (onWrite) onWrite();
    if (!passThrough) {
      ff::avcodec.av_packet_unref(pkt);
      return 0;
    }
    return TCustomFFmpeg::InterleavedWrite(s, pkt);
  }
  void do_audio_out(AVFormatContext*, TAVOutputStream*, TAVInputStream* ist, const AVFrame* frame, uint8_t* buf,
                    int size) override {
    std::lock_guard guard(lock);
    samples += frame->nb_samples;
    audioPts.push_back(ist->pts);
    if (audioBlocks.size() < 4) audioBlocks.emplace_back(buf, buf + size);
  }
  void DoVideoOut(AVFormatContext*, TAVOutputStream*, TAVInputStream* ist, AVFrame*, int* frameSize) override {
    std::lock_guard guard(lock);
    picturePts.push_back(ist->pts);
    *frameSize = 0;
  }
};

// A job set up as far as the headers (optional), without running it.
inline void SetUpWithoutRun(TCustomFFmpeg& job, bool headers) {
  job.PrepareOutputStreams();
  job.OpenDecoders();
  job.OpenEncoders();
  job.BuildBitstreamFilters();
  job.InitInputPts();
  if (headers) job.WriteHeaders();
}

}  // namespace transcodetest
