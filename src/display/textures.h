#pragma once
#include <cstdint>

namespace orv {

struct LayerRecord;

// Uploads a layer's pixels into texture tiles of at most the given caps
// (0: no cap). 0, or -1 when a tile cannot be made.
int32_t PasteSprite(LayerRecord* layer, int32_t tileWidthCap, int32_t tileHeightCap);
// Releases every texture tile of a layer and clears its 256 slots.
void ReleaseLayerTextures(LayerRecord* layer);

}  // namespace orv
