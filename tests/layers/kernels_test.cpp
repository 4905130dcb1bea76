// Row kernels: the worked examples for both sets, and every slot of every
// instruction form (plain, SSE2, AVX2 where the machine has it) against a
// per-byte reference written from the formulas, on random runs of every
// length (odd pixels, partial groups, unaligned rows).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "layers/blend.h"
#include "layers/compositor.h"
#include "layers/kernels.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

// Packs each 32-bit value low byte first, so 0xAABBCCDD becomes the bytes DD CC BB AA. Written
// with Argb, the bytes come out in the order blue, green, red, alpha.
Bytes Pixels(std::initializer_list<uint32_t> bgra) {
  Bytes out;
  for (uint32_t p : bgra)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(p >> (8 * i)));
  return out;
}

// 0xAARRGGBB
constexpr uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// Shorthand used by the worked examples, which take whichever table GetPixelKernelSet gives for
// the set number.
const PixelKernelTable& Set(int set) { return GetPixelKernelSet(set); }

// ---------------------------------------------------------------------------
// Reference: one byte or pixel at a time, straight from the formulas. Runs
// are split into groups of 8 bytes and a remainder.

int Clamp256(int v) { return v < 0 ? 0 : (v > 256 ? 256 : v); }
// Clamps a wide intermediate into a byte. Saturating kernels store 298 as 255 and -55 as 0.
uint8_t Sat(long long v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
// Floor division by 2^n, spelled out so that negative values never depend on how >> treats them.
// Shr(-255, 8) gives -((255 + 255) >> 8) = -1, while Shr(255, 8) gives 0.
int Shr(long long v, int n) { return static_cast<int>(v >= 0 ? v >> n : -((-v + (1LL << n) - 1) >> n)); }
// Bytes covered by whole 8-byte groups. Later bytes use the tail formulas: for 12 bytes that is 8,
// so the third pixel is the tail; for 7 bytes it is 0, so the whole run is tail.
size_t GroupEnd(size_t n) { return n / 8 * 8; }

// Below 128 the value moves up from d by o; above 128 it moves back from s by 256 - o. At exactly
// 128, set 1 halves each side before adding, so 1 and 1 give 0. The other sets round the sum up,
// giving (1 + 1 + 1) / 2 = 1.
int RefLerpGroup(int set, int d, int s, int o) {
  if (o < 128) return d + Shr((s - d) * o, 8);
  if (o == 128) return set == 1 ? d / 2 + s / 2 : (d + s + 1) / 2;
  return s + Shr((d - s) * (256 - o), 8);
}

// Opacity is clamped to 0..256 first, so -40 acts as 0 and 999 as 256. Tail bytes always use the
// below-128 formula, whatever o is. The output may be d itself, which is how the slot table calls
// it.
void RefLerp(int set, uint8_t* d, const uint8_t* s, int o, size_t n, uint8_t* out) {
  o = Clamp256(o);
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(i < GroupEnd(n) ? RefLerpGroup(set, d[i], s[i], o) : d[i] + Shr((s[i] - d[i]) * o, 8));
}

// The weight is source alpha plus one. Pixels in whole groups change all four bytes, alpha
// included, with a per-set rounding. Tail pixels change only colour, using Shr. A final partial
// pixel (n not a multiple of 4) is left alone. A clear source (sA 0) over 255 gives 255 in a group
// but 255 + Shr(-255, 8) = 254 in the tail.
void RefAlphaBlend(int set, uint8_t* d, const uint8_t* s, size_t n) {
  size_t g = GroupEnd(n);
  for (size_t p = 0; p + 4 <= n; p += 4) {
    int sA = s[p + 3];
    for (int c = 0; c < 4; ++c) {
      int dv = d[p + c], sv = s[p + c], w = sA + 1;
      if (p < g) {
        d[p + c] = set == 1 ? Sat((dv * (256 - sA) + sv * w) >> 8) : Sat((sv * w >> 8) + (dv * (257 - w) >> 8));
      } else if (c < 3) {
        d[p + c] = static_cast<uint8_t>(dv + Shr((sv - dv) * (sA + 1), 8));
      }
    }
  }
}

// The effective weight f is o * sA >> 8, so o 128 and sA 255 give f 127. After that, groups and
// the tail differ only in where the right shift falls and in whether alpha is written.
void RefAlphaBlendOpacity(int set, uint8_t* d, const uint8_t* s, int o, size_t n) {
  o = Clamp256(o);
  size_t g = GroupEnd(n);
  for (size_t p = 0; p + 4 <= n; p += 4) {
    int f = o * s[p + 3] >> 8;
    for (int c = 0; c < 4; ++c) {
      int dv = d[p + c], sv = s[p + c];
      if (p < g) {
        d[p + c] = set == 1 ? Sat((dv * (256 - f) + sv * (f + 1)) >> 8) : Sat((dv * (256 - f) >> 8) + (sv * (f + 1) >> 8));
      } else if (c < 3) {
        d[p + c] = Sat((dv * (256 - f) >> 8) + ((f + 1) * sv >> 8));
      }
    }
  }
}

// The weight is looked up from the first byte of each mask pixel. Weights of 1 or less leave the
// pixel as it is, and weights above 256 count as 256. Only colour bytes move toward s: at 256 the
// colour becomes s exactly, and d's alpha stays. Opacity and the extra kernel argument play no
// part in the expected result.
void RefMaskBlend(uint8_t* d, const uint8_t* s, const uint8_t* m, size_t n) {
  for (size_t p = 0; p + 4 <= n; p += 4) {
    int w = g_MaskWeights[m[p]];
    if (w <= 1) continue;
    if (w > 256) w = 256;
    for (int c = 0; c < 3; ++c) d[p + c] = static_cast<uint8_t>(d[p + c] - Shr(w * (d[p + c] - s[p + c]), 8));
  }
}

// Group bytes add s scaled by o and saturate. Tail bytes instead move d toward the saturated sum
// by o. With d 200, s 100 and o 128, a group byte gives 250 and a tail byte gives 200 + (55 * 128
// >> 8) = 227.
void RefAddOpacity(uint8_t* d, const uint8_t* s, int o, size_t n) {
  o = Clamp256(o);
  for (size_t i = 0; i < n; ++i) {
    int dv = d[i], sv = s[i];
    d[i] = i < GroupEnd(n) ? Sat(dv + (sv * o >> 8)) : static_cast<uint8_t>(dv + ((std::min(255, dv + sv) - dv) * o >> 8));
  }
}

// Only colour bytes change, weighted by source alpha. Set 1 lets the weight reach 256; the other
// sets cap it at 255 before any opacity is applied. So with sA 255, d 0 and s 255, set 1 gives 255
// while set 2 gives 255 * 255 >> 8 = 254.
void RefAddAlpha(int set, uint8_t* d, const uint8_t* s, int o, bool withOpacity, size_t n) {
  o = Clamp256(o);
  for (size_t p = 0; p + 4 <= n; p += 4) {
    int sA = s[p + 3];
    int w;
    if (!withOpacity) w = set == 1 ? sA + 1 : std::min(255, sA + 1);
    else w = set == 1 ? o * (sA + 1) >> 8 : std::min(255, sA + 1) * o >> 8;
    for (int c = 0; c < 3; ++c) {
      int dv = d[p + c];
      d[p + c] = static_cast<uint8_t>(dv + ((std::min(255, dv + s[p + c]) - dv) * w >> 8));
    }
  }
}

// Byte kernels with a group formula and a tail formula.
void RefBytes(uint8_t* d, const uint8_t* s, size_t n, const std::function<int(int, int)>& group,
              const std::function<int(int, int)>& tail) {
  // Both formulas are saturated into a byte. Which one applies is decided by the byte's position
  // against GroupEnd of the whole run.
  for (size_t i = 0; i < n; ++i) d[i] = Sat(i < GroupEnd(n) ? group(d[i], s[i]) : tail(d[i], s[i]));
}

// The new alpha is dA + sA - dA * sA / 255. The colour share c is 256 * sA over the new alpha, and
// 0 when both pixels are clear, which leaves the colour as it was. A clear destination gives na =
// sA and c = 256, so the source pixel is copied whole.
void RefOver(uint8_t* d, const uint8_t* s, size_t n) {
  for (size_t p = 0; p + 4 <= n; p += 4) {
    int dA = d[p + 3], sA = s[p + 3];
    int na = (dA + sA - dA * sA / 255) % 256;
    int c = na ? 256 * sA / na : 0;
    for (int k = 0; k < 3; ++k) d[p + k] = Sat(d[p + k] + Shr((s[p + k] - d[p + k]) * c, 8));
    d[p + 3] = static_cast<uint8_t>(na);
  }
}

// Opacity scales only what the source adds to alpha. Colours move by o * c over 16 bits. With o 3,
// sA 100 and dA 0: na = 300 / 256 = 1 and c = 25600, so a white source gives 255 * 3 * 25600 >> 16
// = 298, saturated to 255.
void RefOverOpacity(uint8_t* d, const uint8_t* s, int o, size_t n) {
  o = Clamp256(o);
  for (size_t p = 0; p + 4 <= n; p += 4) {
    int dA = d[p + 3], sA = s[p + 3];
    int na = dA + o * (sA - dA * sA / 255) / 256;
    long long c = na ? 256 * sA / na : 0;
    for (int k = 0; k < 3; ++k) d[p + k] = Sat(d[p + k] + Shr(static_cast<long long>(s[p + k] - d[p + k]) * o * c, 16));
    d[p + 3] = static_cast<uint8_t>(na);
  }
}

// a scales the destination alpha and b scales the source. Colours are divided by the new alpha
// plus one, so a new alpha of 0 still divides by 1. With b 1 and sA 255, a gap of -200 becomes
// Shr(-200, 8) * 255 = -255, and 200 - 255 saturates to 0.
void RefOverTwo(uint8_t* d, const uint8_t* s, int a, int b, size_t n) {
  a = Clamp256(a);
  b = Clamp256(b);
  for (size_t p = 0; p + 4 <= n; p += 4) {
    int sA = s[p + 3];
    int dA1 = a * d[p + 3] >> 8;
    int na = (dA1 + (b * (sA - ((sA + 1) * dA1 >> 8)) >> 8)) % 256;
    for (int k = 0; k < 3; ++k) {
      long long q = static_cast<long long>(Shr((s[p + k] - d[p + k]) * b, 8)) * sA;
      d[p + k] = Sat(d[p + k] + q / (na + 1));  // C++ division truncates toward zero
    }
    d[p + 3] = static_cast<uint8_t>(na);
  }
}

// ---------------------------------------------------------------------------
// Every slot but the fills and the halving, run against the reference.

struct SlotCase {
  // Printed with each failure so the failing slot can be told apart.
  const char* mName;
  // Runs the kernel of table t on (d, s, mask, opacity, bytes).
  std::function<void(const PixelKernelTable&, uint8_t*, const uint8_t*, const uint8_t*, int, size_t)> mRun;
  // Takes the set number because the group roundings of several slots depend on it. Its mask and
  // opacity parameters are ignored where the slot has none.
  std::function<void(int, uint8_t*, const uint8_t*, const uint8_t*, int, size_t)> mRef;
};

// Group formulas approximate division by 255 with +1 and >> 8, while tail formulas divide exactly.
// For d = s = 200, a group gives 200 * 201 >> 8 = 157, but the tail gives 40000 / 255 = 156.
std::vector<SlotCase> SlotCases() {
  auto mulGroup = [](int d, int s) { return d * (s + 1) >> 8; };
  auto mulExact = [](int d, int s) { return s * d / 255; };
  auto scrGroup = [](int d, int s) { return d + s - (d * (s + 1) >> 8); };
  auto scrExact = [](int d, int s) { return s + d - s * d / 255; };
  return {
      {"copy", [](auto& t, uint8_t* d, const uint8_t* s, auto, int, size_t n) { t.mCopy(d, s, n); },
       [](int, uint8_t* d, const uint8_t* s, auto, int, size_t n) { std::memcpy(d, s, n); }},
      {"lerp", [](auto& t, uint8_t* d, const uint8_t* s, auto, int o, size_t n) { t.mLerp(d, s, o, n); },
       [](int set, uint8_t* d, const uint8_t* s, auto, int o, size_t n) { RefLerp(set, d, s, o, n, d); }},
      {"alpha blend", [](auto& t, uint8_t* d, const uint8_t* s, auto, int, size_t n) { t.mAlphaBlend(d, s, n); },
       [](int set, uint8_t* d, const uint8_t* s, auto, int, size_t n) { RefAlphaBlend(set, d, s, n); }},
      {"alpha blend opacity",
       [](auto& t, uint8_t* d, const uint8_t* s, auto, int o, size_t n) { t.mAlphaBlendOpacity(d, s, o, n); },
       [](int set, uint8_t* d, const uint8_t* s, auto, int o, size_t n) { RefAlphaBlendOpacity(set, d, s, o, n); }},
      {"mask blend",
       [](auto& t, uint8_t* d, const uint8_t* s, const uint8_t* m, int o, size_t n) { t.mMaskBlend(d, s, m, o, 7, n); },
       [](int, uint8_t* d, const uint8_t* s, const uint8_t* m, int, size_t n) { RefMaskBlend(d, s, m, n); }},
      {"add", [](auto& t, uint8_t* d, const uint8_t* s, auto, int, size_t n) { t.mAdd(d, s, n); },
       [](int, uint8_t* d, const uint8_t* s, auto, int, size_t n) {
         auto f = [](int a, int b) { return a + b; };
         RefBytes(d, s, n, f, f);
       }},
      {"add opacity", [](auto& t, uint8_t* d, const uint8_t* s, auto, int o, size_t n) { t.mAddOpacity(d, s, o, n); },
       [](int, uint8_t* d, const uint8_t* s, auto, int o, size_t n) { RefAddOpacity(d, s, o, n); }},
      {"add alpha", [](auto& t, uint8_t* d, const uint8_t* s, auto, int o, size_t n) { t.mAddAlpha(d, s, o, n); },
       [](int set, uint8_t* d, const uint8_t* s, auto, int o, size_t n) { RefAddAlpha(set, d, s, o, false, n); }},
      {"add alpha opacity",
       [](auto& t, uint8_t* d, const uint8_t* s, auto, int o, size_t n) { t.mAddAlphaOpacity(d, s, o, n); },
       [](int set, uint8_t* d, const uint8_t* s, auto, int o, size_t n) { RefAddAlpha(set, d, s, o, true, n); }},
      {"subtract", [](auto& t, uint8_t* d, const uint8_t* s, auto, int, size_t n) { t.mSubtract(d, s, n); },
       [](int, uint8_t* d, const uint8_t* s, auto, int, size_t n) {
         // Source minus destination, floored at 0 by RefBytes. So d 200 with s 100 gives 0, and d
         // 100 with s 200 gives 100.
         auto f = [](int a, int b) { return b - a; };
         RefBytes(d, s, n, f, f);
       }},
      {"multiply", [](auto& t, uint8_t* d, const uint8_t* s, auto, int, size_t n) { t.mMultiply(d, s, n); },
       [mulGroup, mulExact](int, uint8_t* d, const uint8_t* s, auto, int, size_t n) { RefBytes(d, s, n, mulGroup, mulExact); }},
      {"screen", [](auto& t, uint8_t* d, const uint8_t* s, auto, int, size_t n) { t.mScreen(d, s, n); },
       [scrGroup, scrExact](int, uint8_t* d, const uint8_t* s, auto, int, size_t n) { RefBytes(d, s, n, scrGroup, scrExact); }},
      {"screen opacity",
       [](auto& t, uint8_t* d, const uint8_t* s, auto, int o, size_t n) { t.mScreenOpacity(d, s, o, n); },
       [scrExact](int, uint8_t* d, const uint8_t* s, auto, int o, size_t n) {
         o = Clamp256(o);
         // Every byte, group or tail, moves toward the exact screen value by o.
         auto f = [&](int a, int b) { return a + ((scrExact(a, b) - a) * o >> 8); };
         RefBytes(d, s, n, f, f);
       }},
      {"lighten", [](auto& t, uint8_t* d, const uint8_t* s, auto, int, size_t n) { t.mLighten(d, s, n); },
       [](int, uint8_t* d, const uint8_t* s, auto, int, size_t n) {
         auto f = [](int a, int b) { return std::max(a, b); };
         RefBytes(d, s, n, f, f);
       }},
      {"darken", [](auto& t, uint8_t* d, const uint8_t* s, auto, int, size_t n) { t.mDarken(d, s, n); },
       [](int, uint8_t* d, const uint8_t* s, auto, int, size_t n) {
         auto f = [](int a, int b) { return std::min(a, b); };
         RefBytes(d, s, n, f, f);
       }},
      {"linear burn", [](auto& t, uint8_t* d, const uint8_t* s, auto, int, size_t n) { t.mLinearBurn(d, s, n); },
       [](int, uint8_t* d, const uint8_t* s, auto, int, size_t n) {
         auto f = [](int a, int b) { return a + b - 255; };
         RefBytes(d, s, n, f, f);
       }},
      {"linear light", [](auto& t, uint8_t* d, const uint8_t* s, auto, int, size_t n) { t.mLinearLight(d, s, n); },
       [](int, uint8_t* d, const uint8_t* s, auto, int, size_t n) {
         // Destination plus twice the source, less 256. For d 100 and s 200 that is 244; for d 0
         // and s 100 it is -56, stored as 0.
         auto f = [](int a, int b) { return a + 2 * b - 256; };
         RefBytes(d, s, n, f, f);
       }},
      {"over", [](auto& t, uint8_t* d, const uint8_t* s, auto, int, size_t n) { t.mOver(d, s, n); },
       [](int, uint8_t* d, const uint8_t* s, auto, int, size_t n) { RefOver(d, s, n); }},
      {"over opacity", [](auto& t, uint8_t* d, const uint8_t* s, auto, int o, size_t n) { t.mOverOpacity(d, s, o, n); },
       [](int, uint8_t* d, const uint8_t* s, auto, int o, size_t n) { RefOverOpacity(d, s, o, n); }},
      {"over dest opacity",
       [](auto& t, uint8_t* d, const uint8_t* s, auto, int o, size_t n) { t.mOverDestOpacity(d, s, o, n); },
       [](int, uint8_t* d, const uint8_t* s, auto, int o, size_t n) {
         int oc = Clamp256(o);
         // The destination alpha is scaled by the clamped opacity first. Plain over is then
         // applied, so the two steps must run in this order.
         for (size_t p = 0; p + 4 <= n; p += 4) d[p + 3] = static_cast<uint8_t>(oc * d[p + 3] >> 8);
         RefOver(d, s, n);
       }},
      {"over two opacity",
       [](auto& t, uint8_t* d, const uint8_t* s, auto, int o, size_t n) { t.mOverTwoOpacity(d, s, 256 - o / 2, o, n); },
       [](int, uint8_t* d, const uint8_t* s, auto, int o, size_t n) { RefOverTwo(d, s, 256 - o / 2, o, n); }},
  };
}

// One draw in three takes a value at a rounding edge (0, 1, 127 to 129, 254, 255). These are where
// the group and tail formulas, and the sets, part ways.
uint8_t RandomByte(std::mt19937& rng) {
  static const uint8_t edges[] = {0, 1, 2, 127, 128, 129, 254, 255};
  if (rng() % 3 == 0) return edges[rng() % 8];
  return static_cast<uint8_t>(rng());
}

class KernelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mask weights are written after this call, so the weights below are the ones the kernels
    // read.
    InitBlendTables();
    // Weights of every kind: skipped (negative, 0, 1), partial, full, and a
    // value no builder makes (taken as full).
    for (int i = 0; i < 256; ++i) g_MaskWeights[i] = static_cast<int>(i * 263 % 300) - 20;
    g_MaskWeights[7] = 1;
    g_MaskWeights[8] = 256;
    g_MaskWeights[9] = 4000;
  }
};

TEST_F(KernelsTest, EverySlotMatchesTheReferenceOnRandomRuns) {
  std::mt19937 rng(12345);
  // Includes values outside 0..256 to check that every form clamps the same way as the reference.
  const int opacities[] = {-40, 0, 1, 77, 127, 128, 129, 200, 255, 256, 999};
  // Spare bytes after each run. Because whole buffers are compared, any write past n shows up as a
  // mismatch.
  constexpr size_t GUARD = 24;
  for (const SlotCase& k : SlotCases()) {
    for (int set : {1, 2, 3}) {
      for (KernelIsa isa : {KernelIsa::PORTABLE, KernelIsa::SSE2, KernelIsa::AVX2}) {
        const PixelKernelTable* found = FindPixelKernelSet(set, isa);
        // Forms this build or machine does not provide are skipped.
        if (!found) continue;
        const PixelKernelTable& table = *found;
        std::vector<size_t> lengths;
        // Every length up to 76 hits each remainder modulo 4, 8 and 32 several times. The odd 7683
        // also ends in a partial pixel.
        for (size_t n = 0; n <= 76; ++n) lengths.push_back(n);
        for (size_t n : {128, 164, 332, 7683}) lengths.push_back(n);
        for (size_t n : lengths) {
          // Offset 3 shifts every row off any pixel or vector alignment.
          for (size_t offset : {size_t{0}, size_t{3}}) {
            int o = opacities[rng() % std::size(opacities)];
            Bytes d(offset + n + GUARD), s(offset + n + GUARD), m(offset + n + GUARD);
            for (auto* v : {&d, &s, &m})
              for (uint8_t& b : *v) b = RandomByte(rng);
            // Image-like sources: runs of opaque and clear pixels, now and
            // then a partial one, so that blocks of every mixture occur.
            if (n % 2 == 0) {
              uint8_t alpha = 255;
              for (size_t a = offset + 3; a < s.size(); a += 4) {
                if (rng() % 5 == 0) alpha = rng() % 2 ? 255 : 0;
                s[a] = rng() % 23 == 0 ? RandomByte(rng) : alpha;
              }
            }
            // Reference and kernel start from identical copies, so any difference comes from the
            // formulas alone.
            Bytes want = d;
            k.mRef(set, want.data() + offset, s.data() + offset, m.data() + offset, o, n);
            Bytes got = d;
            k.mRun(table, got.data() + offset, s.data() + offset, m.data() + offset, o, n);
            ASSERT_EQ(got, want) << k.mName << " set " << set << " isa " << static_cast<int>(isa) << " bytes "
                                 << n << " opacity " << o << " offset " << offset;
          }
        }
      }
    }
  }
}

TEST_F(KernelsTest, FillsAndHalvingMatchTheReference) {
  std::mt19937 rng(99);
  for (int set : {1, 2}) {
    for (int fast = 0; fast < 2; ++fast) {
      // The table in use and the portable table of the same set must agree byte for byte.
      const PixelKernelTable& t = fast ? GetPixelKernelSet(set) : GetPortablePixelKernelSet(set);
      for (size_t n = 0; n <= 40; ++n) {
        // One guard byte sits before the run and seven after it. The run is zeroed whole, then its
        // first n / 2 bytes are set to 0x5A.
        Bytes d(n + 8, 0xEE);
        t.mZeroFill(d.data() + 1, n);
        t.mByteFill(d.data() + 1, n / 2, 0x5A);
        for (size_t i = 0; i < n + 8; ++i) {
          uint8_t want = (i == 0 || i > n) ? 0xEE : (i - 1 < n / 2 ? 0x5A : 0);
          ASSERT_EQ(d[i], want) << n << " " << i;
        }
        Bytes c(n + 8, 0xEE);
        // Only whole pixels are written: 10 bytes give two pixels (8 bytes) of 44 33 22 11, and
        // the last 2 bytes keep 0xEE.
        t.mColorFill(c.data() + 2, n, 0x11223344u);
        for (size_t i = 0; i < n + 8; ++i) {
          uint8_t want = (i < 2 || i >= 2 + n / 4 * 4) ? 0xEE : static_cast<uint8_t>(0x11223344u >> (8 * ((i - 2) % 4)));
          ASSERT_EQ(c[i], want) << n << " " << i;
        }
      }
      for (size_t out = 0; out <= 9; ++out) {
        // The pitch is counted in pixels and kept wider than the 2 * out pixels read, so a kernel
        // that ignored it would read the wrong second row.
        size_t pitch = out * 2 + 3;
        Bytes src(pitch * 4 * 2 + 4);
        for (uint8_t& b : src) b = RandomByte(rng);
        Bytes got(out * 4 + 4, 0xEE);
        t.mHalve2x2(got.data(), src.data(), pitch, out);
        for (size_t i = 0; i < out * 4; ++i) {
          size_t p = i / 4, c = i % 4;
          int p00 = src[p * 8 + c], p01 = src[p * 8 + 4 + c];
          int p10 = src[pitch * 4 + p * 8 + c], p11 = src[pitch * 4 + p * 8 + 4 + c];
          // Set 1 truncates the mean of four values. The others round each vertical pair up, then
          // round the two results up. For 1, 1, 1, 2 that is 1 in set 1 but (1 + 2 + 1) / 2 = 2 in
          // the others.
          int want = set == 1 ? (p00 + p01 + p10 + p11) / 4 : (((p00 + p10 + 1) / 2) + ((p01 + p11 + 1) / 2) + 1) / 2;
          ASSERT_EQ(got[i], want) << "set " << set << " out " << out << " byte " << i;
        }
        // Nothing beyond the out output pixels may be written.
        for (size_t i = out * 4; i < got.size(); ++i) ASSERT_EQ(got[i], 0xEE);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The worked examples.

TEST_F(KernelsTest, LerpEndsAndTheMidpointPerSet) {
  Bytes s = Pixels({0x11223344, 0x55667788}), d = Pixels({0xAABBCCDD, 0x01020304});
  for (int set : {1, 3}) {
    Bytes x = d;
    // Opacity 256 yields the source exactly, and opacity 0 yields the destination.
    Set(set).mLerp(x.data(), s.data(), 256, 8);
    EXPECT_EQ(x, s);
    x = d;
    Set(set).mLerp(x.data(), s.data(), 0, 8);
    EXPECT_EQ(x, d);
  }
  Bytes ones(8, 1);
  Bytes x = ones;
  // At the midpoint set 1 halves each side, 1 / 2 + 1 / 2 = 0, while set 2 rounds (1 + 1 + 1) / 2
  // = 1.
  Set(1).mLerp(x.data(), ones.data(), 128, 8);
  EXPECT_EQ(x, Bytes(8, 0));
  x = ones;
  Set(2).mLerp(x.data(), ones.data(), 128, 8);
  EXPECT_EQ(x, Bytes(8, 1));
  // A lone pixel takes d + ((s - d) x o >> 8) in both sets: 1 + 0 = 1.
  x = Bytes(4, 1);
  Set(1).mLerp(x.data(), ones.data(), 128, 4);
  EXPECT_EQ(x, Bytes(4, 1));
}

TEST_F(KernelsTest, AlphaBlendOfClearBlackOverWhiteGroupVersusLonePixel) {
  // Twelve bytes make one 8-byte group of two pixels, plus a lone tail pixel.
  Bytes s = Pixels({Argb(0, 0, 0, 0), Argb(0, 0, 0, 0), Argb(0, 0, 0, 0)});
  for (int set : {1, 2}) {
    Bytes d = Pixels({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
    Set(set).mAlphaBlend(d.data(), s.data(), 12);
    // The pair keeps 255; the odd third pixel gets (0 - 255) x 1 >> 8 = -1.
    EXPECT_EQ(d, Pixels({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFEFEFE})) << set;
  }
}

TEST_F(KernelsTest, AlphaBlendRoundsDifferentlyPerSet) {
  // sA = 128: set 1 (101 x 128 + 200 x 129) >> 8 = 151; set 2
  // (200 x 129 >> 8) + (101 x 128 >> 8) = 100 + 50 = 150.
  Bytes s = Pixels({Argb(128, 200, 200, 200), Argb(128, 200, 200, 200)});
  // A clear destination, so only source alpha sets the weight.
  Bytes d1 = Pixels({Argb(0, 101, 101, 101), Argb(0, 101, 101, 101)}), d2 = d1;
  Set(1).mAlphaBlend(d1.data(), s.data(), 8);
  Set(2).mAlphaBlend(d2.data(), s.data(), 8);
  EXPECT_EQ(d1[0], 151);
  EXPECT_EQ(d2[0], 150);
}

TEST_F(KernelsTest, AddAndSubtractSaturate) {
  Bytes d(8, 200), s(8, 100);
  // 200 + 100 saturates to 255.
  Set(2).mAdd(d.data(), s.data(), 8);
  EXPECT_EQ(d, Bytes(8, 255));
  d = Bytes(8, 200);
  Set(2).mSubtract(d.data(), s.data(), 8);  // max(0, s - d)
  EXPECT_EQ(d, Bytes(8, 0));
  d = Bytes(8, 100);
  s = Bytes(8, 200);
  // Set 1 also saturates s - d, here 200 - 100 = 100.
  Set(1).mSubtract(d.data(), s.data(), 8);
  EXPECT_EQ(d, Bytes(8, 100));
}

TEST_F(KernelsTest, MaskBlendLeavesPixelsOfWeightZeroOrOne) {
  g_MaskWeights[10] = 0;
  g_MaskWeights[11] = 1;
  g_MaskWeights[12] = 256;
  // The mask values sit in the first byte of each pixel, which is the byte the weight is looked up
  // from.
  Bytes mask = Pixels({10, 11, 12, 10, 11});
  Bytes s = Pixels({0x10203040, 0x10203040, 0x10203040, 0x10203040, 0x10203040});
  for (int set : {1, 2}) {
    Bytes d = Pixels({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
    Set(set).mMaskBlend(d.data(), s.data(), mask.data(), 100, 5, d.size());
    // Full weight copies the colours and keeps the destination alpha.
    EXPECT_EQ(d, Pixels({0xFFFFFFFF, 0xFFFFFFFF, 0xFF203040, 0xFFFFFFFF, 0xFFFFFFFF}));
  }
}

TEST_F(KernelsTest, OverOntoClearDestinationCopiesTheSource) {
  Bytes s = Pixels({Argb(1, 9, 8, 7), Argb(200, 250, 3, 90), Argb(255, 1, 2, 3)});
  Bytes d = Pixels({Argb(0, 100, 100, 100), Argb(0, 0, 0, 0), Argb(0, 255, 255, 255)});
  // Each clear destination gives a new alpha equal to sA and a share of 256, so even sA 1 copies
  // the pixel.
  Set(2).mOver(d.data(), s.data(), d.size());
  EXPECT_EQ(d, s);
}

TEST_F(KernelsTest, OverOpacityKernelsStoreSaturatedColours) {
  // o = 3, sA = 100 onto a clear black pixel: dA' = 1, weight 25600, and
  // 255 x 3 x 25600 >> 16 = 298, stored as 255.
  Bytes s = Pixels({Argb(100, 255, 255, 255)}), d = Pixels({Argb(0, 0, 0, 0)});
  Set(2).mOverOpacity(d.data(), s.data(), 3, 4);
  EXPECT_EQ(d, Pixels({Argb(1, 255, 255, 255)}));
  // a = 256, dA = 0, b = 1, sA = 255, d = 200, s = 0: 200 + (-1 x 255) / 1
  // = -55, stored as 0.
  s = Pixels({Argb(255, 0, 0, 0)});
  d = Pixels({Argb(0, 200, 200, 200)});
  Set(1).mOverTwoOpacity(d.data(), s.data(), 256, 1, 4);
  EXPECT_EQ(d, Pixels({Argb(0, 0, 0, 0)}));
}

TEST_F(KernelsTest, HalvingPerSet) {
  // Row 0 is 1, 1 and row 1 is 1, 2, so the single output pixel averages 1, 1, 1, 2.
  Bytes src = Pixels({0x01010101, 0x01010101, 0x01010101, 0x02020202});  // row pitch 2
  Bytes out(4);
  Set(1).mHalve2x2(out.data(), src.data(), 2, 1);
  EXPECT_EQ(out, Bytes(4, 1));
  Set(2).mHalve2x2(out.data(), src.data(), 2, 1);
  EXPECT_EQ(out, Bytes(4, 2));
  // On uniform input both roundings agree.
  Bytes ones = Pixels({0x01010101, 0x01010101, 0x01010101, 0x01010101});
  for (int set : {1, 2}) {
    Set(set).mHalve2x2(out.data(), ones.data(), 2, 1);
    EXPECT_EQ(out, Bytes(4, 1));
  }
}

TEST(KernelSelection, SetsByFeaturesAndLauncherSwitches) {
  struct Case {
    uint8_t mSse, mSse2;
    bool mSseOn, mSse2On;
    int32_t mWant;
  };
  // From these cases: set 3 when the SSE2 feature and its switch are both on; else set 2 when SSE
  // and its switch are; else set 1.
  const Case cases[] = {
      {0, 0, true, true, 1},  {1, 0, true, true, 2},   {1, 1, true, true, 3},  {1, 1, true, false, 2},
      {1, 1, false, true, 3}, {1, 1, false, false, 1}, {0, 1, false, true, 3},
  };
  for (const Case& c : cases) {
    CpuFeatures f;
    f.mSse = c.mSse;
    f.mSse2 = c.mSse2;
    EXPECT_EQ(ChoosePixelKernelSet(f, c.mSseOn, c.mSse2On), c.mWant)
        << int(c.mSse) << int(c.mSse2) << c.mSseOn << c.mSse2On;
  }
  // Installing a set replaces the global table. The midpoint lerp then tells set 1 (0) from set 3
  // (1).
  InstallPixelKernelSet(1);
  EXPECT_EQ(g_PixelKernelSet, 1);
  Bytes ones(8, 1), x(8, 1);
  g_PixelKernels.mLerp(x.data(), ones.data(), 128, 8);
  EXPECT_EQ(x, Bytes(8, 0));
  InstallPixelKernelSet(3);
  EXPECT_EQ(g_PixelKernelSet, 3);
  x = ones;
  g_PixelKernels.mLerp(x.data(), ones.data(), 128, 8);
  EXPECT_EQ(x, Bytes(8, 1));
}

TEST(KernelSelection, ProbeFindsSse2OnThisMachine) {
#if defined(__x86_64__)
  // SSE and SSE2 are part of every x86-64 processor, so the probe must report both.
  ProbeCpuFeatures();
  EXPECT_EQ(g_CpuFeatures.mSse2, 1);
  EXPECT_EQ(g_CpuFeatures.mSse, 1);
#endif
}

TEST(KernelSelection, InstalledKernelsTakeTheWidestFormOfTheSet) {
  // The installed set is process-wide, so it is put back at the end for the tests that follow.
  const int32_t before = g_PixelKernelSet;
  bool avx2 = false;
#if defined(__GNUC__) && defined(__x86_64__)
  avx2 = __builtin_cpu_supports("avx2");
  // Where the processor has AVX2 the comparison above must have covered it.
  EXPECT_EQ(FindPixelKernelSet(1, KernelIsa::AVX2) != nullptr, avx2);
  ASSERT_NE(FindPixelKernelSet(1, KernelIsa::SSE2), nullptr);
#endif
  for (int set : {1, 2, 3}) {
    const PixelKernelTable* widest = FindPixelKernelSet(set, KernelIsa::AVX2);
    // Falls back from AVX2 to SSE2 to the portable form, the same order that installing is checked
    // against.
    if (!widest) widest = FindPixelKernelSet(set, KernelIsa::SSE2);
    if (!widest) widest = FindPixelKernelSet(set, KernelIsa::PORTABLE);
    ASSERT_NE(widest, nullptr);
    InstallPixelKernelSet(set);
    EXPECT_EQ(g_PixelKernels.mAlphaBlend, widest->mAlphaBlend) << set;
    EXPECT_EQ(g_PixelKernels.mAlphaBlendOpacity, widest->mAlphaBlendOpacity) << set;
    EXPECT_EQ(g_PixelKernels.mAdd, widest->mAdd) << set;
  }
  // Sets 2 and 3 share their kernels; set 1 differs in the blends.
  EXPECT_EQ(FindPixelKernelSet(2, KernelIsa::AVX2), FindPixelKernelSet(3, KernelIsa::AVX2));
  // Only compared when an AVX2 table exists, since otherwise FindPixelKernelSet gives null.
  if (avx2) {
    EXPECT_NE(FindPixelKernelSet(1, KernelIsa::AVX2)->mAlphaBlend, FindPixelKernelSet(3, KernelIsa::AVX2)->mAlphaBlend);
  }
  InstallPixelKernelSet(before);
}

TEST(AllocZeroed, GivesZeroedMemory) {
  // 4097 bytes runs one past a 4 KiB boundary, and every byte must read 0.
  auto* p = static_cast<uint8_t*>(AllocZeroed(4097));
  ASSERT_NE(p, nullptr);
  for (size_t i = 0; i < 4097; ++i) ASSERT_EQ(p[i], 0);
  // Released with std::free, so the block must come from an allocator compatible with it.
  std::free(p);
  // Even a zero-byte request returns a pointer that is not null and is then freed.
  void* empty = AllocZeroed(0);
  EXPECT_NE(empty, nullptr);
  std::free(empty);
}

}  // namespace
}  // namespace orv
