// "nativeeq": brightness and contrast of the luma plane.
#include <algorithm>
#include <array>

#include "engine/filters/equalizer.h"
#include "engine/filters/ownfilters.h"
#include "engine/services/registries.h"

namespace {

class TEqStage final : public TEqualizerStage {
 public:
  TEqStage() : TEqualizerStage("nativeeq", "brightness", "contrast") {}

 protected:
  void Adjust(const AVFrame* in, AVFrame* out, int brightness, int contrast) override {
    // Integer division toward zero and an arithmetic shift, as the values
    // were always computed.
    const int c = ((contrast + 100) * 65536) / 100;
    const int b = ((brightness + 100) * 511) / 200 - 128 - (c >> 9);
    std::array<uint8_t, 256> map;
    for (int p = 0; p < 256; ++p) map[size_t(p)] = uint8_t(std::clamp(((p * c) >> 16) + b, 0, 255));
    for (int y = 0; y < in->height; ++y) {
      const uint8_t* from = in->data[0] + ptrdiff_t(y) * in->linesize[0];
      uint8_t* to = out->data[0] + ptrdiff_t(y) * out->linesize[0];
      for (int x = 0; x < in->width; ++x) to[x] = map[from[x]];
    }
    // The chroma planes pass unchanged.
    const int rows = AV_CEIL_RSHIFT(in->height, vsub_);
    const int samples = AV_CEIL_RSHIFT(in->width, hsub_);
    for (int plane = 1; plane < 3; ++plane) CopyPlane(in, out, plane, samples, rows);
  }
};

std::unique_ptr<TFrameStage> MakeEq() {
  return std::make_unique<TEqStage>();
}

}  // namespace

void RegisterEqFilter() {
  static const TFrameStageFactory factory{MakeEq};
  RegisterFilter(TRegisteredFilter{"nativeeq", "Software video equalizer(brightness and contrast)", &factory});
}
