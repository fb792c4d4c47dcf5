#include "engine/job/streamstarts.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Muxers that store a time for every packet and keep a stream's first one,
// without a flag that says so: each stream of a program stream carries its
// own time stamps, an ASF payload its presentation time. Others without a
// flag (AVI, RealMedia, SWF) number packets or blocks and start every stream
// at the file's start.
constexpr const char* kStampedMuxers[] = {"asf", "asf_stream", "dvd", "mpeg", "svcd", "vcd", "vob"};

}  // namespace

bool MuxerKeepsStreamStarts(const AVOutputFormat* format) {
  if (!format) return false;
  if (format->flags & AVFMT_NOTIMESTAMPS) return false;
  // Negative times (edit lists) and variable frame rates both need a stored
  // time per packet, which also holds a late start.
  if (format->flags & (AVFMT_TS_NEGATIVE | AVFMT_VARIABLE_FPS)) return true;
  const char* name = format->name;
  return name && std::any_of(std::begin(kStampedMuxers), std::end(kStampedMuxers),
                             [name](const char* stamped) { return std::strcmp(name, stamped) == 0; });
}

bool OutputKeepsStreamStarts(const AVFormatContext* oc) {
  return oc && oc->nb_streams >= 2 && MuxerKeepsStreamStarts(oc->oformat);
}
