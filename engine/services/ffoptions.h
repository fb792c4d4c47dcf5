// Library options taken by name ("b", "g", "movflags", "sws_flags", ...),
// kept in default contexts and dictionaries, and later applied to the real
// codec, format and scaler contexts of a job or the player.
#pragma once

#include <cstdint>
#include <string>

#include "engine/binding/ffapi.h"

// One per transcoder job or player, used by one thread at a time. Zero before
// the first InitOptions; everything it points to belongs to it.
struct TFFOptions {
  // Names and values of the accepted options, in the order given (library-allocated).
  char** opt_names = nullptr;
  char** opt_values = nullptr;
  int32_t opt_name_count = 0;
  // Defaults that options are set into, one per media type (video .. attachment).
  AVCodecContext* avcodec_opts[AVMEDIA_TYPE_NB] = {};
  AVFormatContext* avformat_opts = nullptr;
  SwsContext* sws_opts = nullptr;
  AVDictionary* format_opts = nullptr;
  AVDictionary* video_opts = nullptr;
  AVDictionary* audio_opts = nullptr;
  AVDictionary* sub_opts = nullptr;
};

// The text of the last refusal of OptDefault or OptDefaultDict in this thread:
// jobs run side by side, and each reads its own right after a refusal.
extern thread_local std::string LastOptionError;

// Releases first, so it may be repeated. swsFlags are the scaler flags (the
// transcoder uses SWS_BICUBIC).
void InitOptions(TFFOptions& options, int swsFlags);
// Leaves the record empty; may be repeated.
void UninitOptions(TFFOptions& options);

// Takes an option by name into the defaults and dictionaries and stores the
// pair. False for a blank name (silently), or, logged and kept in
// LastOptionError, for an unknown name or a refused value.
bool OptDefault(TFFOptions& options, const char* name, const char* value);
// The dictionary half of OptDefault.
bool OptDefaultDict(TFFOptions& options, const char* name, const char* value);

// Applies the stored options that the defaults context knows and whose flags
// contain all of `flags` to the context (a codec or format context), and the
// options that only the context's private object knows to that object. The
// codec is the one that will be opened on a codec context, or null.
void SetContextOpts(TFFOptions& options, void* context, void* defaults, const AVCodec* codec, int flags);
