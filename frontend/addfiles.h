// What adding a file shows in its job-list row: the decoder's findings about
// the file turned into the row's texts. Pure functions, apart from the probe.
#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>
#include <string>

#include "engine/decoder/streaminfo.h"

class TProbePort;

// Microseconds as "hh:mm:ss"; hours take more digits past 99.
QString FormatDuration(int64_t ADuration);

// "(*.mp4)" at the end of an output-format text gives "MP4"; empty without "*.".
QString OutputKeyFromFormatText(const QString& formatText);

// What the decoder told about one file.
struct TProbeResult {
  bool Opened = false;
  bool HasVideo = false;
  int32_t Width = -1;
  int32_t Height = -1;
  TAVRational FrameRate{-1, -1};
  int64_t Duration = -1;  // microseconds; -1 when the decoder does not know it
  int32_t Rotation = 0;   // degrees clockwise the pictures are shown turned by
};

// Opens the file with the decoder and reads its first video stream and duration.
// Whatever the probe throws passes through.
TProbeResult ProbeForRow(TProbePort& probe, const std::string& fileName);

// The cells of a row besides its caption.
struct TAddedRowCells {
  QString VideoSize;
  QString FrameRate;
  QString Duration;
  QString Output;
  QString Progress;
};

// A file that did not open has only "Error"; a file without a video stream has
// no size and rate; an unknown or undefined rate (denominator 0) has no rate.
// The size is the one the pictures are shown at: a phone clip held upright by
// a quarter turn shows its height first.
TAddedRowCells AddedRowCells(const TProbeResult& probe, const QString& formatText,
                             const QLocale& locale = QLocale());

// The rate as the locale writes it: up to 15 significant digits, no grouping.
QString FrameRateText(TAVRational rate, const QLocale& locale = QLocale());
