// The engine's four windows: their records, creation, the window procedure
// with aspect-keeping sizing, close handling and dropped files, and window
// shapes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "common/sjis.h"
#include "common/wrap.h"
#include "display/emote.h"
#include "display/gpu_device.h"
#include "display/present.h"
#include "layers/layer_record.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "platform/tray.h"
#include "platform/window_system.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "runtime/tree.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/menu.h"
#include "shell/settings.h"
#include "shell/startup.h"
#include "shell/window.h"
#include "sound/flash.h"
#include "sound/movie.h"

namespace orv {

namespace {

struct WindowState {
  WindowRecord* mWindowRecords[WINDOW_RECORD_COUNT] = {};
  // Each slot state starts at -1, and CreateWindowRecords and DestroyWindowRecord both put a slot
  // back to -1.
  int32_t mWindowSlotStates[WINDOW_RECORD_COUNT] = {-1, -1, -1, -1};
  CaptionDrag mCaptionDrag;
  WindowReports mWindowReports;
  std::vector<std::string> mDroppedFiles;
  // Set by StoreDroppedFiles to the number of names it kept in mDroppedFiles. It is written only
  // after the list is complete.
  int32_t mDroppedFileCount = 0;
  WindowProcState mWindowProcState;
  // The records CreateWindowRecords made (tests may install their own).
  WindowRecord* mOwnedRecords[WINDOW_RECORD_COUNT] = {};
  // Drops that came while another thread held g_GlobalLock wait here.
  std::vector<PlatformDroppedItem> mPendingDrop;
  // True while mPendingDrop holds items that could not yet be stored. RetryPendingDrop clears it
  // once they are stored.
  bool mDropPending = false;
};
WindowState s_windows;

}  // namespace

// These references alias members of s_windows. ResetWindows assigns to s_windows instead of
// replacing it, so the references stay valid across resets.
WindowRecord* (&g_WindowRecords)[WINDOW_RECORD_COUNT] = s_windows.mWindowRecords;
int32_t (&g_WindowSlotStates)[WINDOW_RECORD_COUNT] = s_windows.mWindowSlotStates;
CaptionDrag& g_CaptionDrag = s_windows.mCaptionDrag;
WindowReports& g_WindowReports = s_windows.mWindowReports;
std::vector<std::string>& g_DroppedFiles = s_windows.mDroppedFiles;
int32_t& g_DroppedFileCount = s_windows.mDroppedFileCount;
WindowProcState& g_WindowProcState = s_windows.mWindowProcState;
// Read by other threads, so kept apart from the record and cleared one by
// one.
std::atomic<uint8_t> g_MouseMovedByte{0};
// Mirrors mActive of the index-0 record, written only through SetWindowActive.
std::atomic<uint8_t> g_MainWindowActive{0};
std::atomic<int16_t> g_WheelDelta{0};

namespace {

// The size limit handed to SjisCopyFit when a title is copied into a record.
constexpr size_t TITLE_LIMIT = 260;
// Key codes compared against mWParam of a system key-down, where both are swallowed.
constexpr int32_t VK_F10 = 121;
constexpr int32_t VK_MENU = 18;

// Repaints a busy frame lock turned away, one flag per window, applied by the
// next frame that presents.
std::atomic<uint8_t> s_repaintPending[WINDOW_RECORD_COUNT] = {};

// Deletes only the records CreateWindowRecords allocated; records installed some other way are
// left to their owner. Assigning {} then nulls every record pointer and sets each slot state back
// to -1. The atomics live outside s_windows, so they are cleared one by one.
void ResetWindows() {
  for (WindowRecord* owned : s_windows.mOwnedRecords) delete owned;
  s_windows = {};
  g_MouseMovedByte = 0;
  g_WheelDelta = 0;
  g_MainWindowActive = 0;
  for (std::atomic<uint8_t>& pending : s_repaintPending) pending = 0;
}
EngineResetRegistrar s_reset(&ResetWindows);

// Returns null for a window that carries no record, and EngineWindowProc then answers with the
// default result.
WindowRecord* RecordOfWindow(PlatformWindow* window) {
  return static_cast<WindowRecord*>(PlatformWindowUserData(window));
}

// Holds the frame lock for a repaint. The main thread may not wait for it in
// script-thread mode (the frame thread can be waiting for the main thread
// while holding it): it only tries, and the repaint is then left to the next
// frame.
struct RepaintLock {
  std::unique_lock<std::recursive_mutex> mLock;
  // Deferred, so that exactly one of the two branches decides whether and how the lock becomes
  // owned.
  RepaintLock() : mLock(g_FrameLock, std::defer_lock) {
    if (PlatformIsMainThread() && g_ScriptThreadMode) {
      // On success the lock is left held. It is adopted here so that the unique_lock releases it
      // when RepaintLock goes away.
      if (TryFrameLockOnMainThread()) mLock = std::unique_lock<std::recursive_mutex>(g_FrameLock, std::adopt_lock);
    } else {
      // Any other thread, or the main thread outside script-thread mode, blocks until the frame
      // lock is free.
      mLock.lock();
    }
  }
  bool Held() const { return mLock.owns_lock(); }
};

void PresentWholeLayer(LayerRecord* root) {
  // Covers the whole layer, with the last pixel's coordinates as the far corner: a 640 by 480
  // layer gives 639 and 479.
  root->mPresentRect = {0, 0, static_cast<int64_t>(root->mWidth) - 1, static_cast<int64_t>(root->mHeight) - 1};
}

// Entering only tries the frame lock. Leaving unlocks the recursive mutex once, so a leave must
// follow only an enter that returned true.
bool DispatchGate(bool enter) {
  if (enter) return TryFrameLockOnMainThread();
  g_FrameLock.unlock();
  return true;
}

// ---- dropped files ----

bool StoreDroppedFiles(const std::vector<PlatformDroppedItem>& items) {
  // Never waits for g_GlobalLock. Returning false tells the caller to keep the items and try again
  // later.
  std::unique_lock<std::recursive_mutex> lock(g_GlobalLock, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  g_DroppedFiles.clear();
  // Items beyond MAX_DROPPED_FILES are discarded.
  const size_t count = std::min(items.size(), MAX_DROPPED_FILES);
  g_DroppedFiles.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // A name is cut to MAX_DROPPED_NAME bytes before a folder's backslash is appended. A folder
    // entry can therefore be one byte longer than that limit.
    std::string name = items[i].mName.substr(0, MAX_DROPPED_NAME);
    if (items[i].mIsFolder) name += '\\';
    g_DroppedFiles.push_back(std::move(name));
  }
  g_DroppedFileCount = static_cast<int32_t>(count);
  return true;
}

// A successful store also discards any older drop still waiting. A failed store replaces the
// waiting drop, so only the newest unstored drop survives.
void AcceptDroppedFiles(const std::vector<PlatformDroppedItem>& items) {
  if (StoreDroppedFiles(items)) {
    s_windows.mDropPending = false;
    s_windows.mPendingDrop.clear();
    return;
  }
  s_windows.mPendingDrop = items;
  s_windows.mDropPending = true;
}

void RetryPendingDrop() {
  // Runs at the start of every HandleWindowMessage call, so a waiting drop is stored with the
  // first message that arrives once g_GlobalLock is free.
  if (s_windows.mDropPending && StoreDroppedFiles(s_windows.mPendingDrop)) {
    s_windows.mDropPending = false;
    s_windows.mPendingDrop.clear();
  }
}

// ---- caption drag ----

// Whether the drag layer shows a non-black pixel at a point of the window in
// game pixels.
bool HitsDragLayer(int64_t x, int64_t y) {
  const CaptionDrag& d = g_CaptionDrag;
  const LayerRecord* layer = d.mRecord;
  // Also false when dragging by layer is disabled or no layer is set.
  if (!d.mEnabled || layer == nullptr || d.mNode == nullptr) return false;
  if (x < 0 || y < 0 || x >= layer->mWidth || y >= layer->mHeight) return false;
  int64_t ox = 0;
  int64_t oy = 0;
  // Adds the mX and mY of the node and of every ancestor that has a record, stopping before the
  // tree root. WrapAdd is used for the sums.
  for (NamedNode* n = d.mNode; n != nullptr && n != g_LayerTreeRoot; n = n->mParent) {
    if (const LayerRecord* r = RecordOf(n)) {
      ox = WrapAdd(ox, r->mX);
      oy = WrapAdd(oy, r->mY);
    }
  }
  // Example: point (100, 50) with summed offsets (40, 10) gives layer point (60, 40).
  const int64_t lx = WrapSub(x, ox);
  const int64_t ly = WrapSub(y, oy);
  if (layer->mPixels == nullptr || lx < 0 || ly < 0 || lx >= layer->mWidth || ly >= layer->mHeight) return false;
  // Pixels are 4 bytes each, row-major, with a row stride of mWidth * 4 bytes.
  const uint32_t pixel = LoadU32(layer->mPixels + (static_cast<size_t>(ly) * layer->mWidth + lx) * 4);
  // Only the low 24 bits decide, so a pixel whose top byte alone is set counts as black and does
  // not hit.
  return (pixel & 0xFFFFFFu) != 0;
}

// Sign-extends the low and high 16 bits of the packed point, so 0xFFFF reads as -1, a point left
// of or above the origin.
int64_t PointX(int64_t lParam) { return static_cast<int16_t>(lParam & 0xFFFF); }
int64_t PointY(int64_t lParam) { return static_cast<int16_t>((lParam >> 16) & 0xFFFF); }

// ---- procedure steps ----

void OnWindowMove(WindowRecord* record) {
  // Only the main window tracks which monitor it is on.
  if (record->mIndex != 0) return;
  EnumerateMonitors();
  const int32_t monitor = FindWindowMonitor(record->mWindow);
  if (monitor != g_Monitors.mCurrent) {
    g_Monitors.mCurrent = monitor;
    // A monitor change requests a device reset only with same-aspect search on, the GPU on, and
    // the window neither maximised nor full screen.
    if (g_DisplayMode.mSameAspectSearch && GpuOn() && IsWindowedNormal()) g_DeviceResetRequested = 1;
  }
}

void ResizeKeepingAspect(WindowRecord* record) {
  ScreenGeometry& g = g_ScreenGeometry;
  PlatformWindow* window = record->mWindow;
  const bool main = record->mIndex == 0;
  // In windowed mode nothing is resized while g_FrameBorderCountdown is above zero.
  if (!g_DisplayMode.mFullScreen && g_FrameBorderCountdown > 0) return;
  PlatformRect outer;
  if (!PlatformGetWindowRect(window, &outer)) return;
  int32_t fw = 0;
  int32_t fh = 0;
  GetWindowFrameSize(window, &fw, &fh);

  bool fitted = false;
  // After a frame style change, the outer rect is shifted by half the frame growth so the client
  // stays in place. For example, a frame width growing from 16 to 24 moves the left edge by 4. The
  // move below then uses the shifted rect.
  if (g_WindowProcState.mFrameChangePending && main) {
    g_WindowProcState.mFrameChangePending = 0;
    outer.mLeft -= (fw - g_WindowProcState.mOldFrameWidth) / 2;
    outer.mTop -= (fh - g_WindowProcState.mOldFrameHeight) / 2;
  } else if (main && IsWindowedNormal()) {
    int32_t cw = 0;
    int32_t ch = 0;
    // Fits the client to the game's aspect, taking the smaller of the desktop size and the current
    // outer size minus the frame.
    FitClientKeepingAspect(GameAspect(record->mGameWidth, record->mGameHeight), g.mDesktopWidth, g.mDesktopHeight,
                           outer.Width(), outer.Height(), fw, fh, &cw, &ch);
    PlatformMoveWindow(window, outer.mLeft, outer.mTop, cw + fw, ch + fh, false);
    {
      // Window and buffer sizes change together under the frame lock, so a frame never sees one
      // updated without the other. A non-positive result leaves the old value.
      std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
      if (cw > 0) g.mWindowWidth = g.mBufferWidth = cw;
      if (ch > 0) g.mWindowHeight = g.mBufferHeight = ch;
    }
    ReallocScreenBuffer();
    fitted = true;
  }
  // When no aspect fit happened, the client is put back to its stored size: the window size for
  // the main window, the game size for the others.
  if (!fitted) {
    // A maximised or full-screen window keeps the size the desktop gave it.
    if (!(main && (g_DisplayMode.mFullScreen || PlatformIsMaximised(window)))) {
      const int32_t cw = main ? g.mWindowWidth : record->mGameWidth;
      const int32_t ch = main ? g.mWindowHeight : record->mGameHeight;
      PlatformMoveWindow(window, outer.mLeft, outer.mTop, cw + fw, ch + fh, true);
    }
  }
  // The Flash host, a movie and the E-mote placement follow the picture.
  if (main) FollowFlashHost();
  if (main) FollowMainWindowResize();
  if (main) ResetEmoteTransforms();
}

// Only the main window in windowed mode is handled. The call either completes a restore from
// maximised or follows client size changes while maximised.
void OnRestoreResize(WindowRecord* record) {
  if (record->mIndex != 0 || g_DisplayMode.mFullScreen) return;
  ScreenGeometry& g = g_ScreenGeometry;
  WindowProcState& s = g_WindowProcState;
  // Set by SYSCMD_RESTORE on leaving the maximised state. The sizes saved at maximise are brought
  // back only if both saved widths and heights are positive, and are cleared either way.
  if (s.mRestorePending) {
    s.mRestorePending = 0;
    g_DisplayMode.mMaximised = 0;
    if (g.mSavedWindowWidth > 0 && g.mSavedWindowHeight > 0) {
      std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
      g.mWindowWidth = g.mSavedWindowWidth;
      g.mWindowHeight = g.mSavedWindowHeight;
      g.mBufferWidth = g.mSavedBufferWidth;
      g.mBufferHeight = g.mSavedBufferHeight;
    }
    g.mSavedWindowWidth = g.mSavedWindowHeight = g.mSavedBufferWidth = g.mSavedBufferHeight = 0;
    ReallocScreenBuffer();
    if (g_GpuPresent && g_DisplayMode.mSameAspectSearch) g_DeviceResetRequested = 1;
    return;
  }
  // While maximised, a client size that differs from the stored window size becomes the new window
  // size, and the buffer is resized for the game within it.
  if (g_DisplayMode.mMaximised) {
    int32_t cw = 0;
    int32_t ch = 0;
    if (PlatformGetClientSize(record->mWindow, &cw, &ch) && (cw != g.mWindowWidth || ch != g.mWindowHeight)) {
      {
        std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
        g.mWindowWidth = cw;
        g.mWindowHeight = ch;
      }
      SizeScreenBuffer(g.mGameWidth, g.mGameHeight, cw, ch);
    }
  }
}

void OnGetMinMaxInfo(WindowRecord* record, PlatformMinMax* minMax) {
  const ScreenGeometry& g = g_ScreenGeometry;
  // Only the main window, in normal windowed mode, with a non-empty buffer gets tracking limits.
  if (record->mIndex != 0 || minMax == nullptr || !IsWindowedNormal() || g.mBufferWidth == 0 ||
      g.mBufferHeight == 0)
    return;
  int32_t fw = 0;
  int32_t fh = 0;
  GetWindowFrameSize(record->mWindow, &fw, &fh);
  ComputeMinMaxTrack(record->mGameWidth, record->mGameHeight, g.mDesktopWidth, g.mDesktopHeight, fw, fh, minMax);
  // The buffer is sized for the largest outer size the limits allow.
  ReallocScreenBufferFor(minMax->mMaxWidth, minMax->mMaxHeight);
}

// true: carry the system command out; false: refuse it.
bool OnSysCommand(WindowRecord* record, const WindowMessage& m) {
  const int64_t command = m.mWParam;
  // Reports carry the window index plus one, so the main window reports 1.
  const uint8_t reportIndex = static_cast<uint8_t>(record->mIndex + 1);
  const bool main = record->mIndex == 0;
  switch (command) {
    // Always refused. It is reported to the script as a menu command instead.
    case SYSCMD_RESET_WINDOW_SIZE:
      if (g_DisplayMode.mSameAspectSearch && GpuOn()) g_DeviceResetRequested = 1;
      g_WindowReports.mMenuCommand = SYSCMD_RESET_WINDOW_SIZE;
      return false;
    case SYSCMD_MINIMISE:
      // Always reported. It is carried out only if the record allows minimising.
      g_WindowReports.mMinimiseRequested = reportIndex;
      return record->mMinimiseAllowed != 0;
    case SYSCMD_SCREEN_SAVE:
      // Starting the screen saver is allowed when this program is itself a screen saver or
      // screen-saver blocking is off.
      return g_AppendedData.mScreenSaver != 0 || g_BlockScreenSaver == 0;
    case SYSCMD_CLOSE:
      switch (record->mCloseMode) {
        case CLOSE_MODE_REPORT:
          g_WindowReports.mCloseRequested = 1;
          return false;
        case CLOSE_MODE_ASK: {
          // The engine stays suspended while the box is open. g_Suspended is cleared again
          // whatever the answer is.
          g_Suspended = 1;
          if (g_RequestCursorShownHook != nullptr) g_RequestCursorShownHook();
          MessageBoxRequest box;
          box.mCaption = g_Paths.mWindowTitle;
          box.mText = SjisText("終了します。よろしいですか？");
          box.mIcon = MB_ICON_INFORMATION;
          box.mOwnedByMainWindow = true;
          box.mButtons = {{ID_YES, "", true, false}, {ID_NO, "", false, true}};
          const int answer = PlatformShowMessageBox(box);
          g_Suspended = 0;
          if (answer != ID_YES) return false;
          g_Ending = 1;
          return true;
        }
        // Only this window closes: g_Ending is untouched, and OnWindowDestroy posts no quit for
        // this mode.
        case CLOSE_MODE_ONLY_THIS:
          return true;
        // Any other close mode ends the program without asking.
        default:
          g_Ending = 1;
          return true;
      }
    case SYSCMD_MAXIMISE:
      // Always reported. The sizes saved below are what OnRestoreResize brings back after a
      // restore.
      g_WindowReports.mMaximiseRequested = reportIndex;
      if (!record->mMaximiseAllowed) return false;
      if (main && !g_DisplayMode.mFullScreen) {
        ScreenGeometry& g = g_ScreenGeometry;
        g_WindowProcState.mMaximisedFromWindowed = 1;
        // The sizing border stays on while maximised. SYSCMD_RESTORE removes it again unless the
        // compiled settings make the window resizable.
        PlatformSetSizingBorder(record->mWindow, true);
        g_DisplayMode.mMaximised = 1;
        g.mSavedWindowWidth = g.mWindowWidth;
        g.mSavedWindowHeight = g.mWindowHeight;
        g.mSavedBufferWidth = g.mBufferWidth;
        g.mSavedBufferHeight = g.mBufferHeight;
        if (g_DisplayMode.mSameAspectSearch && GpuOn()) g_DeviceResetRequested = 1;
      }
      return true;
    case SYSCMD_RESTORE:
      if (main && !g_DisplayMode.mFullScreen) {
        if (g_WindowProcState.mMaximisedFromWindowed) {
          g_WindowProcState.mMaximisedFromWindowed = 0;
          if (!g_CompiledSettings.mResizable) PlatformSetSizingBorder(record->mWindow, false);
        }
        // A restore the desktop already made says whether it left the
        // minimised state (mLParam 1).
        const bool wasMinimised = m.mAlreadyDone ? m.mLParam == 1 : PlatformIsMinimised(record->mWindow);
        // A restore out of the minimised state leaves the maximised sizes alone. Only leaving
        // maximised schedules OnRestoreResize's restore.
        if (!wasMinimised && g_DisplayMode.mMaximised) g_WindowProcState.mRestorePending = 1;
      }
      return true;
    default:
      return true;
  }
}

void OnWindowDestroy(WindowRecord* record) {
  // The shape bitmap has no object to release here.
  if (record->mIndex == 0) RemoveTrayIcon();
  // Destroying a window in any other close mode tears down the menu bar and posts quit, which ends
  // the program.
  if (record->mCloseMode != CLOSE_MODE_ONLY_THIS) {
    DestroyMenuSet(MENU_SET_BAR);
    PlatformPostQuit();
  }
}

void OnTray(WindowRecord* record, const WindowMessage& m) {
  // A left press only raises and repaints the window. A double click or right release also queues
  // the tray popup.
  if (m.mLParam == TRAY_NOTIFY_LEFT_DOWN) {
    PlatformBringToFront(record->mWindow);
    MarkWindowDirty(record);
  } else if (m.mLParam == TRAY_NOTIFY_LEFT_DOUBLE_CLICK || m.mLParam == TRAY_NOTIFY_RIGHT_UP) {
    PlatformBringToFront(record->mWindow);
    if (LayerRecord* root = RecordOf(record->mRootLayer)) MarkLayerWhollyDirty(root);
    // The popup opens where the cursor is (the picture offset belongs to the
    // main window's client area, not to the screen).
    int32_t x = 0;
    int32_t y = 0;
    PlatformGetCursorScreenPos(&x, &y);
    // The popup is only queued here. g_PendingPopup is read elsewhere to open it.
    g_PendingPopup.mSet = MENU_SET_TRAY_POPUP;
    g_PendingPopup.mScreenX = x;
    g_PendingPopup.mScreenY = y;
  }
}

}  // namespace

// ---- records ----

void CopyTitle(char* dst, const char* src) { SjisCopyFit(dst, 0, src, TITLE_LIMIT); }

// Other windows pass client points through unchanged. For the main window the picture offset is
// removed, then the buffer size is scaled to the game size: a buffer 1280 wide, a game 640 wide,
// offset 0 and cx 300 give gx 150.
void ClientToGame(const WindowRecord* record, int64_t cx, int64_t cy, int64_t* gx, int64_t* gy) {
  *gx = cx;
  *gy = cy;
  if (record->mIndex != 0) return;
  const ScreenGeometry& g = g_ScreenGeometry;
  // Before a buffer exists, points pass through unchanged.
  if (g.mBufferWidth <= 0 || g.mBufferHeight <= 0) return;
  *gx = (cx - g.mPictureOffsetX) * record->mGameWidth / g.mBufferWidth;
  *gy = (cy - g.mPictureOffsetY) * record->mGameHeight / g.mBufferHeight;
}

// Reuses records already allocated and allocates missing ones without throwing. On an allocation
// failure it returns -1, with the slots before the failure already initialised.
int32_t CreateWindowRecords() {
  for (int i = 0; i < WINDOW_RECORD_COUNT; ++i) {
    if (s_windows.mOwnedRecords[i] == nullptr) s_windows.mOwnedRecords[i] = new (std::nothrow) WindowRecord;
    g_WindowRecords[i] = s_windows.mOwnedRecords[i];
    if (g_WindowRecords[i] == nullptr) return -1;
    InitWindowRecord(g_WindowRecords[i], i);
    g_WindowSlotStates[i] = -1;
  }
  return 0;
}

void SetWindowActive(WindowRecord* record, uint8_t active) {
  record->mActive = active;
  if (record->mIndex == 0) g_MainWindowActive = active;
}

// The record is value-reset first; the explicit zeroes follow. The shared mouse-moved and wheel
// values are cleared too, so initialising any record clears them.
void InitWindowRecord(WindowRecord* record, int32_t index) {
  *record = WindowRecord{};
  record->mIndex = index;
  record->mVisible = 0;
  record->mAlpha = 0;
  SetWindowActive(record, 0);
  record->mRootLayer = nullptr;
  record->mPictureShown = 0;
  record->mClassRegistered = 0;
  record->mIdleTimerOn = 0;
  g_MouseMovedByte = 0;
  g_WheelDelta = 0;
}

// Applies to any record index. Non-main windows start visible, while the main window keeps the
// hidden state from InitWindowRecord. Only index 0 may maximise.
void InitMainWindowRecord(WindowRecord* record, const char* title) {
  if (record == nullptr) return;
  CopyTitle(record->mTitle, title != nullptr ? title : "");
  if (record->mIndex != 0) record->mVisible = 1;
  record->mAlpha = 256;
  record->mCloseMode = CLOSE_MODE_ASK;
  record->mMinimiseAllowed = 1;
  record->mMaximiseAllowed = record->mIndex == 0 ? 1 : 0;
  record->mWakeOnMove = record->mWakeOnButtons = record->mWakeOnWheel = 1;
  InitWindowBitmapHeader(record);
}

// Copies the game size at call time, so the header does not follow later size changes unless this
// is called again.
void InitWindowBitmapHeader(WindowRecord* record) {
  record->mBitmapHeader = WindowBitmapHeader{};
  record->mBitmapHeader.mWidth = record->mGameWidth;
  record->mBitmapHeader.mHeight = record->mGameHeight;
}

void InstallWindowProcedure() {
  PlatformSetWindowProc(&EngineWindowProc);
  PlatformSetDispatchGate(&DispatchGate);
}

// Returns 1 on success and 0 on failure. A framed value of 0 gives a main window without caption.
// 1 gives a captioned one, topmost for a screen saver. Other nonzero values give a tool window.
// The sizing border also needs the resizable setting.
int32_t CreateEngineWindow(WindowRecord* record, int32_t showCommand, const char* className, const char* title) {
  if (record == nullptr) return 0;
  InstallWindowProcedure();
  record->mClassRegistered = 1;
  const bool main = record->mIndex == 0;
  const uint8_t framed = g_CompiledSettings.mFramed;

  PlatformWindowStyle style;
  style.mCaption = !(main && framed == 0);
  style.mSizingBorder = main && framed != 0 && g_CompiledSettings.mResizable != 0;
  style.mToolWindow = main && framed != 0 && framed != 1;
  style.mMaximiseBox = true;
  style.mTopmost = main && framed == 1 && g_AppendedData.mScreenSaver != 0;

  // The main window of a game larger than the work area is made to fit it
  // (a screen saver's covers the desktop as it is).
  int32_t width = record->mGameWidth;
  int32_t height = record->mGameHeight;
  if (main && g_AppendedData.mScreenSaver == 0)
    WindowedClientSize(record->mGameWidth, record->mGameHeight, nullptr, &width, &height);
  int32_t x = 0;
  int32_t y = 0;
  // The main window and frameless windows are centred on the work area, others open at (0, 0).
  // Without a work area the empty rect centres a 640 by 480 window at (-320, -240).
  if (main || framed == 0) {
    PlatformRect area;
    if (!PlatformGetWorkArea(&area)) area = PlatformRect{};
    x = area.mLeft + area.Width() / 2 - width / 2;
    y = area.mTop + area.Height() / 2 - height / 2;
  }
  PlatformWindow* window = PlatformCreateWindow(title != nullptr ? title : "", x, y, width, height, style, record);
  if (window == nullptr) return 0;
  record->mWindow = window;
  if (main) PlatformMakeMessageBoxOwner(window);
  // A frameless main window is placed not-topmost; every other window goes to the top.
  PlatformSetZOrder(window, main && framed == 0 ? ZORDER_NOT_TOPMOST : ZORDER_TOP, nullptr);
  return 1;
}

// Frees the slot and destroys the platform window. The record itself stays allocated, with only
// its window pointer cleared.
void DestroyWindowRecord(WindowRecord* record) {
  if (record == nullptr) return;
  if (record->mIndex >= 0 && record->mIndex < WINDOW_RECORD_COUNT) g_WindowSlotStates[record->mIndex] = -1;
  PlatformWindow* window = record->mWindow;
  PlatformDestroyWindow(window);
  record->mWindow = nullptr;
}

// ---- the window procedure ----

int32_t EngineWindowProc(PlatformWindow* window, const WindowMessage& message) {
  WindowRecord* record = RecordOfWindow(window);
  if (record == nullptr) return WPR_DEFAULT;
  return HandleWindowMessage(record, window, message);
}

// Per the mapping OnSysCommand uses, WPR_HANDLED keeps the default handling from running, while
// WPR_DEFAULT lets it run.
int32_t HandleWindowMessage(WindowRecord* record, PlatformWindow* window, const WindowMessage& m) {
  RetryPendingDrop();
  switch (m.mCode) {
    case WMSG_ERASE_BACKGROUND:
      // Background erasing is suppressed only in normal windowed mode.
      return IsWindowedNormal() ? WPR_HANDLED : WPR_DEFAULT;
    case WMSG_PAINT:
      MarkWindowDirty(record);
      return WPR_DEFAULT;
    case WMSG_MOVE:
      OnWindowMove(record);
      return WPR_DEFAULT;
    case WMSG_SIZING:
      if (record->mIndex == 0 && m.mRect != nullptr) {
        int32_t fw = 0;
        int32_t fh = 0;
        GetWindowFrameSize(window, &fw, &fh);
        // Only the main window's sizing rect is bent to the game's aspect.
        OnSizing(m.mWParam, fw, fh, GameAspect(record->mGameWidth, record->mGameHeight), m.mRect);
      }
      return WPR_DEFAULT;
    case WMSG_GET_MIN_MAX:
      OnGetMinMaxInfo(record, m.mMinMax);
      return WPR_DEFAULT;
    case WMSG_SIZE:
      ResizeKeepingAspect(record);
      return WPR_DEFAULT;
    case WMSG_POS_CHANGED:
      OnRestoreResize(record);
      return WPR_DEFAULT;
    case WMSG_COMMAND:
      // Menu-bar overlay commands go to MenuBarWindowProc. Other commands report the low 16 bits
      // of mWParam.
      if (m.mLParam == MENU_BAR_OVERLAY_COMMAND) return MenuBarWindowProc(m);
      g_WindowReports.mMenuCommand = m.mWParam & 0xFFFF;
      return WPR_DEFAULT;
    case WMSG_SYS_COMMAND:
      return OnSysCommand(record, m) ? WPR_DEFAULT : WPR_HANDLED;
    case WMSG_ACTIVATE:
      SetWindowActive(record, m.mWParam != 0 ? 1 : 0);
      MarkWindowDirty(record);
      return WPR_DEFAULT;
    case WMSG_ACTIVATE_APP:
      MarkWindowDirty(record);
      return WPR_HANDLED;
    case WMSG_DROP_FILES:
      if (m.mDropped != nullptr) AcceptDroppedFiles(*m.mDropped);
      return WPR_DEFAULT;
    case WMSG_TRAY:
      // Only the main window's tray icon with TRAY_ICON_ID is handled.
      if (record->mIndex != 0 || m.mWParam != TRAY_ICON_ID) return WPR_DEFAULT;
      OnTray(record, m);
      return WPR_HANDLED;
    case WMSG_KEY_DOWN:
      g_WindowReports.mLastKey = static_cast<int32_t>(m.mWParam);
      return WPR_DEFAULT;
    case WMSG_SYS_KEY_DOWN:
      // F10 and Alt alone would open the window menu.
      return (m.mWParam == VK_F10 || m.mWParam == VK_MENU) ? WPR_HANDLED : WPR_DEFAULT;
    case WMSG_MOUSE_MOVE:
      g_MouseMovedByte = 0x80;
      return WPR_HANDLED;
    case WMSG_LBUTTON_DOWN: {
      g_WindowReports.mLastMouseButton = 1;
      // Tests the record's stored mouse position rather than the message's packed point. A hit
      // records the 1-based window and the packed point for the pending drag.
      if (HitsDragLayer(record->mMouseX, record->mMouseY)) {
        g_CaptionDrag.mPendingWindow = static_cast<uint8_t>(record->mIndex + 1);
        g_CaptionDrag.mPendingParam = m.mLParam;
      }
      return WPR_HANDLED;
    }
    case WMSG_RBUTTON_DOWN:
      g_WindowReports.mLastMouseButton = 2;
      return WPR_HANDLED;
    case WMSG_MBUTTON_DOWN:
      g_WindowReports.mLastMouseButton = 4;
      return WPR_HANDLED;
    case WMSG_MOUSE_WHEEL:
      // The wheel amount is the signed high word of mWParam.
      g_WheelDelta = static_cast<int16_t>((m.mWParam >> 16) & 0xFFFF);
      return WPR_HANDLED;
    case WMSG_CAPTION_DOUBLE_CLICK:
      // Ignored unless the launcher setting is 1. A maximised window starts a desktop redraw
      // instead of reporting the double click.
      if (g_LauncherConfig.mCaptionDoubleClick != 1) return WPR_DEFAULT;
      if (!PlatformIsMaximised(window)) {
        g_WindowReports.mCaptionDoubleClick = static_cast<uint8_t>(record->mIndex + 1);
      } else {
        g_DesktopRedrawCountdown = 1;
      }
      return WPR_HANDLED;
    case WMSG_MOVIE_NOTIFY:
      HandleMovieNotify(m.mWParam, m.mLParam);
      return WPR_HANDLED;
    case WMSG_MOVIE_EVENT:
      HandleMovieEvent();
      return WPR_DEFAULT;
    case WMSG_CLOSE:
      DestroyWindowRecord(record);
      return WPR_HANDLED;
    case WMSG_DESTROY:
      OnWindowDestroy(record);
      return WPR_DEFAULT;
    case WMSG_HIT_TEST: {
      // The desktop asks on the main thread while the button goes down; the
      // layer's pixels are read only while no frame owns them.
      if (!TryFrameLockOnMainThread()) return WPR_DEFAULT;
      std::lock_guard<std::recursive_mutex> lock(g_FrameLock, std::adopt_lock);
      int64_t gx = 0;
      int64_t gy = 0;
      ClientToGame(record, PointX(m.mLParam), PointY(m.mLParam), &gx, &gy);
      // WPR_DRAG is answered only where the drag layer shows a non-black pixel at the scaled game
      // point.
      return HitsDragLayer(gx, gy) ? WPR_DRAG : WPR_DEFAULT;
    }
    default:
      return WPR_DEFAULT;
  }
}

// ---- helpers ----

bool IsWindowedNormal() { return !g_DisplayMode.mFullScreen && !g_DisplayMode.mMaximised; }

void GetWindowFrameSize(PlatformWindow* window, int32_t* width, int32_t* height) {
  PlatformGetFrameSize(window, width, height);
}

// With the frame lock held, the whole root layer is presented at once and marked changed. Without
// it, only a per-window flag is set for ApplyPendingRepaints.
void MarkWindowDirty(WindowRecord* record) {
  if (record == nullptr) return;
  RepaintLock lock;
  if (!lock.Held()) {
    // The root layer itself may be changing under the frame.
    if (record->mIndex >= 0 && record->mIndex < WINDOW_RECORD_COUNT) s_repaintPending[record->mIndex] = 1;
    return;
  }
  LayerRecord* root = RecordOf(record->mRootLayer);
  if (root == nullptr) return;
  PresentWholeLayer(root);
  PresentScreenGdi(record, root);
  root->mChanged = 1;
}

void ApplyPendingRepaints() {
  for (int i = 0; i < WINDOW_RECORD_COUNT; ++i) {
    // exchange clears each flag as it reads it, so a flag set during the loop survives to the next
    // call. Repaints applied here only mark the layer and do not present it through GDI.
    if (s_repaintPending[i].exchange(0) == 0) continue;
    LayerRecord* root = g_WindowRecords[i] != nullptr ? RecordOf(g_WindowRecords[i]->mRootLayer) : nullptr;
    if (root == nullptr) continue;
    PresentWholeLayer(root);
    root->mChanged = 1;
  }
}

void FlashEngineWindow(PlatformWindow* window, int32_t count, int32_t intervalMs) {
  PlatformFlashWindow(window, count, intervalMs);
}

// Emits one rect per row for each run of pixels that are not black in their first three bytes. The
// fourth byte is ignored, and right edges are exclusive: a row of black, red, red, black gives {1,
// y, 3, y + 1}. Null or empty input yields no rects and true.
bool MakeRegionFromBitmap(const uint8_t* pixels, int32_t width, int32_t height, std::vector<PlatformRect>* rects) {
  rects->clear();
  if (pixels == nullptr || width <= 0 || height <= 0) return true;
  // Every row counts, the last one included.
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(width) * 4u;
    int32_t x = 0;
    while (x < width) {
      auto opaqueBlack = [&](int32_t i) {
        const uint8_t* p = row + static_cast<size_t>(i) * 4u;
        return p[0] == 0 && p[1] == 0 && p[2] == 0;
      };
      while (x < width && opaqueBlack(x)) ++x;
      if (x >= width) break;
      const int32_t start = x;
      while (x < width && !opaqueBlack(x)) ++x;
      // The limit is checked before each push. One run too many empties the list and returns
      // false.
      if (rects->size() >= MAX_REGION_RECTS) {
        rects->clear();
        return false;
      }
      rects->push_back(PlatformRect{start, y, x, y + 1});
    }
  }
  return true;
}

// Returns -1 for a layer without pixels or with too many runs, and 0 otherwise. A fully black
// layer passes zero rects to PlatformSetWindowShape.
int32_t MakeLayerBitmap(PlatformWindow* window, const LayerRecord* layer) {
  if (layer == nullptr || layer->mPixels == nullptr) return -1;
  // The shape bitmap is the layer's colours with alpha 255: only colour
  // decides, so the layer's pixels are read as they are.
  std::vector<PlatformRect> rects;
  if (!MakeRegionFromBitmap(layer->mPixels, layer->mWidth, layer->mHeight, &rects)) return -1;
  // Desktops that cannot shape windows keep the rectangle.
  PlatformSetWindowShape(window, rects.data(), rects.size());
  return 0;
}

// ---- geometry ----

double GameAspect(int32_t gameWidth, int32_t gameHeight) {
  // A non-positive height yields aspect 1.0.
  if (gameHeight <= 0) return 1.0;
  return static_cast<double>(gameWidth) / static_cast<double>(gameHeight);
}

void OnSizing(int64_t edge, int32_t frameWidth, int32_t frameHeight, double aspect, PlatformRect* rect) {
  if (aspect <= 0.0) aspect = 1.0;
  const int64_t wc = static_cast<int64_t>(rect->mRight) - rect->mLeft - frameWidth;
  const int64_t hc = static_cast<int64_t>(rect->mBottom) - rect->mTop - frameHeight;
  // h is the client height matching the dragged width, and e is the width change matching the
  // dragged height. At aspect 4/3, zero frame and an 800 by 500 client, h is 600 and e is 667 -
  // 800 = -133.
  const int64_t h = static_cast<int64_t>(std::trunc(static_cast<double>(wc) / aspect + 0.5));
  const int64_t e = static_cast<int64_t>(std::trunc(aspect * static_cast<double>(hc) + 0.5)) - wc;
  auto set = [](int32_t& field, int64_t value) {
    field = static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
  };
  // Side edges set the other dimension: dragging the right edge moves the bottom by 100, dragging
  // the bottom moves the right by -133. Corners grow whichever side lags; e <= 0 means the width
  // already covers the height.
  switch (edge) {
    case EDGE_LEFT:
    case EDGE_RIGHT: set(rect->mBottom, rect->mBottom + h - hc); break;
    case EDGE_TOP:
    case EDGE_BOTTOM: set(rect->mRight, rect->mRight + e); break;
    case EDGE_TOP_LEFT:
      if (e <= 0) set(rect->mTop, rect->mTop + hc - h); else set(rect->mLeft, rect->mLeft - e);
      break;
    case EDGE_TOP_RIGHT:
      if (e <= 0) set(rect->mTop, rect->mTop + hc - h); else set(rect->mRight, rect->mRight + e);
      break;
    case EDGE_BOTTOM_LEFT:
      if (e <= 0) set(rect->mBottom, rect->mBottom + h - hc); else set(rect->mLeft, rect->mLeft - e);
      break;
    case EDGE_BOTTOM_RIGHT:
      if (e <= 0) set(rect->mBottom, rect->mBottom + h - hc); else set(rect->mRight, rect->mRight + e);
      break;
    default: break;
  }
}

void FitClientKeepingAspect(double aspect, int64_t desktopWidth, int64_t desktopHeight, int64_t outerWidth,
                            int64_t outerHeight, int32_t frameWidth, int32_t frameHeight, int32_t* clientWidth,
                            int32_t* clientHeight) {
  if (aspect <= 0.0) aspect = 1.0;
  // The client cannot exceed the desktop, and the axis that is too long for the aspect shrinks. At
  // aspect 4/3 with 1000 by 600 available, 1000 > 800, so the width becomes 800.
  const int64_t w = std::min(desktopWidth, outerWidth - frameWidth);
  const int64_t h = std::min(desktopHeight, outerHeight - frameHeight);
  int64_t cw = w;
  int64_t ch = h;
  // w / h > a, without dividing by a height of 0.
  if (static_cast<double>(w) > aspect * static_cast<double>(h)) {
    cw = static_cast<int64_t>(std::trunc(aspect * static_cast<double>(h) + 0.5));
  } else {
    ch = static_cast<int64_t>(std::trunc(static_cast<double>(w) / aspect + 0.5));
  }
  *clientWidth = static_cast<int32_t>(std::clamp<int64_t>(cw, INT32_MIN, INT32_MAX));
  *clientHeight = static_cast<int32_t>(std::clamp<int64_t>(ch, INT32_MIN, INT32_MAX));
}

void ComputeMinMaxTrack(int32_t gameWidth, int32_t gameHeight, int32_t desktopWidth, int32_t desktopHeight,
                        int32_t frameWidth, int32_t frameHeight, PlatformMinMax* minMax) {
  const double a = GameAspect(gameWidth, gameHeight);
  double w = desktopWidth;
  double h = desktopHeight;
  // At aspect 4/3 on a 1920 by 1080 desktop, 1920 / 1.333 = 1440 > 1080, so the height stays 1080.
  // The largest client is then 1440 by 1080 plus the frame.
  if (w / a > h) {
    w = std::trunc(a * h);
  } else {
    h = std::trunc(w / a);
  }
  // The largest client is the desktop fitted to the game's aspect and the
  // smallest a quarter of the game, whichever way the game is oriented.
  const float af = static_cast<float>(a);
  const int64_t fitted = static_cast<int64_t>(h);
  // For a 640 by 480 game the quarter is 120, and the smallest client is 160 by 120 plus the
  // frame.
  const int64_t quarter = gameHeight > 0 ? gameHeight / 4 : 0;
  minMax->mSet = true;
  minMax->mMinWidth = frameWidth + static_cast<int32_t>(std::trunc(af * static_cast<float>(quarter)));
  minMax->mMinHeight = frameHeight + static_cast<int32_t>(quarter);
  minMax->mMaxWidth = frameWidth + static_cast<int32_t>(std::trunc(af * static_cast<float>(fitted)));
  minMax->mMaxHeight = frameHeight + static_cast<int32_t>(fitted);
  (void)w;
}

}  // namespace orv
