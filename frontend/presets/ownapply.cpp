#include "frontend/presets/ownapply.h"

#include <array>
#include <utility>

namespace {

const std::array<std::pair<const char*, const char*>, 2> VideoCodecNames = {{{"h264", "libx264"}, {"xvid", "libxvid"}}};

}  // namespace

void RunOwnApply(TPresetContext& ctx, const TOwnApply& apply) {
  const std::string videoBitrate = FirstWord(SettingsBox(ctx, TSettingsBox::VideoBitrate).Text()) + "000";
  const std::string audioBitrate =
      FirstWord(SettingsBox(ctx, TSettingsBox::AudioBitrate).Text()) + (apply.AudioBitrateInKbps ? "000" : "");
  const std::string sampleRate = FirstWord(SettingsBox(ctx, TSettingsBox::SamplingRate).Text());
  const std::string sizeText = SettingsBox(ctx, TSettingsBox::VideoSize).Text();

  TOutputOptions& options = ctx.OutputOptions;
  options.VideoCodec = LowerAZ(SettingsBox(ctx, TSettingsBox::VideoCodec).Text());
  for (const auto& [from, to] : VideoCodecNames)
    if (options.VideoCodec == from) options.VideoCodec = to;
  options.AudioCodec = apply.AudioCodec;
  options.FrameSize = GetFrameSize(sizeText);
  options.VideoBitrate = StrToInt(videoBitrate);
  options.AudioBitrate = StrToInt(audioBitrate);
  options.AudioSampleRate = StrToInt(sampleRate);
  if (apply.AudioChannels > 0) options.AudioChannels = apply.AudioChannels;
}
