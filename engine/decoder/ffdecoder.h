// The decoder component: the information half of TCustomDecoder, extended by
// decoding, stepping and seeking the pictures of a video stream and handing
// them out as bitmaps, and by decoding the sound of an audio stream into
// interleaved signed 16-bit samples of a wanted channel count and rate.
// Decoding works only on a file the decoder opened
// itself; a context adopted through SetFileHandle belongs to someone else's
// reading and is refused with an exception.
//
// Operations taking a stream index read -1 as the stream selected before,
// else the first stream of the kind. Failures are logged with the decoder as
// sender, kept in LastErrMsg and answered with false, -1 or nullptr.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "engine/decoder/customdecoder.h"
#include "engine/decoder/decodedrecords.h"
#include "engine/picture/formatconverter.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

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

  // The next block of sound into WaveInfo: what the stream's next packet
  // decodes to, converted when the stream's channels, rate or sample format
  // differ from the wanted ones.
  bool DecodeAudio(int streamIndex = -1);
  // Up to count bytes of decoded sound into buffer, decoding a block when
  // none is left; with a null buffer, how many bytes the next read would
  // give, nothing taken. 0 for a count below 1, -1 when decoding fails.
  int ReadAudio(uint8_t* buffer, int count, int streamIndex = -1);
  const TWaveInfo& WaveInfo() const { return waveInfo_; }
  // The wanted format (2 channels, 44100 Hz at first; the sample format is
  // always signed 16-bit). A new value takes effect at the next block; a
  // value below 1 is refused with EEngineError, the old one kept.
  int DesireAudioChannels() const { return desireAudioChannels_; }
  void SetDesireAudioChannels(int value);
  int DesireAudioSampleRate() const { return desireAudioSampleRate_; }
  void SetDesireAudioSampleRate(int value);

 private:
  // What the last packet handed to a decoder said of itself.
  struct PacketFacts {
    int64_t dts = AV_NOPTS_VALUE;
    int64_t pts = AV_NOPTS_VALUE;
    int flags = 0;
  };
  // One opened stream: its own codec context, fed the stream's packets.
  struct DecodeStream {
    AVCodecContext* codec = nullptr;
    int index = -1;
    bool drained = false;  // the end of packets has been sent
    PacketFacts packet;
  };
  // What the sample converter was built for.
  struct ConverterInput {
    AVChannelLayout layout{};
    int format = AV_SAMPLE_FMT_NONE;
    int rate = 0;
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
  // A time of the stream (its time base, from its clock's zero) as
  // microseconds from the stream's start; no time for none.
  int64_t PresentationTime(int streamIndex, int64_t time);

  int SelectAudioStream(int streamIndex);
  AVCodecContext* OpenAudioCodec(int streamIndex);
  void ResetWaveInfo();
  void FreeAudioResampler();
  // Appends the frame's samples to the block, converted when they differ
  // from the wanted format; the block's bytes so far in used.
  bool AppendSamples(const AVFrame* frame, int& used);
  // What the converter still holds after the last frame, appended.
  bool AppendConverterRest(int& used);
  bool EnsureResampler(const AVFrame* frame);
  bool ReserveBlock(int used, int64_t samples);
  void FinishBlock(const PacketFacts& facts, int64_t fallbackPts, int used);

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

  DecodeStream audio_;
  TWaveInfo waveInfo_;
  int desireAudioChannels_ = 2;
  int desireAudioSampleRate_ = 44100;
  static constexpr AVSampleFormat kDesireAudioSampleFormat = AV_SAMPLE_FMT_S16;
  int desireAudioIndex_ = -1;
  // The block's samples; library allocator, grows only.
  uint8_t* audioBuffer_ = nullptr;
  int audioBufferSize_ = 0;
  SwrContext* resampler_ = nullptr;
  ConverterInput resamplerInput_;
  bool resamplerChangesLayout_ = false;  // channels or rate, not only the sample format
  int remainsAudioSize_ = 0;             // bytes of the block ReadAudio has not handed out
};
