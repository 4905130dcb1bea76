#pragma once
// Small per-pixel helpers the blend modes and the row kernels share. Inline:
// they sit inside the innermost loops.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "layers/compositor.h"

namespace orv {

// An opacity or weight taken as the nearest of 0..256.
constexpr int32_t ClampWeight(int32_t v) { return v < 0 ? 0 : (v > 256 ? 256 : v); }
// A channel value taken as the nearest of 0..255.
constexpr int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// The weight of a mask byte. Weights above full strength cannot come from the
// weight builder; taking them as full keeps the arithmetic inside 16 bits.
inline int32_t MaskWeightOf(uint8_t maskByte) {
  int32_t w = g_MaskWeights[maskByte];
  return w > 256 ? 256 : w;
}

#if defined(__SSE2__)
// floor(x / 255) in each 16-bit word for 0 <= x <= 65,025:
// (x + 1 + (x >> 8)) >> 8.
inline __m128i DivideBy255(__m128i x) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
}
#endif

}  // namespace orv
