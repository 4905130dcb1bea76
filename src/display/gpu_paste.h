#pragma once
#include <cstdint>

namespace orv {

struct NamedNode;

// The GPU paste: the source layer's pixels into the target layer's texture
// tiles (its CPU pixels stay). 0, or -1 when the refill failed. Nothing
// happens without a device, a source or a target with tiles.
int32_t GpuPasteLayer(NamedNode* source, NamedNode* target);
// The GPU capture: the source layer's tiles drawn into GetSS and read back
// into the target layer, which becomes a game-size picture. 0.
int32_t GpuCaptureLayer(NamedNode* source, NamedNode* target);
void EndGpuCapture();

}  // namespace orv
