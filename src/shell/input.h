#pragma once
#include <cstdint>

#include "runtime/sysvars.h"

namespace orv {

// Cursor state shared by the input step, the cursor command and the frame
// step's menu-bar handling.
struct CursorState {
  uint8_t mShown = 1;
  uint8_t mPendingRequest = 0;  // 0 none, 1 show, 2 hide
  uint8_t mAutoHide = 1;
  int32_t mAutoHideDelay = 2500;  // ms
  uint8_t mMenuBarShown = 1;      // the full-screen menu-bar window is shown
};
extern CursorState g_CursorState;

// Key counters by KeyCode: n > 0 held for n frames, -n released n frames
// ago, 0 never pressed.
extern int64_t g_KeyCounters[KEY_CODE_COUNT];

// Once per main-loop pass on the main thread (also in script-thread mode).
void PollWindowInput();
// Once per frame on the thread that runs frames: key states, joysticks, the
// cursor auto-hide, minimised windows made inactive, the pause state and a
// pending caption drag.
void UpdateInputStates();

}  // namespace orv
