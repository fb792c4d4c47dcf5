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
  void Adjust(AVFrame* picture, int brightness, int contrast) override {
    // Integer division toward zero and an arithmetic shift, as the values
    // were always computed.
    const int c = ((contrast + 100) * 65536) / 100;
    const int b = ((brightness + 100) * 511) / 200 - 128 - (c >> 9);
    std::array<uint8_t, 256> map;
    for (int p = 0; p < 256; ++p) map[size_t(p)] = uint8_t(std::clamp(((p * c) >> 16) + b, 0, 255));
    for (int y = 0; y < picture->height; ++y) {
      uint8_t* row = picture->data[0] + ptrdiff_t(y) * picture->linesize[0];
      for (int x = 0; x < picture->width; ++x) row[x] = map[row[x]];
    }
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
