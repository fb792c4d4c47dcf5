// The frame rates encoders without a list of their own still refuse: each
// such encoder's bounds, and the nearest rate within them.
#pragma once

#include <string>

extern "C" {
#include <libavutil/rational.h>
}

// The rate nearest to `rate` that the encoder (the library's name) opens
// with; `rate` itself when the encoder holds it or has no bounds here.
AVRational FrameRateEncoderHolds(const std::string& encoder, AVRational rate);
