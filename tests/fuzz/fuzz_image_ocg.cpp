// The OCG decoder over arbitrary bytes, on the one-worker path and on the
// two-worker inflate job (run in order on the calling thread).
#include <cstddef>
#include <cstdint>

#include "fuzz_image_common.h"
#include "layers/workers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv::g_WorkerCount = static_cast<int8_t>((size & 1) ? 2 : 1);
  orv::fuzz::DecodeIntoLayer([&](orv::LayerRecord* layer) { orv::DecodeOcgBytes(layer, data, size, "fuzz"); });
  return 0;
}
