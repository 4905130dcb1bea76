#pragma once
#include <cstdint>

namespace orv {

// Frame-loop state read by the task runner and the command table.
extern uint8_t g_RunWhenInactive;  // on at start; command 82 switches it
extern uint8_t g_InactivePaused;   // main window inactive while running-when-inactive is off
extern uint8_t g_Running;          // cleared by the quit message

void UpdatePauseState();
bool RunFrame();

}  // namespace orv
