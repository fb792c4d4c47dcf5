// The player's enumerations, event types and small records.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/picture/bitmap.h"
#include "engine/picture/formatconverter.h"
#include "engine/services/object.h"

namespace vq::player {

// The native id of a host window: an X11 window id, 0 for none.
using HWND = unsigned long;

enum TPlayState : int32_t { psPlay, psPause, psResume, psStep, psStop, psEnd };

// What happens when the play time is reached.
enum TRepeatType : int32_t { rtNone, rtStop, rtLoop, rtPause, rtRewind };

// The SDL drivers a player asks for; the defaults leave SDL's choice (the
// process's own setting).
enum TAudioDriver : int32_t { adDefault, adPulse, adAlsa, adDummy, adDisk };
enum TVideoDriver : int32_t { vdDefault, vdX11, vdDummy };

// The master clock.
enum Tav_sync_type : int32_t { AV_SYNC_AUDIO_MASTER, AV_SYNC_VIDEO_MASTER, AV_SYNC_EXTERNAL_CLOCK };

// Mixing volume, 0..128.
using TAudioVolume = int32_t;
inline constexpr TAudioVolume kMaxAudioVolume = 128;

// Time stamps given to events are microseconds on the file's time line (its
// start is 0).
using TPlayStateEvent = std::function<void(TObject* sender, TPlayState state)>;
using TPositionEvent = std::function<void(TObject* sender, int64_t pts)>;
using TFileOpenEvent = std::function<void(TObject* sender, int64_t duration, int frameWidth, int frameHeight,
                                          int& screenWidth, int& screenHeight)>;
using TAudioHookEvent =
    std::function<void(TObject* sender, int64_t pts, uint8_t* sample, int size, int sampleRate, int channels)>;
using TVideoHookEvent = std::function<void(TObject* sender, TBitmap& bitmap, int64_t pts, bool& update)>;
using TFrameHookEvent =
    std::function<void(TObject* sender, TAVPicture* picture, AVPixelFormat pixFmt, int width, int height, int64_t pts)>;

// A rectangle with exclusive right and bottom edges.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  bool operator==(const TRect&) const = default;
};

}  // namespace vq::player
