#pragma once
// Entry points of modules that start-up and shutdown call but that are not in
// the engine yet. Each has a stand-in body in startup_pending.cpp that keeps
// the engine sound without the module; the module's owner declares the call
// in its own header, deletes it here and there, and includes that header in
// startup.cpp.
#include <cstdint>

namespace orv {

// Start-up's joystick byte, set from InitJoysticks; the cursor's show count
// (non-zero shows, zero hides; returns the new count).
extern uint8_t g_JoystickPresent;
int32_t ShowCursor(int32_t show);
// Development mode: runs the script compiler tool; non-zero fails the start.
int32_t RunScriptCompiler();
// Screen-saver builds: non-zero ends the process before start-up.
int32_t HandleScreenSaverArgs();
// Movies and Flash.
void ReleaseDirectShowMovie();
void CloseMciMovie();
void ReleaseFlashControl();
// Menus: destroys the three menu sets.
void DestroyMenuSets();
// The GPU device: 0 made, 1 device or effect missing, -1 render targets
// missing; and its release.
int32_t StartDirect3D();
void ReleaseDirect3D();

}  // namespace orv
