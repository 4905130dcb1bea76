#pragma once
// Shared by the image decoder fuzz targets: one stand-alone layer per input,
// message boxes answered without a window, and the report logs kept small.
#include <cstdlib>

#include "common/engine_state.h"
#include "layers/image_decode.h"
#include "layers/layer_record.h"
#include "runtime/errors.h"

namespace orv::fuzz {

// Runs decode over a fresh layer and checks that what it leaves is sound: a
// buffer that covers the layer's size, or no buffer.
template <typename Decode>
void DecodeIntoLayer(Decode decode) {
  static bool s_ready = false;
  static unsigned s_count = 0;
  if (!s_ready) {
    setenv("ORVANE_TEST", "1", 1);  // boxes are answered and recorded, never shown
    s_ready = true;
  }
  if (++s_count % 256 == 0) ResetEngineForTest();
  LayerRecord layer;
  decode(&layer);
  if (layer.mPixels && layer.mWidth > 0 && layer.mHeight > 0) {
    // Touch the last byte of the image: the sanitizer checks the buffer size.
    volatile uint8_t last = layer.mPixels[static_cast<size_t>(layer.mWidth) * 4 * layer.mHeight - 1];
    (void)last;
  }
  FreePixelBuffer(layer.mPixels);
  FreeGifFrameTable(static_cast<GifFrameTable*>(layer.mGifFrames));
  ClearErrorReportLog();
}

}  // namespace orv::fuzz
