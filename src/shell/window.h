#pragma once
#include <cstdint>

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

// Header for drawing a window's picture (32 bits per pixel, one plane, no
// compression); presentation sets width and height before every blit, a
// negative height meaning top-down rows.
struct WindowBitmapHeader {
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  uint16_t mPlanes = 1;
  uint16_t mBitCount = 32;
};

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

}  // namespace orv
