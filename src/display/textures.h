#pragma once
#include <cstdint>

namespace orv {

struct LayerRecord;
struct GpuTexture;

// Uploads a layer's pixels into texture tiles of at most the given caps
// (0: no cap). 0, or -1 when the grid cannot be made (reported).
int32_t PasteSprite(LayerRecord* layer, int32_t tileWidthCap, int32_t tileHeightCap);
// Releases every texture tile of a layer and clears its 256 slots.
void ReleaseLayerTextures(LayerRecord* layer);
// Lays out the grid of the upload parameters' owner and fills its tiles from
// the pixel source: a new grid (refill 0) or the owner's existing textures
// (refill 1). 0 or -1.
int32_t CreateTextureGrid(int32_t refill);
// The tile texture of a layer at a grid index (null when none).
GpuTexture* LayerTile(const LayerRecord* layer, int32_t index);

// A tile's 8-bit BGRA pixels reduced to 4 bits per channel (A4R4G4B4
// words), with a 4 x 4 ordered dither when dither is set, else rounded.
void QuantizeTile4(const uint8_t* pixels, int32_t width, int32_t height, bool dither, uint16_t* out);

}  // namespace orv
