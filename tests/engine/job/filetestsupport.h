// Clips for the input and output file tests, made once per process through the
// media generator and a small remuxer (extra empty tracks, programs).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/job/ffmpegjob.h"
#include "engine/services/interruptlist.h"
#include "tests/support/mediagen.h"
#include "tests/support/testmedia.h"

namespace filetest {

// A folder of this process's own, removed when the process ends.
inline std::string Folder() {
  struct Owned {
    std::string path;
    Owned() {
      auto p = std::filesystem::temp_directory_path() / ("vq-filetest-" + std::to_string(::getpid()));
      std::filesystem::create_directories(p);
      path = p.string();
    }
    ~Owned() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Owned folder;
  return folder.path;
}

// One output stream of a remux: the source stream, whether its packets are
// written, and the program it belongs to (0: none).
struct RemuxStream {
  int source;
  bool packets = true;
  int program = 0;
};

inline void Remux(const std::string& source, const std::string& target, const std::vector<RemuxStream>& plan) {
  AVFormatContext* ic = nullptr;
  ASSERT_GE(ff::avformat.avformat_open_input(&ic, source.c_str(), nullptr, nullptr), 0) << source;
  ASSERT_GE(ff::avformat.avformat_find_stream_info(ic, nullptr), 0);
  AVFormatContext* oc = nullptr;
  ff::avformat.avformat_alloc_output_context2(&oc, nullptr, nullptr, target.c_str());
  ASSERT_NE(oc, nullptr) << target;
  std::map<int, std::vector<AVStream*>> outputsOf;
  for (const RemuxStream& s : plan) {
    AVStream* st = ff::avformat.avformat_new_stream(oc, nullptr);
    ff::avcodec.avcodec_parameters_copy(st->codecpar, ic->streams[s.source]->codecpar);
    st->codecpar->codec_tag = 0;
    st->time_base = ic->streams[s.source]->time_base;
    if (s.program) {
      ff::avformat.av_new_program(oc, s.program);
      ff::avformat.av_program_add_stream_index(oc, s.program, st->index);
    }
    if (s.packets) outputsOf[s.source].push_back(st);
  }
  ASSERT_GE(ff::avformat.avio_open(&oc->pb, target.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(ff::avformat.avformat_write_header(oc, nullptr), 0);
  AVPacket* packet = ff::avcodec.av_packet_alloc();
  while (ff::avformat.av_read_frame(ic, packet) >= 0) {
    const auto it = outputsOf.find(packet->stream_index);
    if (it != outputsOf.end() && !it->second.empty()) {
      AVStream* st = it->second.front();  // a source feeds at most one track
      ff::avcodec.av_packet_rescale_ts(packet, ic->streams[packet->stream_index]->time_base, st->time_base);
      packet->stream_index = st->index;
      packet->pos = -1;
      ASSERT_GE(ff::avformat.av_interleaved_write_frame(oc, packet), 0);
    }
    ff::avcodec.av_packet_unref(packet);
  }
  ff::avcodec.av_packet_free(&packet);
  ff::avformat.av_write_trailer(oc);
  ff::avformat.avio_closep(&oc->pb);
  ff::avformat.avformat_free_context(oc);
  ff::avformat.avformat_close_input(&ic);
}

// Made on first use; every call after the first returns the path.
inline std::string Clip(const std::string& name) {
  static std::map<std::string, std::string> made;
  const auto it = made.find(name);
  if (it != made.end()) return it->second;
  LoadMediaLibrariesForTest();
  const std::string path = Folder() + "/" + name;
  std::string error;
  const auto write = [&](ClipRecipe recipe) { EXPECT_TRUE(WriteClip(recipe, path, error)) << error; };
  ClipRecipe small;
  small.width = 160;
  small.height = 120;
  if (name == "base.avi") {
    write(small);
  } else if (name == "one.avi" || name == "two.avi") {
    small.duration = name == "one.avi" ? 1.0 : 2.0;
    write(small);
  } else if (name == "es.m4v") {
    small.format = "m4v";
    small.withAudio = false;
    write(small);
  } else if (name == "tracks.mkv") {
    // video, an audio track without packets, then the real audio track
    Remux(Clip("base.avi"), path, {{0}, {1, false}, {1}});
  } else if (name == "programs.ts") {
    Remux(Clip("base.avi"), path, {{0, true, 1}, {1, true, 2}});
  } else if (name == "tone.s16le") {
    std::ofstream(path, std::ios::binary) << std::string(8000 * 2, '\x10');
  } else if (name == "frames.gray") {
    std::ofstream(path, std::ios::binary) << std::string(160 * 120 * 10, '\x80');
  } else {
    ADD_FAILURE() << "no recipe for " << name;
  }
  made[name] = path;
  return path;
}

// Entries the job left in the process-wide interrupt list.
inline int InterruptEntriesOf(TObject* job) {
  auto& list = InterruptCB().LockList();
  int count = 0;
  for (const TInterruptItem& item : list) count += item.Sender == job ? 1 : 0;
  InterruptCB().UnlockList();
  return count;
}

}  // namespace filetest
