#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace orv {

struct WindowRecord;
struct PlatformWindow;
struct PlatformDisplayMode;

// How the main window shows the game: windowed, maximised or full screen,
// and how the picture is scaled into it.
struct DisplayMode {
  uint8_t mFullScreen = 0;
  uint8_t mMaximised = 0;
  uint8_t mSameAspectSearch = 1;  // look for a full-screen mode of the desktop's aspect
  uint8_t mScaleMode = 1;         // 0 game size, 1 fit, 2 cover, 3 stretch
  uint8_t mGdiScalingFilter = 1;  // 1 bilinear, 0 nearest
};
extern DisplayMode g_DisplayMode;

// Sizes shared by the window procedure, the display modes and presentation.
struct ScreenGeometry {
  int32_t mDesktopWidth = 0;  // of the monitor the main window is on
  int32_t mDesktopHeight = 0;
  int32_t mDesktopDepth = 0;
  int32_t mDesktopRefresh = 0;    // -1 when below 60
  int32_t mFullScreenDepth = 0;   // the depth a full-screen mode must have
  int32_t mWindowWidth = 0;       // client size of the main window
  int32_t mWindowHeight = 0;
  int32_t mGameWidth = 0;
  int32_t mGameHeight = 0;
  int32_t mBufferWidth = 0;
  int32_t mBufferHeight = 0;
  uint8_t* mBuffer = nullptr;  // width x 4 x (height + 1) + 4 bytes
  size_t mBufferBytes = 0;
  int32_t mPictureOffsetX = 0;  // where presentation puts the buffer in the main window
  int32_t mPictureOffsetY = 0;
  // Kept while the main window is maximised from windowed mode.
  int32_t mSavedWindowWidth = 0;
  int32_t mSavedWindowHeight = 0;
  int32_t mSavedBufferWidth = 0;
  int32_t mSavedBufferHeight = 0;
  // Kept while the main window is in full screen, for a failed switch.
  int32_t mFullScreenSavedWindowWidth = 0;
  int32_t mFullScreenSavedWindowHeight = 0;
  int32_t mFullScreenSavedBufferWidth = 0;
  int32_t mFullScreenSavedBufferHeight = 0;
};
extern ScreenGeometry g_ScreenGeometry;

// The monitors: left, top, width and height of at most 15 counted ones (the
// sixteenth entry may be filled but is never counted), and the monitor the
// main window is on.
constexpr int MONITOR_SLOTS = 16;
struct MonitorEntry {
  int32_t mLeft = 0;
  int32_t mTop = 0;
  int32_t mWidth = 0;
  int32_t mHeight = 0;
};
struct MonitorTable {
  MonitorEntry mEntries[MONITOR_SLOTS];
  int32_t mCount = 0;
  int32_t mCurrent = 0;
};
extern MonitorTable g_Monitors;

// Chooses the screen-buffer size for a game size in a window size by the
// scale mode and re-allocates the buffer when the size changed.
void SizeScreenBuffer(int32_t gameWidth, int32_t gameHeight, int32_t windowWidth, int32_t windowHeight);
// The size SizeScreenBuffer chooses, computed in 64 bits: false when the
// scale mode is not 0 to 3 (the size stays as it is).
struct BufferSize {
  int64_t mWidth = 0;
  int64_t mHeight = 0;
};
bool ChooseScreenBufferSize(uint8_t scaleMode, bool maximisedWindowed, int64_t gameWidth, int64_t gameHeight,
                            int64_t windowWidth, int64_t windowHeight, int64_t desktopWidth, int64_t desktopHeight,
                            BufferSize* size);
// (Re)allocates the screen buffer for the current buffer size: a width above
// 8192 (or a block beyond what a pixel buffer may hold) shows the size box and
// reports 100010 with an end request, a failed allocation reports 104030 with
// an end request; either leaves no buffer. Takes the frame lock.
void ReallocScreenBuffer();
// The same for a block of another size than the buffer's (the largest window
// the main window can be sized to); the buffer size is left as it is.
void ReallocScreenBufferFor(int32_t width, int32_t height);

// The client size of the main window in windowed mode: the game size, or,
// for a game that does not fit the work area (with the window's frame, when
// known), the largest size of the game's aspect that does. The work area
// when it is known.
void WindowedClientSize(int32_t gameWidth, int32_t gameHeight, PlatformWindow* window, int32_t* width,
                        int32_t* height);

// Display changes ask the GPU device to reset through this flag; the device
// clears it.
extern uint8_t g_DeviceResetRequested;

// 1 enters full screen, any other value leaves it; 0 when the mode is
// already the current one, else 1.
int32_t SetScreenMode(uint8_t mode);
int32_t SwitchToFullScreen(WindowRecord* record);
int32_t SwitchToWindowed(WindowRecord* record);
int32_t RestoreWindowedDisplay(WindowRecord* record);
// Switches the monitor to the display mode of the window size: 0, or -1
// after going back to windowed mode.
int32_t ChangeDisplayMode(WindowRecord* record, int32_t monitor);
// The full-screen size the same-aspect search picks among modes: the
// smallest one (in both directions) of the desktop's aspect (width x 1000 /
// height, integer), at least the game size and of the depth. False when none.
bool FindSameAspectMode(std::span<const PlatformDisplayMode> modes, int32_t desktopWidth, int32_t desktopHeight,
                        int32_t gameWidth, int32_t gameHeight, int32_t depth, int32_t* width, int32_t* height);

// Refreshes g_Monitors.
void EnumerateMonitors();
// The monitor the window is on (an index of g_Monitors, falling back to the
// first usable entry); the desktop size becomes its size.
int32_t FindWindowMonitor(PlatformWindow* window);
// Other programs' window placements around a switch.
void SaveWindowPlacements();
void RestoreWindowPlacements();

// The full-screen menu-bar window: its height is the menu-bar height of the
// system metrics and the threshold of its automatic show and hide.
extern int32_t g_MenuBarHeight;
void CreateMenuBarWindow();
void ShowMenuBarWindow(bool show);
bool IsMenuBarWindowShown();

}  // namespace orv
