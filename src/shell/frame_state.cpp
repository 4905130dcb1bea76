// Frame-loop state, the script timers and the inactive pause. Kept apart from
// the frame step so that the task runner and the sound thread can use it
// without pulling in the whole frame.
#include "common/engine_state.h"
#include "platform/clock.h"
#include "shell/frame.h"
#include "shell/window.h"

namespace orv {

namespace {

// The atomic flags that start set; every other atomic starts at zero, and the
// test reset puts each back to the value it is defined with here.
constexpr uint8_t RUN_WHEN_INACTIVE_AT_START = 1;
constexpr uint8_t RUNNING_AT_START = 1;

struct FrameStateRecord {
  uint8_t mScriptThreadMode = 0;
  FramePacing mFramePacing;
  float mEmoteStepTimes[EMOTE_STEP_SLOTS] = {};
  ScriptTimers mTimers;
  uint8_t mBlockScreenSaver = 1;
};
FrameStateRecord s_frameState;

}  // namespace

std::atomic<uint8_t> g_RunWhenInactive{RUN_WHEN_INACTIVE_AT_START};
std::atomic<uint8_t> g_InactivePaused{0};
std::atomic<uint8_t> g_Running{RUNNING_AT_START};
std::atomic<uint8_t> g_Suspended{0};
uint8_t& g_ScriptThreadMode = s_frameState.mScriptThreadMode;
std::atomic<uint64_t> g_FrameCount{0};
std::atomic<uint8_t> g_DesktopRedrawCountdown{0};
std::atomic<int32_t> g_FrameBorderCountdown{0};
FramePacing& g_FramePacing = s_frameState.mFramePacing;
float (&g_EmoteStepTimes)[EMOTE_STEP_SLOTS] = s_frameState.mEmoteStepTimes;
ScriptTimers& g_Timers = s_frameState.mTimers;
uint8_t& g_BlockScreenSaver = s_frameState.mBlockScreenSaver;
ThreadStates g_ThreadStates;
std::recursive_mutex g_FrameLock;

namespace {

void ResetFrameState() {
  s_frameState = {};
  // Atomics that other threads read, kept apart from the record and put back
  // one by one.
  g_RunWhenInactive = RUN_WHEN_INACTIVE_AT_START;
  g_Running = RUNNING_AT_START;
  g_InactivePaused = 0;
  g_Suspended = 0;
  g_FrameCount = 0;
  g_DesktopRedrawCountdown = 0;
  g_FrameBorderCountdown = 0;
  // Beside the lock that guards it.
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  g_ThreadStates = {};
}
EngineResetRegistrar s_reset(&ResetFrameState);

}  // namespace

uint64_t ReadScriptTimer(int index) {
  if (index < 0 || index >= SCRIPT_TIMER_COUNT) return 0;
  uint32_t end = g_Timers.mRunning[index] ? PlatformMillis() : static_cast<uint32_t>(g_Timers.mStopTime[index]);
  return static_cast<uint32_t>(end - g_Timers.mStartTime[index]);
}

void BeginTimerPeriod() {}
void EndTimerPeriod() {}

void UpdatePauseState() {
  if (g_RunWhenInactive) {
    g_InactivePaused = 0;
    return;
  }
  const WindowRecord* main = g_WindowRecords[0];
  uint8_t active = main != nullptr ? main->mActive : 1;
  if (active == 0 && !g_InactivePaused) {
    BeginPause();
  } else if (active == 1 && g_InactivePaused) {
    ResumeTimers();
  }
}

void BeginPause() {
  g_InactivePaused = 1;
  g_Timers.mInactivePauseStart = PlatformMillis();
}

void ResumeTimers() {
  uint32_t paused = PlatformMillis() - static_cast<uint32_t>(g_Timers.mInactivePauseStart);
  // A stopped timer already holds its stop time; only running ones move.
  for (int k = 0; k < SCRIPT_TIMER_COUNT; ++k)
    if (g_Timers.mRunning[k]) g_Timers.mStartTime[k] += paused;
  g_InactivePaused = 0;
  g_Timers.mInactivePauseStart = 0;
}

void SetFrameRate(int32_t rate) { g_FramePacing.mFrameRate = rate; }

}  // namespace orv
