// "nativehue": hue rotation and saturation of the chroma planes.
#include <cmath>
#include <numbers>

#include "engine/filters/equalizer.h"
#include "engine/filters/ownfilters.h"
#include "engine/services/registries.h"

namespace {

// 8421376 is 128.5 in 16.16: the offset back to unsigned, rounded.
constexpr int kChromaOffset = 8421376;

uint8_t Clip(int value) {
  // Bits 8 or 9 set: out of range, to the end on its side.
  if (value & 0x300) return value > 0 ? 255 : 0;
  return uint8_t(value);
}

class THueStage final : public TEqualizerStage {
 public:
  THueStage() : TEqualizerStage("nativehue", "hue", "saturation") {}

 protected:
  void Adjust(const AVFrame* in, AVFrame* out, int hue, int saturation) override {
    const long double angle = hue * std::numbers::pi_v<long double> / 100;
    const long double gain = 65536.0L * (saturation + 100) / 100;
    const int s = int(std::floor(std::sin(angle) * gain + 0.5L));
    const int k = int(std::floor(std::cos(angle) * gain + 0.5L));
    // The luma plane passes unchanged.
    CopyPlane(in, out, 0, in->width, in->height);
    // Odd sizes have a last chroma row and column of their own.
    const int rows = AV_CEIL_RSHIFT(in->height, vsub_);
    const int samples = AV_CEIL_RSHIFT(in->width, hsub_);
    for (int y = 0; y < rows; ++y) {
      const uint8_t* ufrom = in->data[1] + ptrdiff_t(y) * in->linesize[1];
      const uint8_t* vfrom = in->data[2] + ptrdiff_t(y) * in->linesize[2];
      uint8_t* uto = out->data[1] + ptrdiff_t(y) * out->linesize[1];
      uint8_t* vto = out->data[2] + ptrdiff_t(y) * out->linesize[2];
      for (int x = 0; x < samples; ++x) {
        const int u = ufrom[x] - 128;
        const int v = vfrom[x] - 128;
        uto[x] = Clip((k * u - s * v + kChromaOffset) >> 16);
        vto[x] = Clip((s * u + k * v + kChromaOffset) >> 16);
      }
    }
  }
};

std::unique_ptr<TFrameStage> MakeHue() {
  return std::make_unique<THueStage>();
}

}  // namespace

void RegisterHueFilter() {
  static const TFrameStageFactory factory{MakeHue};
  RegisterFilter(TRegisteredFilter{"nativehue", "Software video equalizer(hue and saturation)", &factory});
}
