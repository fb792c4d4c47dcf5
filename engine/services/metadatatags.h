// The file metadata the engine writes from the caller's output record
// (TStreamInfo) and reads into the decoder's file record (TFileStreamInfo):
// the tags both records carry under the same field names, and the creation
// stamp in its three forms, converted here only: an output record's local
// date-time (days since 30 December 1899), the Unix seconds that the job and
// the decoder's record hold, and the containers' text.
#pragma once

#include <cstdint>
#include <string>

#include "engine/services/datetime.h"

template <typename Record>
struct TMetadataNumberTag {
  const char* key;
  int32_t Record::*field;
};
template <typename Record>
struct TMetadataTextTag {
  const char* key;
  std::string Record::*field;
};

// In the order an output writes them.
template <typename Record>
inline constexpr TMetadataNumberTag<Record> kMetadataNumberTags[] = {{"year", &Record::Year},
                                                                     {"track", &Record::Track}};
template <typename Record>
inline constexpr TMetadataTextTag<Record> kMetadataTextTags[] = {
    {"title", &Record::Title},     {"author", &Record::Author}, {"copyright", &Record::Copyright},
    {"comment", &Record::Comment}, {"album", &Record::Album},   {"genre", &Record::Genre},
};

// The library keeps no creation stamp of its own any more; containers that
// know one carry it as this tag.
inline constexpr char kCreationTimeTag[] = "creation_time";

// Unix seconds of an output record's stamp: days since 30 December 1899, a
// local time with the local daylight-saving rules; 0 means now.
int64_t RecordingTimestampOf(TDateTime dateTime);
// The container's text of a stamp in Unix seconds, in UTC
// ("2021-07-01T10:00:00.000000Z"); "" when the time cannot be told.
std::string CreationTimeText(int64_t unixSeconds);
// Unix seconds of a container's text; 0 when it is empty or no time.
int64_t CreationTimeSeconds(const std::string& text);
