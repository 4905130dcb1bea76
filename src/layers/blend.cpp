// Blend modes: one 256 x 256 look-up table per mode and the row kernels that
// apply a mode at an opacity, by the source alpha, through a mask, and through
// a mask by the source alpha. The common modes at full opacity go to the
// vectorised row kernels; the rest look up every byte.
#include "layers/blend.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "common/engine_state.h"
#include "layers/compositor.h"
#include "layers/pixel_math.h"

#include "layers/kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define ORV_BLEND_SSE2 1
// The AVX2 forms are compiled per function and chosen at run time by the
// kernels' processor probe, so the build still runs on any SSE2 processor.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define ORV_BLEND_AVX2 1
#define ORV_AVX2 __attribute__((target("avx2")))
#endif
#endif

namespace orv {

uint8_t g_BlendTables[BLEND_MODE_COUNT][65536];
uint16_t g_OverWeights[256][256];
RowOpacityKernel g_BlendByOpacity[BLEND_KERNEL_SLOTS];
RowOpacityKernel g_BlendByAlpha[BLEND_KERNEL_SLOTS];
MaskKernel g_BlendByMask[BLEND_KERNEL_SLOTS];
MaskKernel g_BlendByMaskAlpha[BLEND_KERNEL_SLOTS];

namespace {

bool s_KernelsBuilt = false;
// The AVX2 forms of the vector kernels are in use (they exist and the
// processor has AVX2).
bool s_BlendAvx2 = false;
// Each mode's table is built the first time a kernel of that mode is picked:
// most games use a few of the nineteen, and building all of them costs
// milliseconds at start-up.
std::once_flag s_ModeTableBuilt[BLEND_MODE_COUNT];

// floor(a x b / 255) for non-negative a x b.
inline int32_t Div255(int32_t ab) { return ab / 255; }

int32_t SoftLight(int32_t s, int32_t d) {
  long double root = std::sqrt(static_cast<long double>(256 - d));
  int32_t v;
  if (s < 128) {
    int32_t k = static_cast<int32_t>(std::trunc(16384.0L - root));
    v = d + (((s - 128) * k) >> 15);
  } else if (d <= 32) {
    int32_t k = static_cast<int32_t>(std::trunc(16384.0L - static_cast<long double>(768 - 8 * d) * root));
    v = d + (((s - 128) * k) >> 15);
  } else {
    int32_t k = static_cast<int32_t>(std::trunc(16384.0L - root));
    v = d + (((s - 128) * k) >> 16);
  }
  return Clamp255(v);
}

// Floor division for a positive divisor.
inline int32_t FloorDiv(int32_t n, int32_t q) { return n >= 0 ? n / q : -((-n + q - 1) / q); }

int32_t BlendValue(int mode, int32_t s, int32_t d) {
  switch (mode) {
    case BLEND_NORMAL: return s;
    case BLEND_ADD: return s + d > 255 ? 255 : s + d;
    case BLEND_SUBTRACT: return s - d < 0 ? 0 : s - d;
    case BLEND_MULTIPLY: return Div255(s * d);
    case BLEND_DIVIDE:
      if (d == 0) return s == 0 ? 0 : 255;
      return Clamp255((255 * s) / d);
    case BLEND_SCREEN: return s + d - Div255(s * d);
    case BLEND_LIGHTEN: return s > d ? s : d;
    case BLEND_DARKEN: return s < d ? s : d;
    case BLEND_DIFFERENCE: return s > d ? s - d : d - s;
    case BLEND_EXCLUSION: return s + d - 2 * Div255(s * d);
    case BLEND_OVERLAY:
      if (d < 128) return Div255(2 * s * d);
      if (d == 128) return s;
      return 2 * d - 257 + Div255(s * (512 - 2 * d));
    case BLEND_COLOR_DODGE: return Clamp255((256 * d) / (256 - s));
    case BLEND_COLOR_BURN: return Clamp255(255 - (256 * (255 - d)) / (s + 1));
    case BLEND_LINEAR_BURN: return Clamp255(s + d - 255);
    case BLEND_HARD_LIGHT:
      if (s < 128) return Div255(2 * s * d);
      if (s == 128) return d;
      return 2 * s - 257 + Div255(d * (512 - 2 * s));
    case BLEND_SOFT_LIGHT: return SoftLight(s, d);
    case BLEND_VIVID_LIGHT:
      if (s == 0) return 0;
      if (s < 128) return Clamp255(FloorDiv(255 * d - 255 * (255 - 2 * s), 2 * s));
      if (s < 255) return Clamp255((255 * d) / (510 - 2 * s));
      return 255;
    case BLEND_LINEAR_LIGHT: return Clamp255(d + 2 * s - 256);
    case BLEND_PIN_LIGHT:
      if (s < 128) return d < 2 * s ? d : 2 * s;
      return d > 2 * s - 255 ? d : 2 * s - 255;
    default: return s;
  }
}

// ---------------------------------------------------------------------------
// Table kernels of mode M. The modes whose arithmetic is cheap work four
// pixels at a time with the very values of their tables; the others, and the
// last pixels of a run, look up every byte.

template <int M>
inline const uint8_t* TableRow(int32_t s) {
  return g_BlendTables[M] + (s << 8);
}

template <int M>
inline void TableWeightedPixel(uint8_t* d, const uint8_t* s, int32_t w, int shift) {
  for (int c = 0; c < 3; ++c) {
    int32_t v = d[c];
    d[c] = static_cast<uint8_t>(v + (((TableRow<M>(s[c])[v] - v) * w) >> shift));
  }
}

#if ORV_BLEND_SSE2
// The vector forms work on the even bytes (B, R) and the odd bytes (G, A) of
// four pixels as two sets of 16-bit words, split with masks and shifts: each
// pixel is one 32-bit lane, and its weight simply fills both words of the
// lane. Every result lies between d and T (or is T), so the two sets join
// again without saturation.
namespace vec {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Words(int32_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
inline __m128i Even(__m128i v) { return _mm_and_si128(v, _mm_set1_epi32(0x00FF00FF)); }
inline __m128i Odd(__m128i v) { return _mm_srli_epi16(v, 8); }
inline __m128i Join(__m128i even, __m128i odd) { return _mm_or_si128(even, _mm_slli_epi16(odd, 8)); }
// The alpha of each pixel in both words of its lane, from the odd words.
inline __m128i AlphaOfOdd(__m128i odd) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(odd, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
}
// Weights of the odd words with the alpha word cleared: G is weighted, the
// destination alpha stays.
inline __m128i WithoutAlpha(__m128i w) { return _mm_and_si128(w, _mm_set1_epi32(0x0000FFFF)); }
// d + floor((t - d) x w / 256) for w = 0..256 given as w x 64.
inline __m128i Weighted8(__m128i d, __m128i t, __m128i w64) {
  return _mm_add_epi16(d, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(t, d), 2), w64));
}
// d + floor((t - d) x w / 65536) for w = 0..65535: the magnitudes multiply
// unsigned; a negative quotient with a remainder rounds one further down.
inline __m128i Weighted16(__m128i d, __m128i t, __m128i w) {
  __m128i up = _mm_subs_epu16(t, d), down = _mm_subs_epu16(d, t);
  __m128i r = _mm_sub_epi16(_mm_add_epi16(d, _mm_mulhi_epu16(up, w)), _mm_mulhi_epu16(down, w));
  __m128i exact = _mm_cmpeq_epi16(_mm_mullo_epi16(down, w), _mm_setzero_si128());
  return _mm_add_epi16(r, _mm_andnot_si128(exact, _mm_set1_epi16(-1)));
}

// Mask weights in both words of a lane, one entry per mask byte; weights of 1
// or less, which leave the pixel, become 0. Built once per row so that each
// block needs only four loads.
struct MaskWordTable {
  uint32_t mWords[256];
  explicit MaskWordTable(int shift) {
    // Four weights at a time: taken as at most 256, cleared at 1 or less,
    // shifted and copied into the high word.
    const __m128i full = _mm_set1_epi32(256), one = _mm_set1_epi32(1);
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int i = 0; i < 256; i += 4) {
      __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g_MaskWeights + i));
      __m128i over = _mm_cmpgt_epi32(w, full);
      w = _mm_or_si128(_mm_and_si128(over, full), _mm_andnot_si128(over, w));
      w = _mm_sll_epi32(_mm_and_si128(w, _mm_cmpgt_epi32(w, one)), count);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(mWords + i), _mm_or_si128(w, _mm_slli_epi32(w, 16)));
    }
    mFull = (256u << shift) * 0x00010001u;
  }
  // The weights of four pixels: NONE when none of them is drawn, FULL when
  // all four have the full weight 256 (the inside of a hard-edged or finished
  // transition), else SOME.
  enum Kind { NONE, SOME, FULL };
  Kind Block(const uint8_t* mask, __m128i& w) const {
    uint32_t a = mWords[mask[0]], b = mWords[mask[4]], c = mWords[mask[8]], d = mWords[mask[12]];
    if ((a | b | c | d) == 0) return NONE;
    w = _mm_set_epi32(static_cast<int>(d), static_cast<int>(c), static_cast<int>(b), static_cast<int>(a));
    return (a == mFull && b == mFull && c == mFull && d == mFull) ? FULL : SOME;
  }
  uint32_t mFull = 0;
};
// Rows shorter than this are cheaper without the table.
constexpr size_t MASK_TABLE_MIN_BYTES = 32 * 4;

}  // namespace vec

// T in 16-bit words (s, d and T in 0..255) for the modes that have it.
template <int M>
struct VectorMode {
  static constexpr bool HAS = false;
  static __m128i T(__m128i s, __m128i) { return s; }
};
#define ORV_VECTOR_MODE(mode, body)                   \
  template <>                                         \
  struct VectorMode<mode> {                           \
    static constexpr bool HAS = true;                 \
    static __m128i T(__m128i s, __m128i d) { body; } \
  }
ORV_VECTOR_MODE(BLEND_NORMAL, return s);
ORV_VECTOR_MODE(BLEND_ADD, return _mm_min_epi16(_mm_add_epi16(s, d), vec::Words(255)));
ORV_VECTOR_MODE(BLEND_SUBTRACT, return _mm_subs_epu16(s, d));
ORV_VECTOR_MODE(BLEND_MULTIPLY, return DivideBy255(_mm_mullo_epi16(s, d)));
ORV_VECTOR_MODE(BLEND_SCREEN, return _mm_sub_epi16(_mm_add_epi16(s, d), DivideBy255(_mm_mullo_epi16(s, d))));
ORV_VECTOR_MODE(BLEND_LIGHTEN, return _mm_max_epi16(s, d));
ORV_VECTOR_MODE(BLEND_DARKEN, return _mm_min_epi16(s, d));
ORV_VECTOR_MODE(BLEND_DIFFERENCE, return _mm_or_si128(_mm_subs_epu16(s, d), _mm_subs_epu16(d, s)));
ORV_VECTOR_MODE(BLEND_EXCLUSION, __m128i q = DivideBy255(_mm_mullo_epi16(s, d));
                return _mm_sub_epi16(_mm_add_epi16(s, d), _mm_add_epi16(q, q)));
ORV_VECTOR_MODE(BLEND_LINEAR_BURN, return _mm_subs_epu16(_mm_add_epi16(s, d), vec::Words(255)));
ORV_VECTOR_MODE(BLEND_LINEAR_LIGHT,
                __m128i v = _mm_sub_epi16(_mm_add_epi16(d, _mm_add_epi16(s, s)), vec::Words(256));
                return _mm_max_epi16(_mm_min_epi16(v, vec::Words(255)), _mm_setzero_si128()));
ORV_VECTOR_MODE(BLEND_PIN_LIGHT, __m128i twice = _mm_add_epi16(s, s);
                __m128i low = _mm_min_epi16(d, twice);
                __m128i high = _mm_max_epi16(d, _mm_sub_epi16(twice, vec::Words(255)));
                __m128i isLow = _mm_cmplt_epi16(s, vec::Words(128));
                return _mm_or_si128(_mm_and_si128(isLow, low), _mm_andnot_si128(isLow, high)));
#undef ORV_VECTOR_MODE

// Runs op(dEven, sEven, dOdd, sOdd, offset, &outEven, &outOdd) over blocks
// of four pixels; returns the bytes done. op returns false to leave a block
// as it is; with SKIP_CLEAR, blocks of four clear source pixels are left
// unseen.
template <bool SKIP_CLEAR = false, class Op>
inline size_t VectorBlocks(uint8_t* dst, const uint8_t* src, size_t bytes, Op op) {
  const __m128i alphaBits = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    __m128i s = vec::Load(src + i);
    if (SKIP_CLEAR &&
        _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, alphaBits), _mm_setzero_si128())) == 0xFFFF)
      continue;
    __m128i d = vec::Load(dst + i);
    __m128i even, odd;
    if (op(vec::Even(d), vec::Even(s), vec::Odd(d), vec::Odd(s), i, even, odd))
      vec::Store(dst + i, vec::Join(even, odd));
  }
  return i;
}

template <int M>
size_t VectorFull(uint8_t* dst, const uint8_t* src, size_t bytes) {
  return VectorBlocks(dst, src, bytes, [](__m128i dE, __m128i sE, __m128i dO, __m128i sO, size_t, __m128i& rE,
                                          __m128i& rO) {
    rE = VectorMode<M>::T(sE, dE);
    rO = VectorMode<M>::T(sO, dO);
    return true;
  });
}

template <int M>
size_t VectorOpacity(uint8_t* dst, const uint8_t* src, int32_t o, size_t bytes) {
  __m128i w = vec::Words(o << 6);
  return VectorBlocks(dst, src, bytes, [w](__m128i dE, __m128i sE, __m128i dO, __m128i sO, size_t, __m128i& rE,
                                           __m128i& rO) {
    rE = vec::Weighted8(dE, VectorMode<M>::T(sE, dE), w);
    rO = vec::Weighted8(dO, VectorMode<M>::T(sO, dO), w);
    return true;
  });
}

// Source alpha, optionally with an opacity below 256: the weight is
// o x (sA + 1) >> 8 (sA + 1 at full opacity), which stays below 65,536.
template <int M>
size_t VectorAlpha(uint8_t* dst, const uint8_t* src, int32_t o, size_t bytes) {
  __m128i ov = vec::Words(o);
  return VectorBlocks(dst, src, bytes, [o, ov](__m128i dE, __m128i sE, __m128i dO, __m128i sO, size_t, __m128i& rE,
                                               __m128i& rO) {
    if (o == 256 && (_mm_movemask_epi8(_mm_cmpeq_epi16(sO, vec::Words(255))) & 0xCCCC) == 0xCCCC) {
      // Four opaque pixels weigh 256: T itself, the destination alpha kept.
      const __m128i alphaWords = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
      rE = VectorMode<M>::T(sE, dE);
      rO = _mm_or_si128(_mm_andnot_si128(alphaWords, VectorMode<M>::T(sO, dO)), _mm_and_si128(alphaWords, dO));
      return true;
    }
    __m128i w = _mm_add_epi16(vec::AlphaOfOdd(sO), vec::Words(1));
    if (o < 256) w = _mm_srli_epi16(_mm_mullo_epi16(w, ov), 8);
    w = _mm_slli_epi16(w, 6);
    rE = vec::Weighted8(dE, VectorMode<M>::T(sE, dE), w);
    rO = vec::Weighted8(dO, VectorMode<M>::T(sO, dO), vec::WithoutAlpha(w));
    return true;
  });
}

template <int M>
size_t VectorMask(uint8_t* dst, const uint8_t* src, const uint8_t* mask, size_t bytes) {
  if (bytes < vec::MASK_TABLE_MIN_BYTES) return 0;
  const vec::MaskWordTable table(6);
  return VectorBlocks(dst, src, bytes, [mask, &table](__m128i dE, __m128i sE, __m128i dO, __m128i sO, size_t i,
                                                      __m128i& rE, __m128i& rO) {
    __m128i w;
    if (table.Block(mask + i, w) == vec::MaskWordTable::NONE) return false;
    rE = vec::Weighted8(dE, VectorMode<M>::T(sE, dE), w);
    rO = vec::Weighted8(dO, VectorMode<M>::T(sO, dO), vec::WithoutAlpha(w));
    return true;
  });
}

// Mask and source alpha: weight w x (sA + PLUS), shifted by 16. Only
// w = 256 with sA + PLUS = 256 reaches 65,536, which gives T exactly.
template <int M, int PLUS>
size_t VectorMaskAlpha(uint8_t* dst, const uint8_t* src, const uint8_t* mask, size_t bytes) {
  if (bytes < vec::MASK_TABLE_MIN_BYTES) return 0;
  const vec::MaskWordTable table(0);
  // Weighted by sA alone, a clear source pixel has weight 0.
  return VectorBlocks<PLUS == 0>(dst, src, bytes, [mask, &table](__m128i dE, __m128i sE, __m128i dO, __m128i sO,
                                                                 size_t i, __m128i& rE, __m128i& rO) {
    __m128i w;
    vec::MaskWordTable::Kind kind = table.Block(mask + i, w);
    if (kind == vec::MaskWordTable::NONE) return false;
    __m128i a = _mm_add_epi16(vec::AlphaOfOdd(sO), vec::Words(PLUS));
    if (kind == vec::MaskWordTable::FULL) {
      // 256 x (sA + PLUS) >> 16 is (sA + PLUS) >> 8: the 8-bit weighting.
      __m128i a64 = _mm_slli_epi16(a, 6);
      rE = vec::Weighted8(dE, VectorMode<M>::T(sE, dE), a64);
      rO = vec::Weighted8(dO, VectorMode<M>::T(sO, dO), vec::WithoutAlpha(a64));
      return true;
    }
    __m128i wa = _mm_mullo_epi16(w, a);
    __m128i full = PLUS == 0 ? _mm_setzero_si128()
                             : _mm_and_si128(_mm_cmpeq_epi16(w, vec::Words(256)), _mm_cmpeq_epi16(a, vec::Words(256)));
    auto half = [](__m128i d, __m128i s, __m128i weight, __m128i isFull) {
      __m128i t = VectorMode<M>::T(s, d);
      __m128i r = vec::Weighted16(d, t, weight);
      if (PLUS == 0) return r;
      return _mm_or_si128(_mm_and_si128(isFull, t), _mm_andnot_si128(isFull, r));
    };
    rE = half(dE, sE, wa, full);
    rO = half(dO, sO, vec::WithoutAlpha(wa), vec::WithoutAlpha(full));
    return true;
  });
}
#if ORV_BLEND_AVX2
// The vector forms on 32 bytes: eight pixels, every word worked exactly as in
// the 16-byte forms (the shuffles stay within each 16-byte half), which also
// finish the last blocks.
namespace vec256 {

ORV_AVX2 inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
ORV_AVX2 inline void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
ORV_AVX2 inline __m256i Words(int32_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
ORV_AVX2 inline __m256i Even(__m256i v) { return _mm256_and_si256(v, _mm256_set1_epi32(0x00FF00FF)); }
ORV_AVX2 inline __m256i Odd(__m256i v) { return _mm256_srli_epi16(v, 8); }
ORV_AVX2 inline __m256i Join(__m256i even, __m256i odd) { return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)); }
ORV_AVX2 inline __m256i AlphaOfOdd(__m256i odd) {
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(odd, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
}
ORV_AVX2 inline __m256i WithoutAlpha(__m256i w) { return _mm256_and_si256(w, _mm256_set1_epi32(0x0000FFFF)); }
ORV_AVX2 inline __m256i Weighted8(__m256i d, __m256i t, __m256i w64) {
  return _mm256_add_epi16(d, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(t, d), 2), w64));
}
ORV_AVX2 inline __m256i Weighted16(__m256i d, __m256i t, __m256i w) {
  __m256i up = _mm256_subs_epu16(t, d), down = _mm256_subs_epu16(d, t);
  __m256i r = _mm256_sub_epi16(_mm256_add_epi16(d, _mm256_mulhi_epu16(up, w)), _mm256_mulhi_epu16(down, w));
  __m256i exact = _mm256_cmpeq_epi16(_mm256_mullo_epi16(down, w), _mm256_setzero_si256());
  return _mm256_add_epi16(r, _mm256_andnot_si256(exact, _mm256_set1_epi16(-1)));
}
ORV_AVX2 inline __m256i DivideBy255(__m256i x) {
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_srli_epi16(x, 8)), 8);
}

// T of the modes with an AVX2 form: those of the layers composed most.
template <int M>
struct Mode {
  static constexpr bool HAS = false;
  ORV_AVX2 static __m256i T(__m256i s, __m256i) { return s; }
};
template <>
struct Mode<BLEND_NORMAL> {
  static constexpr bool HAS = true;
  ORV_AVX2 static __m256i T(__m256i s, __m256i) { return s; }
};
template <>
struct Mode<BLEND_MULTIPLY> {
  static constexpr bool HAS = true;
  ORV_AVX2 static __m256i T(__m256i s, __m256i d) { return DivideBy255(_mm256_mullo_epi16(s, d)); }
};

// The mask weights of eight pixels from two blocks of four; a block that
// draws nothing weighs 0, which leaves its pixels as they are.
ORV_AVX2 inline vec::MaskWordTable::Kind MaskBlock8(const vec::MaskWordTable& table, const uint8_t* mask, __m256i& w) {
  __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128();
  const vec::MaskWordTable::Kind a = table.Block(mask, low), b = table.Block(mask + 16, high);
  w = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  if (a == vec::MaskWordTable::NONE && b == vec::MaskWordTable::NONE) return vec::MaskWordTable::NONE;
  if (a == vec::MaskWordTable::FULL && b == vec::MaskWordTable::FULL) return vec::MaskWordTable::FULL;
  return vec::MaskWordTable::SOME;
}

}  // namespace vec256

// VectorAlpha on eight pixels at a time; returns the bytes done.
template <int M>
ORV_AVX2 size_t VectorAlphaAvx2(uint8_t* dst, const uint8_t* src, int32_t o, size_t bytes) {
  using namespace vec256;
  const __m256i ov = Words(o);
  const __m256i alphaWords = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i s = Load(src + i), d = Load(dst + i);
    const __m256i dE = Even(d), sE = Even(s), dO = Odd(d), sO = Odd(s);
    __m256i rE, rO;
    if (o == 256 && (static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(sO, Words(255)))) &
                     0xCCCCCCCCu) == 0xCCCCCCCCu) {
      rE = Mode<M>::T(sE, dE);
      rO = _mm256_or_si256(_mm256_andnot_si256(alphaWords, Mode<M>::T(sO, dO)), _mm256_and_si256(alphaWords, dO));
    } else {
      __m256i w = _mm256_add_epi16(AlphaOfOdd(sO), Words(1));
      if (o < 256) w = _mm256_srli_epi16(_mm256_mullo_epi16(w, ov), 8);
      w = _mm256_slli_epi16(w, 6);
      rE = Weighted8(dE, Mode<M>::T(sE, dE), w);
      rO = Weighted8(dO, Mode<M>::T(sO, dO), WithoutAlpha(w));
    }
    Store(dst + i, Join(rE, rO));
  }
  return i;
}

// One set of words of a block weighted by mask x alpha; lanes of full weight
// take T itself.
template <int M, int PLUS>
ORV_AVX2 inline __m256i MaskAlphaHalf(__m256i d, __m256i s, __m256i weight, __m256i isFull) {
  using namespace vec256;
  const __m256i t = Mode<M>::T(s, d);
  const __m256i r = Weighted16(d, t, weight);
  if (PLUS == 0) return r;
  return _mm256_or_si256(_mm256_and_si256(isFull, t), _mm256_andnot_si256(isFull, r));
}

// VectorMaskAlpha on eight pixels at a time; returns the bytes done.
template <int M, int PLUS>
ORV_AVX2 size_t VectorMaskAlphaAvx2(uint8_t* dst, const uint8_t* src, const uint8_t* mask, size_t bytes) {
  using namespace vec256;
  if (bytes < vec::MASK_TABLE_MIN_BYTES) return 0;
  const vec::MaskWordTable table(0);
  const __m256i alphaBits = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i s = Load(src + i);
    // Weighted by sA alone, clear source pixels weigh 0.
    if (PLUS == 0 && _mm256_testz_si256(s, alphaBits)) continue;
    __m256i w;
    const vec::MaskWordTable::Kind kind = MaskBlock8(table, mask + i, w);
    if (kind == vec::MaskWordTable::NONE) continue;
    const __m256i d = Load(dst + i);
    const __m256i dE = Even(d), sE = Even(s), dO = Odd(d), sO = Odd(s);
    const __m256i a = _mm256_add_epi16(AlphaOfOdd(sO), Words(PLUS));
    __m256i rE, rO;
    if (kind == vec::MaskWordTable::FULL) {
      const __m256i a64 = _mm256_slli_epi16(a, 6);
      rE = Weighted8(dE, Mode<M>::T(sE, dE), a64);
      rO = Weighted8(dO, Mode<M>::T(sO, dO), WithoutAlpha(a64));
    } else {
      const __m256i wa = _mm256_mullo_epi16(w, a);
      const __m256i full = PLUS == 0 ? _mm256_setzero_si256()
                                     : _mm256_and_si256(_mm256_cmpeq_epi16(w, Words(256)),
                                                        _mm256_cmpeq_epi16(a, Words(256)));
      rE = MaskAlphaHalf<M, PLUS>(dE, sE, wa, full);
      rO = MaskAlphaHalf<M, PLUS>(dO, sO, WithoutAlpha(wa), WithoutAlpha(full));
    }
    Store(dst + i, Join(rE, rO));
  }
  return i;
}
#endif

// The widest vector forms of VectorAlpha and VectorMaskAlpha in use; the
// 16-byte forms finish what the wide ones leave.
template <int M>
size_t WidestAlpha(uint8_t* dst, const uint8_t* src, int32_t o, size_t bytes) {
  size_t i = 0;
#if ORV_BLEND_AVX2
  if constexpr (vec256::Mode<M>::HAS) {
    if (s_BlendAvx2) i = VectorAlphaAvx2<M>(dst, src, o, bytes);
  }
#endif
  return i + VectorAlpha<M>(dst + i, src + i, o, bytes - i);
}

template <int M, int PLUS>
size_t WidestMaskAlpha(uint8_t* dst, const uint8_t* src, const uint8_t* mask, size_t bytes) {
  size_t i = 0;
#if ORV_BLEND_AVX2
  if constexpr (vec256::Mode<M>::HAS) {
    if (s_BlendAvx2) i = VectorMaskAlphaAvx2<M, PLUS>(dst, src, mask, bytes);
  }
#endif
  return i + VectorMaskAlpha<M, PLUS>(dst + i, src + i, mask + i, bytes - i);
}
#endif

template <int M>
void TableFull(uint8_t* dst, const uint8_t* src, int32_t, size_t bytes) {
  size_t i = 0;
#if ORV_BLEND_SSE2
  if constexpr (VectorMode<M>::HAS) i = VectorFull<M>(dst, src, bytes);
#endif
  for (; i < bytes; ++i) dst[i] = TableRow<M>(src[i])[dst[i]];
}

template <int M>
void TableOpacity(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  size_t i = 0;
#if ORV_BLEND_SSE2
  if constexpr (VectorMode<M>::HAS) i = VectorOpacity<M>(dst, src, o, bytes);
#endif
  for (; i < bytes; ++i) {
    int32_t d = dst[i];
    dst[i] = static_cast<uint8_t>(d + (((TableRow<M>(src[i])[d] - d) * o) >> 8));
  }
}

template <int M>
void TableAlpha(uint8_t* dst, const uint8_t* src, int32_t, size_t bytes) {
  size_t i = 0;
#if ORV_BLEND_SSE2
  if constexpr (VectorMode<M>::HAS) i = WidestAlpha<M>(dst, src, 256, bytes);
#endif
  for (; i + 4 <= bytes; i += 4) TableWeightedPixel<M>(dst + i, src + i, src[i + 3] + 1, 8);
}

template <int M>
void TableAlphaOpacity(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  size_t i = 0;
#if ORV_BLEND_SSE2
  if constexpr (VectorMode<M>::HAS) i = WidestAlpha<M>(dst, src, o, bytes);
#endif
  for (; i + 4 <= bytes; i += 4) TableWeightedPixel<M>(dst + i, src + i, (o * src[i + 3] + o) >> 8, 8);
}

template <int M>
void TableMask(uint8_t* dst, const uint8_t* src, const uint8_t* mask, int32_t, int32_t, size_t bytes) {
  size_t i = 0;
#if ORV_BLEND_SSE2
  if constexpr (VectorMode<M>::HAS) i = VectorMask<M>(dst, src, mask, bytes);
#endif
  for (; i + 4 <= bytes; i += 4) {
    int32_t w = MaskWeightOf(mask[i]);
    if (w > 1) TableWeightedPixel<M>(dst + i, src + i, w, 8);
  }
}

template <int M>
void TableMaskAlpha(uint8_t* dst, const uint8_t* src, const uint8_t* mask, int32_t, int32_t, size_t bytes) {
  size_t i = 0;
#if ORV_BLEND_SSE2
  if constexpr (VectorMode<M>::HAS) i = WidestMaskAlpha<M, 1>(dst, src, mask, bytes);
#endif
  for (; i + 4 <= bytes; i += 4) {
    int32_t w = MaskWeightOf(mask[i]);
    if (w > 1) TableWeightedPixel<M>(dst + i, src + i, w * (src[i + 3] + 1), 16);
  }
}

// BLEND_NORMAL's own mask kernels: below full opacity (the table formula with
// T = s), and by the source alpha, weighted by sA rather than sA + 1.
void NormalMask(uint8_t* dst, const uint8_t* src, const uint8_t* mask, int32_t t, int32_t v, size_t bytes) {
  TableMask<BLEND_NORMAL>(dst, src, mask, t, v, bytes);
}

void NormalMaskAlpha(uint8_t* dst, const uint8_t* src, const uint8_t* mask, int32_t, int32_t, size_t bytes) {
  size_t i = 0;
#if ORV_BLEND_SSE2
  i = WidestMaskAlpha<BLEND_NORMAL, 0>(dst, src, mask, bytes);
#endif
  for (; i + 4 <= bytes; i += 4) {
    int32_t w = MaskWeightOf(mask[i]);
    if (w <= 1) continue;
    int32_t wa = w * src[i + 3];
    for (int c = 0; c < 3; ++c)
      dst[i + c] = static_cast<uint8_t>(dst[i + c] + (((src[i + c] - dst[i + c]) * wa) >> 16));
  }
}

// Entries that are row kernels: they call the installed set, so a set chosen
// later is used as well.
void CopyEntry(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_PixelKernels.mCopy(d, s, n); }
void LerpEntry(uint8_t* d, const uint8_t* s, int32_t o, size_t n) { g_PixelKernels.mLerp(d, s, o, n); }
void AlphaBlendEntry(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_PixelKernels.mAlphaBlend(d, s, n); }
void AlphaBlendOpacityEntry(uint8_t* d, const uint8_t* s, int32_t o, size_t n) {
  g_PixelKernels.mAlphaBlendOpacity(d, s, o, n);
}
void MaskBlendEntry(uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t t, int32_t v, size_t n) {
  g_PixelKernels.mMaskBlend(d, s, m, t, v, n);
}
void AddEntry(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_PixelKernels.mAdd(d, s, n); }
void AddOpacityEntry(uint8_t* d, const uint8_t* s, int32_t o, size_t n) { g_PixelKernels.mAddOpacity(d, s, o, n); }
void AddAlphaEntry(uint8_t* d, const uint8_t* s, int32_t o, size_t n) { g_PixelKernels.mAddAlpha(d, s, o, n); }
void AddAlphaOpacityEntry(uint8_t* d, const uint8_t* s, int32_t o, size_t n) {
  g_PixelKernels.mAddAlphaOpacity(d, s, o, n);
}
void SubtractEntry(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_PixelKernels.mSubtract(d, s, n); }
void MultiplyEntry(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_PixelKernels.mMultiply(d, s, n); }
void ScreenEntry(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_PixelKernels.mScreen(d, s, n); }
void ScreenOpacityEntry(uint8_t* d, const uint8_t* s, int32_t o, size_t n) {
  g_PixelKernels.mScreenOpacity(d, s, o, n);
}
void LightenEntry(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_PixelKernels.mLighten(d, s, n); }
void DarkenEntry(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_PixelKernels.mDarken(d, s, n); }
void LinearBurnEntry(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_PixelKernels.mLinearBurn(d, s, n); }
void LinearLightEntry(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_PixelKernels.mLinearLight(d, s, n); }

template <int... M>
void FillTableKernels(std::integer_sequence<int, M...>) {
  ((g_BlendByOpacity[2 * M + 1] = TableFull<M>), ...);
  ((g_BlendByOpacity[2 * M] = TableOpacity<M>), ...);
  ((g_BlendByAlpha[2 * M + 1] = TableAlpha<M>), ...);
  ((g_BlendByAlpha[2 * M] = TableAlphaOpacity<M>), ...);
  ((g_BlendByMask[2 * M + 1] = TableMask<M>), ...);
  ((g_BlendByMask[2 * M] = TableMask<M>), ...);
  ((g_BlendByMaskAlpha[2 * M] = TableMaskAlpha<M>), ...);
}

void FillKernelTables() {
  for (int i = 0; i < BLEND_KERNEL_SLOTS; ++i) {
    g_BlendByOpacity[i] = nullptr;
    g_BlendByAlpha[i] = nullptr;
    g_BlendByMask[i] = nullptr;
    g_BlendByMaskAlpha[i] = nullptr;
  }
  FillTableKernels(std::make_integer_sequence<int, BLEND_MODE_COUNT>{});

  g_BlendByOpacity[2 * BLEND_NORMAL + 1] = CopyEntry;
  g_BlendByOpacity[2 * BLEND_NORMAL] = LerpEntry;
  g_BlendByAlpha[2 * BLEND_NORMAL + 1] = AlphaBlendEntry;
  g_BlendByAlpha[2 * BLEND_NORMAL] = AlphaBlendOpacityEntry;
  g_BlendByMask[2 * BLEND_NORMAL + 1] = MaskBlendEntry;
  g_BlendByMask[2 * BLEND_NORMAL] = NormalMask;
  g_BlendByMaskAlpha[2 * BLEND_NORMAL] = NormalMaskAlpha;

  g_BlendByOpacity[2 * BLEND_ADD + 1] = AddEntry;
  g_BlendByOpacity[2 * BLEND_ADD] = AddOpacityEntry;
  g_BlendByAlpha[2 * BLEND_ADD + 1] = AddAlphaEntry;
  g_BlendByAlpha[2 * BLEND_ADD] = AddAlphaOpacityEntry;
  g_BlendByOpacity[2 * BLEND_SUBTRACT + 1] = SubtractEntry;
  g_BlendByOpacity[2 * BLEND_MULTIPLY + 1] = MultiplyEntry;
  g_BlendByOpacity[2 * BLEND_SCREEN + 1] = ScreenEntry;
  g_BlendByOpacity[2 * BLEND_SCREEN] = ScreenOpacityEntry;
  g_BlendByOpacity[2 * BLEND_LIGHTEN + 1] = LightenEntry;
  g_BlendByOpacity[2 * BLEND_DARKEN + 1] = DarkenEntry;
  g_BlendByOpacity[2 * BLEND_LINEAR_BURN + 1] = LinearBurnEntry;
  g_BlendByOpacity[2 * BLEND_LINEAR_LIGHT + 1] = LinearLightEntry;
}

// The tables are built once per process and never change afterwards; a test
// reset only makes sure they exist.
EngineResetRegistrar s_reset(&InitBlendTables);

void BuildModeTable(int mode) {
  for (int s = 0; s < 256; ++s)
    for (int d = 0; d < 256; ++d) g_BlendTables[mode][(s << 8) | d] = static_cast<uint8_t>(BlendValue(mode, s, d));
}

// The index of a blend byte, its table built.
int32_t ModeReady(uint8_t blendMode) {
  const int32_t mode = BlendModeIndex(blendMode);
  std::call_once(s_ModeTableBuilt[mode], BuildModeTable, mode);
  return mode;
}

}  // namespace

void InitBlendKernels() {
  if (s_KernelsBuilt) return;
  s_BlendAvx2 = Avx2Usable();
  FillKernelTables();
  for (int a = 0; a < 256; ++a)
    for (int s = 0; s < 256; ++s) g_OverWeights[a][s] = static_cast<uint16_t>(a == 0 ? 0 : (256 * s) / a);
  s_KernelsBuilt = true;
}

void InitBlendTables() {
  InitBlendKernels();
  for (int mode = 0; mode < BLEND_MODE_COUNT; ++mode) ModeReady(static_cast<uint8_t>(mode));
}

int32_t BlendModeIndex(uint8_t blendMode) { return blendMode < BLEND_MODE_COUNT ? static_cast<int32_t>(blendMode) : 0; }

RowOpacityKernel PickBlendByOpacity(uint8_t blendMode, int32_t opacity) {
  return g_BlendByOpacity[2 * ModeReady(blendMode) + (ClampWeight(opacity) >> 8)];
}
RowOpacityKernel PickBlendByAlpha(uint8_t blendMode, int32_t opacity) {
  return g_BlendByAlpha[2 * ModeReady(blendMode) + (ClampWeight(opacity) >> 8)];
}
MaskKernel PickBlendByMask(uint8_t blendMode, int32_t opacity) {
  return g_BlendByMask[2 * ModeReady(blendMode) + (ClampWeight(opacity) >> 8)];
}
MaskKernel PickBlendByMaskAlpha(uint8_t blendMode) { return g_BlendByMaskAlpha[2 * ModeReady(blendMode)]; }

bool UseBlendKernelIsa(KernelIsa isa) {
  InitBlendTables();
  if (isa == KernelIsa::AVX2 && !Avx2Usable()) return false;
#if ORV_BLEND_SSE2
  if (isa == KernelIsa::PORTABLE) return false;
#else
  if (isa != KernelIsa::PORTABLE) return false;
#endif
  s_BlendAvx2 = isa == KernelIsa::AVX2;
  return true;
}

}  // namespace orv
