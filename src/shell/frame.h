#pragma once
// Frames run on one thread: the script thread in script-thread mode, else
// the main thread, whose loop also pumps window messages. A frame holds
// g_FrameLock from its input step to its presentation, letting go only
// across the pacing sleep; the frame step's own state (skip bytes,
// first-frame stage, E-mote clock) belongs to that thread. The script
// thread's start latch has a mutex of its own.
#include <cstdint>

#include "common/frame_state.h"

namespace orv {

struct NamedNode;
struct WindowRecord;

// The main thread's only way into g_FrameLock (unlock it when true). A
// refusal asks the script thread to let the main thread in before its next
// frame, so that window messages are not held back for long by frames that
// run back to back.
bool TryFrameLockOnMainThread();

// The value scripts read for timer index (0..3; 0 for any other index).
uint64_t ReadScriptTimer(int index);

// The main loop: pumps window messages and runs frames until the quit
// message arrives.
void RunMainLoop();
// One frame; true when the engine is ending.
bool RunFrame();
// Paces the frame; true when the next frame is to skip composition and
// presentation.
bool PaceFrame();
// Shows the pending popup menu, if any, and posts the chosen id (0 when
// dismissed) to the main window as its menu command.
void ShowPendingPopup();
// Shows or hides the full-screen menu-bar window by the cursor height.
void UpdateMenuBarAutoShow();
// Clears the dirty state of node, its following siblings and all their
// descendants (after presentation).
void ResetDirtyRects(NamedNode* node);
// Starts the orderly close of the main window. From any thread but the main
// one it only sets the end request: the window belongs to the main thread,
// whose loop starts the close when it sees the request.
void RequestClose();

// The script thread: started by start-up in script-thread mode; runs its
// first frame only after SignalStartupFinished (or leaves without a frame
// when the engine ends first).
void StartScriptLoopThread();
void ScriptLoopThreadProc();
void RunScriptLoop();
void SignalStartupFinished();
// Waits for the script thread object to finish (after its state byte reads
// ended, or when none was started).
void JoinScriptLoopThread();

// The 1 ms timer period: our clock is always that precise.
void BeginTimerPeriod();
void EndTimerPeriod();

// Inactive-pause bookkeeping: every frame (input step) and while a task waits
// for the window.
void UpdatePauseState();
void BeginPause();
void ResumeTimers();

void SetFrameRate(int32_t rate);
// Handlers of commands 29 and 82: 0, or -1 when argument evaluation failed.
int32_t CmdFrameRate();
int32_t CmdSystemSettings();
// Binds commands 29 and 82 in the command table.
void BindFrameCommands();

// Paints a window's client area black (the window size of the screen
// geometry).
void FillScreenBlack(WindowRecord* record);

}  // namespace orv
