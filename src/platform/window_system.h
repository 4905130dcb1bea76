#pragma once
// The window backend: engine windows, the messages their window procedure
// receives, the retained picture that BlitToWindow draws into, monitors,
// display modes and full screen. Built on SDL2; every call that touches SDL
// runs on the main thread (a call from another thread is run there and
// waited for).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/window_bitmap.h"
#include "platform/events.h"

union SDL_Event;

namespace orv {

struct PlatformWindow;  // one engine window of the backend

// Fetches pending window events and hands each to the window procedure;
// false once the quit message has been fetched. The one event pump of
// platform/events.h under the name the frame loop uses.
inline bool PlatformPumpMessages() { return PlatformPumpEvents(); }
void PlatformShowWindow(PlatformWindow* window, bool show);
// Adds or removes the sizing border.
void PlatformSetSizingBorder(PlatformWindow* window, bool on);
// Queue a close request, or a menu command (item id), for the window.
void PlatformPostClose(PlatformWindow* window);
void PlatformPostCommand(PlatformWindow* window, int32_t itemId);
// The cursor position relative to the window's client area; false when it
// cannot be had.
bool PlatformCursorClientPos(PlatformWindow* window, int32_t* x, int32_t* y);
// Asks for the whole desktop to be redrawn (nothing to do where windows are
// composited).
void PlatformRedrawDesktop();
// A rectangle in screen or client pixels; right and bottom are exclusive.
struct PlatformRect {
  int32_t mLeft = 0;
  int32_t mTop = 0;
  int32_t mRight = 0;
  int32_t mBottom = 0;
  int32_t Width() const { return mRight - mLeft; }
  int32_t Height() const { return mBottom - mTop; }
  bool operator==(const PlatformRect&) const = default;
};

// Stretches a source rectangle of a 32-bit picture (width and height from
// the header, a negative height meaning top-down rows) onto a destination
// rectangle of the window's client area, copying. changed, when given, is
// the part of the client area in which this picture differs from the one
// the window's previous blit brought, a blit of the same rectangles from the
// same pixels: when the window has had nothing else since, only that part is
// copied and handed to the desktop. Anything else copies and shows the
// whole destination.
void BlitToWindow(PlatformWindow* window, int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight,
                  const uint8_t* pixels, const WindowBitmapHeader& header, int32_t srcX, int32_t srcY,
                  int32_t srcWidth, int32_t srcHeight, const PlatformRect* changed = nullptr);

// How a window is framed.
struct PlatformWindowStyle {
  bool mCaption = true;       // title bar and border; false: a bare pop-up
  bool mSizingBorder = false; // the user may resize it
  bool mToolWindow = false;   // a utility window without a task-bar entry
  bool mTopmost = false;      // above every normal window
  bool mMaximiseBox = true;
};

// What happened to a window, as its window procedure is told.
enum WindowMessageCode : uint32_t {
  WMSG_ERASE_BACKGROUND = 1,
  WMSG_PAINT,             // the window's picture must be drawn again
  WMSG_MOVE,
  WMSG_SIZING,            // the user drags a border: mRect (outer) may be changed, mWParam is the edge
  WMSG_GET_MIN_MAX,       // fill mMinMax with the outer size limits
  WMSG_SIZE,
  WMSG_POS_CHANGED,
  WMSG_COMMAND,           // menu command: mWParam is the item id
  WMSG_SYS_COMMAND,       // mWParam is a SystemCommand
  WMSG_ACTIVATE,          // mWParam non-zero: activated
  WMSG_ACTIVATE_APP,
  WMSG_DROP_FILES,        // mDropped
  WMSG_TRAY,              // tray icon notification: mWParam icon id, mLParam the mouse message
  WMSG_KEY_DOWN,          // mWParam virtual-key code
  WMSG_SYS_KEY_DOWN,      // a key pressed with Alt, Alt itself or F10
  WMSG_MOUSE_MOVE,        // mLParam: client x in the low 16 bits, y in the next 16
  WMSG_LBUTTON_DOWN,
  WMSG_RBUTTON_DOWN,
  WMSG_MBUTTON_DOWN,
  WMSG_MOUSE_WHEEL,       // mWParam: wheel delta in bits 16..31 (120 per notch, up positive)
  WMSG_CAPTION_DOUBLE_CLICK,
  WMSG_MOVIE_NOTIFY,
  WMSG_MOVIE_EVENT,
  WMSG_CLOSE,
  WMSG_DESTROY,
  WMSG_HIT_TEST,          // mLParam as for the mouse; result WPR_DRAG makes the point drag the window
};

// System commands (WMSG_SYS_COMMAND's mWParam).
constexpr int64_t SYSCMD_MINIMISE = 1;
constexpr int64_t SYSCMD_MAXIMISE = 2;
constexpr int64_t SYSCMD_RESTORE = 3;
constexpr int64_t SYSCMD_CLOSE = 4;
constexpr int64_t SYSCMD_SCREEN_SAVE = 5;
// The window menu's "reset the window size" item.
constexpr int64_t SYSCMD_RESET_WINDOW_SIZE = 30001;

// Edges of a border drag (WMSG_SIZING's mWParam).
constexpr int64_t EDGE_LEFT = 1;
constexpr int64_t EDGE_RIGHT = 2;
constexpr int64_t EDGE_TOP = 3;
constexpr int64_t EDGE_TOP_LEFT = 4;
constexpr int64_t EDGE_TOP_RIGHT = 5;
constexpr int64_t EDGE_BOTTOM = 6;
constexpr int64_t EDGE_BOTTOM_LEFT = 7;
constexpr int64_t EDGE_BOTTOM_RIGHT = 8;

// Outer size limits of a window (WMSG_GET_MIN_MAX). mSet stays false when the
// procedure sets none.
struct PlatformMinMax {
  bool mSet = false;
  int32_t mMinWidth = 0;
  int32_t mMinHeight = 0;
  int32_t mMaxWidth = 0;
  int32_t mMaxHeight = 0;
};

// One item dropped onto a window: its path in the engine's form (CP932,
// '\' separators) and whether it is a folder.
struct PlatformDroppedItem {
  std::string mName;
  bool mIsFolder = false;
};

struct WindowMessage {
  uint32_t mCode = 0;
  int64_t mWParam = 0;
  int64_t mLParam = 0;
  // A system command the desktop has already carried out (the user minimised
  // or maximised the window through the window manager): the default handling
  // does nothing, and a refusal undoes it. Such a restore carries mLParam 1
  // when it left the minimised state.
  bool mAlreadyDone = false;
  PlatformRect* mRect = nullptr;
  PlatformMinMax* mMinMax = nullptr;
  const std::vector<PlatformDroppedItem>* mDropped = nullptr;
};

// Results of a window procedure: handled, go on with the default handling
// (carry out a system command, destroy on close), or drag (hit test).
constexpr int32_t WPR_HANDLED = 0;
constexpr int32_t WPR_DEFAULT = 1;
constexpr int32_t WPR_DRAG = 2;

// The window procedure of every window (one for all).
using PlatformWindowProc = int32_t (*)(PlatformWindow* window, const WindowMessage& message);
void PlatformSetWindowProc(PlatformWindowProc proc);
// Filters every message delivered from the event queue: false defers the
// message (with every later one) to the next pump. The shell uses it to hold
// back window events while a frame owns the screen buffer.
using PlatformDispatchGate = bool (*)(bool enter);
void PlatformSetDispatchGate(PlatformDispatchGate gate);

// Calls the window procedure at once and carries out the default handling
// when it asks for it. Main thread.
int32_t PlatformSendMessage(PlatformWindow* window, const WindowMessage& message);
// Queues a message (without pointers) for the window; delivered by the next
// pump on the main thread. Any thread.
void PlatformPostMessage(PlatformWindow* window, const WindowMessage& message);
void PlatformPostSysCommand(PlatformWindow* window, int64_t command);

// Runs fn on the main thread and waits for it (at once on the main thread).
// False when it was not run: the engine began ending while it waited and the
// main thread does not promise to serve calls (below).
bool PlatformRunOnMainThread(const std::function<void()>& fn);
// The main thread promises (on) to keep running the calls of other threads
// until it withdraws the promise (off): its loop pumps and never waits for
// another thread. While it stands, a waiting thread keeps waiting even once
// the engine is ending (an error box raised at the end is still shown);
// without it, an end request makes waiting threads give up, since the main
// thread may be waiting for them. Off at start and after an engine reset.
void PlatformServeMainThreadCalls(bool on);

// Windows. Positions and outer sizes are in screen pixels and include the
// frame; the client area is the part the engine draws.
PlatformWindow* PlatformCreateWindow(std::string_view titleCp932, int32_t x, int32_t y, int32_t clientWidth,
                                     int32_t clientHeight, const PlatformWindowStyle& style, void* userData);
// A borderless window filling the client area of another program's window,
// named by its window-system id (on X, a child of that window), shown at
// once. When the other program closes its window, this one is destroyed
// with it (WMSG_DESTROY) at the next pump. Null where the desktop cannot
// nest windows or the id names no window.
PlatformWindow* PlatformCreateWindowInside(uint64_t foreignParent, void* userData);
// Tells the window procedure (WMSG_DESTROY), then destroys the window.
void PlatformDestroyWindow(PlatformWindow* window);
void* PlatformWindowUserData(PlatformWindow* window);
void PlatformSetWindowTitle(PlatformWindow* window, std::string_view titleCp932);
bool PlatformGetWindowRect(PlatformWindow* window, PlatformRect* outer);
bool PlatformGetClientSize(PlatformWindow* window, int32_t* width, int32_t* height);
// The width and height the frame adds to the client area (0 when unknown).
void PlatformGetFrameSize(PlatformWindow* window, int32_t* width, int32_t* height);
// Moves and sizes the window (outer rectangle). Nothing happens to a window
// in full screen.
void PlatformMoveWindow(PlatformWindow* window, int32_t x, int32_t y, int32_t outerWidth, int32_t outerHeight,
                        bool repaint);
void PlatformSetWindowPosition(PlatformWindow* window, int32_t x, int32_t y);
PlatformWindowStyle PlatformGetWindowStyle(PlatformWindow* window);
void PlatformSetWindowStyle(PlatformWindow* window, const PlatformWindowStyle& style);
bool PlatformIsWindowShown(PlatformWindow* window);
void PlatformMinimiseWindow(PlatformWindow* window);
void PlatformMaximiseWindow(PlatformWindow* window);
void PlatformRestoreWindow(PlatformWindow* window);
bool PlatformIsMinimised(PlatformWindow* window);
bool PlatformIsMaximised(PlatformWindow* window);
// Raises the window and gives it the keyboard.
void PlatformBringToFront(PlatformWindow* window);
// Typing into the window goes past any input method (composition off).
void PlatformDisableInputMethod(PlatformWindow* window);

enum PlatformZOrder : int32_t {
  ZORDER_TOPMOST = 0,
  ZORDER_NOT_TOPMOST,
  ZORDER_TOP,
  ZORDER_BOTTOM,
  ZORDER_BELOW,  // just below `below`
};
void PlatformSetZOrder(PlatformWindow* window, PlatformZOrder order, PlatformWindow* below);
// Asks for the user's attention (count flashes, interval in ms, where the
// desktop can count them).
void PlatformFlashWindow(PlatformWindow* window, int32_t count, int32_t intervalMs);
// Limits the part of the window that exists to the union of rects (client
// pixels); null rects with count 0 removes the limit. False when the
// desktop cannot shape windows.
bool PlatformSetWindowShape(PlatformWindow* window, const PlatformRect* rects, size_t count);
// Client size limits the user can size the window to (0: no limit).
void PlatformSetClientSizeLimits(PlatformWindow* window, int32_t minWidth, int32_t minHeight, int32_t maxWidth,
                                 int32_t maxHeight);
// The usable part of the primary monitor (without panels and task bars).
bool PlatformGetWorkArea(PlatformRect* area);
void PlatformSetCursorScreenPos(int32_t x, int32_t y);
// Where the pointer is on the screen now, as the display server has it
// (main thread; for PlatformGetCursorScreenPos).
bool PlatformPointerScreenPosOnMain(int32_t* x, int32_t* y);
// The window-system key number (virtual-key code) of an SDL scancode; 0 for
// keys without one. Left and right shift, control and alt give 16, 17, 18.
int32_t PlatformVirtualKeyOf(int32_t scancode);

// Monitors and display modes.
struct PlatformDisplayMode {
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  int32_t mDepth = 0;    // bits per pixel as stored (32 for 8-bit RGB in 32-bit pixels)
  int32_t mRefresh = 0;  // Hz, 0 when unknown
};
int32_t PlatformMonitorCount();
bool PlatformMonitorBounds(int32_t monitor, PlatformRect* bounds);
std::string PlatformMonitorName(int32_t monitor);
// The monitor nearest the centre of the window; -1 when unknown.
int32_t PlatformWindowMonitor(PlatformWindow* window);
// Display mode number of a monitor (0 upward); false past the last.
bool PlatformMonitorMode(int32_t monitor, int32_t number, PlatformDisplayMode* mode);
bool PlatformMonitorDesktopMode(int32_t monitor, PlatformDisplayMode* mode);
// Gives the window the whole monitor in the display mode; false when the
// display cannot be switched.
bool PlatformEnterFullScreen(PlatformWindow* window, int32_t monitor, const PlatformDisplayMode& mode);
// Back to a window on the desktop's own display mode.
void PlatformLeaveFullScreen(PlatformWindow* window);
bool PlatformIsFullScreen(PlatformWindow* window);

// Test displays: replace the monitors the backend reports (empty: the
// real ones) and make display switches fail. Cleared by the engine reset.
struct PlatformTestMonitor {
  PlatformRect mBounds;
  PlatformRect mWorkArea;
  std::string mName;
  PlatformDisplayMode mDesktop;
  std::vector<PlatformDisplayMode> mModes;
};
void PlatformSetTestMonitors(std::vector<PlatformTestMonitor> monitors);
void PlatformSetTestDisplayChangeFails(bool fail);

// The retained picture of a window's client area (32-bit pixels, B, G, R and
// an unused byte); false without a window.
bool PlatformReadWindowPicture(PlatformWindow* window, std::vector<uint32_t>* pixels, int32_t* width,
                               int32_t* height);

// Blits as BlitToWindow received them, recorded while recording is on (tests).
struct PlatformBlitRecord {
  PlatformWindow* mWindow = nullptr;
  int32_t mDstX = 0;
  int32_t mDstY = 0;
  int32_t mDstWidth = 0;
  int32_t mDstHeight = 0;
  const uint8_t* mPixels = nullptr;
  int32_t mHeaderWidth = 0;
  int32_t mHeaderHeight = 0;
  int32_t mSrcX = 0;
  int32_t mSrcY = 0;
  int32_t mSrcWidth = 0;
  int32_t mSrcHeight = 0;
  // The changed part the caller named (client pixels), when it named one.
  bool mHasChanged = false;
  PlatformRect mChanged;
  uint32_t mMillis = 0;  // the clock's time of the blit
};
void PlatformRecordBlits(bool on);
std::vector<PlatformBlitRecord> PlatformRecordedBlits();

// A strip across the top of a window that is not part of its client area
// (the menu bar): height 0 removes it. A plain strip sits above the client
// area, which keeps its size (the window grows by the strip); an overlay lies
// over the top of the client area and is drawn, and takes the mouse, only
// while shown. Pixels as the retained picture's, width x height; the rest of
// the strip takes the colour of the first row's last pixel.
void PlatformSetWindowStrip(PlatformWindow* window, int32_t height, bool overlay);
void PlatformSetWindowStripPicture(PlatformWindow* window, std::vector<uint32_t> pixels, int32_t width,
                                   int32_t height);
void PlatformShowWindowStrip(PlatformWindow* window, bool show);
// A left click on a strip: x in strip pixels. Called on the main thread by
// the pump, after the window messages and outside the dispatch gate.
using PlatformStripClick = void (*)(PlatformWindow* window, int32_t x);
void PlatformSetStripClickHandler(PlatformStripClick handler);
// A key that opens a strip's menu from the keyboard: Alt with a letter or a
// digit (key is that character, lower case), or F10 alone (key 0). Called
// like the click handler, and only while the strip takes the mouse; the
// window still hears the key.
using PlatformStripKey = void (*)(PlatformWindow* window, int32_t key);
void PlatformSetStripKeyHandler(PlatformStripKey handler);
// The screen position of the strip's top-left corner; false without a window.
bool PlatformWindowStripOrigin(PlatformWindow* window, int32_t* x, int32_t* y);

// Message boxes owned by the main window are shown over this window.
void PlatformMakeMessageBoxOwner(PlatformWindow* window);

// Destroys every window the backend still has (engine reset and shutdown).
void PlatformDestroyAllWindows();

// For the event pump (platform/events.cpp), main thread only: runs the calls
// queued by PlatformRunOnMainThread; takes an SDL event (true when it was a
// window event, now queued for its window procedure); delivers queued window
// messages through the dispatch gate and shows the pictures blitted since the
// last pump.
void PlatformRunMainThreadCalls();
bool PlatformTakeWindowEvent(const SDL_Event& event);
void PlatformDeliverWindowMessages();
// While a modal box is up (main thread): shows the retained pictures again,
// every shown window's (all) or those blitted since they were last shown.
void PlatformShowRetainedPictures(bool all);

}  // namespace orv
