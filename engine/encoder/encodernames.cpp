#include "engine/encoder/encodernames.h"

namespace {

struct TEncoderAlias {
  const char* asked;
  const char* used;
  bool replacement;
};
// Tried in order, the first the libraries have wins: another spelling of the
// same codec before another codec. AMR-NB comes only with the extra codecs
// package; without it aac takes its place.
constexpr TEncoderAlias kEncoderAliases[] = {
    {"libfaac", "aac", false},
    {"mpeg4aac", "aac", false},
    {"mp3", "libmp3lame", false},
    {"libamr_nb", "libopencore_amrnb", false},
    {"libopencore_amrnb", "aac", true},
    {"libamr_nb", "aac", true},
};

}  // namespace

TEncoderLookup FindEncoderByAskedName(const std::string& name, const THasEncoder& hasEncoder) {
  if (hasEncoder(name)) return {ff::avcodec.avcodec_find_encoder_by_name(name.c_str()), false};
  for (const TEncoderAlias& alias : kEncoderAliases)
    if (name == alias.asked && hasEncoder(alias.used))
      return {ff::avcodec.avcodec_find_encoder_by_name(alias.used), alias.replacement};
  return {};
}

TEncoderLookup FindEncoderByAskedName(const std::string& name) {
  return FindEncoderByAskedName(name, [](const std::string& exact) {
    return ff::avcodec.avcodec_find_encoder_by_name(exact.c_str()) != nullptr;
  });
}
