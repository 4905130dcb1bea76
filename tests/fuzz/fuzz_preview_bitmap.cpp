// The screen saver's stored preview bitmap over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "shell/screensaver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv::ScreenSaverPreview preview;
  orv::DecodeScreenSaverBitmap(std::span<const uint8_t>(data, size), &preview);
  return 0;
}
