#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window_system.h"

namespace orv {

struct NamedNode;
struct LayerRecord;
struct PlatformWindow;
struct PlatformRect;
struct PlatformMinMax;
struct WindowMessage;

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
extern CaptionDrag g_CaptionDrag;

// The four records (null until made).
extern WindowRecord* g_WindowRecords[WINDOW_RECORD_COUNT];
// -1 not open, 1 open.
extern int32_t g_WindowSlotStates[WINDOW_RECORD_COUNT];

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
extern WindowReports g_WindowReports;

// The items last dropped onto a window (CP932 names with '\' separators, a
// folder's name ending in '\'); under g_GlobalLock.
constexpr size_t MAX_DROPPED_FILES = 65536;
constexpr size_t MAX_DROPPED_NAME = 520;
extern std::vector<std::string> g_DroppedFiles;
// Their count as scripts see and set it (system variable 15); under
// g_GlobalLock. Only names below both it and the list's size exist.
extern int32_t g_DroppedFileCount;

// Mouse input the window procedure leaves for the input step: the
// mouse-moved byte (0 or 0x80) and the last wheel delta.
extern std::atomic<uint8_t> g_MouseMovedByte;
extern std::atomic<int16_t> g_WheelDelta;
// The main window's active byte as the sound thread sees it: that thread
// must not read window records, which the frame thread rewrites.
extern std::atomic<uint8_t> g_MainWindowActive;
// Sets a window's active byte, and the sound thread's copy for the main one.
void SetWindowActive(WindowRecord* record, uint8_t active);

// Window-procedure state of the main window between messages.
struct WindowProcState {
  uint8_t mMaximisedFromWindowed = 0;
  uint8_t mRestorePending = 0;
  uint8_t mFrameChangePending = 0;   // the sizing border changed
  int32_t mOldFrameWidth = 0;        // frame size before that change
  int32_t mOldFrameHeight = 0;
};
extern WindowProcState g_WindowProcState;

// A client point of a window in game pixels (the main window's picture may
// be scaled and offset; nothing changes while the screen buffer has no size).
void ClientToGame(const WindowRecord* record, int64_t cx, int64_t cy, int64_t* gx, int64_t* gy);

// Records and windows.
int32_t CreateWindowRecords();
void InitWindowRecord(WindowRecord* record, int32_t index);
void InitMainWindowRecord(WindowRecord* record, const char* title);
// Copies at most 260 bytes of a title, never splitting a two-byte character.
void CopyTitle(char* dst, const char* src);
void InitWindowBitmapHeader(WindowRecord* record);
// 1 when the window was made, else 0. showCommand 0 leaves it hidden (the
// main window is shown by the first frame), any other value shows it.
int32_t CreateEngineWindow(WindowRecord* record, int32_t showCommand, const char* className, const char* title);
void DestroyWindowRecord(WindowRecord* record);
// The window procedure of every engine window.
int32_t EngineWindowProc(PlatformWindow* window, const WindowMessage& message);
int32_t HandleWindowMessage(WindowRecord* record, PlatformWindow* window, const WindowMessage& message);
// Installs the window procedure and the gate that holds window messages back
// while a frame owns the screen buffer (done by CreateEngineWindow too).
void InstallWindowProcedure();

// Commands 94, 95 and 96, and their binding.
int32_t CmdWindowSet();
int32_t CmdWindowHide();
int32_t CmdWindowInfo();
void BindWindowCommands();

void FlashEngineWindow(PlatformWindow* window, int32_t count, int32_t intervalMs);
// Shapes the window by the layer's non-black pixels: 0, or -1 when no shape
// can be made.
int32_t MakeLayerBitmap(PlatformWindow* window, const LayerRecord* layer);
// The rectangles (x0, y, x1, y + 1) of the pixel runs that are not opaque
// black, row by row; false when more than MAX_REGION_RECTS are needed.
constexpr size_t MAX_REGION_RECTS = 1999;
bool MakeRegionFromBitmap(const uint8_t* pixels, int32_t width, int32_t height, std::vector<PlatformRect>* rects);
void GetWindowFrameSize(PlatformWindow* window, int32_t* width, int32_t* height);
// Presents the window's picture again at once (a repaint) and asks the next
// frame to present it too. On the main thread while a frame runs on the
// script thread, the whole repaint is left to the next frame that presents.
void MarkWindowDirty(WindowRecord* record);
// Frame step, under the frame lock, before presentation: the repaints that
// MarkWindowDirty left to it.
void ApplyPendingRepaints();
// The main window is neither in full screen nor maximised.
bool IsWindowedNormal();

// Geometry of aspect-keeping sizing (pure; a is game width / game height,
// 1.0 when the height is not positive).
double GameAspect(int32_t gameWidth, int32_t gameHeight);
// A border drag of edge (EDGE_*) changes the outer rectangle in place.
void OnSizing(int64_t edge, int32_t frameWidth, int32_t frameHeight, double aspect, PlatformRect* rect);
// The client size that keeps the aspect inside an outer size and the desktop.
void FitClientKeepingAspect(double aspect, int64_t desktopWidth, int64_t desktopHeight, int64_t outerWidth,
                            int64_t outerHeight, int32_t frameWidth, int32_t frameHeight, int32_t* clientWidth,
                            int32_t* clientHeight);
// The outer track sizes of the main window (minimum and maximum).
void ComputeMinMaxTrack(int32_t gameWidth, int32_t gameHeight, int32_t desktopWidth, int32_t desktopHeight,
                        int32_t frameWidth, int32_t frameHeight, PlatformMinMax* minMax);

}  // namespace orv
