// "rotate": turns the picture by whole degrees (45 when none are given); the
// frame grows to hold the turned picture, the corners it leaves are black,
// and the pixel aspect turns with it.
//
// Each output sample maps its centre back into the input, so right angles are
// exact permutations and 0 degrees is an exact copy.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/filters/framestage.h"
#include "engine/filters/ownfilters.h"
#include "engine/job/optionparsers.h"
#include "engine/services/registries.h"

namespace {

const std::vector<AVPixelFormat> kRotateFormats = {
    AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV411P, AV_PIX_FMT_YUV410P,
    AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUVJ440P};

constexpr uint8_t kBackColor[3] = {16, 128, 128};

float Max0(float x) {
  return std::max(0.0f, x);
}

class TRotateStage final : public TFrameStage {
 public:
  TRotateStage() : TFrameStage("rotate") {}

  int Init(const std::string& args) override {
    angle_ = 45;
    if (args.empty()) return 0;
    const std::optional<int32_t> angle = ParseInt32(args);
    if (!angle) {
      Log(AV_LOG_ERROR, "failed to parsing parameters: %s\n", ("'" + args + "' is not a valid integer value").c_str());
      return -1;
    }
    angle_ = *angle;
    return 0;
  }

  const std::vector<AVPixelFormat>& Formats() const override { return kRotateFormats; }

 protected:
  int ConfigureProps(const TStageProps& in, TStageProps& out) override {
    ChromaShifts(in.format, &hsub_, &vsub_);
    const long double radians = angle_ * std::numbers::pi_v<long double> / 180;
    sinx_ = float(std::sin(radians));
    cosx_ = float(std::cos(radians));
    const float w = float(in.width);
    const float h = float(in.height);
    transx_ = Max0(h * sinx_) + Max0(-w * cosx_);
    transy_ = Max0(-h * cosx_) + Max0(-w * sinx_);
    out.width = int(std::floor(transx_ + Max0(w * cosx_) + Max0(-h * sinx_)));
    out.height = int(std::floor(transy_ + Max0(w * sinx_) + Max0(h * cosx_)));
    if (out.width <= 0 || out.height <= 0) return AVERROR(EINVAL);
    out.sampleAspect = TurnedAspect(in.sampleAspect);
    return 0;
  }

  int FilterFrame(AVFrame* in, AVFrame* out) override {
    const int ret = NewOutputBuffer(out, in);
    if (ret < 0) return ret;
    out->sample_aspect_ratio = TurnedAspect(in->sample_aspect_ratio);
    for (int plane = 0; plane < 3; ++plane) Turn(in, out, plane);
    return 0;
  }

 private:
  // Every sample of one plane from the input sample under its centre, in
  // luma coordinates; outside the input the background.
  void Turn(const AVFrame* in, AVFrame* out, int plane) const {
    const int hs = plane ? hsub_ : 0;
    const int vs = plane ? vsub_ : 0;
    const int rows = AV_CEIL_RSHIFT(out->height, vs);
    const int columns = AV_CEIL_RSHIFT(out->width, hs);
    const int inWidth = in->width;
    const int inHeight = in->height;
    const double sinx = sinx_;
    const double cosx = cosx_;
    const double stepY = double(1 << vs);
    const double stepX = double(1 << hs);
    const uint8_t* source = in->data[plane];
    const int sourceStride = in->linesize[plane];
    for (int i = 0; i < rows; ++i) {
      uint8_t* row = out->data[plane] + ptrdiff_t(i) * out->linesize[plane];
      const double a = (i + 0.5) * stepY - transy_;
      for (int j = 0; j < columns; ++j) {
        const double b = (j + 0.5) * stepX - transx_;
        const double x = std::floor(a * sinx + b * cosx);
        const double y = std::floor(a * cosx - b * sinx);
        if (x >= 0 && x < inWidth && y >= 0 && y < inHeight)
          row[j] = source[ptrdiff_t(int(y) >> vs) * sourceStride + (int(x) >> hs)];
        else
          row[j] = kBackColor[plane];
      }
    }
  }

  // The pixel aspect turns with the picture; a half or whole turn leaves
  // the pixels' shape as it was.
  AVRational TurnedAspect(AVRational aspect) const {
    if (aspect.num == 0 || angle_ % 180 == 0) return aspect;
    return AVRational{aspect.den, aspect.num};
  }

  int angle_ = 45;
  int hsub_ = 0;
  int vsub_ = 0;
  float transx_ = 0;
  float transy_ = 0;
  float sinx_ = 0;
  float cosx_ = 1;
};

std::unique_ptr<TFrameStage> MakeRotate() {
  return std::make_unique<TRotateStage>();
}

}  // namespace

void RegisterRotateFilter() {
  static const TFrameStageFactory factory{MakeRotate};
  RegisterFilter(TRegisteredFilter{"rotate", "", &factory});
}
