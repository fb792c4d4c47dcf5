#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/decoder/ffdecoder.h"
#include "engine/decoder/seektarget.h"
#include "engine/encoder/ffencoder.h"
#include "engine/services/engineerror.h"
#include "tests/engine/decoder/decodingsupport.h"
#include "tests/support/avptr.h"

namespace fs = std::filesystem;
using namespace decoding;

namespace {

class DecodeVideoTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadMediaLibrariesForTest(); }

  // A decoder over the clip; the test fails at once when it cannot be opened.
  static void Open(TFFDecoder& decoder, const std::string& clip, const std::string& format = "") {
    ASSERT_TRUE(decoder.LoadFile(ClipPath(clip), format)) << decoder.LastErrMsg();
  }

  // Decodes until the picture with that PTS is current.
  static void DecodeTo(TFFDecoder& decoder, int64_t pts) {
    while (decoder.FrameInfo().PTS != pts) ASSERT_TRUE(decoder.Decode(-1)) << decoder.LastErrMsg();
  }
};

TEST_F(DecodeVideoTest, EveryPictureComesOutBeforeTheEndThenSeekStartsAgain) {
  TFFDecoder decoder;
  Open(decoder, "v2.mkv");
  std::vector<int64_t> times;
  bool sawB = false;
  while (decoder.Decode(-1)) {
    times.push_back(decoder.FrameInfo().PTS);
    sawB = sawB || decoder.FrameInfo().PictureType == AV_PICTURE_TYPE_B;
  }
  // The B-frames make the decoder hold pictures back; all of them come out.
  EXPECT_TRUE(sawB);
  EXPECT_EQ(times.size(), size_t(kFrames));
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  EXPECT_EQ(decoder.LastErrMsg(), "stream eof reached.");
  EXPECT_TRUE(decoder.Eof());
  // Reported at once from now on.
  EXPECT_FALSE(decoder.Decode(-1));
  EXPECT_EQ(decoder.LastErrMsg(), "stream eof reached.");

  ASSERT_TRUE(decoder.Seek(0, {})) << decoder.LastErrMsg();
  EXPECT_FALSE(decoder.Eof());
  ASSERT_TRUE(decoder.Decode(-1)) << decoder.LastErrMsg();
  EXPECT_EQ(decoder.FrameInfo().PTS, 0);
  EXPECT_TRUE(decoder.FrameInfo().IsKeyFrame);
}

TEST_F(DecodeVideoTest, PicturesCarryTheirTimesKeysAndPlace) {
  TFFDecoder decoder;
  Open(decoder, "v1.mkv");
  const int videoIndex = decoder.FirstVideoStreamIndex();
  int64_t firstOriginal = 0;
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(decoder.Decode(-1)) << decoder.LastErrMsg();
    const TFrameInfo& info = decoder.FrameInfo();
    EXPECT_TRUE(info.Ready);
    EXPECT_EQ(info.PTS, i * kFrameMicroseconds);
    EXPECT_EQ(info.IsKeyFrame, i % kGop == 0);
    EXPECT_EQ(info.PictureType, i % kGop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_P);
    EXPECT_EQ(info.PixFmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(info.Width, kWidth);
    EXPECT_EQ(info.Height, kHeight);
    EXPECT_EQ(info.StreamIndex, videoIndex);
    // Matroska counts milliseconds, from where the sound starts.
    if (i == 0) firstOriginal = info.OriginalPTS;
    EXPECT_EQ(info.OriginalPTS, firstOriginal + i * 40);
    EXPECT_GT(info.Position, 0);
    EXPECT_GE(info.Size, kWidth * kHeight * 3 / 2);
  }
  EXPECT_GT(decoder.Position(), 0);
}

TEST_F(DecodeVideoTest, SteppingBackAndToTheNextKeyFrame) {
  TFFDecoder decoder;
  Open(decoder, "v1.mkv");
  DecodeTo(decoder, 30 * kFrameMicroseconds);
  ASSERT_TRUE(decoder.DecodePreviousFrame(-1)) << decoder.LastErrMsg();
  EXPECT_EQ(decoder.FrameInfo().PTS, 29 * kFrameMicroseconds);
  ASSERT_TRUE(decoder.DecodePreviousFrame(-1)) << decoder.LastErrMsg();
  EXPECT_EQ(decoder.FrameInfo().PTS, 28 * kFrameMicroseconds);

  ASSERT_TRUE(decoder.DecodePreviousKeyFrame(-1)) << decoder.LastErrMsg();
  EXPECT_TRUE(decoder.FrameInfo().IsKeyFrame);
  EXPECT_EQ(decoder.FrameInfo().PTS, 24 * kFrameMicroseconds);
  ASSERT_TRUE(decoder.DecodePreviousKeyFrame(-1)) << decoder.LastErrMsg();
  EXPECT_EQ(decoder.FrameInfo().PTS, 12 * kFrameMicroseconds);
  // From the first picture there is nothing before: the first one again.
  ASSERT_TRUE(decoder.Seek(0, {}));
  ASSERT_TRUE(decoder.Decode(-1));
  ASSERT_TRUE(decoder.DecodePreviousFrame(-1)) << decoder.LastErrMsg();
  EXPECT_EQ(decoder.FrameInfo().PTS, 0);

  TFFDecoder fresh;
  Open(fresh, "v1.mkv");
  ASSERT_TRUE(fresh.DecodeNextKeyFrame(-1)) << fresh.LastErrMsg();
  EXPECT_TRUE(fresh.FrameInfo().IsKeyFrame);
  EXPECT_GE(fresh.FrameInfo().PTS, kFrameMicroseconds);
  const int64_t first = fresh.FrameInfo().PTS;
  ASSERT_TRUE(fresh.DecodeNextKeyFrame(-1)) << fresh.LastErrMsg();
  EXPECT_GT(fresh.FrameInfo().PTS, first);
}

TEST_F(DecodeVideoTest, SeekTargets) {
  LoadMediaLibrariesForTest();
  TSeekReference video;
  video.hasStream = true;
  video.isVideo = true;
  video.frameRate = AVRational{25, 1};
  video.timeBase = AVRational{1, 1000000};
  video.startTime = 0;
  TSeekReference matroska = video;
  matroska.timeBase = AVRational{1, 1000};
  matroska.startTime = 500;
  TSeekReference audio = video;
  audio.isVideo = false;
  TSeekReference noRate = video;
  noRate.frameRate = AVRational{0, 0};
  TSeekReference file;
  file.startTime = 1500000;
  TSeekReference unknownStart = matroska;
  unknownStart.startTime = AV_NOPTS_VALUE;
  const struct {
    const char* what;
    int64_t pts;
    TSeekFlags flags;
    TSeekReference ref;
    int64_t target;
  } rows[] = {
      {"0 on video aims half a frame early", 0, {}, video, -20000},
      {"the same in the stream's time base", 0, {}, matroska, -20 + 500},
      {"a byte position stays as it is", 0, {sfByte}, video, 0},
      {"bytes are not rescaled", 123456, {sfByte}, matroska, 123456},
      {"a time is rescaled and the start added", 1000000, {}, matroska, 1000 + 500},
      {"only 0 is shifted", 1, {}, video, 1},
      {"not on audio", 0, {}, audio, 0},
      {"not without a rate", 0, {}, noRate, 0},
      {"without a stream: microseconds from the file's start", 0, {}, file, 1500000},
      {"an unknown start adds nothing", 2000000, {sfBackward}, unknownStart, 2000},
      {"far out stops at the end", INT64_MAX, {sfByte}, video, INT64_MAX},
      {"far out in time stops at the end", INT64_MAX, {}, file, INT64_MAX},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(SeekTarget(row.pts, row.flags, row.ref), row.target);
  }
}

TEST_F(DecodeVideoTest, AdoptedContextsAreRefused) {
  const std::string path = ClipPath("v1.mkv");
  InputPtr context;
  {
    AVFormatContext* raw = nullptr;
    ASSERT_GE(ff::avformat.avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0);
    context.reset(raw);
    ASSERT_GE(ff::avformat.avformat_find_stream_info(raw, nullptr), 0);
  }
  TFFDecoder adopted;
  adopted.SetFileHandle(context.get());
  TFFEncoder encoder;
  ASSERT_EQ(encoder.AddTask(path), 0) << encoder.LastErrMsg();
  TFFDecoder* taskDecoder = encoder.Task(0)->GetDecoder(0);
  ASSERT_NE(taskDecoder->FileHandle(), nullptr);

  for (TFFDecoder* decoder : {&adopted, taskDecoder}) {
    const std::function<void()> calls[] = {
        [&] { decoder->Decode(-1); },
        [&] { decoder->Seek(0, {}); },
        [&] { decoder->DecodeNextKeyFrame(-1); },
        [&] { decoder->DecodePreviousFrame(-1); },
        [&] { decoder->DecodePreviousKeyFrame(-1); },
    };
    for (const auto& call : calls) {
      try {
        call();
        ADD_FAILURE() << "no exception";
      } catch (const EEngineError& e) {
        EXPECT_STREQ(e.what(), "file cannot be seeked, handle is readonly.");
      }
      EXPECT_EQ(decoder->LastErrMsg(), "file cannot be seeked, handle is readonly.");
    }
    // Described all the same.
    EXPECT_EQ(decoder->GetVideoStreamInfo(-1).Width, kWidth);
  }
  adopted.SetFileHandle(nullptr);
}

TEST_F(DecodeVideoTest, StillPictureIsDecodedOnceAndNotSeeked) {
  for (const char* format : {"image2", ""}) {
    SCOPED_TRACE(*format ? format : "detected");
    TFFDecoder decoder;
    Open(decoder, "still.png", format);
    if (!*format) {
      EXPECT_EQ(decoder.FormatName(), "png_pipe");
    }
    ASSERT_TRUE(decoder.Decode(-1)) << decoder.LastErrMsg();
    EXPECT_EQ(decoder.FrameInfo().Width, 64);
    const int64_t position = decoder.FileHandle()->pb ? decoder.Position() : -1;
    // Reading again would reach the end and answer false.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(decoder.Decode(-1));
    if (decoder.FileHandle()->pb) {
      EXPECT_EQ(decoder.Position(), position);
    }
    EXPECT_TRUE(decoder.FrameInfo().Ready);
    EXPECT_FALSE(decoder.Seek(0, {}));
    EXPECT_EQ(decoder.LastErrMsg(), "\"image2\" format cannot to be seeked.");
    EXPECT_FALSE(decoder.DecodeNextKeyFrame(-1));
  }
}

TEST_F(DecodeVideoTest, RefusalsWithoutAPicture) {
  TFFDecoder decoder;
  TBitmap bitmap;
  EXPECT_FALSE(decoder.Decode(-1));
  EXPECT_EQ(decoder.LastErrMsg(), "file not loaded.");
  EXPECT_FALSE(decoder.Seek(0, {}));
  EXPECT_EQ(decoder.Position(), -1);
  EXPECT_EQ(decoder.LastErrMsg(), "file not loaded.");
  EXPECT_FALSE(decoder.CopyToBitmap(bitmap));
  EXPECT_EQ(decoder.LastErrMsg(), "picture not ready, please decode first");
  EXPECT_EQ(decoder.GetBitmapPtr(), nullptr);

  Open(decoder, "a1.wav");
  EXPECT_FALSE(decoder.Decode(-1));
  EXPECT_EQ(decoder.LastErrMsg(), "no video stream.");
  Open(decoder, "v1.mkv");
  EXPECT_FALSE(decoder.Decode(1));
  EXPECT_EQ(decoder.LastErrMsg(), "stream #1 is not video stream.");
  EXPECT_FALSE(decoder.Decode(2));
  EXPECT_EQ(decoder.LastErrMsg(), "stream index #2 is invalid.");
  EXPECT_FALSE(decoder.CopyToBitmap(bitmap));
  EXPECT_EQ(decoder.LastErrMsg(), "picture not ready, please decode first");
  EXPECT_EQ(bitmap.Width(), 0);

  // Closing forgets the picture and the end.
  while (decoder.Decode(-1)) {
  }
  ASSERT_TRUE(decoder.Eof());
  decoder.CloseFile();
  EXPECT_FALSE(decoder.Eof());
  EXPECT_FALSE(decoder.FrameInfo().Ready);
  EXPECT_EQ(decoder.FrameInfo().PTS, AV_NOPTS_VALUE);
  Open(decoder, "v1.mkv");
  ASSERT_TRUE(decoder.Decode(-1)) << decoder.LastErrMsg();
  EXPECT_EQ(decoder.FrameInfo().PTS, 0);
}

// The colours of the generator's bars, BT.601 limited range to RGB.
struct Rgb {
  int r, g, b;
};
Rgb BarColour(int y, int u, int v) {
  auto clip = [](double x) { return int(std::lround(std::clamp(x, 0.0, 255.0))); };
  const double c = 1.164 * (y - 16), d = u - 128, e = v - 128;
  return {clip(c + 1.596 * e), clip(c - 0.392 * d - 0.813 * e), clip(c + 2.017 * d)};
}

TEST_F(DecodeVideoTest, PicturesAsBitmaps) {
  const int kBarYuv[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                             {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
  TFFDecoder decoder;
  Open(decoder, "bars.avi");
  ASSERT_TRUE(decoder.Decode(-1)) << decoder.LastErrMsg();
  for (const auto& [bits, format] : {std::pair{24, pf24bit}, {32, pf32bit}}) {
    SCOPED_TRACE(bits);
    decoder.SetBitmapBitsPixel(bits);
    TBitmap bitmap;
    ASSERT_TRUE(decoder.CopyToBitmap(bitmap)) << decoder.LastErrMsg();
    ASSERT_EQ(bitmap.PixelFormat(), format);
    ASSERT_EQ(bitmap.Width(), kWidth);
    ASSERT_EQ(bitmap.Height(), kHeight);
    const int row = kHeight / 4;
    for (int bar = 0; bar < 8; ++bar) {
      SCOPED_TRACE(bar);
      const int x = (2 * bar + 1) * kWidth / 16;
      const uint8_t* pixel = bitmap.ScanLine(row) + x * bits / 8;
      const Rgb want = BarColour(kBarYuv[bar][0], kBarYuv[bar][1], kBarYuv[bar][2]);
      EXPECT_NEAR(pixel[2], want.r, 6);
      EXPECT_NEAR(pixel[1], want.g, 6);
      EXPECT_NEAR(pixel[0], want.b, 6);
    }
    const TDIB* dib = decoder.GetBitmapPtr();
    ASSERT_NE(dib, nullptr) << decoder.LastErrMsg();
    EXPECT_EQ(dib->bmWidth, kWidth);
    EXPECT_EQ(dib->bmHeight, kHeight);
    EXPECT_EQ(dib->bmBitsPixel, bits);
    EXPECT_EQ(std::memcmp(dib->bmBits, bitmap.ScanLine(0), size_t(bitmap.Stride()) * kHeight), 0);
  }

  // A picture already in the bitmap's layout is copied row by row.
  Open(decoder, "lines-bgr.avi");
  decoder.SetBitmapBitsPixel(24);
  ASSERT_TRUE(decoder.Decode(-1)) << decoder.LastErrMsg();
  TBitmap bitmap;
  ASSERT_TRUE(decoder.CopyToBitmap(bitmap)) << decoder.LastErrMsg();
  const TAVPicture& picture = decoder.FrameInfo().Picture;
  for (int y = 0; y < kHeight; ++y)
    ASSERT_EQ(std::memcmp(bitmap.ScanLine(y), picture.data[0] + y * picture.linesize[0], kWidth * 3), 0) << y;
}

// Mean absolute difference between neighbouring lines of the luma plane.
double LineContrast(const TFrameInfo& info) {
  const TAVPicture& p = info.Picture;
  double sum = 0;
  for (int y = 1; y < info.Height; ++y)
    for (int x = 0; x < info.Width; ++x)
      sum += std::abs(int(p.data[0][y * p.linesize[0] + x]) - int(p.data[0][(y - 1) * p.linesize[0] + x]));
  return sum / ((info.Height - 1) * info.Width);
}

TEST_F(DecodeVideoTest, DeinterlacingSmoothsTheLinesOfPlanarPictures) {
  TFFDecoder decoder;
  Open(decoder, "lines-yuv.avi");
  ASSERT_TRUE(decoder.Decode(-1)) << decoder.LastErrMsg();
  const double before = LineContrast(decoder.FrameInfo());
  ASSERT_NEAR(before, 219, 1);
  decoder.SetDeinterlace(true);
  ASSERT_TRUE(decoder.Decode(-1)) << decoder.LastErrMsg();
  EXPECT_TRUE(decoder.Deinterlace());
  const TFrameInfo& info = decoder.FrameInfo();
  // Even lines kept; the filter takes out line-by-line alternation whole,
  // so away from the edges the white lines turn black like their neighbours.
  for (int y = 2; y < 8; ++y) EXPECT_EQ(info.Picture.data[0][y * info.Picture.linesize[0] + 5], 16) << y;
  EXPECT_LT(LineContrast(info), before / 4);

  TFFDecoder rgb;
  Open(rgb, "lines-bgr.avi");
  rgb.SetDeinterlace(true);
  SenderLog log(&rgb);
  ASSERT_TRUE(rgb.Decode(-1)) << rgb.LastErrMsg();
  EXPECT_EQ(rgb.LastErrMsg(), "deinterlacing failed.");
  EXPECT_EQ(log.Count("deinterlacing failed."), 1);
  EXPECT_FALSE(rgb.Deinterlace());
  EXPECT_TRUE(rgb.FrameInfo().Ready);
  EXPECT_EQ(rgb.FrameInfo().PixFmt, AV_PIX_FMT_BGR24);
}

TEST_F(DecodeVideoTest, SeekingFarOutAndDamagedFilesEndCleanly) {
  TFFDecoder decoder;
  Open(decoder, "v1.mkv");
  ASSERT_TRUE(decoder.Decode(-1));
  // Beyond the end: refused with the reason, or the last key frame's pictures and the end.
  if (decoder.Seek(100 * 1000000, {})) {
    int pictures = 0;
    while (decoder.Decode(-1)) {
      EXPECT_GE(decoder.FrameInfo().PTS, (kFrames - kGop) * kFrameMicroseconds);
      ++pictures;
    }
    EXPECT_LE(pictures, kGop);
    EXPECT_TRUE(decoder.Eof());
  } else {
    EXPECT_EQ(decoder.LastErrMsg(), "could not seek to position 100.000 seconds");
  }
  ASSERT_TRUE(decoder.Seek(0, {}));
  ASSERT_TRUE(decoder.Decode(-1));
  EXPECT_EQ(decoder.FrameInfo().PTS, 0);

  const std::string source = ClipPath("v1.mkv");
  std::string error;
  const std::string cut = (Folder() / "cut.mkv").string();
  ASSERT_TRUE(WriteTruncatedCopy(source, cut, 0.6, error)) << error;
  const std::string garbled = (Folder() / "garbled.mkv").string();
  {
    fs::copy_file(source, garbled, fs::copy_options::overwrite_existing);
    std::fstream file(garbled, std::ios::in | std::ios::out | std::ios::binary);
    const auto size = std::streamoff(fs::file_size(garbled));
    srand(7);
    for (std::streamoff at = size / 5; at < size; at += 97) {
      file.seekp(at);
      file.put(char(rand()));
    }
  }
  for (const std::string& path : {cut, garbled}) {
    SCOPED_TRACE(path);
    TFFDecoder damaged;
    if (!damaged.LoadFile(path, "")) continue;
    int pictures = 0;
    while (damaged.Decode(-1) && pictures <= kFrames) ++pictures;
    EXPECT_LT(pictures, kFrames);
    EXPECT_FALSE(damaged.Decode(-1));
    // Stepping about in what is left ends too.
    damaged.Seek(0, {});
    damaged.DecodePreviousFrame(-1);
    damaged.DecodeNextKeyFrame(-1);
  }
}

}  // namespace
