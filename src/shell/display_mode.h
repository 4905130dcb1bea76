#pragma once
#include <cstddef>
#include <cstdint>

namespace orv {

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
  int32_t mDesktopWidth = 0;
  int32_t mDesktopHeight = 0;
  int32_t mWindowWidth = 0;
  int32_t mWindowHeight = 0;
  int32_t mGameWidth = 0;
  int32_t mGameHeight = 0;
  int32_t mBufferWidth = 0;
  int32_t mBufferHeight = 0;
  uint8_t* mBuffer = nullptr;  // width x 4 x (height + 1) + 4 bytes
  size_t mBufferBytes = 0;
};
extern ScreenGeometry g_ScreenGeometry;

// Chooses the screen-buffer size for a game size in a window size by the
// scale mode and re-allocates the buffer when the size changed.
void SizeScreenBuffer(int32_t gameWidth, int32_t gameHeight, int32_t windowWidth, int32_t windowHeight);
// (Re)allocates the screen buffer for the current buffer size: a width above
// 8192 shows the size box and reports 100010 with an end request, a failed
// allocation reports 104030 with an end request; either leaves no buffer.
// Takes the frame lock.
void ReallocScreenBuffer();

// The full-screen menu-bar window: its height is the menu-bar height of the
// system metrics and the threshold of its automatic show and hide.
extern int32_t g_MenuBarHeight;
void ShowMenuBarWindow(bool show);

}  // namespace orv
