#pragma once
// What the devices turned out to be: set at start-up (and by a failed device
// start) by display and sound, read by the layer commands, the composition
// and the system variables. The thread that runs frames owns them.
#include <cstdint>

namespace orv {

struct NamedNode;

// GPU drawing of layer trees. Set by the launcher settings, turned off by a
// failed device start.
extern uint8_t g_GpuLayerDrawing;
// Run the GPU scene of the main window in the next frame (layer changes,
// animating E-mote players).
extern uint8_t g_GpuFullRedraw;
// The layer that receives the GPU-drawn picture of the main window; null:
// none. Set by the layer command.
extern NamedNode* g_OffscreenLayer;

// The E-mote library is loaded and its table bound.
extern uint8_t g_EmoteAvailable;

// Sound on: from the compiled settings, off when the device fails.
extern uint8_t g_SoundEnabled;

}  // namespace orv
