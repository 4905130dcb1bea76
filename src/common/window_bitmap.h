#pragma once
#include <cstdint>

namespace orv {

// Header for drawing a window's picture (32 bits per pixel, one plane, no
// compression); presentation sets width and height before every blit, a
// negative height meaning top-down rows.
struct WindowBitmapHeader {
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  uint16_t mPlanes = 1;
  uint16_t mBitCount = 32;
};

}  // namespace orv
