#pragma once
// Calls the display code makes into the window code above it and across into
// the movie player. Start-up fills the entries once (InstallEngineSeams);
// test resets leave them. A call through a missing entry is an internal
// error (runtime/slot_call.h): the monitor is then the first one.
#include <cstdint>

namespace orv {

struct PlatformWindow;

struct DisplaySeams {
  // Refreshes g_Monitors.
  void (*mEnumerateMonitors)() = nullptr;
  // The monitor the window is on (an index of g_Monitors).
  int32_t (*mFindWindowMonitor)(PlatformWindow* window) = nullptr;
  // Draws a playing movie's picture over the main window (always: also
  // when it is the picture drawn last).
  void (*mShowMoviePicture)(bool always) = nullptr;
};
inline DisplaySeams g_DisplaySeams;

// Fills the layers' table of layer-kind operations with the display code's
// textures, GPU drawing, E-mote players, glyphs and message text.
void InstallLayerKindOps();

}  // namespace orv
