// Delivery formats: one option that sets the container, codecs, picture,
// rates, buffers and muxing of a video disc or DV file for a television norm.
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "engine/job/ffmpegjob.h"
#include "engine/job/streamsupport.h"
#include "engine/services/fflog.h"

namespace {

enum TNorm { nmPAL, nmNTSC, nmFILM };
const char* const kNormFrameRates[] = {"25", "30000/1001", "24000/1001"};

// How one setting of a target reaches the job.
enum class TStep {
  Option,     // the option language's handler or field of that name
  Default,    // the generic setter, rate options on their own media type
  FrameRate,  // the norm's frame rate
  Stereo,     // a mono choice becomes stereo, others stay
  Aspect,     // the ratio when none was chosen, said in the log
  // As Aspect, but the disc's ratio nearer the shape of the video stream the
  // output is made from, chosen once the streams are mapped; the ratio given
  // stands when there is no video input or that stream's shape tells nothing
  // (a cover's never does).
  ShapeAspect,
};

// name, then the value for PAL and the value for the other norms.
struct TSetting {
  TStep step;
  const char* name;
  const char* pal;
  const char* other;
};

constexpr TSetting Same(TStep step, const char* name, const char* value) {
  return {step, name, value, value};
}

// Each target's settings in the order they are applied. A refused default is
// logged and the target goes on.
const TSetting kVCD[] = {
    Same(TStep::Option, "vcodec", "mpeg1video"),
    Same(TStep::Option, "acodec", "mp2"),
    Same(TStep::Option, "f", "vcd"),
    {TStep::Option, "s", "352x288", "352x240"},
    Same(TStep::FrameRate, "r", ""),
    {TStep::Default, "g", "15", "18"},
    Same(TStep::Default, "b", "1150000"),
    Same(TStep::Default, "maxrate", "1150000"),
    Same(TStep::Default, "minrate", "1150000"),
    Same(TStep::Default, "bufsize", "327680"),
    Same(TStep::Default, "ab", "224000"),
    Same(TStep::Option, "ar", "44100"),
    Same(TStep::Option, "ac", "2"),
    Same(TStep::Default, "packetsize", "2324"),
    Same(TStep::Default, "muxrate", "1411200"),
    Same(TStep::Option, "muxpreload", "0.44"),
    Same(TStep::Aspect, "aspect", "4:3"),
};

// Today's encoders keep room for the scan offsets through a private option
// of the MPEG-2 encoder instead of a codec flag.
const TSetting kSVCD[] = {
    Same(TStep::Option, "vcodec", "mpeg2video"),
    Same(TStep::Option, "acodec", "mp2"),
    Same(TStep::Option, "f", "svcd"),
    {TStep::Option, "s", "480x576", "480x480"},
    Same(TStep::FrameRate, "r", ""),
    Same(TStep::Option, "pix_fmt", "yuv420p"),
    {TStep::Default, "g", "15", "18"},
    Same(TStep::Default, "b", "2040000"),
    Same(TStep::Default, "maxrate", "2516000"),
    Same(TStep::Default, "minrate", "0"),
    Same(TStep::Default, "bufsize", "1835008"),
    Same(TStep::Default, "scan_offset", "1"),
    Same(TStep::Default, "ab", "224000"),
    Same(TStep::Option, "ar", "44100"),
    Same(TStep::Default, "packetsize", "2324"),
    Same(TStep::Stereo, "ac", "2"),
    Same(TStep::ShapeAspect, "aspect", "4:3"),
};

const TSetting kDVD[] = {
    Same(TStep::Option, "vcodec", "mpeg2video"),
    Same(TStep::Option, "acodec", "ac3"),
    Same(TStep::Option, "f", "dvd"),
    {TStep::Option, "s", "720x576", "720x480"},
    Same(TStep::FrameRate, "r", ""),
    Same(TStep::Option, "pix_fmt", "yuv420p"),
    {TStep::Default, "g", "15", "18"},
    Same(TStep::Default, "b", "6000000"),
    Same(TStep::Default, "maxrate", "9000000"),
    Same(TStep::Default, "minrate", "0"),
    Same(TStep::Default, "bufsize", "1835008"),
    Same(TStep::Default, "packetsize", "2048"),
    Same(TStep::Default, "muxrate", "10080000"),
    Same(TStep::Default, "ab", "448000"),
    Same(TStep::Option, "ar", "48000"),
    Same(TStep::Stereo, "ac", "2"),
    Same(TStep::ShapeAspect, "aspect", "16:9"),
};

const TSetting kDV[] = {
    Same(TStep::Option, "f", "dv"),
    {TStep::Option, "s", "720x576", "720x480"},
    {TStep::Option, "pix_fmt", "yuv420p", "yuv411p"},
    Same(TStep::FrameRate, "r", ""),
    Same(TStep::Option, "ar", "48000"),
    Same(TStep::Option, "ac", "2"),
};

const TSetting kDV50[] = {
    Same(TStep::Option, "f", "dv"),
    {TStep::Option, "s", "720x576", "720x480"},
    Same(TStep::Option, "pix_fmt", "yuv422p"),
    Same(TStep::FrameRate, "r", ""),
    Same(TStep::Option, "ar", "48000"),
    Same(TStep::Option, "ac", "2"),
};

struct TTarget {
  const char* type;
  const TSetting* begin;
  const TSetting* end;
};
template <size_t N>
constexpr TTarget Target(const char* type, const TSetting (&settings)[N]) {
  return {type, settings, settings + N};
}
const TTarget kTargets[] = {
    Target("vcd", kVCD), Target("svcd", kSVCD), Target("dvd", kDVD), Target("dv", kDV), Target("dv50", kDV50),
};

// A rate in thousandths of a frame a second, 0 for a rate that is none.
int64_t Millirate(AVRational rate) {
  if (rate.num == 0 || rate.den == 0) return 0;
  return std::llround(double(rate.num) * 1000.0 / double(rate.den));
}

// A norm told by a frame rate, if any.
bool NormOfRate(int64_t millirate, bool doubled, TNorm& norm) {
  if (millirate == 25000 || (doubled && millirate == 50000)) {
    norm = nmPAL;
    return true;
  }
  if (millirate == 29970 || millirate == 23976 || (doubled && millirate == 59940)) {
    norm = nmNTSC;
    return true;
  }
  return false;
}

// Of the two ratios a disc can flag, the nearer to a shape, measured as a
// ratio (a shape as far above one as below the other is halfway).
const char* NearerDiscAspect(double shape) {
  const double to43 = std::fabs(std::log(shape * 3 / 4));
  const double to169 = std::fabs(std::log(shape * 9 / 16));
  return to43 <= to169 ? "4:3" : "16:9";
}

// A disc ratio ("4:3", "16:9") as the option "aspect" stores it.
float RatioOf(const std::string& ratio) {
  int x = 0;
  int y = 0;
  return std::sscanf(ratio.c_str(), "%d:%d", &x, &y) == 2 && y > 0 ? float(double(x) / y) : 0.0f;
}

}  // namespace

bool TCustomFFmpeg::HasVideoInput() const {
  for (int f = 0; f < Fnb_input_files; ++f) {
    const AVFormatContext* ic = Finput_files[size_t(f)] ? Finput_files[size_t(f)]->ctx : nullptr;
    for (unsigned i = 0; ic && i < ic->nb_streams; ++i)
      if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return true;
  }
  return false;
}

void TCustomFFmpeg::ChooseDiscAspect(TAVOutputStream& ost, const TAVInputStream& ist) {
  const std::string given = std::exchange(ost.unasked_disc_aspect, std::string());
  if (ost.frame_aspect_ratio != 0) return;  // asked after the target
  // A join clone encodes on its owner's settings.
  if (ost.owner) {
    ost.frame_aspect_ratio = ost.owner->frame_aspect_ratio;
    return;
  }
  // A cover's shape is the artwork's, nothing the disc's picture should keep.
  const bool cover = ist.st->disposition & AV_DISPOSITION_ATTACHED_PIC;
  const double shape = cover ? 0 : streamsupport::SourceShownShape(ist);
  const std::string ratio = shape > 0 ? NearerDiscAspect(shape) : given;
  FFLogger().Log(this, llInfo, "Assuming " + ratio + " for aspect ratio");
  ost.frame_aspect_ratio = RatioOf(ratio);
}

void TCustomFFmpeg::SetTargetText(const std::string& value) {
  static const char* const kPrefixes[] = {"pal", "ntsc", "film"};
  const size_t first = value.find_first_not_of(" \t\r\n");
  const std::string text =
      first == std::string::npos ? "" : value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
  for (const char* norm : kPrefixes) {
    const std::string prefix = std::string(norm) + "-";
    if (text.compare(0, prefix.size(), prefix) == 0) {
      SetTarget(text.substr(prefix.size()), norm, "ntsc");
      return;
    }
  }
  SetTarget(text, "auto", "ntsc");
}

void TCustomFFmpeg::SetTarget(const std::string& type, const std::string& norm, const std::string& defaultNorm) {
  TNorm chosen = nmPAL;
  if (norm == "pal") {
    chosen = nmPAL;
  } else if (norm == "ntsc") {
    chosen = nmNTSC;
  } else if (norm == "film") {
    chosen = nmFILM;
  } else {
    // Today's decoders tick twice a frame for many inputs, so the inputs'
    // norm is told by their frame rate; field rates count too.
    bool known = NormOfRate(Millirate(Fframe_rate), false, chosen);
    for (int f = 0; !known && f < Fnb_input_files; ++f) {
      const AVFormatContext* ic = Finput_files[size_t(f)] ? Finput_files[size_t(f)]->ctx : nullptr;
      for (unsigned i = 0; !known && ic && i < ic->nb_streams; ++i) {
        const AVStream* st = ic->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        const AVRational rate =
            st->avg_frame_rate.num && st->avg_frame_rate.den ? st->avg_frame_rate : st->r_frame_rate;
        known = NormOfRate(Millirate(rate), true, chosen);
      }
    }
    if (!known) chosen = defaultNorm == "film" ? nmFILM : defaultNorm == "ntsc" ? nmNTSC : nmPAL;
    if (Fverbose > 0) FFLogger().LogFmt(this, llVerbose, "Assuming %s for target.", chosen == nmPAL ? "PAL" : "NTSC");
  }

  const TTarget* target = nullptr;
  for (const TTarget& known : kTargets)
    if (type == known.type) target = &known;
  if (!target) throw FFmpegException("Unknown target type");

  for (const TSetting* setting = target->begin; setting != target->end; ++setting) {
    const std::string value = chosen == nmPAL ? setting->pal : setting->other;
    switch (setting->step) {
      case TStep::Option:
        SetExtOption(setting->name, value);
        break;
      case TStep::Default:
        SetRoutedDefault(setting->name, value);
        break;
      case TStep::FrameRate:
        SetFrameRate(kNormFrameRates[chosen]);
        break;
      case TStep::Stereo:
        if (Faudio_channels == 1) Faudio_channels = 2;
        break;
      case TStep::Aspect:
      case TStep::ShapeAspect:
        if (Fframe_aspect_ratio != 0) break;
        // Which video stream the disc is made from ("map", the default
        // track) is known once the streams are mapped.
        if (setting->step == TStep::ShapeAspect && HasVideoInput()) {
          Funasked_disc_aspect = value;
          break;
        }
        FFLogger().Log(this, llInfo, "Assuming " + value + " for aspect ratio");
        SetAspect(value);
        break;
    }
  }
}
