// Blend modes: one 256 x 256 look-up table per mode and the row kernels that
// apply a mode at an opacity, by the source alpha, through a mask, and through
// a mask by the source alpha. The common modes at full opacity go to the
// vectorised row kernels; the rest look up every byte.
#include "layers/blend.h"

#include <cmath>
#include <utility>

#include "common/engine_state.h"
#include "layers/compositor.h"

namespace orv {

uint8_t g_BlendTables[BLEND_MODE_COUNT][65536];
uint16_t g_OverWeights[256][256];
RowOpacityKernel g_BlendByOpacity[BLEND_KERNEL_SLOTS];
RowOpacityKernel g_BlendByAlpha[BLEND_KERNEL_SLOTS];
MaskKernel g_BlendByMask[BLEND_KERNEL_SLOTS];
MaskKernel g_BlendByMaskAlpha[BLEND_KERNEL_SLOTS];

namespace {

bool s_TablesBuilt = false;

inline int32_t ClampWeight(int32_t v) { return v < 0 ? 0 : (v > 256 ? 256 : v); }
inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int32_t MaskWeightOf(uint8_t maskByte) {
  int32_t w = g_MaskWeights[maskByte];
  return w > 256 ? 256 : w;
}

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
// Table kernels of mode M.

template <int M>
inline const uint8_t* TableRow(int32_t s) {
  return g_BlendTables[M] + (s << 8);
}

template <int M>
void TableFull(uint8_t* dst, const uint8_t* src, int32_t, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) dst[i] = TableRow<M>(src[i])[dst[i]];
}

template <int M>
void TableOpacity(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  for (size_t i = 0; i < bytes; ++i) {
    int32_t d = dst[i];
    dst[i] = static_cast<uint8_t>(d + (((TableRow<M>(src[i])[d] - d) * o) >> 8));
  }
}

template <int M>
inline void TableWeightedPixel(uint8_t* d, const uint8_t* s, int32_t w, int shift) {
  for (int c = 0; c < 3; ++c) {
    int32_t v = d[c];
    d[c] = static_cast<uint8_t>(v + (((TableRow<M>(s[c])[v] - v) * w) >> shift));
  }
}

template <int M>
void TableAlpha(uint8_t* dst, const uint8_t* src, int32_t, size_t bytes) {
  for (size_t i = 0; i + 4 <= bytes; i += 4) TableWeightedPixel<M>(dst + i, src + i, src[i + 3] + 1, 8);
}

template <int M>
void TableAlphaOpacity(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes) {
  int32_t o = ClampWeight(opacity);
  for (size_t i = 0; i + 4 <= bytes; i += 4)
    TableWeightedPixel<M>(dst + i, src + i, (o * src[i + 3] + o) >> 8, 8);
}

template <int M>
void TableMask(uint8_t* dst, const uint8_t* src, const uint8_t* mask, int32_t, int32_t, size_t bytes) {
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    int32_t w = MaskWeightOf(mask[i]);
    if (w > 1) TableWeightedPixel<M>(dst + i, src + i, w, 8);
  }
}

template <int M>
void TableMaskAlpha(uint8_t* dst, const uint8_t* src, const uint8_t* mask, int32_t, int32_t, size_t bytes) {
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    int32_t w = MaskWeightOf(mask[i]);
    if (w > 1) TableWeightedPixel<M>(dst + i, src + i, w * (src[i + 3] + 1), 16);
  }
}

// BLEND_NORMAL's own mask kernels: below full opacity, and by the source alpha
// (weighted by sA, not sA + 1).
void NormalMask(uint8_t* dst, const uint8_t* src, const uint8_t* mask, int32_t, int32_t, size_t bytes) {
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    int32_t w = MaskWeightOf(mask[i]);
    if (w <= 1) continue;
    for (int c = 0; c < 3; ++c) dst[i + c] = static_cast<uint8_t>(dst[i + c] + (((src[i + c] - dst[i + c]) * w) >> 8));
  }
}

void NormalMaskAlpha(uint8_t* dst, const uint8_t* src, const uint8_t* mask, int32_t, int32_t, size_t bytes) {
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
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

}  // namespace

void InitBlendTables() {
  if (s_TablesBuilt) return;
  FillKernelTables();
  for (int a = 0; a < 256; ++a)
    for (int s = 0; s < 256; ++s) g_OverWeights[a][s] = static_cast<uint16_t>(a == 0 ? 0 : (256 * s) / a);
  for (int mode = 0; mode < BLEND_MODE_COUNT; ++mode)
    for (int s = 0; s < 256; ++s)
      for (int d = 0; d < 256; ++d) g_BlendTables[mode][(s << 8) | d] = static_cast<uint8_t>(BlendValue(mode, s, d));
  s_TablesBuilt = true;
}

int32_t BlendModeIndex(uint8_t blendMode) { return blendMode < BLEND_MODE_COUNT ? static_cast<int32_t>(blendMode) : 0; }

RowOpacityKernel PickBlendByOpacity(uint8_t blendMode, int32_t opacity) {
  return g_BlendByOpacity[2 * BlendModeIndex(blendMode) + (ClampWeight(opacity) >> 8)];
}
RowOpacityKernel PickBlendByAlpha(uint8_t blendMode, int32_t opacity) {
  return g_BlendByAlpha[2 * BlendModeIndex(blendMode) + (ClampWeight(opacity) >> 8)];
}
MaskKernel PickBlendByMask(uint8_t blendMode, int32_t opacity) {
  return g_BlendByMask[2 * BlendModeIndex(blendMode) + (ClampWeight(opacity) >> 8)];
}
MaskKernel PickBlendByMaskAlpha(uint8_t blendMode) { return g_BlendByMaskAlpha[2 * BlendModeIndex(blendMode)]; }

}  // namespace orv
