// The decoder's information half: opens one media file (or adopts a format
// context someone else opened) and answers questions about its format,
// streams, times, picture and sound.
//
// A decoder is used from one thread at a time. An adopted context still
// belongs to its owner (the player's read thread, a running task): the
// information calls only read it, but they are not safe against the owner
// changing it meanwhile, so callers must not run them concurrently with it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/binding/ffload.h"
#include "engine/decoder/streaminfo.h"
#include "engine/services/ffbasecomponent.h"

struct AVFormatContext;
struct AVStream;

class TCustomDecoder : public TFFBaseComponent {
 public:
  // The libraries the decoder needs.
  static constexpr TLibraries kLibraries{avCodec, avFormat, avUtil, swScale, swResample, myUtil};

  TCustomDecoder();
  // Closes the file. A derived class that overrides CloseFile closes in its own destructor.
  ~TCustomDecoder() override;
  TCustomDecoder(const TCustomDecoder&) = delete;
  TCustomDecoder& operator=(const TCustomDecoder&) = delete;

  std::string ComponentName() const override { return "CustomDecoder"; }

  // Sets the loader's library folder and loads the decoder's set; false with
  // the loader's text in LastErrMsg.
  bool LoadAVLib(const TPathFileName& path);
  bool AVLibLoaded() const;
  // Unloads the set for every user of the loader (it counts no references).
  void UnloadAVLib();

  // Opens the file; formatName empty lets the library detect the format.
  // Throws EEngineError when the libraries are not loaded.
  bool LoadFile(const TPathFileName& fileName, const std::string& formatName = "");
  virtual void CloseFile();
  AVFormatContext* FileHandle() const { return handle_; }
  // Adopts a context without owning it; nullptr releases it unclosed.
  // Throws EEngineError when the libraries are not loaded.
  virtual void SetFileHandle(AVFormatContext* handle);
  virtual void UpdateFileInfo();

  bool TriggerEventInMainThread() const { return triggerEventInMainThread_; }
  void SetTriggerEventInMainThread(bool value) { triggerEventInMainThread_ = value; }
  const TBeforeFindStreamInfoEvent& OnBeforeFindStreamInfo() const { return onBeforeFindStreamInfo_; }
  void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent handler) { onBeforeFindStreamInfo_ = std::move(handler); }

  // Information. None of these throws: a failure is logged, kept in
  // LastErrMsg, and gives the empty or -1 value.
  std::string FileName();
  std::string FormatName();
  std::string FormatLongName();
  TFileStreamInfo FileStreamInfo();
  // The file described in lines ended by CR LF: name, format, size, times,
  // bit rate, creation time, metadata, chapters, programs with their
  // streams, then the other streams. Adopted contexts too.
  std::string FileInfoText();
  // A negative index asks for the first stream of the kind.
  TVideoStreamInfo GetVideoStreamInfo(int streamIndex);
  TAudioStreamInfo GetAudioStreamInfo(int streamIndex);
  TSubtitleStreamInfo GetSubtitleStreamInfo(int streamIndex);
  TVideoStreamInfo FirstVideoStreamInfo() { return GetVideoStreamInfo(-1); }
  TAudioStreamInfo FirstAudioStreamInfo() { return GetAudioStreamInfo(-1); }
  TSubtitleStreamInfo FirstSubtitleStreamInfo() { return GetSubtitleStreamInfo(-1); }
  bool IsVideoStream(int streamIndex);
  bool IsAudioStream(int streamIndex);
  bool IsSubtitleStream(int streamIndex);

  const std::string& ForceFormat() const { return forceFormat_; }
  int64_t FileSize() const { return fileSize_; }
  int32_t StreamCount() const { return streamCount_; }
  int32_t ProgramCount() const { return programCount_; }
  int32_t AudioStreamCount() const { return audioStreamCount_; }
  int32_t VideoStreamCount() const { return videoStreamCount_; }
  int32_t SubtitleStreamCount() const { return subtitleStreamCount_; }
  int32_t FirstAudioStreamIndex() const { return firstAudioStreamIndex_; }
  int32_t FirstVideoStreamIndex() const { return firstVideoStreamIndex_; }
  int32_t FirstSubtitleStreamIndex() const { return firstSubtitleStreamIndex_; }
  const std::string& LastErrMsg() const { return lastErrMsg_; }

 protected:
  // Throws EEngineError naming the first missing library.
  void CheckLibsLoaded() const;
  // Logs msg at the library level's log level with this decoder as sender and keeps it.
  void DoErrLog(int avLevel, const std::string& msg);
  void DoBeforeFindStreamInfo();
  bool OwnHandle() const { return ownHandle_; }

 private:
  // What the code keeps per kind of stream: video, audio and subtitle.
  struct StreamKind {
    int mediaType;  // AVMediaType
    const char* name;
    int32_t TCustomDecoder::*count;
    int32_t TCustomDecoder::*firstIndex;
  };
  static const StreamKind kStreamKinds[3];
  static const StreamKind& kVideoKind;
  static const StreamKind& kAudioKind;
  static const StreamKind& kSubtitleKind;

  bool RequireFile();
  bool IsStreamOfKind(int streamIndex, const StreamKind& kind);
  // The stream a Get...StreamInfo call asks for, or nullptr after logging why not.
  const AVStream* SelectStream(int streamIndex, const StreamKind& kind);

  AVFormatContext* handle_ = nullptr;
  bool ownHandle_ = false;
  std::string fileName_;  // as the caller gave it, for a file this decoder opened
  std::string lastErrMsg_;
  std::string forceFormat_;
  int64_t fileSize_ = -1;
  int32_t streamCount_ = -1;
  int32_t programCount_ = -1;
  int32_t audioStreamCount_ = -1;
  int32_t videoStreamCount_ = -1;
  int32_t subtitleStreamCount_ = -1;
  int32_t firstAudioStreamIndex_ = -1;
  int32_t firstVideoStreamIndex_ = -1;
  int32_t firstSubtitleStreamIndex_ = -1;
  bool triggerEventInMainThread_ = true;
  TBeforeFindStreamInfoEvent onBeforeFindStreamInfo_;
};
