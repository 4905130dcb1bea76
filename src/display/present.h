#pragma once
#include <cstdint>

namespace orv {

struct WindowRecord;

// Shows one window's composed picture; returns g_Ending (non-zero ends the
// frame's presentation).
int32_t PresentWindow(WindowRecord* record);

}  // namespace orv
