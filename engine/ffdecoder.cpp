#include "engine/ffdecoder.h"

TFFDecoder::TFFDecoder() = default;
TFFDecoder::~TFFDecoder() = default;
