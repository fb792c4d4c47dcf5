#include "engine/decoder/ffdecoder.h"

#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "engine/binding/ffapi.h"
#include "engine/decoder/seektarget.h"
#include "engine/picture/deinterlace.h"
#include "engine/services/engineerror.h"
#include "engine/services/fflog.h"
#include "engine/services/ffutils.h"
#include "engine/services/strutils.h"

namespace {

constexpr const char* kUnit = "FFDecode";
constexpr int kLevelError = AV_LOG_ERROR;
constexpr int kLevelWarning = AV_LOG_WARNING;
constexpr int kLevelInfo = AV_LOG_INFO;
constexpr int kLevelDebug = AV_LOG_DEBUG;
constexpr const char* kFileNotLoaded = "file not loaded.";
constexpr const char* kReadOnly = "file cannot be seeked, handle is readonly.";
constexpr const char* kStillImage = "\"image2\" format cannot to be seeked.";
constexpr const char* kEofReached = "stream eof reached.";
constexpr const char* kPictureNotReady = "picture not ready, please decode first";
constexpr const char* kFrameSizeInvalid = "frame size of codec is invalid.";

// Stepping back gives up after this many steps: a seek that never reaches
// back must not keep the caller for ever.
constexpr int kMaxBackSteps = 1000;

// A decoder that keeps failing without asking for packets is broken, not fed
// damaged data: after this many failures in a row the call gives up.
constexpr int kMaxReceiveErrors = 100;

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// The entry points are gone when the libraries were unloaded under a live
// decoder: then a leak beats a call through a null pointer.
void FreeLibraryBuffer(uint8_t*& buffer) {
  if (buffer && ff::avutil.av_free) ff::avutil.av_free(buffer);
  buffer = nullptr;
}

// a - b, or no time when either is none or the difference does not fit.
int64_t TimeDifference(int64_t a, int64_t b) {
  int64_t result = 0;
  if (a == AV_NOPTS_VALUE || b == AV_NOPTS_VALUE || __builtin_sub_overflow(a, b, &result)) return AV_NOPTS_VALUE;
  return result;
}

// Seek positions the caller's stepping computes from the file's times: they
// stop at the ends of the range rather than wrap round.
int64_t SaturatedSum(int64_t a, int64_t b) {
  int64_t result = 0;
  if (!__builtin_add_overflow(a, b, &result)) return result;
  return b > 0 ? INT64_MAX : INT64_MIN + 1;
}

bool IsVideo(const AVStream* st) {
  return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

}  // namespace

TFFDecoder::TFFDecoder() = default;

TFFDecoder::~TFFDecoder() {
  TFFDecoder::CloseFile();
  FreeLibraryBuffer(picture_.Buffer);
  FreeLibraryBuffer(deintBuf_);
  FreeLibraryBuffer(audioBuffer_);
  if (packet_ && ff::avcodec.av_packet_free) ff::avcodec.av_packet_free(&packet_);
  if (frame_ && ff::avutil.av_frame_free) ff::avutil.av_frame_free(&frame_);
}

void TFFDecoder::CloseFile() {
  seekIndex_ = -1;
  desireVideoIndex_ = -1;
  frameRate_ = AVRational{0, 0};
  eof_ = false;
  eofPkt_ = false;
  lastReadResult_ = 0;
  ResetFrameInfo();
  lastPTS_ = AV_NOPTS_VALUE;
  desireAudioIndex_ = -1;
  ResetWaveInfo();
  FreeAudioResampler();
  CloseCodec(video_);
  CloseCodec(audio_);
  TCustomDecoder::CloseFile();
}

void TFFDecoder::ResetFrameInfo() {
  if (picture_.PTS != AV_NOPTS_VALUE) lastPTS_ = picture_.PTS;
  picture_.PixFmt = -1;
  picture_.Width = -1;
  picture_.Height = -1;
  picture_.IsKeyFrame = false;
  picture_.PictureType = 0;
  picture_.PTS = AV_NOPTS_VALUE;
  picture_.OriginalDTS = AV_NOPTS_VALUE;
  picture_.OriginalPTS = AV_NOPTS_VALUE;
  picture_.StreamIndex = -1;
  picture_.Position = -1;
  picture_.Ready = false;
}

// ---- Streams and codecs ----

bool TFFDecoder::CheckSeekable() {
  if (!FileHandle()) {
    DoErrLog(kLevelWarning, kFileNotLoaded);
    return false;
  }
  if (!OwnHandle()) {
    DoErrLog(kLevelWarning, kReadOnly);
    throw EEngineError(kReadOnly);
  }
  return true;
}

// A single picture: the image demuxer, or one that reads a picture from a
// stream of bytes ("png_pipe", "jpeg_pipe", which is how a lone picture file
// is detected).
bool TFFDecoder::IsStillImage() {
  const AVInputFormat* format = FileHandle()->iformat;
  if (!format || !format->name) return false;
  return strcasecmp(format->name, "image2") == 0 || std::string_view(format->name).ends_with("_pipe");
}

bool TFFDecoder::CanSeek() {
  if (!CheckSeekable()) return false;
  if (IsStillImage()) {
    DoErrLog(kLevelInfo, kStillImage);
    return false;
  }
  return true;
}

int TFFDecoder::SelectVideoStream(int streamIndex) {
  if (!CheckSeekable()) return -1;
  int index = streamIndex;
  if (index < 0) index = desireVideoIndex_ >= 0 ? desireVideoIndex_ : FirstVideoStreamIndex();
  if (index < 0) {
    DoErrLog(kLevelError, "no video stream.");
    return -1;
  }
  if (index >= StreamCount()) {
    DoErrLog(kLevelError, FormatStr("stream index #%d is invalid.", index));
    return -1;
  }
  if (!IsVideo(FileHandle()->streams[index])) {
    DoErrLog(kLevelError, FormatStr("stream #%d is not video stream.", index));
    return -1;
  }
  if (index != desireVideoIndex_) {
    ResetFrameInfo();
    frameRate_ = SteppingRate(index);
  }
  desireVideoIndex_ = index;
  seekIndex_ = index;
  return index;
}

// The rate pictures are stepped by: the stream's average rate when it has
// one, else its base rate. Codecs that count fields tick twice a frame, so a
// codec clock at twice the base rate agrees with it.
AVRational TFFDecoder::SteppingRate(int streamIndex) {
  const AVStream* st = FileHandle()->streams[streamIndex];
  const AVRational avg = st->avg_frame_rate;
  if (avg.num != 0 && avg.den != 0) return avg;
  const AVRational r = st->r_frame_rate;
  const AVRational tb = ff::avformat.av_stream_get_codec_timebase(st);
  const int64_t codecSide = int64_t(tb.den) * r.den;
  const int64_t streamSide = int64_t(r.num) * tb.num;
  const bool agree = tb.num != 0 && r.den != 0 && (codecSide == streamSide || codecSide == 2 * streamSide);
  if (!agree)
    FFLogger().LogFmt(this, llInfo,
                      "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> %2.2f "
                      "(%d/%d)",
                      streamIndex, tb.num != 0 ? double(tb.den) / tb.num : 0.0, tb.den, tb.num,
                      r.den != 0 ? double(r.num) / r.den : 0.0, r.num, r.den);
  return r;
}

AVCodecContext* TFFDecoder::OpenVideoCodec(int streamIndex) {
  const AVStream* st = FileHandle()->streams[streamIndex];
  EngineAssert(IsVideo(st), kUnit, "Stream is not a video stream");
  if (st->codecpar->width <= 0 || st->codecpar->height <= 0) {
    DoErrLog(kLevelError, kFrameSizeInvalid);
    return nullptr;
  }
  return OpenCodec(video_, streamIndex);
}

AVCodecContext* TFFDecoder::OpenCodec(DecodeStream& stream, int streamIndex) {
  if (stream.codec && stream.index == streamIndex) return stream.codec;
  CloseCodec(stream);
  const AVStream* st = FileHandle()->streams[streamIndex];
  const AVCodec* decoder = ff::avcodec.avcodec_find_decoder(st->codecpar->codec_id);
  if (!decoder) {
    DoErrLog(kLevelError, FormatStr("Unsupported codec (id=%d) for input file stream #%d", int(st->codecpar->codec_id),
                                    streamIndex));
    return nullptr;
  }
  AVCodecContext* codec = EnsureWorkObjects() ? ff::avcodec.avcodec_alloc_context3(decoder) : nullptr;
  bool opened = codec && ff::avcodec.avcodec_parameters_to_context(codec, st->codecpar) >= 0;
  if (opened) {
    codec->pkt_timebase = st->time_base;
    opened = ff::avcodec.avcodec_open2(codec, decoder, nullptr) >= 0;
  }
  if (!opened) {
    ff::avcodec.avcodec_free_context(&codec);
    DoErrLog(kLevelError, FormatStr("Error while opening codec for input file stream #%d", streamIndex));
    return nullptr;
  }
  stream.codec = codec;
  stream.index = streamIndex;
  stream.drained = false;
  return codec;
}

void TFFDecoder::CloseCodec(DecodeStream& stream) {
  if (stream.codec && ff::avcodec.avcodec_free_context) ff::avcodec.avcodec_free_context(&stream.codec);
  stream = DecodeStream();
}

bool TFFDecoder::EnsureWorkObjects() {
  if (!packet_) packet_ = ff::avcodec.av_packet_alloc();
  if (!frame_) frame_ = ff::avutil.av_frame_alloc();
  return packet_ && frame_;
}

// ---- Reading and decoding ----

// Hands the stream's decoder its next packet, passing over the other
// streams' packets; once reading has failed, the end of packets instead, so
// the decoder gives out what it still holds. False only when the source has
// nothing yet ("try again").
bool TFFDecoder::FeedDecoder(DecodeStream& stream) {
  AVFormatContext* ic = FileHandle();
  for (;;) {
    if (eofPkt_) {
      ff::avcodec.avcodec_send_packet(stream.codec, nullptr);
      stream.drained = true;
      stream.packet = PacketFacts();
      return true;
    }
    const int ret = ff::avformat.av_read_frame(ic, packet_);
    if (ret == AVERROR(EAGAIN)) {
      DoErrLog(kLevelInfo, "no data, please try again.");
      return false;
    }
    if (ret < 0) {
      eofPkt_ = true;
      lastReadResult_ = ret;
      continue;
    }
    if (packet_->stream_index == stream.index) {
      stream.packet = PacketFacts{packet_->dts, packet_->pts, packet_->flags};
      // A packet the decoder refuses is damaged and passed over.
      ff::avcodec.avcodec_send_packet(stream.codec, packet_);
      ff::avcodec.av_packet_unref(packet_);
      return true;
    }
    ff::avcodec.av_packet_unref(packet_);
  }
}

// The stream's next frame into frame_, for as long as the decoder yields
// frames: at the end every picture it still holds comes out before the end
// is reported.
bool TFFDecoder::ReceiveFrame(DecodeStream& stream) {
  for (int errors = 0;;) {
    const int ret = ff::avcodec.avcodec_receive_frame(stream.codec, frame_);
    if (ret >= 0) return true;
    if (ret == AVERROR(EAGAIN) && !stream.drained) {
      if (!FeedDecoder(stream)) return false;
      continue;
    }
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return EndOfStream();
    // Damaged data: the decoder has dropped it; the next packet goes on.
    if (++errors > kMaxReceiveErrors) {
      DoErrLog(kLevelInfo, FormatStr("unknown error #%d.", ret));
      return false;
    }
  }
}

// The decoder is empty after the end of packets: the read failure that
// started the drain tells the end of the file from a failure.
bool TFFDecoder::EndOfStream() {
  AVIOContext* pb = FileHandle()->pb;
  if (lastReadResult_ == AVERROR(EPIPE) || lastReadResult_ == AVERROR_EOF || (pb && ff::avformat.avio_feof(pb))) {
    DoErrLog(kLevelInfo, kEofReached);
    eof_ = true;
  } else {
    DoErrLog(kLevelInfo, FormatStr("unknown error #%d.", lastReadResult_));
  }
  return false;
}

bool TFFDecoder::Decode(int streamIndex) {
  const int index = SelectVideoStream(streamIndex);
  if (index < 0) return false;
  if (picture_.Ready && IsStillImage()) return true;
  if (eof_ && eofPkt_) {
    DoErrLog(kLevelInfo, kEofReached);
    return false;
  }
  if (!OpenVideoCodec(index)) return false;
  if (!ReceiveFrame(video_)) return false;

  const AVFrame* frame = frame_;
  FFLogger().LogFmt(this, llDebug, "pkt.st_idx=%d, dts=%" PRId64 ", pts=%" PRId64 ", flags=%d, pict_type=%d(%s)", index,
                    frame->pkt_dts, frame->pts, frame->key_frame ? AV_PKT_FLAG_KEY : 0, int(frame->pict_type),
                    PictureTypeToStr(frame->pict_type).c_str());
  TAVPicture planes = PictureOf(frame);
  if (deinterlace_ && !DeinterlaceFrame(frame, planes)) deinterlace_ = false;
  const bool ok = OutputPicture(frame, planes);
  ff::avutil.av_frame_unref(frame_);
  return ok;
}

bool TFFDecoder::DeinterlaceFrame(const AVFrame* frame, TAVPicture& planes) {
  const AVPixelFormat format = AVPixelFormat(frame->format);
  const int size = ff::avutil.av_image_get_buffer_size(format, frame->width, frame->height, 1);
  if (size > deintSize_) {
    FreeLibraryBuffer(deintBuf_);
    deintSize_ = 0;
    deintBuf_ = static_cast<uint8_t*>(ff::avutil.av_malloc(size_t(size)));
    if (!deintBuf_) {
      DoErrLog(kLevelError, "deinterlace buffer malloc error.");
      return false;
    }
    deintSize_ = size;
  }
  TAVPicture out;
  if (size < 0 ||
      ff::avutil.av_image_fill_arrays(out.data, out.linesize, deintBuf_, format, frame->width, frame->height, 1) < 0 ||
      !DeinterlacePicture(out, planes, format, frame->width, frame->height)) {
    DoErrLog(kLevelError, "deinterlacing failed.");
    return false;
  }
  planes = out;
  return true;
}

bool TFFDecoder::OutputPicture(const AVFrame* frame, const TAVPicture& planes) {
  const AVPixelFormat format = AVPixelFormat(frame->format);
  const int width = frame->width;
  const int height = frame->height;
  const int size =
      width > 0 && height > 0 ? ff::avutil.av_image_get_buffer_size(format, width, height, 1) : AVERROR(EINVAL);
  if (size < 0) {
    DoErrLog(kLevelError, kFrameSizeInvalid);
    return false;
  }
  if (size > picture_.Size) {
    picture_.Ready = false;
    FreeLibraryBuffer(picture_.Buffer);
    picture_.Size = 0;
    picture_.Buffer = static_cast<uint8_t*>(ff::avutil.av_malloc(size_t(size)));
    if (!picture_.Buffer) {
      DoErrLog(kLevelError, "picture buffer malloc error.");
      return false;
    }
    picture_.Size = size;
  }

  // The picture's time: the decoding time of its packet when known (it
  // steps evenly), else its presentation time. While draining, a picture
  // without either continues the step of the two before it.
  int64_t time = frame->pkt_dts != AV_NOPTS_VALUE ? frame->pkt_dts : frame->pts;
  int64_t fallback = AV_NOPTS_VALUE;
  if (time == AV_NOPTS_VALUE && eofPkt_)
    fallback = TimeDifference(picture_.PTS, TimeDifference(lastPTS_, picture_.PTS));
  if (picture_.PTS != AV_NOPTS_VALUE) lastPTS_ = picture_.PTS;
  picture_.PTS = time != AV_NOPTS_VALUE ? PresentationTime(desireVideoIndex_, time) : fallback;

  picture_.PixFmt = format;
  picture_.Width = width;
  picture_.Height = height;
  picture_.IsKeyFrame = frame->key_frame == 1;
  picture_.PictureType = frame->pict_type;
  picture_.OriginalDTS = frame->pkt_dts;
  picture_.OriginalPTS = frame->pts;
  picture_.StreamIndex = desireVideoIndex_;
  picture_.Position = frame->pkt_pos;
  picture_.Picture = TAVPicture();
  ff::avutil.av_image_fill_arrays(picture_.Picture.data, picture_.Picture.linesize, picture_.Buffer, format, width,
                                  height, 1);
  const uint8_t* source[4] = {planes.data[0], planes.data[1], planes.data[2], planes.data[3]};
  ff::avutil.av_image_copy(picture_.Picture.data, picture_.Picture.linesize, source, planes.linesize, format, width,
                           height);
  picture_.Ready = true;
  return true;
}

int64_t TFFDecoder::PresentationTime(int streamIndex, int64_t time) {
  const AVStream* st = FileHandle()->streams[streamIndex];
  if (time != AV_NOPTS_VALUE && st->start_time != AV_NOPTS_VALUE) time = TimeDifference(time, st->start_time);
  if (time == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  const int64_t pts = ff::avutil.av_rescale_q(time, st->time_base, kMicroseconds);
  FFLogger().LogFmt(this, llDebug, "decode PTS: %0.3f", double(pts) / AV_TIME_BASE);
  return pts;
}

// ---- Seeking and stepping ----

int64_t TFFDecoder::IOPosition() {
  AVIOContext* pb = FileHandle() ? FileHandle()->pb : nullptr;
  return pb ? ff::avformat.avio_seek(pb, 0, SEEK_CUR) : -1;
}

int64_t TFFDecoder::Position() {
  if (!FileHandle()) {
    DoErrLog(kLevelWarning, kFileNotLoaded);
    return -1;
  }
  if (!FileHandle()->pb) {
    DoErrLog(kLevelWarning, "cannot get position");
    return -1;
  }
  return IOPosition();
}

bool TFFDecoder::Seek(int64_t pts, TSeekFlags flags) {
  if (!CanSeek()) return false;
  AVFormatContext* ic = FileHandle();
  if (ic->pb) DoErrLog(kLevelDebug, FormatStr("current position %" PRId64 " bytes", IOPosition()));

  TSeekReference ref;
  ref.startTime = ic->start_time;
  if (seekIndex_ >= 0) {
    const AVStream* st = ic->streams[seekIndex_];
    ref.hasStream = true;
    ref.isVideo = IsVideo(st);
    ref.frameRate = frameRate_;
    ref.timeBase = st->time_base;
    ref.startTime = st->start_time;
  }
  const int64_t target = SeekTarget(pts, flags, ref);

  for (DecodeStream* stream : {&video_, &audio_}) {
    if (stream->codec) ff::avcodec.avcodec_flush_buffers(stream->codec);
    stream->drained = false;
  }
  // What the converter holds belongs before the seek.
  if (resampler_ && ff::swresample.swr_init(resampler_) < 0) FreeAudioResampler();
  eof_ = false;
  eofPkt_ = false;
  lastReadResult_ = 0;
  ResetFrameInfo();
  ResetWaveInfo();

  // avformat_seek_file comes last: it ignores the backward flag, so it is
  // the least exact of the three.
  const int avFlags = SeekFlagsToAVFlags(flags);
  int ret = ff::avformat.av_seek_frame(ic, seekIndex_, target, avFlags);
  if (ret < 0) ret = ff::avformat.av_seek_frame(ic, seekIndex_, target, avFlags ^ AVSEEK_FLAG_BACKWARD);
  if (ret < 0) ret = ff::avformat.avformat_seek_file(ic, seekIndex_, INT64_MIN, target, INT64_MAX, avFlags);

  if (ic->pb) DoErrLog(kLevelDebug, FormatStr("seek to position %" PRId64 " bytes", IOPosition()));
  if (ret >= 0) return true;
  DoErrLog(kLevelError, flags.Contains(sfByte)
                            ? FormatStr("could not seek to position %" PRId64 " bytes", pts)
                            : FormatStr("could not seek to position %0.3f seconds", double(pts) / AV_TIME_BASE));
  return false;
}

bool TFFDecoder::DecodeNextKeyFrame(int streamIndex) {
  const int index = SelectVideoStream(streamIndex);
  if (index < 0) return false;
  const int64_t d = FrameDuration(frameRate_);
  const int64_t target = picture_.PTS > 0 ? SaturatedSum(picture_.PTS, d) : d;
  return Seek(target, {}) && Decode(index);
}

bool TFFDecoder::DecodePreviousKeyFrame(int streamIndex) {
  const int index = SelectVideoStream(streamIndex);
  if (index < 0) return false;
  const int64_t d = FrameDuration(frameRate_);
  int64_t c = 0;
  if (picture_.PTS != AV_NOPTS_VALUE)
    c = picture_.PTS;
  else if (lastPTS_ != AV_NOPTS_VALUE)
    c = lastPTS_;
  else if (FileHandle()->duration != AV_NOPTS_VALUE)
    c = FileHandle()->duration;

  // Each step seeks one frame further back, until a picture before c turns
  // up. Once the target lies before the start, a further step can only find
  // the same picture again, so that ends the search.
  const int64_t p0 = IOPosition();
  for (int64_t i = 1; i <= kMaxBackSteps; ++i) {
    const int64_t back = d * i;
    const int64_t p1 = IOPosition();
    Seek(SaturatedSum(c, -back), {sfBackward});
    const int64_t position = IOPosition();
    // The seek did not reach back past where the stepping started.
    if (position >= p0 && p0 > 0 && position != p1 && back <= c) continue;
    if (!Decode(index)) {
      if (back > c || eof_) break;
      continue;
    }
    if (picture_.PTS < c || picture_.PTS <= 0) return true;
    if (back > c) break;
  }
  const std::string reason = LastErrMsg();
  DoErrLog(kLevelError, "Could not seek to the previous key-frame. " + reason);
  return false;
}

bool TFFDecoder::DecodePreviousFrame(int streamIndex) {
  const int index = SelectVideoStream(streamIndex);
  if (index < 0) return false;
  const int64_t d = FrameDuration(frameRate_);
  int64_t target = -2 * d;
  if (picture_.PTS != AV_NOPTS_VALUE)
    target = SaturatedSum(picture_.PTS, -2 * d);
  else if (lastPTS_ != AV_NOPTS_VALUE)
    target = SaturatedSum(lastPTS_, -2 * d);
  if (!DecodePreviousKeyFrame(index)) return false;
  while (picture_.PTS <= target)
    if (!Decode(index)) return false;
  return true;
}

// ---- Pictures out ----

bool TFFDecoder::CopyToBitmap(TBitmap& bitmap) {
  if (!picture_.Ready) {
    DoErrLog(kLevelError, kPictureNotReady);
    return false;
  }
  const int width = picture_.Width;
  const int height = picture_.Height;
  if (formatConv_.PictureToBitmap(picture_.Picture, AVPixelFormat(picture_.PixFmt), width, height, bitmap)) return true;
  const std::string failure = formatConv_.LastErrMsg();
  try {
    bitmap.SetSize(std::max(width, 0), std::max(height, 0));
    std::fill_n(bitmap.Bits(), bitmap.ByteSize(), uint8_t(0));
  } catch (const std::bad_alloc&) {
    // Nothing to show it in: the message says the rest.
  }
  DoErrLog(kLevelError, failure);
  return false;
}

const TDIB* TFFDecoder::GetBitmapPtr() {
  if (!picture_.Ready) {
    DoErrLog(kLevelError, kPictureNotReady);
    return nullptr;
  }
  if (!formatConv_.PictureToRGB(picture_.Picture, AVPixelFormat(picture_.PixFmt), picture_.Width, picture_.Height,
                                false)) {
    DoErrLog(kLevelError, formatConv_.LastErrMsg());
    return nullptr;
  }
  return formatConv_.DIB();
}
