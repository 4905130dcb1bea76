#pragma once
#include <cstdint>

namespace orv {

// Texture formats by the original's numbers.
constexpr int32_t D3DFMT_A8R8G8B8 = 21;
constexpr int32_t D3DFMT_A4R4G4B4 = 26;

// Drawing choices: GPU drawing of layer trees, GPU presentation and the
// presentation filter. Set by the launcher settings, turned off by a failed
// device start.
extern uint8_t g_GpuLayerDrawing;
extern uint8_t g_GpuPresent;
extern uint8_t g_PresentFilter;
// The GPU draws layers or presents the picture.
inline bool GpuOn() { return g_GpuLayerDrawing != 0 || g_GpuPresent != 0; }

// Device settings taken from the launcher settings.
extern uint8_t g_NoHardwareVertexProcessing;
extern uint8_t g_Use16BitTextures;
extern uint8_t g_DitherTextures;
extern int32_t g_TextureFormat;
extern int32_t g_SamplerMagFilter;
extern int32_t g_SamplerMinFilter;
extern int32_t g_SamplerMipFilter;

// Run the GPU scene of the main window in the next frame (layer changes,
// animating E-mote players).
extern uint8_t g_GpuFullRedraw;

struct Direct3DState {
  int32_t mMaxTileWidth = 0;   // 0: no cap
  int32_t mMaxTileHeight = 0;
};
extern Direct3DState g_Direct3D;

}  // namespace orv
