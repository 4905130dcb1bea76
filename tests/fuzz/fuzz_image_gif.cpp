// The GIF decoder (blocks, LZW, frame table) over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_image_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv::fuzz::DecodeIntoLayer([&](orv::LayerRecord* layer) { orv::DecodeGifBytes(layer, data, size, "fuzz"); });
  return 0;
}
