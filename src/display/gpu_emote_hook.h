#pragma once
// Where the GPU drawing meets the E-mote players: the calls the device, its
// reset and the layer walk make into the E-mote bridge.
#include <cstdint>

namespace orv {

struct LayerRecord;
struct Direct3DState;

// Draws an E-mote layer's player into its first tile, whose GL texture name
// is given; the tile is already the render target, cleared to 0x00808080.
void DrawEmoteLayer(LayerRecord* layer, uint32_t tileTexture);
// The E-mote transforms back to their start values (device start, reset).
void ResetEmoteTransforms();
// Makes the E-mote driver for the device: 0, or 1 when there is none.
int32_t StartEmoteDriver(Direct3DState* device);
// Around a device reset: every player's state is saved before the players
// are released, and restored once the layers are loaded again.
void SaveEmotePlayerStates();
void RestoreEmotePlayers();
// The values and the pause flag given to a layer's player again.
void SetEmoteValue1(LayerRecord* layer, float value);
void SetEmoteValue2(LayerRecord* layer, float value);
void SetEmoteValue3(LayerRecord* layer, float value);
void ReapplyEmotePaused(LayerRecord* layer, uint8_t paused);

}  // namespace orv
