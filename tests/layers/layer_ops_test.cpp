// Rotation, placement, transitions, masks, trim and canvas on stand-alone
// layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "layers/compositor.h"
#include "layers/filters.h"
#include "layers/workers.h"
#include "layers/layer_ops.h"
#include "layers/layer_test_support.h"
#include "platform/messagebox.h"
#include "platform/text.h"

using namespace orv;
using orv::test::MessageBoxTexts;
using orv::test::ReportCodes;

namespace {

// A layer with a node of its own (no parent).
struct Layer {
  test::TestLayer mLayer;
  NamedNode mNode;
  // Builds a w x h layer whose node's payload points at the layer's own record. A nonzero seed
  // fills every byte of the 4-byte pixels from a seeded mt19937, so each run gets the same mixed
  // content. Seed 0 leaves the buffer as ReallocPixelBuffer returned it.
  Layer(int32_t w, int32_t h, uint32_t seed = 0) {
    mNode.mPayload = mLayer.get();
    mLayer->mWidth = w;
    mLayer->mHeight = h;
    mLayer->mPixels = ReallocPixelBuffer(nullptr, w, h, nullptr);
    if (seed) {
      std::mt19937 rng(seed);
      // The byte count is taken in size_t, so w * h * 4 is not formed in 32-bit int.
      for (size_t i = 0; i < static_cast<size_t>(w) * h * 4; ++i) mLayer->mPixels[i] = static_cast<uint8_t>(rng());
    }
  }
  LayerRecord* operator->() { return mLayer.get(); }
  NamedNode* node() { return &mNode; }
  uint32_t At(int32_t x, int32_t y) const { return mLayer.Pixel(x, y); }
  void Set(int32_t x, int32_t y, uint32_t v) {
    // Stores a 4-byte pixel at row-major offset (y * width + x) * 4. For example, (2, 1) in a
    // 7-wide image lands at byte 36.
    StoreU32(mLayer.mRecord.mPixels + (static_cast<size_t>(y) * mLayer.mRecord.mWidth + x) * 4, v);
  }
  void Fill(uint32_t v) {
    for (int32_t y = 0; y < mLayer.mRecord.mHeight; ++y)
      for (int32_t x = 0; x < mLayer.mRecord.mWidth; ++x) Set(x, y, v);
  }
  // Collects every pixel in row-major order, so whole images can be compared with one EXPECT_EQ.
  std::vector<uint32_t> Pixels() const {
    std::vector<uint32_t> v;
    for (int32_t y = 0; y < mLayer.mRecord.mHeight; ++y)
      for (int32_t x = 0; x < mLayer.mRecord.mWidth; ++x) v.push_back(At(x, y));
    return v;
  }
};

class LayerOpsTest : public ::testing::Test {
 protected:
  // The engine is reset before and after each test, so state set by one test does not reach the
  // next.
  void SetUp() override { ResetEngineForTest(); }
  void TearDown() override { ResetEngineForTest(); }
};

TEST_F(LayerOpsTest, ClipPlacementInAllSixteenCases) {
  // Source 4 x 3 on a target 10 x 8.
  LayerRecord source, target;
  source.mWidth = 4, source.mHeight = 3, target.mWidth = 10, target.mHeight = 8;
  struct Axis {
    int64_t mPos, mSrc, mTgt, mLen;
  };
  // x cases: inside, left out, right out; width also wider than the target.
  struct Case {
    int64_t x, y;
    int32_t code;
    ClipResult want;
  };
  // Fields read as source x, y, target x, y, width, height. In {2, -1}, source row 1 lands on
  // target row 0, leaving 2 of the 3 rows. In {-3, 7}, source column 3 lands at x 0 with width 1,
  // and row 7 keeps 8 - 7 = 1 row. The codes act as sides out: 1 top, 2 bottom, 4 left, 8 right.
  // Fully off cases such as {20, 20} give widths like 10 - 20 = -10.
  const Case cases[] = {
      {2, 2, 0, {0, 0, 2, 2, 4, 3}},      {2, -1, 1, {0, 1, 2, 0, 4, 2}},    {2, 6, 2, {0, 0, 2, 6, 4, 2}},
      {-1, 2, 4, {1, 0, 0, 2, 3, 3}},     {-1, -2, 5, {1, 2, 0, 0, 3, 1}},   {-3, 7, 6, {3, 0, 0, 7, 1, 1}},
      {8, 2, 8, {0, 0, 8, 2, 2, 3}},      {7, -1, 9, {0, 1, 7, 0, 3, 2}},    {9, 6, 10, {0, 0, 9, 6, 1, 2}},
      {20, 20, 10, {0, 0, 20, 20, -10, -12}}, {-9, -9, 5, {9, 9, 0, 0, -5, -6}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClipCaseCode(4, 3, 10, 8, c.x, c.y), c.code) << c.x << "," << c.y;
    const ClipResult r = ClipPlacement(&target, &source, c.code, c.x, c.y);
    EXPECT_EQ((std::vector<int64_t>{r.mSourceX, r.mSourceY, r.mTargetX, r.mTargetY, r.mWidth, r.mHeight}),
              (std::vector<int64_t>{c.want.mSourceX, c.want.mSourceY, c.want.mTargetX, c.want.mTargetY, c.want.mWidth,
                                    c.want.mHeight}))
        << c.x << "," << c.y;
  }
  // A source wider and taller than the target, placed across both edges:
  // codes 8 + 4 and 2 + 1 together (15).
  LayerRecord big;
  big.mWidth = 14, big.mHeight = 12;
  // At x -2 the 14-wide source passes both the left edge and the right edge (-2 + 14 = 12 > 10),
  // and at y -3 it passes both the top and the bottom. The overlap therefore starts at source (2,
  // 3) and covers the whole 10 x 8 target.
  EXPECT_EQ(ClipCaseCode(14, 12, 10, 8, -2, -3), 15);
  const ClipResult across = ClipPlacement(&target, &big, 15, -2, -3);
  EXPECT_EQ((std::vector<int64_t>{across.mSourceX, across.mSourceY, across.mTargetX, across.mTargetY, across.mWidth,
                                  across.mHeight}),
            (std::vector<int64_t>{2, 3, 0, 0, 10, 8}));
  // Every code: the overlap is the intersection of the placed source and
  // the target, for sources smaller, taller, wider and larger than it.
  std::set<int32_t> codes;
  // Four source shapes are swept over positions chosen to fall inside, across and fully beyond
  // each edge. Each result is checked against the intersection computed directly below.
  for (auto [sw, sh] : {std::pair<int64_t, int64_t>{4, 3}, {14, 12}, {4, 12}, {14, 3}}) {
    LayerRecord placed;
    placed.mWidth = static_cast<int32_t>(sw), placed.mHeight = static_cast<int32_t>(sh);
    for (int64_t x : {-20, -14, -3, 0, 4, 9, 10}) {
      for (int64_t y : {-13, -2, 0, 3, 7, 8}) {
        const int32_t code = ClipCaseCode(sw, sh, 10, 8, x, y);
        codes.insert(code);
        const ClipResult clip = ClipPlacement(&target, &placed, code, x, y);
        const int64_t ix0 = std::max<int64_t>(x, 0), ix1 = std::min<int64_t>(x + sw, 10);
        const int64_t iy0 = std::max<int64_t>(y, 0), iy1 = std::min<int64_t>(y + sh, 8);
        if (ix1 > ix0 && iy1 > iy0) {
          EXPECT_EQ(clip.mTargetX, ix0);
          EXPECT_EQ(clip.mWidth, ix1 - ix0);
          EXPECT_EQ(clip.mSourceX, ix0 - x);
          EXPECT_EQ(clip.mTargetY, iy0);
          EXPECT_EQ(clip.mHeight, iy1 - iy0);
          EXPECT_EQ(clip.mSourceY, iy0 - y);
        } else {
          // Without an overlap, the only demand is a non-positive width or height; the other
          // fields are not checked.
          EXPECT_TRUE(clip.mWidth <= 0 || clip.mHeight <= 0);
        }
      }
    }
  }
  // The sweep must reach all 16 combinations of the four side flags.
  EXPECT_EQ(codes.size(), 16u);
  // Positions at the ends of the scripts' number range land nowhere.
  constexpr int64_t MIN = std::numeric_limits<int64_t>::min(), MAX = std::numeric_limits<int64_t>::max();
  // At the ends of the int64 range the clip must still find no overlap. Sums such as the position
  // plus the source width must not wrap into a positive size.
  for (const int64_t far : {MIN, MIN + 1, MAX - 2, MAX}) {
    for (const auto& [x, y] : {std::pair<int64_t, int64_t>{far, 0}, {0, far}, {far, far}}) {
      const ClipResult clip = ClipPlacement(&target, &source, ClipCaseCode(4, 3, 10, 8, x, y), x, y);
      EXPECT_TRUE(clip.mWidth <= 0 || clip.mHeight <= 0) << x << "," << y;
    }
  }
}

// The sampler's formula for one pixel written out.
bool FormulaSample(int32_t w, int32_t h, int64_t angle, int32_t x, int32_t y, int32_t* sx, int32_t* sy) {
  // Reduces the angle into 0..359, so -45 becomes 315 and 720 becomes 0.
  int64_t a = angle % 360;
  if (a < 0) a += 360;
  const double t = static_cast<double>(a) * 3.1415926535 / 180;
  // Cosine and sine are taken as 16.16 fixed point and truncated toward zero.
  const int64_t c = static_cast<int64_t>(std::cos(t) * 65536), s = static_cast<int64_t>(std::sin(t) * 65536);
  // The centre uses integer halves, so a 9 x 6 image turns about (4, 3).
  const int64_t cx = w / 2, cy = h / 2;
  // Maps an output pixel back to its source by rotating its offset from the centre, then dropping
  // the 16 fraction bits.
  const int64_t fx = ((cx << 16) + c * (x - cx) - s * (y - cy)) >> 16;
  const int64_t fy = ((cy << 16) + s * (x - cx) + c * (y - cy)) >> 16;
  *sx = static_cast<int32_t>(fx);
  *sy = static_cast<int32_t>(fy);
  // Reports whether the mapped source pixel lies inside the image; the coordinates are written
  // either way.
  return fx >= 0 && fy >= 0 && fx < w && fy < h;
}

TEST_F(LayerOpsTest, RotationSamplers) {
  const int32_t w = 9, h = 6;
  Layer src(w, h, 5);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  // Prefills the output with a marker, runs the span or the clipped sampler, and returns the
  // pixels. The marker shows which pixels a sampler leaves untouched.
  auto rotate = [&](int64_t angle, bool keep, uint32_t prefill) {
    for (size_t i = 0; i < out.size(); i += 4) StoreU32(&out[i], prefill);
    (keep ? RotateSamplerSpan : RotateSamplerClipped)(out.data(), src->mPixels, w, h, angle);
    std::vector<uint32_t> v;
    for (size_t i = 0; i < out.size(); i += 4) v.push_back(LoadU32(&out[i]));
    return v;
  };
  // Every multiple of 360, negative ones included, must give back the source unchanged.
  for (int64_t angle : {0, 360, -360, 720}) EXPECT_EQ(rotate(angle, false, 7), src.Pixels()) << angle;
  std::vector<uint32_t> half = rotate(180, false, 7);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) EXPECT_EQ(half[static_cast<size_t>(y) * w + x], src.At(w - 1 - x, h - 1 - y));
  // The two runs use different prefills yet must agree, which also shows the clipped sampler
  // writes every output pixel.
  EXPECT_EQ(rotate(-90, false, 7), rotate(270, false, 9));
  // At a half turn every pixel maps inside the image, so the span sampler matches the clipped one.
  EXPECT_EQ(rotate(-180, true, 7), half);

  for (int64_t angle : {45, 30, 137, 200, 315, -45}) {
    std::vector<uint32_t> clipped = rotate(angle, false, 0xDEADBEEF);
    std::vector<uint32_t> kept = rotate(angle, true, 0xDEADBEEF);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        int32_t sx = 0, sy = 0;
        const size_t i = static_cast<size_t>(y) * w + x;
        // Where the formula lands inside, both samplers take that source pixel. Outside it, the
        // clipped sampler writes 0 and the span sampler keeps the prefill.
        if (FormulaSample(w, h, angle, x, y, &sx, &sy)) {
          EXPECT_EQ(clipped[i], src.At(sx, sy)) << angle << " " << x << "," << y;
          EXPECT_EQ(kept[i], src.At(sx, sy));
        } else {
          EXPECT_EQ(clipped[i], 0u) << angle << " " << x << "," << y;
          EXPECT_EQ(kept[i], 0xDEADBEEFu);
        }
      }
  }

  // A square turned by 90 degrees is a whole turned picture: every row and
  // column filled, the last column included.
  Layer square(5, 5, 8);
  std::vector<uint8_t> turned(5 * 5 * 4, 0);
  RotateSamplerClipped(turned.data(), square->mPixels, 5, 5, 90);
  // The second call into the same buffer must give the same picture, since every pixel is
  // overwritten.
  RotateSamplerClipped(turned.data(), square->mPixels, 5, 5, 90);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(LoadU32(&turned[(y * 5 + x) * 4]), square.At(4 - y, x));
  Layer even(4, 4, 9);
  std::vector<uint8_t> quarter(4 * 4 * 4, 0);
  RotateSamplerClipped(quarter.data(), even->mPixels, 4, 4, 90);
  // With an even side the centre 2 is not the middle pixel, yet the last column must still show
  // source column 3.
  for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(LoadU32(&quarter[(y * 4 + 3) * 4]), even.At(3 - y, 3));
}

// A quarter turn moves every pixel as a whole picture: the W x H frame shows
// an H x W turned picture, min(W, H) squared of its pixels, each with its
// turned neighbours beside it, whatever the parity of the sides.
TEST_F(LayerOpsTest, QuarterTurnsOfEverySize) {
  struct Size {
    int32_t mWidth, mHeight;
  };
  for (const Size size : {Size{1, 1}, Size{31, 18}, Size{20, 25}, Size{7, 5}, Size{6, 4}, Size{1, 8}, Size{9, 1}}) {
    const int32_t w = size.mWidth, h = size.mHeight;
    Layer src(w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) src.Set(x, y, static_cast<uint32_t>(1 + y * w + x));  // never 0
    for (const int64_t angle : {90, 270, -90}) {
      for (const bool keep : {false, true}) {
        std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 0);
        (keep ? RotateSamplerSpan : RotateSamplerClipped)(out.data(), src->mPixels, w, h, angle);
        auto at = [&](int32_t x, int32_t y) { return LoadU32(&out[(static_cast<size_t>(y) * w + x) * 4]); };
        // Source x and y of an output pixel's value.
        auto sx = [&](uint32_t v) { return static_cast<int32_t>((v - 1) % static_cast<uint32_t>(w)); };
        auto sy = [&](uint32_t v) { return static_cast<int32_t>((v - 1) / static_cast<uint32_t>(w)); };
        // Turning by 90 degrees, a step right in the output is a step down
        // in the source and a step down is a step left; 270 the reverse.
        const int32_t turn = angle == 90 ? 1 : -1;
        int64_t shown = 0;
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = at(x, y);
            if (v == 0) continue;
            ++shown;
            if (x + 1 < w && at(x + 1, y) != 0) {
              EXPECT_EQ(sx(at(x + 1, y)), sx(v)) << w << "x" << h << " " << angle;
              EXPECT_EQ(sy(at(x + 1, y)), sy(v) + turn) << w << "x" << h << " " << angle;
            }
            if (y + 1 < h && at(x, y + 1) != 0) {
              EXPECT_EQ(sx(at(x, y + 1)), sx(v) - turn) << w << "x" << h << " " << angle;
              EXPECT_EQ(sy(at(x, y + 1)), sy(v)) << w << "x" << h << " " << angle;
            }
          }
        // Exactly min(W, H) squared pixels must be written; 31 x 18 shows 324.
        EXPECT_EQ(shown, static_cast<int64_t>(std::min(w, h)) * std::min(w, h))
            << w << "x" << h << " " << angle << " " << keep;
      }
    }
  }
}

TEST_F(LayerOpsTest, RotateLayerImageTargets) {
  Layer src(6, 4, 3);
  src->mHasAlpha = 0;
  const std::vector<uint32_t> before = src.Pixels();
  // Into a destination of another shape but equal area: a fresh 6 x 4 image.
  Layer dst(4, 6, 4);
  // The 4 x 6 destination is reshaped to 6 x 4. At 180 degrees its first pixel is source (5, 3),
  // and it takes the source's alpha flag of 0. The source itself stays unchanged.
  ASSERT_EQ(RotateLayerImage(src.node(), dst.node(), 0, 0, 5, 3, 180, 1, ROTATE_CLIPPED), 0);
  EXPECT_EQ(dst->mWidth, 6);
  EXPECT_EQ(dst->mHeight, 4);
  EXPECT_EQ(dst.At(0, 0), src.At(5, 3));
  EXPECT_EQ(dst->mHasAlpha, 0);
  EXPECT_EQ(src.Pixels(), before);
  // Mode 12 into a destination of the same shape keeps its corners.
  Layer same(6, 4);
  same.Fill(0x11223344);
  // The span mode at 45 degrees leaves the corner alone because that pixel maps outside the
  // source. The alpha flag still ends at 1.
  ASSERT_EQ(RotateLayerImage(src.node(), same.node(), 0, 0, 5, 3, 45, 1, ROTATE_SPAN), 0);
  EXPECT_EQ(same.At(0, 0), 0x11223344u);
  EXPECT_EQ(same->mHasAlpha, 1);
  // In place: the source turns, reading only its old pixels.
  ASSERT_EQ(RotateLayerImage(src.node(), nullptr, 0, 0, 5, 3, 180, 0, ROTATE_CLIPPED), 0);
  // After the in-place half turn, (0, 0) holds the old pixel at index 3 * 6 + 5 = 23.
  EXPECT_EQ(src.At(0, 0), before[3 * 6 + 5]);
  // A layer without pixels is left alone.
  Layer empty(1, 1);
  // The buffer is freed and the pointer cleared, so this layer has no pixels at all.
  FreePixelBuffer(empty->mPixels);
  empty->mPixels = nullptr;
  EXPECT_EQ(RotateLayerImage(empty.node(), dst.node(), 0, 0, 0, 0, 30, 1, ROTATE_CLIPPED), 0);
  // A pixel-less destination is still given the rotated image's size.
  EXPECT_EQ(RotateLayerImage(src.node(), empty.node(), 0, 0, 5, 3, 30, 1, ROTATE_CLIPPED), 0);
  EXPECT_EQ(empty->mWidth, 6);
}

TEST_F(LayerOpsTest, PlacementWithOpacity) {
  Layer src(3, 2, 6);
  Layer dst(5, 4, 7);
  dst->mHasAlpha = 0;
  const std::vector<uint32_t> before = dst.Pixels();
  // At opacity 0 nothing is drawn, and the destination's alpha flag stays 0.
  src->mOpacity = 0;
  EXPECT_EQ(BlendLayerOnto(src.node(), dst.node(), 1, 1), 0);
  EXPECT_EQ(dst.Pixels(), before);
  EXPECT_EQ(dst->mHasAlpha, 0);

  src->mOpacity = 256;
  src.Fill(0xFF102030);
  // At (-1, 3) only source columns 1..2 of row 0 fit. Row 1 would land at y 4, below the 4-row
  // target.
  EXPECT_EQ(BlendLayerOnto(src.node(), dst.node(), -1, 3), 0);
  EXPECT_EQ(dst->mHasAlpha, 1);
  // Only the visible part: source columns 1..2 of row 0 at target (0..1, 3).
  EXPECT_EQ(dst.At(0, 3), 0xFF102030u);
  EXPECT_EQ(dst.At(1, 3), 0xFF102030u);
  EXPECT_EQ(dst.At(2, 3), before[3 * 5 + 2]);
  EXPECT_EQ(dst.At(0, 2), before[2 * 5]);
  const std::vector<uint32_t> now = dst.Pixels();
  // Both placements fall wholly outside: (9, 9) is past the corner, and x -5 with width 3 ends at
  // -2.
  EXPECT_EQ(BlendLayerOnto(src.node(), dst.node(), 9, 9), 0);
  EXPECT_EQ(BlendLayerBothOpacity(src.node(), dst.node(), -5, 0), 0);
  EXPECT_EQ(dst.Pixels(), now);
  // Onto itself: the rows read are the old ones.
  Layer self(4, 1);
  self.Set(0, 0, 0xFF000001), self.Set(1, 0, 0xFF000002), self.Set(2, 0, 0xFF000003), self.Set(3, 0, 0xFF000004);
  // Shifting the row right by one onto itself copies the old values. Reading pixels already
  // written would give 1, 1, 1, 1 instead.
  EXPECT_EQ(BlendLayerOnto(self.node(), self.node(), 1, 0), 0);
  EXPECT_EQ(self.Pixels(), (std::vector<uint32_t>{0xFF000001, 0xFF000001, 0xFF000002, 0xFF000003}));
}

TEST_F(LayerOpsTest, CrossfadeAndRuleTransition) {
  Layer src(4, 3), dst(4, 3), rule(4, 3), out(6, 5);
  src.Fill(0xFF000000);
  dst.Fill(0xFFFFFFFF);
  // Rule blue bytes 0, 100, 128, 255 along each row.
  const uint8_t blues[4] = {0, 100, 128, 255};
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) rule.Set(x, y, 0xFF000000u | blues[x]);
  out.Fill(0x12345678);
  // At threshold 0 the area at offset (1, 1) shows the source, and pixels outside it keep their
  // fill.
  ASSERT_EQ(RuleMaskTransition(src.node(), dst.node(), rule.node(), out.node(), 1, 1, 0, 0, 0, 256, 3), 0);
  EXPECT_EQ(out.At(1, 1), 0xFF000000u);
  EXPECT_EQ(out.At(0, 0), 0x12345678u);
  EXPECT_EQ(out->mHasAlpha, 1);
  // At 255 the last area pixel, (3, 2) of the layers at offset (1, 1), shows the destination.
  ASSERT_EQ(RuleMaskTransition(src.node(), dst.node(), rule.node(), out.node(), 1, 1, 0, 0, 255, 256, 3), 0);
  EXPECT_EQ(out.At(4, 3), 0xFFFFFFFFu);
  ASSERT_EQ(RuleMaskTransition(src.node(), dst.node(), rule.node(), out.node(), 1, 1, 0, 0, 128, 256, 3), 0);
  // Hard edge at 128: blue 128 and above shows the source.
  EXPECT_EQ(out.At(1, 2), 0xFFFFFFFFu);
  EXPECT_EQ(out.At(2, 2), 0xFFFFFFFFu);
  EXPECT_EQ(out.At(3, 2), 0xFF000000u);
  EXPECT_EQ(out.At(4, 2), 0xFF000000u);
  // Soft edge: the weights follow the formula; weights of 1 or less show the
  // destination.
  BuildRuleWeights(128, 64);
  for (int i = 0; i < 256; ++i) {
    // Expected weight is min(255, i * v / 2 + t * 32 + 128 - t * v) + 1. With t 128 and v 64, i
    // 130 gives 4160 + 4096 + 128 - 8192 = 192, so weight 193. Small i gives large negative
    // weights.
    const int64_t want = std::min<int64_t>(255, ((int64_t{i} * 64) >> 1) + 128 * 32 + 128 - 128 * 64) + 1;
    EXPECT_EQ(g_MaskWeights[i], want);
  }
  // Only needs to complete; no result is checked.
  BuildRuleWeights(200, 0x7FFFFFFF);  // no overflow for any vagueness
  // A rule image smaller than the area reads only inside itself.
  Layer smallRule(2, 2);
  smallRule.Fill(0xFF0000FF);
  out.Fill(0x12345678);
  // Inside the 2 x 2 rule, blue 255 at threshold 100 shows the source. Beyond the rule's own
  // columns the output keeps its fill.
  ASSERT_EQ(RuleMaskTransition(src.node(), dst.node(), smallRule.node(), out.node(), 0, 0, 0, 0, 100, 256, 3), 0);
  EXPECT_EQ(out.At(0, 0), 0xFF000000u);
  EXPECT_EQ(out.At(2, 0), 0x12345678u);
  // Missing layers: nothing drawn.
  EXPECT_EQ(RuleMaskTransition(src.node(), dst.node(), nullptr, nullptr, 0, 0, 0, 0, 100, 256, 1), 0);
  EXPECT_EQ(CrossfadeLayers(src.node(), dst.node(), nullptr, 0, 0, 0, 0, 100, 1), 0);

  // Crossfade: 0 gives the source, 255 the destination.
  Layer fade(4, 3);
  ASSERT_EQ(CrossfadeLayers(src.node(), dst.node(), fade.node(), 0, 0, 0, 0, 0, 2), 0);
  // Only the colour bits are compared at 0; the alpha byte is not checked.
  EXPECT_EQ(fade.At(3, 2) & 0xFFFFFF, 0x000000u);
  ASSERT_EQ(CrossfadeLayers(src.node(), dst.node(), fade.node(), 0, 0, 0, 0, 255, 2), 0);
  EXPECT_EQ(fade.At(3, 2), 0xFFFFFFFFu);
  ASSERT_EQ(CrossfadeLayers(src.node(), dst.node(), fade.node(), 0, 0, 0, 0, 127, 2), 0);
  EXPECT_EQ(fade.At(0, 0) & 0xFF, 0x80u);
  EXPECT_EQ(fade->mHasAlpha, 1);
}

TEST_F(LayerOpsTest, EqualityMasks) {
  Layer src(2, 1), a(2, 1), b(2, 1);
  src.Set(0, 0, 0xFF112233), src.Set(1, 0, 0xFF445566);
  a.Set(0, 0, 0xFF112233), a.Set(1, 0, 0xFF000000);
  b.Set(0, 0, 0xFF112233), b.Set(1, 0, 0xFF000000);
  // Pixels equal to the source become 0, and differing ones take the source's value rather than
  // keeping their own.
  EXPECT_EQ(KeepDifferingPixels(src.node(), a.node(), 0, 0), 0);
  EXPECT_EQ(a.Pixels(), (std::vector<uint32_t>{0, 0xFF445566}));
  // The reverse rule: equal pixels keep their value and differing ones become 0.
  EXPECT_EQ(KeepEqualPixels(src.node(), b.node(), 0, 0), 0);
  EXPECT_EQ(b.Pixels(), (std::vector<uint32_t>{0xFF112233, 0}));
  EXPECT_EQ(a->mHasAlpha, 1);
}

TEST_F(LayerOpsTest, TrimToTheVisiblePixels) {
  struct Case {
    int32_t flags;
    int32_t w, h;
    uint32_t corner;
  };
  // Visible pixels at (2, 1) and (4, 3) of a 7 x 6 image.
  const Case cases[] = {{0, 7, 6, 0}, {15, 3, 3, 0xFF000001}, {8, 7, 5, 0}, {4, 7, 4, 0}, {2, 5, 6, 0}, {1, 5, 6, 0}};
  for (const Case& c : cases) {
    Layer src(7, 6);
    src.Set(2, 1, 0xFF000001);
    src.Set(4, 3, 0x01000002);
    src->mHasAlpha = 1;
    Layer dst(1, 1);
    dst->mHasAlpha = 0;
    // With a destination given, the source keeps its size, as checked below.
    ASSERT_EQ(TrimLayerToAlpha(src.node(), dst.node(), 1, c.flags), 0);
    EXPECT_EQ(dst->mWidth, c.w) << c.flags;
    EXPECT_EQ(dst->mHeight, c.h) << c.flags;
    EXPECT_EQ(dst.At(0, 0), c.corner) << c.flags;
    EXPECT_EQ(dst->mHasAlpha, 1);
    EXPECT_EQ(src->mWidth, 7);
  }
  Layer one(5, 5);
  one.Set(3, 2, 0x80ABCDEF);
  // A null destination trims the layer in place; the single pixel with alpha 0x80 leaves a 1 x 1
  // image.
  ASSERT_EQ(TrimLayerToAlpha(one.node(), nullptr, 0, 15), 0);
  EXPECT_EQ(one->mWidth, 1);
  EXPECT_EQ(one->mHeight, 1);
  EXPECT_EQ(one.At(0, 0), 0x80ABCDEFu);
  // Nothing visible: the image stays whole.
  Layer clear(4, 3, 0);
  ASSERT_EQ(TrimLayerToAlpha(clear.node(), nullptr, 0, 15), 0);
  EXPECT_EQ(clear->mWidth, 4);
  EXPECT_EQ(clear->mHeight, 3);
}

TEST_F(LayerOpsTest, CanvasMargins) {
  Layer src(15, 3, 12);
  src->mHasAlpha = 0;
  const std::vector<uint32_t> before = src.Pixels();
  Layer wide(1, 1);
  // Margins of 10 on each side widen 15 columns to 35. Margin pixels take g_KeyColor and the
  // source starts at column 10.
  ASSERT_EQ(ResizeLayerCanvas(src.node(), wide.node(), 1, 10, 10, 0, 0), 0);
  EXPECT_EQ(wide->mWidth, 35);
  EXPECT_EQ(wide->mHeight, 3);
  EXPECT_EQ(wide.At(0, 0), g_KeyColor);
  EXPECT_EQ(wide.At(9, 2), g_KeyColor);
  EXPECT_EQ(wide.At(34, 2), g_KeyColor);
  EXPECT_EQ(wide.At(10, 0), src.At(0, 0));
  EXPECT_EQ(wide.At(24, 2), src.At(14, 2));
  EXPECT_EQ(wide->mHasAlpha, 1);

  Layer cropped(1, 1);
  // A negative margin crops: -10 keeps source columns 10..14. The alpha flag stays 0 here, while
  // widening set it to 1.
  ASSERT_EQ(ResizeLayerCanvas(src.node(), cropped.node(), 1, -10, 0, 0, 0), 0);
  EXPECT_EQ(cropped->mWidth, 5);
  EXPECT_EQ(cropped.At(0, 1), src.At(10, 1));
  EXPECT_EQ(cropped.At(4, 2), src.At(14, 2));
  EXPECT_EQ(cropped->mHasAlpha, 0);
  EXPECT_EQ(src.Pixels(), before);

  const size_t boxes = MessageBoxTexts().size();
  // Cropping all 15 columns leaves no width, so the call fails with -1, shows one message box and
  // leaves the destination as it was.
  EXPECT_EQ(ResizeLayerCanvas(src.node(), cropped.node(), 1, -15, 0, 0, 0), -1);
  ASSERT_EQ(MessageBoxTexts().size(), boxes + 1);
  EXPECT_EQ(MessageBoxTexts().back(), SjisText("リサイズ後のサイズが不正です。"));
  EXPECT_EQ(cropped->mWidth, 5);
  // Margins far outside 64 bits together, and heights beyond any buffer.
  EXPECT_EQ(ResizeLayerCanvas(src.node(), cropped.node(), 1, INT64_MAX, INT64_MAX, 0, 0), -1);
  EXPECT_EQ(ResizeLayerCanvas(src.node(), cropped.node(), 1, INT64_MAX, -INT64_MAX, 0, 0), 0);
  EXPECT_EQ(cropped->mWidth, 15);
  // A height too large for any buffer fails with -1, reports the shown code and leaves the
  // destination unchanged.
  EXPECT_EQ(ResizeLayerCanvas(src.node(), cropped.node(), 1, 0, 0, 0, INT64_MAX), -1);
  EXPECT_EQ(ReportCodes().back(), 100010u);
  EXPECT_EQ(cropped->mWidth, 15);
}

}  // namespace

namespace {

// The operations that split their rows over the workers give the same
// pixels on any number of workers.
TEST_F(LayerOpsTest, SameResultsOnAnyNumberOfWorkers) {
  Layer src(301, 203, 17), dst(301, 203, 18), rule(301, 203, 19);
  // Runs every filter at levels 20 and 140 over the region 5..294 x 7..196. That region's 290 x
  // 190 size matches the output. The run adds a 33-degree rotation and a rule transition, and
  // collects every result image.
  auto run = [&]() {
    std::vector<std::vector<uint32_t>> results;
    for (int32_t level : {1, 7}) {
      for (auto filter : {FilterBoxBlur, FilterBlurRunning, FilterBlurHorizontal, FilterBlurVertical, FilterShadow,
                          FilterSaturation, FilterSepia}) {
        Layer out(290, 190);
        FilterParams p;
        p.mOutput = out->mPixels;
        p.mSource = src->mPixels;
        p.mX0 = 5, p.mY0 = 7, p.mX1 = 294, p.mY1 = 196;
        p.mSourceWidth = 301, p.mSourceHeight = 203;
        p.mLevel = level * 20;
        p.mHasAlpha = static_cast<uint8_t>(level & 1);
        filter(p);
        results.push_back(out.Pixels());
      }
    }
    Layer turned(301, 203);
    RotateSamplerClipped(turned->mPixels, src->mPixels, 301, 203, 33);
    results.push_back(turned.Pixels());
    Layer wiped(301, 203);
    EXPECT_EQ(RuleMaskTransition(src.node(), dst.node(), rule.node(), wiped.node(), 0, 0, 0, 0, 90, 40, 3), 0);
    results.push_back(wiped.Pixels());
    return results;
  };
  // The reference results come from the worker setup the reset leaves, before any restart.
  const auto inline1 = run();
  for (int8_t n : {1, 4}) {
    // Each restart stops the workers, clears g_Ending, sets the count and starts them again before
    // comparing with the reference.
    StopPixelWorkers();
    g_Ending = 0;
    g_WorkerCount = n;
    StartPixelWorkers();
    EXPECT_EQ(run(), inline1) << static_cast<int>(n) << " workers";
  }
  // The workers are stopped once more and g_Ending cleared after the last comparison.
  StopPixelWorkers();
  g_Ending = 0;
}

}  // namespace

namespace {

TEST_F(LayerOpsTest, RuleRowFollowsItsFormulaForAnyWeights) {
  std::mt19937 rng(3);
  std::vector<uint8_t> src(37 * 4), dst(37 * 4), rule(37 * 4), out(37 * 4);
  for (int32_t t : {1, 100, 200, 256}) {
    // Vagueness values include 256 and a negative value, alongside 0 and 255.
    for (int32_t v : {0, 30, 255, 256, -7}) {
      for (auto* row : {&src, &dst, &rule})
        for (auto& b : *row) b = static_cast<uint8_t>(rng());
      BuildRuleWeights(t, v);
      // The length passed is the row's byte count, 37 * 4 = 148.
      BlendRuleRow(src.data(), dst.data(), rule.data(), out.data(), out.size());
      for (size_t i = 0; i < out.size(); i += 4) {
        const int32_t w = g_MaskWeights[rule[i]];
        for (int k = 0; k < 4; ++k) {
          const int32_t d = dst[i + k], s = src[i + k];
          // Each channel moves from the destination toward the source by weight / 256. With w 256,
          // d 200 and s 40 the result is 40, the source. With w 129 it is 200 - (129 * 160 >> 8) =
          // 120. Weights of 1 or less keep the destination.
          const int32_t want = w > 1 ? d - ((w * (d - s)) >> 8) : d;
          ASSERT_EQ(out[i + k], want) << t << " " << v << " at " << i + k;
        }
      }
    }
  }
}

}  // namespace
