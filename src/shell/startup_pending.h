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

}  // namespace orv
