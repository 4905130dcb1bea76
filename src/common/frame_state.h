#pragma once
// Frame-loop state read by the task runner, the command table, the layers and
// the sound thread. The frame loop in shell fills it; each field says which
// thread writes it and how others may read it. The fields that are neither
// atomic nor under g_GlobalLock are one record in shell/frame_state.cpp,
// whose member defaults are the start values and the reset's.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace orv {

extern std::atomic<uint8_t> g_RunWhenInactive;  // on at start; command 82 switches it
extern std::atomic<uint8_t> g_InactivePaused;   // main window inactive while running-when-inactive is off
extern std::atomic<uint8_t> g_Running;  // cleared by the quit message; the script thread reads it

// RunFrame only counts the frame while set (the quit-confirmation box is open).
extern std::atomic<uint8_t> g_Suspended;
// Frames run on the script thread instead of the main thread (compiled
// settings; start-up only).
extern uint8_t& g_ScriptThreadMode;
// RunFrame calls, suspended ones included. Counted by the thread that runs
// frames and read by others, hence atomic (no order with anything else).
extern std::atomic<uint64_t> g_FrameCount;

// Countdowns armed elsewhere and run down once per frame: the desktop redraw
// (window command, caption double-click) and the frame border (leaving full
// screen: 20 frames during which aspect-keeping resizes are ignored; at 0 a
// window that is not resizable loses its sizing border). Armed on the main
// thread, run down by the thread that runs frames, hence atomic.
extern std::atomic<uint8_t> g_DesktopRedrawCountdown;
extern std::atomic<int32_t> g_FrameBorderCountdown;

// Frame pacing. The frame time is kept in 16.16 fixed point so that the
// fractions add up over frames without floating point.
struct FramePacing {
  int32_t mFrameRate = 60;
  int32_t mSkipFlag = 1;    // frame skipping allowed when bit 0 is set
  uint32_t mCarry = 0;      // only the low 16 bits (the fraction) survive a frame
  uint32_t mDueTime = 0;    // when the current frame was due (ms)
  uint32_t mFrameClock = 0; // last pacing step (ms); the cursor auto-hide reads it
};
extern FramePacing& g_FramePacing;
// Starts the frame pacer's lateness from now (the platform clock's reading),
// so that a long load is not taken for a late frame. On the thread that runs
// frames.
inline void ResetFramePacingClock(uint32_t now) { g_FramePacing.mDueTime = now; }

// Milliseconds each E-mote player is to advance at the next pacing step,
// parallel to the player table.
constexpr int EMOTE_STEP_SLOTS = 128;
extern float (&g_EmoteStepTimes)[EMOTE_STEP_SLOTS];

// The four script timers. A timer reads (running ? now : stop time) minus its
// start time; the inactive pause moves the start times of running timers.
constexpr int SCRIPT_TIMER_COUNT = 4;
struct ScriptTimers {
  uint32_t mStartTime[SCRIPT_TIMER_COUNT] = {};
  uint8_t mRunning[SCRIPT_TIMER_COUNT] = {1, 1, 1, 1};
  uint64_t mStopTime[SCRIPT_TIMER_COUNT] = {};  // low 32 bits used
  uint64_t mInactivePauseStart = 0;             // low 32 bits used
};
extern ScriptTimers& g_Timers;

// Keep the system's screen saver from starting while the engine runs.
extern uint8_t& g_BlockScreenSaver;

// Start states of the engine's own threads (255 never started, 0 running,
// 1 ended), read and written under g_GlobalLock.
constexpr uint8_t THREAD_NOT_STARTED = 255;
constexpr uint8_t THREAD_RUNNING = 0;
constexpr uint8_t THREAD_ENDED = 1;
struct ThreadStates {
  uint8_t mSound = THREAD_NOT_STARTED;
  uint8_t mScriptLoop = THREAD_NOT_STARTED;
};
extern ThreadStates g_ThreadStates;

// One lock for everything the main thread may read while another thread runs
// frames: a whole frame on the thread that runs it (task passes, pending layer
// state, composition, presentation with the dirty-state reset; released only
// across the pacing sleep), every window message the main thread handles, a
// repaint, and any reallocation of a screen buffer or layer pixels. The frame
// thread may wait for the main thread while holding it (window calls are run
// there), so the main thread never waits for it: it goes through
// TryFrameLockOnMainThread and leaves the work for later when refused.
extern std::recursive_mutex g_FrameLock;

}  // namespace orv
