// Image scaling: nearest, bilinear (on the calling thread or on the pixel
// workers), 2x2 supersampling, bicubic and Lanczos-2, and the layer resize
// built on them.
//
// Every source position is computed once per output column and row, while
// the tables are built, in 128-bit arithmetic: rectangles arrive unclamped
// from scripts, and a 64-bit span times an output position does not fit 64
// bits. The tables then hold absolute source columns and rows. Pixels outside
// the source image read as 0, so no scaler reads past the image's own rows
// (a right-hand neighbour never wraps into the next row).
//
// The bilinear family works in two steps per output row: the horizontal
// blend of a source row for all output columns (16 bits per byte), kept in a
// small per-worker cache because neighbouring output rows share source rows,
// then the vertical blend of two such rows. The arithmetic is exactly the
// per-pixel formula; the SSE2 paths compute the same values.
#include "layers/scale.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/engine_state.h"
#include "common/launcher_config.h"
#include "layers/compositor.h"
#include "layers/kernels.h"
#include "layers/layer_record.h"
#include "layers/pixel_math.h"
#include "layers/workers.h"
#include "platform/text.h"
#include "runtime/errors.h"
#include "runtime/tree.h"

namespace orv {
namespace {

// Wide enough for a 64-bit span times a lattice position.
using Wide = __int128;

constexpr uint32_t ERR_OUT_OF_MEMORY = 100010;
constexpr uint32_t ERR_BUFFER_NOT_ALLOCATED = 104030;
// Output pixels per axis: job bands and table indexes are 32-bit.
constexpr int64_t MAX_SCALE_AXIS = std::numeric_limits<int32_t>::max();
// Horizontally blended source rows kept per worker (supersampling needs four
// at once).
constexpr int32_t HROW_SLOTS = 4;

// The curve applied to horizontal bilinear weights: steeper around the
// middle, so that edges stay crisper.
constexpr std::array<uint8_t, 256> MakeWeightCurve() {
  std::array<uint8_t, 256> curve{};
  for (int32_t w = 0; w < 256; ++w) {
    // trunc((w - 128) * 1.25 + 128), exactly.
    int32_t v = ((w - 128) * 5 + 512) / 4;
    curve[w] = static_cast<uint8_t>(Clamp255(v));
  }
  return curve;
}
constexpr std::array<uint8_t, 256> g_WeightCurve = MakeWeightCurve();

// What the band routines need of the scaling being run.
struct ScalePlan {
  const uint8_t* mSource = nullptr;
  int32_t mSourceWidth = 0;
  int32_t mSourceHeight = 0;
  uint8_t* mOut = nullptr;
  int32_t mOutWidth = 0;
  int32_t mOutHeight = 0;
  // Valid output columns and rows (their sources lie in the image).
  int32_t mFirstColumn = 0;
  int32_t mEndColumn = 0;
  int32_t mFirstRow = 0;
  int32_t mEndRow = 0;
  // Column-table entries that a blended row holds, and among them those whose
  // two taps both lie in the image.
  int32_t mSampleFirst = 0;
  int32_t mSampleEnd = 0;
  int32_t mInnerFirst = 0;
  int32_t mInnerEnd = 0;
  int32_t mSampleColumns = 0;
  // The single-threaded bilinear's vertical rounding.
  bool mSingleRounding = false;
  size_t mScratchPerWorker = 0;
};

// Module tables: one scaling at a time. Column and row entries are absolute
// source indexes clamped to [-2, size], so that an index and its right or
// lower neighbour keep their in-or-out verdicts; weights are 0..255.
struct ScaleTables {
  std::vector<int32_t> mColumnTable;
  std::vector<uint8_t> mColumnWeight;
  // Per column: 256 - w in four 16-bit lanes, then w in four.
  std::vector<uint16_t> mBilinearColumnWeights;
  std::vector<int32_t> mRowTable;
  std::vector<uint8_t> mRowWeight;
  // The lower sample row of each supersampled output row.
  std::vector<int32_t> mRowTable2;
  std::vector<uint8_t> mRowWeight2;
  // Per-worker scratch: the blended-row cache, a zero row and the sample rows.
  std::vector<uint16_t> mScratch;
  ScalePlan mPlan;
};
ScaleTables s_scale;
std::vector<int32_t>& g_ScaleColumnTable = s_scale.mColumnTable;
std::vector<uint8_t>& g_ScaleColumnWeight = s_scale.mColumnWeight;
std::vector<uint16_t>& g_BilinearColumnWeights = s_scale.mBilinearColumnWeights;
std::vector<int32_t>& g_ScaleRowTable = s_scale.mRowTable;
std::vector<uint8_t>& g_ScaleRowWeight = s_scale.mRowWeight;
std::vector<int32_t>& g_ScaleRowTable2 = s_scale.mRowTable2;
std::vector<uint8_t>& g_ScaleRowWeight2 = s_scale.mRowWeight2;
std::vector<uint16_t>& g_ScaleScratch = s_scale.mScratch;
ScalePlan& g_ScalePlan = s_scale.mPlan;

void ReleaseScaleTables() { s_scale = {}; }
EngineResetRegistrar s_reset(&ReleaseScaleTables);

template <typename T>
bool FitTable(std::vector<T>& table, size_t n) {
  try {
    if (table.size() < n) table.resize(n);
  } catch (...) {
    return false;
  }
  return true;
}

int32_t ClampIndex(Wide v, int32_t size) {
  if (v < -2) return -2;
  if (v > size) return size;
  return static_cast<int32_t>(v);
}

// The contiguous run of entries in 0..size - 1 (the tables are monotonic, so
// the valid entries form one run); first == end when there is none.
void FindValidRange(const int32_t* index, int64_t n, int32_t size, int32_t& first, int32_t& end) {
  first = end = 0;
  int64_t i = 0;
  while (i < n && (index[i] < 0 || index[i] >= size)) ++i;
  if (i == n) return;
  int64_t j = i;
  while (j < n && index[j] >= 0 && index[j] < size) ++j;
  first = static_cast<int32_t>(i);
  end = static_cast<int32_t>(j);
}

// Clears output rows outside [r0, r1).
void ClearRowsOutside(int32_t r0, int32_t r1) {
  const ScalePlan& p = g_ScalePlan;
  size_t pitch = static_cast<size_t>(p.mOutWidth) * 4;
  if (r0 > 0) std::memset(p.mOut, 0, pitch * static_cast<size_t>(r0));
  if (r1 < p.mOutHeight) std::memset(p.mOut + pitch * r1, 0, pitch * static_cast<size_t>(p.mOutHeight - r1));
}

void ClearAll() { ClearRowsOutside(0, 0); }

// Clears the columns of one output row outside [c0, c1).
void ClearColumnsOutside(uint8_t* row, int32_t c0, int32_t c1, int32_t width) {
  if (c0 > 0) std::memset(row, 0, static_cast<size_t>(c0) * 4);
  if (c1 < width) std::memset(row + static_cast<size_t>(c1) * 4, 0, static_cast<size_t>(width - c1) * 4);
}

// Starts a scaling: false when there is nothing to write. A source without
// pixels gives a cleared output.
bool BeginScale(uint8_t* out, const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int64_t outWidth,
                int64_t outHeight) {
  if (!out || outWidth < 1 || outHeight < 1 || outWidth > MAX_SCALE_AXIS || outHeight > MAX_SCALE_AXIS)
    return false;
  ScalePlan& p = g_ScalePlan;
  p = ScalePlan{};
  p.mSource = src;
  p.mSourceWidth = srcWidth;
  p.mSourceHeight = srcHeight;
  p.mOut = out;
  p.mOutWidth = static_cast<int32_t>(outWidth);
  p.mOutHeight = static_cast<int32_t>(outHeight);
  if (!src || srcWidth < 1 || srcHeight < 1) {
    ClearAll();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Bilinear positions: origin ix = a0 / 100 and fraction f = (a0 mod 100) *
// 256 / 100 (both toward zero); when downscaling the fraction is spread over
// the span, otherwise it offsets every position. Lattice point t (in 1/256
// of an output step) lies at offset + span * (t + half) / divisor, in 1/256
// pixel from the origin.
struct BilinearAxis {
  Wide mOrigin = 0;
  Wide mOffset = 0;
  Wide mHalf = 0;
  Wide mSpan = 0;
  Wide mDivisor = 100;
  int64_t mCount = 0;  // output pixels
};

BilinearAxis MakeBilinearAxis(int64_t a0, int64_t a1, int64_t size100) {
  BilinearAxis ax;
  ax.mSpan = static_cast<Wide>(a1) - a0;
  int64_t fraction = (a0 % 100) * 256 / 100;
  ax.mOrigin = a0 / 100;
  bool shrinking = static_cast<Wide>(size100) < ax.mSpan;
  ax.mOffset = shrinking ? 0 : fraction;
  ax.mHalf = shrinking ? fraction : 0;
  ax.mDivisor = static_cast<Wide>(size100) - 100;
  if (ax.mDivisor == 0) ax.mDivisor = 100;
  ax.mCount = size100 / 100;
  return ax;
}

// The divisor of the double-resolution lattice of supersampling.
Wide DoubleDivisor(int64_t size100) {
  Wide d = static_cast<Wide>(size100) * 2 - 100;
  return d == 0 ? 100 : d;
}

Wide LatticePosition(const BilinearAxis& ax, Wide t, Wide divisor) {
  return ax.mOffset + ax.mSpan * (t + ax.mHalf) / divisor;
}

// Column table entries 0..n - 1 at lattice points 256 k, weights through the
// curve.
bool FillBilinearColumns(const BilinearAxis& ax, int64_t n, Wide divisor, int32_t srcWidth) {
  size_t count = static_cast<size_t>(n);
  if (!FitTable(g_ScaleColumnTable, count) || !FitTable(g_ScaleColumnWeight, count) ||
      !FitTable(g_BilinearColumnWeights, count * 8))
    return false;
  for (int64_t k = 0; k < n; ++k) {
    Wide pos = LatticePosition(ax, static_cast<Wide>(k) * 256, divisor);
    g_ScaleColumnTable[k] = ClampIndex(ax.mOrigin + (pos >> 8), srcWidth);
    uint8_t w = g_WeightCurve[static_cast<uint32_t>(pos & 0xFF)];
    g_ScaleColumnWeight[k] = w;
    uint16_t* lanes = &g_BilinearColumnWeights[static_cast<size_t>(k) * 8];
    for (int32_t c = 0; c < 4; ++c) {
      lanes[c] = static_cast<uint16_t>(256 - w);
      lanes[4 + c] = w;
    }
  }
  return true;
}

// Row entries j = 0..n - 1 at lattice points step j + extra (vertical
// weights are used without the curve).
bool FillBilinearRows(std::vector<int32_t>& rows, std::vector<uint8_t>& weights, const BilinearAxis& ax, int64_t n,
                      int64_t step, int64_t extra, Wide divisor, int32_t srcHeight) {
  size_t count = static_cast<size_t>(n);
  if (!FitTable(rows, count) || !FitTable(weights, count)) return false;
  for (int64_t j = 0; j < n; ++j) {
    Wide pos = LatticePosition(ax, static_cast<Wide>(j) * step + extra, divisor);
    rows[j] = ClampIndex(ax.mOrigin + (pos >> 8), srcHeight);
    weights[j] = static_cast<uint8_t>(pos & 0xFF);
  }
  return true;
}

// The column and row tables of the plain bilinear image and their valid
// ranges; on failure the output is cleared.
bool PlanBilinearTables(const BilinearAxis& ax, const BilinearAxis& ay, int32_t srcWidth, int32_t srcHeight) {
  ScalePlan& p = g_ScalePlan;
  if (!FillBilinearColumns(ax, p.mOutWidth, ax.mDivisor, srcWidth) ||
      !FillBilinearRows(g_ScaleRowTable, g_ScaleRowWeight, ay, p.mOutHeight, 256, 0, ay.mDivisor, srcHeight)) {
    ClearAll();
    return false;
  }
  FindValidRange(g_ScaleColumnTable.data(), p.mOutWidth, srcWidth, p.mFirstColumn, p.mEndColumn);
  FindValidRange(g_ScaleRowTable.data(), p.mOutHeight, srcHeight, p.mFirstRow, p.mEndRow);
  return true;
}

// Entries in [first, end) whose index and right neighbour both lie in
// 0..size - 1; empty as (end, end).
void FindInnerRange(int32_t first, int32_t end, int32_t size, int32_t& innerFirst, int32_t& innerEnd) {
  const int32_t* c = g_ScaleColumnTable.data();
  int32_t i = first;
  while (i < end && !(c[i] >= 0 && c[i] + 1 < size)) ++i;
  int32_t j = i;
  while (j < end && c[j] >= 0 && c[j] + 1 < size) ++j;
  if (i == end) i = j = end;
  innerFirst = i;
  innerEnd = j;
}

// ---------------------------------------------------------------------------
// Horizontal blend of one source row: h[4k + b] = P(c, b) (256 - w) + P(c +
// 1, b) w for the column entries k of the plan's sample range.
void BlendColumnsAtEdge(uint16_t* h, const uint8_t* row, int32_t k) {
  int32_t width = g_ScalePlan.mSourceWidth;
  int32_t c = g_ScaleColumnTable[k];
  uint32_t w = g_ScaleColumnWeight[k];
  bool left = c >= 0 && c < width;
  bool right = c + 1 >= 0 && c + 1 < width;
  for (int32_t b = 0; b < 4; ++b) {
    uint32_t p0 = left ? row[static_cast<size_t>(c) * 4 + b] : 0;
    uint32_t p1 = right ? row[static_cast<size_t>(c) * 4 + 4 + b] : 0;
    h[static_cast<size_t>(k) * 4 + b] = static_cast<uint16_t>(p0 * (256 - w) + p1 * w);
  }
}

void BlendColumnsInner(uint16_t* h, const uint8_t* row, int32_t k0, int32_t k1) {
  const int32_t* cols = g_ScaleColumnTable.data();
  int32_t k = k0;
#ifdef __SSE2__
  const uint16_t* lanes = g_BilinearColumnWeights.data();
  const __m128i zero = _mm_setzero_si128();
  for (; k + 2 <= k1; k += 2) {
    __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + static_cast<size_t>(cols[k]) * 4));
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + static_cast<size_t>(cols[k + 1]) * 4));
    __m128i wa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + static_cast<size_t>(k) * 8));
    __m128i wb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + static_cast<size_t>(k) * 8 + 8));
    // Each product is below 65536 and each sum at most 255 x 256.
    __m128i ma = _mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), wa);
    __m128i mb = _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wb);
    __m128i s = _mm_add_epi16(_mm_unpacklo_epi64(ma, mb), _mm_unpackhi_epi64(ma, mb));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + static_cast<size_t>(k) * 4), s);
  }
#endif
  for (; k < k1; ++k) {
    const uint8_t* p = row + static_cast<size_t>(cols[k]) * 4;
    uint32_t w = g_ScaleColumnWeight[k];
    for (int32_t b = 0; b < 4; ++b)
      h[static_cast<size_t>(k) * 4 + b] = static_cast<uint16_t>(p[b] * (256 - w) + p[4 + b] * w);
  }
}

void BlendSourceRow(uint16_t* h, const uint8_t* row) {
  const ScalePlan& p = g_ScalePlan;
  for (int32_t k = p.mSampleFirst; k < p.mInnerFirst; ++k) BlendColumnsAtEdge(h, row, k);
  BlendColumnsInner(h, row, p.mInnerFirst, p.mInnerEnd);
  for (int32_t k = p.mInnerEnd; k < p.mSampleEnd; ++k) BlendColumnsAtEdge(h, row, k);
}

// The blended rows of one worker: a few recent source rows, and a zero row
// for rows outside the image.
struct BlendedRowCache {
  uint16_t* mSlots[HROW_SLOTS] = {};
  int32_t mRows[HROW_SLOTS] = {};
  uint32_t mLastUse[HROW_SLOTS] = {};
  uint32_t mClock = 0;
  const uint16_t* mZero = nullptr;

  explicit BlendedRowCache(uint16_t* scratch) {
    size_t rowLength = static_cast<size_t>(g_ScalePlan.mSampleColumns) * 4;
    for (int32_t s = 0; s < HROW_SLOTS; ++s) {
      mSlots[s] = scratch + rowLength * s;
      mRows[s] = -1;
    }
    uint16_t* zero = scratch + rowLength * HROW_SLOTS;
    std::memset(zero, 0, rowLength * sizeof(uint16_t));
    mZero = zero;
  }

  const uint16_t* Get(int32_t row) {
    const ScalePlan& p = g_ScalePlan;
    if (row < 0 || row >= p.mSourceHeight) return mZero;
    ++mClock;
    int32_t oldest = 0;
    for (int32_t s = 0; s < HROW_SLOTS; ++s) {
      if (mRows[s] == row) {
        mLastUse[s] = mClock;
        return mSlots[s];
      }
      if (mLastUse[s] < mLastUse[oldest]) oldest = s;
    }
    BlendSourceRow(mSlots[oldest], p.mSource + static_cast<size_t>(row) * p.mSourceWidth * 4);
    mRows[oldest] = row;
    mLastUse[oldest] = mClock;
    return mSlots[oldest];
  }
};

uint16_t* WorkerScratch(const WorkerJob& job) {
  return g_ScaleScratch.data() + g_ScalePlan.mScratchPerWorker * static_cast<size_t>(job.mIndex);
}

// Vertical blend of the single-threaded bilinear: ((S0 >> 8)(256 - wy) + (S1 >> 8) wy) >> 8.
inline uint8_t CombineSingle(uint32_t s0, uint32_t s1, uint32_t wy) {
  return static_cast<uint8_t>(((s0 >> 8) * (256 - wy) + (s1 >> 8) * wy) >> 8);
}

// Vertical blend of the threaded bilinear: min(255, ((S1 wy) >> 16) + ((S0
// (256 - wy)) >> 16)).
inline uint8_t CombineThreaded(uint32_t s0, uint32_t s1, uint32_t wy) {
  uint32_t v = ((s1 * wy) >> 16) + ((s0 * (256 - wy)) >> 16);
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// Blends two blended rows into out for entries [k0, k1).
template <bool SINGLE>
void CombineRows(uint8_t* out, const uint16_t* h0, const uint16_t* h1, uint32_t wy, int32_t k0, int32_t k1) {
  size_t i = static_cast<size_t>(k0) * 4;
  size_t end = static_cast<size_t>(k1) * 4;
  auto one = [&](size_t n) {
    out[n] = SINGLE ? CombineSingle(h0[n], h1[n], wy) : CombineThreaded(h0[n], h1[n], wy);
  };
#ifdef __SSE2__
  const __m128i lower = _mm_set1_epi16(static_cast<int16_t>(wy));
  const __m128i upper = _mm_set1_epi16(static_cast<int16_t>(256 - wy));
  for (; i + 16 <= end; i += 16) {
    __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h0 + i));
    __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h0 + i + 8));
    __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + i));
    __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + i + 8));
    __m128i r0, r1;
    if constexpr (SINGLE) {
      // Each product is at most 255 x 256 and so is each sum.
      r0 = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(a0, 8), upper),
                                        _mm_mullo_epi16(_mm_srli_epi16(b0, 8), lower)),
                          8);
      r1 = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(a1, 8), upper),
                                        _mm_mullo_epi16(_mm_srli_epi16(b1, 8), lower)),
                          8);
    } else {
      r0 = _mm_add_epi16(_mm_mulhi_epu16(b0, lower), _mm_mulhi_epu16(a0, upper));
      r1 = _mm_add_epi16(_mm_mulhi_epu16(b1, lower), _mm_mulhi_epu16(a1, upper));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(r0, r1));
  }
#endif
  for (; i < end; ++i) one(i);
}

void RunBilinearBand(const WorkerJob& job) {
  const ScalePlan& p = g_ScalePlan;
  BlendedRowCache cache(WorkerScratch(job));
  size_t pitch = static_cast<size_t>(p.mOutWidth) * 4;
  for (int64_t j = job.mFirstRow; j < job.mEndRow; ++j) {
    uint8_t* row = p.mOut + pitch * static_cast<size_t>(j);
    ClearColumnsOutside(row, job.mFirstColumn, job.mEndColumn, p.mOutWidth);
    int32_t r = g_ScaleRowTable[j];
    const uint16_t* h0 = cache.Get(r);
    const uint16_t* h1 = cache.Get(r + 1);
    uint32_t wy = g_ScaleRowWeight[j];
    if (p.mSingleRounding) {
      CombineRows<true>(row, h0, h1, wy, job.mFirstColumn, job.mEndColumn);
    } else {
      CombineRows<false>(row, h0, h1, wy, job.mFirstColumn, job.mEndColumn);
    }
  }
}

// Sizes the per-worker scratch for workers x (cache, zero row and extra
// sample rows).
bool PrepareScratch(int32_t workers, int32_t extraRows) {
  ScalePlan& p = g_ScalePlan;
  p.mScratchPerWorker = static_cast<size_t>(p.mSampleColumns) * 4 * (HROW_SLOTS + 1 + extraRows);
  return FitTable(g_ScaleScratch, p.mScratchPerWorker * static_cast<size_t>(workers));
}

// Posts the valid rows to the workers, band m of n being rows r0 + m (r1 -
// r0) / n up to r0 + (m + 1)(r1 - r0) / n.
void PostScaleBands(int32_t code, int32_t workers) {
  const ScalePlan& p = g_ScalePlan;
  std::array<WorkerJob, MAX_PIXEL_WORKERS> jobs{};
  int64_t rows = p.mEndRow - p.mFirstRow;
  for (int32_t m = 0; m < workers; ++m) {
    WorkerJob& job = jobs[m];
    job.mCode = code;
    job.mFirstRow = static_cast<int32_t>(p.mFirstRow + m * rows / workers);
    job.mEndRow = static_cast<int32_t>(p.mFirstRow + (m + 1) * rows / workers);
    job.mFirstColumn = p.mFirstColumn;
    job.mEndColumn = p.mEndColumn;
    job.mScaleSourcePitch = p.mSourceWidth;
    job.mScaleDestPitch = p.mOutWidth;
    job.mScaleDestWidth = p.mOutWidth;
    job.mScaleDestHeight = p.mOutHeight;
    job.mScaleDestPixels = p.mOut;
    job.mScaleSourcePixels = p.mSource;
  }
  PostWorkerJobs(std::span<const WorkerJob>(jobs.data(), static_cast<size_t>(workers)));
}

void ScaleBilinearWith(bool threaded, uint8_t* out, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1,
                       int64_t y1, int32_t srcWidth, int32_t srcHeight, int64_t outWidth, int64_t outHeight) {
  if (!BeginScale(out, src, srcWidth, srcHeight, outWidth / 100, outHeight / 100)) return;
  ScalePlan& p = g_ScalePlan;
  BilinearAxis ax = MakeBilinearAxis(x0, x1, outWidth);
  BilinearAxis ay = MakeBilinearAxis(y0, y1, outHeight);
  if (!PlanBilinearTables(ax, ay, srcWidth, srcHeight)) return;
  if (p.mFirstColumn == p.mEndColumn || p.mFirstRow == p.mEndRow) {
    ClearAll();
    return;
  }
  ClearRowsOutside(p.mFirstRow, p.mEndRow);
  p.mSampleColumns = p.mOutWidth;
  p.mSampleFirst = p.mFirstColumn;
  p.mSampleEnd = p.mEndColumn;
  FindInnerRange(p.mSampleFirst, p.mSampleEnd, srcWidth, p.mInnerFirst, p.mInnerEnd);
  p.mSingleRounding = !threaded;
  int32_t workers = threaded ? PixelWorkerCount() : 1;
  if (!PrepareScratch(workers, 0)) {
    ClearAll();
    return;
  }
  if (threaded) {
    PostScaleBands(JOB_SCALE_BILINEAR, workers);
  } else {
    WorkerJob job;
    job.mIndex = 0;
    job.mFirstRow = p.mFirstRow;
    job.mEndRow = p.mEndRow;
    job.mFirstColumn = p.mFirstColumn;
    job.mEndColumn = p.mEndColumn;
    RunBilinearBand(job);
  }
}

// ---------------------------------------------------------------------------
// Bicubic: the cubic convolution kernel with a = -1, in 1/256, over
// distances 0..512 (1/256 pixel), and the distance of each tap -1..2 from a
// fraction.
struct BicubicTables {
  int32_t mKernel[513];
  int32_t mDistance[4][256];
  BicubicTables() {
    for (int32_t k = 0; k <= 512; ++k) {
      double t = k / 256.0;
      double v = t <= 1 ? 1 - 2 * t * t + t * t * t : 4 - 8 * t + 5 * t * t - t * t * t;
      mKernel[k] = static_cast<int32_t>(v * 256);
    }
    for (int32_t tap = 0; tap < 4; ++tap)
      for (int32_t f = 0; f < 256; ++f) mDistance[tap][f] = std::abs(256 * (tap - 1) - f);
  }
};

const BicubicTables& GetBicubicTables() {
  static const BicubicTables tables;
  return tables;
}

// Left-aligned positions in 1/256 pixel: ((i 65536 / n) (span)) >> 8.
bool FillBicubicAxis(std::vector<int32_t>& index, std::vector<uint8_t>& fraction, int64_t a0, int64_t a1, int64_t n,
                     int32_t size) {
  if (!FitTable(index, static_cast<size_t>(n)) || !FitTable(fraction, static_cast<size_t>(n))) return false;
  Wide span = static_cast<Wide>(a1) - a0 + 1;
  for (int64_t i = 0; i < n; ++i) {
    Wide pos = (static_cast<Wide>(i) * 65536 / n) * span >> 8;
    index[i] = ClampIndex(a0 + (pos >> 8), size);
    fraction[i] = static_cast<uint8_t>(pos & 0xFF);
  }
  return true;
}

// trunc(sum / total) clamped to 0..255. The double division is exact for
// this purpose while |sum| < 2^53 and 0 < total < 2^44: a quotient below 256
// then never rounds up to the next integer.
uint8_t DivideClamped(int64_t sum, int64_t total) {
  constexpr int64_t EXACT_SUM = int64_t{1} << 53;
  if (total > 0 && total < (int64_t{1} << 44) && sum < EXACT_SUM && sum > -EXACT_SUM) {
    double q = static_cast<double>(sum) / static_cast<double>(total);
    return q <= 0 ? 0 : (q >= 255 ? 255 : static_cast<uint8_t>(q));
  }
  int64_t q = sum / total;
  return static_cast<uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
}

// ---------------------------------------------------------------------------
// Lanczos-2: per output index the first source index of its taps, the run
// of taps inside the source, and the sum of their weights.
struct LanczosTaps {
  int64_t mLow = 0;
  int64_t mFirst = 0;
  int64_t mEnd = 0;
  int64_t mTotal = 0;
};
struct LanczosTables {
  std::vector<LanczosTaps> mTaps;
  std::vector<int64_t> mWeights;
  size_t mStride = 0;
};
LanczosTables s_lanczos;
std::vector<LanczosTaps>& g_LanczosTaps = s_lanczos.mTaps;
std::vector<int64_t>& g_LanczosWeights = s_lanczos.mWeights;
size_t& g_LanczosStride = s_lanczos.mStride;

void ReleaseLanczosTables() { s_lanczos = {}; }
EngineResetRegistrar s_lanczosReset(&ReleaseLanczosTables);

double Sinc(double x) {
  if (x == 0) return 1;
  double p = x * 3.1415927410125732;
  return std::sin(p) / p;
}

double Lanczos2(double x) { return std::fabs(x) >= 2 ? 0 : Sinc(x) * Sinc(x / 2); }

// At most this many weights in the table (1 GiB).
constexpr uint64_t MAX_LANCZOS_WEIGHTS = uint64_t{1} << 27;

// Fills the taps of one axis. The kernel is stretched over the source when
// reducing (scale s < 1: support 2 / s source pixels) and used at its own
// width when enlarging, where a kernel in output pixels would fall between
// the source pixels and leave gaps. A one-pixel output of a longer source
// takes the source's centre pixel.
bool BuildLanczosWeights(bool horizontal, int32_t srcWidth, int32_t srcHeight, int64_t outWidth, int64_t outHeight) {
  int64_t srcN = horizontal ? srcWidth : srcHeight;
  int64_t outN = horizontal ? outWidth : outHeight;
  if (!FitTable(g_LanczosTaps, static_cast<size_t>(outN) + 1)) return false;
  if (outN == 1 && srcN > 1) {
    g_LanczosStride = 1;
    if (!FitTable(g_LanczosWeights, 2)) return false;
    for (int32_t i = 0; i < 2; ++i) {
      g_LanczosTaps[i] = LanczosTaps{(srcN - 1) / 2, 0, 1, 65536};
      g_LanczosWeights[i] = 65536;
    }
    return true;
  }
  double s = srcN == 1 ? static_cast<double>(outN) / static_cast<double>(srcN)
                       : static_cast<double>(outN - 1) / static_cast<double>(srcN - 1);
  double ks = std::min(s, 1.0);
  double support = 2 / ks;
  double tapsReal = 1 + 4 / ks;
  if (!(tapsReal < static_cast<double>(MAX_LANCZOS_WEIGHTS))) return false;
  uint64_t stride = static_cast<uint64_t>(tapsReal) + 3;
  if (stride * (static_cast<uint64_t>(outN) + 1) > MAX_LANCZOS_WEIGHTS) return false;
  g_LanczosStride = stride;
  if (!FitTable(g_LanczosWeights, stride * (static_cast<size_t>(outN) + 1))) return false;
  for (int64_t i = 0; i <= outN; ++i) {
    double c = static_cast<double>(i) / s;
    int64_t lo = static_cast<int64_t>(std::floor(c - support));
    int64_t hi = static_cast<int64_t>(std::ceil(c + support));
    int64_t count = std::min<int64_t>(hi - lo + 1, static_cast<int64_t>(stride));
    int64_t* w = &g_LanczosWeights[static_cast<size_t>(i) * stride];
    for (int64_t k = 0; k < count; ++k)
      w[k] = static_cast<int64_t>(Lanczos2((c - static_cast<double>(lo) - static_cast<double>(k)) * ks) * ks * 65536);
    LanczosTaps& t = g_LanczosTaps[i];
    t.mLow = lo;
    t.mFirst = std::clamp<int64_t>(-lo, 0, count);
    t.mEnd = std::clamp<int64_t>(srcN - lo, t.mFirst, count);
    t.mTotal = 0;
    for (int64_t k = t.mFirst; k < t.mEnd; ++k) t.mTotal += w[k];
  }
  return true;
}

void FreeLanczosWeights() {
  std::vector<LanczosTaps>().swap(g_LanczosTaps);
  std::vector<int64_t>().swap(g_LanczosWeights);
  g_LanczosStride = 0;
}

void ReportTooWide(int64_t width, int64_t height) {
  ShowMessageBox("", SjisText("ＣＧサイズが大きすぎます。X=%d, Y=%d"), width, height);
  ReportError(ERR_OUT_OF_MEMORY, 1);
}


bool IsResizeMode(uint8_t mode) {
  return mode == RESIZE_NEAREST || mode == RESIZE_BILINEAR || mode == RESIZE_BICUBIC || mode == RESIZE_SUPERSAMPLE ||
         mode == RESIZE_LANCZOS2;
}

}  // namespace

// ---------------------------------------------------------------------------

void ScaleNearest(uint8_t* out, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                  int32_t srcWidth, int32_t srcHeight, int64_t outWidth, int64_t outHeight) {
  if (!BeginScale(out, src, srcWidth, srcHeight, outWidth, outHeight)) return;
  ScalePlan& p = g_ScalePlan;
  size_t w = static_cast<size_t>(outWidth);
  size_t h = static_cast<size_t>(outHeight);
  if (!FitTable(g_ScaleColumnTable, w) || !FitTable(g_ScaleRowTable, h)) {
    ClearAll();
    return;
  }
  // Steps in 16.16, positions truncated down.
  Wide stepX = ((static_cast<Wide>(x1) - x0 + 1) * 65536) / outWidth;
  Wide stepY = ((static_cast<Wide>(y1) - y0 + 1) * 65536) / outHeight;
  for (size_t i = 0; i < w; ++i)
    g_ScaleColumnTable[i] = ClampIndex(x0 + ((static_cast<Wide>(i) * stepX) >> 16), srcWidth);
  for (size_t j = 0; j < h; ++j)
    g_ScaleRowTable[j] = ClampIndex(y0 + ((static_cast<Wide>(j) * stepY) >> 16), srcHeight);
  FindValidRange(g_ScaleColumnTable.data(), p.mOutWidth, srcWidth, p.mFirstColumn, p.mEndColumn);
  FindValidRange(g_ScaleRowTable.data(), p.mOutHeight, srcHeight, p.mFirstRow, p.mEndRow);
  ClearRowsOutside(p.mFirstRow, p.mEndRow);
  if (p.mFirstRow == p.mEndRow) return;
  PostScaleBands(JOB_SCALE_NEAREST, PixelWorkerCount());
}

void ScaleBandNearest(const WorkerJob& job) {
  const ScalePlan& p = g_ScalePlan;
  size_t pitch = static_cast<size_t>(p.mOutWidth) * 4;
  size_t srcPitch = static_cast<size_t>(p.mSourceWidth) * 4;
  const int32_t* cols = g_ScaleColumnTable.data();
  for (int64_t j = job.mFirstRow; j < job.mEndRow; ++j) {
    uint8_t* row = p.mOut + pitch * static_cast<size_t>(j);
    int32_t r = g_ScaleRowTable[j];
    // Rows that repeat a source row repeat the output row above.
    if (j > job.mFirstRow && g_ScaleRowTable[j - 1] == r) {
      std::memcpy(row, row - pitch, pitch);
      continue;
    }
    ClearColumnsOutside(row, job.mFirstColumn, job.mEndColumn, p.mOutWidth);
    const uint8_t* s = p.mSource + srcPitch * static_cast<size_t>(r);
    for (int32_t i = job.mFirstColumn; i < job.mEndColumn; ++i)
      std::memcpy(row + static_cast<size_t>(i) * 4, s + static_cast<size_t>(cols[i]) * 4, 4);
  }
}

void ScaleBilinear(uint8_t* out, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                   int32_t srcWidth, int32_t srcHeight, int64_t outWidth, int64_t outHeight) {
  ScaleBilinearWith(false, out, src, x0, y0, x1, y1, srcWidth, srcHeight, outWidth, outHeight);
}

void ScaleBilinearThreaded(uint8_t* out, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                           int32_t srcWidth, int32_t srcHeight, int64_t outWidth, int64_t outHeight) {
  ScaleBilinearWith(true, out, src, x0, y0, x1, y1, srcWidth, srcHeight, outWidth, outHeight);
}

void ScaleBandBilinear(const WorkerJob& job) { RunBilinearBand(job); }

void ScaleSupersampled(uint8_t* out, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                       int32_t srcWidth, int32_t srcHeight, int64_t outWidth, int64_t outHeight) {
  if (!BeginScale(out, src, srcWidth, srcHeight, outWidth / 100, outHeight / 100)) return;
  ScalePlan& p = g_ScalePlan;
  BilinearAxis ax = MakeBilinearAxis(x0, x1, outWidth);
  BilinearAxis ay = MakeBilinearAxis(y0, y1, outHeight);
  // The valid rows and columns are those of the plain bilinear image.
  if (!PlanBilinearTables(ax, ay, srcWidth, srcHeight)) return;
  ClearRowsOutside(p.mFirstRow, p.mEndRow);
  if (p.mFirstRow == p.mEndRow) return;
  // The samples: columns on the double lattice, and an upper and a lower
  // sample row per output row.
  int64_t sampleColumns = outWidth / 50;
  Wide divisorX = DoubleDivisor(outWidth);
  Wide divisorY = DoubleDivisor(outHeight);
  if (sampleColumns > MAX_SCALE_AXIS || !FillBilinearColumns(ax, sampleColumns, divisorX, srcWidth) ||
      !FillBilinearRows(g_ScaleRowTable, g_ScaleRowWeight, ay, p.mOutHeight, 512, 0, divisorY, srcHeight) ||
      !FillBilinearRows(g_ScaleRowTable2, g_ScaleRowWeight2, ay, p.mOutHeight, 512, 256, divisorY, srcHeight)) {
    ClearAll();
    return;
  }
  p.mSampleColumns = static_cast<int32_t>(sampleColumns);
  p.mSampleFirst = p.mFirstColumn * 2;
  p.mSampleEnd = p.mEndColumn * 2;
  FindInnerRange(p.mSampleFirst, p.mSampleEnd, srcWidth, p.mInnerFirst, p.mInnerEnd);
  p.mSingleRounding = true;
  int32_t workers = PixelWorkerCount();
  // Two sample rows of bytes take the room of one row of 16-bit values.
  if (!PrepareScratch(workers, 1)) {
    ClearAll();
    return;
  }
  PostScaleBands(JOB_SCALE_SUPERSAMPLE, workers);
}

void ScaleBandSupersample(const WorkerJob& job) {
  const ScalePlan& p = g_ScalePlan;
  uint16_t* scratch = WorkerScratch(job);
  BlendedRowCache cache(scratch);
  // After the cache's rows: the upper and the lower sample row, in bytes.
  size_t sampleBytes = static_cast<size_t>(p.mSampleColumns) * 4;
  uint8_t* upper = reinterpret_cast<uint8_t*>(scratch + sampleBytes * (HROW_SLOTS + 1));
  uint8_t* lower = upper + sampleBytes;
  size_t pitch = static_cast<size_t>(p.mOutWidth) * 4;
  for (int64_t j = job.mFirstRow; j < job.mEndRow; ++j) {
    uint8_t* row = p.mOut + pitch * static_cast<size_t>(j);
    ClearColumnsOutside(row, job.mFirstColumn, job.mEndColumn, p.mOutWidth);
    int32_t rt = g_ScaleRowTable[j];
    const uint16_t* t0 = cache.Get(rt);
    const uint16_t* t1 = cache.Get(rt + 1);
    CombineRows<true>(upper, t0, t1, g_ScaleRowWeight[j], p.mSampleFirst, p.mSampleEnd);
    int32_t rb = g_ScaleRowTable2[j];
    const uint16_t* b0 = cache.Get(rb);
    const uint16_t* b1 = cache.Get(rb + 1);
    CombineRows<true>(lower, b0, b1, g_ScaleRowWeight2[j], p.mSampleFirst, p.mSampleEnd);
    // Per byte: a = avg(upper, lower) at 2i and b at 2i + 1, out = avg(a, b),
    // each average rounding up.
    int32_t i = job.mFirstColumn;
#ifdef __SSE2__
    for (; i + 2 <= job.mEndColumn; i += 2) {
      size_t k = static_cast<size_t>(i) * 8;
      __m128i a = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + k)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + k)));
      // Samples 0, 2, 1, 3: the even samples below, the odd ones above.
      __m128i even = _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0));
      __m128i odd = _mm_unpackhi_epi64(even, even);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + static_cast<size_t>(i) * 4), _mm_avg_epu8(even, odd));
    }
#endif
    for (; i < job.mEndColumn; ++i) {
      size_t k = static_cast<size_t>(i) * 8;
      for (int32_t b = 0; b < 4; ++b) {
        uint32_t a0 = (upper[k + b] + lower[k + b] + 1u) >> 1;
        uint32_t a1 = (upper[k + 4 + b] + lower[k + 4 + b] + 1u) >> 1;
        row[static_cast<size_t>(i) * 4 + b] = static_cast<uint8_t>((a0 + a1 + 1u) >> 1);
      }
    }
  }
}

void ScaleBicubic(uint8_t* out, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                  int32_t srcWidth, int32_t srcHeight, int64_t outWidth, int64_t outHeight) {
  if (!BeginScale(out, src, srcWidth, srcHeight, outWidth, outHeight)) return;
  ScalePlan& p = g_ScalePlan;
  if (!FillBicubicAxis(g_ScaleColumnTable, g_ScaleColumnWeight, x0, x1, outWidth, srcWidth) ||
      !FillBicubicAxis(g_ScaleRowTable, g_ScaleRowWeight, y0, y1, outHeight, srcHeight)) {
    ClearAll();
    return;
  }
  FindValidRange(g_ScaleColumnTable.data(), p.mOutWidth, srcWidth, p.mFirstColumn, p.mEndColumn);
  FindValidRange(g_ScaleRowTable.data(), p.mOutHeight, srcHeight, p.mFirstRow, p.mEndRow);
  ClearRowsOutside(p.mFirstRow, p.mEndRow);
  if (p.mFirstRow == p.mEndRow) return;
  const BicubicTables& bt = GetBicubicTables();
  size_t pitch = static_cast<size_t>(p.mOutWidth) * 4;
  size_t srcPitch = static_cast<size_t>(srcWidth) * 4;
  for (int32_t j = p.mFirstRow; j < p.mEndRow; ++j) {
    uint8_t* row = out + pitch * static_cast<size_t>(j);
    ClearColumnsOutside(row, p.mFirstColumn, p.mEndColumn, p.mOutWidth);
    int64_t ry = g_ScaleRowTable[j];
    int32_t fy = g_ScaleRowWeight[j];
    int32_t ky[4];
    bool rowIn[4];
    for (int32_t t = 0; t < 4; ++t) {
      ky[t] = bt.mKernel[bt.mDistance[t][fy]];
      rowIn[t] = ry + t - 1 >= 0 && ry + t - 1 < srcHeight;
    }
    for (int32_t i = p.mFirstColumn; i < p.mEndColumn; ++i) {
      int64_t cx = g_ScaleColumnTable[i];
      int32_t fx = g_ScaleColumnWeight[i];
      int32_t kx[4];
      bool colIn[4];
      for (int32_t t = 0; t < 4; ++t) {
        kx[t] = bt.mKernel[bt.mDistance[t][fx]];
        colIn[t] = cx + t - 1 >= 0 && cx + t - 1 < srcWidth;
      }
      int64_t sum[4] = {};
      int64_t total = 0;
      for (int32_t ty = 0; ty < 4; ++ty) {
        if (!rowIn[ty]) continue;
        const uint8_t* srow = src + srcPitch * static_cast<size_t>(ry + ty - 1);
        for (int32_t tx = 0; tx < 4; ++tx) {
          if (!colIn[tx]) continue;
          int32_t w = ky[ty] * kx[tx] / 256;
          const uint8_t* px = srow + static_cast<size_t>(cx + tx - 1) * 4;
          for (int32_t b = 0; b < 4; ++b) sum[b] += static_cast<int64_t>(w) * px[b];
          total += w;
        }
      }
      if (total == 0) total = 1;
      for (int32_t b = 0; b < 4; ++b) row[static_cast<size_t>(i) * 4 + b] = DivideClamped(sum[b], total);
    }
  }
}

bool ScaleLanczos(uint8_t* out, const uint8_t* src, int64_t, int64_t, int64_t, int64_t, int32_t srcWidth,
                  int32_t srcHeight, int64_t outWidth, int64_t outHeight) {
  if (outWidth < 1 || outHeight < 1) return true;
  if (!out || outHeight > MAX_SCALE_AXIS) return false;
  if (outWidth > MAX_LAYER_WIDTH) {
    ReportTooWide(outWidth, outHeight);
    return false;
  }
  size_t pitch = static_cast<size_t>(outWidth) * 4;
  if (!src || srcWidth < 1 || srcHeight < 1) {
    std::memset(out, 0, pitch * static_cast<size_t>(outHeight));
    return true;
  }
  // The horizontally scaled image: output width x (source height + 1)
  // pixels and four bytes, as any pixel block.
  uint8_t* scratch = static_cast<uint8_t*>(std::malloc(pitch * (static_cast<size_t>(srcHeight) + 1) + 4));
  std::vector<int64_t> sums;
  if (!scratch || !FitTable(sums, pitch) || !BuildLanczosWeights(true, srcWidth, srcHeight, outWidth, outHeight)) {
    std::free(scratch);
    FreeLanczosWeights();
    ReportErrorF(ERR_BUFFER_NOT_ALLOCATED, 1);
    return false;
  }
  size_t srcPitch = static_cast<size_t>(srcWidth) * 4;
  for (int32_t y = 0; y < srcHeight; ++y) {
    const uint8_t* srow = src + srcPitch * static_cast<size_t>(y);
    uint8_t* drow = scratch + pitch * static_cast<size_t>(y);
    for (int64_t i = 0; i < outWidth; ++i) {
      const LanczosTaps& t = g_LanczosTaps[i];
      const int64_t* w = &g_LanczosWeights[static_cast<size_t>(i) * g_LanczosStride];
      int64_t s[4] = {};
      for (int64_t k = t.mFirst; k < t.mEnd; ++k) {
        const uint8_t* px = srow + static_cast<size_t>(t.mLow + k) * 4;
        for (int32_t b = 0; b < 4; ++b) s[b] += w[k] * px[b];
      }
      int64_t total = t.mTotal == 0 ? 1 : t.mTotal;
      for (int32_t b = 0; b < 4; ++b) drow[i * 4 + b] = DivideClamped(s[b], total);
    }
  }
  if (!BuildLanczosWeights(false, srcWidth, srcHeight, outWidth, outHeight)) {
    std::free(scratch);
    FreeLanczosWeights();
    ReportErrorF(ERR_BUFFER_NOT_ALLOCATED, 1);
    return false;
  }
  for (int64_t j = 0; j < outHeight; ++j) {
    const LanczosTaps& t = g_LanczosTaps[j];
    const int64_t* w = &g_LanczosWeights[static_cast<size_t>(j) * g_LanczosStride];
    std::fill(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(pitch), 0);
    for (int64_t k = t.mFirst; k < t.mEnd; ++k) {
      const uint8_t* srow = scratch + pitch * static_cast<size_t>(t.mLow + k);
      int64_t wk = w[k];
      for (size_t x = 0; x < pitch; ++x) sums[x] += wk * srow[x];
    }
    int64_t total = t.mTotal == 0 ? 1 : t.mTotal;
    uint8_t* drow = out + pitch * static_cast<size_t>(j);
    for (size_t x = 0; x < pitch; ++x) drow[x] = DivideClamped(sums[x], total);
  }
  std::free(scratch);
  FreeLanczosWeights();
  return true;
}

bool BilinearRunsOnWorkers() { return g_CpuFeatures.mSse != 0 && g_LauncherConfig.mSseAllowed != 0; }

int32_t ResizeLayerImage(NamedNode* source, NamedNode* destination, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                         int64_t newWidth, int64_t newHeight, int64_t layerCount, uint8_t mode) {
  if (!IsResizeMode(mode)) return 0;
  bool toDestination = layerCount >= 1;
  NamedNode* targetNode = toDestination ? destination : source;
  LayerRecord* from = RecordOf(source);
  LayerRecord* target = RecordOf(targetNode);
  if (!from || !target) return -1;
  PropagateDirtyRect(targetNode);
  int64_t width = newWidth / 100;
  int64_t height = newHeight / 100;
  if (!from->mPixels || from->mWidth < 1 || from->mHeight < 1 || width < 1 || height < 1) return -1;

  // A destination that holds the source's own record never takes the result
  // in place: the scaler would read what it has just written.
  bool reuse = false;
  if (toDestination && target != from) {
    reuse = (target->mWidth == width && target->mHeight == height) ||
            (target->mResizeFlag == 1 && target->mWidth > width && target->mHeight > height);
    if (reuse && !target->mPixels) return -1;
  }
  uint8_t* out = nullptr;
  if (reuse) {
    out = target->mPixels;
  } else {
    if (width > MAX_LAYER_WIDTH) {
      ReportTooWide(width, height);
      return -1;
    }
    // width x 4 x (height + 1) + 4 bytes, refused beyond the block limit.
    uint64_t rowBytes = static_cast<uint64_t>(width) * 4;
    if (static_cast<uint64_t>(height) >= (MAX_PIXEL_BUFFER_BYTES - 4) / rowBytes) {
      ReportErrorF(ERR_BUFFER_NOT_ALLOCATED, 1);
      return -1;
    }
    out = static_cast<uint8_t*>(AllocZeroed(static_cast<size_t>(rowBytes * (static_cast<uint64_t>(height) + 1) + 4)));
    if (!out) {
      ReportErrorF(ERR_BUFFER_NOT_ALLOCATED, 1);
      return -1;
    }
  }

  const uint8_t* pixels = from->mPixels;
  int32_t sw = from->mWidth;
  int32_t sh = from->mHeight;
  bool written = true;
  switch (mode) {
    case RESIZE_NEAREST:
      ScaleNearest(out, pixels, x0 / 100, y0 / 100, x1 / 100, y1 / 100, sw, sh, width, height);
      break;
    case RESIZE_BILINEAR:
      if (BilinearRunsOnWorkers()) {
        ScaleBilinearThreaded(out, pixels, x0, y0, x1, y1, sw, sh, newWidth, newHeight);
      } else {
        ScaleBilinear(out, pixels, x0, y0, x1, y1, sw, sh, newWidth, newHeight);
      }
      break;
    case RESIZE_BICUBIC:
      ScaleBicubic(out, pixels, x0 / 100, y0 / 100, x1 / 100, y1 / 100, sw, sh, width, height);
      break;
    case RESIZE_SUPERSAMPLE:
      ScaleSupersampled(out, pixels, x0, y0, x1, y1, sw, sh, newWidth, newHeight);
      break;
    default:
      written = ScaleLanczos(out, pixels, 0, 0, 0, 0, sw, sh, width, height);
      break;
  }
  if (!written) {
    if (!reuse) FreePixelBuffer(out);
    return -1;
  }
  size_t imageBytes = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
  if (reuse) {
    // A shrunk buffer still holds old pixels past the new image: the spare
    // row and pixel are zero in every block.
    std::memset(out + imageBytes, 0, static_cast<size_t>(width) * 4 + 4);
  } else {
    FreePixelBuffer(target->mPixels);
    target->mPixels = out;
    target->mHasAlpha = from->mHasAlpha;
  }
  target->mWidth = static_cast<int32_t>(width);
  target->mHeight = static_cast<int32_t>(height);
  PropagateDirtyRect(targetNode);
  return 0;
}

}  // namespace orv
