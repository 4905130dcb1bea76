#pragma once
// The engine windows' records, read by every folder that draws into a window
// or reads its input state. The window procedure and the window commands in
// shell fill them; the frame thread owns them while a frame runs (under
// g_FrameLock), the main thread between frames. The records, drag, reports
// and dropped files are fields of one record in shell/windows.cpp, whose
// member defaults are the start values and the reset's.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/window_bitmap.h"

namespace orv {

struct NamedNode;
struct LayerRecord;
struct PlatformWindow;

constexpr int WINDOW_RECORD_COUNT = 4;  // the main window (0) and sub windows 1 to 3

// Close modes of a window record.
constexpr uint8_t CLOSE_MODE_REPORT = 0;   // report the close request to the scripts
constexpr uint8_t CLOSE_MODE_ASK = 1;      // ask before closing
constexpr uint8_t CLOSE_MODE_CLOSING = 2;  // the engine is closing (RequestClose)
constexpr uint8_t CLOSE_MODE_ONLY_THIS = 3;

// One engine window: its game-pixel size, displayed layer set, state and
// input state.
struct WindowRecord {
  int32_t mIndex = 0;
  int32_t mX = 0;
  int32_t mY = 0;
  int32_t mGameWidth = 0;
  int32_t mGameHeight = 0;
  int32_t mAlpha = 256;
  uint8_t mVisible = 0;
  uint8_t mClassRegistered = 0;
  uint8_t mCloseMode = CLOSE_MODE_ASK;
  uint8_t mMaximiseAllowed = 0;
  uint8_t mMinimiseAllowed = 1;
  char mTitle[263] = {};
  NamedNode* mRootLayer = nullptr;  // the window's screen layer, null when none
  char mMenuPath[256] = {};
  uint8_t mPictureShown = 0;
  PlatformWindow* mWindow = nullptr;
  uint8_t mActive = 0;
  int32_t mMouseX = 0;  // cursor position in game pixels
  int32_t mMouseY = 0;
  uint8_t mOutside = 0;
  uint8_t mOutsideMargin = 0;
  uint8_t mWakeOnMove = 1;
  uint8_t mWakeOnButtons = 1;
  uint8_t mWakeOnWheel = 1;
  uint8_t mIdleTimerOn = 0;
  uint32_t mIdleStart = 0;
  WindowBitmapHeader mBitmapHeader;
};

// Dragging a window by a layer: whether it is enabled, the drag layer (set by
// the window command) and a pending drag (window index + 1, 0 none, with the
// button press's position word).
struct CaptionDrag {
  uint8_t mEnabled = 0;
  NamedNode* mNode = nullptr;
  LayerRecord* mRecord = nullptr;
  uint8_t mPendingWindow = 0;
  int64_t mPendingParam = 0;
};
extern CaptionDrag& g_CaptionDrag;

// The four records (null until made).
extern WindowRecord* (&g_WindowRecords)[WINDOW_RECORD_COUNT];
// -1 not open, 1 open.
extern int32_t (&g_WindowSlotStates)[WINDOW_RECORD_COUNT];

// What the window procedure reports to the scripts (read and cleared through
// system variables).
struct WindowReports {
  int64_t mMenuCommand = 0;
  uint8_t mCaptionDoubleClick = 0;  // window index + 1
  uint8_t mMinimiseRequested = 0;   // window index + 1
  uint8_t mMaximiseRequested = 0;   // window index + 1
  uint8_t mCloseRequested = 0;
  int32_t mLastKey = 0;
  int32_t mLastMouseButton = 0;     // 1 left, 2 right, 4 middle
};
extern WindowReports& g_WindowReports;

// The items last dropped onto a window (CP932 names with '\' separators, a
// folder's name ending in '\'); under g_GlobalLock.
constexpr size_t MAX_DROPPED_FILES = 65536;
constexpr size_t MAX_DROPPED_NAME = 520;
extern std::vector<std::string>& g_DroppedFiles;
// Their count as scripts see and set it (system variable 15); under
// g_GlobalLock. Only names below both it and the list's size exist.
extern int32_t& g_DroppedFileCount;

// Mouse input the window procedure leaves for the input step: the
// mouse-moved byte (0 or 0x80) and the last wheel delta.
extern std::atomic<uint8_t> g_MouseMovedByte;
extern std::atomic<int16_t> g_WheelDelta;
// The main window's active byte as the sound thread sees it: that thread
// must not read window records, which the frame thread rewrites.
extern std::atomic<uint8_t> g_MainWindowActive;

}  // namespace orv
