// The main loop, the frame step in its fixed order, frame pacing and the
// script thread.
#include "shell/frame.h"

#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "common/exit_safe_thread.h"
#include "common/engine_state.h"
#include "display/emote.h"
#include "display/gpu_device.h"
#include "display/present.h"
#include "layers/compositor.h"
#include "layers/layer_record.h"
#include "layers/layer_commands.h"
#include "platform/clock.h"
#include "platform/gpu.h"
#include "platform/process.h"
#include "platform/window_system.h"
#include "runtime/compiled_data.h"
#include "runtime/task.h"
#include "runtime/tree.h"
#include "shell/display_mode.h"
#include "shell/input.h"
#include "shell/menu.h"
#include "shell/window.h"
#include "sound/movie.h"
#include "sound/sound_thread.h"

namespace orv {

static_assert(EMOTE_STEP_SLOTS == EMOTE_PLAYER_SLOTS);

namespace {

// Frame-step state, the frame thread's own: the first frame has shown the
// main window; the skip byte of this frame; the one PaceFrame gave for the
// next; when the last pacing step ran (mEmoteClockSet: there was one), since
// E-mote players advance by the time between pacing steps.
struct FrameStep {
  uint8_t mFirstFrameDone = 0;
  uint8_t mSkipThisFrame = 0;
  uint8_t mSkipNextFrame = 0;
  uint32_t mEmoteClock = 0;
  bool mEmoteClockSet = false;
};
FrameStep s_step;

// The script thread and the latch that holds its first frame until start-up
// has finished.
ExitSafeThread s_scriptThread;
std::mutex s_startupMutex;
std::condition_variable s_startupSignal;
bool s_startupFinished = false;

// The main thread found the frame lock taken: before its next frame the
// script thread waits a moment for the main thread to take its turn. Bounded,
// since the main thread may have stopped asking.
std::atomic<bool> s_mainThreadRefused{false};
std::mutex s_turnMutex;
std::condition_variable s_turnSignal;
constexpr auto MAIN_THREAD_TURN_WAIT = std::chrono::milliseconds(4);

void ResetFrameStep() {
  s_step = {};
  // Atomic, shared by the main and script threads: kept apart from the record.
  s_mainThreadRefused = false;
  std::lock_guard<std::mutex> guard(s_startupMutex);
  s_startupFinished = false;
}
EngineResetRegistrar s_reset(&ResetFrameStep);

// Pacing: a lateness this large is a stall, forgotten rather than caught up.
constexpr uint32_t STALL_MS = 250;
constexpr float EMOTE_STEP_LIMIT_MS = 10000.0f;
constexpr float EMOTE_STEP_FALLBACK_MS = 16.666f;


void DrainMessages() {
  if (!PlatformPumpMessages()) g_Running = 0;
}

void RunCountdowns() {
  if (g_DesktopRedrawCountdown != 0) {
    --g_DesktopRedrawCountdown;
    PlatformRedrawDesktop();
  }
  if (g_FrameBorderCountdown > 0) {
    --g_FrameBorderCountdown;
    WindowRecord* main = g_WindowRecords[0];
    if (g_FrameBorderCountdown == 0 && !g_CompiledSettings.mResizable && main != nullptr)
      PlatformSetSizingBorder(main->mWindow, false);
  } else if (g_FrameBorderCountdown < 0) {
    g_FrameBorderCountdown = 0;
  }
}

// Composition and presentation run only on frames that are not skipped and
// while no movie covers the window.
bool ShouldDrawFrame() {
  if (s_step.mSkipThisFrame != 0) return false;
  if (g_MovieState.mBackend == MOVIE_BACKEND_MCI) return g_MovieState.mMciOpen == 0;
  return g_MovieState.mPlaying == 0;
}

}  // namespace

void ShowPendingPopup() {
  uint8_t set = g_PendingPopup.mSet;
  if (set != MENU_SET_SCRIPT_POPUP && set != MENU_SET_TRAY_POPUP) return;
  WindowRecord* main = g_WindowRecords[0];
  PlatformWindow* owner = main != nullptr ? main->mWindow : nullptr;
  int32_t chosen = TrackMenuSetPopup(set, g_PendingPopup.mScreenX, g_PendingPopup.mScreenY, owner);
  g_PendingPopup.mSet = 0;
  PlatformPostCommand(owner, chosen);
}

namespace {

void GiveMainThreadItsTurn() {
  if (!s_mainThreadRefused.load()) return;
  std::unique_lock<std::mutex> lock(s_turnMutex);
  s_turnSignal.wait_for(lock, MAIN_THREAD_TURN_WAIT, [] { return !s_mainThreadRefused.load() || g_Ending != 0; });
  s_mainThreadRefused = false;
}

// Main loop, once the engine is ending: the close of the main window starts
// here, on the thread that owns the window, when no frame is running.
void CloseWhenNoFrameRuns() {
  if (!TryFrameLockOnMainThread()) return;
  std::lock_guard<std::recursive_mutex> frame(g_FrameLock, std::adopt_lock);
  WindowRecord* main = g_WindowRecords[0];
  if (main != nullptr && main->mCloseMode != CLOSE_MODE_CLOSING) RequestClose();
}

bool WaitForStartup() {
  std::unique_lock<std::mutex> lock(s_startupMutex);
  while (!s_startupFinished) {
    if (g_Ending) return false;
    s_startupSignal.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

void RunMainLoop() {
  // The loop pumps every pass and never waits for another thread: a thread
  // waiting for a window call is served even after the end request, up to
  // the quit message.
  PlatformServeMainThreadCalls(true);
  DrainMessages();
  while (g_Running) {
    if (g_Ending) {
      // An end request from elsewhere (the script or sound thread, a failed
      // start-up step) must still close the window, or the loop would only
      // sleep.
      CloseWhenNoFrameRuns();
      PlatformSleep(1);
    } else {
      PollWindowInput();
      if (g_ScriptThreadMode) {
        PlatformSleep(1);
      } else if (RunFrame()) {
        RequestClose();
      }
    }
    DrainMessages();
  }
  PlatformServeMainThreadCalls(false);
}

bool TryFrameLockOnMainThread() {
  if (g_FrameLock.try_lock()) {
    if (s_mainThreadRefused.exchange(false)) {
      std::lock_guard<std::mutex> guard(s_turnMutex);
      s_turnSignal.notify_all();
    }
    return true;
  }
  s_mainThreadRefused = true;
  return false;
}

bool RunFrame() {
  g_FrameCount.fetch_add(1, std::memory_order_relaxed);
  if (g_Suspended) return false;
  if (g_Ending) return true;

  // The whole frame holds the frame lock but for the pacing sleep: what it
  // changes (layer pixels, window records, the screen buffer) is what a
  // repaint or a window message on the main thread reads.
  std::unique_lock<std::recursive_mutex> frame(g_FrameLock);
  if (g_Ending) return true;

  RunCountdowns();
  UpdateInputStates();

  {
    // Sounds the scripts start in this frame are heard together, from the
    // same sample, however their commands fell between the mixer's buffers.
    struct StartGroup {
      StartGroup() { BeginSoundStartGroup(); }
      ~StartGroup() { EndSoundStartGroup(); }
    } group;
    do {
      g_RunTasksAgain = 0;
      ++g_TaskTick;
      int32_t result = g_TaskTreeRoot != nullptr ? RunTaskTree(g_TaskTreeRoot) : 0;
      g_Ending.fetch_or(static_cast<uint8_t>(result));
      if (g_Ending) return true;
    } while (g_RunTasksAgain);
  }

  if (g_LayerTreeRoot != nullptr) ApplyPendingLayerState(g_LayerTreeRoot->mFirstChild);

  if (ShouldDrawFrame()) {
    for (WindowRecord* record : g_WindowRecords)
      if (record != nullptr && ComposeWindow(record) != 0) return true;
  }

  if (!s_step.mFirstFrameDone) {
    s_step.mFirstFrameDone = 1;
    WindowRecord* main = g_WindowRecords[0];
    if (main != nullptr && main->mVisible == 1) {
      PlatformShowWindow(main->mWindow, true);
      // Shown, the window is activated, and its window procedure paints it
      // at once with the picture composed above: the first picture is on
      // screen before the pacing wait, not a frame period after it (an
      // image loaded in this frame makes that wait a whole period).
      MarkWindowDirty(main);
      PlatformReportFirstFrame();
    }
  }

  frame.unlock();
  s_step.mSkipNextFrame = PaceFrame() ? 1 : 0;
  frame.lock();

  if (g_EmoteAvailable) NoteAnimatingEmotes();

  UpdateMenuBarAutoShow();

  if (ShouldDrawFrame()) {
    ApplyPendingRepaints();
    for (WindowRecord* record : g_WindowRecords)
      if (record != nullptr && PresentWindow(record) != 0) return true;
    if (g_LayerTreeRoot != nullptr) ResetDirtyRects(g_LayerTreeRoot->mFirstChild);
  }
  if (s_step.mFirstFrameDone == 1) {
    s_step.mFirstFrameDone = 2;
    PlatformReportFirstFrame();
  }
  // Once the first frame is out and the driver has loaded, a GPU device that
  // start-up left for later is made, used or not: one that cannot be made
  // falls back to the CPU (with its box) near the start, as it always did.
  if (s_step.mFirstFrameDone == 2 && g_PendingGpuDeviceStart.load(std::memory_order_relaxed) != nullptr &&
      PlatformGpuPrewarmDone())
    EnsureGpuDevice();
  // A movie's newest picture, drawn over the main window's.
  ShowMoviePicture(false);

  ShowPendingPopup();

  s_step.mSkipThisFrame = s_step.mSkipNextFrame;
  return g_Ending != 0;
}

bool PaceFrame() {
  FramePacing& p = g_FramePacing;
  // Any rate below 1 paces as 1 frame per second.
  int32_t rate = p.mFrameRate < 1 ? 1 : p.mFrameRate;
  uint32_t frameTime = static_cast<uint32_t>(65536000 / rate);

  uint32_t now = PlatformMillis();
  p.mFrameClock = now;
  p.mCarry = (p.mCarry & 0xFFFFu) + frameTime;
  uint32_t frameMs = p.mCarry >> 16;
  uint32_t elapsed = now - p.mDueTime;

  if (g_EmoteAvailable) {
    for (int i = 0; i < EMOTE_PLAYER_SLOTS; ++i) {
      if (g_EmotePlayers[i] != nullptr && g_EmoteStepTimes[i] != 0.0f) {
        StepEmotePlayer(g_EmotePlayers[i], g_EmoteStepTimes[i]);
        g_EmoteStepTimes[i] = 0.0f;
      }
    }
    // The time since the previous pacing step, not the lateness against the
    // due time: a frame that was on time would otherwise give its players
    // only its own work time, and animations would crawl on a fast machine.
    const uint32_t sincePrevious = s_step.mEmoteClockSet ? now - s_step.mEmoteClock : frameMs;
    s_step.mEmoteClock = now;
    s_step.mEmoteClockSet = true;
    float step = static_cast<float>(sincePrevious);
    if (step > EMOTE_STEP_LIMIT_MS) step = EMOTE_STEP_FALLBACK_MS;
    for (int i = 0; i < EMOTE_PLAYER_SLOTS; ++i)
      if (g_EmotePlayers[i] != nullptr) g_EmoteStepTimes[i] = step;
  }

  if (elapsed < frameMs) {
    PlatformSleep(frameMs - elapsed);
    p.mDueTime += frameMs;
    p.mFrameClock = PlatformMillis();
    return false;
  }
  uint32_t late = elapsed - frameMs;
  if (late >= STALL_MS) late = 0;
  bool skip = late >= 3 * frameMs && (p.mSkipFlag & 1) != 0;
  p.mDueTime = now + late;
  p.mFrameClock = now + late;
  return skip;
}

void UpdateMenuBarAutoShow() {
  WindowRecord* main = g_WindowRecords[0];
  if (!g_DisplayMode.mFullScreen) {
    if (g_CursorState.mMenuBarShown) {
      g_CursorState.mMenuBarShown = 0;
      ShowMenuBarWindow(false);
    }
    return;
  }
  if (main == nullptr) return;
  int32_t y = main->mMouseY;
  if (y < g_MenuBarHeight) {
    if (!g_CursorState.mMenuBarShown && MenuSetHasMenuBar()) {
      g_CursorState.mMenuBarShown = 1;
      ShowMenuBarWindow(true);
    }
    // The client-area height counts the menu bar's own area.
    int32_t cursorX = 0;
    int32_t cursorY = 0;
    if (PlatformCursorClientPos(main->mWindow, &cursorX, &cursorY)) y = cursorY;
  }
  if (y >= g_MenuBarHeight && g_CursorState.mMenuBarShown) {
    g_CursorState.mMenuBarShown = 0;
    ShowMenuBarWindow(false);
    std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
    if (LayerRecord* root = RecordOf(main->mRootLayer)) MarkLayerWhollyDirty(root);
  }
}

void ResetDirtyRects(NamedNode* node) {
  for (; node != nullptr; node = node->mNext) {
    if (LayerRecord* layer = RecordOf(node)) {
      layer->mDirtyUnions = 0;
      layer->mDirty = 0;
      layer->mChanged = 0;
      layer->mPresentRect = EMPTY_LAYER_RECT;
    }
    if (node->mIsFolder) ResetDirtyRects(node->mFirstChild);
  }
}

void RequestClose() {
  if (!PlatformIsMainThread()) {
    // The main thread may be destroying the window at this moment; its loop
    // closes it on seeing the end request.
    g_Ending = 1;
    return;
  }
  // The close mode goes first so that the main loop, seeing the end request,
  // does not ask for a second close.
  WindowRecord* main = g_WindowRecords[0];
  if (main != nullptr) main->mCloseMode = CLOSE_MODE_CLOSING;
  g_Ending = 1;
  PlatformPostClose(main != nullptr ? main->mWindow : nullptr);
}

void StartScriptLoopThread() {
  if (!g_ScriptThreadMode || s_scriptThread.joinable()) return;
  // Marked running before the thread exists, so that a shutdown that comes
  // before the thread's first instruction still waits for it.
  {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    g_ThreadStates.mScriptLoop = THREAD_RUNNING;
  }
  try {
    s_scriptThread = std::thread(&ScriptLoopThreadProc);
  } catch (const std::system_error&) {
    // Without the thread the main loop runs the frames itself.
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    g_ThreadStates.mScriptLoop = THREAD_NOT_STARTED;
    g_ScriptThreadMode = 0;
  }
}

void ScriptLoopThreadProc() {
  {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    g_ThreadStates.mScriptLoop = THREAD_RUNNING;
  }
  if (WaitForStartup()) RunScriptLoop();
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  g_ThreadStates.mScriptLoop = THREAD_ENDED;
}

void RunScriptLoop() {
  for (;;) {
    if (RunFrame()) break;
    // A suspended frame does nothing; do not spin while the box is open.
    if (g_Suspended) PlatformSleep(1);
    GiveMainThreadItsTurn();
  }
  RequestClose();
}

void SignalStartupFinished() {
  std::lock_guard<std::mutex> guard(s_startupMutex);
  s_startupFinished = true;
  s_startupSignal.notify_all();
}

void JoinScriptLoopThread() {
  if (s_scriptThread.joinable()) s_scriptThread.join();
}

void FillScreenBlack(WindowRecord* record) {
  if (record == nullptr) return;
  const uint8_t blackPixel[4] = {0, 0, 0, 0};
  std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
  record->mBitmapHeader.mWidth = 1;
  record->mBitmapHeader.mHeight = 1;
  BlitToWindow(record->mWindow, 0, 0, g_ScreenGeometry.mWindowWidth, g_ScreenGeometry.mWindowHeight, blackPixel,
               record->mBitmapHeader, 0, 0, 1, 1);
}

}  // namespace orv
