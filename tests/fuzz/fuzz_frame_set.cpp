// The frame-set loader over arbitrary bytes: the file's checks and
// unscrambling, then the first, second and last frames drawn through the
// kept decompressor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_image_common.h"
#include "layers/frame_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv::fuzz::DecodeIntoLayer([&](orv::LayerRecord* layer) {
    // Exactly the file, as the file search hands it over, so that reading one
    // byte past the end is seen.
    auto* bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!bytes) return;
    if (size) std::memcpy(bytes, data, size);
    orv::FrameSet* set = orv::MakeFrameSet(bytes, size, "fuzz");
    if (!set) {
      std::free(bytes);
      return;
    }
    layer->mFrameSet = set;
    for (int64_t frame : {int64_t{0}, int64_t{1}, int64_t{set->mFrameCount} - 1}) orv::DrawFrameSetFrame(layer, frame);
    orv::ReleaseFrameSet(set);
    layer->mFrameSet = nullptr;
  });
  return 0;
}
