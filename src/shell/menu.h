#pragma once
// Menus and the tray icon: the items of the menu tree "M0", the three menu
// sets built from its folders (the menu bar, the script popup, the tray
// popup), the menu commands 54 to 57 and 89, and the menu bar's procedure.
#include <cstddef>
#include <cstdint>

#include "runtime/tree.h"

namespace orv {

struct PlatformWindow;
struct PlatformMenu;
struct WindowMessage;
struct WindowRecord;

// Menu sets: 0 the menu bar, 1 the script popup, 2 the tray popup.
constexpr int MENU_SET_BAR = 0;
constexpr int MENU_SET_SCRIPT_POPUP = 1;
constexpr int MENU_SET_TRAY_POPUP = 2;
constexpr int MENU_SET_COUNT = 3;
constexpr int MENU_SET_HANDLES = 128;
// A set holds at most this many menus (numbers 0 to 126).
constexpr int MENU_SET_MAX_MENUS = 127;
// Captions hold at most 260 bytes and the terminator.
constexpr size_t MENU_CAPTION_BYTES = 261;
// The tray icon's size, its id and its tip's limit.
constexpr int32_t TRAY_ICON_SIZE = 16;
constexpr int64_t TRAY_ICON_ID = 123;
constexpr size_t TRAY_TIP_BYTES = 128;

// A menu command (WMSG_COMMAND) from the bar over the picture in full screen
// carries this in mLParam: the bar's own procedure takes it.
constexpr int64_t MENU_BAR_OVERLAY_COMMAND = 1;

// The payload of a menu-tree node.
struct MenuItemRecord {
  char* mCaption = nullptr;  // MENU_CAPTION_BYTES bytes; "" makes a separator
  uint8_t mVisible = 1;      // 0 leaves the item out of built menus
  int16_t mEnabled = 256;    // 0 shows it greyed
  uint8_t mCheckMark = 0;    // 1 shows a check mark
  int64_t mCommandId = 0;    // its low 32 bits are the chosen id
};

// A popup the frame step is to show: 0 none, else the menu set, with its
// screen position. This, the handles and the tray icon below are fields of
// one record in menu.cpp, whose member defaults are the start values and the
// reset's.
struct PendingPopup {
  uint8_t mSet = 0;
  int32_t mScreenX = 0;
  int32_t mScreenY = 0;
};
extern PendingPopup& g_PendingPopup;

// Handle 0 of a set is its top menu, handles 1 onward its sub-menus in the
// order they were made; one counter numbers the menus of the set being built.
extern PlatformMenu* (&g_MenuHandles)[MENU_SET_COUNT][MENU_SET_HANDLES];
extern int32_t& g_MenuCounter;

// The tray icon: shown, its tip, and whether a layer gave its picture.
struct TrayIconState {
  uint8_t mAdded = 0;
  char mTip[TRAY_TIP_BYTES] = {};
  uint8_t mLayerIcon = 0;
};
extern TrayIconState& g_TrayIcon;

// Makes the record captioned caption (cut to 260 bytes) the node's payload;
// null after reporting 100010 when memory is short.
MenuItemRecord* CreateMenuItemRecord(NamedNode* node, const char* caption);
inline MenuItemRecord* MenuItemOf(const NamedNode* node) {
  return node != nullptr ? static_cast<MenuItemRecord*>(node->mPayload) : nullptr;
}

// Builds set 0 from the folder at path and attaches it to the window (or,
// in full screen, to the menu bar over the picture); an empty path removes
// the bar. 0, or -1 after error 101250 when the path names no node. A set
// that would need more than 127 menus is not attached and reports nothing.
int32_t BuildMenuBar(const char* path, WindowRecord* window);
// Frees every menu of a set (a menu bar built from set 0 goes with it).
void DestroyMenuSet(int set);
// Fills the next menu of the set with the folder's visible children,
// sub-menus first-to-last as they come: 0, or -1 when the set would need a
// 128th menu.
int32_t FillMenu(int set, NamedNode* folder);
// Puts menu (null: none) on the window as its bar: over the picture in full
// screen, above it otherwise.
void AttachMenuBar(WindowRecord* window, PlatformMenu* menu);
// Menu set 0 is built and attached.
bool MenuSetHasMenuBar();
// Frees the three sets (shutdown).
void DestroyMenuSets();

// Shows sub-menu 0 of the first menu of a set as a popup at a screen
// position and waits for the choice: the chosen item's id, 0 when the menu
// was dismissed (or the set has no menu).
int32_t TrackMenuSetPopup(int set, int32_t screenX, int32_t screenY, PlatformWindow* owner);

void DeleteMenuSubtree(NamedNode* node);
void DeleteMenuChildren(NamedNode* node);
void FreeMenuNode(NamedNode* node);

// Removes the tray icon when it is shown.
void RemoveTrayIcon();

// The full-screen menu bar's procedure: a chosen item reports the low 16
// bits of its id; the close command is refused. WPR_HANDLED or WPR_DEFAULT.
int32_t MenuBarWindowProc(const WindowMessage& message);

int32_t CmdMenuItem();
int32_t CmdMenuPopup();
int32_t CmdMenuDelete();
int32_t CmdMenuInfo();
int32_t CmdTrayIcon();
void BindMenuCommands();

}  // namespace orv
