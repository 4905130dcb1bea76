#pragma once
// The notification-area (tray) icon, shown through the desktop's
// StatusNotifierItem host on the session bus, with its menu exported for the
// host to show. The bus work lives in the tray library beside the
// executable, opened on the first show of an icon, and runs on the main
// thread from the event pump. Where no host runs (or no bus), the icon's
// state is kept and nothing waits. Any thread may change what the icon
// shows (its state, picture and menu), under a lock in tray.cpp.
#include <cstdint>
#include <string>
#include <vector>

namespace orv {

struct PlatformWindow;
struct PlatformMenu;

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
// The icon's menu (copied; null: none). A chosen item is posted to the
// icon's window as a menu command with the item's id.
void PlatformSetTrayMenu(const PlatformMenu* menu);
// Carries the icon over to the bus and dispatches what the bus brought.
// Main thread; the event pump calls it, and it costs nothing until an icon
// was shown.
void PlatformPumpTray();

// What the tray shows now (tests).
struct PlatformTrayState {
  bool mShown = false;       // the engine shows an icon
  bool mOnHost = false;      // a host on the session bus took it
  bool mProgramIcon = false; // the program's own icon, not a picture of the game's
  std::string mTip;          // CP932
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  // The exported menu's labels in order (UTF-8, access keys marked with
  // '_'), two spaces deeper per sub-menu; "" for a separator.
  std::vector<std::string> mMenu;
};
PlatformTrayState PlatformGetTrayState();

}  // namespace orv
