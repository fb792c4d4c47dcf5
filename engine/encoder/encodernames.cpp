#include "engine/encoder/encodernames.h"

namespace {

struct TEncoderAlias {
  const char* asked;
  const char* used;
  bool replacement;
};
// No AMR-NB encoder ships with today's libraries; aac takes its place.
constexpr TEncoderAlias kEncoderAliases[] = {
    {"libfaac", "aac", false},           {"mpeg4aac", "aac", false},  {"mp3", "libmp3lame", false},
    {"libopencore_amrnb", "aac", true}, {"libamr_nb", "aac", true},
};

}  // namespace

TEncoderLookup FindEncoderByAskedName(const std::string& name) {
  if (const AVCodec* codec = ff::avcodec.avcodec_find_encoder_by_name(name.c_str())) return {codec, false};
  for (const TEncoderAlias& alias : kEncoderAliases)
    if (name == alias.asked) return {ff::avcodec.avcodec_find_encoder_by_name(alias.used), alias.replacement};
  return {};
}
