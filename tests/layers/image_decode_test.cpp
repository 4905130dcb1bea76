// The decoders' own behaviour: exact pixels of lossless files, the errors of
// each format, and files that are short, truncated or lying.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "fixture/files.h"
#include "fixture/images.h"
#include "fixture/pack.h"
#include "layers/layer_test_support.h"
#include "layers/workers.h"
#include "platform/fs.h"
#include "runtime/file_search.h"
#include "runtime/packs.h"
#include "runtime/tree.h"
#include "support/test_support.h"

using namespace orv;
using orv::test::MessageBoxTexts;
using orv::test::ReportCodes;
using orv::test::TestLayer;
namespace fx = orv::fixture;

namespace {

using Codes = std::vector<uint32_t>;

// ---------------------------------------------------------------- BMP

fx::BmpDesc PaletteBmp(int bits, int w, int h) {
  // Entry i is 0x010203*(i+1) kept to 24 bits, so entry 0 is 0x010203 and entry 1 is 0x020406.
  // Pixels use index (x+2y)%entries.
  fx::BmpDesc s;
  s.mWidth = w;
  s.mHeight = h;
  s.mBitCount = static_cast<uint16_t>(bits);
  const int entries = 1 << bits;
  for (int i = 0; i < entries; ++i) s.mPalette.push_back(static_cast<uint32_t>(0x010203 * (i + 1)) & 0xFFFFFF);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s.mPixels.push_back(static_cast<uint32_t>((x + 2 * y) % entries));
  return s;
}

TEST(BmpDecode, PaletteBitCountsGiveThePaletteColoursOpaque) {
  for (int bits : {1, 4, 8}) {
    // Widths 1, 7, 9 and 33 make 1-bit and 4-bit rows end partway through a byte and need
    // different padding to 4 bytes.
    for (int w : {1, 7, 9, 33}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, width " << w);
      const fx::BmpDesc s = PaletteBmp(bits, w, 3);
      const std::vector<uint8_t> file = fx::MakeBmp(s);
      TestLayer layer;
      ASSERT_EQ(DecodeBmpBytes(layer.get(), file.data(), file.size(), "p.bmp").mResult, 0);
      ASSERT_EQ(layer->mWidth, w);
      ASSERT_EQ(layer->mHeight, 3);
      EXPECT_EQ(layer->mHasAlpha, 0);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(layer.Pixel(x, y), 0xFF000000u | s.mPalette[s.mPixels[static_cast<size_t>(y) * w + x]]) << x << "," << y;
    }
  }
}

TEST(BmpDecode, TwentyFourBitRowsArePaddedAndStoredBottomUp) {
  // 3 x 2 pixels: rows of 9 bytes padded to 12, the bottom row first.
  fx::BmpDesc s;
  s.mWidth = 3;
  s.mHeight = 2;
  s.mPixels = {0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF, 0x010203};
  const std::vector<uint8_t> file = fx::MakeBmp(s);
  // 54 header bytes plus two rows of 12 bytes, with no palette table between them.
  ASSERT_EQ(file.size(), 54u + 24u);
  // BMP stores blue first, so 0xCC is the blue of 0xAABBCC, the first pixel of picture row 1.
  EXPECT_EQ(file[54], 0xCC);  // the bottom row comes first in the file
  TestLayer layer;
  ASSERT_EQ(DecodeBmpBytes(layer.get(), file.data(), file.size(), "a.bmp").mResult, 0);
  // The decoded layer has the file's last row at the top: (0,0) is the first pixel the descriptor
  // listed.
  EXPECT_EQ(layer.Pixel(0, 0), 0xFF112233u);
  EXPECT_EQ(layer.Pixel(2, 0), 0xFF778899u);
  EXPECT_EQ(layer.Pixel(0, 1), 0xFFAABBCCu);
  EXPECT_EQ(layer.Pixel(2, 1), 0xFF010203u);
}

TEST(BmpDecode, ThirtyTwoBitKeepsItsAlphaAndMarksTheLayer) {
  const fx::RgbaImage img = fx::MakeTestPattern(5, 4, 3, true);
  fx::BmpDesc s;
  s.mWidth = 5;
  s.mHeight = 4;
  s.mBitCount = 32;
  s.mPixels = img.mPixels;
  const std::vector<uint8_t> file = fx::MakeBmp(s);
  TestLayer layer;
  ASSERT_EQ(DecodeBmpBytes(layer.get(), file.data(), file.size(), "a.bmp").mResult, 0);
  // A 32-bit file sets mHasAlpha, and each pixel must equal the pattern including its alpha byte.
  EXPECT_EQ(layer->mHasAlpha, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(layer.Pixel(x, y), img.At(x, y));
}

TEST(BmpDecode, SixteenBitLoadsAtItsSizeWithNoPixelWritten) {
  fx::BmpDesc s;
  s.mWidth = 6;
  s.mHeight = 2;
  s.mBitCount = 16;
  s.mPixels.assign(12, 0x7FFF);
  const std::vector<uint8_t> file = fx::MakeBmp(s);
  TestLayer layer;
  ASSERT_EQ(DecodeBmpBytes(layer.get(), file.data(), file.size(), "a.bmp").mResult, 0);
  EXPECT_EQ(layer->mWidth, 6);
  EXPECT_EQ(layer->mHeight, 2);
  // Only row 1 is checked, and it must read all zeros.
  for (int x = 0; x < 6; ++x) EXPECT_EQ(layer.Pixel(x, 1), 0u);
}

TEST(BmpDecode, PaletteEntriesBeyondTheTableOrTheFileAreNotRead) {
  // A colour count of 1000 for a 4-bit table: the 16 entries are used, the
  // surplus ignored.
  fx::BmpDesc s = PaletteBmp(4, 4, 1);
  // The header claims 1000 colours while a 4-bit table has 16.
  s.mColorsUsed = 1000;
  std::vector<uint8_t> file = fx::MakeBmp(s);
  TestLayer layer;
  ASSERT_EQ(DecodeBmpBytes(layer.get(), file.data(), file.size(), "a.bmp").mResult, 0);
  // Pixel (3,0) has index (3+0)%16 = 3.
  EXPECT_EQ(layer.Pixel(3, 0), 0xFF000000u | s.mPalette[3]);
  // A colour count of 2 for an 8-bit file: the other entries stay opaque black.
  fx::BmpDesc t = PaletteBmp(8, 4, 1);
  t.mColorsUsed = 2;
  file = fx::MakeBmp(t);
  TestLayer other;
  ASSERT_EQ(DecodeBmpBytes(other.get(), file.data(), file.size(), "a.bmp").mResult, 0);
  // Index 1 is within the two entries the header claims, so it keeps its colour.
  EXPECT_EQ(other.Pixel(1, 0), 0xFF000000u | t.mPalette[1]);
  // Index 2 is past the two claimed entries and reads as opaque black.
  EXPECT_EQ(other.Pixel(2, 0), 0xFF000000u);
}

// Each case either changes the descriptor before the file is built or edits the built bytes. It
// then expects a nonzero result, exactly the listed report codes, and no pixel buffer.
TEST(BmpDecode, RefusalsGiveTheirCodes) {
  using Desc = std::function<void(fx::BmpDesc&)>;
  using File = std::function<void(std::vector<uint8_t>&)>;
  struct Case {
    const char* mName;
    Desc mDesc;
    File mFile;
    Codes mCodes;
  };
  // Offsets 18 and 22 are the width and height after the 14-byte file header. 8193 is one more
  // than the 8192 limit, and 0xFFFFFFF0 read as a signed 32-bit width is -16.
  const std::vector<Case> cases = {
      {"not BM", [](fx::BmpDesc& s) { s.mMagic[1] = 'A'; }, nullptr, {100070}},
      {"shorter than its headers", nullptr, [](std::vector<uint8_t>& f) { f.resize(40); }, {100070}},
      {"pixel offset below 11", [](fx::BmpDesc& s) { s.mPixelOffset = 10; }, nullptr, {100080}},
      {"pixel offset past the end", [](fx::BmpDesc& s) { s.mPixelOffset = 100000; }, nullptr, {100080}},
      {"rows past the end", nullptr, [](std::vector<uint8_t>& f) { f.erase(f.end() - 5, f.end()); }, {100080}},
      {"8193 wide", nullptr, [](std::vector<uint8_t>& f) { StoreU32(f.data() + 18, 8193); }, {100091}},
      {"negative width", nullptr, [](std::vector<uint8_t>& f) { StoreU32(f.data() + 18, 0xFFFFFFF0u); }, {100091}},
      {"zero height", nullptr, [](std::vector<uint8_t>& f) { StoreU32(f.data() + 22, 0); }, {100091}},
      {"top-down rows", [](fx::BmpDesc& s) { s.mTopDown = true; }, nullptr, {100092}},
      {"8-bit compressed", [](fx::BmpDesc& s) { s.mCompression = 1; }, nullptr, {100090}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    // The log is cleared for each case, so ReportCodes returns only that case's codes.
    ClearErrorReportLog();
    fx::BmpDesc s = PaletteBmp(8, 9, 5);
    if (c.mDesc) c.mDesc(s);
    std::vector<uint8_t> file = fx::MakeBmp(s);
    if (c.mFile) c.mFile(file);
    TestLayer layer;
    EXPECT_NE(DecodeBmpBytes(layer.get(), file.data(), file.size(), "bad.bmp").mResult, 0);
    EXPECT_EQ(ReportCodes(), c.mCodes);
    EXPECT_EQ(layer->mPixels, nullptr);
  }
}

// ---------------------------------------------------------------- PNG

TEST(PngDecode, TransformsGiveOpaqueOrAlphaBgra) {
  // Grey 16-bit: stripped to 8 bits, grey to RGB, filler 255.
  fx::PngDesc grey;
  grey.mWidth = 2;
  grey.mHeight = 1;
  grey.mColorType = fx::PNG_GRAY;
  grey.mBitDepth = 16;
  // The two 16-bit samples are 0x12FF and 0xAB01. Their high bytes 0x12 and 0xAB survive
  // unrounded: 0x12FF does not become 0x13.
  grey.mRows = {0x12, 0xFF, 0xAB, 0x01};
  std::vector<uint8_t> file = fx::MakePng(grey);
  TestLayer a;
  ASSERT_EQ(DecodePngBytes(a.get(), file.data(), file.size(), "g.png").mResult, 0);
  EXPECT_EQ(a.Pixel(0, 0), 0xFF121212u);
  EXPECT_EQ(a.Pixel(1, 0), 0xFFABABABu);
  EXPECT_EQ(a->mHasAlpha, 0);

  // RGBA: the layer carries alpha.
  file = fx::MakePngFromImage(fx::MakeTestPattern(3, 3, 1, true), true);
  TestLayer b;
  ASSERT_EQ(DecodePngBytes(b.get(), file.data(), file.size(), "a.png").mResult, 0);
  EXPECT_EQ(b->mHasAlpha, 1);

  // A palette with tRNS gets its alpha bytes but not the layer's alpha flag.
  fx::PngDesc pal;
  pal.mWidth = 2;
  pal.mHeight = 1;
  pal.mColorType = fx::PNG_PALETTE;
  pal.mBitDepth = 8;
  pal.mRows = {0, 1};
  // Entries are (10,20,30) and (40,50,60). tRNS covers only entry 0, with alpha 0.
  pal.mPalette = {10, 20, 30, 40, 50, 60};
  pal.mPaletteAlpha = {0};
  file = fx::MakePng(pal);
  TestLayer c;
  ASSERT_EQ(DecodePngBytes(c.get(), file.data(), file.size(), "p.png").mResult, 0);
  // Index 0 keeps its colour with alpha 0. Index 1 has no tRNS byte and is opaque.
  EXPECT_EQ(c.Pixel(0, 0), 0x000A141Eu);
  EXPECT_EQ(c.Pixel(1, 0), 0xFF28323Cu);
  EXPECT_EQ(c->mHasAlpha, 0);

  // A 2-bit grey with tRNS: the transparent sample is taken at its own depth.
  fx::PngDesc g2;
  g2.mWidth = 4;
  g2.mHeight = 1;
  g2.mColorType = fx::PNG_GRAY;
  g2.mBitDepth = 2;
  g2.mRows = {0x1B};  // samples 0, 1, 2, 3
  // The transparent value 1 is a 2-bit sample, compared before scaling to 8 bits.
  g2.mTransparentGray = 1;
  file = fx::MakePng(g2);
  TestLayer d;
  ASSERT_EQ(DecodePngBytes(d.get(), file.data(), file.size(), "g2.png").mResult, 0);
  EXPECT_EQ(d.Pixel(0, 0), 0xFF000000u);
  EXPECT_EQ(d.Pixel(1, 0) >> 24, 0u);
  // 2-bit samples scale to 8 bits: 2 becomes 0xAA and 3 becomes 0xFF, that is 0x55 times the
  // sample.
  EXPECT_EQ(d.Pixel(2, 0), 0xFFAAAAAAu);
  EXPECT_EQ(d.Pixel(3, 0), 0xFFFFFFFFu);
}

TEST(PngDecode, GammaChunkCorrectsForTheScreen) {
  fx::PngDesc s;
  s.mWidth = 1;
  s.mHeight = 1;
  s.mColorType = fx::PNG_GRAY;
  s.mBitDepth = 8;
  s.mRows = {128};
  s.mGamma = 1.0;  // linear file on a 2.2 screen: 128 brightens to about 186
  const std::vector<uint8_t> file = fx::MakePng(s);
  TestLayer layer;
  ASSERT_EQ(DecodePngBytes(layer.get(), file.data(), file.size(), "g.png").mResult, 0);
  const int v = static_cast<int>(layer.Pixel(0, 0) & 0xFF);
  EXPECT_NEAR(v, 186, 1);
}

TEST(PngDecode, BrokenFilesFailWithoutReadingPastTheirBytes) {
  const std::vector<uint8_t> good = fx::MakePngFromImage(fx::MakeTestPattern(40, 30, 2, false), false);
  // The cuts cover an empty file, a cut inside the 8-byte signature, cuts in the early chunks, and
  // cuts in the data. Every one must fail with code 100200 and no other code.
  for (size_t cut : {size_t{0}, size_t{7}, size_t{30}, size_t{60}, good.size() / 2, good.size() - 13}) {
    SCOPED_TRACE(cut);
    ClearErrorReportLog();
    std::vector<uint8_t> file(good.begin(), good.begin() + static_cast<long>(cut));
    TestLayer layer;
    EXPECT_NE(DecodePngBytes(layer.get(), file.data(), file.size(), "t.png").mResult, 0);
    EXPECT_EQ(ReportCodes(), Codes{100200});
    // Whatever was made is a consistent layer: a buffer of its own size or none.
    if (layer->mPixels) {
      EXPECT_GT(layer->mWidth, 0);
    }
  }
  std::vector<uint8_t> damaged = good;
  // Flips every 7th byte from offset 60 to 20 bytes before the end. Only a nonzero result is
  // required here, with no particular code.
  for (size_t i = 60; i < damaged.size() - 20; i += 7) damaged[i] ^= 0xA5;
  TestLayer layer;
  EXPECT_NE(DecodePngBytes(layer.get(), damaged.data(), damaged.size(), "d.png").mResult, 0);
}

TEST(PngDecode, WiderThan8192IsRefused) {
  fx::PngDesc s;
  s.mWidth = 8193;
  s.mHeight = 1;
  s.mColorType = fx::PNG_GRAY;
  s.mBitDepth = 1;
  // At depth 1, 8193 pixels need (8193+7)/8 = 1025 bytes.
  s.mRows.assign(1025, 0);
  const std::vector<uint8_t> file = fx::MakePng(s);
  TestLayer layer;
  EXPECT_NE(DecodePngBytes(layer.get(), file.data(), file.size(), "w.png").mResult, 0);
  EXPECT_EQ(ReportCodes(), Codes{100091});
  EXPECT_EQ(layer->mPixels, nullptr);
}

// ---------------------------------------------------------------- JPEG

TEST(JpegDecode, GreyGivesEqualChannelsAndOpaqueAlpha) {
  fx::JpegDesc s;
  s.mWidth = 9;
  s.mHeight = 5;
  s.mComponents = 1;
  s.mSamples.assign(45, 0);
  // The samples run 0, 5, ..., 220.
  for (size_t i = 0; i < s.mSamples.size(); ++i) s.mSamples[i] = static_cast<uint8_t>(i * 5);
  const std::vector<uint8_t> file = fx::MakeJpeg(s);
  TestLayer layer;
  ASSERT_EQ(DecodeJpegBytes(layer.get(), file.data(), file.size(), "g.jpg").mResult, 0);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 9; ++x) {
      const uint32_t p = layer.Pixel(x, y);
      const uint32_t g = p & 0xFF;
      // JPEG is lossy, so only equal channels and full alpha are checked, not the source values.
      EXPECT_EQ(p, 0xFF000000u | g << 16 | g << 8 | g);
    }
  }
}

TEST(JpegDecode, AFileThatEndsEarlyIsFinishedWithoutRereading) {
  // Baseline: the rows that arrived are exact, the rest is one flat colour
  // (the stream was ended, not read again from its start).
  const std::vector<uint8_t> base = fx::MakeJpegFromImage(fx::MakeTestPattern(64, 64, 4, false), 90, false);
  TestLayer whole;
  ASSERT_EQ(DecodeJpegBytes(whole.get(), base.data(), base.size(), "b.jpg").mResult, 0);
  {
    // Keeps the first two thirds of the bytes.
    std::vector<uint8_t> file(base.begin(), base.begin() + static_cast<long>(base.size() * 2 / 3));
    TestLayer layer;
    ASSERT_EQ(DecodeJpegBytes(layer.get(), file.data(), file.size(), "b.jpg").mResult, 0);
    // The first 16 rows must match the complete decode exactly.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 64; ++x) ASSERT_EQ(layer.Pixel(x, y), whole.Pixel(x, y)) << x << "," << y;
    // The bottom row must be one colour and opaque.
    for (int x = 0; x < 64; ++x) ASSERT_EQ(layer.Pixel(x, 63), layer.Pixel(0, 63)) << x;
    EXPECT_EQ(layer.Pixel(0, 63) >> 24, 0xFFu);
  }
  // Progressive files cut anywhere still give a whole picture.
  const std::vector<uint8_t> good = fx::MakeJpegFromImage(fx::MakeTestPattern(64, 64, 4, false), 90, true);
  TestLayer full;
  ASSERT_EQ(DecodeJpegBytes(full.get(), good.data(), good.size(), "a.jpg").mResult, 0);
  // Progressive cuts at one third, one half and two bytes short must still succeed at full size.
  for (size_t cut : {good.size() / 3, good.size() / 2, good.size() - 2}) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> file(good.begin(), good.begin() + static_cast<long>(cut));
    TestLayer layer;
    ASSERT_EQ(DecodeJpegBytes(layer.get(), file.data(), file.size(), "t.jpg").mResult, 0);
    EXPECT_EQ(layer->mWidth, 64);
    EXPECT_EQ(layer->mHeight, 64);
  }
}

TEST(JpegDecode, LyingMarkerLengthsAndGarbageFailCleanly) {
  std::vector<uint8_t> file = fx::MakeJpegFromImage(fx::MakeTestPattern(16, 16, 5, false));
  // The first marker segment after SOI (APP0) claims 65535 bytes: the skip
  // stops at the end of the data.
  ASSERT_EQ(file[2], 0xFF);
  file[4] = 0xFF;
  file[5] = 0xFF;
  TestLayer a;
  EXPECT_NE(DecodeJpegBytes(a.get(), file.data(), file.size(), "l.jpg").mResult, 0);
  const std::vector<uint8_t> garbage = {1, 2, 3, 4, 5};
  TestLayer b;
  // Bytes that are not a JPEG give -2, and so does a null pointer with length 0.
  EXPECT_EQ(DecodeJpegBytes(b.get(), garbage.data(), garbage.size(), "x.jpg").mResult, -2);
  TestLayer c;
  EXPECT_EQ(DecodeJpegBytes(c.get(), nullptr, 0, "x.jpg").mResult, -2);
}

TEST(JpegDecode, WiderThan8192IsRefused) {
  fx::JpegDesc s;
  s.mWidth = 8200;
  s.mHeight = 1;
  s.mComponents = 1;
  s.mSamples.assign(8200, 128);
  const std::vector<uint8_t> file = fx::MakeJpeg(s);
  TestLayer layer;
  // Too wide gives -3, with report code 100091.
  EXPECT_EQ(DecodeJpegBytes(layer.get(), file.data(), file.size(), "w.jpg").mResult, -3);
  EXPECT_EQ(ReportCodes(), Codes{100091});
}

// ---------------------------------------------------------------- GIF

fx::GifDesc SimpleGif(uint16_t w, uint16_t h, bool interlace) {
  // 16 global colours, and index (x+y)%16 for each pixel.
  fx::GifDesc s;
  s.mScreenWidth = w;
  s.mScreenHeight = h;
  for (int i = 0; i < 16; ++i) {
    s.mGlobalPalette.push_back(static_cast<uint8_t>(i * 16));
    s.mGlobalPalette.push_back(static_cast<uint8_t>(255 - i * 16));
    s.mGlobalPalette.push_back(static_cast<uint8_t>(i));
  }
  fx::GifFrameDesc f;
  f.mWidth = w;
  f.mHeight = h;
  f.mInterlace = interlace;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f.mIndices.push_back(static_cast<uint8_t>((x + y) % 16));
  s.mFrames.push_back(f);
  return s;
}

// Reads the global palette only and returns the colour opaque.
uint32_t GifColour(const fx::GifDesc& s, uint8_t index) {
  return 0xFF000000u | static_cast<uint32_t>(s.mGlobalPalette[index * 3]) << 16 |
         static_cast<uint32_t>(s.mGlobalPalette[index * 3 + 1]) << 8 | s.mGlobalPalette[index * 3 + 2];
}

// Returns null when the layer holds no frame table. Otherwise it returns entry i as stored.
const GifFrame* Frame(TestLayer& layer, int i) {
  auto* table = static_cast<GifFrameTable*>(layer->mGifFrames);
  return table ? table->mFrames[i] : nullptr;
}

TEST(GifDecode, InterlacedRowsLandInPassOrder) {
  // Each stored row is one colour: the n-th stored row must become picture
  // row 0, 8, 16, ... then 4, 12, ... then 2, 6, ... then 1, 3, 5, ...
  const int h = 20;
  fx::GifDesc s = SimpleGif(3, h, true);
  std::vector<int> order;
  // Builds the interlace row order from the four passes: start 0 step 8, start 4 step 8, start 2
  // step 4, start 1 step 2. For h=20 that is 0, 8, 16, 4, 12, 2, 6, 10, 14, 18, 1, 3, ..., 19,
  // which is 20 rows.
  for (int start : {0, 4, 2, 1})
    for (int y = start; y < h; y += (start == 0 || start == 4) ? 8 : (start == 2 ? 4 : 2)) order.push_back(y);
  for (int n = 0; n < h; ++n)
    for (int x = 0; x < 3; ++x) s.mFrames[0].mIndices[static_cast<size_t>(order[n]) * 3 + x] = static_cast<uint8_t>(n % 16);
  const std::vector<uint8_t> file = fx::MakeGif(s);
  TestLayer layer;
  ASSERT_EQ(DecodeGifBytes(layer.get(), file.data(), file.size(), "i.gif").mResult, 0);
  for (int n = 0; n < h; ++n) EXPECT_EQ(layer.Pixel(1, order[n]), GifColour(s, static_cast<uint8_t>(n % 16))) << n;
}

TEST(GifDecode, ThreeFramesAreKeptAndFrameZeroIsShown) {
  fx::GifDesc s = SimpleGif(8, 6, false);
  // Frames 1 and 2 are copies of frame 0, changed to sit at left offset i, 4x3, all index i+5,
  // delay 10*i and disposal 2.
  for (int i = 1; i < 3; ++i) {
    fx::GifFrameDesc f = s.mFrames[0];
    f.mLeft = static_cast<uint16_t>(i);
    f.mWidth = 4;
    f.mHeight = 3;
    f.mIndices.assign(12, static_cast<uint8_t>(i + 5));
    f.mControl.mPresent = true;
    f.mControl.mDelay = static_cast<uint16_t>(10 * i);
    f.mControl.mDisposal = 2;
    s.mFrames.push_back(f);
  }
  s.mLoopCount = 3;
  const std::vector<uint8_t> file = fx::MakeGif(s);
  TestLayer layer;
  ASSERT_EQ(DecodeGifBytes(layer.get(), file.data(), file.size(), "m.gif").mResult, 0);
  for (int i = 0; i < 3; ++i) ASSERT_NE(Frame(layer, i), nullptr) << i;
  EXPECT_EQ(Frame(layer, 3), nullptr);
  EXPECT_EQ(Frame(layer, 2)->mLeft, 2);
  EXPECT_EQ(Frame(layer, 2)->mDelay, 20);
  EXPECT_EQ(Frame(layer, 2)->mDisposal, 2);
  EXPECT_EQ(Frame(layer, 2)->mLoopCount, 3);
  // Frame 2's stored indices are i+5 = 7.
  EXPECT_EQ(Frame(layer, 2)->mIndices[0], 7);
  // The layer shows frame 0: pixel (3,2) has index (3+2)%16 = 5.
  EXPECT_EQ(layer.Pixel(3, 2), GifColour(s, 5));  // frame 0's index (3 + 2) % 16
  EXPECT_EQ(layer->mHasAlpha, 0);
}

TEST(GifDecode, TransparentIndexGivesAlphaZero) {
  fx::GifDesc s = SimpleGif(6, 2, false);
  s.mFrames[0].mControl.mPresent = true;
  s.mFrames[0].mControl.mTransparent = true;
  s.mFrames[0].mControl.mTransparentIndex = 4;
  const std::vector<uint8_t> file = fx::MakeGif(s);
  TestLayer layer;
  ASSERT_EQ(DecodeGifBytes(layer.get(), file.data(), file.size(), "t.gif").mResult, 0);
  EXPECT_EQ(layer->mHasAlpha, 1);
  // Pixel (4,0) has index (4+0)%16 = 4, the transparent index.
  EXPECT_EQ(layer.Pixel(4, 0) >> 24, 0u);  // index 4
  EXPECT_EQ(layer.Pixel(3, 0), GifColour(s, 3));
}

TEST(GifDecode, DataThatEndsEarlyLeavesIndexZero) {
  fx::GifDesc s = SimpleGif(40, 30, false);
  // Maps indices into 1..15, so any 0 in the result came from the decoder.
  for (uint8_t& i : s.mFrames[0].mIndices) i = static_cast<uint8_t>(i % 15 + 1);  // no index 0 in the picture
  // Shortens the frame's coded data, so decoding runs out before the last pixels.
  s.mFrames[0].mTruncateData = 20;
  const std::vector<uint8_t> file = fx::MakeGif(s);
  TestLayer layer;
  ASSERT_EQ(DecodeGifBytes(layer.get(), file.data(), file.size(), "s.gif").mResult, 0);
  // Pixel (1,0) had index 1, mapped to 1%15+1 = 2, and it arrived.
  EXPECT_EQ(layer.Pixel(1, 0), GifColour(s, 2));
  // The last pixel was never decoded and shows index 0.
  EXPECT_EQ(layer.Pixel(39, 29), GifColour(s, 0));
  EXPECT_EQ(Frame(layer, 0)->mIndices[40 * 30 - 1], 0);
}

TEST(GifDecode, AFullCodeTableWithoutClearKeepsDecoding) {
  // Noise fills the table; the coder keeps sending 12-bit codes without a
  // clear code, relying on the table staying as it is.
  fx::GifDesc s;
  s.mScreenWidth = 200;
  s.mScreenHeight = 100;
  for (int i = 0; i < 256; ++i) {
    s.mGlobalPalette.push_back(static_cast<uint8_t>(i));
    s.mGlobalPalette.push_back(static_cast<uint8_t>(i * 7));
    s.mGlobalPalette.push_back(static_cast<uint8_t>(i * 13));
  }
  fx::GifFrameDesc f;
  f.mWidth = 200;
  f.mHeight = 100;
  uint32_t r = 99;
  // The top 4 bits of each generator state, so indices fall in 0..15.
  for (int i = 0; i < 200 * 100; ++i) f.mIndices.push_back(static_cast<uint8_t>((r = r * 1664525u + 1013904223u) >> 28));
  f.mNoClearWhenFull = true;
  s.mFrames.push_back(f);
  const std::vector<uint8_t> file = fx::MakeGif(s);
  TestLayer layer;
  ASSERT_EQ(DecodeGifBytes(layer.get(), file.data(), file.size(), "n.gif").mResult, 0);
  const GifFrame* frame = Frame(layer, 0);
  ASSERT_NE(frame, nullptr);
  // Every decoded index must equal the source byte for byte.
  EXPECT_EQ(std::memcmp(frame->mIndices, f.mIndices.data(), f.mIndices.size()), 0);
}

TEST(GifDecode, FramesOffTheScreenAreClippedAndOldFramesNotRedrawn) {
  fx::GifDesc s = SimpleGif(4, 4, false);
  // A 5x5 frame at (2,3) on a 4x4 screen: only columns 2 and 3 of row 3 are on screen.
  s.mFrames[0].mLeft = 2;
  s.mFrames[0].mTop = 3;
  s.mFrames[0].mWidth = 5;
  s.mFrames[0].mHeight = 5;
  s.mFrames[0].mIndices.assign(25, 9);
  std::vector<uint8_t> file = fx::MakeGif(s);
  TestLayer layer;
  ASSERT_EQ(DecodeGifBytes(layer.get(), file.data(), file.size(), "o.gif").mResult, 0);
  EXPECT_EQ(layer.Pixel(2, 3), GifColour(s, 9));
  EXPECT_EQ(layer.Pixel(3, 3), GifColour(s, 9));
  // Screen pixels that the frame does not cover read 0, and the layer is marked as having alpha.
  EXPECT_EQ(layer.Pixel(1, 3), 0u);  // outside the frame: transparent
  EXPECT_EQ(layer->mHasAlpha, 1);

  // A file without images into the same layer: the earlier frame 0 stays in
  // the table but is not drawn.
  fx::GifDesc empty = SimpleGif(4, 4, false);
  // The same screen with no frames at all.
  empty.mFrames.clear();
  file = fx::MakeGif(empty);
  ASSERT_EQ(DecodeGifBytes(layer.get(), file.data(), file.size(), "e.gif").mResult, 0);
  EXPECT_NE(Frame(layer, 0), nullptr);
  // The pixel that frame 0 drew before is now 0.
  EXPECT_EQ(layer.Pixel(2, 3), 0u);
}

TEST(GifDecode, BadFilesFail) {
  struct Case {
    const char* mName;
    std::function<void(std::vector<uint8_t>&)> mBreak;
    Codes mCodes;
  };
  const std::vector<uint8_t> good = fx::MakeGif(SimpleGif(10, 10, false));
  // 13 + 48 + 10 = 71, the offset of the LZW minimum code size byte. The first block after the
  // global table is at offset 61 = 13 + 48.
  const size_t lzw = 13 + 48 + 10;  // header, global table, image descriptor
  const std::vector<Case> cases = {
      {"screen 8193 wide", [](std::vector<uint8_t>& f) { StoreU16(f.data() + 6, 8193); }, {100091}},
      {"unknown block", [](std::vector<uint8_t>& f) { f[13 + 48] = 0x99; }, {}},
      {"unknown extension", [](std::vector<uint8_t>& f) { f.insert(f.begin() + 61, {0x21, 0x77, 0}); }, {}},
      {"no trailer", [](std::vector<uint8_t>& f) { f.pop_back(); }, {}},
      {"code size 12", [&](std::vector<uint8_t>& f) { f[lzw] = 12; }, {}},
      {"header only", [](std::vector<uint8_t>& f) { f.resize(13); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    ClearErrorReportLog();
    std::vector<uint8_t> file = good;
    c.mBreak(file);
    TestLayer layer;
    EXPECT_NE(DecodeGifBytes(layer.get(), file.data(), file.size(), "b.gif").mResult, 0);
    EXPECT_EQ(ReportCodes(), c.mCodes);
  }
}

TEST(GifDecode, PaletteIndicesBeyondASmallTableReadZeroEntries) {
  fx::GifDesc s = SimpleGif(4, 1, false);
  // Two entries only, while the indices reach 3 and so need minimum code size 2.
  s.mGlobalPalette.resize(6);  // two entries
  s.mFrames[0].mIndices = {0, 1, 2, 3};
  s.mFrames[0].mMinCodeSize = 2;
  const std::vector<uint8_t> file = fx::MakeGif(s);
  TestLayer layer;
  ASSERT_EQ(DecodeGifBytes(layer.get(), file.data(), file.size(), "p.gif").mResult, 0);
  EXPECT_EQ(layer.Pixel(1, 0), GifColour(s, 1));
  // Index 3 is beyond the two entries and reads as zero colour, made opaque.
  EXPECT_EQ(layer.Pixel(3, 0), 0xFF000000u);
}

// ---------------------------------------------------------------- OCG

fx::OcgDesc Ocg(int32_t w, int32_t h, uint32_t compression) {
  fx::OcgDesc s;
  s.mWidth = w;
  s.mHeight = h;
  s.mCompression = compression;
  // The pattern's BGRA bytes are both the payload that is built into the file and the expected
  // result.
  s.mBgra = fx::ToBgraBytes(fx::MakeTestPattern(w, h, 8, true));
  return s;
}

// The layer's buffer must begin with exactly these bytes.
void ExpectPixels(TestLayer& layer, const std::vector<uint8_t>& bgra) {
  ASSERT_NE(layer->mPixels, nullptr);
  EXPECT_EQ(std::memcmp(layer->mPixels, bgra.data(), bgra.size()), 0);
}

class OcgDecode : public ::testing::TestWithParam<int> {
 protected:
  // Parameter: the number of pixel workers (1: the inline path; 2 and 4:
  // the two-worker inflate, with a running pool for 4).
  void SetUp() override {
    // The worker count is set before each test. Only the 4-worker run starts a pool, which
    // TearDown stops.
    g_WorkerCount = static_cast<int8_t>(GetParam());
    if (GetParam() == 4) StartPixelWorkers();
  }
  void TearDown() override {
    if (GetParam() == 4) StopPixelWorkers();
  }
};

TEST_P(OcgDecode, RoundTripsThroughTheBuilder) {
  for (uint32_t compression : {fx::OCG_RAW, fx::OCG_ZLIB}) {
    SCOPED_TRACE(compression);
    const fx::OcgDesc s = Ocg(37, 21, compression);
    const std::vector<uint8_t> file = fx::MakeOcg(s);
    TestLayer layer;
    ASSERT_EQ(DecodeOcgBytes(layer.get(), file.data(), file.size(), "a.ocg"), 0);
    EXPECT_EQ(layer->mWidth, 37);
    EXPECT_EQ(layer->mHeight, 21);
    EXPECT_EQ(layer->mHasAlpha, 1);
    ExpectPixels(layer, s.mBgra);
  }
  // Good files must not raise any message box.
  EXPECT_TRUE(MessageBoxTexts().empty());
}

TEST_P(OcgDecode, BrokenStreamsAreReportedOnEveryPath) {
  for (int stream : {1, 2}) {
    SCOPED_TRACE(stream);
    PlatformSetMessageBoxResponder(nullptr);
    fx::OcgDesc s = Ocg(16, 16, fx::OCG_ZLIB);
    (stream == 1 ? s.mCorruptStream1 : s.mCorruptStream2) = true;
    const std::vector<uint8_t> file = fx::MakeOcg(s);
    TestLayer layer;
    // Counting first means the check sees only the message this decode adds.
    const size_t before = MessageBoxTexts().size();
    EXPECT_NE(DecodeOcgBytes(layer.get(), file.data(), file.size(), "c.ocg"), 0);
    ASSERT_EQ(MessageBoxTexts().size(), before + 1);
    // The message names the stream that failed, 1 or 2.
    EXPECT_EQ(MessageBoxTexts().back(), "Uncompress Status Error " + std::to_string(stream) + ".");
    // Its stderr line says which picture it was.
    EXPECT_EQ(PlatformRecordedMessageBoxes().back().mDetail, "in c.ocg");
  }
}

TEST_P(OcgDecode, LyingHeadersAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* mName;
    std::function<void(fx::OcgDesc&)> mLie;
  };
  // Each lie must fail with "File Check Error." before any pixel buffer exists.
  const std::vector<Case> cases = {
      {"unpacked sizes above the picture", [](fx::OcgDesc& s) { s.mUnpacked2 = 16 * 16 * 4; }},
      {"unpacked size of 4 GiB", [](fx::OcgDesc& s) { s.mUnpacked1 = 0xFFFFFFFF; }},
      {"packed size past the file", [](fx::OcgDesc& s) { s.mPacked2 = 100000; }},
      {"packed sizes that wrap", [](fx::OcgDesc& s) { s.mPacked1 = 0xFFFFFFF0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    fx::OcgDesc s = Ocg(16, 16, fx::OCG_ZLIB);
    c.mLie(s);
    const std::vector<uint8_t> file = fx::MakeOcg(s);
    TestLayer layer;
    EXPECT_NE(DecodeOcgBytes(layer.get(), file.data(), file.size(), "l.ocg"), 0);
    EXPECT_EQ(layer->mPixels, nullptr);
    EXPECT_EQ(MessageBoxTexts().back(), "File Check Error.");
  }
}

// Runs every OcgDecode test with 1, 2 and 4 workers.
INSTANTIATE_TEST_SUITE_P(Workers, OcgDecode, ::testing::Values(1, 2, 4));

TEST(OcgDecodeFile, WrongMagicWarnsAndStillDecodes) {
  fx::OcgDesc s = Ocg(5, 5, fx::OCG_RAW);
  s.mBadMagic = true;
  const std::vector<uint8_t> file = fx::MakeOcg(s);
  TestLayer layer;
  ASSERT_EQ(DecodeOcgBytes(layer.get(), file.data(), file.size(), "m.ocg"), 0);
  // A wrong magic gives exactly one warning, and the pixels still decode.
  EXPECT_EQ(MessageBoxTexts(), std::vector<std::string>{"File Check Error."});
  ExpectPixels(layer, s.mBgra);
}

TEST(OcgDecodeFile, ShortAndOversizedFilesFail) {
  fx::OcgDesc s = Ocg(8, 8, fx::OCG_RAW);
  std::vector<uint8_t> file = fx::MakeOcg(s);
  // One pixel byte short of the data.
  file.resize(file.size() - 1);  // one pixel byte short
  TestLayer a;
  EXPECT_NE(DecodeOcgBytes(a.get(), file.data(), file.size(), "s.ocg"), 0);
  file.resize(30);  // not even a header
  TestLayer b;
  EXPECT_NE(DecodeOcgBytes(b.get(), file.data(), file.size(), "s.ocg"), 0);
  // Widths 8193, -1 and 0 are each refused with code 100091 alone.
  for (int32_t w : {8193, -1, 0}) {
    ClearErrorReportLog();
    fx::OcgDesc big;
    big.mWidth = w;
    big.mHeight = 1;
    file = fx::MakeOcg(big);
    TestLayer c;
    EXPECT_NE(DecodeOcgBytes(c.get(), file.data(), file.size(), "b.ocg"), 0);
    EXPECT_EQ(ReportCodes(), Codes{100091}) << w;
  }
  // An unknown compression decodes nothing and succeeds.
  fx::OcgDesc odd = Ocg(2, 2, 7);
  file = fx::MakeOcg(odd);
  TestLayer d;
  EXPECT_EQ(DecodeOcgBytes(d.get(), file.data(), file.size(), "u.ocg"), 0);
  // The unknown compression writes nothing, so pixels stay zero.
  EXPECT_EQ(d.Pixel(1, 1), 0u);
}

// ---------------------------------------------------------------- the loader

class LoadLayerImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Image lookups now go to this test's folder.
    test::UseGameFolderForImages(mGame);
  }
  // The name may contain a subfolder, such as "bg/sky.png".
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) { fx::WriteFileBytes(mGame.Path() / name, bytes); }
  test::TempDir mGame;
};

TEST_F(LoadLayerImageTest, ANameWithoutExtensionFindsItsPngAndKeysTransparentPixels) {
  fx::RgbaImage img = fx::MakeTestPattern(12, 12, 9, true);
  img.mPixels[0] = 0x00000000;   // transparent black
  img.mPixels[1] = 0x01102030;   // alpha 1 keeps its colour
  Put("bg/sky.png", fx::MakePngFromImage(img, true));
  TestLayer layer;
  // The name has a backslash, different case and no extension, and it still finds bg/sky.png.
  ASSERT_EQ(LoadLayerImage(layer.get(), "BG\\Sky"), 0);
  EXPECT_EQ(layer->mWidth, 12);
  // Alpha 0 becomes g_KeyColor, while alpha 1 keeps its colour and alpha.
  EXPECT_EQ(layer.Pixel(0, 0), g_KeyColor);
  EXPECT_EQ(layer.Pixel(1, 0), 0x01102030u);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      if ((img.At(x, y) >> 24) == 0) {
        EXPECT_EQ(layer.Pixel(x, y), g_KeyColor) << x << "," << y;
      }
  EXPECT_TRUE(GetErrorReportLog().empty());
}

TEST_F(LoadLayerImageTest, ReloadingTheSameSizeLeavesNothingOfTheOldPicture) {
  // Pictures of one size loaded in turn into one layer: each shows only its
  // own pixels, and the key colour lands wherever the new one is transparent.
  const int w = 8, h = 6;
  fx::RgbaImage alpha = fx::MakeTestPattern(w, h, 3, true);
  fx::BmpDesc bmp;
  bmp.mWidth = w;
  bmp.mHeight = h;
  bmp.mBitCount = 32;
  bmp.mPixels = alpha.mPixels;
  Put("a.bmp", fx::MakeBmp(bmp));
  Put("b.jpg", fx::MakeJpegFromImage(fx::MakeTestPattern(w, h, 4, false)));
  fx::GifDesc gif = SimpleGif(w, h, false);
  // Frame 0 is cut to 2 columns, with its indices trimmed to 2*h.
  gif.mFrames[0].mWidth = 2;  // covers the two left columns only
  gif.mFrames[0].mIndices.resize(2 * h);
  Put("c.gif", fx::MakeGif(gif));
  fx::PngDesc pal;
  pal.mWidth = w;
  pal.mHeight = h;
  pal.mColorType = fx::PNG_PALETTE;
  pal.mBitDepth = 8;
  pal.mPalette = {10, 20, 30, 40, 50, 60};
  pal.mPaletteAlpha = {0};  // index 0 transparent; the layer's alpha flag stays off
  for (int i = 0; i < w * h; ++i) pal.mRows.push_back(static_cast<uint8_t>(i % 2));
  Put("d.png", fx::MakePng(pal));

  TestLayer layer;
  ASSERT_EQ(LoadLayerImage(layer.get(), "a.bmp"), 0);
  // Kept to check that the later loads of the same size reuse this buffer.
  const uint8_t* first = layer->mPixels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Transparent source pixels expect the key colour. All others expect their own value.
      const uint32_t want = (alpha.At(x, y) >> 24) == 0 ? g_KeyColor : alpha.At(x, y);
      ASSERT_EQ(layer.Pixel(x, y), want) << x << "," << y;
    }
  ASSERT_EQ(LoadLayerImage(layer.get(), "b.jpg"), 0);
  EXPECT_EQ(layer->mPixels, first);  // the same block, written over
  EXPECT_EQ(layer->mHasAlpha, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(layer.Pixel(x, y) >> 24, 0xFFu) << x << "," << y;
  ASSERT_EQ(LoadLayerImage(layer.get(), "c.gif"), 0);
  EXPECT_EQ(layer.Pixel(1, 0), GifColour(gif, 1));
  for (int y = 0; y < h; ++y)
    for (int x = 2; x < w; ++x) ASSERT_EQ(layer.Pixel(x, y), g_KeyColor) << x << "," << y;
  ASSERT_EQ(LoadLayerImage(layer.get(), "d.png"), 0);
  EXPECT_EQ(layer->mHasAlpha, 0);
  // Index 0 has alpha 0 and becomes the key colour. Index 1 is the opaque palette colour.
  EXPECT_EQ(layer.Pixel(0, 0), g_KeyColor);
  EXPECT_EQ(layer.Pixel(1, 0), 0xFF28323Cu);
  EXPECT_TRUE(GetErrorReportLog().empty());
}

TEST_F(LoadLayerImageTest, AMissingImageMakesTheLayerBlankWithoutAReport) {
  TestLayer layer;
  // A missing image still succeeds, with a 1x1 layer in the key colour.
  ASSERT_EQ(LoadLayerImage(layer.get(), "nowhere"), 0);
  EXPECT_EQ(layer->mWidth, 1);
  EXPECT_EQ(layer->mHeight, 1);
  EXPECT_EQ(layer.Pixel(0, 0), g_KeyColor);
  EXPECT_TRUE(GetErrorReportLog().empty());
}

TEST_F(LoadLayerImageTest, EachKindGoesToItsDecoderAndFailuresCarryTheirCodes) {
  fx::GifDesc wide = SimpleGif(4, 4, false);
  wide.mScreenWidth = 8193;
  Put("wide.gif", fx::MakeGif(wide));
  Put("broken.jpg", {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3});
  Put("pic.BMP", fx::MakeBmp(PaletteBmp(8, 3, 3)));
  Put("photo.jpg", fx::MakeJpegFromImage(fx::MakeTestPattern(8, 8, 1, false)));
  Put("anim.gif", fx::MakeGif(SimpleGif(5, 5, false)));
  struct Case {
    const char* mName;
    int32_t mResult;
    Codes mCodes;
  };
  const std::vector<Case> cases = {
      {"wide.gif", -1, {100091, 100215}}, {"broken.jpg", -1, {100210}},
      {"PIC.BMP", 0, {}},                 {"photo", 0, {}},             {"anim", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    ClearErrorReportLog();
    TestLayer layer;
    EXPECT_EQ(LoadLayerImage(layer.get(), c.mName), c.mResult);
    EXPECT_EQ(ReportCodes(), c.mCodes);
  }
}

TEST_F(LoadLayerImageTest, PackedEntriesAreDecodedByTheirStoredKind) {
  // Packs keep each entry's kind: a picture packed as OCG or refused as PSD
  // is still named as the script names it.
  const fx::OcgDesc ocg = Ocg(6, 4, fx::OCG_ZLIB);
  fx::PackDesc pack;
  // Every entry is named .png but is stored with its kind: OCG is decoded, PSD is refused with
  // 100220, and WAV with 100030.
  pack.mEntries.push_back(fx::PackEntryDesc("ev\\a.png", fx::MakeOcg(ocg)).Type(MEDIA_OCG));
  pack.mEntries.push_back(fx::PackEntryDesc("doc.png", fx::MakePsdStub()).Type(MEDIA_PSD));
  pack.mEntries.push_back(fx::PackEntryDesc("odd.png", {1, 2, 3}).Type(MEDIA_WAV));
  fx::WritePack(mGame.Path() / "data.opf", pack);
  // Both must succeed before any packed name can be found.
  ASSERT_EQ(BuildNameLengthTable(), 0);
  ASSERT_EQ(RegisterPackFiles(), 0);

  TestLayer layer;
  ASSERT_EQ(LoadLayerImage(layer.get(), "ev/a"), 0);
  EXPECT_EQ(layer->mWidth, 6);
  EXPECT_EQ(layer->mHasAlpha, 1);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      const uint32_t want = LoadU32(ocg.mBgra.data() + (y * 6 + x) * 4);
      // The key colour replaces alpha-0 pixels, just as for loose files.
      EXPECT_EQ(layer.Pixel(x, y), (want >> 24) == 0 ? g_KeyColor : want);
    }
  }
  TestLayer psd;
  EXPECT_EQ(LoadLayerImage(psd.get(), "doc"), -1);
  EXPECT_EQ(ReportCodes(), Codes{100220});
  ClearErrorReportLog();
  TestLayer wav;
  EXPECT_EQ(LoadLayerImage(wav.get(), "odd"), -1);
  EXPECT_EQ(ReportCodes(), Codes{100030});
}

TEST(MediaType, ExtensionsAreRecognisedWithoutRegardToCase) {
  EXPECT_EQ(GetMediaType("a.bmp"), MEDIA_BMP);
  EXPECT_EQ(GetMediaType("A.BMP"), MEDIA_BMP);
  EXPECT_EQ(GetMediaType("x.Png"), MEDIA_PNG);
  EXPECT_EQ(GetMediaType("x.ocg"), MEDIA_OCG);
  EXPECT_EQ(GetMediaType("x.psd"), MEDIA_PSD);
  // ".jpeg" is not one of the recognised extensions.
  EXPECT_EQ(GetMediaType("x.jpeg"), MEDIA_NONE);
}

}  // namespace
