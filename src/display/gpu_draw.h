#pragma once
#include <cstdint>

namespace orv {

struct NamedNode;

// The layer that receives the GPU-drawn picture of the main window; null:
// none. Set by the layer command.
extern NamedNode* g_OffscreenLayer;

// Draws one GPU frame of the main window's layer tree into the offscreen
// layer; 0.
int32_t DrawGpuScene();

}  // namespace orv
