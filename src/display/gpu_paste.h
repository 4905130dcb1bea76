#pragma once
#include <cstdint>

namespace orv {

struct NamedNode;

// The GPU paste: the source layer's pixels into the target layer's texture
// tiles. 0, or -1 after a reported failure.
int32_t GpuPasteLayer(NamedNode* source, NamedNode* target);
// The GPU capture: the source layer's tiles drawn and read back into the
// target layer's pixels. 0, or -1 after a reported failure.
int32_t GpuCaptureLayer(NamedNode* source, NamedNode* target);

}  // namespace orv
