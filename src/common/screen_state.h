#pragma once
// The display mode, the screen geometry and the monitors: filled by the
// display-mode code and the window procedure in shell, read by presentation,
// the GPU device, the movie and Flash players and the system variables.
// Changed under g_FrameLock (shell/display_mode.h says by whom). All four
// are fields of one record in shell/display_mode.cpp, whose member defaults
// are the start values and the reset's.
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
extern DisplayMode& g_DisplayMode;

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
  uint32_t mBufferBlocks = 0;  // counts the blocks the buffer has had, freed ones too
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
extern ScreenGeometry& g_ScreenGeometry;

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
extern MonitorTable& g_Monitors;

// Display changes ask the GPU device to reset through this flag; the device
// clears it.
extern uint8_t& g_DeviceResetRequested;

}  // namespace orv
