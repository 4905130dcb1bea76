#pragma once
#include <cstddef>
#include <cstdint>

namespace orv {

// Processor features found by ProbeCpuFeatures (0 or 1 each). Only the SSE and
// SSE2 bytes choose anything.
struct CpuFeatures {
  uint8_t mMmx = 0;
  uint8_t m3dNow = 0;
  uint8_t m3dNowExt = 0;
  uint8_t mSse = 0;
  uint8_t mSse2 = 0;
  uint8_t mSse3 = 0;
  uint8_t mSsse3 = 0;
  uint8_t mSse41 = 0;
  uint8_t mSse42 = 0;
  uint8_t mSse4a = 0;
  uint8_t mXop = 0;
};
extern CpuFeatures g_CpuFeatures;

// Row kernels over 32-bit pixels stored B, G, R, A. Byte counts of the pixel
// kernels are multiples of 4; a kernel changes only its destination run.
// Opacities and weights run 0..256; values outside are taken as the nearest
// end. Runs are worked in groups of two pixels; an odd last pixel takes the
// single-pixel formula, which rounds differently in several kernels.
using ZeroFillKernel = void (*)(uint8_t* dst, size_t bytes);
using ByteFillKernel = void (*)(uint8_t* dst, size_t bytes, uint8_t value);
using ColorFillKernel = void (*)(uint8_t* dst, size_t bytes, uint32_t color);
using RowKernel = void (*)(uint8_t* dst, const uint8_t* src, size_t bytes);
using RowOpacityKernel = void (*)(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t bytes);
// The mask kernels take their weights from g_MaskWeights (indexed by the B
// byte of each mask pixel); threshold and vagueness only complete the common
// argument list.
using MaskKernel = void (*)(uint8_t* dst, const uint8_t* src, const uint8_t* mask, int32_t threshold,
                            int32_t vagueness, size_t bytes);
using CrossfadeKernel = void (*)(uint8_t* out, const uint8_t* first, const uint8_t* second, int32_t weight,
                                 size_t bytes);
// Each output pixel i is made from source pixels 2i and 2i + 1 of the row and
// of the row srcPitch pixels below.
using HalveKernel = void (*)(uint8_t* dst, const uint8_t* src, size_t srcPitch, size_t outPixels);
using OverTwoOpacityKernel = void (*)(uint8_t* dst, const uint8_t* src, int32_t dstOpacity, int32_t srcOpacity,
                                      size_t bytes);

// g_PixelKernels: the 26 row-kernel slots, in slot order.
struct PixelKernelTable {
  ZeroFillKernel mZeroFill;                // 0  KERNEL_ZERO_FILL
  ByteFillKernel mByteFill;                // 1  KERNEL_BYTE_FILL
  ColorFillKernel mColorFill;              // 2  KERNEL_COLOR_FILL
  RowKernel mCopy;                         // 3  KERNEL_COPY
  RowOpacityKernel mLerp;                  // 4  KERNEL_LERP
  RowKernel mAlphaBlend;                   // 5  KERNEL_ALPHA_BLEND
  RowOpacityKernel mAlphaBlendOpacity;     // 6  KERNEL_ALPHA_BLEND_OPACITY
  MaskKernel mMaskBlend;                   // 7  KERNEL_MASK_BLEND
  CrossfadeKernel mCrossfade;              // 8  KERNEL_CROSSFADE
  RowKernel mAdd;                          // 9  KERNEL_ADD
  RowOpacityKernel mAddOpacity;            // 10 KERNEL_ADD_OPACITY
  RowOpacityKernel mAddAlpha;              // 11 KERNEL_ADD_ALPHA (opacity not used)
  RowOpacityKernel mAddAlphaOpacity;       // 12 KERNEL_ADD_ALPHA_OPACITY
  RowKernel mSubtract;                     // 13 KERNEL_SUBTRACT
  RowKernel mMultiply;                     // 14 KERNEL_MULTIPLY
  RowKernel mScreen;                       // 15 KERNEL_SCREEN
  RowOpacityKernel mScreenOpacity;         // 16 KERNEL_SCREEN_OPACITY
  RowKernel mLighten;                      // 17 KERNEL_LIGHTEN
  RowKernel mDarken;                       // 18 KERNEL_DARKEN
  RowKernel mLinearBurn;                   // 19 KERNEL_LINEAR_BURN
  RowKernel mLinearLight;                  // 20 KERNEL_LINEAR_LIGHT
  HalveKernel mHalve2x2;                   // 21 KERNEL_HALVE_2X2
  RowKernel mOver;                         // 22 KERNEL_OVER
  RowOpacityKernel mOverOpacity;           // 23 KERNEL_OVER_OPACITY
  RowOpacityKernel mOverDestOpacity;       // 24 KERNEL_OVER_DEST_OPACITY
  OverTwoOpacityKernel mOverTwoOpacity;    // 25 KERNEL_OVER_TWO_OPACITY
};
constexpr int PIXEL_KERNEL_SLOTS = 26;

// The kernel sets: 1 is the MMX set, 2 the SSE set, 3 installs exactly the
// kernels of set 2. The sets differ in the rounding of slots 4, 5, 6, 8, 11,
// 12 and 21.
constexpr int KERNEL_SET_MMX = 1;
constexpr int KERNEL_SET_SSE = 2;
constexpr int KERNEL_SET_SSE2 = 3;

// The installed kernels; usable before SelectPixelKernels (they start as set 1).
extern PixelKernelTable g_PixelKernels;
extern int32_t g_PixelKernelSet;

void ProbeCpuFeatures();
// The set for the given features and the launcher switches of slots 2 and 3.
int32_t ChoosePixelKernelSet(const CpuFeatures& features, bool sseAllowed, bool sse2Allowed);
// Start-up: probe, choose by the launcher settings, install.
void SelectPixelKernels();
// Installs the kernels of a set (1, 2 or 3; others give set 1).
void InstallPixelKernelSet(int32_t set);
// The kernels of a set as installed on this machine (vectorised where the
// processor allows), and the plain per-byte form of the same arithmetic.
const PixelKernelTable& GetPixelKernelSet(int32_t set);
const PixelKernelTable& GetPortablePixelKernelSet(int32_t set);
// The kernels of a set in one instruction form, for comparing and measuring
// the forms; null when this build or this processor lacks it. AVX2 covers the
// lerp and the alpha blends (slots 4, 5 and 6) and takes the SSE2 kernels
// elsewhere.
enum class KernelIsa { PORTABLE, SSE2, AVX2 };
const PixelKernelTable* FindPixelKernelSet(int32_t set, KernelIsa isa);
// This build and this processor can run the AVX2 forms of the kernels.
bool Avx2Usable();

// Heap memory filled with zeros; null on failure, without a report. Release
// with std::free.
void* AllocZeroed(size_t bytes);

}  // namespace orv
