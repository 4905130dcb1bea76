// The tray icon's state, and the tray library that puts it on the session
// bus. The library, and the bus libraries under it, are opened on the first
// show of an icon only: a game that never shows one never maps them. All of
// the library's work happens on the main thread, from the event pump; any
// thread may change what the icon shows (under the lock here).
#include "platform/tray.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "orvane_tray.h"
#include "platform/events.h"
#include "platform/library.h"
#include "platform/menu.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "platform/window_system.h"

namespace orv {

namespace {

constexpr const char* TRAY_LIBRARY = "orvane_tray.so";
constexpr int32_t PROGRAM_ICON_SIZE = 16;
// Sub-menus deeper than this are left out (the engine's sets hold at most
// 127 menus, so its own menus never come near).
constexpr int MAX_MENU_DEPTH = 128;

// One item of the exported menu, as the library takes it.
struct TrayMenuEntry {
  std::string mLabel;  // UTF-8 with '_' access keys
  uint32_t mId = 0;
  int32_t mParent = -1;
  int32_t mDepth = 0;
  bool mSeparator = false;
  bool mDisabled = false;
  bool mChecked = false;
};

std::mutex s_lock;  // guards the records below
struct TrayShown {
  PlatformTrayState mState;
  PlatformTrayIcon mIcon;  // what is shown (pixels 0xAARRGGBB)
  std::vector<TrayMenuEntry> mMenu;
};
TrayShown s_tray;
// Bumped by every change of the icon, the tip or the menu. The reset leaves
// them counting on: the pump compares them with what it sent last, so a
// change after a reset must not repeat a number already sent.
uint32_t s_iconVersion = 0;
uint32_t s_menuVersion = 0;

// Set by a change outside tests: the pump has work. Read by the pump
// without the lock, so an atomic the reset clears on its own.
std::atomic<bool> s_wanted{false};

// The library and what it was last given: main thread only. The reset
// stops it but keeps it open.
struct TrayLink {
  bool mTried = false;  // opening the library was tried (once per process)
  const OrvaneTrayTable* mTable = nullptr;
  bool mRunning = false;
  uint32_t mIconSent = 0;
  uint32_t mMenuSent = 0;
};
TrayLink s_link;

void ResetTray() {
  // The library stays open: the GLib types it registered cannot go again.
  if (s_link.mRunning && s_link.mTable != nullptr) s_link.mTable->stop();
  s_link.mRunning = false;
  s_wanted = false;
  std::lock_guard<std::mutex> guard(s_lock);
  s_tray = {};
}
EngineResetRegistrar s_reset(&ResetTray);

// The program's own icon: a blue tile with a white ring.
std::vector<uint32_t> ProgramIcon() {
  std::vector<uint32_t> pixels(static_cast<size_t>(PROGRAM_ICON_SIZE) * PROGRAM_ICON_SIZE);
  for (int32_t y = 0; y < PROGRAM_ICON_SIZE; ++y) {
    for (int32_t x = 0; x < PROGRAM_ICON_SIZE; ++x) {
      const int32_t dx = 2 * x - 15;
      const int32_t dy = 2 * y - 15;
      const int32_t d = dx * dx + dy * dy;
      const bool corner = (x == 0 || x == 15) && (y == 0 || y == 15);
      uint32_t p = corner ? 0u : 0xFF2A5DB0u;
      if (!corner && d >= 49 && d <= 121) p = 0xFFFFFFFFu;
      pixels[static_cast<size_t>(y) * PROGRAM_ICON_SIZE + static_cast<size_t>(x)] = p;
    }
  }
  return pixels;
}

// The icon's window while the icon is shown; null otherwise.
PlatformWindow* ShownOwner(int64_t* id) {
  std::lock_guard<std::mutex> guard(s_lock);
  if (!s_tray.mState.mShown) return nullptr;
  *id = s_tray.mIcon.mIconId;
  return s_tray.mIcon.mOwner;
}

void PostClick(int64_t mouseMessage) {
  int64_t id = 0;
  PlatformWindow* owner = ShownOwner(&id);
  if (owner == nullptr) return;
  WindowMessage m;
  m.mCode = WMSG_TRAY;
  m.mWParam = id;
  m.mLParam = mouseMessage;
  PlatformPostMessage(owner, m);
}

void OnActivate() { PostClick(TRAY_NOTIFY_LEFT_DOWN); }
void OnContextMenu() { PostClick(TRAY_NOTIFY_RIGHT_UP); }
// A choice in the host's menu reaches the window as a choice in our own
// popup does: a menu command with the item's id.
void OnChoose(uint32_t itemId) {
  int64_t id = 0;
  PlatformWindow* owner = ShownOwner(&id);
  if (owner != nullptr) PlatformPostCommand(owner, static_cast<int32_t>(itemId));
}
void OnHost(int32_t taken) {
  std::lock_guard<std::mutex> guard(s_lock);
  s_tray.mState.mOnHost = taken != 0;
}
constexpr OrvaneTrayCallbacks CALLBACKS = {&OnActivate, &OnContextMenu, &OnChoose, &OnHost};

void AppendMenu(const PlatformMenu& menu, int32_t parent, int32_t depth, std::vector<TrayMenuEntry>* out) {
  if (depth >= MAX_MENU_DEPTH) return;
  for (const PlatformMenuItem& item : menu.mItems) {
    TrayMenuEntry entry;
    entry.mId = item.mId;
    entry.mParent = parent;
    entry.mDepth = depth;
    entry.mSeparator = item.mSeparator;
    entry.mDisabled = item.mDisabled;
    entry.mChecked = item.mChecked;
    if (!item.mSeparator) entry.mLabel = PlatformMnemonicLabel(Cp932ToUtf8(item.mCaption));
    out->push_back(std::move(entry));
    if (!item.mSeparator && item.mSubMenu != nullptr)
      AppendMenu(*item.mSubMenu, static_cast<int32_t>(out->size() - 1), depth + 1, out);
  }
}

// A session bus is named (or lies at its usual place): without one the
// library is never opened, and no bus is started on the player's behalf.
bool SessionBusNamed() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != 0) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == 0) return false;
  struct stat st {};
  return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool OpenTrayLibrary() {
  if (s_link.mTried) return s_link.mTable != nullptr;
  s_link.mTried = true;
  constexpr PluginDesc TRAY = {TRAY_LIBRARY, ORVANE_TRAY_TABLE_SYMBOL, ORVANE_TRAY_ABI_VERSION,
                               "the game runs without its tray icon"};
  // Never closed: see ResetTray.
  s_link.mTable = PlatformOpenPluginTable<OrvaneTrayTable>(TRAY);
  return s_link.mTable != nullptr;
}

void SendIcon(uint32_t version) {
  std::string title;
  std::vector<uint32_t> pixels;
  int32_t w = 0;
  int32_t h = 0;
  {
    std::lock_guard<std::mutex> guard(s_lock);
    title = Cp932ToUtf8(s_tray.mIcon.mTip);
    pixels = s_tray.mIcon.mPixels;
    w = s_tray.mIcon.mWidth;
    h = s_tray.mIcon.mHeight;
  }
  if (pixels.empty()) {
    pixels = ProgramIcon();
    w = h = PROGRAM_ICON_SIZE;
  }
  s_link.mTable->set_icon(title.c_str(), pixels.data(), w, h);
  s_link.mIconSent = version;
}

void SendMenu(uint32_t version) {
  std::vector<TrayMenuEntry> menu;
  {
    std::lock_guard<std::mutex> guard(s_lock);
    menu = s_tray.mMenu;
  }
  std::vector<OrvaneTrayMenuItem> items;
  items.reserve(menu.size());
  for (const TrayMenuEntry& e : menu) {
    OrvaneTrayMenuItem item{};
    item.label = e.mLabel.c_str();
    item.id = e.mId;
    item.parent = e.mParent;
    item.separator = e.mSeparator ? 1 : 0;
    item.disabled = e.mDisabled ? 1 : 0;
    item.checked = e.mChecked ? 1 : 0;
    items.push_back(item);
  }
  s_link.mTable->set_menu(items.data(), static_cast<uint32_t>(items.size()));
  s_link.mMenuSent = version;
}

// Brings the bus in line with the state, and with pump, dispatches what the
// bus brought: main thread.
void SyncTray(bool pump) {
  bool shown = false;
  uint32_t iconVersion = 0;
  uint32_t menuVersion = 0;
  {
    std::lock_guard<std::mutex> guard(s_lock);
    shown = s_tray.mState.mShown;
    iconVersion = s_iconVersion;
    menuVersion = s_menuVersion;
  }
  if (!shown) {
    if (s_link.mRunning) s_link.mTable->stop();
    s_link.mRunning = false;
    if (pump && s_link.mTable != nullptr) s_link.mTable->pump();
    return;
  }
  if (!s_link.mRunning) {
    if (!SessionBusNamed() || !OpenTrayLibrary()) {
      // Nothing will change that: the pump goes quiet until the next show.
      s_wanted = false;
      return;
    }
    if (s_link.mTable->start(&CALLBACKS, static_cast<int32_t>(getpid())) == 0) {
      s_wanted = false;
      return;
    }
    s_link.mRunning = true;
    SendIcon(iconVersion);
    SendMenu(menuVersion);
  }
  if (s_link.mIconSent != iconVersion) SendIcon(iconVersion);
  if (s_link.mMenuSent != menuVersion) SendMenu(menuVersion);
  if (pump) s_link.mTable->pump();
}

// After a change of the state: at once on the main thread, else at its
// next pump. Nothing else is dispatched here: this may run inside a frame.
void ChangeTray() {
  // Test runs keep the state only: no desktop of theirs has a tray.
  if (IsTestRun()) return;
  s_wanted = true;
  if (PlatformIsMainThread()) SyncTray(false);
}

}  // namespace

void PlatformShowTrayIcon(const PlatformTrayIcon& icon) {
  const bool fits = icon.mWidth > 0 && icon.mHeight > 0 &&
                    icon.mPixels.size() == static_cast<size_t>(icon.mWidth) * static_cast<size_t>(icon.mHeight);
  {
    std::lock_guard<std::mutex> guard(s_lock);
    s_tray.mIcon = icon;
    if (!fits) {
      s_tray.mIcon.mPixels.clear();
      s_tray.mIcon.mWidth = s_tray.mIcon.mHeight = 0;
    }
    s_tray.mState.mShown = true;
    s_tray.mState.mProgramIcon = !fits;
    s_tray.mState.mTip = icon.mTip;
    s_tray.mState.mWidth = fits ? icon.mWidth : PROGRAM_ICON_SIZE;
    s_tray.mState.mHeight = fits ? icon.mHeight : PROGRAM_ICON_SIZE;
    ++s_iconVersion;
  }
  ChangeTray();
}

void PlatformRemoveTrayIcon() {
  {
    std::lock_guard<std::mutex> guard(s_lock);
    std::vector<std::string> menu = std::move(s_tray.mState.mMenu);
    s_tray.mState = PlatformTrayState{};
    s_tray.mState.mMenu = std::move(menu);
    s_tray.mIcon = PlatformTrayIcon{};
  }
  ChangeTray();
}

void PlatformSetTrayMenu(const PlatformMenu* menu) {
  std::vector<TrayMenuEntry> entries;
  if (menu != nullptr) AppendMenu(*menu, -1, 0, &entries);
  std::vector<std::string> labels;
  labels.reserve(entries.size());
  for (const TrayMenuEntry& e : entries) labels.push_back(std::string(2 * static_cast<size_t>(e.mDepth), ' ') + e.mLabel);
  {
    std::lock_guard<std::mutex> guard(s_lock);
    s_tray.mMenu = std::move(entries);
    s_tray.mState.mMenu = std::move(labels);
    ++s_menuVersion;
  }
  ChangeTray();
}

void PlatformPumpTray() {
  if (!s_wanted.load(std::memory_order_relaxed) || !PlatformIsMainThread()) return;
  SyncTray(true);
}

PlatformTrayState PlatformGetTrayState() {
  std::lock_guard<std::mutex> guard(s_lock);
  return s_tray.mState;
}

}  // namespace orv
