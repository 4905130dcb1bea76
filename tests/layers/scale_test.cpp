// The scalers and the layer resize. The bilinear family is checked pixel for
// pixel against a plain per-pixel rendering of its formulas (pixels outside
// the image read as 0), on the calling thread and on four workers; sources
// carry garbage in their spare row so that a read past the image shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/engine_state.h"
#include "layers/layer_record.h"
#include "layers/scale.h"
#include "layers/workers.h"
#include "layers/layer_test_support.h"
#include "runtime/errors.h"
#include "runtime/tree.h"

namespace orv {
namespace {

using test::MessageBoxTexts;
using test::ReportCodes;
using test::TestLayer;

// A source image in a pixel block of its own layout, the spare row and pixel
// filled with garbage.
struct Image {
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  std::vector<uint8_t> mBytes;

  // Every byte starts as 0xEE, so the spare row and pixel that PixelBufferBytes adds past w × h ×
  // 4 hold garbage that a scaler reading beyond the image would pick up.
  Image(int32_t w, int32_t h) : mWidth(w), mHeight(h), mBytes(PixelBufferBytes(w, h), 0xEE) {}
  const uint8_t* data() const { return mBytes.data(); }
  uint8_t* Pixel(int32_t x, int32_t y) { return &mBytes[(static_cast<size_t>(y) * mWidth + x) * 4]; }
  // Byte b of (x, y); 0 outside the image.
  int64_t At(int64_t x, int64_t y, int b) const {
    // Coordinates off the image read as 0 in every byte, the rule the reference renderings assume
    // for neighbours and taps past an edge.
    if (x < 0 || y < 0 || x >= mWidth || y >= mHeight) return 0;
    return mBytes[(static_cast<size_t>(y) * mWidth + x) * 4 + b];
  }
};

Image RandomImage(int32_t w, int32_t h, uint32_t seed) {
  Image img(w, h);
  std::mt19937 rng(seed);
  // Only the w × h × 4 image bytes are randomised; the spare row keeps its 0xEE.
  for (size_t i = 0; i < static_cast<size_t>(w) * h * 4; ++i) img.mBytes[i] = static_cast<uint8_t>(rng());
  return img;
}

Image FlatImage(int32_t w, int32_t h, uint32_t colour) {
  Image img(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) std::memcpy(img.Pixel(x, y), &colour, 4);
  return img;
}

uint32_t PixelOf(const std::vector<uint8_t>& out, int64_t width, int64_t x, int64_t y) {
  uint32_t p;
  std::memcpy(&p, &out[(y * width + x) * 4], 4);
  return p;
}

uint32_t PixelOf(const Image& img, int32_t x, int32_t y) {
  uint32_t p;
  std::memcpy(&p, &img.mBytes[(static_cast<size_t>(y) * img.mWidth + x) * 4], 4);
  return p;
}

// Floor division by 256 that rounds toward minus infinity, unlike C++ integer division: -1 gives
// -1 and -257 gives -2, where v / 256 would give 0 and -1.
int64_t FloorShift8(int64_t v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); }

// --- the reference rendering ------------------------------------------------

struct RefAxis {
  // a0, a1 and size100 are in 1/100 pixel, the units the bilinear scalers take; positions are in
  // 1/256 pixel relative to mOrigin.
  int64_t mOrigin, mOffset, mHalf, mSpan, mDivisor, mCount;
  RefAxis(int64_t a0, int64_t a1, int64_t size100) {
    mSpan = a1 - a0;
    // f is a0's fraction turned from hundredths into 1/256 pixel, so a0 = 50 gives 128; both % and
    // / truncate toward zero, so a0 = -350 gives mOrigin -3 and f -128.
    int64_t f = (a0 % 100) * 256 / 100;
    mOrigin = a0 / 100;
    // When reducing (output smaller than the span), the fraction is added to the step count t
    // before scaling; otherwise it is added after scaling as a fixed offset.
    bool down = size100 < mSpan;
    mOffset = down ? 0 : f;
    mHalf = down ? f : 0;
    // The divisor is the output size less one pixel, so the last output pixel lands on a1; a
    // one-pixel output (size100 = 100) would divide by zero and uses 100 instead.
    mDivisor = size100 - 100 == 0 ? 100 : size100 - 100;
    mCount = size100 / 100;
  }
  // Example: a span of 400 over a 9-pixel output has divisor 800, and the last pixel, t = 256 × 8,
  // sits at 400 × 2048 / 800 = 1024, exactly on column 4.
  int64_t Pos(int64_t t, int64_t divisor) const { return mOffset + mSpan * (t + mHalf) / divisor; }
  int64_t Index(int64_t pos) const { return mOrigin + FloorShift8(pos); }
};

int64_t Curve(int64_t w) {
  // Stretches a horizontal weight by 1.25 around 128, truncated and clamped to 0..255: 160 becomes
  // 168, 32 becomes 8, 128 stays 128, and 0 gives -32, which is clamped to 0.
  double v = std::trunc((static_cast<double>(w) - 128) * 1.25 + 128);
  return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int64_t>(v));
}

// One bilinear sample at column position ex and row position ey (1/256
// pixel from the origins), byte b.
int64_t RefSample(const Image& s, const RefAxis& ax, const RefAxis& ay, int64_t ex, int64_t ey, int b, bool single) {
  int64_t c = ax.Index(ex), r = ay.Index(ey);
  // Only the horizontal weight goes through Curve; the vertical weight is the raw fraction.
  int64_t wx = Curve(ex & 0xFF), wy = ey & 0xFF;
  int64_t s0 = s.At(c, r, b) * (256 - wx) + s.At(c + 1, r, b) * wx;
  int64_t s1 = s.At(c, r + 1, b) * (256 - wx) + s.At(c + 1, r + 1, b) * wx;
  // The single-thread form drops to 8 bits after each row blend and again after the vertical
  // blend, truncating at each step.
  if (single) return ((s0 >> 8) * (256 - wy) + (s1 >> 8) * wy) >> 8;
  // The threaded form keeps both row blends at 16 fractional bits and truncates each product
  // separately, so the two forms can differ by 1.
  int64_t v = ((s1 * wy) >> 16) + ((s0 * (256 - wy)) >> 16);
  return v > 255 ? 255 : v;
}

std::vector<uint8_t> RefBilinear(const Image& s, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t ow,
                                 int64_t oh, bool single) {
  RefAxis ax(x0, x1, ow), ay(y0, y1, oh);
  // An output pixel whose own sample row or column falls outside the source stays 0; a neighbour
  // past the edge only adds 0 through At.
  std::vector<uint8_t> out(static_cast<size_t>(ax.mCount * ay.mCount * 4), 0);
  for (int64_t j = 0; j < ay.mCount; ++j) {
    int64_t ey = ay.Pos(256 * j, ay.mDivisor);
    int64_t r = ay.Index(ey);
    if (r < 0 || r >= s.mHeight) continue;
    for (int64_t i = 0; i < ax.mCount; ++i) {
      int64_t ex = ax.Pos(256 * i, ax.mDivisor);
      int64_t c = ax.Index(ex);
      if (c < 0 || c >= s.mWidth) continue;
      for (int b = 0; b < 4; ++b)
        out[(j * ax.mCount + i) * 4 + b] = static_cast<uint8_t>(RefSample(s, ax, ay, ex, ey, b, single));
    }
  }
  return out;
}

std::vector<uint8_t> RefSupersampled(const Image& s, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t ow,
                                     int64_t oh) {
  RefAxis ax(x0, x1, ow), ay(y0, y1, oh);
  // Subsamples sit on a grid with twice the output count, so its divisor is 2 × ow less one pixel,
  // again with 100 when that would be zero.
  int64_t dx = 2 * ow - 100 == 0 ? 100 : 2 * ow - 100;
  int64_t dy = 2 * oh - 100 == 0 ? 100 : 2 * oh - 100;
  std::vector<uint8_t> out(static_cast<size_t>(ax.mCount * ay.mCount * 4), 0);
  for (int64_t j = 0; j < ay.mCount; ++j) {
    int64_t r = ay.Index(ay.Pos(256 * j, ay.mDivisor));
    if (r < 0 || r >= s.mHeight) continue;
    // Top and bottom are subsamples 2j and 2j + 1 of that grid; the ordinary bilinear position
    // still decides whether the output pixel is skipped.
    int64_t top = ay.Pos(512 * j, dy), bottom = ay.Pos(512 * j + 256, dy);
    for (int64_t i = 0; i < ax.mCount; ++i) {
      int64_t c = ax.Index(ax.Pos(256 * i, ax.mDivisor));
      if (c < 0 || c >= s.mWidth) continue;
      int64_t left = ax.Pos(256 * (2 * i), dx), right = ax.Pos(256 * (2 * i + 1), dx);
      for (int b = 0; b < 4; ++b) {
        // Each subsample uses the single-thread formula; pairs are averaged vertically, then the
        // two columns horizontally, rounding half up each time.
        int64_t a = (RefSample(s, ax, ay, left, top, b, true) + RefSample(s, ax, ay, left, bottom, b, true) + 1) >> 1;
        int64_t e = (RefSample(s, ax, ay, right, top, b, true) + RefSample(s, ax, ay, right, bottom, b, true) + 1) >> 1;
        out[(j * ax.mCount + i) * 4 + b] = static_cast<uint8_t>((a + e + 1) >> 1);
      }
    }
  }
  return out;
}

std::vector<uint8_t> RefNearest(const Image& s, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t ow,
                                int64_t oh) {
  // Nearest works in whole pixels with a 16.16 step: 4 source columns to 2 give sx = 4 × 65536 / 2
  // = 131072, so output column 1 reads column 0 + 2.
  int64_t sx = ((x1 - x0 + 1) * 65536) / ow, sy = ((y1 - y0 + 1) * 65536) / oh;
  std::vector<uint8_t> out(static_cast<size_t>(ow * oh * 4), 0);
  for (int64_t j = 0; j < oh; ++j)
    for (int64_t i = 0; i < ow; ++i)
      for (int b = 0; b < 4; ++b)
        out[(j * ow + i) * 4 + b] = static_cast<uint8_t>(s.At(x0 + ((i * sx) >> 16), y0 + ((j * sy) >> 16), b));
  return out;
}

// Largest difference between two byte images of the same size.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int d = 0;
  // Both images must have the same size; only a's length is walked.
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int{a[i]} - int{b[i]}));
  return d;
}

using Scaler = void (*)(uint8_t*, const uint8_t*, int64_t, int64_t, int64_t, int64_t, int32_t, int32_t, int64_t,
                        int64_t);

// Runs a scaler into an output pre-filled with a sentinel.
std::vector<uint8_t> RunScaler(Scaler scaler, const Image& s, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t ow,
                         int64_t oh, int64_t pixelsW, int64_t pixelsH) {
  // The 0xCD fill shows any output byte a scaler leaves unwritten; pixelsW × pixelsH is in pixels,
  // while ow and oh are in the scaler's own unit.
  std::vector<uint8_t> out(static_cast<size_t>(pixelsW * pixelsH * 4), 0xCD);
  scaler(out.data(), s.data(), x0, y0, x1, y1, s.mWidth, s.mHeight, ow, oh);
  return out;
}

class ScaleTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetEngineForTest(); }
  // The count is set before the workers are started.
  void StartWorkers(int n) {
    g_WorkerCount = static_cast<int8_t>(n);
    StartPixelWorkers();
  }
};

// --- nearest ---------------------------------------------------------------

TEST_F(ScaleTest, NearestFromFourToTwoColumnsTakesColumnsZeroAndTwo) {
  Image s = RandomImage(4, 4, 1);
  std::vector<uint8_t> out = RunScaler(ScaleNearest, s, 0, 0, 3, 3, 2, 2, 2, 2);
  EXPECT_EQ(PixelOf(out, 2, 0, 0), PixelOf(s, 0, 0));
  EXPECT_EQ(PixelOf(out, 2, 1, 0), PixelOf(s, 2, 0));
  EXPECT_EQ(PixelOf(out, 2, 0, 1), PixelOf(s, 0, 2));
  EXPECT_EQ(PixelOf(out, 2, 1, 1), PixelOf(s, 2, 2));
}

TEST_F(ScaleTest, NearestMatchesItsPositionsAndClearsWhatMapsOutside) {
  struct Case {
    int64_t x0, y0, x1, y1, ow, oh;
  };
  const Case cases[] = {
      {0, 0, 12, 8, 13, 9},     // identity
      {0, 0, 12, 8, 31, 20},    // enlarge
      {0, 0, 12, 8, 5, 4},      // reduce
      {-3, -2, 14, 10, 25, 17}, // reaching past every edge
      {4, 3, 7, 5, 11, 7},      // a part
  };
  Image s = RandomImage(13, 9, 2);
  for (int workers : {1, 4}) {
    // Each worker count starts from a reset engine.
    ResetEngineForTest();
    StartWorkers(workers);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "workers " << workers << " case " << (&c - cases));
      EXPECT_EQ(RunScaler(ScaleNearest, s, c.x0, c.y0, c.x1, c.y1, c.ow, c.oh, c.ow, c.oh),
                RefNearest(s, c.x0, c.y0, c.x1, c.y1, c.ow, c.oh));
    }
  }
  // Left of and above the image: transparent black.
  std::vector<uint8_t> out = RunScaler(ScaleNearest, s, -3, -2, 14, 10, 18, 13, 18, 13);
  // The step here is 18 × 65536 / 18 = 65536, so output column i reads source column i - 3:
  // columns 0 to 2 and row 1 (source row -1) lie outside and stay zero, and column 3 is source
  // column 0.
  EXPECT_EQ(PixelOf(out, 18, 0, 5), 0u);
  EXPECT_EQ(PixelOf(out, 18, 2, 5), 0u);
  EXPECT_EQ(PixelOf(out, 18, 3, 5), PixelOf(s, 0, 3));
  EXPECT_EQ(PixelOf(out, 18, 5, 1), 0u);
}

// --- bilinear --------------------------------------------------------------

TEST_F(ScaleTest, BilinearPutsTheFirstAndLastOutputPixelsOnTheCorners) {
  Image s = RandomImage(5, 3, 3);
  for (Scaler scaler : {ScaleBilinear, ScaleBilinearThreaded}) {
    for (auto [w, h] : {std::pair<int64_t, int64_t>{9, 5}, {3, 2}, {17, 11}}) {
      // The rectangle 0..400 × 0..200 spans the whole 5 × 3 source; with a divisor one pixel less
      // than the output, the first and last positions land on whole source pixels with zero
      // weights.
      std::vector<uint8_t> out = RunScaler(scaler, s, 0, 0, 400, 200, w * 100, h * 100, w, h);
      EXPECT_EQ(PixelOf(out, w, 0, 0), PixelOf(s, 0, 0));
      EXPECT_EQ(PixelOf(out, w, w - 1, 0), PixelOf(s, 4, 0));
      EXPECT_EQ(PixelOf(out, w, 0, h - 1), PixelOf(s, 0, 2));
      EXPECT_EQ(PixelOf(out, w, w - 1, h - 1), PixelOf(s, 4, 2));
    }
  }
}

TEST_F(ScaleTest, BilinearOnePixelOutputUsesTheDivisorHundred) {
  // x0 = 0.5 px with a 3 px span, reduced to one pixel: the position is
  // 300 x 128 / 100 = 1.5 px, between source columns 1 and 2.
  Image s(4, 1);
  const uint8_t values[4] = {0, 40, 200, 255};
  for (int x = 0; x < 4; ++x) std::memset(s.Pixel(x, 0), values[x], 4);
  std::vector<uint8_t> out = RunScaler(ScaleBilinear, s, 50, 0, 350, 0, 100, 100, 1, 1);
  // The curve leaves 128 unchanged, so the sample is the plain mean of 40 and 200, which is 120.
  EXPECT_EQ(out[0], (40 * 128 + 200 * 128) >> 8);
}

TEST_F(ScaleTest, BilinearCurvesHorizontalWeightsOnly) {
  // Three output columns over a span of 1.25 px (entry 1 = 160) or 0.25 px
  // (entry 1 = 32) from a black pixel to a white one.
  Image row(3, 1);
  std::memset(row.Pixel(0, 0), 0, 4);
  std::memset(row.Pixel(1, 0), 255, 4);
  std::memset(row.Pixel(2, 0), 255, 4);
  struct Case {
    int64_t x1, curved;
  };
  // A span of 125 over 3 columns puts entry 1 at 125 × 256 / 200 = 160; a span of 25 gives 32 and
  // a span of 100 gives 128.
  for (Case c : {Case{125, 168}, Case{25, 8}, Case{100, 128}}) {
    for (Scaler scaler : {ScaleBilinear, ScaleBilinearThreaded}) {
      std::vector<uint8_t> out = RunScaler(scaler, row, 0, 0, c.x1, 0, 300, 100, 3, 1);
      // On a one-row image the row below reads 0 at vertical weight 0, so the result is 255 × the
      // curved weight >> 8.
      EXPECT_EQ(out[4], 255 * c.curved >> 8) << "span " << c.x1;
    }
  }
  // The same weights down a column are used as they are: 160 stays 160.
  Image column(1, 3);
  std::memset(column.Pixel(0, 0), 0, 4);
  std::memset(column.Pixel(0, 1), 255, 4);
  std::memset(column.Pixel(0, 2), 255, 4);
  for (Scaler scaler : {ScaleBilinear, ScaleBilinearThreaded}) {
    std::vector<uint8_t> out = RunScaler(scaler, column, 0, 0, 0, 125, 100, 300, 1, 3);
    // Here 160 is the vertical weight, and it reaches the output uncurved.
    EXPECT_EQ(out[4], 255 * 160 >> 8);
  }
}

struct RectCase {
  int64_t x0, y0, x1, y1, ow, oh;
};
// Rectangles and sizes in 1/100 pixel over a 13 x 9 source.
const RectCase RECT_CASES[] = {
    {0, 0, 1200, 800, 1300, 900},     // same size
    {0, 0, 1200, 800, 3100, 2000},    // enlarge
    {0, 0, 1200, 800, 500, 400},      // reduce
    {37, 150, 1150, 777, 2900, 2100}, // fractional corners
    {250, 50, 1180, 790, 400, 300},   // reduce with a fractional origin
    {-350, -220, 1500, 1000, 2000, 1700},
    {-150, -50, 800, 600, 1700, 1300},
    {0, 0, 1200, 800, 2550, 1875},    // sizes that are not whole pixels
    {1200, 800, 0, 0, 700, 500},      // mirrored
    {1250, 0, 1900, 800, 600, 500},   // right of the image
    {50, 50, 350, 350, 100, 100},     // one pixel
};

TEST_F(ScaleTest, BilinearMatchesItsFormulaOnOneAndOnFourWorkers) {
  Image s = RandomImage(13, 9, 4);
  StartWorkers(4);
  for (const RectCase& c : RECT_CASES) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - RECT_CASES));
    int64_t w = c.ow / 100, h = c.oh / 100;
    std::vector<uint8_t> single = RunScaler(ScaleBilinear, s, c.x0, c.y0, c.x1, c.y1, c.ow, c.oh, w, h);
    std::vector<uint8_t> threaded = RunScaler(ScaleBilinearThreaded, s, c.x0, c.y0, c.x1, c.y1, c.ow, c.oh, w, h);
    // The single-thread scaler must match the truncating formula and the threaded one the 16-bit
    // formula, each exactly, and the two may differ by at most 1.
    EXPECT_EQ(single, RefBilinear(s, c.x0, c.y0, c.x1, c.y1, c.ow, c.oh, true));
    EXPECT_EQ(threaded, RefBilinear(s, c.x0, c.y0, c.x1, c.y1, c.ow, c.oh, false));
    EXPECT_LE(MaxDifference(single, threaded), 1);
  }
}

TEST_F(ScaleTest, ThreadedBilinearAgreesWithSingleWithinOneOnALargeImage) {
  Image s = RandomImage(320, 180, 5);
  StartWorkers(4);
  std::vector<uint8_t> single = RunScaler(ScaleBilinear, s, 0, 0, 31900, 17900, 48000, 27000, 480, 270);
  std::vector<uint8_t> threaded = RunScaler(ScaleBilinearThreaded, s, 0, 0, 31900, 17900, 48000, 27000, 480, 270);
  EXPECT_LE(MaxDifference(single, threaded), 1);
}

// Presentation takes a scaling to the buffer's own size for a copy of the
// picture (and copies only the part that changed): every scaler must give
// the source back pixel for pixel there.
TEST_F(ScaleTest, ThreadedBilinearAndTheOtherScalersGiveThePictureBackAtItsOwnSize) {
  StartWorkers(4);
  const int32_t sizes[][2] = {{2, 2}, {13, 9}, {320, 181}};
  for (const auto& size : sizes) {
    const int32_t w = size[0], h = size[1];
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Image s = RandomImage(w, h, 21);
    const std::vector<uint8_t> picture(s.mBytes.begin(), s.mBytes.begin() + int64_t{w} * h * 4);
    // With a span of (w - 1) × 100 and a size of w × 100 the divisor equals the span, so position
    // j is 256 × j: fraction 0 and a curved weight of 0 make each output pixel its source pixel,
    // and nearest gets a step of 65536 for the same reason.
    const int64_t x1 = (w - 1) * 100, y1 = (h - 1) * 100;
    EXPECT_EQ(RunScaler(ScaleBilinear, s, 0, 0, x1, y1, w * 100, h * 100, w, h), picture);
    EXPECT_EQ(RunScaler(ScaleBilinearThreaded, s, 0, 0, x1, y1, w * 100, h * 100, w, h), picture);
    EXPECT_EQ(RunScaler(ScaleNearest, s, 0, 0, w - 1, h - 1, w, h, w, h), picture);
  }
}

// --- supersampling ---------------------------------------------------------

TEST_F(ScaleTest, SupersamplingAveragesFourBilinearSamples) {
  Image s = RandomImage(13, 9, 6);
  for (int workers : {1, 4}) {
    ResetEngineForTest();
    StartWorkers(workers);
    for (const RectCase& c : RECT_CASES) {
      SCOPED_TRACE(testing::Message() << "workers " << workers << " case " << (&c - RECT_CASES));
      // Supersampling must match the reference with no tolerance, on one worker and on four.
      EXPECT_EQ(RunScaler(ScaleSupersampled, s, c.x0, c.y0, c.x1, c.y1, c.ow, c.oh, c.ow / 100, c.oh / 100),
                RefSupersampled(s, c.x0, c.y0, c.x1, c.y1, c.ow, c.oh));
    }
  }
  // At the same size a flat area stays flat.
  Image flat = FlatImage(6, 4, 0xFF336699);
  std::vector<uint8_t> out = RunScaler(ScaleSupersampled, flat, 0, 0, 500, 300, 600, 400, 6, 4);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelOf(out, 6, x, y), 0xFF336699u);
}

// --- bicubic ---------------------------------------------------------------

TEST_F(ScaleTest, BicubicLeavesPixelsOnSourcePixelsUnchanged) {
  // Power-of-two sizes, so that the positions j 65536 / n x span are exact.
  Image s = RandomImage(8, 4, 7);
  // Same size: every output pixel lies on its source pixel.
  std::vector<uint8_t> same = RunScaler(ScaleBicubic, s, 0, 0, 7, 3, 8, 4, 8, 4);
  // The kernel is 256 at distance 0 and 0 at distances 256 and 512, so at fraction 0 only the
  // centre tap counts.
  EXPECT_EQ(same, std::vector<uint8_t>(s.mBytes.begin(), s.mBytes.begin() + 8 * 4 * 4));
  // Doubled: every even output pixel does.
  std::vector<uint8_t> twice = RunScaler(ScaleBicubic, s, 0, 0, 7, 3, 16, 8, 16, 8);
  // Doubling puts even output 2x at (2x × 65536 / 16) × 8 >> 8 = 256 × x, fraction 0 again.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(PixelOf(twice, 16, 2 * x, 2 * y), PixelOf(s, x, y));
}

// Cubic weight in 1/256 for a distance k in 1/256 pixel, truncated toward zero; between 1 and 2
// pixels it is negative, -32 at 1.5 pixels.
int64_t CubicKernel(int64_t k) {
  double t = k / 256.0;
  return static_cast<int64_t>((t <= 1 ? 1 - 2 * t * t + t * t * t : 4 - 8 * t + 5 * t * t - t * t * t) * 256);
}

std::vector<uint8_t> RefBicubic(const Image& s, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t ow,
                                int64_t oh) {
  std::vector<uint8_t> out(static_cast<size_t>(ow * oh * 4), 0);
  for (int64_t j = 0; j < oh; ++j) {
    // Row position in 1/256 pixel: the 16.16 fraction j / oh times the span of y1 - y0 + 1 whole
    // pixels, shifted back to 8 fractional bits.
    int64_t py = ((j * 65536 / oh) * (y1 - y0 + 1)) >> 8;
    int64_t ry = y0 + (py >> 8), fy = py & 0xFF;
    if (ry < 0 || ry >= s.mHeight) continue;
    for (int64_t i = 0; i < ow; ++i) {
      int64_t px = ((i * 65536 / ow) * (x1 - x0 + 1)) >> 8;
      int64_t cx = x0 + (px >> 8), fx = px & 0xFF;
      if (cx < 0 || cx >= s.mWidth) continue;
      int64_t sum[4] = {}, total = 0;
      for (int64_t ty = -1; ty <= 2; ++ty)
        for (int64_t tx = -1; tx <= 2; ++tx) {
          int64_t y = ry + ty, x = cx + tx;
          // Taps off the image are skipped rather than read as 0, and the sum is divided only by
          // the weights actually used, so edge pixels are renormalised.
          if (y < 0 || y >= s.mHeight || x < 0 || x >= s.mWidth) continue;
          int64_t w = CubicKernel(std::abs(256 * ty - fy)) * CubicKernel(std::abs(256 * tx - fx)) / 256;
          for (int b = 0; b < 4; ++b) sum[b] += w * s.At(x, y, b);
          total += w;
        }
      // Guards the division when the kept weights add up to 0.
      if (total == 0) total = 1;
      for (int b = 0; b < 4; ++b) {
        int64_t v = sum[b] / total;
        // The negative lobes can push a value below 0 or above 255, hence the clamp.
        out[(j * ow + i) * 4 + b] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
  }
  return out;
}

TEST_F(ScaleTest, BicubicMatchesItsFormula) {
  Image s = RandomImage(13, 9, 15);
  // These cases are in whole pixels, as ScaleBicubic takes them.
  const RectCase cases[] = {{0, 0, 12, 8, 31, 20}, {0, 0, 12, 8, 5, 4}, {-3, -2, 14, 10, 25, 17}, {4, 3, 7, 5, 11, 7}};
  for (const RectCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(RunScaler(ScaleBicubic, s, c.x0, c.y0, c.x1, c.y1, c.ow, c.oh, c.ow, c.oh),
              RefBicubic(s, c.x0, c.y0, c.x1, c.y1, c.ow, c.oh));
  }
}

TEST_F(ScaleTest, BicubicDropsTapsOutsideTheImage) {
  // Columns 0..6 hold 100 and column 7 holds 250: the left edge must not
  // see column 7 of the row above through a tap at column -1.
  Image s(8, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) std::memset(s.Pixel(x, y), x == 7 ? 250 : 100, 4);
  std::vector<uint8_t> out = RunScaler(ScaleBicubic, s, 0, 0, 7, 3, 24, 12, 24, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelOf(out, 24, x, y), 0x64646464u) << x << "," << y;
  // A rectangle above and left of the image clears what maps outside.
  std::vector<uint8_t> shifted = RunScaler(ScaleBicubic, s, -2, -1, 5, 2, 8, 4, 8, 4);
  // Span and size are equal here, so output column i reads source column i - 2 and row j reads row
  // j - 1: (1, 2) reads column -1 and (4, 0) reads row -1, both cleared, while (2, 1) reads (0,
  // 0).
  EXPECT_EQ(PixelOf(shifted, 8, 1, 2), 0u);
  EXPECT_EQ(PixelOf(shifted, 8, 4, 0), 0u);
  EXPECT_EQ(PixelOf(shifted, 8, 2, 1), PixelOf(s, 0, 0));
}

// --- Lanczos ---------------------------------------------------------------

TEST_F(ScaleTest, LanczosScalesTheWholeImageAndKeepsFlatAreas) {
  Image flat = FlatImage(13, 9, 0xFFC86432);
  for (auto [w, h] : {std::pair<int64_t, int64_t>{31, 20}, {5, 4}, {13, 9}, {52, 3}}) {
    std::vector<uint8_t> out(static_cast<size_t>(w * h * 4), 0xCD);
    // The rectangle arguments are 0; the flat colour must come back unchanged on enlargement,
    // reduction, the same size and a wide, short output.
    ASSERT_TRUE(ScaleLanczos(out.data(), flat.data(), 0, 0, 0, 0, 13, 9, w, h));
    for (int64_t i = 0; i < w * h; ++i) ASSERT_EQ(PixelOf(out, w, i % w, i / w), 0xFFC86432u) << w << "x" << h;
  }
  // The rectangle is not used.
  Image s = RandomImage(13, 9, 8);
  std::vector<uint8_t> a(40 * 30 * 4), b(40 * 30 * 4);
  ScaleLanczos(a.data(), s.data(), 0, 0, 0, 0, 13, 9, 40, 30);
  ScaleLanczos(b.data(), s.data(), 3, -7, 1, 99, 13, 9, 40, 30);
  EXPECT_EQ(a, b);
}

TEST_F(ScaleTest, LanczosEnlargesWithoutGapsAndHitsSourcePixels) {
  // 5 -> 9 columns: the even outputs fall on source pixels, the odd ones
  // between two of them.
  Image s(5, 1);
  const uint8_t values[5] = {60, 120, 180, 90, 200};
  for (int x = 0; x < 5; ++x) std::memset(s.Pixel(x, 0), values[x], 4);
  std::vector<uint8_t> out(9 * 4);
  ASSERT_TRUE(ScaleLanczos(out.data(), s.data(), 0, 0, 0, 0, 5, 1, 9, 1));
  // out[8 × x] is the first byte of output pixel 2x, which must equal source pixel x.
  for (int x = 0; x < 5; ++x) EXPECT_EQ(out[8 * x], values[x]);
  EXPECT_GT(out[4], 60);
  EXPECT_LT(out[4], 120);
  // One output pixel of a longer source is its centre pixel.
  std::vector<uint8_t> one(4);
  ASSERT_TRUE(ScaleLanczos(one.data(), s.data(), 0, 0, 0, 0, 5, 1, 1, 1));
  EXPECT_EQ(one[0], 180);
}

// --- extreme input ---------------------------------------------------------

TEST_F(ScaleTest, ExtremeRectanglesWriteEveryPixelWithoutOverflow) {
  constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
  const RectCase rects[] = {
      {MIN, MIN, MAX, MAX, 0, 0}, {MAX, MAX, MIN, MIN, 0, 0}, {-(int64_t{1} << 40), 0, int64_t{1} << 40, 100, 0, 0},
      {0, 0, 70000, 70000, 0, 0}, {MIN, 0, MIN, 0, 0, 0},
  };
  // Every output byte is either 0 or a blend of 0x40 samples, so 0x40 is the ceiling, and a byte
  // left at the 0xCD fill fails the check.
  Image s = FlatImage(7, 5, 0x40404040);
  StartWorkers(4);
  for (const RectCase& r : rects) {
    SCOPED_TRACE(testing::Message() << "rect " << (&r - rects));
    for (Scaler scaler : {ScaleNearest, ScaleBicubic}) {
      // Nearest and bicubic take the output size in pixels, so 300 × 7 here matches the 30000 ×
      // 700 hundredths given to the bilinear family below.
      std::vector<uint8_t> out = RunScaler(scaler, s, r.x0, r.y0, r.x1, r.y1, 300, 7, 300, 7);
      for (uint8_t b : out) ASSERT_LE(b, 0x40);
    }
    for (Scaler scaler : {ScaleBilinear, ScaleBilinearThreaded, ScaleSupersampled}) {
      std::vector<uint8_t> out = RunScaler(scaler, s, r.x0, r.y0, r.x1, r.y1, 30000, 700, 300, 7);
      for (uint8_t b : out) ASSERT_LE(b, 0x40);
    }
  }
  // Strong enlargement of one pixel.
  Image dot = FlatImage(1, 1, 0xFF808080);
  std::vector<uint8_t> wide(8192 * 2 * 4);
  ASSERT_TRUE(ScaleLanczos(wide.data(), dot.data(), 0, 0, 0, 0, 1, 1, 8192, 2));
  EXPECT_EQ(PixelOf(wide, 8192, 8191, 1), 0xFF808080u);
  // 819200 × 200 hundredths is the same 8192 × 2 pixels as the Lanczos call above.
  std::vector<uint8_t> big = RunScaler(ScaleBilinearThreaded, dot, 0, 0, 0, 0, 819200, 200, 8192, 2);
  EXPECT_EQ(PixelOf(big, 8192, 4000, 1), 0xFF808080u);
}

// --- ResizeLayerImage ------------------------------------------------------

class ResizeTest : public ScaleTest {
 protected:
  void SetUp() override {
    // The parent's 100 × 100 record receives the dirty rectangle that a resize reports; the source
    // and destination nodes hang under it.
    mParent.mPayload = mParentRecord.get();
    mParentRecord->mWidth = 100;
    mParentRecord->mHeight = 100;
    for (NamedNode* n : {&mSourceNode, &mDestNode}) n->mParent = &mParent;
    mSourceNode.mPayload = mSource.get();
    mDestNode.mPayload = mDest.get();
    Fill(mSource, 6, 4, 9);
    mSource->mHasAlpha = 1;
  }
  static void Fill(TestLayer& layer, int32_t w, int32_t h, uint32_t seed) {
    layer->mWidth = w;
    layer->mHeight = h;
    // Reallocates to exactly w × h and randomises only the image bytes.
    layer->mPixels = ReallocPixelBuffer(layer->mPixels, w, h, nullptr);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < static_cast<size_t>(w) * h * 4; ++i) layer->mPixels[i] = static_cast<uint8_t>(rng());
  }
  // What ScaleBilinear makes of the source for a resize to w x h pixels.
  std::vector<uint8_t> Expected(int64_t w, int64_t h) {
    // The rectangle 0..500 × 0..300 covers the whole 6 × 4 source, and the variant follows
    // BilinearRunsOnWorkers, the same choice EachModeRunsItsScaler expects of the resize.
    std::vector<uint8_t> out(static_cast<size_t>(w * h * 4));
    (BilinearRunsOnWorkers() ? ScaleBilinearThreaded : ScaleBilinear)(out.data(), mSource->mPixels, 0, 0, 500, 300, mSource->mWidth, mSource->mHeight, w * 100,
                  h * 100);
    return out;
  }
  static std::vector<uint8_t> PixelsOf(TestLayer& layer) {
    return {layer->mPixels, layer->mPixels + static_cast<size_t>(layer->mWidth) * layer->mHeight * 4};
  }
  static bool SpareRowIsZero(TestLayer& layer) {
    // The spare region is one row of width × 4 bytes plus one pixel after the image.
    size_t at = static_cast<size_t>(layer->mWidth) * layer->mHeight * 4;
    for (size_t i = 0; i < static_cast<size_t>(layer->mWidth) * 4 + 4; ++i)
      if (layer->mPixels[at + i] != 0) return false;
    return true;
  }

  NamedNode mParent, mSourceNode, mDestNode;
  TestLayer mParentRecord, mSource, mDest;
};

TEST_F(ResizeTest, WithoutDestinationTheSourceTakesANewImage) {
  std::vector<uint8_t> expected = Expected(10, 7);
  uint8_t* old = mSource->mPixels;
  ASSERT_EQ(ResizeLayerImage(&mSourceNode, nullptr, 0, 0, 500, 300, 1000, 700, 0, RESIZE_BILINEAR), 0);
  EXPECT_NE(mSource->mPixels, old);
  EXPECT_EQ(mSource->mWidth, 10);
  EXPECT_EQ(mSource->mHeight, 7);
  EXPECT_EQ(PixelsOf(mSource), expected);
  EXPECT_TRUE(SpareRowIsZero(mSource));
  // Reported dirty before (6 x 4) and after (10 x 7).
  EXPECT_EQ(mParentRecord->mDirtyRect, (LayerRect{0, 0, 9, 6}));
}

TEST_F(ResizeTest, DestinationOfTheNewSizeIsWrittenInPlace) {
  // The destination is already 10 × 7, so its buffer is reused.
  Fill(mDest, 10, 7, 10);
  uint8_t* buffer = mDest->mPixels;
  ASSERT_EQ(ResizeLayerImage(&mSourceNode, &mDestNode, 0, 0, 500, 300, 1000, 700, 1, RESIZE_BILINEAR), 0);
  EXPECT_EQ(mDest->mPixels, buffer);
  EXPECT_EQ(mDest->mWidth, 10);
  EXPECT_EQ(mDest->mHeight, 7);
  EXPECT_EQ(PixelsOf(mDest), Expected(10, 7));
}

TEST_F(ResizeTest, ResizeFlagShrinksALargerDestinationInPlace) {
  Fill(mDest, 20, 20, 11);
  mDest->mResizeFlag = 1;
  uint8_t* buffer = mDest->mPixels;
  ASSERT_EQ(ResizeLayerImage(&mSourceNode, &mDestNode, 0, 0, 500, 300, 1000, 700, 1, RESIZE_BILINEAR), 0);
  EXPECT_EQ(mDest->mPixels, buffer);
  EXPECT_EQ(mDest->mWidth, 10);
  EXPECT_EQ(mDest->mHeight, 7);
  EXPECT_EQ(PixelsOf(mDest), Expected(10, 7));
  EXPECT_TRUE(SpareRowIsZero(mDest));
  // Not larger in both axes: a new buffer, and the source's alpha flag.
  Fill(mDest, 20, 5, 12);
  // A height of 5 is below the needed 7, so the buffer cannot be reused even though the flag is
  // set.
  buffer = mDest->mPixels;
  ASSERT_EQ(ResizeLayerImage(&mSourceNode, &mDestNode, 0, 0, 500, 300, 1000, 700, 1, RESIZE_BILINEAR), 0);
  EXPECT_NE(mDest->mPixels, buffer);
  EXPECT_EQ(mDest->mHasAlpha, 1);
  EXPECT_EQ(PixelsOf(mDest), Expected(10, 7));
}

TEST_F(ResizeTest, FailuresLeaveTheTargetAsItWas) {
  // A reused destination without pixels.
  mDest->mWidth = 10;
  mDest->mHeight = 7;
  // A destination that already reports 10 × 7 but has no pixels is refused with -1, and nothing is
  // allocated for it.
  EXPECT_EQ(ResizeLayerImage(&mSourceNode, &mDestNode, 0, 0, 500, 300, 1000, 700, 1, RESIZE_BILINEAR), -1);
  EXPECT_EQ(mDest->mPixels, nullptr);
  // Too wide.
  std::vector<uint8_t> before = PixelsOf(mSource);
  uint8_t* buffer = mSource->mPixels;
  // 819300 hundredths is 8193 pixels, one past the width limit, so the resize fails with the same
  // 100010 report and size box as ReallocPixelBuffer and keeps the old buffer and size.
  EXPECT_EQ(ResizeLayerImage(&mSourceNode, nullptr, 0, 0, 500, 300, 819300, 700, 0, RESIZE_NEAREST), -1);
  EXPECT_EQ(ReportCodes(), std::vector<uint32_t>{100010});
  bool boxShown = false;
  for (const std::string& text : MessageBoxTexts()) boxShown |= text.find("X=8193, Y=7") != std::string::npos;
  EXPECT_TRUE(boxShown);
  EXPECT_EQ(mSource->mPixels, buffer);
  EXPECT_EQ(mSource->mWidth, 6);
  EXPECT_EQ(PixelsOf(mSource), before);
  // Another mode: nothing happens.
  EXPECT_EQ(ResizeLayerImage(&mSourceNode, nullptr, 0, 0, 500, 300, 1000, 700, 0, 22), 0);
  // Mode 22 matches no scaler: 0 is returned and the source keeps its buffer.
  EXPECT_EQ(mSource->mPixels, buffer);
  EXPECT_EQ(mSource->mWidth, 6);
}

TEST_F(ResizeTest, ADestinationSharingTheSourceRecordGetsAFreshBuffer) {
  std::vector<uint8_t> expected = Expected(6, 4);
  mDestNode.mPayload = mSource.get();
  uint8_t* buffer = mSource->mPixels;
  // Same size, but the scaler must not read its own output.
  ASSERT_EQ(ResizeLayerImage(&mSourceNode, &mDestNode, 0, 0, 500, 300, 600, 400, 1, RESIZE_BILINEAR), 0);
  // Source and destination share one record, so even at the same size the result goes into a new
  // buffer and the pixels being read are never overwritten.
  EXPECT_NE(mSource->mPixels, buffer);
  EXPECT_EQ(PixelsOf(mSource), expected);
}

TEST_F(ResizeTest, EachModeRunsItsScaler) {
  struct Case {
    uint8_t mode;
    Scaler scaler;
    bool hundredths;
  };
  const Case cases[] = {{RESIZE_NEAREST, ScaleNearest, false},
                        {RESIZE_BICUBIC, ScaleBicubic, false},
                        {RESIZE_SUPERSAMPLE, ScaleSupersampled, true},
                        {RESIZE_BILINEAR, BilinearRunsOnWorkers() ? ScaleBilinearThreaded : ScaleBilinear, true}};
  for (const Case& c : cases) {
    // Refilled on each pass because every resize leaves the source at 9 × 5.
    Fill(mSource, 6, 4, 13);
    std::vector<uint8_t> expected(9 * 5 * 4);
    if (c.hundredths) {
      c.scaler(expected.data(), mSource->mPixels, 100, 50, 450, 380, 6, 4, 950, 520);
    } else {
      // Nearest and bicubic receive the rectangle and size divided by 100 with truncation: 100,
      // 50, 450, 380 become 1, 0, 4, 3, and 950 × 520 becomes 9 × 5.
      c.scaler(expected.data(), mSource->mPixels, 1, 0, 4, 3, 6, 4, 9, 5);
    }
    ASSERT_EQ(ResizeLayerImage(&mSourceNode, nullptr, 100, 50, 450, 380, 950, 520, 0, c.mode), 0);
    EXPECT_EQ(PixelsOf(mSource), expected) << int{c.mode};
  }
  Fill(mSource, 6, 4, 14);
  std::vector<uint8_t> expected(9 * 5 * 4);
  // Lanczos ignores the rectangle, so the expected image scales the whole 6 × 4 source.
  ASSERT_TRUE(ScaleLanczos(expected.data(), mSource->mPixels, 0, 0, 0, 0, 6, 4, 9, 5));
  ASSERT_EQ(ResizeLayerImage(&mSourceNode, nullptr, 100, 50, 450, 380, 950, 520, 0, RESIZE_LANCZOS2), 0);
  EXPECT_EQ(PixelsOf(mSource), expected);
}

}  // namespace
}  // namespace orv
