#pragma once
#include <cstdint>

namespace orv {

struct PlatformWindow;

// Menu sets: 0 the menu bar, 1 the script popup, 2 the tray popup.
constexpr int MENU_SET_BAR = 0;
constexpr int MENU_SET_SCRIPT_POPUP = 1;
constexpr int MENU_SET_TRAY_POPUP = 2;

// A popup the frame step is to show: 0 none, else the menu set, with its
// screen position.
struct PendingPopup {
  uint8_t mSet = 0;
  int32_t mScreenX = 0;
  int32_t mScreenY = 0;
};
extern PendingPopup g_PendingPopup;

// Menu set 0 has a built menu bar.
bool MenuSetHasMenuBar();
// Shows sub-menu 0 of the first menu of a set as a popup at a screen
// position, owned by window, and waits for the choice: the chosen item's
// command id, 0 when the menu was dismissed (or the set has no menu).
int32_t TrackMenuSetPopup(int set, int32_t screenX, int32_t screenY, PlatformWindow* owner);

}  // namespace orv
