#pragma once
// The key counters, the cursor state, the enable bytes and the joysticks
// belong to the thread that runs frames: the input step, the input commands
// and the menu-bar auto-show change them under g_FrameLock. The main
// thread's poll writes only the atomics (key states, active window) and,
// when trying the frame lock succeeds, the windows' mouse positions. A box
// (an error, the close question) asks for the cursor on the thread that
// shows it.
#include <atomic>
#include <cstdint>

#include "common/key_state.h"
#include "runtime/sysvars.h"

namespace orv {

struct NamedNode;
struct PlatformCursor;
struct PlatformWindow;

// Cursor state shared by the input step, the cursor command and the frame
// step's menu-bar handling. This, the enable bytes and the joysticks are
// fields of one record in input.cpp, whose member defaults are the start
// values and the reset's.
struct CursorState {
  uint8_t mShown = 1;
  uint8_t mPendingRequest = 0;  // 0 none, 1 show, 2 hide
  uint8_t mAutoHide = 1;
  int32_t mAutoHideDelay = 2500;  // ms
  uint8_t mMenuBarShown = 1;      // the full-screen menu-bar window is shown
};
extern CursorState& g_CursorState;

using KeyStateHandler = void (*)(int32_t keyCode);
extern const KeyStateHandler g_KeyStateHandlers[4];  // by previous state (0 or 2) + down bit
extern const uint8_t g_PolledKeys[POLLED_KEY_COUNT];
// Index of the first active engine window, -1 when none.
extern std::atomic<int32_t> g_ActiveInputWindow;

// Which devices reach the key arrays (command 41).
struct InputEnable {
  uint8_t mMouse = 1;
  uint8_t mKeyboard = 1;
  uint8_t mPad = 0;
};
extern InputEnable& g_InputEnable;

// Joysticks: whether start-up found any, how many are read (at most 16, or
// what the system reported when that was not positive) and which answered
// the last poll, with their last positions.
struct JoystickInfo {
  int32_t mX = 32767;
  int32_t mY = 32767;
  uint32_t mButtons = 0;
  uint8_t mHat = 0;
};
struct JoystickState {
  uint8_t mPresent = 0;
  int32_t mCount = 0;
  uint8_t mConnected[JOYSTICK_SLOTS] = {};
  JoystickInfo mInfo[JOYSTICK_SLOTS];
};
extern JoystickState& g_Joysticks;

// Once per main-loop pass on the main thread (also in script-thread mode).
void PollWindowInput();
// Once per frame on the thread that runs frames: key states, joysticks, the
// cursor auto-hide, the pause state and a pending caption drag.
void UpdateInputStates();

// Start-up: the cursor hook of the error boxes and the input commands (the
// key-state handlers are a constant table); the joysticks (1 when at least
// one is there, else 0).
void InstallKeyStateHandlers();
int32_t InitJoysticks();
void PollJoysticks();

void KeyStayUp(int32_t keyCode);
void KeyPressed(int32_t keyCode);
void KeyReleased(int32_t keyCode);
void KeyStayDown(int32_t keyCode);

// Shows the cursor again when it is marked hidden (also before modal boxes).
void RequestCursorShown();
// Carries out a pending show or hide.
void ApplyCursorRequest();

// Commands 41 and 61: 0, or -1 when argument evaluation or a layer path
// failed.
int32_t CmdInputEnable();
int32_t CmdCursor();
void BindInputCommands();

// A colour cursor from a layer's pixels (width x height, hotspot), through
// a work buffer of width x height x 4 + 1024 bytes; null after a message box
// when it cannot be made.
PlatformCursor* MakeCursorFromLayer(PlatformWindow* window, NamedNode* layer, int32_t width, int32_t height,
                                    int32_t hotX, int32_t hotY, uint8_t* work);

// Pure parts, for tests and the cursor command: a client point of the main
// window in game pixels and back.
void GameToClientPoint(int32_t gameX, int32_t gameY, int32_t* clientX, int32_t* clientY);

}  // namespace orv
