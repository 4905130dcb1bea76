#include "layers/filters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/engine_state.h"
#include "layers/kernels.h"
#include "layers/workers.h"

namespace orv {

const uint8_t g_NoisePermutations[24][4] = {
    {3, 2, 1, 0}, {2, 3, 1, 0}, {3, 1, 2, 0}, {1, 3, 2, 0}, {2, 1, 3, 0}, {1, 2, 3, 0},
    {3, 2, 0, 1}, {2, 3, 0, 1}, {3, 0, 2, 1}, {0, 3, 2, 1}, {2, 0, 3, 1}, {0, 2, 3, 1},
    {3, 1, 0, 2}, {1, 3, 0, 2}, {3, 0, 1, 2}, {0, 3, 1, 2}, {1, 0, 3, 2}, {0, 1, 3, 2},
    {2, 1, 0, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {0, 2, 1, 3}, {1, 0, 2, 3}, {0, 1, 2, 3},
};

namespace {

constexpr uint32_t NOISE_SEED_AT_START = 1;
uint32_t s_NoiseState = NOISE_SEED_AT_START;

// The swirl's distance table, kept while the rectangle's size stays.
struct SwirlDistanceCache {
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  std::vector<uint32_t> mDistances;
};
SwirlDistanceCache g_SwirlDistanceCache;

void ResetFilterState() {
  s_NoiseState = NOISE_SEED_AT_START;
  g_SwirlDistanceCache = {};
}
EngineResetRegistrar s_reset(&ResetFilterState);

size_t Pitch(int32_t width) { return static_cast<size_t>(width) * 4; }

const uint8_t* SourceAt(const FilterParams& p, int32_t x, int32_t y) {
  return p.mSource + Pitch(p.mSourceWidth) * static_cast<size_t>(y) + static_cast<size_t>(x) * 4;
}
uint8_t* OutputRow(const FilterParams& p, int32_t row) {
  return p.mOutput + Pitch(p.RectWidth()) * static_cast<size_t>(row);
}

// Rows (or columns) per band below which an image stays on one thread.
constexpr int32_t MIN_BAND = 16;

// Every pixel of the rectangle through fn(out, in), which writes B, G and R;
// alpha is the source pixel's.
template <typename Fn>
void MapColors(const FilterParams& p, Fn fn) {
  const int32_t rw = p.RectWidth();
  ForEachBand(p.mY0, p.mY1 + 1, MIN_BAND, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      const uint8_t* s = SourceAt(p, p.mX0, y);
      uint8_t* o = OutputRow(p, y - p.mY0);
      for (int32_t x = 0; x < rw; ++x, s += 4, o += 4) {
        fn(o, s);
        o[3] = s[3];
      }
    }
  });
}

// ---- box blurs ----

// Columns per strip of the two-pass running blur below which it stays on one
// thread: each strip sums one extra window per row.
constexpr int32_t MIN_STRIP = 64;
// The largest ring of horizontal results a worker keeps between blurs.
constexpr size_t MAX_KEPT_RING = size_t{1} << 20;

// floor(sum / count) for window sums of bytes (sum < 256 x count) as
// trunc(sum x (1 / count) + 0.5 / count) in single precision: the rounding
// errors (below 2^-13) stay under the margin of 0.5 / count while count is at
// most MAX_FLOAT_COUNT. Longer windows divide exactly.
constexpr int32_t MAX_FLOAT_COUNT = 2048;
//
// Windows of at most MAX_SHORT_COUNT pixels sum below 2^16, so their sums
// fit 16 bits and divide as q = (sum x mMagic[count]) >> 16 with mMagic =
// floor(2^16 / count) (65535 for 1): q undershoots sum / count by less than
// one, so it is floor(sum / count) or one less, and one comparison of the
// remainder with count corrects it.
constexpr int32_t MAX_SHORT_COUNT = 257;
struct Reciprocals {
  std::vector<float> mInverse;  // by count
  std::vector<float> mBias;
  std::vector<uint16_t> mMagic;
  bool mFloat = true;
  bool mShort = true;
  explicit Reciprocals(int32_t maxCount)
      : mInverse(static_cast<size_t>(maxCount) + 1, 0.0f), mBias(static_cast<size_t>(maxCount) + 1, 0.0f),
        mMagic(static_cast<size_t>(maxCount) + 1, 0), mFloat(maxCount <= MAX_FLOAT_COUNT),
        mShort(maxCount <= MAX_SHORT_COUNT) {
    for (int32_t c = 1; c <= maxCount; ++c) {
      mInverse[static_cast<size_t>(c)] = 1.0f / static_cast<float>(c);
      mBias[static_cast<size_t>(c)] = 0.5f / static_cast<float>(c);
      mMagic[static_cast<size_t>(c)] = static_cast<uint16_t>(std::min(65535, 65536 / c));
    }
  }
  uint8_t Divide(uint32_t sum, int32_t count) const {
    if (!mFloat) return static_cast<uint8_t>(sum / static_cast<uint32_t>(count));
    return static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(sum) * mInverse[static_cast<size_t>(count)] +
                                                     mBias[static_cast<size_t>(count)]));
  }
};

// A box blur of all four channels of a w x h image. The window of index p
// along the blurred axis is max(0, p - r) .. min(n - 1, p + r); each output
// is floor(sum / count).
struct BlurImage {
  const uint8_t* mIn;
  size_t mInPitch;
  uint8_t* mOut;
  size_t mOutPitch;
  int32_t mWidth;
  int32_t mHeight;
  int32_t mRadius;
  const Reciprocals* mDivide;
};

#if defined(__SSE2__)
// Four 32-bit sums divided and packed into the low four bytes.
inline uint32_t DividePixel(__m128i sum, __m128 inverse, __m128 bias) {
  __m128i q = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(sum), inverse), bias));
  q = _mm_packs_epi32(q, q);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(q, q)));
}
// floor(sum / count) of eight 16-bit sums of short windows (see Reciprocals).
inline __m128i DivideShort(__m128i sum, __m128i magic, __m128i count, __m128i countLess1) {
  const __m128i q = _mm_mulhi_epu16(sum, magic);
  const __m128i rem = _mm_sub_epi16(sum, _mm_mullo_epi16(q, count));
  return _mm_sub_epi16(q, _mm_cmpgt_epi16(rem, countLess1));
}
struct ShortDivisor {
  __m128i mMagic, mCount, mCountLess1;
  ShortDivisor(const Reciprocals& d, int32_t count)
      : mMagic(_mm_set1_epi16(static_cast<int16_t>(d.mMagic[static_cast<size_t>(count)]))),
        mCount(_mm_set1_epi16(static_cast<int16_t>(count))),
        mCountLess1(_mm_set1_epi16(static_cast<int16_t>(count - 1))) {}
  __m128i operator()(__m128i sum) const { return DivideShort(sum, mMagic, mCount, mCountLess1); }
};
inline __m128i WidenPixel(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
}
#endif

// Along one row of n pixels, the outputs of columns c0 .. c1 - 1 with
// running sums, written from out on (column c0 at out). The first window is
// summed whole, so a span costs the same as the whole row's part of it plus
// one window.
void BlurRowSpan(const uint8_t* in, uint8_t* out, int32_t n, int32_t r, int32_t c0, int32_t c1,
                 const Reciprocals& d) {
  if (c0 >= c1) return;
  const int32_t firstLo = std::max(0, c0 - r), firstHi = std::min(n - 1, c0 + r);
#if defined(__SSE2__)
  if (d.mFloat) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = _mm_setzero_si128();
    for (int32_t i = firstLo; i <= firstHi; ++i) sum = _mm_add_epi32(sum, WidenPixel(in + static_cast<size_t>(i) * 4));
    int32_t lo = firstLo, hi = firstHi;
    int32_t lastCount = -1;
    __m128 inverse = _mm_setzero_ps(), bias = _mm_setzero_ps();
    int32_t x = c0;
    // One pixel of the edges, where the window grows or shrinks.
    auto edgeStep = [&]() {
      const int32_t count = hi - lo + 1;
      if (count != lastCount) {
        lastCount = count;
        inverse = _mm_set1_ps(d.mInverse[static_cast<size_t>(count)]);
        bias = _mm_set1_ps(d.mBias[static_cast<size_t>(count)]);
      }
      const uint32_t v = DividePixel(sum, inverse, bias);
      std::memcpy(out + static_cast<size_t>(x - c0) * 4, &v, 4);
      if (hi + 1 < n) sum = _mm_add_epi32(sum, WidenPixel(in + static_cast<size_t>(++hi) * 4));
      if (x - r >= 0) sum = _mm_sub_epi32(sum, WidenPixel(in + static_cast<size_t>(lo++) * 4));
      ++x;
    };
    while (x < c1 && x < r) edgeStep();
    // The middle: a full window that gains one pixel and loses one, the
    // difference taken in 16 bits.
    if (x < c1 && x >= r && x + r + 1 < n) {
      const int32_t count = 2 * r + 1;
      inverse = _mm_set1_ps(d.mInverse[static_cast<size_t>(count)]);
      bias = _mm_set1_ps(d.mBias[static_cast<size_t>(count)]);
      lastCount = count;
      if (d.mShort && x + 1 < c1 && x + r + 2 < n) {
        // Two pixels a step in 16 bits: cur holds the window sum of x in
        // both halves; the sums of x and x + 1 are cur and cur + the first
        // delta, and the next cur adds the second.
        const ShortDivisor divide(d, count);
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
        const int16_t l0 = static_cast<int16_t>(lanes[0]), l1 = static_cast<int16_t>(lanes[1]),
                      l2 = static_cast<int16_t>(lanes[2]), l3 = static_cast<int16_t>(lanes[3]);
        __m128i cur = _mm_setr_epi16(l0, l1, l2, l3, l0, l1, l2, l3);
        for (; x + 1 < c1 && x + r + 2 < n; x += 2) {
          const __m128i gain = _mm_unpacklo_epi8(
              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + static_cast<size_t>(x + r + 1) * 4)), zero);
          const __m128i loss = _mm_unpacklo_epi8(
              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + static_cast<size_t>(x - r) * 4)), zero);
          const __m128i delta = _mm_sub_epi16(gain, loss);
          const __m128i pair = _mm_add_epi16(cur, _mm_slli_si128(delta, 8));
          const __m128i q = divide(pair);
          _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<size_t>(x - c0) * 4), _mm_packus_epi16(q, q));
          cur = _mm_shuffle_epi32(_mm_add_epi16(pair, delta), 0xEE);
        }
        sum = _mm_unpacklo_epi16(cur, zero);
      }
      for (; x < c1 && x + r + 1 < n; ++x) {
        const uint32_t v = DividePixel(sum, inverse, bias);
        std::memcpy(out + static_cast<size_t>(x - c0) * 4, &v, 4);
        int32_t gain, loss;
        std::memcpy(&gain, in + static_cast<size_t>(x + r + 1) * 4, 4);
        std::memcpy(&loss, in + static_cast<size_t>(x - r) * 4, 4);
        const __m128i delta = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(gain), zero),
                                            _mm_unpacklo_epi8(_mm_cvtsi32_si128(loss), zero));
        sum = _mm_add_epi32(sum, _mm_srai_epi32(_mm_unpacklo_epi16(delta, delta), 16));
      }
      hi = x + r;
      lo = x - r;
    }
    while (x < c1) edgeStep();
    return;
  }
#endif
  uint32_t sum[4] = {};
  for (int32_t i = firstLo; i <= firstHi; ++i)
    for (int c = 0; c < 4; ++c) sum[c] += in[static_cast<size_t>(i) * 4 + c];
  int32_t lo = firstLo, hi = firstHi;
  for (int32_t x = c0; x < c1; ++x) {
    for (int c = 0; c < 4; ++c) out[static_cast<size_t>(x - c0) * 4 + c] = d.Divide(sum[c], hi - lo + 1);
    if (hi + 1 < n) {
      ++hi;
      for (int c = 0; c < 4; ++c) sum[c] += in[static_cast<size_t>(hi) * 4 + c];
    }
    if (x - r >= 0) {
      for (int c = 0; c < 4; ++c) sum[c] -= in[static_cast<size_t>(lo) * 4 + c];
      ++lo;
    }
  }
}

// Along rows, rows first .. end - 1, with running sums.
void BlurRowsRunning(const BlurImage& b, int32_t first, int32_t end) {
  for (int32_t y = first; y < end; ++y) {
    BlurRowSpan(b.mIn + b.mInPitch * static_cast<size_t>(y), b.mOut + b.mOutPitch * static_cast<size_t>(y),
                b.mWidth, b.mRadius, 0, b.mWidth, *b.mDivide);
  }
}

// One row of a vertical running sum over `bytes` channel sums s: writes the
// output from the sums (count rows in the window), then adds the entering
// row and takes away the leaving one (null: none).
void ColumnSumStep(uint32_t* s, uint8_t* out, const uint8_t* enter, const uint8_t* leave, size_t bytes,
                   int32_t count, const Reciprocals& d) {
  size_t k = 0;
#if defined(__SSE2__)
  if (d.mFloat) {
    static const uint8_t NO_ROW[16] = {};
    const __m128 inverse = _mm_set1_ps(d.mInverse[static_cast<size_t>(count)]);
    const __m128 bias = _mm_set1_ps(d.mBias[static_cast<size_t>(count)]);
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= bytes; k += 16) {
      __m128i sum[4], q[4];
      for (int j = 0; j < 4; ++j) {
        sum[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + 4 * static_cast<size_t>(j)));
        q[j] = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(sum[j]), inverse), bias));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                       _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3])));
      // entering - leaving per byte, in 16 bits, then widened with sign.
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(enter ? enter + k : NO_ROW));
      const __m128i out16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leave ? leave + k : NO_ROW));
      const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(in, zero), _mm_unpacklo_epi8(out16, zero));
      const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(in, zero), _mm_unpackhi_epi8(out16, zero));
      const __m128i parts[4] = {_mm_srai_epi32(_mm_unpacklo_epi16(dlo, dlo), 16),
                                _mm_srai_epi32(_mm_unpackhi_epi16(dlo, dlo), 16),
                                _mm_srai_epi32(_mm_unpacklo_epi16(dhi, dhi), 16),
                                _mm_srai_epi32(_mm_unpackhi_epi16(dhi, dhi), 16)};
      for (int j = 0; j < 4; ++j) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s + k + 4 * static_cast<size_t>(j)),
                         _mm_add_epi32(sum[j], parts[j]));
      }
    }
  }
#endif
  for (; k < bytes; ++k) {
    out[k] = d.Divide(s[k], count);
    if (enter) s[k] += enter[k];
    if (leave) s[k] -= leave[k];
  }
}

// The same with 16-bit sums, for windows of at most MAX_SHORT_COUNT rows.
void ColumnSumStep(uint16_t* s, uint8_t* out, const uint8_t* enter, const uint8_t* leave, size_t bytes,
                   int32_t count, const Reciprocals& d) {
  size_t k = 0;
#if defined(__SSE2__)
  static const uint8_t NO_ROW[16] = {};
  const ShortDivisor divide(d, count);
  const __m128i zero = _mm_setzero_si128();
  for (; k + 16 <= bytes; k += 16) {
    __m128i* sums = reinterpret_cast<__m128i*>(s + k);
    const __m128i s0 = _mm_loadu_si128(sums), s1 = _mm_loadu_si128(sums + 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(divide(s0), divide(s1)));
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(enter ? enter + k : NO_ROW));
    const __m128i gone = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leave ? leave + k : NO_ROW));
    _mm_storeu_si128(sums, _mm_add_epi16(s0, _mm_sub_epi16(_mm_unpacklo_epi8(in, zero), _mm_unpacklo_epi8(gone, zero))));
    _mm_storeu_si128(sums + 1,
                     _mm_add_epi16(s1, _mm_sub_epi16(_mm_unpackhi_epi8(in, zero), _mm_unpackhi_epi8(gone, zero))));
  }
#endif
  for (; k < bytes; ++k) {
    out[k] = static_cast<uint8_t>(s[k] / count);
    int32_t next = s[k];
    if (enter) next += enter[k];
    if (leave) next -= leave[k];
    s[k] = static_cast<uint16_t>(next);
  }
}

// w output pixels of a blur that does not keep its alpha: shadow clears the
// colours, else each pixel takes the alpha of its source pixel src.
void FinishBlurRow(uint8_t* out, const uint8_t* src, int32_t w, bool shadow) {
  for (int32_t x = 0; x < w; ++x) {
    uint8_t* o = out + static_cast<size_t>(x) * 4;
    if (shadow) {
      o[0] = o[1] = o[2] = 0;
    } else {
      o[3] = src[static_cast<size_t>(x) * 4 + 3];
    }
  }
}

// The vertical running sums over rows 0 .. n - 1 of `bytes` channels: each
// row enters the window once, in order, through enter(y), which returns its
// bytes, and leaves through again(y), which must give the same bytes; output
// row y goes to outRow(y), and done(y, out) runs once it is written.
template <typename Sum, typename Enter, typename Again, typename OutRow, typename Done>
void RunColumnSums(int32_t n, int32_t r, size_t bytes, Sum* s, const Reciprocals& d, Enter enter, Again again,
                   OutRow outRow, Done done) {
  const int32_t firstHi = std::min(n - 1, r);
  for (int32_t i = 0; i <= firstHi; ++i) {
    const uint8_t* in = enter(i);
    for (size_t k = 0; k < bytes; ++k) s[k] = static_cast<Sum>(s[k] + in[k]);
  }
  int32_t lo = 0, hi = firstHi;
  for (int32_t y = 0; y < n; ++y) {
    const bool entering = hi + 1 < n, leaving = y - r >= 0;
    const uint8_t* in = entering ? enter(hi + 1) : nullptr;
    const uint8_t* gone = leaving ? again(lo) : nullptr;
    uint8_t* out = outRow(y);
    ColumnSumStep(s, out, in, gone, bytes, hi - lo + 1, d);
    done(y, out);
    if (entering) ++hi;
    if (leaving) ++lo;
  }
}

// Along columns, columns first .. end - 1, walking the rows in order with
// one running sum per column so that memory is read row by row.
template <typename Sum>
void BlurColumnsRunning(const BlurImage& b, int32_t first, int32_t end) {
  if (first >= end) return;
  const size_t bytes = static_cast<size_t>(end - first) * 4;
  std::vector<Sum> sums(bytes, 0);
  auto row = [&](int32_t y) { return b.mIn + b.mInPitch * static_cast<size_t>(y) + static_cast<size_t>(first) * 4; };
  auto outRow = [&](int32_t y) {
    return b.mOut + b.mOutPitch * static_cast<size_t>(y) + static_cast<size_t>(first) * 4;
  };
  RunColumnSums(b.mHeight, b.mRadius, bytes, sums.data(), *b.mDivide, row, row, outRow, [](int32_t, uint8_t*) {});
}

// Both passes over the columns first .. end - 1 (a strip of the full
// height), with running sums. The horizontal results are kept only for the
// rows the vertical window still needs, in a ring of 2r + 2 rows of the strip
// that stays in the cache, instead of an image-sized intermediate: the row
// entering (y + r + 1) and the one leaving (y - r) are 2r + 1 apart, so they
// never share a slot. shadow and keepAlpha: the colours cleared, or the
// source's alpha put back, as each output row is written.
template <typename Sum>
void BlurBothRunningStrip(const BlurImage& b, int32_t first, int32_t end, bool shadow, bool keepAlpha) {
  if (first >= end) return;
  const int32_t n = b.mHeight, r = b.mRadius;
  const int32_t w = end - first;
  const size_t bytes = static_cast<size_t>(w) * 4;
  const int32_t ringRows = static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(r) + 2, n));
  // The ring and the sums, reused by the thread from one call to the next.
  thread_local std::vector<uint8_t> ring;
  thread_local std::vector<Sum> sums;
  const size_t ringBytes = bytes * static_cast<size_t>(ringRows);
  ring.resize(ringBytes);
  sums.assign(bytes, 0);
  auto slot = [&](int32_t y) { return ring.data() + bytes * static_cast<size_t>(y % ringRows); };
  auto horizontal = [&](int32_t y) {
    uint8_t* dst = slot(y);
    BlurRowSpan(b.mIn + b.mInPitch * static_cast<size_t>(y), dst, b.mWidth, r, first, end, *b.mDivide);
    return static_cast<const uint8_t*>(dst);
  };
  auto again = [&](int32_t y) { return static_cast<const uint8_t*>(slot(y)); };
  auto outRow = [&](int32_t y) {
    return b.mOut + b.mOutPitch * static_cast<size_t>(y) + static_cast<size_t>(first) * 4;
  };
  auto done = [&](int32_t y, uint8_t* out) {
    if (shadow || keepAlpha) {
      FinishBlurRow(out, b.mIn + b.mInPitch * static_cast<size_t>(y) + static_cast<size_t>(first) * 4, w, shadow);
    }
  };
  RunColumnSums(n, r, bytes, sums.data(), *b.mDivide, horizontal, again, outRow, done);
  // A very long window leaves a large ring; give it back.
  if (ringBytes > MAX_KEPT_RING) {
    std::vector<uint8_t>().swap(ring);
  }
}

// The same windows, each summed afresh; rows first .. end - 1 of the output.
void BlurRowsDirect(const BlurImage& b, int32_t first, int32_t end) {
  const int32_t n = b.mWidth, r = b.mRadius;
  for (int32_t y = first; y < end; ++y) {
    const uint8_t* in = b.mIn + b.mInPitch * static_cast<size_t>(y);
    uint8_t* out = b.mOut + b.mOutPitch * static_cast<size_t>(y);
    for (int32_t x = 0; x < n; ++x) {
      const int32_t lo = std::max(0, x - r), hi = std::min(n - 1, x + r);
      for (int c = 0; c < 4; ++c) {
        uint32_t sum = 0;
        for (int32_t i = lo; i <= hi; ++i) sum += in[static_cast<size_t>(i) * 4 + c];
        out[static_cast<size_t>(x) * 4 + c] = static_cast<uint8_t>(sum / static_cast<uint32_t>(hi - lo + 1));
      }
    }
  }
}

void BlurColumnsDirect(const BlurImage& b, int32_t first, int32_t end) {
  const int32_t n = b.mHeight, r = b.mRadius;
  const size_t bytes = static_cast<size_t>(b.mWidth) * 4;
  std::vector<uint32_t> sums(bytes);
  for (int32_t y = first; y < end; ++y) {
    const int32_t lo = std::max(0, y - r), hi = std::min(n - 1, y + r);
    std::fill(sums.begin(), sums.end(), 0u);
    for (int32_t i = lo; i <= hi; ++i) {
      const uint8_t* in = b.mIn + b.mInPitch * static_cast<size_t>(i);
      for (size_t k = 0; k < bytes; ++k) sums[k] += in[k];
    }
    uint8_t* out = b.mOut + b.mOutPitch * static_cast<size_t>(y);
    const uint32_t count = static_cast<uint32_t>(hi - lo + 1);
    for (size_t k = 0; k < bytes; ++k) out[k] = static_cast<uint8_t>(sums[k] / count);
  }
}

int32_t BlurRadius(const FilterParams& p) { return p.mLevel < 1 ? 1 : p.mLevel; }

enum class BlurAxes { ROWS, COLUMNS, BOTH };

// One blur of the rectangle into the output. shadow: the alpha alone, with
// the colours cleared. All four channels are blurred; the alpha of a layer
// that does not use it is then put back from the source.
void RunBlur(const FilterParams& p, BlurAxes axes, bool running, bool shadow) {
  const int32_t rw = p.RectWidth(), rh = p.RectHeight();
  const uint8_t* in = SourceAt(p, p.mX0, p.mY0);
  const size_t inPitch = Pitch(p.mSourceWidth);
  const size_t outPitch = Pitch(rw);
  const int32_t r = BlurRadius(p);
  const Reciprocals divide(std::min<int64_t>(2 * static_cast<int64_t>(r) + 1, std::max(rw, rh)));
  if (axes == BlurAxes::BOTH && running) {
    const BlurImage both{in, inPitch, p.mOutput, outPitch, rw, rh, r, &divide};
    const bool keepAlpha = !shadow && !p.mHasAlpha;
    ForEachBand(0, rw, MIN_STRIP, [&](int32_t a, int32_t b) {
      if (divide.mShort) {
        BlurBothRunningStrip<uint16_t>(both, a, b, shadow, keepAlpha);
      } else {
        BlurBothRunningStrip<uint32_t>(both, a, b, shadow, keepAlpha);
      }
    });
    return;
  }
  // The two-pass blurs keep their intermediate image between calls: it is
  // written whole before it is read.
  static std::vector<uint8_t> scratch;
  if (axes == BlurAxes::BOTH && scratch.size() < outPitch * static_cast<size_t>(rh)) {
    scratch.resize(outPitch * static_cast<size_t>(rh));
  }
  const BlurImage rows{in, inPitch, axes == BlurAxes::BOTH ? scratch.data() : p.mOutput, outPitch, rw, rh, r,
                       &divide};
  const BlurImage cols{axes == BlurAxes::BOTH ? scratch.data() : in, axes == BlurAxes::BOTH ? outPitch : inPitch,
                       p.mOutput, outPitch, rw, rh, r, &divide};
  if (axes != BlurAxes::COLUMNS) {
    ForEachBand(0, rh, MIN_BAND, [&](int32_t a, int32_t b) {
      if (running) {
        BlurRowsRunning(rows, a, b);
      } else {
        BlurRowsDirect(rows, a, b);
      }
    });
  }
  if (axes != BlurAxes::ROWS) {
    if (running) {
      ForEachBand(0, rw, MIN_BAND, [&](int32_t a, int32_t b) {
        if (divide.mShort) {
          BlurColumnsRunning<uint16_t>(cols, a, b);
        } else {
          BlurColumnsRunning<uint32_t>(cols, a, b);
        }
      });
    } else {
      ForEachBand(0, rh, MIN_BAND, [&](int32_t a, int32_t b) { BlurColumnsDirect(cols, a, b); });
    }
  }
  if (!shadow && p.mHasAlpha) return;
  ForEachBand(0, rh, MIN_BAND, [&](int32_t a, int32_t b) {
    for (int32_t y = a; y < b; ++y) FinishBlurRow(OutputRow(p, y), SourceAt(p, p.mX0, p.mY0 + y), rw, shadow);
  });
}

// Works on the output when there is one (after copying the whole source into
// it), else on the source.
uint8_t* FullImageTarget(const FilterParams& p) {
  if (!p.mOutput) return p.mSource;
  std::memcpy(p.mOutput, p.mSource, Pitch(p.mSourceWidth) * static_cast<size_t>(p.mSourceHeight));
  return p.mOutput;
}

}  // namespace

void SeedNoiseRandom(uint32_t seed) { s_NoiseState = seed; }

int32_t NextNoiseRandom() {
  s_NoiseState = s_NoiseState * 214013u + 2531011u;
  return static_cast<int32_t>((s_NoiseState >> 16) & 0x7FFF);
}

void FilterBrightness(const FilterParams& p) {
  const int32_t shift = p.mLevel - 128;
  MapColors(p, [shift](uint8_t* o, const uint8_t* s) {
    for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(std::clamp(s[c] + shift, 0, 255));
  });
}

void FilterColorBalance(const FilterParams& p) {
  uint8_t tables[3][256];
  for (int ch = 0; ch < 3; ++ch) {
    const int32_t v = (p.mLevel >> (8 * ch)) & 0xFF;  // blue, green, red
    const int32_t up = std::max(0, v - 128), down = std::max(0, 128 - v);
    for (int32_t c = 0; c < 256; ++c) {
      tables[ch][c] = static_cast<uint8_t>(c + (((255 - c) * up) >> 7) - ((c * down) >> 7));
    }
  }
  MapColors(p, [&tables](uint8_t* o, const uint8_t* s) {
    for (int c = 0; c < 3; ++c) o[c] = tables[c][s[c]];
  });
}

void FilterNegative(const FilterParams& p) {
  MapColors(p, [](uint8_t* o, const uint8_t* s) {
    for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(255 - s[c]);
  });
}

void FilterSaturation(const FilterParams& p) {
  const int32_t level = p.mLevel;
  MapColors(p, [level](uint8_t* o, const uint8_t* s) {
    const int32_t grey = (s[0] + s[1] + s[2]) / 3;
    if (level < 128) {
      const int32_t f = 128 - level;
      for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(s[c] + (((grey - s[c]) * f) >> 7));
      return;
    }
    const int64_t e = level - 128;
    int64_t factor = e;
    for (int c = 0; c < 3; ++c) {
      const int64_t d = s[c] - grey;
      const int64_t tentative = s[c] + ((e * d) >> 7);
      if (tentative > 255) factor = std::min(factor, ((255 - s[c]) << 7) / d);
      if (tentative < 0) factor = std::min(factor, (-128 * static_cast<int64_t>(s[c])) / d);
    }
    for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(s[c] + ((factor * (s[c] - grey)) >> 7));
  });
}

void FilterSepia(const FilterParams& p) {
  MapColors(p, [](uint8_t* o, const uint8_t* s) {
    const int32_t y = (117 * s[0] + 601 * s[1] + 306 * s[2]) << 10;
    o[0] = static_cast<uint8_t>(std::max(0, (y - 46347025) >> 20));
    o[1] = static_cast<uint8_t>(std::max(0, (y - 287585) >> 20));
    o[2] = static_cast<uint8_t>(std::min(255, (y + 18748416) >> 20));
  });
}

void FilterBoxBlur(const FilterParams& p) { RunBlur(p, BlurAxes::BOTH, false, false); }
void FilterBlurRunning(const FilterParams& p) { RunBlur(p, BlurAxes::BOTH, true, false); }
void FilterBlurHorizontal(const FilterParams& p) { RunBlur(p, BlurAxes::ROWS, true, false); }
void FilterBlurVertical(const FilterParams& p) { RunBlur(p, BlurAxes::COLUMNS, true, false); }
void FilterShadow(const FilterParams& p) { RunBlur(p, BlurAxes::BOTH, false, true); }
void FilterShadowRunning(const FilterParams& p) { RunBlur(p, BlurAxes::BOTH, true, true); }

void CopyRect(const FilterParams& p) {
  const size_t bytes = Pitch(p.RectWidth());
  for (int32_t y = p.mY0; y <= p.mY1; ++y) g_PixelKernels.mCopy(OutputRow(p, y - p.mY0), SourceAt(p, p.mX0, y), bytes);
}

void FilterNoise(const FilterParams& p) {
  CopyRect(p);
  // Block positions in output coordinates: the rectangle starts at (0, 0).
  const int32_t x1 = p.RectWidth() - 1, y1 = p.RectHeight() - 1;
  const size_t pitch = Pitch(p.RectWidth());
  auto shuffle = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x + 1 > x1 || y + 1 > y1) return;
    uint8_t* top = p.mOutput + pitch * static_cast<size_t>(y) + static_cast<size_t>(x) * 4;
    uint8_t* pixels[4] = {top, top + 4, top + pitch, top + pitch + 4};
    uint8_t before[4][4];
    for (int i = 0; i < 4; ++i) std::memcpy(before[i], pixels[i], 4);
    const uint8_t* entry = g_NoisePermutations[NextNoiseRandom() % 24];
    for (int i = 0; i < 4; ++i) std::memcpy(pixels[i], before[entry[i]], 3);
  };
  const int32_t passes = p.mLevel / 2;
  for (int32_t k = 0; k < passes; ++k) {
    int32_t perRow = 0;
    for (int32_t x = k; x < x1; x += 2) ++perRow;
    for (int32_t y = k; y < y1; y += 2)
      for (int32_t x = k; x < x1; x += 2) shuffle(x, y);
    for (int32_t y = y1 - 1; y >= k; y -= 2) {
      int32_t x = x1 - 1 - k;
      for (int32_t i = 0; i < perRow; ++i, x -= 2) shuffle(x, y);
    }
  }
}

// The filters below write each output row from the source alone, so their
// rows are spread over the pixel workers like the colour filters'.
void FilterMirror(const FilterParams& p) {
  const int32_t rw = p.RectWidth();
  ForEachBand(p.mY0, p.mY1 + 1, MIN_BAND, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      uint8_t* o = OutputRow(p, y - p.mY0);
      for (int32_t x = 0; x < rw; ++x)
        std::memcpy(o + static_cast<size_t>(x) * 4, SourceAt(p, p.mSourceWidth - 1 - (p.mX0 + x), y), 4);
    }
  });
}

// The rows of the upside-down image that lie under the rectangle, as the
// mirror gives the columns of the mirrored image.
void FilterFlip(const FilterParams& p) {
  const size_t bytes = Pitch(p.RectWidth());
  ForEachBand(p.mY0, p.mY1 + 1, MIN_BAND, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      std::memcpy(OutputRow(p, y - p.mY0), SourceAt(p, p.mX0, p.mSourceHeight - 1 - y), bytes);
  });
}

void FilterThreshold(const FilterParams& p) {
  uint8_t* image = FullImageTarget(p);
  const int64_t limit = 3 * static_cast<int64_t>(p.mLevel);
  ForEachBand(p.mY0, p.mY1 + 1, MIN_BAND, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      uint8_t* q = image + Pitch(p.mSourceWidth) * static_cast<size_t>(y) + static_cast<size_t>(p.mX0) * 4;
      for (int32_t x = p.mX0; x <= p.mX1; ++x, q += 4) {
        const uint8_t v = (q[0] + q[1] + q[2] >= limit) ? 255 : 0;
        q[0] = q[1] = q[2] = v;
      }
    }
  });
}

void FilterMosaic(const FilterParams& p) {
  const int32_t s = std::max(1, p.mLevel);
  const int32_t w = p.mX1 + 1, h = p.mY1 + 1;
  int32_t ox = w / 2, oy = h / 2;
  while (ox - s >= p.mX0) ox -= s;
  while (oy - s >= p.mY0) oy -= s;
  // Strip boundaries along one axis: lo, the aligned start, then steps of s.
  auto strips = [s](int32_t lo, int32_t aligned, int32_t end) {
    std::vector<int32_t> cuts{lo};
    if (aligned > lo) cuts.push_back(aligned);
    for (int64_t c = static_cast<int64_t>(aligned) + s; c < end; c += s) cuts.push_back(static_cast<int32_t>(c));
    cuts.push_back(end);
    return cuts;
  };
  const std::vector<int32_t> cols = strips(p.mX0, ox, w);
  const std::vector<int32_t> rows = strips(p.mY0, oy, h);
  // Each strip of cell rows is the workers' unit.
  ForEachBand(0, static_cast<int32_t>(rows.size()) - 1, 1, [&](int32_t firstStrip, int32_t endStrip) {
    for (size_t j = static_cast<size_t>(firstStrip); j < static_cast<size_t>(endStrip); ++j) {
      for (size_t i = 0; i + 1 < cols.size(); ++i) {
        const int32_t cx0 = cols[i], cx1 = cols[i + 1], cy0 = rows[j], cy1 = rows[j + 1];
        if (cx0 >= cx1 || cy0 >= cy1) continue;
        uint64_t sum[3] = {};
        for (int32_t y = cy0; y < cy1; ++y) {
          const uint8_t* q = SourceAt(p, cx0, y);
          for (int32_t x = cx0; x < cx1; ++x, q += 4)
            for (int c = 0; c < 3; ++c) sum[c] += q[c];
        }
        const uint64_t count = static_cast<uint64_t>(cx1 - cx0) * static_cast<uint64_t>(cy1 - cy0);
        uint8_t avg[3];
        for (int c = 0; c < 3; ++c) avg[c] = static_cast<uint8_t>(sum[c] / count);
        for (int32_t y = cy0; y < cy1; ++y) {
          const uint8_t* q = SourceAt(p, cx0, y);
          uint8_t* o = OutputRow(p, y - p.mY0) + static_cast<size_t>(cx0 - p.mX0) * 4;
          for (int32_t x = cx0; x < cx1; ++x, q += 4, o += 4) {
            std::memcpy(o, avg, 3);
            o[3] = q[3];
          }
        }
      }
    }
  });
}

void FilterWave(const FilterParams& p, int32_t type) {
  const double k = static_cast<double>(0.017453292f);
  const double amplitude = p.mLevel;
  const int64_t phase = p.mSecond;
  const int32_t rw = p.RectWidth();
  // The vertical shift depends only on the column.
  std::vector<int64_t> vshift(static_cast<size_t>(rw), 0);
  if (type == 2 || type == 3) {
    for (int32_t x = 0; x < rw; ++x)
      vshift[static_cast<size_t>(x)] =
          static_cast<int64_t>(amplitude * std::cos(static_cast<double>(p.mX0 + x + phase) * k));
  }
  ForEachBand(p.mY0, p.mY1 + 1, MIN_BAND, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      const int64_t h = (type == 1 || type == 3)
                            ? static_cast<int64_t>(amplitude * std::sin(static_cast<double>(y + phase) * k))
                            : 0;
      uint8_t* o = OutputRow(p, y - p.mY0);
      for (int32_t i = 0; i < rw; ++i) {
        const int32_t sx =
            static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(p.mX0) + i + h, p.mX0, p.mX1));
        const int32_t sy =
            static_cast<int32_t>(std::clamp<int64_t>(y + vshift[static_cast<size_t>(i)], p.mY0, p.mY1));
        std::memcpy(o + static_cast<size_t>(i) * 4, SourceAt(p, sx, sy), 4);
      }
    }
  });
}

int32_t FillRect(const FilterParams& p) {
  uint8_t* image = FullImageTarget(p);
  const uint32_t level = static_cast<uint32_t>(p.mLevel);
  const bool whole = p.mX0 == 0 && p.mY0 == 0 && p.mX1 == p.mSourceWidth - 1 && p.mY1 == p.mSourceHeight - 1;
  ForEachBand(p.mY0, p.mY1 + 1, MIN_BAND, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      uint8_t* q = image + Pitch(p.mSourceWidth) * static_cast<size_t>(y) + static_cast<size_t>(p.mX0) * 4;
      const size_t bytes = Pitch(p.RectWidth());
      switch (p.mSubMode) {
        case 1: g_PixelKernels.mColorFill(q, bytes, (level & 0xFFFFFFu) | 0xFF000000u); break;
        case 2:
          for (size_t i = 3; i < bytes; i += 4) q[i] = static_cast<uint8_t>(level);
          break;
        case 3: g_PixelKernels.mColorFill(q, bytes, level); break;
        default: break;
      }
    }
  });
  switch (p.mSubMode) {
    case 2: return ((level & 0xFF) == 255 && whole) ? 0 : 1;
    case 3: return (level > 0xFEFFFFFFu && whole) ? 0 : 1;
    default: return -1;  // an opaque colour leaves the verdict as it was
  }
}

void FilterSwirl(const FilterParams& p) {
  const int32_t w = p.RectWidth(), h = p.RectHeight();
  const int32_t cx = w / 2, cy = h / 2;
  const int64_t n = static_cast<int64_t>((std::hypot(static_cast<double>(w), static_cast<double>(h)) + 1) * 0.5 + 1);
  std::vector<int32_t> cosines(static_cast<size_t>(n)), sines(static_cast<size_t>(n));
  double angle = p.mLevel / 10.0;
  const double step = -static_cast<double>(p.mLevel) / (10.0 * static_cast<double>(n));
  for (int64_t i = 0; i < n; ++i) {
    cosines[static_cast<size_t>(i)] = static_cast<int32_t>(std::cos(angle * 0.017453292519444445) * 256);
    sines[static_cast<size_t>(i)] = static_cast<int32_t>(std::sin(angle * 0.017453292519444445) * 256);
    angle += step;
  }
  SwirlDistanceCache& cache = g_SwirlDistanceCache;
  if (cache.mWidth != w || cache.mHeight != h) {
    cache.mDistances.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        cache.mDistances[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
            static_cast<uint32_t>(std::hypot(static_cast<double>(std::abs(x - cx)), static_cast<double>(std::abs(y - cy))));
    cache.mWidth = w;
    cache.mHeight = h;
  }
  ForEachBand(0, h, MIN_BAND, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      uint8_t* o = OutputRow(p, y);
      const int64_t dy = y - cy;
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = std::min<size_t>(
            cache.mDistances[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)],
            static_cast<size_t>(n - 1));
        const int64_t dx = x - cx;
        const int64_t sx = std::clamp<int64_t>(cx + ((dx * cosines[i] - dy * sines[i]) >> 8), 0, w - 1);
        const int64_t sy = std::clamp<int64_t>(cy + ((dx * sines[i] + dy * cosines[i]) >> 8), 0, h - 1);
        std::memcpy(o + static_cast<size_t>(x) * 4,
                    SourceAt(p, p.mX0 + static_cast<int32_t>(sx), p.mY0 + static_cast<int32_t>(sy)), 4);
      }
    }
  });
}

}  // namespace orv
