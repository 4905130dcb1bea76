#pragma once
// Keyboard, mouse buttons, joysticks and the mouse cursor, as the input
// module needs them. Keyboard and mouse state and cursor calls belong to the
// main thread (calls from another thread are run there and waited for);
// joysticks may be read from any thread.
#include <cstdint>

namespace orv {

struct PlatformWindow;

// The down state of every key by virtual-key code (bit 7 set = down), as the
// window system's keyboard state gives it: entries 1, 2, 4, 5 and 6 are the
// left, right, middle, first and second extra mouse buttons; 16, 17 and 18
// are shift, control and alt of either side, 160 to 165 the left and right
// ones apart. Main thread.
void PlatformGetKeyboardState(uint8_t (&states)[256]);
// Forgets every key held (the keyboard is read all-up until pressed again).
void PlatformResetKeyboardState();

// Test input: while on, the keyboard state is this table instead of the
// real keyboard's (cleared by the engine reset).
void PlatformSetTestKeyboard(bool on);
void PlatformSetTestKey(int32_t virtualKey, bool down);

// Joysticks: how many the system has (opened once by PlatformOpenJoysticks,
// at most max), and one's position: x and y from 0 to 65535 with 32767 at
// rest, buttons as a bit mask and the hat as SDL's bits (1 up, 2 right,
// 4 down, 8 left). False when it cannot be read.
int32_t PlatformOpenJoysticks(int32_t max);
void PlatformCloseJoysticks();
struct PlatformJoystickState {
  uint32_t mX = 32767;
  uint32_t mY = 32767;
  uint32_t mButtons = 0;
  uint8_t mHat = 0;
};
bool PlatformReadJoystick(int32_t index, PlatformJoystickState* state);
// Test pads: SDL's virtual joysticks (2 axes, 32 buttons, 1 hat), attached
// before PlatformOpenJoysticks; false when none can be made. A pad is set
// by its index among the opened ones (axis values -32768..32767).
bool PlatformAttachTestJoystick();
void PlatformSetTestJoystick(int32_t index, int16_t x, int16_t y, uint32_t buttons, uint8_t hat);
void PlatformDetachTestJoysticks();
// The position SDL reports for an axis value (-32768..32767).
constexpr uint32_t JoystickAxisPosition(int32_t value) {
  const int32_t v = value + 32767;
  return static_cast<uint32_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

// The mouse cursor. Shapes of PlatformSetSystemCursor.
enum PlatformCursorShape : int32_t {
  CURSOR_ARROW = 0,
  CURSOR_IBEAM,
  CURSOR_WAIT,
  CURSOR_CROSS,
  CURSOR_UP_ARROW,
  CURSOR_SIZE_NWSE,
  CURSOR_SIZE_NESW,
  CURSOR_SIZE_WE,
  CURSOR_SIZE_NS,
  CURSOR_SIZE_ALL,
  CURSOR_NO,
  CURSOR_HAND,
  CURSOR_APP_STARTING,
  CURSOR_HELP,
  CURSOR_SHAPE_COUNT
};
struct PlatformCursor;
void PlatformShowCursor(bool show);
bool PlatformCursorShown();
// Makes the shape the cursor of the engine's windows.
void PlatformSetSystemCursor(PlatformCursorShape shape);
// A colour cursor from top-down 32-bit pixels (B, G, R, A): null when it
// cannot be made. PlatformUseCursor makes it the cursor of the engine's
// windows; a freed cursor that is in use gives way to the arrow.
PlatformCursor* PlatformCreateColorCursor(const uint8_t* pixels, int32_t width, int32_t height, int32_t hotX,
                                          int32_t hotY);
void PlatformUseCursor(PlatformCursor* cursor);
void PlatformFreeCursor(PlatformCursor* cursor);
// The shape last set (the arrow after a colour cursor); for tests.
PlatformCursorShape PlatformCurrentCursorShape();
// Moves the cursor to a point of the window's client area.
void PlatformWarpCursorInWindow(PlatformWindow* window, int32_t x, int32_t y);

}  // namespace orv
