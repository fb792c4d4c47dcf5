// The decoder component: the information half of TCustomDecoder, which
// decoding, seeking and picture output extend.
#pragma once

#include "engine/decoder/customdecoder.h"

class TFFDecoder : public TCustomDecoder {
 public:
  TFFDecoder();
  ~TFFDecoder() override;

  std::string ComponentName() const override { return "FFDecoder"; }
};
