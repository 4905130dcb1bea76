#pragma once
#include <cstdint>

#include "layers/kernels.h"

namespace orv {

// The mBlendMode byte of a layer (also the GPU drawing mode).
enum BlendMode : uint8_t {
  BLEND_NORMAL = 0,
  BLEND_ADD = 1,
  BLEND_SUBTRACT = 2,
  BLEND_MULTIPLY = 3,
  BLEND_DIVIDE = 4,
  BLEND_SCREEN = 5,
  BLEND_LIGHTEN = 6,
  BLEND_DARKEN = 7,
  BLEND_DIFFERENCE = 8,
  BLEND_EXCLUSION = 9,
  BLEND_OVERLAY = 10,
  BLEND_COLOR_DODGE = 11,
  BLEND_COLOR_BURN = 12,
  BLEND_LINEAR_BURN = 13,
  BLEND_HARD_LIGHT = 14,
  BLEND_SOFT_LIGHT = 15,
  BLEND_VIVID_LIGHT = 16,
  BLEND_LINEAR_LIGHT = 17,
  BLEND_PIN_LIGHT = 18,
};
constexpr int BLEND_MODE_COUNT = 19;
constexpr int BLEND_KERNEL_SLOTS = 40;

// Look-up tables of the modes, T[s][d] at [mode][s * 256 + d] (s the source
// byte, d the destination byte). Row 0 (normal) holds T[s][d] = s.
extern uint8_t g_BlendTables[BLEND_MODE_COUNT][65536];

// floor(256 x s / a) for a = 1..255, 0 for a = 0: the colour weights of the
// "over" kernels. Reaches 65,280.
extern uint16_t g_OverWeights[256][256];

// Kernel tables: the entry of mode m is slot 2m + 1 at full opacity and 2m
// below it (g_BlendByMaskAlpha uses only the even slots). Slots 38 and 39 and
// the odd slots of g_BlendByMaskAlpha stay empty; use the pickers below,
// which never reach them.
extern RowOpacityKernel g_BlendByOpacity[BLEND_KERNEL_SLOTS];
extern RowOpacityKernel g_BlendByAlpha[BLEND_KERNEL_SLOTS];
extern MaskKernel g_BlendByMask[BLEND_KERNEL_SLOTS];
extern MaskKernel g_BlendByMaskAlpha[BLEND_KERNEL_SLOTS];

// Fills the look-up tables, g_OverWeights and the kernel tables; later calls
// do nothing.
void InitBlendTables();
// Fills g_OverWeights and the kernel tables only: each mode's look-up table
// is then built when a picker below first hands out a kernel of that mode.
void InitBlendKernels();

// The kernel for a layer's blend byte and opacity. A blend byte of 19 or more
// blends as BLEND_NORMAL; the opacity chooses the slot as if clamped to
// 0..256.
int32_t BlendModeIndex(uint8_t blendMode);
RowOpacityKernel PickBlendByOpacity(uint8_t blendMode, int32_t opacity);
RowOpacityKernel PickBlendByAlpha(uint8_t blendMode, int32_t opacity);
MaskKernel PickBlendByMask(uint8_t blendMode, int32_t opacity);
MaskKernel PickBlendByMaskAlpha(uint8_t blendMode);
// Chooses the widest instruction form of the vectorised blend kernels (SSE2,
// or AVX2 for the normal and multiply modes by alpha and through a mask by
// alpha), for comparing the forms; false when this build or this processor
// lacks it. Start-up takes AVX2 where the processor has it.
bool UseBlendKernelIsa(KernelIsa isa);

}  // namespace orv
