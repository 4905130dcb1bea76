// Desktop menus: popup menus run modally at a screen position, and menu bars
// drawn into a window's strip whose items open their menus as popups. The
// toolkit's part lives in the GTK plugin, opened by the first menu.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/engine_state.h"
#include "common/sjis.h"
#include "platform/desktop_dialog.h"
#include "platform/events.h"
#include "platform/foreign_window_x11.h"
#include "platform/menu.h"
#include "platform/plugins/gtk_table.h"
#include "platform/signals.h"
#include "platform/window_system.h"

namespace orv {

namespace {

std::mutex s_responderLock;
PlatformMenuResponder s_responder;

// The key that "&x" marks in a caption, lower case; 0 without one.
int32_t MnemonicKey(const std::string& cp932) {
  for (size_t i = 0; i + 1 < cp932.size(); ++i) {
    if (cp932[i] != '&') continue;
    const unsigned char c = static_cast<unsigned char>(cp932[i + 1]);
    if (c == '&') {
      ++i;
      continue;
    }
    const char lower = AsciiLower(static_cast<char>(c));
    return (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') ? lower : 0;
  }
  return 0;
}

uint32_t RunPopup(const PlatformMenu& menu, int32_t x, int32_t y) {
  if (menu.mItems.empty() || PlatformBoxesUnattended() || PlatformEndSignalled()) return 0;
  if (!PlatformEnsureDesktopToolkit()) return 0;
  const X11ToolkitLoop loop;
  return PlatformGtk()->run_popup(menu, x, y);
}

// ---- menu bars ----

// A deep copy of a menu: the bar outlives the caller's menus.
struct OwnedMenu {
  PlatformMenu mMenu;
  std::vector<std::unique_ptr<OwnedMenu>> mSubMenus;
};

std::unique_ptr<OwnedMenu> CopyMenu(const PlatformMenu& menu, int depth) {
  auto copy = std::make_unique<OwnedMenu>();
  copy->mMenu = menu;
  for (PlatformMenuItem& item : copy->mMenu.mItems) {
    if (item.mSubMenu == nullptr) continue;
    if (depth >= MAX_MENU_DEPTH) {
      item.mSubMenu = nullptr;
      continue;
    }
    copy->mSubMenus.push_back(CopyMenu(*item.mSubMenu, depth + 1));
    item.mSubMenu = &copy->mSubMenus.back()->mMenu;
  }
  return copy;
}

struct MenuBar {
  std::unique_ptr<OwnedMenu> mMenu;
  std::vector<MenuBarItemPlace> mPlaces;
  int32_t mHeight = 0;
  bool mOverlay = false;
};

// Main thread only.
std::map<PlatformWindow*, MenuBar> s_bars;
std::atomic<PlatformMenuBarSink> s_sink{nullptr};

void ResetMenus() {
  {
    std::lock_guard<std::mutex> guard(s_responderLock);
    s_responder = nullptr;
  }
  if (PlatformIsMainThread()) s_bars.clear();
  s_sink = nullptr;
}
EngineResetRegistrar s_reset(&ResetMenus);

// Lays the bar's items out and draws them, the item at open highlighted.
// Without the toolkit the strip stays as it is and has no items to click.
void DrawBar(PlatformWindow* window, MenuBar& bar, int open) {
  bar.mPlaces.clear();
  const GtkTable* gtk = PlatformGtk();
  if (gtk == nullptr) return;
  MenuBarPicture picture;
  gtk->draw_menu_bar(bar.mMenu->mMenu.mItems, bar.mHeight, open, &picture);
  bar.mPlaces = std::move(picture.mPlaces);
  PlatformSetWindowStripPicture(window, std::move(picture.mPixels), picture.mWidth, picture.mHeight);
}

void OnStripClick(PlatformWindow* window, int32_t x) {
  auto found = s_bars.find(window);
  if (found == s_bars.end()) return;
  MenuBar& bar = found->second;
  const std::vector<PlatformMenuItem>& items = bar.mMenu->mMenu.mItems;
  for (size_t i = 0; i < bar.mPlaces.size() && i < items.size(); ++i) {
    if (x < bar.mPlaces[i].mLeft || x >= bar.mPlaces[i].mRight) continue;
    const PlatformMenuItem item = items[i];
    if (item.mSeparator || item.mDisabled) return;
    const bool overlay = bar.mOverlay;
    uint32_t chosen = item.mId;
    if (item.mSubMenu != nullptr) {
      int32_t sx = 0;
      int32_t sy = 0;
      if (!PlatformWindowStripOrigin(window, &sx, &sy)) return;
      DrawBar(window, bar, static_cast<int>(i));
      // The bar's menus stay alive while their popup runs: the bar is only
      // replaced on this thread, and not from inside the popup.
      chosen = PlatformTrackPopupMenu(*item.mSubMenu, sx + bar.mPlaces[i].mLeft, sy + bar.mHeight);
      auto still = s_bars.find(window);
      if (still != s_bars.end()) DrawBar(window, still->second, -1);
    }
    const PlatformMenuBarSink sink = s_sink.load();
    if (chosen != 0 && sink != nullptr) sink(window, chosen, overlay);
    return;
  }
}

// Alt with an item's "&x" key, or F10 for the first item that can open,
// acts as a click on that item.
void OnStripKey(PlatformWindow* window, int32_t key) {
  auto found = s_bars.find(window);
  if (found == s_bars.end()) return;
  const MenuBar& bar = found->second;
  const std::vector<PlatformMenuItem>& items = bar.mMenu->mMenu.mItems;
  for (size_t i = 0; i < bar.mPlaces.size() && i < items.size(); ++i) {
    const PlatformMenuItem& item = items[i];
    if (item.mSeparator || item.mDisabled) continue;
    if (key == 0 || MnemonicKey(item.mCaption) == key) {
      OnStripClick(window, bar.mPlaces[i].mLeft);
      return;
    }
  }
}

template <typename F>
void RunOnMain(F fn) {
  if (PlatformIsMainThread()) {
    fn();
  } else {
    PlatformRunOnMainThread([&] { fn(); });
  }
}

}  // namespace

uint32_t PlatformTrackPopupMenu(const PlatformMenu& menu, int32_t screenX, int32_t screenY) {
  PlatformMenuResponder responder;
  {
    std::lock_guard<std::mutex> guard(s_responderLock);
    responder = s_responder;
  }
  if (responder) return responder(menu, screenX, screenY);
  uint32_t chosen = 0;
  RunOnMain([&] { chosen = RunPopup(menu, screenX, screenY); });
  return chosen;
}

void PlatformSetMenuResponder(PlatformMenuResponder responder) {
  std::lock_guard<std::mutex> guard(s_responderLock);
  s_responder = std::move(responder);
}

void PlatformSetMenuBar(PlatformWindow* window, const PlatformMenu* bar, int32_t height, bool overlay) {
  if (window == nullptr) return;
  RunOnMain([&] {
    PlatformSetStripClickHandler(&OnStripClick);
    PlatformSetStripKeyHandler(&OnStripKey);
    if (bar == nullptr || height <= 0) {
      if (s_bars.erase(window) != 0) PlatformSetWindowStrip(window, 0, false);
      return;
    }
    MenuBar& made = s_bars[window];
    made.mMenu = CopyMenu(*bar, 0);
    made.mHeight = height;
    made.mOverlay = overlay;
    PlatformSetWindowStrip(window, height, overlay);
    DrawBar(window, made, -1);
  });
}

void PlatformShowMenuBarOverlay(PlatformWindow* window, bool show) {
  RunOnMain([&] {
    auto found = s_bars.find(window);
    if (found != s_bars.end() && found->second.mOverlay) PlatformShowWindowStrip(window, show);
  });
}

void PlatformSetMenuBarSink(PlatformMenuBarSink sink) { s_sink = sink; }

std::vector<std::string> PlatformMenuBarCaptions(PlatformWindow* window) {
  std::vector<std::string> captions;
  RunOnMain([&] {
    auto found = s_bars.find(window);
    if (found == s_bars.end()) return;
    for (const PlatformMenuItem& item : found->second.mMenu->mMenu.mItems)
      captions.push_back(item.mSeparator ? std::string() : MenuPlainLabel(item.mCaption));
  });
  return captions;
}

void PlatformClickMenuBar(PlatformWindow* window, int32_t x) {
  RunOnMain([&] { OnStripClick(window, x); });
}

void PlatformMenuBarKey(PlatformWindow* window, int32_t key) {
  RunOnMain([&] { OnStripKey(window, key); });
}

}  // namespace orv
