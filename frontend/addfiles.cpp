#include "frontend/addfiles.h"

#include "frontend/probeport.h"

QString FormatDuration(int64_t ADuration) {
  // Whole seconds, truncated toward zero: 59.9 s still reads 00:00:59.
  const int64_t seconds = ADuration / 1000000;
  const uint64_t magnitude = seconds < 0 ? 0 - uint64_t(seconds) : uint64_t(seconds);
  const unsigned long long hours = magnitude / 60 / 60;
  const unsigned long long minutes = (magnitude / 60) % 60;
  const unsigned long long rest = magnitude % 60;
  return QString::asprintf("%s%.2llu:%.2llu:%.2llu", seconds < 0 ? "-" : "", hours, minutes, rest);
}

QString OutputKeyFromFormatText(const QString& formatText) {
  const QString text = formatText.trimmed();
  const int start = text.indexOf(QStringLiteral("*."));
  if (start < 0) return {};
  const int end = text.indexOf(QLatin1Char(')'), start);
  return text.mid(start + 2, end < 0 ? -1 : end - start - 2).toUpper();
}

TProbeResult ProbeForRow(TProbePort& probe, const std::string& fileName) {
  TProbeResult result;
  result.Opened = probe.LoadFile(fileName);
  if (!result.Opened) return result;
  const int videoIndex = probe.FirstVideoStreamIndex();
  if (videoIndex >= 0) {
    const TVideoStreamInfo info = probe.GetVideoStreamInfo(videoIndex);
    result.HasVideo = true;
    result.Width = info.Width;
    result.Height = info.Height;
    result.FrameRate = info.FrameRate;
    result.Rotation = info.Rotation;
  }
  result.Duration = probe.FileDuration();
  return result;
}

QString FrameRateText(TAVRational rate, const QLocale& locale) {
  // A record the decoder could not fill keeps -1/-1, which must not read "1".
  if (rate.den <= 0 || rate.num < 0) return {};
  QLocale plain = locale;
  plain.setNumberOptions(plain.numberOptions() | QLocale::OmitGroupSeparator);
  return plain.toString(double(rate.num) / double(rate.den), 'g', 15);
}

TAddedRowCells AddedRowCells(const TProbeResult& probe, const QString& formatText, const QLocale& locale) {
  TAddedRowCells cells;
  if (!probe.Opened) {
    cells.Progress = QStringLiteral("Error");
    return cells;
  }
  if (probe.HasVideo && probe.Width >= 0 && probe.Height >= 0) {
    const bool turned = probe.Rotation % 180 != 0;
    cells.VideoSize =
        QStringLiteral("%1x%2").arg(turned ? probe.Height : probe.Width).arg(turned ? probe.Width : probe.Height);
  }
  if (probe.HasVideo) cells.FrameRate = FrameRateText(probe.FrameRate, locale);
  if (probe.Duration >= 0) cells.Duration = FormatDuration(probe.Duration);
  cells.Output = OutputKeyFromFormatText(formatText);
  return cells;
}
