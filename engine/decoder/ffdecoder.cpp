#include "engine/decoder/ffdecoder.h"

TFFDecoder::TFFDecoder() = default;
TFFDecoder::~TFFDecoder() = default;
