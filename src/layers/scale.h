#pragma once
#include <cstdint>

namespace orv {

// Scalers over 32-bit BGRA pixels (all four bytes alike). Each takes the
// output pixels, the source pixels, the source rectangle x0, y0, x1, y1
// (inclusive, not clamped), the source size and the output size. The
// nearest scaler works in whole pixels; the bilinear ones take the rectangle
// and the output size in 1/100 pixel (the output then has size / 100 pixels
// per axis). Output rows are packed at output width x 4 bytes.
void ScaleNearest(uint8_t* out, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                  int32_t srcWidth, int32_t srcHeight, int64_t outWidth, int64_t outHeight);
void ScaleBilinear(uint8_t* out, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                   int32_t srcWidth, int32_t srcHeight, int64_t outWidth, int64_t outHeight);
void ScaleBilinearThreaded(uint8_t* out, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                           int32_t srcWidth, int32_t srcHeight, int64_t outWidth, int64_t outHeight);

}  // namespace orv
