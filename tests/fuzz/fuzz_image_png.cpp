// The PNG glue (read callback, transforms, jump point) over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_image_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv::fuzz::DecodeIntoLayer([&](orv::LayerRecord* layer) { orv::DecodePngBytes(layer, data, size, "fuzz"); });
  return 0;
}
