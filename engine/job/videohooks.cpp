// What a job's owner sees of the pictures: on the input side every decoded
// picture (deinterlaced, the frame hook, then the video hook or the plug-ins),
// on the output side every picture about to be encoded (the video hook, then
// the frame hook), and a preview at most once per PreviewInterval.
//
// A hook never writes into a picture that someone else may still read: the
// decoder predicts later pictures from its own frames and an encoder may keep
// a reference to what it was sent. So a hook works on a fresh copy, which
// then takes the picture's place. With nothing switched on nothing is copied.
#include <exception>

#include "engine/hooks/previewer.h"
#include "engine/job/ffmpegjob.h"
#include "engine/job/transcodeutil.h"
#include "engine/picture/deinterlace.h"
#include "engine/services/fflog.h"

namespace {

// A frame of the same size and format with its own planes and the same
// properties, the planes not filled; null when there is no memory for it.
bool AllocateLike(AVFrame* target, const AVFrame* source) {
  target->format = source->format;
  target->width = source->width;
  target->height = source->height;
  return ff::avutil.av_frame_get_buffer(target, 0) >= 0 && ff::avutil.av_frame_copy_props(target, source) >= 0;
}

// The text of what a handler threw.
std::string ExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

void TCustomFFmpeg::FireFrameHook(const TFrameHookEvent& event, const AVFrame* picture, int frameNumber, int64_t time) {
  try {
    event(this, PictureOf(picture), AVPixelFormat(picture->format), frameNumber, picture->width, picture->height, time);
  } catch (...) {
    FFLogger().Log(this, llError, "Error occurs FrameHook event: " + ExceptionText());
  }
}

void TCustomFFmpeg::PreProcessVideoFrame(TAVInputStream* ist, AVFrame* picture) {
  ++ist->frame_number;
  const int64_t time = ist->pts;
  if (!Fdo_deinterlace && !FOnInputFrameHook && !FOnInputVideoHook && !Fusing_vhook) return;

  transcode::TFrame work;
  if (!work || !AllocateLike(work.get(), picture)) {
    FFLogger().Log(this, llError, "hook buf malloc error.");
    return;
  }
  const auto format = AVPixelFormat(picture->format);
  bool copied = false;
  if (Fdo_deinterlace) {
    copied = DeinterlacePicture(PictureOf(work.get()), PictureOf(picture), format, picture->width, picture->height);
    if (!copied) FFLogger().Log(this, llError, "Deinterlacing failed.");
  }
  if (!copied && ff::avutil.av_frame_copy(work.get(), picture) < 0) {
    FFLogger().Log(this, llError, "hook buf malloc error.");
    return;
  }
  if (FOnInputFrameHook) FireFrameHook(FOnInputFrameHook, work.get(), ist->frame_number, time);
  if (FOnInputVideoHook) {
    bool bitmapCurrent = false;
    CallVideoHook(FOnInputVideoHook, *FInputVideoHook, work.get(), ist->frame_number, time, bitmapCurrent);
  } else if (Fusing_vhook) {
    FrameHookProcess(FFirstHook.get(), PictureOf(work.get()), format, work->width, work->height, time);
  }
  ff::avutil.av_frame_unref(picture);
  ff::avutil.av_frame_move_ref(picture, work.get());
}

void TCustomFFmpeg::CallVideoHook(TVideoHookEvent& event, TFormatConverter& converter, AVFrame* picture,
                                  int frameNumber, int64_t time, bool& bitmapCurrent) {
  const auto format = AVPixelFormat(picture->format);
  const TAVPicture planes = PictureOf(picture);
  bitmapCurrent = converter.PictureToRGB(planes, format, picture->width, picture->height, true);
  bool stop = !bitmapCurrent;
  if (!bitmapCurrent) {
    FFLogger().Log(this, llError, converter.LastErrMsg());
  } else {
    bool update = true;
    try {
      event(this, converter.Bitmap(), frameNumber, time, update, stop);
    } catch (...) {
      FFLogger().Log(this, llError, "Error occurs VideoHook event: " + ExceptionText());
      update = false;
    }
    if (update) {
      converter.BitmapToRGB();
      // A picture already in the bitmap's layout was drawn on in place.
      const TAVPicture* converted = converter.RGBPictureRef();
      if (converted && converted->data[0] == converter.RGBPicture()->data[0] &&
          !converter.RGBToPicture(planes, format, picture->width, picture->height)) {
        FFLogger().Log(this, llError, converter.LastErrMsg());
        stop = true;
      }
    } else if (FPostHooks.load() != 0) {
      // The handler may have drawn on the bitmap without the picture taking it.
      bitmapCurrent = false;
    }
  }
  if (stop) event = nullptr;
}

void TCustomFFmpeg::PostProcessVideoFrame(AVFrame* picture, int frameNumber, int64_t time, bool& bitmapCurrent) {
  bitmapCurrent = false;
  transcode::TFrame copy;
  if (!copy || !AllocateLike(copy.get(), picture) || ff::avutil.av_frame_copy(copy.get(), picture) < 0) {
    FFLogger().Log(this, llError, "hook buf malloc error.");
    return;
  }
  if (FOnOutputVideoHook)
    CallVideoHook(FOnOutputVideoHook, *FOutputVideoHook.Converter, copy.get(), frameNumber, time, bitmapCurrent);
  if (FOnOutputFrameHook) FireFrameHook(FOnOutputFrameHook, copy.get(), frameNumber, time);
  ff::avutil.av_frame_unref(picture);
  ff::avutil.av_frame_move_ref(picture, copy.get());
}

int64_t TCustomFFmpeg::PreviewClockNow() const {
  return FPreviewClock ? FPreviewClock() : ff::avutil.av_gettime_relative();
}

void TCustomFFmpeg::DropPostHook(TPostHook hook, uint32_t generation) {
  std::lock_guard lock(FPostHooksLock);
  // A change the user made since the delivery read the set wins.
  if (FPostHooksGeneration.load() == generation) FPostHooks.store(TPostHooks(FPostHooks.load() & ~PostHookBit(hook)));
}

void TCustomFFmpeg::DoPostHooks(const AVFrame* picture, int frameNumber, int64_t time, bool bitmapCurrent) {
  // Read without a lock held across the delivery: the bitmap event and the
  // window wait for the main thread, which may be changing the set.
  TPostHooks hooks;
  uint32_t generation;
  {
    std::lock_guard lock(FPostHooksLock);
    generation = FPostHooksGeneration.load();
    hooks = FPostHooks.load();
  }
  const bool changed = FPostHooksChanged.exchange(false);
  TPostHookContext& context = FOutputVideoHook;
  // A window whose kind left the set goes, freed on the main thread.
  if (!(hooks & PostHookBit(phPreview))) context.Previewer.reset();

  const bool bitmapEvent = (hooks & PostHookBit(phBitmap)) && FOnPreviewBitmap;
  const bool window = !bitmapEvent && (hooks & PostHookBit(phPreview));
  if (!bitmapEvent && !window) return;
  context.preview_cur_time = PreviewClockNow();
  if (context.preview_delivered && context.preview_cur_time - context.preview_last_time <= PreviewInterval) return;
  context.preview_last_time = context.preview_cur_time;
  context.preview_delivered = true;

  TFormatConverter& converter = *context.Converter;
  const bool ready =
      (bitmapCurrent && !changed) ||
      converter.PictureToRGB(PictureOf(picture), AVPixelFormat(picture->format), picture->width, picture->height, true);
  if (!ready) FFLogger().Log(this, llError, converter.LastErrMsg());
  if (bitmapEvent) {
    if (!ready) {
      DropPostHook(phBitmap, generation);
      return;
    }
    try {
      FOnPreviewBitmap(this, converter.Bitmap(), frameNumber, time);
    } catch (...) {
      FFLogger().Log(this, llError, "Error occurs PreviewBitmap event: " + ExceptionText());
    }
    return;
  }
  bool painted = false;
  if (ready) {
    if (!context.Previewer) context.Previewer = std::make_shared<TPreviewer>();
    // Held by this call too: a window dropped meanwhile lives until it returns.
    const std::shared_ptr<TPreviewer> previewer = context.Previewer;
    painted = previewer->PaintFrame(converter.Bitmap(), frameNumber, time);
  }
  if (!painted) {
    DropPostHook(phPreview, generation);
    context.Previewer.reset();
  }
}
