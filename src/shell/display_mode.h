#pragma once
// The display mode, the screen geometry, the monitors and the menu-bar
// state change under g_FrameLock: on the main thread in the window procedure,
// in frames through the window and frame commands, and at start-up and
// shutdown while no frame runs. They are one record in display_mode.cpp.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/screen_state.h"

namespace orv {

struct WindowRecord;
struct PlatformWindow;
struct PlatformDisplayMode;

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
extern int32_t& g_MenuBarHeight;
void CreateMenuBarWindow();
void ShowMenuBarWindow(bool show);
bool IsMenuBarWindowShown();

}  // namespace orv
