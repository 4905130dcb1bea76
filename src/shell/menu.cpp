// Menus and the tray icon: menu items in the tree "M0", the three menu sets
// built from its folders, the menu commands, the tray icon and the procedure
// of the full-screen menu bar.
#include "shell/menu.h"

#include <cstring>
#include <new>
#include <vector>

#include "common/engine_state.h"
#include "common/sjis.h"
#include "common/wrap.h"
#include "common/assign_op.h"
#include "layers/layer_record.h"
#include "platform/events.h"
#include "platform/menu.h"
#include "platform/text.h"
#include "platform/tray.h"
#include "platform/window_system.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/window.h"

namespace orv {

namespace {

// Everything the menu code keeps between commands sits in one record, so ResetMenus can return all
// of it to its member defaults with one assignment; the exported references below alias its
// fields.
struct MenuState {
  PendingPopup mPendingPopup;
  // In each set, handle 0 is the top menu and later handles are sub-menus in the order FillMenu
  // numbers them. These platform menus are owned here and deleted by DestroyMenuSet or ResetMenus.
  PlatformMenu* mMenuHandles[MENU_SET_COUNT][MENU_SET_HANDLES] = {};
  // The next handle number FillMenu will take. It is shared by every set, so builders reset it
  // before filling.
  int32_t mMenuCounter = 0;
  TrayIconState mTrayIcon;
  // Whether set 0 is on a window now, and the window it is on.
  bool mBarAttached = false;
  PlatformWindow* mBarWindow = nullptr;
};
MenuState s_menus;

}  // namespace

PendingPopup& g_PendingPopup = s_menus.mPendingPopup;
PlatformMenu* (&g_MenuHandles)[MENU_SET_COUNT][MENU_SET_HANDLES] = s_menus.mMenuHandles;
int32_t& g_MenuCounter = s_menus.mMenuCounter;
TrayIconState& g_TrayIcon = s_menus.mTrayIcon;

namespace {

constexpr uint32_t ERR_MEMORY = 100010;
constexpr uint32_t ERR_NO_ORDER = 100240;
constexpr uint32_t ERR_NO_CAPTION = 100260;
constexpr uint32_t ERR_NO_MENU = 101250;
constexpr uint32_t ERR_TYPE_MISMATCH = 101140;
// The caption of the one item of a popup set's top menu.
constexpr const char* POPUP_SET_CAPTION = "MENUSET";
constexpr uint32_t POPUP_SET_ITEM_ID = 1;

// Arguments of the item command.
constexpr int ITEM_PATH = 0;
constexpr int ITEM_CAPTION = 1;
constexpr int ITEM_ORDER = 2;
constexpr int ITEM_VISIBLE = 3;
constexpr int ITEM_ENABLED = 4;
constexpr int ITEM_CHECK = 5;
constexpr int ITEM_ID = 6;

// Frees the caption buffer together with the record; a null payload is ignored.
void FreeMenuItemRecord(void* payload) {
  auto* record = static_cast<MenuItemRecord*>(payload);
  if (record == nullptr) return;
  delete[] record->mCaption;
  delete record;
}

// Returns a record with no caption buffer, which FillMenu would list as a separator; null when
// allocation fails.
void* NewZeroMenuItemRecord() {
  auto* record = new (std::nothrow) MenuItemRecord;
  if (record == nullptr) return nullptr;
  *record = MenuItemRecord{nullptr, 0, 0, 0, 0};
  return record;
}

void InstallMenuCreation(NamedNode* node, const char* caption) { CreateMenuItemRecord(node, caption); }

// Deletes every set's platform menus, then returns all of s_menus, including the pending popup and
// the tray state, to its defaults. It does not itself take a bar off a window or remove the icon
// from the platform.
void ResetMenus() {
  for (auto& set : g_MenuHandles)
    for (PlatformMenu* menu : set) delete menu;
  s_menus = {};
}
EngineResetRegistrar s_reset(&ResetMenus);

// The trees hold menu records from their first making.
struct InstallSeams {
  // Runs during static initialization, so the tree code can make and free menu records from the
  // first tree it builds.
  InstallSeams() {
    g_ObjectTreeSeams.mNewZeroMenuItemRecord = &NewZeroMenuItemRecord;
    g_ObjectTreeSeams.mCreateMenuItemRecord = &InstallMenuCreation;
    g_ObjectTreeSeams.mFreeMenuPayload = &FreeMenuItemRecord;
  }
} s_seams;

// A null caption becomes empty text, which FillMenu shows as a separator. At most
// MENU_CAPTION_BYTES - 1 bytes are copied, which leaves room for the terminator in the buffer
// CreateMenuItemRecord zeroed.
void SetCaption(MenuItemRecord* record, const char* caption) {
  SjisCopyFit(record->mCaption, 0, caption != nullptr ? caption : "", MENU_CAPTION_BYTES - 1);
}

// A chosen item of a bar comes back here, outside any frame: it goes to the
// window as a posted menu command, which in full screen the window hands to
// the bar's own procedure.
void OnMenuBarChoice(PlatformWindow* window, uint32_t id, bool overlay) {
  WindowMessage m;
  m.mCode = WMSG_COMMAND;
  m.mWParam = id;
  // The lParam marker tells the receiver that the choice came from the full-screen overlay and not
  // from a normal bar.
  m.mLParam = overlay ? MENU_BAR_OVERLAY_COMMAND : 0;
  PlatformPostMessage(window, m);
}

// Starts a popup set: its top menu holds the one item "MENUSET" whose
// sub-menu (handle 1) the folder fills.
int32_t BuildPopupSet(int set, NamedNode* folder) {
  // Earlier menus of this set are deleted first, so the set is always rebuilt from nothing.
  DestroyMenuSet(set);
  auto* top = new (std::nothrow) PlatformMenu;
  auto* sub = new (std::nothrow) PlatformMenu;
  // On failure both are freed, so neither leaks; deleting a null pointer does nothing.
  if (top == nullptr || sub == nullptr) {
    delete top;
    delete sub;
    ReportErrorAtLine(ERR_MEMORY, 1);
    return -1;
  }
  g_MenuHandles[set][0] = top;
  g_MenuHandles[set][1] = sub;
  // FillMenu then takes number 1 for the folder and fills the sub-menu already stored there;
  // deeper sub-menus are numbered from 2.
  g_MenuCounter = 1;
  PlatformMenuItem item;
  item.mCaption = POPUP_SET_CAPTION;
  item.mId = POPUP_SET_ITEM_ID;
  item.mSubMenu = sub;
  top->mItems.insert(top->mItems.begin(), item);
  if (FillMenu(set, folder) != 0) {
    // A set that does not fit is not shown at all.
    DestroyMenuSet(set);
    return -1;
  }
  return 0;
}

// Resolves a menu path argument against the menu folder: the path, and 1
// for a folder, 0 for a leaf, -1 on failure.
int32_t ResolveMenuPath(int id, char* path) { return ResolveNodePath(path, ArgString(id), g_MenuFolderPath, 0); }

// Resolves a menu path argument and finds its node as a folder or a leaf,
// as the path says: the path's kind, or -1 when it cannot be resolved.
int32_t FindMenuArg(int id, char* path, NamedNode** node) {
  const int32_t kind = ResolveMenuPath(id, path);
  *node = kind < 0 ? nullptr : FindNodeByPath(g_MenuTreeRoot, path, kind);
  return kind;
}

// Text is stored only into a string variable; a missing or non-string variable is left unchanged
// and the command still succeeds.
int32_t StoreTextAnswer(int32_t var, int32_t element, const char* text) {
  const VariableRecord* v = FindVariable(var);
  if (v == nullptr || v->mType != VAR_TYPE_STRING) return 0;
  SetStringElement(var, element, text);
  return 0;
}

// A 16 x 16 layer's rows as the icon's 0xAARRGGBB pixels.
std::vector<uint32_t> LayerIconPixels(const LayerRecord* layer) {
  // The buffer starts zeroed, so a missing layer or missing pixels give TRAY_ICON_SIZE squared
  // zero pixels.
  std::vector<uint32_t> pixels(static_cast<size_t>(TRAY_ICON_SIZE) * TRAY_ICON_SIZE, 0u);
  if (layer == nullptr || layer->mPixels == nullptr) return pixels;
  const uint8_t* src = layer->mPixels;
  // Four bytes are read per pixel, the first as the lowest byte: 0x10, 0x20, 0x30, 0xFF give
  // 0xFF302010. The loop reads TRAY_ICON_SIZE squared times 4 bytes, so the caller must have
  // checked the layer's size.
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint8_t* p = src + i * 4;
    pixels[i] = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
  return pixels;
}

}  // namespace

// ---- records and nodes ----

MenuItemRecord* CreateMenuItemRecord(NamedNode* node, const char* caption) {
  // The record and its fixed caption buffer are allocated separately. If either fails, both are
  // released and an error reported, so no node gets a half-made record.
  auto* record = new (std::nothrow) MenuItemRecord;
  char* text = new (std::nothrow) char[MENU_CAPTION_BYTES];
  if (record == nullptr || text == nullptr) {
    delete record;
    delete[] text;
    ReportError(ERR_MEMORY, 1);
    return nullptr;
  }
  std::memset(text, 0, MENU_CAPTION_BYTES);
  record->mCaption = text;
  SetCaption(record, caption);
  // With a node, the record becomes its payload, which FreeMenuNode later frees along with the
  // node.
  if (node != nullptr) node->mPayload = record;
  return record;
}

void FreeMenuNode(NamedNode* node) {
  if (node == nullptr) return;
  // The node is unlinked first, so its parent and siblings no longer reach it before the record
  // and the node are freed.
  UnlinkNode(node);
  FreeMenuItemRecord(node->mPayload);
  node->mPayload = nullptr;
  FreeNamedNode(node);
}

void DeleteMenuChildren(NamedNode* node) {
  if (node == nullptr) return;
  while (NamedNode* child = node->mFirstChild) DeleteMenuSubtree(child);
}

void DeleteMenuSubtree(NamedNode* node) {
  if (node == nullptr) return;
  // Depth-first without recursion: a deep tree must not exhaust the stack.
  NamedNode* top = node;
  NamedNode* at = node;
  for (;;) {
    while (at->mFirstChild != nullptr) at = at->mFirstChild;
    NamedNode* parent = at->mParent;
    const bool done = at == top;
    FreeMenuNode(at);
    if (done) return;
    at = parent;
  }
}

// ---- menu sets ----

void DestroyMenuSet(int set) {
  if (set < 0 || set >= MENU_SET_COUNT) return;
  // The bar is taken off its window before its menus are deleted, so the window never keeps menus
  // that are gone.
  if (set == MENU_SET_BAR && s_menus.mBarAttached) {
    // The bar on the window goes with its menus.
    if (s_menus.mBarWindow != nullptr) PlatformSetMenuBar(s_menus.mBarWindow, nullptr, 0, false);
    s_menus.mBarAttached = false;
    s_menus.mBarWindow = nullptr;
  }
  for (PlatformMenu*& menu : g_MenuHandles[set]) {
    delete menu;
    menu = nullptr;
  }
}

void DestroyMenuSets() {
  for (int set = 0; set < MENU_SET_COUNT; ++set) DestroyMenuSet(set);
  // The counter is shared by all sets, so it restarts only here, once every set is gone.
  g_MenuCounter = 0;
}

int32_t FillMenu(int set, NamedNode* folder) {
  if (set < 0 || set >= MENU_SET_COUNT || folder == nullptr) return -1;
  // Each call takes the next number for its own menu. For example, BuildMenuBar fills the top as
  // 0, its first folder with children gets 1 and is filled as 1, that folder's own first such
  // sub-folder gets 2, and a later sibling folder gets the next free number.
  const int32_t m = g_MenuCounter;
  g_MenuCounter = m + 1;
  if (m >= MENU_SET_MAX_MENUS) return -1;
  PlatformMenu* menu = g_MenuHandles[set][m];
  if (menu == nullptr) return -1;
  for (NamedNode* child = folder->mFirstChild; child != nullptr; child = child->mNext) {
    const MenuItemRecord* record = MenuItemOf(child);
    // Hidden items and nodes without a record are left out entirely and use no handle number.
    if (record == nullptr || record->mVisible == 0) continue;
    PlatformMenuItem item;
    item.mId = Low32U(record->mCommandId);
    item.mDisabled = record->mEnabled == 0;
    item.mChecked = record->mCheckMark == 1;
    // An empty or missing caption makes the item a separator, which is always disabled, even when
    // it is a folder with children.
    const bool separator = record->mCaption == nullptr || record->mCaption[0] == 0;
    if (separator) {
      item.mSeparator = true;
      item.mDisabled = true;
      menu->mItems.push_back(item);
      continue;
    }
    item.mCaption = record->mCaption;
    // Only a folder with children gets a sub-menu; an empty folder appears as a plain item
    // carrying its command id.
    const bool subMenu = child->mIsFolder != 0 && child->mChildCount > 0;
    if (!subMenu) {
      menu->mItems.push_back(item);
      continue;
    }
    const int32_t number = g_MenuCounter;
    // Nesting beyond MENU_SET_HANDLES fails the whole fill, and callers then drop the set.
    if (number >= MENU_SET_HANDLES) return -1;
    auto* made = new (std::nothrow) PlatformMenu;
    if (made == nullptr) return -1;
    delete g_MenuHandles[set][number];
    g_MenuHandles[set][number] = made;
    item.mSubMenu = made;
    menu->mItems.push_back(item);
    // The recursive call takes this handle number as its own m, so the sub-menu's items land in
    // the menu just made.
    if (FillMenu(set, child) != 0) return -1;
  }
  return 0;
}

void AttachMenuBar(WindowRecord* window, PlatformMenu* menu) {
  WindowRecord* main = g_WindowRecords[0];
  // A null window means the main window, record 0. With neither, there is no target and the bar is
  // only detached.
  PlatformWindow* target = window != nullptr ? window->mWindow : (main != nullptr ? main->mWindow : nullptr);
  // A bar on another window is removed there first, so only one window holds set 0 at a time.
  if (s_menus.mBarAttached && s_menus.mBarWindow != nullptr && s_menus.mBarWindow != target)
    PlatformSetMenuBar(s_menus.mBarWindow, nullptr, 0, false);
  s_menus.mBarAttached = false;
  s_menus.mBarWindow = nullptr;
  if (target == nullptr) return;
  PlatformSetMenuBarSink(&OnMenuBarChoice);
  // In full screen the bar is an overlay, shown or hidden as the menu-bar window state says.
  const bool overlay = PlatformIsFullScreen(target);
  PlatformSetMenuBar(target, menu, g_MenuBarHeight, overlay);
  // A null menu removes the bar from the target and leaves nothing marked attached.
  if (menu == nullptr) return;
  s_menus.mBarAttached = true;
  s_menus.mBarWindow = target;
  if (overlay) PlatformShowMenuBarOverlay(target, IsMenuBarWindowShown());
}

// True only while a bar is on a window and set 0 still has its top menu.
bool MenuSetHasMenuBar() { return s_menus.mBarAttached && g_MenuHandles[MENU_SET_BAR][0] != nullptr; }

int32_t BuildMenuBar(const char* path, WindowRecord* window) {
  // A null or empty path removes the bar and succeeds.
  if (path == nullptr || *path == 0) {
    DestroyMenuSet(MENU_SET_BAR);
    g_MenuCounter = 0;
    AttachMenuBar(window, nullptr);
    return 0;
  }
  NamedNode* node = FindNodeByPath(g_MenuTreeRoot, path, FIND_ANY);
  if (node == nullptr) {
    ReportErrorF(ERR_NO_MENU, 1, CommandName(CMD_WINDOW_SET), path);
    return -1;
  }
  DestroyMenuSet(MENU_SET_BAR);
  g_MenuCounter = 0;
  auto* top = new (std::nothrow) PlatformMenu;
  if (top == nullptr) {
    ReportError(ERR_MEMORY, 1);
    return -1;
  }
  g_MenuHandles[MENU_SET_BAR][0] = top;
  // On success the bar is attached. A fill that fails, as when menus run out, leaves no bar and
  // still returns 0.
  if (FillMenu(MENU_SET_BAR, node) == 0) {
    AttachMenuBar(window, top);
  } else {
    // Too many menus: no bar, and nothing said.
    DestroyMenuSet(MENU_SET_BAR);
  }
  return 0;
}

// Shows the sub-menu behind the set's single top item, as BuildPopupSet makes it, and returns the
// platform call's result. It returns 0 for a bad set or a set not built.
int32_t TrackMenuSetPopup(int set, int32_t screenX, int32_t screenY, PlatformWindow*) {
  if (set < 0 || set >= MENU_SET_COUNT) return 0;
  const PlatformMenu* top = g_MenuHandles[set][0];
  if (top == nullptr || top->mItems.empty() || top->mItems[0].mSubMenu == nullptr) return 0;
  return static_cast<int32_t>(PlatformTrackPopupMenu(*top->mItems[0].mSubMenu, screenX, screenY));
}

// A command stores the low 16 bits of wParam as the chosen id, so 0x00020005 reports 5. A close
// system command is swallowed, and everything else gets default handling.
int32_t MenuBarWindowProc(const WindowMessage& message) {
  switch (message.mCode) {
    case WMSG_COMMAND:
      g_WindowReports.mMenuCommand = message.mWParam & 0xFFFF;
      return WPR_DEFAULT;
    case WMSG_SYS_COMMAND:
      return message.mWParam == SYSCMD_CLOSE ? WPR_HANDLED : WPR_DEFAULT;
    default:
      return WPR_DEFAULT;
  }
}

// ---- the tray icon ----

void RemoveTrayIcon() {
  // Only an added icon is removed, so a second call does nothing; the layer-icon flag is cleared
  // with it.
  if (!g_TrayIcon.mAdded) return;
  g_TrayIcon.mAdded = 0;
  PlatformRemoveTrayIcon();
  g_TrayIcon.mLayerIcon = 0;
}

// ---- commands ----

int32_t CmdMenuItem() {
  if (EvalCommandArgs(CMD_MENU_ITEM) != 0) return -1;
  char path[NODE_PATH_BUFFER] = {};
  NamedNode* node = nullptr;
  const int32_t kind = FindMenuArg(ITEM_PATH, path, &node);
  if (kind < 0) return -1;

  // The order key: a signed 32-bit number, -1 counting as none.
  int64_t key = -1;
  if (ArgPresent(ITEM_ORDER)) {
    // The argument's operator combines the argument with the existing node's key, or with 1 when
    // the item is new.
    const int64_t base = node != nullptr ? static_cast<int64_t>(Low32(node->mOrderKey)) : 1;
    const uint8_t op = g_ArgOperator[g_ArgSlotById[ITEM_ORDER]];
    key = Low32(ApplyAssignOpFloor(op, base, ArgInt(ITEM_ORDER), 1));
    // A result of -1 leaves an existing key unchanged.
    if (node != nullptr && key != -1) SetNodeOrderKey(node, key);
  }

  MenuItemRecord* record = MenuItemOf(node);
  // A new item needs both a caption and a key other than -1; if either is missing, an error is
  // reported and nothing is made.
  if (node == nullptr) {
    if (!ArgPresent(ITEM_CAPTION)) {
      ReportErrorAtLineF(ERR_NO_CAPTION, 1, CommandName(CMD_MENU_ITEM), static_cast<const char*>(path));
      return -1;
    }
    if (key == -1) {
      ReportErrorAtLineF(ERR_NO_ORDER, 1, CommandName(CMD_MENU_ITEM));
      return -1;
    }
    node = CreateNamedNode(g_MenuTreeRoot, path, key, kind);
    if (node == nullptr) return -1;
    record = CreateMenuItemRecord(node, ArgString(ITEM_CAPTION));
    if (record == nullptr) {
      // If the record cannot be made, the new node leaves the tree again, so no item without a
      // record remains.
      UnlinkNode(node);
      FreeNamedNode(node);
      return -1;
    }
  } else if (record != nullptr && ArgPresent(ITEM_CAPTION)) {
    SetCaption(record, ArgString(ITEM_CAPTION));
  }
  // An existing node without a record takes no further settings.
  if (record == nullptr) return 0;
  if (ArgPresent(ITEM_VISIBLE)) record->mVisible = static_cast<uint8_t>(ArgInt(ITEM_VISIBLE));
  // Only the low 16 bits are kept, so 65535 becomes -1 and 0x10001 becomes 1.
  if (ArgPresent(ITEM_ENABLED)) record->mEnabled = static_cast<int16_t>(static_cast<uint16_t>(ArgInt(ITEM_ENABLED)));
  if (ArgPresent(ITEM_CHECK)) record->mCheckMark = static_cast<uint8_t>(ArgInt(ITEM_CHECK));
  if (ArgPresent(ITEM_ID)) record->mCommandId = ArgInt(ITEM_ID);
  return 0;
}

int32_t CmdMenuPopup() {
  if (EvalCommandArgs(CMD_MENU_POPUP) != 0) return -1;
  char path[NODE_PATH_BUFFER] = {};
  if (ResolveMenuPath(0, path) < 0) return -1;
  NamedNode* node = FindNodeByPath(g_MenuTreeRoot, path, FIND_ANY);
  // The popup is built only when argument 1 is exactly 1; a path that names nothing does nothing.
  if (node == nullptr || !ArgPresent(1) || ArgInt(1) != 1) return 0;
  if (BuildPopupSet(MENU_SET_SCRIPT_POPUP, node) != 0) return 0;
  // At the cursor itself: the picture's offset in the main window has
  // nothing to do with the screen.
  int32_t x = 0;
  int32_t y = 0;
  PlatformGetCursorScreenPos(&x, &y);
  // The popup is recorded in g_PendingPopup and not shown here.
  g_PendingPopup.mSet = MENU_SET_SCRIPT_POPUP;
  g_PendingPopup.mScreenX = x;
  g_PendingPopup.mScreenY = y;
  return 0;
}

int32_t CmdMenuDelete() {
  if (EvalCommandArgs(CMD_MENU_DELETE) != 0) return -1;
  char path[NODE_PATH_BUFFER] = {};
  NamedNode* node = nullptr;
  if (FindMenuArg(0, path, &node) < 0) return -1;
  // The root is no item: it stays whatever a path says.
  if (node == nullptr || node == g_MenuTreeRoot) return 0;
  // A folder goes with everything under it; a leaf is freed alone.
  if (node->mIsFolder) {
    DeleteMenuSubtree(node);
  } else {
    FreeMenuNode(node);
  }
  return 0;
}

int32_t CmdMenuInfo() {
  if (EvalCommandArgs(CMD_MENU_INFO) != 0) return -1;
  char path[NODE_PATH_BUFFER] = {};
  NamedNode* node = nullptr;
  if (FindMenuArg(1, path, &node) < 0) return -1;
  int32_t var = -1;
  int32_t element = 0;
  // Without a variable target in argument 0, nothing is stored.
  if (!ArgTarget(0, &var, &element)) return 0;
  const MenuItemRecord* record = MenuItemOf(node);
  // A missing item, or one without a record, empties the target.
  if (record == nullptr) {
    SetElementEmpty(var, element);
    return 0;
  }
  // The first present selector answers.
  for (int id : {3, 5, 6, 4, 7, 8, 2}) {
    if (!ArgPresent(id)) continue;
    switch (id) {
      case 3: {
        const VariableRecord* v = FindVariable(var);
        if (v != nullptr && v->mType == VAR_TYPE_STRING) {
          ReportErrorAtLine(ERR_TYPE_MISMATCH, 1);
          return -1;
        }
        SetIntElement(var, element, 1);
        return 0;
      }
      case 5: SetIntElement(var, element, record->mVisible); return 0;
      case 6: SetIntElement(var, element, record->mEnabled); return 0;
      case 4: SetIntElement(var, element, node->mOrderKey); return 0;
      case 7: SetIntElement(var, element, record->mCheckMark); return 0;
      case 8: SetIntElement(var, element, record->mCommandId); return 0;
      default: return StoreTextAnswer(var, element, record->mCaption != nullptr ? record->mCaption : "");
    }
  }
  return 0;
}

int32_t CmdTrayIcon() {
  if (EvalCommandArgs(CMD_TRAY_ICON) != 0) return -1;
  // 1. The icon's layer: a path that names nothing ends the command.
  LayerRecord* layer = nullptr;
  // A layer path that resolves but names nothing ends the command before the tip or the icon
  // changes.
  if (ArgPresent(2)) {
    char path[NODE_PATH_BUFFER] = {};
    if (ResolveNodePath(path, ArgString(2), g_LayerFolderPath, 0) < 0) return -1;
    NamedNode* node = FindNodeByPath(g_LayerTreeRoot, path, FIND_ANY);
    if (node == nullptr) return 0;
    layer = RecordOf(node);
  }
  // 2. The tip.
  if (ArgPresent(1)) SjisCopyFit(g_TrayIcon.mTip, 0, ArgString(1), TRAY_TIP_BYTES - 1);
  // 3. Show or remove.
  if (ArgPresent(0)) {
    // Any value other than 1 removes the icon.
    if (ArgInt(0) != 1) {
      RemoveTrayIcon();
    } else {
      WindowRecord* main = g_WindowRecords[0];
      PlatformTrayIcon icon;
      icon.mOwner = main != nullptr ? main->mWindow : nullptr;
      icon.mIconId = TRAY_ICON_ID;
      icon.mTip = g_TrayIcon.mTip;
      g_TrayIcon.mLayerIcon = 0;
      if (layer != nullptr) {
        // For a layer of the wrong size, a message is shown and the icon still goes up, without
        // the layer's pixels.
        if (layer->mWidth != TRAY_ICON_SIZE || layer->mHeight != TRAY_ICON_SIZE) {
          ShowMessageBox("", SjisText("ICON ERR.\r\nレイヤサイズが %dx%d ではありません。"), TRAY_ICON_SIZE,
                         TRAY_ICON_SIZE);
        } else {
          // The pixels are copied while g_FrameLock is held, so the copy does not overlap work
          // done under that lock.
          std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
          icon.mPixels = LayerIconPixels(layer);
          icon.mWidth = icon.mHeight = TRAY_ICON_SIZE;
          g_TrayIcon.mLayerIcon = 1;
        }
      }
      // The icon is shown even when already added, with the current tip and pixels.
      PlatformShowTrayIcon(icon);
      g_TrayIcon.mAdded = 1;
    }
  }
  // 4. The tray's popup menu.
  if (ArgPresent(3)) {
    char path[NODE_PATH_BUFFER] = {};
    if (ResolveMenuPath(3, path) < 0) return -1;
    if (NamedNode* node = FindNodeByPath(g_MenuTreeRoot, path, FIND_ANY)) {
      // A set that does not fit is destroyed, which leaves handle 0 null, so the export below
      // passes null.
      BuildPopupSet(MENU_SET_TRAY_POPUP, node);
      // The host's own copy of the menu, for hosts that show only menus
      // the icon exports; a set that did not fit exports none.
      const PlatformMenu* top = g_MenuHandles[MENU_SET_TRAY_POPUP][0];
      PlatformSetTrayMenu(top != nullptr && !top->mItems.empty() ? top->mItems[0].mSubMenu : nullptr);
    }
  }
  return 0;
}

void BindMenuCommands() {
  BindCommandHandler(CMD_MENU_ITEM, &CmdMenuItem);
  BindCommandHandler(CMD_MENU_POPUP, &CmdMenuPopup);
  BindCommandHandler(CMD_MENU_DELETE, &CmdMenuDelete);
  BindCommandHandler(CMD_MENU_INFO, &CmdMenuInfo);
  BindCommandHandler(CMD_TRAY_ICON, &CmdTrayIcon);
}

}  // namespace orv
