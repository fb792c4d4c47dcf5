#include "engine/binding/ffapi.h"

namespace ff {

AvUtilTable avutil;
SwResampleTable swresample;
SwScaleTable swscale;
AvCodecTable avcodec;
AvFormatTable avformat;
AvFilterTable avfilter;
AvDeviceTable avdevice;

}  // namespace ff
