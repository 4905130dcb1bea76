// The plugin's side of the GTK table. The dialogs and menus call the engine's
// platform functions by their usual names; here those names forward to the
// host table the engine handed over.
#include "platform/desktop_dialog.h"
#include "platform/events.h"
#include "platform/foreign_window_x11.h"
#include "platform/plugins/gtk_plugin.h"
#include "platform/signals.h"
#include "platform/text.h"

namespace orv {

namespace {
const GtkHost* g_Host = nullptr;
// The engine's first call, once it has checked the table.
void Attach(const GtkHost* host) { g_Host = host; }
}

bool PlatformIsMainThread() { return g_Host->is_main_thread(); }
bool PlatformEndSignalled() { return g_Host->end_signalled(); }
void PlatformKeepWindowsPainted() { g_Host->keep_windows_painted(); }
bool PlatformBoxesUnattended() { return g_Host->boxes_unattended(); }
std::string Cp932ToUtf8(std::string_view cp932) { return g_Host->cp932_to_utf8(cp932); }
void X11WatchToolkitConnection(void* display) { g_Host->toolkit_x_connection(display); }

}  // namespace orv

extern "C" __attribute__((visibility("default"))) const orv::GtkTable* orvane_gtk_table() {
  using namespace orv;
  static const GtkTable table = {
      GTK_ABI_VERSION, sizeof(GtkTable), Attach, GtkEnsureToolkit, GtkRunDialog, GtkRunPopup, GtkDrawMenuBar,
  };
  return &table;
}
