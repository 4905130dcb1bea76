#pragma once
// The notification-area (tray) icon, shown through the desktop's
// StatusNotifierItem host on the session bus. Where no host runs (or no bus),
// the icon's state is kept and nothing waits.
#include <cstdint>
#include <string>
#include <vector>

namespace orv {

struct PlatformWindow;

// What a click on the icon posts to its window (WMSG_TRAY's mLParam): the
// mouse messages of the window system's tray notifications.
constexpr int64_t TRAY_NOTIFY_LEFT_DOWN = 0x201;
constexpr int64_t TRAY_NOTIFY_LEFT_DOUBLE_CLICK = 0x203;
constexpr int64_t TRAY_NOTIFY_RIGHT_UP = 0x205;

struct PlatformTrayIcon {
  PlatformWindow* mOwner = nullptr;  // gets WMSG_TRAY with mWParam mIconId
  int64_t mIconId = 0;
  std::string mTip;  // CP932
  // 0xAARRGGBB pixels, rows top-down; empty: the program's own icon.
  std::vector<uint32_t> mPixels;
  int32_t mWidth = 0;
  int32_t mHeight = 0;
};

// Shows the icon, or changes the one shown. Never waits for the desktop.
void PlatformShowTrayIcon(const PlatformTrayIcon& icon);
// Removes the icon when it is shown.
void PlatformRemoveTrayIcon();

// What the tray shows now (tests).
struct PlatformTrayState {
  bool mShown = false;       // the engine shows an icon
  bool mOnHost = false;      // a host on the session bus took it
  bool mProgramIcon = false; // the program's own icon, not a picture of the game's
  std::string mTip;          // CP932
  int32_t mWidth = 0;
  int32_t mHeight = 0;
};
PlatformTrayState PlatformGetTrayState();

}  // namespace orv
