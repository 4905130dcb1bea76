// The frame-set loader over arbitrary bytes: the file's checks and
// unscrambling, then the first, second and last frames drawn through the
// kept decompressor.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_image_common.h"
#include "layers/frame_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv::fuzz::DecodeIntoLayer([&](orv::LayerRecord* layer) {
    orv::FrameSet* set = orv::MakeFrameSet(std::vector<uint8_t>(data, data + size), "fuzz");
    if (!set) return;
    layer->mFrameSet = set;
    for (int64_t frame : {int64_t{0}, int64_t{1}, int64_t{set->mFrameCount} - 1}) orv::DrawFrameSetFrame(layer, frame);
    orv::ReleaseFrameSet(set);
    layer->mFrameSet = nullptr;
  });
  return 0;
}
