// Encoder names that today's libraries spell otherwise or no longer have, in
// one table consulted by every lookup of an encoder by the name a user asked.
#pragma once

#include <string>

#include "engine/binding/ffapi.h"

class TLibraryCheck;

struct TEncoderLookup {
  const AVCodec* codec = nullptr;
  // Another codec stands in for the one asked for: the user should be told.
  bool replacement = false;
};

// The library's encoder of that name; when it has none, the table's stand-in.
// Which encoders exist is asked of the check.
TEncoderLookup FindEncoderByAskedName(const std::string& name, TLibraryCheck& libraries);
// The same, asking the installed libraries.
TEncoderLookup FindEncoderByAskedName(const std::string& name);
