#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

namespace orv {

// The one critical section shared by the threads. It is re-entered like the
// original's critical section, hence recursive.
extern std::recursive_mutex g_GlobalLock;

// Ending flag: once set (by a close request, an exit command, a report with an
// end request, the sound thread's failures...) nothing in the engine clears
// it until the next test reset.
extern std::atomic<uint8_t> g_Ending;

// Compiled settings' debug flag (error dialog's Edit button, four-corner check).
extern uint8_t g_DebugMode;

// Registered resets: every subsystem adds one for its globals so that
// ResetEngineForTest() gives tests a clean slate.
using ResetFn = void (*)();
void RegisterEngineReset(ResetFn fn);
void ResetEngineForTest();

// A test run: ORVANE_TEST is set to anything but "" or "0". Boxes, dialogs
// and launched programs are then recorded and answered instead of shown.
bool IsTestRun();

// Runs fn in ResetEngineForTest; declare at namespace scope in a .cpp:
//   static EngineResetRegistrar s_reset(&ResetMyGlobals);
struct EngineResetRegistrar {
  explicit EngineResetRegistrar(ResetFn fn) { RegisterEngineReset(fn); }
};

}  // namespace orv
