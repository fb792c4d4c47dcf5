// The pieces of a decoder's file description (TCustomDecoder::FileInfoText)
// that stand on their own: rates, metadata keys and lines, start times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVDictionary;

// ", 25 fps", ", 29.97 fps", ", 90k tbn": two decimals unless the rate is
// whole; whole thousands in k.
std::string PrintFps(double rate, const std::string& unit);

// A container's tag name as the generic key ("TPE1" and "Author" are
// "artist"); a name the table does not know comes back as it is.
std::string TranslateMetadataKey(const std::string& key);

// "<indent>Metadata:" and one "<indent>  <key padded to 16>: <value>" line
// per entry, in the dictionary's order, "language" left out; nothing for no
// dictionary or one that holds only the language.
void DumpMetadata(std::vector<std::string>& lines, const AVDictionary* metadata, const std::string& indent);

// Seconds with six decimals, the sign in front: "1.500000", "-0.021333".
std::string StartTimeText(int64_t microseconds);
