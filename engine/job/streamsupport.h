// Small helpers shared by the output-stream set-up files: message texts and
// the media type and codec context of the job's stream records.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "engine/job/jobstate.h"

namespace streamsupport {

inline std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Fmt(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// The muxer's view decides the type of an output stream.
inline AVMediaType OutputMediaType(const TAVOutputStream& ost) {
  return ost.st && ost.st->codecpar ? ost.st->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN;
}

inline AVMediaType InputMediaType(const TAVInputStream& ist) {
  return ist.st && ist.st->codecpar ? ist.st->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN;
}

inline bool IsMediaTypeIndex(int type) { return type >= 0 && type < AVMEDIA_TYPE_NB; }

// A join clone works on its owner's context.
inline TAVOutputStream& CodecOwner(TAVOutputStream& ost) { return ost.owner ? *ost.owner : ost; }

// The shape (width over height) a video input stream's pictures are shown in:
// its size by its sample aspect ratio, turned as its display matrix asks; 0
// when its size is unknown (streamsetup.cpp).
double SourceShownShape(const TAVInputStream& ist);

}  // namespace streamsupport
