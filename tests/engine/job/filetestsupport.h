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
#include "tests/support/remux.h"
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
  TestRemux remux(source, target);
  ASSERT_TRUE(remux.ok()) << source << " -> " << target;
  std::map<int, std::vector<AVStream*>> outputsOf;
  for (const RemuxStream& s : plan) {
    AVStream* st = remux.CopyStream(s.source);
    ASSERT_NE(st, nullptr);
    if (s.program) {
      ff::avformat.av_new_program(remux.out(), s.program);
      ff::avformat.av_program_add_stream_index(remux.out(), s.program, st->index);
    }
    if (s.packets) outputsOf[s.source].push_back(st);
  }
  ASSERT_TRUE(remux.Begin());
  remux.ForEachPacket([&](AVPacket* packet) {
    const auto it = outputsOf.find(packet->stream_index);
    // A source feeds at most one track.
    if (it != outputsOf.end() && !it->second.empty()) {
      EXPECT_TRUE(remux.Write(packet, it->second.front()));
    }
  });
  remux.End();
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
