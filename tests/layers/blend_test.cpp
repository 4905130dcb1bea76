// Blend modes: look-up table values of every mode, the kernel families built
// on them, and blend bytes and opacities outside their ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "layers/blend.h"
#include "layers/compositor.h"
#include "layers/kernels.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads one blend table entry: the row is the source byte s and the column the destination byte d,
// at index s * 256 + d. For example, T(BLEND_ADD, 10, 20) reads entry 2580.
int T(int mode, int s, int d) { return g_BlendTables[mode][s * 256 + d]; }

TEST(BlendTables, SpotValuesOfEveryMode) {
  // The tables must be built before any lookup, since T, g_OverWeights and every picked kernel
  // read them.
  InitBlendTables();
  struct Spot {
    int mMode, mS, mD, mWant;
  };
  // The spots include the ends of the byte range and the clamped results, such as ADD 200 + 100
  // saturating at 255 and SUBTRACT 50 - 200 stopping at 0, next to plain middle values such as
  // MULTIPLY 128 x 128 giving 64.
  const Spot spots[] = {
      {BLEND_NORMAL, 77, 200, 77},
      {BLEND_ADD, 200, 100, 255},         {BLEND_ADD, 10, 20, 30},
      {BLEND_SUBTRACT, 200, 50, 150},     {BLEND_SUBTRACT, 50, 200, 0},
      {BLEND_MULTIPLY, 255, 255, 255},    {BLEND_MULTIPLY, 128, 128, 64},   {BLEND_MULTIPLY, 0, 99, 0},
      {BLEND_DIVIDE, 1, 0, 255},          {BLEND_DIVIDE, 0, 0, 0},          {BLEND_DIVIDE, 100, 200, 127},
      {BLEND_DIVIDE, 200, 100, 255},
      {BLEND_SCREEN, 128, 128, 192},      {BLEND_SCREEN, 0, 37, 37},
      {BLEND_LIGHTEN, 3, 9, 9},           {BLEND_DARKEN, 3, 9, 3},
      {BLEND_DIFFERENCE, 10, 250, 240},   {BLEND_DIFFERENCE, 250, 10, 240},
      {BLEND_EXCLUSION, 128, 128, 128},   {BLEND_EXCLUSION, 255, 255, 0},
      {BLEND_OVERLAY, 0, 255, 253},       {BLEND_OVERLAY, 77, 128, 77},     {BLEND_OVERLAY, 100, 50, 39},
      {BLEND_COLOR_DODGE, 255, 1, 255},   {BLEND_COLOR_DODGE, 0, 100, 100}, {BLEND_COLOR_DODGE, 128, 64, 128},
      {BLEND_COLOR_BURN, 255, 100, 100},  {BLEND_COLOR_BURN, 0, 254, 0},    {BLEND_COLOR_BURN, 0, 255, 255},
      {BLEND_LINEAR_BURN, 100, 100, 0},   {BLEND_LINEAR_BURN, 200, 100, 45},
      {BLEND_HARD_LIGHT, 128, 77, 77},    {BLEND_HARD_LIGHT, 0, 200, 0},    {BLEND_HARD_LIGHT, 255, 0, 253},
      {BLEND_SOFT_LIGHT, 128, 99, 99},    {BLEND_SOFT_LIGHT, 0, 0, 0},      {BLEND_SOFT_LIGHT, 255, 255, 255},
      {BLEND_SOFT_LIGHT, 255, 0, 15},     {BLEND_SOFT_LIGHT, 0, 200, 136},
      {BLEND_VIVID_LIGHT, 255, 0, 255},   {BLEND_VIVID_LIGHT, 255, 90, 255}, {BLEND_VIVID_LIGHT, 0, 255, 0},
      {BLEND_VIVID_LIGHT, 64, 200, 145},  {BLEND_VIVID_LIGHT, 192, 100, 202}, {BLEND_VIVID_LIGHT, 1, 100, 0},
      {BLEND_LINEAR_LIGHT, 200, 100, 244}, {BLEND_LINEAR_LIGHT, 10, 100, 0},
      {BLEND_PIN_LIGHT, 50, 200, 100},    {BLEND_PIN_LIGHT, 200, 50, 145},  {BLEND_PIN_LIGHT, 200, 180, 180},
  };
  // Printing the mode and both bytes tells which spot failed.
  for (const Spot& s : spots) EXPECT_EQ(T(s.mMode, s.mS, s.mD), s.mWant) << s.mMode << " " << s.mS << " " << s.mD;
  EXPECT_EQ(g_OverWeights[0][200], 0);
  EXPECT_EQ(g_OverWeights[1][255], 65280);
  EXPECT_EQ(g_OverWeights[200][100], 128);
}

class BlendKernelsTest : public ::testing::Test {
 protected:
  // Seed 7 makes the data the same on every run. The random mask weights run from -30 to 269, so
  // they reach below zero and above 256.
  void SetUp() override {
    InitBlendTables();
    std::mt19937 rng(7);
    for (int i = 0; i < 256; ++i) g_MaskWeights[i] = static_cast<int>(rng() % 300) - 30;
    // Entries 0 and 1 are pinned so that the two mask pixels built next have weights 0 and 1,
    // which the destination-alpha test expects to leave untouched.
    g_MaskWeights[0] = 0;
    g_MaskWeights[1] = 1;
    for (int i = 0; i < 2; ++i) mMask.insert(mMask.end(), {static_cast<uint8_t>(i), 0, 0, 0});
    for (uint8_t& b : mSrc) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : mDst) b = static_cast<uint8_t>(rng());
    // Starting at byte 8 after the two fixed pixels makes the mask as long as mSrc: 132 bytes.
    for (size_t i = 8; i < mSrc.size(); ++i) mMask.push_back(static_cast<uint8_t>(rng()));
  }
  // Each buffer holds 33 pixels of four bytes.
  Bytes mSrc = Bytes(4 * 33), mDst = Bytes(4 * 33);
  Bytes mMask;
};

// About one draw in three takes a boundary byte, so the saturation and halfway paths come up
// often. Otherwise the byte is random.
uint8_t EdgyByte(std::mt19937& rng) {
  static const uint8_t edges[] = {0, 1, 127, 128, 129, 254, 255};
  return rng() % 3 == 0 ? edges[rng() % 7] : static_cast<uint8_t>(rng());
}

// Divides by 2^shift, rounding toward minus infinity for negative values too. For example,
// FloorShift(-12900, 8) = -((12900 + 255) >> 8) = -51, and FloorShift(12900, 8) = 50.
int FloorShift(int v, int shift) { return v >= 0 ? v >> shift : -((-v + (1 << shift) - 1) >> shift); }

// The table kernels follow their formulas (the vectorised modes included, on
// runs of every length); the modes whose entries are row kernels run those.
TEST_F(BlendKernelsTest, EveryModeAndFamilyFollowsItsFormula) {
  // Each vector form in turn (16 and 32 bytes where the processor has AVX2)
  // against the per-byte formulas.
  for (KernelIsa isa : {KernelIsa::SSE2, KernelIsa::AVX2}) {
    // An ISA that UseBlendKernelIsa does not accept is skipped, so its trace never shows.
    if (!UseBlendKernelIsa(isa)) continue;
    SCOPED_TRACE(isa == KernelIsa::AVX2 ? "AVX2" : "SSE2");
    std::mt19937 rng(31);
    for (int i = 0; i < 256; ++i) g_MaskWeights[i] = static_cast<int>(rng() % 300) - 30;
    // Bytes 0 and 1 get weights 0 and 1, which the reference skips. Byte 200, which the block
    // loops below write into mask pixels, gets the full weight 256.
    for (int i : {0, 1, 200, 201, 202}) g_MaskWeights[i] = i < 2 ? i : 256;
    // The lengths sit just below, at and above small powers of two, so both full vector blocks and
    // leftover tails are compared.
    for (size_t pixels : {0, 1, 2, 3, 4, 5, 7, 8, 9, 13, 31, 32, 33, 47, 64, 101}) {
      for (int opacity : {0, 1, 77, 128, 200, 255}) {
        // The kernels take a count of bytes, not of pixels.
        const size_t n = pixels * 4;
        Bytes src(n), dst(n), mask(n);
        for (Bytes* v : {&src, &dst, &mask})
          for (uint8_t& b : *v) b = EdgyByte(rng);
        // Full weight (with alpha 255 at times); at opacity 128 whole blocks of
        // four pixels, as inside a hard-edged transition.
        for (size_t p = 0; p < n; p += 4)
          if (rng() % 4 == 0 || (opacity == 128 && (p / 16) % 2 == 1)) mask[p] = 200;
        // Blocks of four opaque source pixels as well.
        for (size_t p = 0; opacity == 128 && p < n; p += 4)
          if ((p / 16) % 3 == 0) src[p + 3] = 255;
        // At 255, blocks of eight: opaque source pixels and full mask weights.
        for (size_t p = 0; opacity == 255 && p < n; p += 4) {
          if ((p / 32) % 2 == 0) src[p + 3] = 255;
          if ((p / 32) % 3 == 1) mask[p] = 200;
        }
        for (int m = 0; m < BLEND_MODE_COUNT; ++m) {
          const uint8_t mode = static_cast<uint8_t>(m);
          // Full opacity: every byte, alpha included.
          Bytes got = dst;
          // Full opacity is passed both to the picker and to the kernel as 256.
          PickBlendByOpacity(mode, 256)(got.data(), src.data(), 256, n);
          Bytes want = dst;
          if (m == BLEND_MULTIPLY) {
            g_PixelKernels.mMultiply(want.data(), src.data(), n);
          } else if (m == BLEND_SCREEN) {
            g_PixelKernels.mScreen(want.data(), src.data(), n);
          } else {
            // At full opacity the table modes replace every byte, alpha included, with its table
            // entry.
            for (size_t i = 0; i < n; ++i) want[i] = static_cast<uint8_t>(T(m, src[i], dst[i]));
          }
          ASSERT_EQ(got, want) << "full, mode " << m << ", " << pixels << " pixels";

          // By opacity (table modes only).
          if (m != BLEND_NORMAL && m != BLEND_ADD && m != BLEND_SCREEN) {
            got = dst;
            PickBlendByOpacity(mode, opacity)(got.data(), src.data(), opacity, n);
            for (size_t i = 0; i < n; ++i)
              want[i] = static_cast<uint8_t>(dst[i] + FloorShift((T(m, src[i], dst[i]) - dst[i]) * opacity, 8));
            ASSERT_EQ(got, want) << "opacity " << opacity << ", mode " << m << ", " << pixels << " pixels";
          }

          // By source alpha at full opacity and below it; mask; mask and alpha.
          for (int family = 0; family < 4; ++family) {
            // NORMAL is checked only in the mask-and-alpha family. ADD is skipped in the two alpha
            // families.
            if ((m == BLEND_NORMAL && family != 3) || (m == BLEND_ADD && family < 2)) continue;
            got = dst;
            switch (family) {
              case 0: PickBlendByAlpha(mode, 256)(got.data(), src.data(), 256, n); break;
              case 1: PickBlendByAlpha(mode, opacity)(got.data(), src.data(), opacity, n); break;
              case 2: PickBlendByMask(mode, opacity)(got.data(), src.data(), mask.data(), 9, 9, n); break;
              default: PickBlendByMaskAlpha(mode)(got.data(), src.data(), mask.data(), 9, 9, n); break;
            }
            want = dst;
            for (size_t p = 0; p < n; p += 4) {
              int sA = src[p + 3];
              // Weights above 256 are capped. Negative ones stay as they are and are skipped on
              // the next line.
              int w = std::min(g_MaskWeights[mask[p]], 256);  // no builder makes more
              if (family >= 2 && w <= 1) continue;
              // For family 1 at opacity 128 and sA = 255, the weight is (32640 + 128) >> 8 = 128.
              // Family 3 multiplies two weights, so it shifts by 16 instead of 8.
              int weight = family == 0   ? sA + 1
                           : family == 1 ? (opacity * sA + opacity) >> 8
                           : family == 2 ? w
                                         : w * (m == BLEND_NORMAL ? sA : sA + 1);
              // Only B, G and R are recomputed, so the expected alpha byte keeps the destination
              // value.
              for (int c = 0; c < 3; ++c) {
                int d = dst[p + c];
                int t = m == BLEND_NORMAL ? src[p + c] : T(m, src[p + c], d);
                want[p + c] = static_cast<uint8_t>(d + FloorShift((t - d) * weight, family == 3 ? 16 : 8));
              }
            }
            ASSERT_EQ(got, want) << "family " << family << ", opacity " << opacity << ", mode " << m << ", "
                                 << pixels << " pixels";
          }
        }
      }
    }
    // BLEND_NORMAL below full opacity through a mask: d + ((s - d) x w >> 8).
    Bytes d = {100, 100, 100, 7}, s = {0, 50, 255, 255}, m = {202, 0, 0, 0};
    // Only the table weight 100 enters the expected bytes; the opacity 10 only picks the kernel.
    // For example, 100 + FloorShift(-10000, 8) = 100 - 40 = 60, and 100 + (15500 >> 8) = 160.
    g_MaskWeights[202] = 100;
    PickBlendByMask(BLEND_NORMAL, 10)(d.data(), s.data(), m.data(), 0, 0, 4);
    EXPECT_EQ(d, (Bytes{60, 80, 160, 7}));

  }
  // Leaves the default ISA selected, AVX2 when usable, for the tests that follow.
  UseBlendKernelIsa(Avx2Usable() ? KernelIsa::AVX2 : KernelIsa::SSE2);
}

TEST_F(BlendKernelsTest, WeightedKernelsNeverChangeTheDestinationAlpha) {
  for (int m = 0; m < BLEND_MODE_COUNT; ++m) {
    // 256 picks the full-opacity kernels and 100 the partial ones.
    for (int o : {256, 100}) {
      Bytes a = mDst, b = mDst, c = mDst;
      PickBlendByAlpha(static_cast<uint8_t>(m), o)(a.data(), mSrc.data(), o, a.size());
      // Threshold and vagueness are 0. The weights come from the g_MaskWeights values set in
      // SetUp.
      PickBlendByMask(static_cast<uint8_t>(m), o)(b.data(), mSrc.data(), mMask.data(), 0, 0, b.size());
      PickBlendByMaskAlpha(static_cast<uint8_t>(m))(c.data(), mSrc.data(), mMask.data(), 0, 0, c.size());
      // Starting at byte 3 and stepping by 4 visits only alpha bytes.
      for (size_t p = 3; p < mDst.size(); p += 4) {
        // BLEND_NORMAL by alpha runs the alpha-blend row kernels, whose pairs
        // of pixels blend the alpha byte too.
        if (m != BLEND_NORMAL) {
          ASSERT_EQ(a[p], mDst[p]) << m;
        }
        ASSERT_EQ(b[p], mDst[p]) << m;
        ASSERT_EQ(c[p], mDst[p]) << m;
      }
      // The first two mask pixels have weights 0 and 1: untouched.
      for (size_t i = 0; i < 8; ++i) {
        ASSERT_EQ(b[i], mDst[i]) << m;
        ASSERT_EQ(c[i], mDst[i]) << m;
      }
    }
  }
  // Full opacity of the table modes changes alpha like any other byte.
  Bytes d = {10, 10, 10, 200}, s = {20, 20, 20, 100};
  PickBlendByOpacity(BLEND_LIGHTEN, 256)(d.data(), s.data(), 256, 4);
  // The alpha byte follows the LIGHTEN table: the larger of 100 and 200.
  EXPECT_EQ(d[3], 200);
  PickBlendByOpacity(BLEND_DARKEN, 256)(d.data(), s.data(), 256, 4);
  // DARKEN then takes the smaller of 100 and the new 200, giving 100.
  EXPECT_EQ(d[3], 100);
}

TEST_F(BlendKernelsTest, NormalMaskKernelsRoundTheirOwnWay) {
  // d = 100, s = 0, w = 129: the full-opacity slot gives 100 - (129 x 100 >> 8)
  // = 50, the other 100 + (-12900 >> 8) = 49.
  g_MaskWeights[5] = 129;
  // Only the first mask byte, 5, carries the weight.
  Bytes mask = {5, 0, 0, 0}, s = {0, 0, 0, 0};
  Bytes full = {100, 100, 100, 9}, part = full;
  PickBlendByMask(BLEND_NORMAL, 256)(full.data(), s.data(), mask.data(), 0, 0, 4);
  PickBlendByMask(BLEND_NORMAL, 255)(part.data(), s.data(), mask.data(), 0, 0, 4);
  EXPECT_EQ(full, (Bytes{50, 50, 50, 9}));
  EXPECT_EQ(part, (Bytes{49, 49, 49, 9}));
  // By the source alpha the weight is w x sA (not sA + 1): sA = 255,
  // w = 256, s = 200 over d = 0 gives 200 x 65280 >> 16 = 199.
  g_MaskWeights[5] = 256;
  Bytes d = {0, 0, 0, 0}, s2 = {200, 200, 200, 255};
  PickBlendByMaskAlpha(BLEND_NORMAL)(d.data(), s2.data(), mask.data(), 0, 0, 4);
  // The destination alpha stays 0 even though the source alpha is 255.
  EXPECT_EQ(d, (Bytes{199, 199, 199, 0}));
}

TEST_F(BlendKernelsTest, BlendBytesAndOpacitiesOutOfRangeStayInsideTheTables) {
  // Bytes that are not blend modes pick the same kernels as BLEND_NORMAL, whatever the opacity.
  for (int mode : {19, 38, 200, 255}) {
    for (int o : {-300, -1, 0, 255, 256, 257, 511, 100000}) {
      EXPECT_EQ(PickBlendByOpacity(static_cast<uint8_t>(mode), o), PickBlendByOpacity(BLEND_NORMAL, o));
      EXPECT_EQ(PickBlendByAlpha(static_cast<uint8_t>(mode), o), PickBlendByAlpha(BLEND_NORMAL, o));
      EXPECT_EQ(PickBlendByMask(static_cast<uint8_t>(mode), o), PickBlendByMask(BLEND_NORMAL, o));
    }
    EXPECT_EQ(PickBlendByMaskAlpha(static_cast<uint8_t>(mode)), PickBlendByMaskAlpha(BLEND_NORMAL));
  }
  for (int m = 0; m < BLEND_MODE_COUNT; ++m) {
    for (int o : {-5, 300}) {
      // Opacities outside 0 to 256 still yield a kernel.
      RowOpacityKernel k = PickBlendByOpacity(static_cast<uint8_t>(m), o);
      ASSERT_NE(k, nullptr);
      // Taken as 0 and 256.
      EXPECT_EQ(k, PickBlendByOpacity(static_cast<uint8_t>(m), o < 0 ? 0 : 256));
      Bytes d = mDst;
      // The kernel is run with the raw opacity. It must give the same bytes as the clamped one, so
      // the kernel itself must not read past its tables either.
      k(d.data(), mSrc.data(), o, d.size());
      Bytes want = mDst;
      PickBlendByOpacity(static_cast<uint8_t>(m), o < 0 ? 0 : 256)(want.data(), mSrc.data(), o < 0 ? 0 : 256, want.size());
      EXPECT_EQ(d, want) << m << " " << o;
    }
    // Every mode has a kernel in each of the weighted families.
    ASSERT_NE(PickBlendByAlpha(static_cast<uint8_t>(m), 77), nullptr);
    ASSERT_NE(PickBlendByMask(static_cast<uint8_t>(m), 77), nullptr);
    ASSERT_NE(PickBlendByMaskAlpha(static_cast<uint8_t>(m)), nullptr);
  }
}

}  // namespace
}  // namespace orv
