#pragma once
// The image filters of the layer processing command, over 32-bit pixels
// stored B, G, R, A. Integer arithmetic throughout, except the angle tables
// of the waves and the swirl.
#include <cstdint>

namespace orv {

// Effect kinds: the first argument of ApplyLayerEffect.
constexpr uint8_t EFFECT_BRIGHTNESS = 1;
constexpr uint8_t EFFECT_BLUR = 2;
constexpr uint8_t EFFECT_BLUR_HORIZONTAL = 3;
constexpr uint8_t EFFECT_BLUR_VERTICAL = 4;
constexpr uint8_t EFFECT_BLUR_RUNNING = 5;
constexpr uint8_t EFFECT_SHADOW = 6;
constexpr uint8_t EFFECT_SHADOW_RUNNING = 7;
constexpr uint8_t EFFECT_COPY_ALL = 8;
constexpr uint8_t EFFECT_COPY = 9;
constexpr uint8_t EFFECT_NOISE = 10;
constexpr uint8_t EFFECT_MIRROR = 11;
constexpr uint8_t EFFECT_COLOR_BALANCE = 12;
constexpr uint8_t EFFECT_THRESHOLD = 19;
constexpr uint8_t EFFECT_MOSAIC = 20;
constexpr uint8_t EFFECT_WAVE_HORIZONTAL = 21;
constexpr uint8_t EFFECT_WAVE_VERTICAL = 22;
constexpr uint8_t EFFECT_WAVE = 23;
constexpr uint8_t EFFECT_FILL = 24;
constexpr uint8_t EFFECT_NEGATIVE = 27;
constexpr uint8_t EFFECT_SATURATION = 29;
constexpr uint8_t EFFECT_FLIP = 37;
constexpr uint8_t EFFECT_SEPIA = 38;
constexpr uint8_t EFFECT_SWIRL = 39;

// The parameter set every filter takes (some ignore parts of it).
//
// - mSource: pitch mSourceWidth x 4. The rectangle x0..x1, y0..y1 is
//   inclusive and lies inside the image (x0 <= x1, y0 <= y1).
// - mOutput: the rectangle's size (rw x rh, pitch rw x 4) for every kind but
//   threshold and fill, whose output has the source's size; source pixel
//   (x, y) of the rectangle gives output pixel (x - x0, y - y0). Threshold
//   and fill take a null output to work on the source itself.
// - Output and source never overlap.
struct FilterParams {
  uint8_t* mOutput = nullptr;
  uint8_t* mSource = nullptr;
  int32_t mX0 = 0;
  int32_t mY0 = 0;
  int32_t mX1 = 0;
  int32_t mY1 = 0;
  int32_t mSourceWidth = 0;
  int32_t mSourceHeight = 0;
  int32_t mLevel = 0;     // argument 9 of command 2
  int32_t mSecond = 0;    // argument 10 (the wave's phase)
  uint8_t mHasAlpha = 0;  // the source's mHasAlpha (the blurs)
  uint8_t mSubMode = 0;   // the fill's 1, 2 or 3

  int32_t RectWidth() const { return mX1 - mX0 + 1; }
  int32_t RectHeight() const { return mY1 - mY0 + 1; }
};

// Colour filters: the output alpha is the alpha of the source pixel.
void FilterBrightness(const FilterParams& p);      // 128 neutral
void FilterColorBalance(const FilterParams& p);    // 0xRRGGBB, 0x80 neutral per channel
void FilterNegative(const FilterParams& p);
void FilterSaturation(const FilterParams& p);      // 128 neutral, never clips
void FilterSepia(const FilterParams& p);

// Box blurs with the radius max(level, 1), their windows clamped to the
// rectangle. FilterBoxBlur sums each window afresh; the others keep running
// sums, so their cost does not grow with the radius. FilterBoxBlur and
// FilterBlurRunning give the same image, as do the two shadows.
void FilterBoxBlur(const FilterParams& p);
void FilterBlurRunning(const FilterParams& p);
void FilterBlurHorizontal(const FilterParams& p);
void FilterBlurVertical(const FilterParams& p);
// B = G = R = 0, alpha the two-pass blur of the source's alpha.
void FilterShadow(const FilterParams& p);
void FilterShadowRunning(const FilterParams& p);

// The rectangle, unchanged.
void CopyRect(const FilterParams& p);
// level / 2 passes of 2 x 2 block shuffles of B, G and R; alpha stays.
void FilterNoise(const FilterParams& p);
void FilterMirror(const FilterParams& p);
void FilterFlip(const FilterParams& p);
void FilterThreshold(const FilterParams& p);
// Cells of level pixels aligned to the image centre.
void FilterMosaic(const FilterParams& p);
// type 1 horizontal, 2 vertical, 3 both.
void FilterWave(const FilterParams& p, int32_t type);
// The rectangle filled per sub-mode; returns the mHasAlpha verdict (0 or 1)
// for the layer that receives the pixels, or -1 when it stays as it was.
int32_t FillRect(const FilterParams& p);
// Angle at the centre in tenths of a degree.
void FilterSwirl(const FilterParams& p);

// The noise filter's pseudo-random numbers (0..32767), seedable so that
// tests and replays see one pattern. The engine reset seeds it with 1.
void SeedNoiseRandom(uint32_t seed);
int32_t NextNoiseRandom();
// The noise block permutations: for the block positions top-left,
// top-right, bottom-left, bottom-right, the pixel (0..3, same order) each
// takes from the block as it was.
extern const uint8_t g_NoisePermutations[24][4];

}  // namespace orv
