#include "layers/layer_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/wrap.h"
#include "layers/compositor.h"
#include "layers/kernels.h"
#include "layers/workers.h"
#include "platform/text.h"
#include "runtime/errors.h"
#include "runtime/tree.h"

namespace orv {

namespace {

constexpr uint32_t ERR_OUT_OF_MEMORY = 100010;

size_t Pitch(int64_t width) { return static_cast<size_t>(width) * 4; }

// Rows per band below which an image stays on one thread.
constexpr int32_t MIN_BAND_ROWS = 16;

bool HasPixels(const LayerRecord* r) { return r && r->mPixels && r->mWidth > 0 && r->mHeight > 0; }

uint8_t* PixelAt(const LayerRecord* r, int64_t x, int64_t y) {
  return r->mPixels + Pitch(r->mWidth) * static_cast<size_t>(y) + static_cast<size_t>(x) * 4;
}

// A private copy of a record's pixels, for an operation whose output layer
// is the same record as one of its inputs.
struct PixelCopy {
  std::vector<uint8_t> mBytes;
  LayerRecord mView;
  // A null record copies nothing.
  explicit PixelCopy(const LayerRecord* r) {
    mView.mPixels = nullptr;
    if (!HasPixels(r)) return;
    mView.mWidth = r->mWidth;
    mView.mHeight = r->mHeight;
    mBytes.assign(r->mPixels, r->mPixels + Pitch(r->mWidth) * static_cast<size_t>(r->mHeight));
    mView.mPixels = mBytes.data();
  }
  ~PixelCopy() { mView.mPixels = nullptr; }
};

// floor(a / b) for b != 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// The x in lo..hi for which 0 <= base + step x <= limit, narrowed in place.
void NarrowToInside(int64_t base, int64_t step, int64_t limit, int64_t& lo, int64_t& hi) {
  if (step == 0) {
    if (base < 0 || base > limit) hi = lo - 1;
    return;
  }
  if (step > 0) {
    lo = std::max(lo, CeilDiv(-base, step));
    hi = std::min(hi, FloorDiv(limit - base, step));
  } else {
    lo = std::max(lo, CeilDiv(limit - base, step));
    hi = std::min(hi, FloorDiv(-base, step));
  }
}

int64_t ReduceAngle(int64_t angle) {
  int64_t a = angle % 360;
  if (a < 0) a += 360;
  return a;
}

// The sampler of both modes; keep: pixels whose sample lies outside the
// source keep what the output held.
void RotateSample(uint8_t* out, const uint8_t* src, int32_t width, int32_t height, int64_t angle, bool keep) {
  const size_t pitch = Pitch(width);
  const int64_t a = ReduceAngle(angle);
  const int64_t w = width, h = height;
  if (a == 0) {
    std::memcpy(out, src, pitch * static_cast<size_t>(h));
    return;
  }
  if (a == 180) {
    for (int64_t y = 0; y < h; ++y) {
      const uint32_t* s = reinterpret_cast<const uint32_t*>(src + pitch * static_cast<size_t>(h - 1 - y));
      uint32_t* o = reinterpret_cast<uint32_t*>(out + pitch * static_cast<size_t>(y));
      for (int64_t x = 0; x < w; ++x) o[x] = s[w - 1 - x];
    }
    return;
  }
  if (a == 90 || a == 270) {
    // Turned about the image's centre point, as the half turn is, so that a
    // square image fills every row and column; pixels that no source pixel
    // reaches are cleared in both modes. With width + height odd the centre
    // lies half a pixel off the grid in both axes; rounding both doubled
    // coordinates down shifts the turned picture by that half pixel instead
    // of losing every pixel of it.
    const int64_t sign = a == 90 ? 1 : -1;
    for (int64_t y = 0; y < h; ++y) {
      uint32_t* o = reinterpret_cast<uint32_t*>(out + pitch * static_cast<size_t>(y));
      const int64_t dy2 = 2 * y + 1 - h;
      for (int64_t x = 0; x < w; ++x) {
        const int64_t dx2 = 2 * x + 1 - w;
        const int64_t sx = FloorDiv(-sign * dy2 + w - 1, 2);
        const int64_t sy = FloorDiv(sign * dx2 + h - 1, 2);
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) {
          o[x] = 0;
          continue;
        }
        o[x] = reinterpret_cast<const uint32_t*>(src + pitch * static_cast<size_t>(sy))[sx];
      }
    }
    return;
  }
  const double theta = static_cast<double>(a) * 3.1415926535 / 180;
  const int64_t c = static_cast<int64_t>(std::cos(theta) * 65536);
  const int64_t s = static_cast<int64_t>(std::sin(theta) * 65536);
  const int64_t cx = w / 2, cy = h / 2;
  const int64_t limitX = (w << 16) - 1, limitY = (h << 16) - 1;
  // Rows are independent: bands of them run on the workers.
  ForEachBand(0, height, MIN_BAND_ROWS, [&](int32_t first, int32_t end) {
    for (int64_t y = first; y < end; ++y) {
      // 16.16 source position of output (0, y); each step right adds (c, s).
      const int64_t fx = (cx << 16) - c * cx - s * (y - cy);
      const int64_t fy = (cy << 16) - s * cx + c * (y - cy);
      int64_t lo = 0, hi = w - 1;
      NarrowToInside(fx, c, limitX, lo, hi);
      NarrowToInside(fy, s, limitY, lo, hi);
      uint32_t* o = reinterpret_cast<uint32_t*>(out + pitch * static_cast<size_t>(y));
      if (lo > hi) {
        if (!keep) std::memset(o, 0, pitch);
        continue;
      }
      if (!keep) {
        std::memset(o, 0, static_cast<size_t>(lo) * 4);
        std::memset(o + hi + 1, 0, static_cast<size_t>(w - 1 - hi) * 4);
      }
      int64_t px = fx + c * lo, py = fy + s * lo;
      for (int64_t x = lo; x <= hi; ++x, px += c, py += s) {
        o[x] = reinterpret_cast<const uint32_t*>(src + pitch * static_cast<size_t>(py >> 16))[px >> 16];
      }
    }
  });
}

bool HasOverlap(const ClipResult& c) { return c.mWidth > 0 && c.mHeight > 0; }

// The overlap of placing source at (x, y) on target, by its case code. The
// output of a transition takes alpha whether or not anything lands on it.
ClipResult PlaceMarkingAlpha(LayerRecord* out, const LayerRecord* source, int64_t x, int64_t y) {
  out->mHasAlpha = 1;
  const int32_t code = ClipCaseCode(source->mWidth, source->mHeight, out->mWidth, out->mHeight, x, y);
  return ClipPlacement(out, source, code, x, y);
}

// Narrows the overlap c so that an image read at its source coordinates (a
// destination or rule image of another size) is read only inside itself;
// false when nothing is left.
bool NarrowToImageAtSource(ClipResult& c, const LayerRecord* image) {
  c.mWidth = std::min<int64_t>(c.mWidth, image->mWidth - c.mSourceX);
  c.mHeight = std::min<int64_t>(c.mHeight, image->mHeight - c.mSourceY);
  return c.mWidth > 0 && c.mHeight > 0;
}

void ShowTooLarge(int64_t width, int64_t height) {
  ShowMessageBox("", SjisText("ＣＧサイズが大きすぎます。X=%d, Y=%d"), width, height);
  ReportError(ERR_OUT_OF_MEMORY, 1);
}

// The equal/difference masks: keepEqual chooses which pixels keep the source.
int32_t MaskByEquality(NamedNode* source, NamedNode* destination, int64_t x, int64_t y, bool keepEqual) {
  LayerRecord* src = RecordOf(source);
  LayerRecord* dst = RecordOf(destination);
  if (!HasPixels(src) || !HasPixels(dst)) return 0;
  PixelCopy copy(src == dst ? src : nullptr);
  const LayerRecord* in = src == dst ? &copy.mView : src;
  const ClipResult c = PlaceMarkingAlpha(dst, in, x, y);
  if (!HasOverlap(c)) return 0;
  for (int64_t row = 0; row < c.mHeight; ++row) {
    const uint32_t* s = reinterpret_cast<const uint32_t*>(PixelAt(in, c.mSourceX, c.mSourceY + row));
    uint32_t* d = reinterpret_cast<uint32_t*>(PixelAt(dst, c.mTargetX, c.mTargetY + row));
    for (int64_t i = 0; i < c.mWidth; ++i) {
      const bool equal = d[i] == s[i];
      d[i] = equal == keepEqual ? s[i] : 0;
    }
  }
  PropagateDirtyRect(destination);
  return 0;
}

// Places the source columns and rows that fall inside the canvas at
// (left, top) on it.
void CopyRectClipped(uint8_t* canvas, int64_t canvasWidth, const LayerRecord* src, int64_t left, int64_t right,
                     int64_t top, int64_t bottom) {
  // In 128 bits: one margin may be far beyond the 64-bit range that the
  // other brings back.
  using Wide = __int128;
  const Wide w = src->mWidth, h = src->mHeight;
  const Wide sx0 = std::max<Wide>(-Wide{left}, 0), sx1 = std::min<Wide>(w - 1, w + right - 1);
  const Wide sy0 = std::max<Wide>(-Wide{top}, 0), sy1 = std::min<Wide>(h - 1, h + bottom - 1);
  if (sx0 > sx1 || sy0 > sy1) return;
  const int64_t cx = static_cast<int64_t>(sx0 + left);
  for (int64_t y = static_cast<int64_t>(sy0); y <= static_cast<int64_t>(sy1); ++y) {
    uint8_t* o = canvas + Pitch(canvasWidth) * static_cast<size_t>(static_cast<Wide>(y) + top) + static_cast<size_t>(cx) * 4;
    g_PixelKernels.mCopy(o, PixelAt(src, static_cast<int64_t>(sx0), y), Pitch(static_cast<int64_t>(sx1 - sx0 + 1)));
  }
}

}  // namespace

int32_t ClipCaseCode(int64_t sourceWidth, int64_t sourceHeight, int64_t targetWidth, int64_t targetHeight, int64_t x,
                     int64_t y) {
  int32_t code = 0;
  // Widths are a layer's: the positions are any script number, and a sum
  // with them could pass the number range.
  if (x > targetWidth - sourceWidth) code |= 8;
  if (y > targetHeight - sourceHeight) code |= 2;
  if (x < 0) code |= 4;
  if (y < 0) code |= 1;
  return code;
}

ClipResult ClipPlacement(const LayerRecord* target, const LayerRecord* source, int32_t caseCode, int64_t x,
                         int64_t y) {
  ClipResult c;
  const int64_t sw = source->mWidth, sh = source->mHeight, tw = target->mWidth, th = target->mHeight;
  switch (caseCode & 12) {
    case 0: c.mSourceX = 0, c.mTargetX = x, c.mWidth = sw; break;
    case 4: c.mSourceX = WrapNeg(x), c.mTargetX = 0, c.mWidth = x + sw; break;
    case 8: c.mSourceX = 0, c.mTargetX = x, c.mWidth = tw - x; break;
    default: c.mSourceX = WrapNeg(x), c.mTargetX = 0, c.mWidth = tw; break;
  }
  switch (caseCode & 3) {
    case 0: c.mSourceY = 0, c.mTargetY = y, c.mHeight = sh; break;
    case 1: c.mSourceY = WrapNeg(y), c.mTargetY = 0, c.mHeight = y + sh; break;
    case 2: c.mSourceY = 0, c.mTargetY = y, c.mHeight = th - y; break;
    default: c.mSourceY = WrapNeg(y), c.mTargetY = 0, c.mHeight = th; break;
  }
  return c;
}

void InstallLayerPixels(LayerRecord* record, PixelBuffer* pixels, int32_t width, int32_t height) {
  FreePixelBuffer(record->mPixels);
  record->mPixels = pixels;
  record->mWidth = width;
  record->mHeight = height;
}

PixelBuffer* NewResultBuffer(int64_t width, int64_t height) {
  if (width > MAX_LAYER_WIDTH) {
    ShowTooLarge(width, height);
    return nullptr;
  }
  if (width <= 0 || height <= 0 || height > INT32_MAX ||
      PixelBufferBytes(static_cast<int32_t>(width), static_cast<int32_t>(height)) > MAX_PIXEL_BUFFER_BYTES) {
    ReportError(ERR_OUT_OF_MEMORY, 1);
    return nullptr;
  }
  return ReallocPixelBuffer(nullptr, static_cast<int32_t>(width), static_cast<int32_t>(height), "");
}

void RotateSamplerClipped(uint8_t* out, const uint8_t* src, int32_t width, int32_t height, int64_t angle) {
  RotateSample(out, src, width, height, angle, false);
}

void RotateSamplerSpan(uint8_t* out, const uint8_t* src, int32_t width, int32_t height, int64_t angle) {
  RotateSample(out, src, width, height, angle, true);
}

int32_t RotateLayerImage(NamedNode* source, NamedNode* destination, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                         int64_t angle, int64_t layerCount, int32_t mode) {
  LayerRecord* src = RecordOf(source);
  NamedNode* targetNode = layerCount >= 1 ? destination : source;
  LayerRecord* target = RecordOf(targetNode);
  if (!HasPixels(src) || !target) return 0;
  const int32_t w = src->mWidth, h = src->mHeight;
  const bool keep = mode == ROTATE_SPAN;
  // A destination of the source's very shape is written straight into;
  // anything else (the source itself included) gets a fresh block.
  if (target != src && HasPixels(target) && target->mWidth == w && target->mHeight == h) {
    RotateSample(target->mPixels, src->mPixels, w, h, angle, keep);
  } else {
    PixelBuffer* out = NewResultBuffer(w, h);
    if (!out) return -1;
    RotateSample(out, src->mPixels, w, h, angle, keep);
    InstallLayerPixels(target, out, w, h);
  }
  PropagateDirtyRect(targetNode);
  target->mHasAlpha = (angle % 180 != 0) ? 1 : src->mHasAlpha;
  return 0;
}

namespace {

// The two placements with opacity: bothOpacity weighs the destination by its
// own opacity as well.
int32_t PlaceWithOpacity(NamedNode* source, NamedNode* destination, int64_t x, int64_t y, bool bothOpacity) {
  LayerRecord* src = RecordOf(source);
  LayerRecord* dst = RecordOf(destination);
  if (!HasPixels(src) || !HasPixels(dst)) return 0;
  // A transparent source changes nothing at all, not even the alpha flag.
  if (!bothOpacity && src->mOpacity == 0) return 0;
  PixelCopy copy(src == dst ? src : nullptr);
  const LayerRecord* in = src == dst ? &copy.mView : src;
  const ClipResult c = PlaceMarkingAlpha(dst, in, x, y);
  if (!HasOverlap(c)) return 0;
  for (int64_t row = 0; row < c.mHeight; ++row) {
    uint8_t* d = PixelAt(dst, c.mTargetX, c.mTargetY + row);
    const uint8_t* s = PixelAt(in, c.mSourceX, c.mSourceY + row);
    const size_t bytes = Pitch(c.mWidth);
    if (bothOpacity) {
      if (src->mOpacity == 256) {
        g_PixelKernels.mOverDestOpacity(d, s, dst->mOpacity, bytes);
      } else {
        g_PixelKernels.mOverTwoOpacity(d, s, dst->mOpacity, src->mOpacity, bytes);
      }
    } else if (src->mOpacity >= 256) {
      g_PixelKernels.mOver(d, s, bytes);
    } else {
      g_PixelKernels.mOverOpacity(d, s, src->mOpacity, bytes);
    }
  }
  PropagateDirtyRect(destination);
  return 0;
}

}  // namespace

int32_t BlendLayerOnto(NamedNode* source, NamedNode* destination, int64_t x, int64_t y) {
  return PlaceWithOpacity(source, destination, x, y, false);
}

int32_t BlendLayerBothOpacity(NamedNode* source, NamedNode* destination, int64_t x, int64_t y) {
  return PlaceWithOpacity(source, destination, x, y, true);
}

int32_t CrossfadeLayers(NamedNode* source, NamedNode* destination, NamedNode* second, int64_t x, int64_t y,
                        int64_t x1, int64_t y1, int32_t value, int64_t layerCount) {
  (void)x1, (void)y1, (void)layerCount;
  LayerRecord* src = RecordOf(source);
  LayerRecord* dst = RecordOf(destination);
  LayerRecord* out = RecordOf(second);
  if (!out || !src) return 0;
  ClipResult c = PlaceMarkingAlpha(out, src, x, y);
  if (!HasOverlap(c)) return 0;
  if (!HasPixels(out) || !HasPixels(src) || !HasPixels(dst) || !NarrowToImageAtSource(c, dst)) return 0;
  PixelCopy srcCopy(out == src ? src : nullptr);
  PixelCopy dstCopy(out == dst ? dst : nullptr);
  const LayerRecord* a = out == src ? &srcCopy.mView : src;
  const LayerRecord* b = out == dst ? &dstCopy.mView : dst;
  const int32_t weight = std::min(value, 255) + 1;
  ForEachBand(0, static_cast<int32_t>(c.mHeight), MIN_BAND_ROWS, [&](int32_t first, int32_t end) {
    for (int64_t row = first; row < end; ++row) {
      g_PixelKernels.mCrossfade(PixelAt(out, c.mTargetX, c.mTargetY + row),
                                PixelAt(a, c.mSourceX, c.mSourceY + row), PixelAt(b, c.mSourceX, c.mSourceY + row),
                                weight, Pitch(c.mWidth));
    }
  });
  PropagateDirtyRect(second);
  return 0;
}

void BuildRuleWeights(int32_t t, int32_t v) {
  for (int64_t i = 0; i < 256; ++i) {
    int64_t w;
    if (v == 256) {
      w = i < 256 - t ? 0 : 256;
    } else {
      const int64_t t64 = t, v64 = v;
      w = std::min<int64_t>(255, ((i * v64) >> 1) + t64 * (v64 >> 1) + t64 - 128 * v64) + 1;
      w = std::max<int64_t>(w, INT32_MIN);
    }
    g_MaskWeights[i] = static_cast<int32_t>(w);
  }
}

void BlendRuleRow(const uint8_t* source, const uint8_t* destination, const uint8_t* rule, uint8_t* out,
                  size_t bytes) {
  size_t i = 0;
#if defined(__SSE2__)
  // Two pixels at a time in 16-bit lanes; a weight of 1 or less copies the
  // destination, which the formula with weight 0 also gives. The product
  // w (d - s) needs 25 bits: its bits 8 to 23 (the shifted result, which
  // fits 16 bits) come from the low and high halves of the 16-bit multiply.
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= bytes; i += 8) {
    const int32_t w0 = g_MaskWeights[rule[i]], w1 = g_MaskWeights[rule[i + 4]];
    const __m128i w = _mm_set_epi16(static_cast<int16_t>(w1 > 1 ? w1 : 0), static_cast<int16_t>(w1 > 1 ? w1 : 0),
                                    static_cast<int16_t>(w1 > 1 ? w1 : 0), static_cast<int16_t>(w1 > 1 ? w1 : 0),
                                    static_cast<int16_t>(w0 > 1 ? w0 : 0), static_cast<int16_t>(w0 > 1 ? w0 : 0),
                                    static_cast<int16_t>(w0 > 1 ? w0 : 0), static_cast<int16_t>(w0 > 1 ? w0 : 0));
    const __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(destination + i)), zero);
    const __m128i sv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + i)), zero);
    const __m128i diff = _mm_sub_epi16(d, sv);
    const __m128i lo = _mm_mullo_epi16(diff, w), hi = _mm_mulhi_epi16(diff, w);
    const __m128i shifted = _mm_or_si128(_mm_srli_epi16(lo, 8), _mm_slli_epi16(hi, 8));
    const __m128i result = _mm_sub_epi16(d, shifted);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(result, result));
  }
#endif
  for (; i + 4 <= bytes; i += 4) {
    const int32_t w = g_MaskWeights[rule[i]];
    if (w > 1) {
      for (int k = 0; k < 4; ++k) {
        const int32_t d = destination[i + k], s = source[i + k];
        out[i + k] = static_cast<uint8_t>(d - ((w * (d - s)) >> 8));
      }
    } else {
      std::memcpy(out + i, destination + i, 4);
    }
  }
}

int32_t RuleMaskTransition(NamedNode* source, NamedNode* destination, NamedNode* second, NamedNode* third, int64_t x,
                           int64_t y, int64_t x1, int64_t y1, int32_t value, int32_t vagueness, int64_t layerCount) {
  (void)x1, (void)y1, (void)layerCount;
  LayerRecord* src = RecordOf(source);
  LayerRecord* dst = RecordOf(destination);
  LayerRecord* rule = RecordOf(second);
  LayerRecord* out = RecordOf(third);
  if (!out || !src) return 0;
  ClipResult c = PlaceMarkingAlpha(out, src, x, y);
  if (!HasOverlap(c)) return 0;
  const int32_t e = std::clamp(value, 0, 255);
  const int32_t t = 256 - e;
  if (!HasPixels(out) || !HasPixels(src)) return 0;
  PixelCopy srcCopy(out == src ? src : nullptr);
  PixelCopy dstCopy(out == dst && dst ? dst : nullptr);
  PixelCopy ruleCopy(out == rule && rule ? rule : nullptr);
  const LayerRecord* a = out == src ? &srcCopy.mView : src;
  const LayerRecord* b = out == dst ? &dstCopy.mView : dst;
  const LayerRecord* r = out == rule ? &ruleCopy.mView : rule;
  if (e != 0) {
    if (!HasPixels(b) || !NarrowToImageAtSource(c, b)) return 0;
    if (t > 1 && (!HasPixels(r) || !NarrowToImageAtSource(c, r))) return 0;
  }
  if (e > 0 && t > 1) BuildRuleWeights(t, vagueness);
  ForEachBand(0, static_cast<int32_t>(c.mHeight), MIN_BAND_ROWS, [&](int32_t first, int32_t end) {
    for (int64_t row = first; row < end; ++row) {
      uint8_t* o = PixelAt(out, c.mTargetX, c.mTargetY + row);
      const size_t bytes = Pitch(c.mWidth);
      if (e == 0) {
        g_PixelKernels.mCopy(o, PixelAt(a, c.mSourceX, c.mSourceY + row), bytes);
      } else if (t <= 1) {
        g_PixelKernels.mCopy(o, PixelAt(b, c.mSourceX, c.mSourceY + row), bytes);
      } else {
        BlendRuleRow(PixelAt(a, c.mSourceX, c.mSourceY + row), PixelAt(b, c.mSourceX, c.mSourceY + row),
                     PixelAt(r, c.mSourceX, c.mSourceY + row), o, bytes);
      }
    }
  });
  PropagateDirtyRect(third);
  return 0;
}

int32_t KeepDifferingPixels(NamedNode* source, NamedNode* destination, int64_t x, int64_t y) {
  return MaskByEquality(source, destination, x, y, false);
}

int32_t KeepEqualPixels(NamedNode* source, NamedNode* destination, int64_t x, int64_t y) {
  return MaskByEquality(source, destination, x, y, true);
}

int32_t TrimLayerToAlpha(NamedNode* source, NamedNode* destination, int64_t layerCount, int32_t flags) {
  LayerRecord* src = RecordOf(source);
  NamedNode* targetNode = layerCount >= 1 ? destination : source;
  LayerRecord* target = RecordOf(targetNode);
  if (!HasPixels(src) || !target) return 0;
  PropagateDirtyRect(targetNode);
  const int64_t w = src->mWidth, h = src->mHeight;
  int64_t top = -1, bottom = -1, left = w, right = -1;
  for (int64_t yy = 0; yy < h; ++yy) {
    const uint8_t* p = PixelAt(src, 0, yy);
    for (int64_t xx = 0; xx < w; ++xx, p += 4) {
      if (p[3] == 0) continue;
      if (top < 0) top = yy;
      bottom = yy;
      left = std::min(left, xx);
      right = std::max(right, xx);
    }
  }
  // An image without any visible pixel has no sides to trim to: it stays
  // whole.
  if (top < 0) flags = 0;
  if (!(flags & 8)) top = 0;
  if (!(flags & 4)) bottom = h - 1;
  if (!(flags & 2)) left = 0;
  if (!(flags & 1)) right = w - 1;
  const int64_t nw = right - left + 1, nh = bottom - top + 1;
  const uint8_t hasAlpha = src->mHasAlpha;
  uint8_t* buffer = nullptr;
  const bool reuse = target != src && HasPixels(target) && target->mWidth == nw && target->mHeight == nh;
  if (reuse) {
    buffer = target->mPixels;
  } else {
    buffer = NewResultBuffer(nw, nh);
    if (!buffer) return -1;
  }
  target->mHasAlpha = hasAlpha;
  for (int64_t yy = top; yy <= bottom; ++yy)
    g_PixelKernels.mCopy(buffer + Pitch(nw) * static_cast<size_t>(yy - top), PixelAt(src, left, yy), Pitch(nw));
  if (!reuse) InstallLayerPixels(target, buffer, static_cast<int32_t>(nw), static_cast<int32_t>(nh));
  PropagateDirtyRect(targetNode);
  return 0;
}

int32_t ResizeLayerCanvas(NamedNode* source, NamedNode* destination, int64_t layerCount, int64_t left, int64_t right,
                          int64_t top, int64_t bottom) {
  LayerRecord* src = RecordOf(source);
  NamedNode* targetNode = layerCount >= 1 ? destination : source;
  LayerRecord* target = RecordOf(targetNode);
  if (!HasPixels(src) || !target) return 0;
  PropagateDirtyRect(targetNode);
  // Sizes in 128 bits: margins are any 64-bit numbers.
  const __int128 nw128 = static_cast<__int128>(left) + right + src->mWidth;
  const __int128 nh128 = static_cast<__int128>(top) + bottom + src->mHeight;
  if (nw128 <= 0 || nh128 <= 0) {
    ShowMessageBox("", SjisText("リサイズ後のサイズが不正です。"));
    return -1;
  }
  if (nw128 > MAX_LAYER_WIDTH) {
    ShowTooLarge(static_cast<int64_t>(std::min<__int128>(nw128, INT64_MAX)),
                 static_cast<int64_t>(std::min<__int128>(nh128, INT64_MAX)));
    return -1;
  }
  const int64_t nw = static_cast<int64_t>(nw128);
  const int64_t nh = static_cast<int64_t>(std::min<__int128>(nh128, INT64_MAX));
  PixelBuffer* canvas = NewResultBuffer(nw, nh);
  if (!canvas) return -1;
  for (int64_t yy = 0; yy < nh; ++yy) g_PixelKernels.mColorFill(canvas + Pitch(nw) * static_cast<size_t>(yy), Pitch(nw), g_KeyColor);
  const uint8_t hasAlpha = (left <= 0 && right <= 0 && top <= 0 && bottom <= 0) ? src->mHasAlpha : 1;
  CopyRectClipped(canvas, nw, src, left, right, top, bottom);
  target->mHasAlpha = hasAlpha;
  InstallLayerPixels(target, canvas, static_cast<int32_t>(nw), static_cast<int32_t>(nh));
  PropagateDirtyRect(targetNode);
  return 0;
}

}  // namespace orv
