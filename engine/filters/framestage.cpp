#include "engine/filters/framestage.h"

#include <cstdarg>
#include <cstdio>

#include "engine/services/registries.h"

namespace {

const char* StageItemName(void* context) {
  return (*static_cast<const AVClass**>(context))->class_name;
}

bool SameGeometry(const AVFrame* frame, const TStageProps& props) {
  return frame->width == props.width && frame->height == props.height && frame->format == props.format;
}

}  // namespace

TFrameStage::TFrameStage(const char* name) {
  class_.class_name = name;
  class_.item_name = StageItemName;
  class_.version = LIBAVUTIL_VERSION_INT;
}

int TFrameStage::Configure(const TStageProps& in, TStageProps* out) {
  TStageProps result = in;
  const int ret = ConfigureProps(in, result);
  if (ret < 0) return ret;
  in_ = in;
  out_ = result;
  configured_ = true;
  if (out) *out = result;
  return 0;
}

int TFrameStage::Filter(AVFrame* in, AVFrame* out) {
  if (!in || !out) return AVERROR(EINVAL);
  if (!configured_ || !SameGeometry(in, in_)) {
    TStageProps props = in_;
    props.width = in->width;
    props.height = in->height;
    props.format = AVPixelFormat(in->format);
    if (configured_)
      Log(AV_LOG_VERBOSE, "picture changed to %dx%d %s, configuring again\n", props.width, props.height,
          ff::avutil.av_get_pix_fmt_name(props.format) ? ff::avutil.av_get_pix_fmt_name(props.format) : "?");
    // A picture in a format the stage cannot read would be read past its planes.
    bool known = false;
    for (AVPixelFormat format : Formats()) known |= format == props.format;
    if (!known) {
      Log(AV_LOG_ERROR, "pixel format %d is not one this filter takes\n", int(props.format));
      ff::avutil.av_frame_unref(in);
      return AVERROR(EINVAL);
    }
    const int ret = Configure(props, nullptr);
    if (ret < 0) {
      ff::avutil.av_frame_unref(in);
      return ret;
    }
  }
  const int ret = FilterFrame(in, out);
  ff::avutil.av_frame_unref(in);
  if (ret < 0) ff::avutil.av_frame_unref(out);
  return ret;
}

int TFrameStage::NewOutputBuffer(AVFrame* out, const AVFrame* from) {
  ff::avutil.av_frame_unref(out);
  out->width = out_.width;
  out->height = out_.height;
  out->format = out_.format;
  int ret = allocator_ ? allocator_(out) : pool_.Get(out);
  if (ret >= 0 && from) ret = ff::avutil.av_frame_copy_props(out, from);
  if (ret < 0) ff::avutil.av_frame_unref(out);
  return ret;
}

void TFrameStage::Log(int level, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ff::avutil.av_log(&logContext_, level, "%s", text);
}

const TFrameStageFactory* FindFrameStage(const std::string& name) {
  const std::optional<TRegisteredFilter> entry = FindRegisteredFilter(name);
  return entry ? static_cast<const TFrameStageFactory*>(entry->stage) : nullptr;
}

void ChromaShifts(AVPixelFormat format, int* hsub, int* vsub) {
  *hsub = *vsub = 0;
  if (ff::avutil.av_pix_fmt_get_chroma_sub_sample(format, hsub, vsub) < 0) *hsub = *vsub = 0;
}
