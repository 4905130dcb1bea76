#pragma once
// The table between the engine and its GTK plugin ("orvane_gtk.so"), which
// holds the desktop dialogs, popup menus and the drawing of menu bars, so
// that a game which shows none of them never maps GTK. Both sides are built
// together, so the entries keep the engine's own types; the version is the
// build's stamp of the headers those types come from and of their layout
// (plugin_layout.h), and a plugin of another build is refused
// (platform/library.h).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_dialog.h"
#include "platform/menu.h"
#include "platform/plugins/plugin_layout.h"
#include "orvane_plugin_abi.h"

namespace orv {

// What the plugin calls back in the engine.
struct GtkHost {
  bool (*is_main_thread)();
  bool (*end_signalled)();
  void (*keep_windows_painted)();
  bool (*boxes_unattended)();
  std::string (*cp932_to_utf8)(std::string_view cp932);
  // The toolkit, once started, has put its own handler of a lost X server in
  // place of the engine's: the engine's comes back, and takes the toolkit's
  // X connection (an Xlib Display*) too.
  void (*toolkit_x_connection)(void* display);
};

// Where a menu bar's items stand, in strip pixels.
struct MenuBarItemPlace {
  int32_t mLeft = 0;
  int32_t mRight = 0;
};

// A menu bar drawn into pixels (0x00RRGGBB rows of mWidth).
struct MenuBarPicture {
  std::vector<MenuBarItemPlace> mPlaces;  // one per item
  std::vector<uint32_t> mPixels;
  int32_t mWidth = 0;
  int32_t mHeight = 0;
};

struct GtkTable {
  uint32_t version;  // GTK_ABI_VERSION
  uint32_t size;     // sizeof(GtkTable)
  // Hands the plugin what it calls back; first, and once.
  void (*attach)(const GtkHost* host);
  // Main thread only, as the engine's functions of these names.
  bool (*ensure_toolkit)();
  // Runs a dialog once the toolkit is ready and no end has been signalled.
  int (*run_dialog)(const DesktopDialogForm& form, const std::function<bool(int)>& pressed);
  // A popup menu run to its end: the chosen id, or 0.
  uint32_t (*run_popup)(const PlatformMenu& menu, int32_t screenX, int32_t screenY);
  // Lays out and draws a bar of these items, the one at open highlighted.
  void (*draw_menu_bar)(const std::vector<PlatformMenuItem>& items, int32_t height, int open, MenuBarPicture* out);
};

// Sub-menus deeper than this are left out (the engine's sets hold at most
// 127 menus, so its own menus never come near).
constexpr int MAX_MENU_DEPTH = 128;

// The engine's side: the plugin's table, opened on the first call; null when
// the plugin is missing or refused (no dialogs, menus or menu bar pictures
// then, and a line on stderr).
const GtkTable* PlatformGtk();

constexpr const char* GTK_PLUGIN_NAME = "orvane_gtk.so";
// extern "C" const GtkTable* orvane_gtk_table(void)
constexpr const char* GTK_TABLE_SYMBOL = "orvane_gtk_table";
// Every type that crosses, and those they hold.
constexpr uint32_t GTK_ABI_VERSION =
    PluginLayoutVersion<GtkTable, GtkHost, DesktopDialogForm, DesktopDialogButton, PlatformMenu, PlatformMenuItem,
                        MenuBarPicture, MenuBarItemPlace, std::string, std::string_view,
                        std::vector<DesktopDialogButton>, std::vector<PlatformMenuItem>,
                        std::vector<MenuBarItemPlace>, std::vector<uint32_t>, std::function<bool(int)>>(
        ORVANE_BUILT_PLUGIN_ABI);

// The captions of menu items, shared by the engine and the plugin.
// UTF-8 with '_' before the mnemonic and the text's own '_' doubled; "&&"
// gives one '&'.
std::string MenuMnemonicLabel(const std::string& cp932);
// As read, without mnemonic marks (tests and reports).
std::string MenuPlainLabel(const std::string& cp932);

}  // namespace orv
