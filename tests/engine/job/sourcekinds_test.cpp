// Sources dressed as people's files are, converted through the encoder
// component as a program embedding the engine would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/encoder/ffencoder.h"
#include "tests/engine/job/conversiontestsupport.h"
#include "tests/support/avptr.h"
#include "tests/support/mediagen.h"
#include "tests/support/testmedia.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

using jobtest::Convert;

class SourceKinds : public jobtest::ConversionTest {
 protected:
  SourceKinds() : ConversionTest("sourcekinds", 240s, "source kinds test") {}
};

// The pixel format of the file's first video stream.
AVPixelFormat VideoPixelFormat(const std::string& path) {
  AVFormatContext* ic = nullptr;
  if (ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return AV_PIX_FMT_NONE;
  ff::avformat.avformat_find_stream_info(ic, nullptr);
  AVPixelFormat format = AV_PIX_FMT_NONE;
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      format = AVPixelFormat(ic->streams[i]->codecpar->format);
      break;
    }
  ff::avformat.avformat_close_input(&ic);
  return format;
}

// The file's first video stream: its disposition and its average rate.
struct TVideoFacts {
  bool found = false;
  int disposition = 0;
  AVRational rate{0, 1};
};
TVideoFacts VideoFacts(const std::string& path) {
  TVideoFacts facts;
  AVFormatContext* ic = nullptr;
  if (ff::avformat.avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return facts;
  ff::avformat.avformat_find_stream_info(ic, nullptr);
  for (unsigned i = 0; i < ic->nb_streams && !facts.found; ++i)
    if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      facts = {true, ic->streams[i]->disposition, ic->streams[i]->avg_frame_rate};
  ff::avformat.avformat_close_input(&ic);
  return facts;
}

TEST_F(SourceKinds, ASongsCoverConvertsAsAnOrdinaryPicture) {
  ClipRecipe recipe;
  recipe.format = "mp3";
  recipe.duration = 1.0;
  recipe.videoCodec = "mjpeg";
  recipe.pixelFormat = AV_PIX_FMT_YUVJ420P;
  recipe.coverPicture = true;
  recipe.audioCodec = "libmp3lame";
  const std::string song = Make(recipe, "song.mp3");
  ASSERT_TRUE(VideoFacts(song).disposition & AV_DISPOSITION_ATTACHED_PIC);

  struct Case {
    const char* name;
    const char* rate;  // asked; empty for none
  };
  for (const Case& c : {Case{"engine.mp4", ""}, Case{"window.mp4", "29.97"}}) {
    SCOPED_TRACE(c.name);
    const std::string output = Path(c.name);
    EXPECT_EQ(Convert(song, output,
                      [&](TOutputOptions& o) {
                        o.VideoCodec = "mpeg4";
                        o.AudioCodec = "aac";
                        o.FrameRate = c.rate;
                      }),
              "");
    const TVideoFacts facts = VideoFacts(output);
    ASSERT_TRUE(facts.found);
    EXPECT_FALSE(facts.disposition & AV_DISPOSITION_ATTACHED_PIC);
    if (!*c.rate) EXPECT_LE(av_q2d(facts.rate), 25.0 + 1e-6);
  }
}

// The display matrix of the file's first video stream; empty without one.
std::vector<int32_t> DisplayMatrix(const std::string& path) {
  std::vector<int32_t> matrix;
  InputPtr ic;
  AVFormatContext* raw = nullptr;
  if (ff::avformat.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return matrix;
  ic.reset(raw);
  ff::avformat.avformat_find_stream_info(raw, nullptr);
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    if (raw->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    size_t size = 0;
    const uint8_t* data = ff::avformat.av_stream_get_side_data(raw->streams[i], AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data && size >= 9 * sizeof(int32_t)) {
      matrix.resize(9);
      std::memcpy(matrix.data(), data, 9 * sizeof(int32_t));
    }
    break;
  }
  return matrix;
}

// The luma plane of the file's first decoded picture.
struct TLumaPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> luma;
  // Mean luma of the square of side 8 around (fx, fy), fractions of the size.
  double At(double fx, double fy) const {
    const int cx = int(fx * width), cy = int(fy * height);
    double sum = 0;
    int count = 0;
    for (int y = std::max(0, cy - 4); y < std::min(height, cy + 4); ++y)
      for (int x = std::max(0, cx - 4); x < std::min(width, cx + 4); ++x, ++count) sum += luma[size_t(y * width + x)];
    return count ? sum / count : -1;
  }
};
TLumaPicture FirstPicture(const std::string& path) {
  TLumaPicture picture;
  AVFormatContext* raw = nullptr;
  if (ff::avformat.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return picture;
  InputPtr ic(raw);
  ff::avformat.avformat_find_stream_info(raw, nullptr);
  const int index = ff::avformat.av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return picture;
  const AVCodecParameters* par = raw->streams[index]->codecpar;
  CodecContextPtr dec(ff::avcodec.avcodec_alloc_context3(ff::avcodec.avcodec_find_decoder(par->codec_id)));
  if (!dec || ff::avcodec.avcodec_parameters_to_context(dec.get(), par) < 0 ||
      ff::avcodec.avcodec_open2(dec.get(), dec->codec, nullptr) < 0)
    return picture;
  PacketPtr packet(ff::avcodec.av_packet_alloc());
  FramePtr frame(ff::avutil.av_frame_alloc());
  bool ended = false;
  while (!ended) {
    int ret = ff::avformat.av_read_frame(raw, packet.get());
    if (ret < 0) {
      ended = true;
      ff::avcodec.avcodec_send_packet(dec.get(), nullptr);
    } else {
      if (packet->stream_index == index) ff::avcodec.avcodec_send_packet(dec.get(), packet.get());
      ff::avcodec.av_packet_unref(packet.get());
    }
    if (ff::avcodec.avcodec_receive_frame(dec.get(), frame.get()) == 0) {
      picture.width = frame->width;
      picture.height = frame->height;
      picture.luma.resize(size_t(frame->width * frame->height));
      for (int y = 0; y < frame->height; ++y)
        std::memcpy(&picture.luma[size_t(y * frame->width)], frame->data[0] + ptrdiff_t(y) * frame->linesize[0],
                    size_t(frame->width));
      break;
    }
  }
  return picture;
}

// Where a player shows a point of the stored picture, as fractions of the
// shown picture, and the shown size: the matrix applied by hand
// (p' = a p + c q, q' = b p + d q), its translation left out and the corners
// of the result taken as the shown picture's.
struct TShown {
  double fx = 0, fy = 0;
  int width = 0, height = 0;
};
TShown ShownBy(const std::vector<int32_t>& m, int width, int height, double p, double q) {
  const double a = m[0] / 65536.0, b = m[1] / 65536.0, c = m[3] / 65536.0, d = m[4] / 65536.0;
  auto px = [&](double x, double y) { return a * x + c * y; };
  auto qy = [&](double x, double y) { return b * x + d * y; };
  double minP = 1e9, maxP = -1e9, minQ = 1e9, maxQ = -1e9;
  for (const auto& [x, y] :
       {std::pair{0.0, 0.0}, {double(width), 0.0}, {0.0, double(height)}, {double(width), double(height)}}) {
    minP = std::min(minP, px(x, y)), maxP = std::max(maxP, px(x, y));
    minQ = std::min(minQ, qy(x, y)), maxQ = std::max(maxQ, qy(x, y));
  }
  return {(px(p, q) - minP) / (maxP - minP), (qy(p, q) - minQ) / (maxQ - minQ), int(std::lround(maxP - minP)),
          int(std::lround(maxQ - minQ))};
}

constexpr int32_t kOne = 1 << 16;
constexpr int32_t kW = 1 << 30;

TEST_F(SourceKinds, PhoneClipsTurnedByTheirDisplayMatrixComeOutUpright) {
  struct Source {
    const char* name;
    std::array<int32_t, 9> matrix;
  };
  // As phones tag them: the back camera held upright (90) or upside down
  // (270), and a front camera, which also mirrors.
  const Source sources[] = {
      {"tag90", {0, kOne, 0, -kOne, 0, 0, 0, 0, kW}},
      {"tag270", {0, -kOne, 0, kOne, 0, 0, 0, 0, kW}},
      {"mirrored90", {0, -kOne, 0, -kOne, 0, 0, 0, 0, kW}},
  };
  struct Output {
    const char* extension;
    const char* size;  // asked; empty for none
  };
  const Output outputs[] = {{".mp4", ""}, {".avi", ""}, {".mp4", "320x240"}};
  for (const Source& src : sources) {
    SCOPED_TRACE(src.name);
    ClipRecipe recipe;
    recipe.width = 160;
    recipe.height = 96;
    recipe.duration = 0.2;
    recipe.withAudio = false;
    recipe.pattern = VideoPattern::kCornerMarker;
    recipe.displayMatrix = src.matrix;
    const std::string source = Make(recipe, std::string(src.name) + ".mp4");
    const std::vector<int32_t> matrix = DisplayMatrix(source);
    ASSERT_EQ(matrix.size(), 9u) << "the source carries no display matrix";
    // The marker's middle, as stored: the top left corner.
    const TShown shown = ShownBy(matrix, recipe.width, recipe.height, recipe.width / 8.0, recipe.height / 8.0);
    for (const Output& out : outputs) {
      const std::string name = std::string(src.name) + "-" + out.size + out.extension;
      SCOPED_TRACE(name);
      const std::string output = Path(name);
      EXPECT_EQ(Convert(source, output,
                        [&](TOutputOptions& o) {
                          o.VideoCodec = "mpeg4";
                          o.FrameSize = out.size;
                        }),
                "");
      const TLumaPicture picture = FirstPicture(output);
      ASSERT_GT(picture.width, 0);
      if (*out.size)
        EXPECT_EQ(std::to_string(picture.width) + "x" + std::to_string(picture.height), out.size);
      else
        EXPECT_EQ(std::pair(picture.width, picture.height), std::pair(shown.width, shown.height));
      EXPECT_GT(picture.At(shown.fx, shown.fy), 180) << "no marker where a player shows it";
      EXPECT_LT(picture.At(1 - shown.fx, 1 - shown.fy), 60);
      EXPECT_LT(picture.At(1 - shown.fx, shown.fy), 60);
      EXPECT_LT(picture.At(shown.fx, 1 - shown.fy), 60);
      EXPECT_TRUE(DisplayMatrix(output).empty()) << "the output is turned twice by its players";
    }
  }
}

TEST_F(SourceKinds, ACopiedPhoneClipKeepsItsRotationWhereTheContainerStoresIt) {
  ClipRecipe recipe;
  recipe.width = 160;
  recipe.height = 96;
  recipe.duration = 0.2;
  recipe.withAudio = false;
  recipe.displayMatrix = {0, kOne, 0, -kOne, 0, 0, 0, 0, kW};
  const std::string source = Make(recipe, "copied.mp4");
  const std::vector<int32_t> matrix = DisplayMatrix(source);
  ASSERT_EQ(matrix.size(), 9u);
  for (const char* name : {"copy.mp4", "copy.mov", "copy.avi"}) {
    SCOPED_TRACE(name);
    const std::string output = Path(name);
    jobtest::LogCapture log;
    EXPECT_EQ(Convert(source, output, [](TOutputOptions& o) { o.VideoCodec = "copy"; }), "");
    const bool stored = !std::string(name).ends_with(".avi");
    if (stored)
      EXPECT_EQ(DisplayMatrix(output), matrix);
    else
      EXPECT_TRUE(DisplayMatrix(output).empty());
    EXPECT_EQ(log.LevelOf("The display rotation of input stream #0.0 is lost: the avi muxer does not store it"),
              stored ? llQuiet : llWarning);
  }
}

// Per media type of the file: where its packets start and end, in seconds.
struct TSpan {
  double start = 1e9, end = -1e9;
  double Length() const { return end - start; }
};
std::map<AVMediaType, TSpan> Spans(const std::string& path) {
  std::map<AVMediaType, TSpan> spans;
  AVFormatContext* raw = nullptr;
  if (ff::avformat.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return spans;
  InputPtr ic(raw);
  ff::avformat.avformat_find_stream_info(raw, nullptr);
  PacketPtr pkt(ff::avcodec.av_packet_alloc());
  while (ff::avformat.av_read_frame(raw, pkt.get()) >= 0) {
    const AVStream* st = raw->streams[pkt->stream_index];
    if (pkt->pts != AV_NOPTS_VALUE) {
      TSpan& span = spans[st->codecpar->codec_type];
      span.start = std::min(span.start, double(pkt->pts) * av_q2d(st->time_base));
      span.end = std::max(span.end, double(pkt->pts + pkt->duration) * av_q2d(st->time_base));
    }
    ff::avcodec.av_packet_unref(pkt.get());
  }
  return spans;
}

TEST_F(SourceKinds, JoinedRecordingsKeepTheirLengthInStep) {
  // Two recordings of 5 s each joined byte for byte; what changes at the
  // join is set on the second half, whose clock starts `jump` seconds from
  // where the first one's ends (a programme boundary goes back).
  struct TJoinCase {
    const char* name;
    const char* format;  // of both halves
    const char* video;
    const char* audio[2];  // the demuxers give no packet of a second codec on the same stream
    int channels[2];
    int rates[2];
    int widths[2];
    double jump;
  };
  const TJoinCase cases[] = {
      {"51-to-stereo-back", "mpegts", "libx264", {"ac3", "ac3"}, {6, 2}, {48000, 48000}, {320, 320}, -3.6},
      {"stereo-to-51-back", "mpegts", "libx264", {"ac3", "ac3"}, {2, 6}, {48000, 48000}, {320, 320}, -3.6},
      {"51-to-stereo-mpeg2", "mpegts", "mpeg2video", {"ac3", "ac3"}, {6, 2}, {48000, 48000}, {320, 320}, -3.6},
      {"all-back", "mpegts", "libx264", {"ac3", "ac3"}, {6, 2}, {48000, 44100}, {320, 480}, -3.6},
      {"ps-51-to-stereo", "mpeg", "mpeg2video", {"ac3", "ac3"}, {6, 2}, {48000, 48000}, {320, 320}, 0},
  };
  const double halfLength = 5.0;
  for (const TJoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ext = std::string(c.format) == "mpegts" ? ".ts" : ".mpg";
    std::vector<std::string> halves;
    // What the source holds: the halves' lengths (a whole last audio frame
    // can make the audio a little longer than the pictures).
    double sourceVideo = 0, sourceAudio = 0;
    for (int i = 0; i < 2; ++i) {
      ClipRecipe recipe;
      recipe.format = c.format;
      recipe.duration = halfLength;
      recipe.videoCodec = c.video;
      if (std::string(c.video) == "libx264") recipe.videoOptions = {{"preset", "ultrafast"}};
      recipe.maxBFrames = 2;
      recipe.width = c.widths[i];
      recipe.height = 240;
      recipe.audioCodec = c.audio[i];
      recipe.channels = c.channels[i];
      recipe.sampleRate = c.rates[i];
      recipe.timeOffset = i == 0 ? 5.0 : 5.0 + halfLength + c.jump;
      halves.push_back(Make(recipe, std::string(c.name) + "-" + std::to_string(i) + ext));
      const auto half = Spans(halves.back());
      ASSERT_EQ(half.size(), 2u);
      sourceVideo += half.at(AVMEDIA_TYPE_VIDEO).Length();
      sourceAudio += half.at(AVMEDIA_TYPE_AUDIO).Length();
    }
    const std::string joined = Path(std::string(c.name) + ext);
    std::string error;
    ASSERT_TRUE(WriteJoinedFiles(halves, joined, error)) << error;
    for (const char* container : {".mp4", ".avi"}) {
      SCOPED_TRACE(container);
      const std::string output = Path(std::string(c.name) + container);
      EXPECT_EQ(Convert(joined, output,
                        [](TOutputOptions& o) {
                          o.VideoCodec = "mpeg4";
                          o.AudioCodec = "aac";
                          o.AudioChannels = 2;
                          o.FrameSize = "320x240";
                        }),
                "");
      const auto spans = Spans(output);
      ASSERT_EQ(spans.count(AVMEDIA_TYPE_VIDEO) + spans.count(AVMEDIA_TYPE_AUDIO), 2u);
      const TSpan video = spans.at(AVMEDIA_TYPE_VIDEO), audio = spans.at(AVMEDIA_TYPE_AUDIO);
      const std::string spansText = "video " + std::to_string(video.start) + "-" + std::to_string(video.end) +
                                    ", audio " + std::to_string(audio.start) + "-" + std::to_string(audio.end);
      // Within one picture (the encoder's priming counts in the audio).
      const double picture = 0.04 + 1e-6;
      EXPECT_NEAR(video.Length(), sourceVideo, picture) << spansText;
      EXPECT_NEAR(audio.Length(), sourceAudio, picture) << spansText;
      EXPECT_NEAR(audio.end - video.end, sourceAudio - sourceVideo, picture) << spansText;
    }
  }
}

TEST_F(SourceKinds, DeepAndWideColourSourcesGiveEightBit420UnlessAFormatIsAsked) {
  struct Case {
    AVPixelFormat source;
    const char* encoder;
    const char* asked;  // "pix_fmt", empty for none
    AVPixelFormat expected;
  };
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P10LE, "libx264", "", AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUV422P10LE, "libx264", "", AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUV444P, "libx264", "", AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_GRAY8, "libx264", "", AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUV420P10LE, "mpeg4", "", AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUV422P10LE, "mpeg4", "", AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUV422P10LE, "libx264", "yuv422p", AV_PIX_FMT_YUV422P},
      {AV_PIX_FMT_YUV420P, "libx264", "", AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUVJ422P, "libx264", "", AV_PIX_FMT_YUVJ420P},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(ff::avutil.av_get_pix_fmt_name(c.source)) + "-" + c.encoder + "-" + c.asked;
    SCOPED_TRACE(name);
    ClipRecipe recipe;
    recipe.videoCodec = c.source == AV_PIX_FMT_YUVJ422P ? "mjpeg" : "ffv1";
    recipe.pixelFormat = c.source;
    recipe.width = 160;
    recipe.height = 120;
    recipe.duration = 0.4;
    recipe.withAudio = false;
    const std::string source = Make(recipe, name + ".mkv");
    const std::string output = Path(name + ".mp4");
    EXPECT_EQ(Convert(source, output,
                      [&](TOutputOptions& o) {
                        o.VideoCodec = c.encoder;
                        if (*c.asked) o.ExtOptions = std::string("pix_fmt=") + c.asked;
                      }),
              "");
    EXPECT_EQ(VideoPixelFormat(output), c.expected) << ff::avutil.av_get_pix_fmt_name(VideoPixelFormat(output));
  }
}

}  // namespace
