// The row kernels in their two sets. Each set has a plain form (one byte or
// pixel at a time, for any processor) and, on x86, an SSE2 form with the very
// same arithmetic: both sets were once written for 8-byte MMX registers, so
// their results depend on whether a pixel lies in a group of two or is the odd
// last one of a run, and the vector forms keep that split exactly.
#include "layers/kernels.h"

#include <cstdlib>
#include <cstring>

#include "common/engine_state.h"
#include "common/launcher_config.h"
#include "layers/blend.h"
#include "layers/compositor.h"
#include "layers/pixel_math.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#define ORV_KERNELS_SSE2 1
// AVX2 code is compiled per function and chosen at run time, so the build
// itself still runs on any SSE2 processor.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define ORV_KERNELS_AVX2 1
#define ORV_AVX2 __attribute__((target("avx2")))
#endif
#endif

namespace orv {

CpuFeatures g_CpuFeatures;
int32_t g_PixelKernelSet = KERNEL_SET_MMX;

namespace {

inline uint8_t Saturate(int32_t v) { return static_cast<uint8_t>(Clamp255(v)); }
inline int32_t Min255(int32_t v) { return v > 255 ? 255 : v; }

// ---------------------------------------------------------------------------
// Per-byte formulas shared by the plain kernels and the tails of the vector
// kernels.

template <int SET>
inline uint8_t LerpGroupByte(int32_t d, int32_t s, int32_t o) {
  if (o < 128) return static_cast<uint8_t>(d + (((s - d) * o) >> 8));
  if (o == 128) return static_cast<uint8_t>(SET == 1 ? (d >> 1) + (s >> 1) : (d + s + 1) >> 1);
  return static_cast<uint8_t>(s + (((d - s) * (256 - o)) >> 8));
}
inline uint8_t LerpTailByte(int32_t d, int32_t s, int32_t o) {
  return static_cast<uint8_t>(d + (((s - d) * o) >> 8));
}

template <int SET>
inline uint8_t AlphaBlendGroupByte(int32_t d, int32_t s, int32_t sA) {
  int32_t w = sA + 1;
  if (SET == 1) return Saturate((d * (256 - sA) + s * w) >> 8);
  return Saturate(((s * w) >> 8) + ((d * (257 - w)) >> 8));
}
inline uint8_t AlphaBlendTailByte(int32_t d, int32_t s, int32_t sA) {
  return static_cast<uint8_t>(d + (((s - d) * (sA + 1)) >> 8));
}

template <int SET>
inline uint8_t AlphaBlendOpacityGroupByte(int32_t d, int32_t s, int32_t f) {
  if (SET == 1) return Saturate((d * (256 - f) + s * (f + 1)) >> 8);
  return Saturate(((d * (256 - f)) >> 8) + ((s * (f + 1)) >> 8));
}
inline uint8_t AlphaBlendOpacityTailByte(int32_t d, int32_t s, int32_t a) {
  return Saturate(((d * (256 - a)) >> 8) + (((a + 1) * s) >> 8));
}

inline uint8_t AddTailOpacityByte(int32_t d, int32_t s, int32_t o) {
  return static_cast<uint8_t>(d + (((Min255(d + s) - d) * o) >> 8));
}
inline uint8_t MultiplyExact(int32_t d, int32_t s) { return static_cast<uint8_t>((s * d) / 255); }
inline uint8_t ScreenExact(int32_t d, int32_t s) { return static_cast<uint8_t>(s + d - (s * d) / 255); }
inline uint8_t LinearLightByte(int32_t d, int32_t s) { return Saturate(d + 2 * s - 256); }
inline uint8_t LinearBurnByte(int32_t d, int32_t s) { return Saturate(d + s - 255); }

// Weight of the add-by-alpha kernels.
template <int SET>
inline int32_t AddAlphaWeight(int32_t sA) {
  return SET == 1 ? sA + 1 : Min255(sA + 1);
}
template <int SET>
inline int32_t AddAlphaOpacityWeight(int32_t sA, int32_t o) {
  return SET == 1 ? (o * (sA + 1)) >> 8 : (Min255(sA + 1) * o) >> 8;
}

inline void MaskBlendPixel(uint8_t* d, const uint8_t* s, int32_t w) {
  if (w <= 1) return;
  for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(d[c] - ((w * (d[c] - s[c])) >> 8));
}
inline void AddAlphaPixel(uint8_t* d, const uint8_t* s, int32_t w) {
  for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(d[c] + (((Min255(d[c] + s[c]) - d[c]) * w) >> 8));
}

// ---------------------------------------------------------------------------
// The "over" kernels: per pixel in every set.

inline int32_t OverWeight(int32_t a, int32_t s) { return g_OverWeights[a & 255][s & 255]; }

void OverPixel(uint8_t* d, const uint8_t* s) {
  int32_t dA = d[3], sA = s[3];
  int32_t na = (dA + sA - (dA * sA) / 255) & 255;
  int32_t c = OverWeight(na, sA);
  for (int k = 0; k < 3; ++k) d[k] = Saturate(d[k] + (((s[k] - d[k]) * c) >> 8));
  d[3] = static_cast<uint8_t>(na);
}

void OverRun(uint8_t* dst, const uint8_t* src, size_t bytes) {
  for (size_t i = 0; i + 4 <= bytes; i += 4) OverPixel(dst + i, src + i);
}

void OverOpacityRun(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    uint8_t* d = dst + i;
    const uint8_t* s = src + i;
    int32_t dA = d[3], sA = s[3];
    int32_t na = dA + ((o * (sA - (dA * sA) / 255)) >> 8);
    if (na > 255) na = 255;
    int64_t c = OverWeight(na, sA);
    for (int k = 0; k < 3; ++k) {
      int64_t v = d[k] + ((static_cast<int64_t>(s[k] - d[k]) * o * c) >> 16);
      d[k] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    d[3] = static_cast<uint8_t>(na);
  }
}

void OverDestOpacityRun(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    dst[i + 3] = static_cast<uint8_t>((o * dst[i + 3]) >> 8);
    OverPixel(dst + i, src + i);
  }
}

void OverTwoOpacityRun(uint8_t* dst, const uint8_t* src, int32_t dstOpacity, int32_t srcOpacity, size_t bytes) {
  int32_t a = ClampWeight(dstOpacity), b = ClampWeight(srcOpacity);
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    uint8_t* d = dst + i;
    const uint8_t* s = src + i;
    int32_t sA = s[3];
    int32_t dA1 = (a * d[3]) >> 8;
    int32_t na = (dA1 + ((b * (sA - (((sA + 1) * dA1) >> 8))) >> 8)) & 255;
    for (int k = 0; k < 3; ++k) d[k] = Saturate(d[k] + ((((s[k] - d[k]) * b) >> 8) * sA) / (na + 1));
    d[3] = static_cast<uint8_t>(na);
  }
}

// ---------------------------------------------------------------------------
// Plain kernels.

void ZeroFillPlain(uint8_t* dst, size_t bytes) {
  if (bytes) std::memset(dst, 0, bytes);
}
void ByteFillPlain(uint8_t* dst, size_t bytes, uint8_t value) {
  if (bytes) std::memset(dst, value, bytes);
}
void ColorFillPlain(uint8_t* dst, size_t bytes, uint32_t color) {
  uint8_t c[4] = {static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color >> 16),
                  static_cast<uint8_t>(color >> 24)};
  for (size_t i = 0; i + 4 <= bytes; i += 4) std::memcpy(dst + i, c, 4);
}
void CopyPlain(uint8_t* dst, const uint8_t* src, size_t bytes) {
  if (bytes) std::memmove(dst, src, bytes);
}

// Bytes of a run that lie in whole groups of 8.
inline size_t GroupBytes(size_t bytes) { return bytes & ~static_cast<size_t>(7); }
// Whether a whole odd pixel follows the groups.
inline bool HasTailPixel(size_t bytes) { return (bytes & 7) >= 4; }

template <int SET>
void LerpPlain(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  size_t g = GroupBytes(bytes);
  for (size_t i = 0; i < g; ++i) dst[i] = LerpGroupByte<SET>(dst[i], src[i], o);
  for (size_t i = g; i < bytes; ++i) dst[i] = LerpTailByte(dst[i], src[i], o);
}

template <int SET>
void CrossfadePlain(uint8_t* out, const uint8_t* first, const uint8_t* second, int32_t weight, size_t bytes) {
  int32_t o = ClampWeight(weight);
  size_t g = GroupBytes(bytes);
  for (size_t i = 0; i < g; ++i) out[i] = LerpGroupByte<SET>(first[i], second[i], o);
  for (size_t i = g; i < bytes; ++i) out[i] = LerpTailByte(first[i], second[i], o);
}

template <int SET>
void AlphaBlendPlain(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t g = GroupBytes(bytes);
  for (size_t i = 0; i < g; i += 4) {
    int32_t sA = src[i + 3];
    for (int c = 0; c < 4; ++c) dst[i + c] = AlphaBlendGroupByte<SET>(dst[i + c], src[i + c], sA);
  }
  if (HasTailPixel(bytes)) {
    int32_t sA = src[g + 3];
    for (int c = 0; c < 3; ++c) dst[g + c] = AlphaBlendTailByte(dst[g + c], src[g + c], sA);
  }
}

template <int SET>
void AlphaBlendOpacityPlain(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  size_t g = GroupBytes(bytes);
  for (size_t i = 0; i < g; i += 4) {
    int32_t f = (o * src[i + 3]) >> 8;
    for (int c = 0; c < 4; ++c) dst[i + c] = AlphaBlendOpacityGroupByte<SET>(dst[i + c], src[i + c], f);
  }
  if (HasTailPixel(bytes)) {
    int32_t a = (o * src[g + 3]) >> 8;
    for (int c = 0; c < 3; ++c) dst[g + c] = AlphaBlendOpacityTailByte(dst[g + c], src[g + c], a);
  }
}

void MaskBlendPlain(uint8_t* dst, const uint8_t* src, const uint8_t* mask, int32_t, int32_t, size_t bytes) {
  for (size_t i = 0; i + 4 <= bytes; i += 4) MaskBlendPixel(dst + i, src + i, MaskWeightOf(mask[i]));
}

void AddPlain(uint8_t* dst, const uint8_t* src, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>(Min255(dst[i] + src[i]));
}

void AddOpacityPlain(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  size_t g = GroupBytes(bytes);
  for (size_t i = 0; i < g; ++i) dst[i] = static_cast<uint8_t>(Min255(dst[i] + ((src[i] * o) >> 8)));
  for (size_t i = g; i < bytes; ++i) dst[i] = AddTailOpacityByte(dst[i], src[i], o);
}

template <int SET>
void AddAlphaPlain(uint8_t* dst, const uint8_t* src, int32_t, size_t bytes) {
  for (size_t i = 0; i + 4 <= bytes; i += 4) AddAlphaPixel(dst + i, src + i, AddAlphaWeight<SET>(src[i + 3]));
}

template <int SET>
void AddAlphaOpacityPlain(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  for (size_t i = 0; i + 4 <= bytes; i += 4)
    AddAlphaPixel(dst + i, src + i, AddAlphaOpacityWeight<SET>(src[i + 3], o));
}

void SubtractPlain(uint8_t* dst, const uint8_t* src, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) dst[i] = Saturate(src[i] - dst[i]);
}

void MultiplyPlain(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t g = GroupBytes(bytes);
  for (size_t i = 0; i < g; ++i) dst[i] = static_cast<uint8_t>((dst[i] * (src[i] + 1)) >> 8);
  for (size_t i = g; i < bytes; ++i) dst[i] = MultiplyExact(dst[i], src[i]);
}

void ScreenPlain(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t g = GroupBytes(bytes);
  for (size_t i = 0; i < g; ++i) dst[i] = Saturate(dst[i] + src[i] - ((dst[i] * (src[i] + 1)) >> 8));
  for (size_t i = g; i < bytes; ++i) dst[i] = ScreenExact(dst[i], src[i]);
}

void ScreenOpacityPlain(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  for (size_t i = 0; i < bytes; ++i) {
    int32_t d = dst[i];
    dst[i] = static_cast<uint8_t>(d + (((ScreenExact(d, src[i]) - d) * o) >> 8));
  }
}

void LightenPlain(uint8_t* dst, const uint8_t* src, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i)
    if (src[i] > dst[i]) dst[i] = src[i];
}
void DarkenPlain(uint8_t* dst, const uint8_t* src, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i)
    if (src[i] < dst[i]) dst[i] = src[i];
}
void LinearBurnPlain(uint8_t* dst, const uint8_t* src, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) dst[i] = LinearBurnByte(dst[i], src[i]);
}
void LinearLightPlain(uint8_t* dst, const uint8_t* src, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) dst[i] = LinearLightByte(dst[i], src[i]);
}

template <int SET>
inline uint8_t HalveByte(int32_t p00, int32_t p01, int32_t p10, int32_t p11) {
  if (SET == 1) return static_cast<uint8_t>((p00 + p01 + p10 + p11) >> 2);
  int32_t left = (p00 + p10 + 1) >> 1, right = (p01 + p11 + 1) >> 1;
  return static_cast<uint8_t>((left + right + 1) >> 1);
}

template <int SET>
void HalvePlain(uint8_t* dst, const uint8_t* src, size_t srcPitch, size_t outPixels) {
  const uint8_t* below = src + srcPitch * 4;
  for (size_t i = 0; i < outPixels; ++i)
    for (int c = 0; c < 4; ++c)
      dst[i * 4 + c] = HalveByte<SET>(src[i * 8 + c], src[i * 8 + 4 + c], below[i * 8 + c], below[i * 8 + 4 + c]);
}

template <int SET>
constexpr PixelKernelTable MakePlainSet() {
  return PixelKernelTable{
      .mZeroFill = ZeroFillPlain,
      .mByteFill = ByteFillPlain,
      .mColorFill = ColorFillPlain,
      .mCopy = CopyPlain,
      .mLerp = LerpPlain<SET>,
      .mAlphaBlend = AlphaBlendPlain<SET>,
      .mAlphaBlendOpacity = AlphaBlendOpacityPlain<SET>,
      .mMaskBlend = MaskBlendPlain,
      .mCrossfade = CrossfadePlain<SET>,
      .mAdd = AddPlain,
      .mAddOpacity = AddOpacityPlain,
      .mAddAlpha = AddAlphaPlain<SET>,
      .mAddAlphaOpacity = AddAlphaOpacityPlain<SET>,
      .mSubtract = SubtractPlain,
      .mMultiply = MultiplyPlain,
      .mScreen = ScreenPlain,
      .mScreenOpacity = ScreenOpacityPlain,
      .mLighten = LightenPlain,
      .mDarken = DarkenPlain,
      .mLinearBurn = LinearBurnPlain,
      .mLinearLight = LinearLightPlain,
      .mHalve2x2 = HalvePlain<SET>,
      .mOver = OverRun,
      .mOverOpacity = OverOpacityRun,
      .mOverDestOpacity = OverDestOpacityRun,
      .mOverTwoOpacity = OverTwoOpacityRun,
  };
}

constexpr PixelKernelTable PLAIN_SET_1 = MakePlainSet<1>();
constexpr PixelKernelTable PLAIN_SET_2 = MakePlainSet<2>();

#if ORV_KERNELS_SSE2
// ---------------------------------------------------------------------------
// SSE2 kernels. 16 bytes make two of the old 8-byte groups; a last group of 8
// bytes uses the same vector code on the low half; what is left (at most one
// pixel, or up to 7 bytes in the byte kernels) takes the tail formula.

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Alpha word of each pixel copied into all four words of that pixel.
inline __m128i SpreadAlpha(__m128i words) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, 0xFF), 0xFF);
}
// Keeps B, G, R words, clears the alpha words.
inline __m128i ColourWordsMask() { return _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1); }

// Runs op on the groups of a two-operand run: op(d, s) -> new d.
template <class Op>
inline size_t RunGroups(uint8_t* dst, const uint8_t* src, size_t bytes, Op op) {
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) Store16(dst + i, op(Load16(dst + i), Load16(src + i)));
  if (i + 8 <= bytes) {
    Store8(dst + i, op(Load8(dst + i), Load8(src + i)));
    i += 8;
  }
  return i;
}

// Runs op on every whole pixel, four at a time; the rest through single.
template <class Op, class Single>
inline void RunPixels(uint8_t* dst, const uint8_t* src, size_t bytes, Op op, Single single) {
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) Store16(dst + i, op(Load16(dst + i), Load16(src + i), i));
  for (; i + 4 <= bytes; i += 4) single(dst + i, src + i, i);
}

void ZeroFillSse2(uint8_t* dst, size_t bytes) {
  if (bytes) std::memset(dst, 0, bytes);
}

void ByteFillSse2(uint8_t* dst, size_t bytes, uint8_t value) {
  __m128i v = _mm_set1_epi8(static_cast<char>(value));
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) Store16(dst + i, v);
  for (; i < bytes; ++i) dst[i] = value;
}

void ColorFillSse2(uint8_t* dst, size_t bytes, uint32_t color) {
  __m128i v = _mm_set1_epi32(static_cast<int>(color));
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) Store16(dst + i, v);
  ColorFillPlain(dst + i, bytes - i, color);
}

void CopySse2(uint8_t* dst, const uint8_t* src, size_t bytes) {
  if (bytes) std::memmove(dst, src, bytes);
}

template <int SET>
inline __m128i LerpVector(__m128i d, __m128i s, int32_t o) {
  const __m128i zero = _mm_setzero_si128();
  if (o == 128) {
    if (SET == 1) {
      const __m128i low7 = _mm_set1_epi8(0x7F);
      return _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(d, 1), low7), _mm_and_si128(_mm_srli_epi16(s, 1), low7));
    }
    return _mm_avg_epu8(d, s);
  }
  // Below 128 the source moves toward d by o; above, d moves toward s by
  // 256 - o: the factor stays under 128, so the product fits 16 bits.
  __m128i base = o < 128 ? d : s;
  __m128i other = o < 128 ? s : d;
  __m128i f = _mm_set1_epi16(static_cast<short>(o < 128 ? o : 256 - o));
  __m128i bl = _mm_unpacklo_epi8(base, zero), bh = _mm_unpackhi_epi8(base, zero);
  __m128i ol = _mm_unpacklo_epi8(other, zero), oh = _mm_unpackhi_epi8(other, zero);
  __m128i rl = _mm_add_epi16(bl, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(ol, bl), f), 8));
  __m128i rh = _mm_add_epi16(bh, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(oh, bh), f), 8));
  return _mm_packus_epi16(rl, rh);
}

template <int SET>
void LerpSse2(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  size_t i = RunGroups(dst, src, bytes, [o](__m128i d, __m128i s) { return LerpVector<SET>(d, s, o); });
  for (; i < bytes; ++i) dst[i] = LerpTailByte(dst[i], src[i], o);
}

template <int SET>
void CrossfadeSse2(uint8_t* out, const uint8_t* first, const uint8_t* second, int32_t weight, size_t bytes) {
  int32_t o = ClampWeight(weight);
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) Store16(out + i, LerpVector<SET>(Load16(first + i), Load16(second + i), o));
  if (i + 8 <= bytes) {
    Store8(out + i, LerpVector<SET>(Load8(first + i), Load8(second + i), o));
    i += 8;
  }
  for (; i < bytes; ++i) out[i] = LerpTailByte(first[i], second[i], o);
}

// The alpha blends work on the even bytes (B, R) and the odd bytes (G, A) of
// the pixels as two sets of 16-bit words, split with masks and shifts rather
// than byte unpacking: the shuffle unit stays free, and a pixel's weight is
// simply the same in both of its words. Neither set's sum can pass 255 (at
// most 255 x 257 / 256), so the results need no saturation.

constexpr int32_t EVEN_BYTES = 0x00FF00FF;

// The alpha of each pixel in both words of its 32-bit lane.
inline __m128i AlphaInBothWords(__m128i alpha32) { return _mm_or_si128(alpha32, _mm_slli_epi32(alpha32, 16)); }

// One block blended with source weight w and destination weight iw (each
// 1..256 in both words of a pixel's lane). Set 1 rounds the sum once: (d x iw
// + s x w) >> 8 on plain words, which never passes 65,535. Set 2 rounds each
// product: with the value in the high byte of a word (v << 8), the unsigned
// high product with a weight is exactly v x w >> 8.
template <int SET>
inline __m128i WeightedPair(__m128i d, __m128i s, __m128i w, __m128i iw) {
  const __m128i even = _mm_set1_epi32(EVEN_BYTES);
  if (SET == 1) {
    __m128i sumE =
        _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(d, even), iw), _mm_mullo_epi16(_mm_and_si128(s, even), w));
    __m128i sumO =
        _mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(d, 8), iw), _mm_mullo_epi16(_mm_srli_epi16(s, 8), w));
    return _mm_or_si128(_mm_srli_epi16(sumE, 8), _mm_andnot_si128(even, sumO));
  }
  __m128i rE = _mm_add_epi16(_mm_mulhi_epu16(_mm_slli_epi16(s, 8), w), _mm_mulhi_epu16(_mm_slli_epi16(d, 8), iw));
  __m128i rO =
      _mm_add_epi16(_mm_mulhi_epu16(_mm_andnot_si128(even, s), w), _mm_mulhi_epu16(_mm_andnot_si128(even, d), iw));
  return _mm_or_si128(rE, _mm_slli_epi16(rO, 8));
}

// Alpha blend of a block whose alphas (one per 32-bit lane) are given.
template <int SET>
inline __m128i AlphaBlendBlock(__m128i d, __m128i s, __m128i alpha32) {
  __m128i a = AlphaInBothWords(alpha32);
  return WeightedPair<SET>(d, s, _mm_add_epi16(a, _mm_set1_epi16(1)), _mm_sub_epi16(_mm_set1_epi16(256), a));
}

// One bit per 32-bit lane.
inline int LaneMask(__m128i v) { return _mm_movemask_ps(_mm_castsi128_ps(v)); }

// A block whose alphas are all 0 or 255, as image layers are away from their
// edges, needs no arithmetic: both sets give the source exactly at alpha 255
// and keep the destination at alpha 0.
inline void SelectOpaqueBlock(uint8_t* dst, __m128i s) {
  // One branch for opaque, clear and mixed blocks alike keeps the predictor
  // right across the edges of an image's solid areas.
  __m128i opaqueLanes = _mm_srai_epi32(s, 31);
  Store16(dst, _mm_or_si128(_mm_and_si128(opaqueLanes, s), _mm_andnot_si128(opaqueLanes, Load16(dst))));
}

template <int SET>
void AlphaBlendSse2(uint8_t* dst, const uint8_t* src, size_t bytes) {
  // Adding 1 to the alpha byte takes 255 to 0 (the carry leaves the pixel)
  // and 0 to 1: where all alphas are 0 or 255 nothing is left above bit 24.
  const __m128i alphaOne = _mm_set1_epi32(0x01000000);
  const __m128i highBits = _mm_set1_epi32(static_cast<int32_t>(0xFE000000u));
  auto solid = [&](__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, highBits), _mm_setzero_si128())) == 0xFFFF;
  };
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    __m128i s0 = Load16(src + i), s1 = Load16(src + i + 16);
    __m128i t0 = _mm_add_epi32(s0, alphaOne), t1 = _mm_add_epi32(s1, alphaOne);
    // The arithmetic holds for every alpha; deciding per pair alone keeps
    // the rows with soft alpha throughout cheap.
    if (!solid(_mm_or_si128(t0, t1))) {
      Store16(dst + i, AlphaBlendBlock<SET>(Load16(dst + i), s0, _mm_srli_epi32(s0, 24)));
      Store16(dst + i + 16, AlphaBlendBlock<SET>(Load16(dst + i + 16), s1, _mm_srli_epi32(s1, 24)));
      continue;
    }
    SelectOpaqueBlock(dst + i, s0);
    SelectOpaqueBlock(dst + i + 16, s1);
  }
  if (i + 16 <= bytes) {
    __m128i s = Load16(src + i);
    if (solid(_mm_add_epi32(s, alphaOne))) SelectOpaqueBlock(dst + i, s);
    else Store16(dst + i, AlphaBlendBlock<SET>(Load16(dst + i), s, _mm_srli_epi32(s, 24)));
    i += 16;
  }
  if (i + 8 <= bytes) {
    __m128i s = Load8(src + i);
    Store8(dst + i, AlphaBlendBlock<SET>(Load8(dst + i), s, _mm_srli_epi32(s, 24)));
    i += 8;
  }
  if (i + 4 <= bytes) {
    int32_t sA = src[i + 3];
    for (int c = 0; c < 3; ++c) dst[i + c] = AlphaBlendTailByte(dst[i + c], src[i + c], sA);
  }
}

// f = o x sA >> 8 per pixel, then the weights f + 1 and 256 - f.
template <int SET>
inline __m128i AlphaBlendOpacityBlock(__m128i d, __m128i s, __m128i o) {
  __m128i f = _mm_srli_epi16(_mm_mullo_epi16(AlphaInBothWords(_mm_srli_epi32(s, 24)), o), 8);
  return WeightedPair<SET>(d, s, _mm_add_epi16(f, _mm_set1_epi16(1)), _mm_sub_epi16(_mm_set1_epi16(256), f));
}

template <int SET>
void AlphaBlendOpacitySse2(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  if (o == 256) {
    // f = sA: the plain alpha blend, shortcuts included.
    size_t g = GroupBytes(bytes);
    AlphaBlendSse2<SET>(dst, src, g);
    if (HasTailPixel(bytes)) {
      int32_t a = src[g + 3];
      for (int c = 0; c < 3; ++c) dst[g + c] = AlphaBlendOpacityTailByte(dst[g + c], src[g + c], a);
    }
    return;
  }
  __m128i ov = _mm_set1_epi16(static_cast<short>(o));
  // A clear source pixel (f = 0) leaves the destination in both sets.
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    __m128i s = Load16(src + i);
    if (LaneMask(_mm_cmpeq_epi32(_mm_srli_epi32(s, 24), _mm_setzero_si128())) == 0xF) continue;
    Store16(dst + i, AlphaBlendOpacityBlock<SET>(Load16(dst + i), s, ov));
  }
  if (i + 8 <= bytes) {
    Store8(dst + i, AlphaBlendOpacityBlock<SET>(Load8(dst + i), Load8(src + i), ov));
    i += 8;
  }
  if (i + 4 <= bytes) {
    int32_t a = (o * src[i + 3]) >> 8;
    for (int c = 0; c < 3; ++c) dst[i + c] = AlphaBlendOpacityTailByte(dst[i + c], src[i + c], a);
  }
}

// Four mask weights as 16-bit factors (weight x 64) for B, G, R of each pixel,
// 0 where the pixel stays; alpha factors are 0.
inline uint64_t MaskFactorWords(int32_t w) {
  uint64_t f = w > 1 ? static_cast<uint64_t>(w) << 6 : 0;
  return f * 0x0000000100010001ull;
}

// d - (w x (d - s) >> 8), with w x 64 in wl/wh: the signed high product of
// (w x 64) and ((d - s) x 4) is exactly w x (d - s) >> 8.
inline __m128i MaskBlendVector(__m128i d, __m128i s, __m128i wl, __m128i wh) {
  const __m128i zero = _mm_setzero_si128();
  __m128i dl = _mm_unpacklo_epi8(d, zero), dh = _mm_unpackhi_epi8(d, zero);
  __m128i sl = _mm_unpacklo_epi8(s, zero), sh = _mm_unpackhi_epi8(s, zero);
  __m128i ql = _mm_mulhi_epi16(wl, _mm_slli_epi16(_mm_sub_epi16(dl, sl), 2));
  __m128i qh = _mm_mulhi_epi16(wh, _mm_slli_epi16(_mm_sub_epi16(dh, sh), 2));
  return _mm_packus_epi16(_mm_sub_epi16(dl, ql), _mm_sub_epi16(dh, qh));
}

void MaskBlendSse2(uint8_t* dst, const uint8_t* src, const uint8_t* mask, int32_t, int32_t, size_t bytes) {
  size_t i = 0;
  // Long rows look their factors up in a table made once per row.
  if (bytes >= 32 * 4) {
    uint64_t factors[256];
    for (int k = 0; k < 256; ++k) factors[k] = MaskFactorWords(MaskWeightOf(static_cast<uint8_t>(k)));
    for (; i + 16 <= bytes; i += 16) {
      uint64_t f0 = factors[mask[i]], f1 = factors[mask[i + 4]], f2 = factors[mask[i + 8]], f3 = factors[mask[i + 12]];
      if ((f0 | f1 | f2 | f3) == 0) continue;
      __m128i wl = _mm_set_epi64x(static_cast<long long>(f1), static_cast<long long>(f0));
      __m128i wh = _mm_set_epi64x(static_cast<long long>(f3), static_cast<long long>(f2));
      Store16(dst + i, MaskBlendVector(Load16(dst + i), Load16(src + i), wl, wh));
    }
  }
  for (; i + 4 <= bytes; i += 4) MaskBlendPixel(dst + i, src + i, MaskWeightOf(mask[i]));
}

void AddSse2(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t i = RunGroups(dst, src, bytes, [](__m128i d, __m128i s) { return _mm_adds_epu8(d, s); });
  for (; i < bytes; ++i) dst[i] = static_cast<uint8_t>(Min255(dst[i] + src[i]));
}

void AddOpacitySse2(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  __m128i ov = _mm_set1_epi16(static_cast<short>(o));
  size_t i = RunGroups(dst, src, bytes, [ov](__m128i d, __m128i s) {
    const __m128i zero = _mm_setzero_si128();
    // (s << 8) x o >> 16 = s x o >> 8.
    __m128i l = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, s), ov);
    __m128i h = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, s), ov);
    return _mm_adds_epu8(d, _mm_packus_epi16(l, h));
  });
  for (; i < bytes; ++i) dst[i] = AddTailOpacityByte(dst[i], src[i], o);
}

// d + ((min(255, d + s) - d) x w >> 8) on B, G, R, w per pixel in wl/wh (alpha
// words 0).
inline __m128i AddWeightedVector(__m128i d, __m128i s, __m128i wl, __m128i wh) {
  const __m128i zero = _mm_setzero_si128();
  __m128i t = _mm_adds_epu8(d, s);
  __m128i dl = _mm_unpacklo_epi8(d, zero), dh = _mm_unpackhi_epi8(d, zero);
  __m128i tl = _mm_unpacklo_epi8(t, zero), th = _mm_unpackhi_epi8(t, zero);
  __m128i rl = _mm_add_epi16(dl, _mm_srli_epi16(_mm_mullo_epi16(_mm_sub_epi16(tl, dl), wl), 8));
  __m128i rh = _mm_add_epi16(dh, _mm_srli_epi16(_mm_mullo_epi16(_mm_sub_epi16(th, dh), wh), 8));
  return _mm_packus_epi16(rl, rh);
}

template <int SET>
void AddAlphaSse2(uint8_t* dst, const uint8_t* src, int32_t, size_t bytes) {
  RunPixels(
      dst, src, bytes,
      [](__m128i d, __m128i s, size_t) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i one = _mm_set1_epi16(1);
        __m128i wl = _mm_add_epi16(SpreadAlpha(_mm_unpacklo_epi8(s, zero)), one);
        __m128i wh = _mm_add_epi16(SpreadAlpha(_mm_unpackhi_epi8(s, zero)), one);
        if (SET != 1) {
          const __m128i cap = _mm_set1_epi16(255);
          wl = _mm_min_epi16(wl, cap);
          wh = _mm_min_epi16(wh, cap);
        }
        return AddWeightedVector(d, s, _mm_and_si128(wl, ColourWordsMask()), _mm_and_si128(wh, ColourWordsMask()));
      },
      [](uint8_t* d, const uint8_t* s, size_t) { AddAlphaPixel(d, s, AddAlphaWeight<SET>(s[3])); });
}

template <int SET>
void AddAlphaOpacitySse2(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  RunPixels(
      dst, src, bytes,
      [o](__m128i d, __m128i s, size_t) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i one = _mm_set1_epi16(1);
        __m128i al = SpreadAlpha(_mm_unpacklo_epi8(s, zero)), ah = SpreadAlpha(_mm_unpackhi_epi8(s, zero));
        __m128i wl, wh;
        if (SET == 1) {
          // o x (sA + 1) >> 8: at full opacity that is sA + 1, below it the
          // product stays under 65,536.
          if (o == 256) {
            wl = _mm_add_epi16(al, one);
            wh = _mm_add_epi16(ah, one);
          } else {
            __m128i ov = _mm_set1_epi16(static_cast<short>(o));
            wl = _mm_srli_epi16(_mm_mullo_epi16(_mm_add_epi16(al, one), ov), 8);
            wh = _mm_srli_epi16(_mm_mullo_epi16(_mm_add_epi16(ah, one), ov), 8);
          }
        } else {
          const __m128i cap = _mm_set1_epi16(255);
          __m128i ov = _mm_set1_epi16(static_cast<short>(o));
          wl = _mm_srli_epi16(_mm_mullo_epi16(_mm_min_epi16(_mm_add_epi16(al, one), cap), ov), 8);
          wh = _mm_srli_epi16(_mm_mullo_epi16(_mm_min_epi16(_mm_add_epi16(ah, one), cap), ov), 8);
        }
        return AddWeightedVector(d, s, _mm_and_si128(wl, ColourWordsMask()), _mm_and_si128(wh, ColourWordsMask()));
      },
      [o](uint8_t* d, const uint8_t* s, size_t) { AddAlphaPixel(d, s, AddAlphaOpacityWeight<SET>(s[3], o)); });
}

void SubtractSse2(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t i = RunGroups(dst, src, bytes, [](__m128i d, __m128i s) { return _mm_subs_epu8(s, d); });
  for (; i < bytes; ++i) dst[i] = Saturate(src[i] - dst[i]);
}

// d x (s + 1) >> 8 for each byte, as words.
inline void MultiplyWords(__m128i d, __m128i s, __m128i& lo, __m128i& hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, d), _mm_add_epi16(_mm_unpacklo_epi8(s, zero), one));
  hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, d), _mm_add_epi16(_mm_unpackhi_epi8(s, zero), one));
}

void MultiplySse2(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t i = RunGroups(dst, src, bytes, [](__m128i d, __m128i s) {
    __m128i lo, hi;
    MultiplyWords(d, s, lo, hi);
    return _mm_packus_epi16(lo, hi);
  });
  for (; i < bytes; ++i) dst[i] = MultiplyExact(dst[i], src[i]);
}

void ScreenSse2(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t i = RunGroups(dst, src, bytes, [](__m128i d, __m128i s) {
    const __m128i zero = _mm_setzero_si128();
    __m128i lo, hi;
    MultiplyWords(d, s, lo, hi);
    __m128i sumL = _mm_add_epi16(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero));
    __m128i sumH = _mm_add_epi16(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero));
    return _mm_packus_epi16(_mm_sub_epi16(sumL, lo), _mm_sub_epi16(sumH, hi));
  });
  for (; i < bytes; ++i) dst[i] = ScreenExact(dst[i], src[i]);
}

void ScreenOpacitySse2(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  __m128i ov = _mm_set1_epi16(static_cast<short>(o));
  auto half = [ov](__m128i dw, __m128i sw) {
    // screen - d = s - floor(s x d / 255), at least 0.
    __m128i gain = _mm_sub_epi16(sw, DivideBy255(_mm_mullo_epi16(sw, dw)));
    return _mm_add_epi16(dw, _mm_srli_epi16(_mm_mullo_epi16(gain, ov), 8));
  };
  size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= bytes; i += 16) {
    __m128i d = Load16(dst + i), s = Load16(src + i);
    __m128i lo = half(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero));
    __m128i hi = half(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero));
    Store16(dst + i, _mm_packus_epi16(lo, hi));
  }
  ScreenOpacityPlain(dst + i, src + i, o, bytes - i);
}

void LightenSse2(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t i = RunGroups(dst, src, bytes, [](__m128i d, __m128i s) { return _mm_max_epu8(d, s); });
  LightenPlain(dst + i, src + i, bytes - i);
}

void DarkenSse2(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t i = RunGroups(dst, src, bytes, [](__m128i d, __m128i s) { return _mm_min_epu8(d, s); });
  DarkenPlain(dst + i, src + i, bytes - i);
}

void LinearBurnSse2(uint8_t* dst, const uint8_t* src, size_t bytes) {
  // max(0, d + s - 255) = d - (255 - s), saturated at 0.
  size_t i = RunGroups(dst, src, bytes, [](__m128i d, __m128i s) {
    return _mm_subs_epu8(d, _mm_xor_si128(s, _mm_set1_epi8(-1)));
  });
  LinearBurnPlain(dst + i, src + i, bytes - i);
}

void LinearLightSse2(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t i = RunGroups(dst, src, bytes, [](__m128i d, __m128i s) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(256);
    __m128i sl = _mm_unpacklo_epi8(s, zero), sh = _mm_unpackhi_epi8(s, zero);
    __m128i rl = _mm_sub_epi16(_mm_add_epi16(_mm_unpacklo_epi8(d, zero), _mm_add_epi16(sl, sl)), bias);
    __m128i rh = _mm_sub_epi16(_mm_add_epi16(_mm_unpackhi_epi8(d, zero), _mm_add_epi16(sh, sh)), bias);
    return _mm_packus_epi16(rl, rh);
  });
  LinearLightPlain(dst + i, src + i, bytes - i);
}

// Two output pixels from four source pixels of each of the two rows.
template <int SET>
inline __m128i HalveVector(__m128i top, __m128i below) {
  if (SET == 1) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sumL = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(below, zero));
    __m128i sumH = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(below, zero));
    __m128i pairs = _mm_add_epi16(_mm_unpacklo_epi64(sumL, sumH), _mm_unpackhi_epi64(sumL, sumH));
    return _mm_packus_epi16(_mm_srli_epi16(pairs, 2), zero);
  }
  __m128i columns = _mm_avg_epu8(top, below);
  __m128i ordered = _mm_shuffle_epi32(columns, _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_avg_epu8(ordered, _mm_srli_si128(ordered, 8));
}

template <int SET>
void HalveSse2(uint8_t* dst, const uint8_t* src, size_t srcPitch, size_t outPixels) {
  const uint8_t* below = src + srcPitch * 4;
  size_t i = 0;
  for (; i + 2 <= outPixels; i += 2) Store8(dst + i * 4, HalveVector<SET>(Load16(src + i * 8), Load16(below + i * 8)));
  if (i < outPixels) HalvePlain<SET>(dst + i * 4, src + i * 8, srcPitch, outPixels - i);
}

template <int SET>
constexpr PixelKernelTable MakeSse2Set() {
  return PixelKernelTable{
      .mZeroFill = ZeroFillSse2,
      .mByteFill = ByteFillSse2,
      .mColorFill = ColorFillSse2,
      .mCopy = CopySse2,
      .mLerp = LerpSse2<SET>,
      .mAlphaBlend = AlphaBlendSse2<SET>,
      .mAlphaBlendOpacity = AlphaBlendOpacitySse2<SET>,
      .mMaskBlend = MaskBlendSse2,
      .mCrossfade = CrossfadeSse2<SET>,
      .mAdd = AddSse2,
      .mAddOpacity = AddOpacitySse2,
      .mAddAlpha = AddAlphaSse2<SET>,
      .mAddAlphaOpacity = AddAlphaOpacitySse2<SET>,
      .mSubtract = SubtractSse2,
      .mMultiply = MultiplySse2,
      .mScreen = ScreenSse2,
      .mScreenOpacity = ScreenOpacitySse2,
      .mLighten = LightenSse2,
      .mDarken = DarkenSse2,
      .mLinearBurn = LinearBurnSse2,
      .mLinearLight = LinearLightSse2,
      .mHalve2x2 = HalveSse2<SET>,
      .mOver = OverRun,
      .mOverOpacity = OverOpacityRun,
      .mOverDestOpacity = OverDestOpacityRun,
      .mOverTwoOpacity = OverTwoOpacityRun,
  };
}

constexpr PixelKernelTable FAST_SET_1 = MakeSse2Set<1>();
constexpr PixelKernelTable FAST_SET_2 = MakeSse2Set<2>();
#else
constexpr PixelKernelTable FAST_SET_1 = PLAIN_SET_1;
constexpr PixelKernelTable FAST_SET_2 = PLAIN_SET_2;
#endif

#if ORV_KERNELS_AVX2
// ---------------------------------------------------------------------------
// AVX2 forms of the alpha blends, the composition's hottest rows. A 32-byte
// block holds four of the old 8-byte groups and starts on a group boundary,
// so the arithmetic per byte is that of the SSE2 forms, which also finish the
// last 31 bytes or fewer.

ORV_AVX2 inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
ORV_AVX2 inline void Store32(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// The alpha byte of each pixel in both 16-bit words of its lane, by one byte
// shuffle.
ORV_AVX2 inline __m256i AlphaWordsAvx2(__m256i s) {
  const __m256i pick = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1,  //
                                        3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
  return _mm256_shuffle_epi8(s, pick);
}

// WeightedPair on 32 bytes: the same words and roundings.
template <int SET>
ORV_AVX2 inline __m256i WeightedPairAvx2(__m256i d, __m256i s, __m256i w, __m256i iw) {
  const __m256i even = _mm256_set1_epi32(EVEN_BYTES);
  if (SET == 1) {
    __m256i sumE = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(d, even), iw),
                                    _mm256_mullo_epi16(_mm256_and_si256(s, even), w));
    __m256i sumO = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(d, 8), iw),
                                    _mm256_mullo_epi16(_mm256_srli_epi16(s, 8), w));
    return _mm256_or_si256(_mm256_srli_epi16(sumE, 8), _mm256_andnot_si256(even, sumO));
  }
  __m256i rE = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(s, 8), w),
                                _mm256_mulhi_epu16(_mm256_slli_epi16(d, 8), iw));
  __m256i rO = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_andnot_si256(even, s), w),
                                _mm256_mulhi_epu16(_mm256_andnot_si256(even, d), iw));
  return _mm256_or_si256(rE, _mm256_slli_epi16(rO, 8));
}

template <int SET>
ORV_AVX2 inline __m256i AlphaBlendBlockAvx2(__m256i d, __m256i s) {
  __m256i a = AlphaWordsAvx2(s);
  return WeightedPairAvx2<SET>(d, s, _mm256_add_epi16(a, _mm256_set1_epi16(1)),
                               _mm256_sub_epi16(_mm256_set1_epi16(256), a));
}

template <int SET>
ORV_AVX2 void AlphaBlendAvx2(uint8_t* dst, const uint8_t* src, size_t bytes) {
  // As in the SSE2 form: alpha + 1 leaves nothing above bit 24 exactly when
  // every alpha of the block is 0 or 255, and such a block is a selection.
  const __m256i alphaOne = _mm256_set1_epi32(0x01000000);
  const __m256i highBits = _mm256_set1_epi32(static_cast<int32_t>(0xFE000000u));
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    __m256i s = Load32(src + i);
    __m256i d = Load32(dst + i);
    if (!_mm256_testz_si256(_mm256_add_epi32(s, alphaOne), highBits)) {
      Store32(dst + i, AlphaBlendBlockAvx2<SET>(d, s));
      continue;
    }
    Store32(dst + i, _mm256_blendv_epi8(d, s, _mm256_srai_epi32(s, 31)));
  }
  AlphaBlendSse2<SET>(dst + i, src + i, bytes - i);
}

template <int SET>
ORV_AVX2 void AlphaBlendOpacityAvx2(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  if (o == 256) {
    size_t g = GroupBytes(bytes);
    AlphaBlendAvx2<SET>(dst, src, g);
    if (HasTailPixel(bytes)) {
      int32_t a = src[g + 3];
      for (int c = 0; c < 3; ++c) dst[g + c] = AlphaBlendOpacityTailByte(dst[g + c], src[g + c], a);
    }
    return;
  }
  const __m256i ov = _mm256_set1_epi16(static_cast<short>(o));
  const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    __m256i s = Load32(src + i);
    // A block of clear source pixels leaves the destination.
    if (_mm256_testz_si256(s, alphaBytes)) continue;
    __m256i f = _mm256_srli_epi16(_mm256_mullo_epi16(AlphaWordsAvx2(s), ov), 8);
    Store32(dst + i, WeightedPairAvx2<SET>(Load32(dst + i), s, _mm256_add_epi16(f, _mm256_set1_epi16(1)),
                                           _mm256_sub_epi16(_mm256_set1_epi16(256), f)));
  }
  AlphaBlendOpacitySse2<SET>(dst + i, src + i, o, bytes - i);
}

// LerpVector on 32 bytes: unpacking and packing stay within each 16-byte
// half, so every byte is worked exactly as there.
template <int SET>
ORV_AVX2 inline __m256i LerpVectorAvx2(__m256i d, __m256i s, int32_t o) {
  const __m256i zero = _mm256_setzero_si256();
  if (o == 128) {
    if (SET == 1) {
      const __m256i low7 = _mm256_set1_epi8(0x7F);
      return _mm256_add_epi8(_mm256_and_si256(_mm256_srli_epi16(d, 1), low7),
                             _mm256_and_si256(_mm256_srli_epi16(s, 1), low7));
    }
    return _mm256_avg_epu8(d, s);
  }
  __m256i base = o < 128 ? d : s;
  __m256i other = o < 128 ? s : d;
  __m256i f = _mm256_set1_epi16(static_cast<short>(o < 128 ? o : 256 - o));
  __m256i bl = _mm256_unpacklo_epi8(base, zero), bh = _mm256_unpackhi_epi8(base, zero);
  __m256i ol = _mm256_unpacklo_epi8(other, zero), oh = _mm256_unpackhi_epi8(other, zero);
  __m256i rl = _mm256_add_epi16(bl, _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(ol, bl), f), 8));
  __m256i rh = _mm256_add_epi16(bh, _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(oh, bh), f), 8));
  return _mm256_packus_epi16(rl, rh);
}

template <int SET>
ORV_AVX2 void LerpAvx2(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) Store32(dst + i, LerpVectorAvx2<SET>(Load32(dst + i), Load32(src + i), o));
  LerpSse2<SET>(dst + i, src + i, o, bytes - i);
}

constexpr PixelKernelTable WithAvx2Kernels(PixelKernelTable t, RowOpacityKernel lerp, RowKernel blend,
                                           RowOpacityKernel blendOpacity) {
  t.mLerp = lerp;
  t.mAlphaBlend = blend;
  t.mAlphaBlendOpacity = blendOpacity;
  return t;
}

constexpr PixelKernelTable AVX2_SET_1 =
    WithAvx2Kernels(FAST_SET_1, LerpAvx2<1>, AlphaBlendAvx2<1>, AlphaBlendOpacityAvx2<1>);
constexpr PixelKernelTable AVX2_SET_2 =
    WithAvx2Kernels(FAST_SET_2, LerpAvx2<2>, AlphaBlendAvx2<2>, AlphaBlendOpacityAvx2<2>);
#endif

void ResetPixelKernels() {
  // A clean slate is the table start-up would choose with default settings.
  ProbeCpuFeatures();
  InstallPixelKernelSet(ChoosePixelKernelSet(g_CpuFeatures, true, true));
}
EngineResetRegistrar s_reset(&ResetPixelKernels);

}  // namespace

bool Avx2Usable() {
#if ORV_KERNELS_AVX2
  // Asked once: the processor and the system (which must save the wide
  // registers) both have to allow AVX2.
  static const bool usable = [] {
    __builtin_cpu_init();  // harmless when the runtime has run it already
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return usable;
#else
  return false;
#endif
}

PixelKernelTable g_PixelKernels = FAST_SET_1;

void ProbeCpuFeatures() {
  g_CpuFeatures = CpuFeatures{};
#if defined(__x86_64__) || defined(__i386__)
  unsigned int a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid_max reports 0 when the instruction is missing.
  unsigned int maxLeaf = __get_cpuid_max(0, nullptr);
  if (maxLeaf == 0) return;
  __cpuid(1, a, b, c, d);
  g_CpuFeatures.mMmx = (d >> 23) & 1;
  g_CpuFeatures.mSse = (d >> 25) & 1;
  g_CpuFeatures.mSse2 = (d >> 26) & 1;
  g_CpuFeatures.mSse3 = c & 1;
  g_CpuFeatures.mSsse3 = (c >> 9) & 1;
  g_CpuFeatures.mSse41 = (c >> 19) & 1;
  g_CpuFeatures.mSse42 = (c >> 20) & 1;
  __cpuid(0x80000000u, a, b, c, d);
  if (a >= 0x80000001u) {
    __cpuid(0x80000001u, a, b, c, d);
    g_CpuFeatures.m3dNow = (d >> 31) & 1;
    g_CpuFeatures.m3dNowExt = (d >> 30) & 1;
    g_CpuFeatures.mSse4a = (c >> 6) & 1;
    g_CpuFeatures.mXop = (c >> 11) & 1;
  }
#endif
}

int32_t ChoosePixelKernelSet(const CpuFeatures& features, bool sseAllowed, bool sse2Allowed) {
  int32_t set = KERNEL_SET_MMX;
  if (features.mSse && sseAllowed) set = KERNEL_SET_SSE;
  if (features.mSse2 && sse2Allowed) set = KERNEL_SET_SSE2;
  return set;
}

void SelectPixelKernels() {
  ProbeCpuFeatures();
  InstallPixelKernelSet(
      ChoosePixelKernelSet(g_CpuFeatures, g_LauncherConfig.mSseAllowed != 0, g_LauncherConfig.mSse2Allowed != 0));
}

void InstallPixelKernelSet(int32_t set) {
  if (set != KERNEL_SET_SSE && set != KERNEL_SET_SSE2) set = KERNEL_SET_MMX;
  g_PixelKernelSet = set;
  g_PixelKernels = GetPixelKernelSet(set);
}

const PixelKernelTable& GetPixelKernelSet(int32_t set) {
  const PixelKernelTable* t = FindPixelKernelSet(set, KernelIsa::AVX2);
  if (!t) t = FindPixelKernelSet(set, KernelIsa::SSE2);
  return t ? *t : GetPortablePixelKernelSet(set);
}

const PixelKernelTable* FindPixelKernelSet(int32_t set, KernelIsa isa) {
  bool sse = set == KERNEL_SET_SSE || set == KERNEL_SET_SSE2;
  switch (isa) {
    case KernelIsa::PORTABLE: return sse ? &PLAIN_SET_2 : &PLAIN_SET_1;
    case KernelIsa::SSE2:
#if ORV_KERNELS_SSE2
      return sse ? &FAST_SET_2 : &FAST_SET_1;
#else
      return nullptr;
#endif
    case KernelIsa::AVX2:
#if ORV_KERNELS_AVX2
      if (Avx2Usable()) return sse ? &AVX2_SET_2 : &AVX2_SET_1;
#endif
      return nullptr;
  }
  return nullptr;
}

const PixelKernelTable& GetPortablePixelKernelSet(int32_t set) {
  return set == KERNEL_SET_SSE || set == KERNEL_SET_SSE2 ? PLAIN_SET_2 : PLAIN_SET_1;
}

void* AllocZeroed(size_t bytes) {
  // calloc hands back zero-filled memory (often untouched fresh pages) at the
  // cost of no extra pass.
  return std::calloc(bytes ? bytes : 1, 1);
}

}  // namespace orv
