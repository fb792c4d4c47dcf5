// The decoder component: the information half of TCustomDecoder, extended by
// decoding, stepping and seeking the pictures of a video stream and handing
// them out as bitmaps. Decoding works only on a file the decoder opened
// itself; a context adopted through SetFileHandle belongs to someone else's
// reading and is refused with an exception.
//
// Operations taking a stream index read -1 as the stream selected before,
// else the first stream of the kind. Failures are logged with the decoder as
// sender, kept in LastErrMsg and answered with false, -1 or nullptr.
#pragma once

#include <cstdint>

#include "engine/decoder/customdecoder.h"
#include "engine/decoder/decodedrecords.h"
#include "engine/picture/formatconverter.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class TFFDecoder : public TCustomDecoder {
 public:
  TFFDecoder();
  ~TFFDecoder() override;

  std::string ComponentName() const override { return "FFDecoder"; }

  void CloseFile() override;

  // The next picture of the video stream into FrameInfo. A still image is
  // decoded once; later calls answer true without reading.
  bool Decode(int streamIndex = -1);
  // Seeks one frame past the current picture (or to one frame from the
  // start) and decodes the key frame found there.
  bool DecodeNextKeyFrame(int streamIndex = -1);
  // The nearest key frame before the current picture.
  bool DecodePreviousKeyFrame(int streamIndex = -1);
  // The picture before the current one.
  bool DecodePreviousFrame(int streamIndex = -1);
  // pts in microseconds from the start, or a byte position with sfByte.
  // Throws EEngineError for an adopted context.
  bool Seek(int64_t pts, TSeekFlags flags);

  // The current picture in the converter's bitmap layout. On a failed
  // conversion the bitmap is sized to the picture and black.
  bool CopyToBitmap(TBitmap& bitmap);
  // The current picture as a DIB record, valid until the next decode, seek or close.
  const TDIB* GetBitmapPtr();
  int BitmapBitsPixel() const { return formatConv_.BitsPixel(); }
  // 8, 15, 16, 24 or 32; EEngineError for anything else.
  void SetBitmapBitsPixel(int value) { formatConv_.SetBitsPixel(value); }

  bool Deinterlace() const { return deinterlace_; }
  void SetDeinterlace(bool value) { deinterlace_ = value; }
  // The end has been reached and reported.
  bool Eof() const { return eof_; }
  const TFrameInfo& FrameInfo() const { return picture_; }
  // The byte position of the file's reading, -1 when there is none.
  int64_t Position();

 private:
  // One opened stream: its own codec context, fed the stream's packets.
  struct DecodeStream {
    AVCodecContext* codec = nullptr;
    int index = -1;
    bool drained = false;  // the end of packets has been sent
  };

  bool CheckSeekable();
  bool IsStillImage();
  bool CanSeek();
  int SelectVideoStream(int streamIndex);
  AVRational SteppingRate(int streamIndex);
  AVCodecContext* OpenVideoCodec(int streamIndex);
  AVCodecContext* OpenCodec(DecodeStream& stream, int streamIndex);
  void CloseCodec(DecodeStream& stream);
  bool EnsureWorkObjects();
  bool FeedDecoder(DecodeStream& stream);
  bool ReceiveFrame(DecodeStream& stream);
  bool EndOfStream();
  // The frame de-interlaced into the de-interlacing buffer; false leaves planes as they were.
  bool DeinterlaceFrame(const AVFrame* frame, TAVPicture& planes);
  // Copies planes (the frame's or their de-interlaced copy) and the frame's facts into FrameInfo.
  bool OutputPicture(const AVFrame* frame, const TAVPicture& planes);
  void ResetFrameInfo();
  int64_t IOPosition();

  DecodeStream video_;
  TFormatConverter formatConv_;
  int seekIndex_ = -1;
  int desireVideoIndex_ = -1;
  AVRational frameRate_{0, 0};
  bool deinterlace_ = false;
  uint8_t* deintBuf_ = nullptr;
  int deintSize_ = 0;
  bool eof_ = false;
  bool eofPkt_ = false;
  int lastReadResult_ = 0;  // the read failure that started the drain
  TFrameInfo picture_;
  int64_t lastPTS_ = AV_NOPTS_VALUE;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};
