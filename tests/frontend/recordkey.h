// Every field of an output record in one text: two records alike here
// convert alike.
#pragma once

#include <sstream>
#include <string>

#include "engine/encoder/encoderoptions.h"

inline std::string RecordKey(const TOutputOptions& r) {
  std::ostringstream key;
  key << r.FileExt << '|' << r.ForceFormat << '|' << r.PacketSize << '|' << r.MuxRate << '|' << r.MuxDelay << '|'
      << r.MuxPreload << '|' << r.AudioCodec << '|' << r.DisableAudio << '|' << r.AudioVolume << '|' << r.AudioChannels
      << '|' << r.AudioSampleRate << '|' << r.AudioBitrate << '|' << r.AudioBitRateTolerance << '|' << r.AudioLanguage
      << '|' << r.AudioSyncMethod << '|' << r.AudioTag << '|' << r.VideoCodec << '|' << r.DisableVideo << '|'
      << r.FrameRate << '|' << r.FrameSize << '|' << r.FrameAspectRatio << '|' << r.GroupPictureSize << '|'
      << r.VideoBitrate << '|' << r.VideoMaxRate << '|' << r.VideoMinRate << '|' << r.VideoBitRateTolerance << '|'
      << r.VideoBufSize << '|' << r.VideoSyncMethod << '|' << r.VideoTag << '|' << r.VideoFilters << '|'
      << r.VideoLanguage << '|' << r.SubtitleCodec << '|' << r.DisableSubtitle << '|' << r.DataCodec << '|'
      << r.FilePreset << '|' << r.InputSync << '|' << r.CopyTimestamp << '|' << r.TimeStart << '|' << r.TimeLength
      << '|' << int(r.TargetType) << '|' << int(r.NormType) << '|' << int(r.NormDefault) << '|' << r.Join << '|'
      << r.ExtOptions;
  return key.str();
}
