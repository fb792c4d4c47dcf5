// Encoder names that today's libraries spell otherwise or no longer have, in
// one table consulted by every lookup of an encoder by the name a user asked.
#pragma once

#include <functional>
#include <string>

#include "engine/binding/ffapi.h"

// Whether the libraries have an encoder of exactly that name.
using THasEncoder = std::function<bool(const std::string&)>;

struct TEncoderLookup {
  const AVCodec* codec = nullptr;
  // Another codec stands in for the one asked for: the user should be told.
  bool replacement = false;
};

// The library's encoder of that name; when it has none, the table's stand-in.
// Which encoders exist is asked of hasEncoder.
TEncoderLookup FindEncoderByAskedName(const std::string& name, const THasEncoder& hasEncoder);
// The same, asking the loaded libraries.
TEncoderLookup FindEncoderByAskedName(const std::string& name);
