#pragma once
// Inside the platform layer: the stand-in monitors and keyboard that tests
// install, which the real backend asks before the window system. Any thread:
// they are one record in fake_devices.cpp under a lock of its own, whose
// member defaults are the start values and the reset's.
#include <cstdint>
#include <vector>

#include "platform/window_system.h"

namespace orv {

// The installed test monitors (empty: none, the real ones count).
std::vector<PlatformTestMonitor> FakeMonitors();
bool FakeMonitorsOn();
// The test monitor nearest a point (squared distance to its bounds); -1
// when none is installed.
int32_t FakeMonitorNearest(int64_t x, int64_t y);
// A test asked display switches to fail.
bool FakeDisplayChangeFails();

// While the test keyboard is on: its key states (0x80 down) into states,
// and true; else states are left alone.
bool FakeKeyboardStates(uint8_t (&states)[256]);
bool FakeKeyboardOn();

}  // namespace orv
