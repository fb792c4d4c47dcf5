// Where a picture is drawn and how subtitles go into it.
#include "player/video/display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/video/subtitleblend.h"
#include "player/video/visualisation.h"

namespace vq::player::testing {
namespace {

TEST(PlayerDisplay, ThePictureKeepsItsShapeCentredInTheArea) {
  struct Case {
    std::string name;
    float forced;
    int areaW, areaH;
    AVRational sar;
    int picW, picH;
    SDL_Rect expected;
  };
  const Case cases[] = {
      {"wide in 4:3", 0, 640, 480, {1, 1}, 1280, 720, {0, 60, 640, 360}},
      {"PAL 16:15 pixels", 0, 640, 480, {16, 15}, 720, 576, {0, 0, 640, 480}},
      {"filling an odd area", -1, 641, 480, {1, 1}, 320, 240, {0, 0, 640, 480}},
      {"no sample aspect: square", 0, 640, 480, {0, 1}, 400, 200, {0, 80, 640, 320}},
      {"a forced shape", 2.0f, 640, 480, {1, 1}, 320, 240, {0, 80, 640, 320}},
      {"narrow: bars at the sides", 0, 640, 480, {1, 1}, 240, 320, {140, 0, 360, 480}},
      {"a 1x1 area", 0, 1, 1, {1, 1}, 320, 240, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float aspect = PictureAspect(c.forced, c.areaW, c.areaH, c.sar, c.picW, c.picH);
    const SDL_Rect r = PictureRect(0, 0, c.areaW, c.areaH, aspect);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.w, c.expected.w);
    EXPECT_EQ(r.h, c.expected.h);
  }
  // The area's origin moves the rectangle.
  const SDL_Rect moved = PictureRect(10, 20, 640, 480, 16.0f / 9);
  EXPECT_EQ(moved.x, 10);
  EXPECT_EQ(moved.y, 80);
}

TEST(PlayerDisplay, SubtitlePalettesTurnToStudioRangeYUV) {
  EXPECT_EQ(PaletteEntryToYUV(0xFFFFFF00u), 0xFFD21092u);  // opaque yellow: 210, 16, 146
  EXPECT_EQ(PaletteEntryToYUV(0xFFFFFFFFu), 0xFFEB8080u);  // opaque white: 235, 128, 128
  EXPECT_EQ(PaletteEntryToYUV(0x80000000u), 0x80108080u);  // half-transparent black keeps its alpha
}

// A 4x4 picture, Y 16 and U, V 128 throughout.
struct TPicture {
  uint8_t y[16];
  uint8_t u[4];
  uint8_t v[4];
  TPicture() {
    std::fill(std::begin(y), std::end(y), 16);
    std::fill(std::begin(u), std::end(u), 128);
    std::fill(std::begin(v), std::end(v), 128);
  }
  TAVPicture View() {
    TAVPicture p;
    p.data[0] = y;
    p.data[1] = u;
    p.data[2] = v;
    p.linesize[0] = 4;
    p.linesize[1] = p.linesize[2] = 2;
    return p;
  }
};

uint32_t Entry(unsigned a, unsigned y, unsigned u, unsigned v) {
  return a << 24 | y << 16 | u << 8 | v;
}

TEST(PlayerDisplay, SubtitlesBlendByAlphaPerPixelAndPerChromaBlock) {
  {
    SCOPED_TRACE("an opaque 2x2 block takes its luma and the chroma average");
    TPicture pic;
    const uint32_t palette[4] = {Entry(255, 100, 10, 50), Entry(255, 110, 20, 60), Entry(255, 120, 30, 70),
                                 Entry(255, 130, 40, 80)};
    const uint8_t indices[4] = {0, 1, 2, 3};
    BlendSubRect(pic.View(), {0, 0, 2, 2, indices, 2, palette}, 4, 4);
    EXPECT_EQ(pic.y[0], 100);
    EXPECT_EQ(pic.y[5], 130);
    EXPECT_EQ(pic.u[0], 25);
    EXPECT_EQ(pic.v[0], 65);
    EXPECT_EQ(pic.u[1], 128);  // the next block is untouched
    EXPECT_EQ(pic.y[2], 16);
  }
  {
    SCOPED_TRACE("one pixel at an odd place blends its block with a quarter of its alpha");
    TPicture pic;
    const uint32_t palette[1] = {Entry(255, 235, 0, 255)};
    const uint8_t indices[1] = {0};
    BlendSubRect(pic.View(), {1, 1, 1, 1, indices, 1, palette}, 4, 4);
    EXPECT_EQ(pic.y[5], 235);
    EXPECT_EQ(pic.u[0], 128 * 192 / 255);
    EXPECT_EQ(pic.v[0], (128 * 192 + 255 * 63) / 255);
  }
  {
    SCOPED_TRACE("half-transparent white over black");
    TPicture pic;
    const uint32_t palette[1] = {Entry(128, 235, 128, 128)};
    const uint8_t indices[1] = {0};
    BlendSubRect(pic.View(), {2, 2, 1, 1, indices, 1, palette}, 4, 4);
    EXPECT_EQ(pic.y[10], (16 * 127 + 235 * 128) / 255);
  }
  {
    SCOPED_TRACE("too big and too far: moved inside, cut to the picture, never shifted");
    TPicture pic;
    std::vector<uint32_t> palette(36);
    std::vector<uint8_t> indices(36);
    for (int i = 0; i < 36; ++i) {
      palette[i] = Entry(255, 20 + i, 128, 128);
      indices[i] = uint8_t(i);
    }
    BlendSubRect(pic.View(), {3, 3, 6, 6, indices.data(), 6, palette.data()}, 4, 4);
    // Bitmap pixel (i, j) lands on (i, j).
    EXPECT_EQ(pic.y[0], 20);
    EXPECT_EQ(pic.y[3], 23);
    EXPECT_EQ(pic.y[15], 20 + 3 * 6 + 3);
  }
}

TEST(PlayerDisplay, TheAudioDisplayReadsTheRingBehindWhatTheDeviceHasYetToPlay) {
  EXPECT_EQ(RdftBits(480), 10);  // a 1024-sample window
  EXPECT_EQ(RdftBits(512), 10);
  EXPECT_EQ(RdftBits(513), 11);
  EXPECT_EQ(RdftBits(1), 1);
  constexpr int kRing = 131072;
  struct Case {
    std::string name;
    int64_t pendingBytes, sinceCallbackUs;
    int expected;
  };
  // Stereo, 640 samples a channel shown, written up to index 100.
  const Case cases[] = {
      {"two frames back, wrapped", 0, 0, kRing + 100 - 2 * 1280},
      {"what the device still holds", 4096, 0, kRing + 100 - 2 * (1024 + 1280)},
      {"less what it played since", 4096, 10000, kRing + 100 - 2 * (1024 - 441 + 1280)},
      {"never closer than one frame", 0, 1000000, kRing + 100 - 2 * 640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VisualisationStart(100, kRing, 2, 640, c.pendingBytes, c.sinceCallbackUs, 44100), c.expected);
  }
}

}  // namespace
}  // namespace vq::player::testing
