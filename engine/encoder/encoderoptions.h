// The caller's records of one task's input and output files, as the front end
// fills them; the encoder turns them into the job's options.
#pragma once

#include <cstdint>
#include <string>

#include "engine/services/ffbasecomponent.h"

// A time the caller leaves unset. The libraries' own "no time stamp" value
// (AV_NOPTS_VALUE), so a record's time can be handed to them as it is.
constexpr int64_t kNoTime = INT64_MIN;

struct TInputOptions {
  TPathFileName FileName;
  std::string ForceFormat;
  int64_t TimeStart = kNoTime;
  int32_t ProgramID = -1;
  std::string ExtOptions;
  int32_t Tag = 0;
  void* Data = nullptr;
};
using PInputOptions = TInputOptions*;

struct TStreamInfo {
  // Days since 30 December 1899: 0 = now, greater = that local time, less = none
  // (converted for the file in engine/services/metadatatags).
  double TimeStamp = -1.0;
  int32_t Year = -1;
  int32_t Track = -1;
  std::string Title;
  std::string Author;
  std::string Copyright;
  std::string Comment;
  std::string Album;
  std::string Genre;
};

enum TOptionTargetType { ttIgnore, ttVCD, ttSVCD, ttDVD };
enum TOptionNormType { ntAuto, ntPAL, ntNTSC };
using TOptionNormDefault = TOptionNormType;  // ntPAL or ntNTSC

struct TOutputOptions {
  TPathFileName FileName;
  std::string FileExt;
  std::string ForceFormat;
  int32_t PacketSize = -1;
  int32_t MuxRate = -1;
  float MuxDelay = -1.0f;
  float MuxPreload = -1.0f;
  std::string AudioCodec;
  bool DisableAudio = false;
  int32_t AudioVolume = -1;
  int32_t AudioChannels = -1;
  int32_t AudioSampleRate = -1;
  int32_t AudioBitrate = -1;
  int32_t AudioBitRateTolerance = -1;
  std::string AudioLanguage;
  int32_t AudioSyncMethod = 0;
  std::string AudioTag;
  std::string VideoCodec;
  bool DisableVideo = false;
  std::string FrameRate;
  std::string FrameSize;
  std::string FrameAspectRatio;
  int32_t GroupPictureSize = -1;
  int32_t VideoBitrate = -1;
  int32_t VideoMaxRate = -1;
  int32_t VideoMinRate = -1;
  int32_t VideoBitRateTolerance = -1;
  int32_t VideoBufSize = -1;
  int32_t VideoSyncMethod = -1;
  std::string VideoTag;
  std::string VideoFilters;
  std::string VideoLanguage;
  std::string SubtitleCodec;
  bool DisableSubtitle = false;
  std::string SubtitleLanguage;
  std::string DataCodec;
  std::string FilePreset;
  bool InputSync = false;
  bool CopyTimestamp = false;
  int64_t TimeStart = kNoTime;
  int64_t TimeLength = kNoTime;
  TStreamInfo Info;
  TOptionTargetType TargetType = ttIgnore;
  TOptionNormType NormType = ntAuto;
  TOptionNormDefault NormDefault = ntPAL;
  bool AudioHook = false;
  bool VideoInputHook = false;
  bool VideoOutputHook = false;
  int32_t VideoHookBitsPixel = 24;
  bool FrameInputHook = false;
  bool FrameOutputHook = false;
  bool Join = false;
  std::string ExtOptions;
  int32_t Tag = 0;
  void* Data = nullptr;
};
using POutputOptions = TOutputOptions*;

// Reset a record to its defaults.
inline void InitInputOptions(TInputOptions& options) { options = TInputOptions{}; }
inline void InitOutputOptions(TOutputOptions& options) { options = TOutputOptions{}; }
