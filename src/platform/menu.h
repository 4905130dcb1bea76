#pragma once
// Desktop menus: popup menus opened modally at a screen position, and the
// menu bar of a window, a strip of ours across the window's top whose items
// open their menus as popups. Popups are GTK 3 menus on the main thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv {

struct PlatformWindow;
struct PlatformMenu;

struct PlatformMenuItem {
  // CP932; '&' marks the next character as the mnemonic, "&&" is one '&'.
  std::string mCaption;
  uint32_t mId = 0;  // what choosing the item answers
  bool mSeparator = false;
  bool mDisabled = false;
  bool mChecked = false;
  const PlatformMenu* mSubMenu = nullptr;  // not owned
};

// One menu; its sub-menus are other menus that its items point at, owned by
// whoever made them.
struct PlatformMenu {
  std::vector<PlatformMenuItem> mItems;
};

// Shows menu as a popup whose top-left corner is at the screen position and
// waits for the user: the chosen item's id, or 0 when the menu was dismissed
// (or cannot be shown: no desktop, boxes unattended, an end signal). Runs on
// the main thread (called elsewhere it runs there and waits).
uint32_t PlatformTrackPopupMenu(const PlatformMenu& menu, int32_t screenX, int32_t screenY);

// Tests: answers every popup instead of showing it (null: show them again).
// Cleared by the engine reset.
using PlatformMenuResponder = std::function<uint32_t(const PlatformMenu& menu, int32_t screenX, int32_t screenY)>;
void PlatformSetMenuResponder(PlatformMenuResponder responder);

// Gives window a menu bar built from bar's items (copied; null removes it).
// Windowed, the bar is a strip of the given height above the client area,
// which keeps its size; an overlay bar lies over the top of the client area
// and shows only while PlatformShowMenuBarOverlay says so.
void PlatformSetMenuBar(PlatformWindow* window, const PlatformMenu* bar, int32_t height, bool overlay);
void PlatformShowMenuBarOverlay(PlatformWindow* window, bool show);
// Where a chosen item of a menu bar goes (main thread): the window, the id,
// and whether the bar was an overlay.
using PlatformMenuBarSink = void (*)(PlatformWindow* window, uint32_t id, bool overlay);
void PlatformSetMenuBarSink(PlatformMenuBarSink sink);
// The captions of window's menu bar as drawn, in order ("" for a
// separator); empty without a bar. For tests.
std::vector<std::string> PlatformMenuBarCaptions(PlatformWindow* window);
// Acts as a click at x (client pixels) on window's menu bar. For tests.
void PlatformClickMenuBar(PlatformWindow* window, int32_t x);
// Acts as Alt with key (lower case), or F10 for key 0, on window's menu bar.
// For tests.
void PlatformMenuBarKey(PlatformWindow* window, int32_t key);

}  // namespace orv
