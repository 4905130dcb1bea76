#pragma once
// What the devices turned out to be: set at start-up (and by a failed device
// start) by display and sound, read by the layer commands, the composition
// and the system variables. The thread that runs frames owns them. The
// GPU flags are fields of the device's record in display/gpu_device.cpp,
// the E-mote flag of the E-mote bridge's in display/emote.cpp.
#include <atomic>
#include <cstdint>

namespace orv {

struct NamedNode;

// GPU drawing of layer trees. Set by the launcher settings, turned off by a
// failed device start.
extern uint8_t& g_GpuLayerDrawing;

// Loading the GL driver and making the device takes longer than the rest of
// the start, and the first frame of a game needs no device unless it draws
// on the GPU: headless, start-up leaves the device to be made at its first
// need, or after the first frame once the driver has loaded, whichever comes
// first. Until then g_GpuLayerDrawing tells what was asked for, not what the
// device allowed. Set by start-up before any frame runs; taken (and cleared)
// by the first EnsureGpuDevice, on the thread that runs frames.
inline std::atomic<void (*)()> g_PendingGpuDeviceStart{nullptr};

// Makes the device now if start-up left it, so that a failure falls back to
// CPU drawing (with its box) before anything depends on the GPU: called
// before a layer gets textures or an E-mote player, before the GPU scene is
// drawn, and before a script is told whether layers are drawn on the GPU.
inline void EnsureGpuDevice() {
  if (g_PendingGpuDeviceStart.load(std::memory_order_acquire) == nullptr) return;
  if (void (*start)() = g_PendingGpuDeviceStart.exchange(nullptr)) start();
}

// GPU layer drawing as the device allows it (making the device first).
inline bool GpuLayerDrawingOn() {
  EnsureGpuDevice();
  return g_GpuLayerDrawing != 0;
}
// Run the GPU scene of the main window in the next frame (layer changes,
// animating E-mote players).
extern uint8_t& g_GpuFullRedraw;
// The layer that receives the GPU-drawn picture of the main window; null:
// none. Set by the layer command; a field of the GPU drawing's record in
// display/gpu_draw.cpp.
extern NamedNode*& g_OffscreenLayer;

// The E-mote library is loaded and its table bound.
extern uint8_t& g_EmoteAvailable;

// Sound on: from the compiled settings, off when the device fails.
extern uint8_t g_SoundEnabled;

}  // namespace orv
