// The engine's tray icon as a StatusNotifierItem on the session bus, with its
// menu exported beside it as a DBusMenu, so that a tray host that shows only
// exported menus shows ours. Both live on the process's shared GDBus
// connection: a host asks for the menu at the item's own bus name.
//
// The menu library queues its work on the default GLib main context, so all
// of this runs in that context, on the engine's main thread (see
// orvane_tray.h).
#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "orvane_tray.h"

namespace {

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
// A pump handles at most this many events, so that a flood on the bus never
// holds up a frame.
constexpr int PUMP_LIMIT = 64;
// The key under which a menu item keeps the engine's id.
constexpr const char* ID_KEY = "orvane-id";

const char ITEM_XML[] =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='Activate'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
    "<method name='ContextMenu'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
    "<method name='Scroll'><arg type='i' direction='in'/><arg type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg type='s'/></signal>"
    "</interface></node>";

struct TrayBus {
  OrvaneTrayCallbacks mCallbacks{};
  bool mRunning = false;
  std::string mName;  // the item's bus name
  GDBusNodeInfo* mNode = nullptr;
  GCancellable* mCancel = nullptr;  // the pending calls of one start
  GDBusConnection* mBus = nullptr;
  guint mObject = 0;
  guint mOwner = 0;
  guint mWatch = 0;
  // Made once the bus is there, and kept: the menu library gives no promise
  // about work it still has queued when its server goes.
  DbusmenuServer* mMenu = nullptr;
  // The menu's items as last given, labels owned here.
  std::vector<OrvaneTrayMenuItem> mItems;
  std::vector<std::string> mLabels;
  std::string mTitle;
  std::vector<uint8_t> mPixmap;  // ARGB32 in network byte order
  int32_t mWidth = 0;
  int32_t mHeight = 0;
};
TrayBus s_tray;

GVariant* PixmapVariant() {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (!s_tray.mPixmap.empty()) {
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s_tray.mPixmap.data(), s_tray.mPixmap.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", s_tray.mWidth, s_tray.mHeight, bytes);
  }
  return g_variant_builder_end(&builder);
}

GVariant* GetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                      gpointer) {
  if (std::strcmp(property, "Category") == 0) return g_variant_new_string("ApplicationStatus");
  if (std::strcmp(property, "Id") == 0) return g_variant_new_string("orvane");
  if (std::strcmp(property, "Title") == 0) return g_variant_new_string(s_tray.mTitle.c_str());
  if (std::strcmp(property, "Status") == 0) return g_variant_new_string("Active");
  if (std::strcmp(property, "IconName") == 0) return g_variant_new_string("");
  if (std::strcmp(property, "IconPixmap") == 0) return PixmapVariant();
  // A left click is the icon's own action (the window comes to the front);
  // the menu is for the right click.
  if (std::strcmp(property, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
  if (std::strcmp(property, "Menu") == 0) return g_variant_new_object_path(MENU_PATH);
  if (std::strcmp(property, "ToolTip") == 0)
    return g_variant_new("(s@a(iiay)ss)", "", PixmapVariant(), s_tray.mTitle.c_str(), "");
  return nullptr;
}

void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
              GDBusMethodInvocation* invocation, gpointer) {
  // The answer goes first: the host never waits for what the engine does.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!s_tray.mRunning) return;
  if (std::strcmp(method, "Activate") == 0 && s_tray.mCallbacks.activate) s_tray.mCallbacks.activate();
  if (std::strcmp(method, "ContextMenu") == 0 && s_tray.mCallbacks.context_menu) s_tray.mCallbacks.context_menu();
}

const GDBusInterfaceVTable ITEM_VTABLE = {&OnMethod, &GetProperty, nullptr, {}};

void SetOnHost(int32_t taken) {
  if (s_tray.mRunning && s_tray.mCallbacks.on_host) s_tray.mCallbacks.on_host(taken);
}

void OnRegistered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  if (!cancelled) SetOnHost(reply != nullptr ? 1 : 0);
}

// A host that starts later takes the icon too.
void OnWatcherAppeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer) {
  g_dbus_connection_call(bus, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", s_tray.mName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         s_tray.mCancel, &OnRegistered, nullptr);
}
void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer) { SetOnHost(0); }

void SetRoot(bool withItems);

// Takes the icon's registrations off a connection; the menu server stays.
void Unregister() {
  if (s_tray.mWatch != 0) g_bus_unwatch_name(s_tray.mWatch);
  if (s_tray.mOwner != 0) g_bus_unown_name(s_tray.mOwner);
  if (s_tray.mObject != 0) g_dbus_connection_unregister_object(s_tray.mBus, s_tray.mObject);
  s_tray.mWatch = s_tray.mOwner = s_tray.mObject = 0;
  g_clear_object(&s_tray.mBus);
}

// The first connection the icon had, referenced for the process's life: the
// log handler below may run on any thread.
std::atomic<GDBusConnection*> s_firstBus{nullptr};

// Once the bus has gone, GIO still does work queued for it (a signal
// subscription's match rule made just before) and says on stderr that it
// failed: the loss has its own line.
void OnGioLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  GDBusConnection* bus = s_firstBus.load();
  if ((level & G_LOG_LEVEL_CRITICAL) != 0 && bus != nullptr && g_dbus_connection_is_closed(bus)) return;
  g_log_default_handler(domain, level, message, nullptr);
}

// The bus went (a desktop restarting its bus, a daemon that crashed): the
// icon goes with it, and the game plays on.
void OnBusClosed(GDBusConnection* bus, gboolean, GError*, gpointer) {
  static bool said = false;
  if (!said) {
    said = true;
    std::fputs("orvane: lost the session bus; the tray icon is gone\n", stderr);
    std::fflush(stderr);
  }
  if (bus != s_tray.mBus) return;
  Unregister();
  SetOnHost(0);
}

void OnBus(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (error != nullptr) g_error_free(error);
  // A stop (or a later start) came first: this answer belongs to no one.
  if (bus == nullptr || !s_tray.mRunning || s_tray.mBus != nullptr) {
    if (bus != nullptr) g_object_unref(bus);
    return;
  }
  // The shared connection would end the process with the bus (GIO's
  // default for it): the game is not the bus's to end.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GDBusConnection* none = nullptr;
  if (s_firstBus.compare_exchange_strong(none, bus)) {
    g_object_ref(bus);
    g_log_set_handler("GLib-GIO", G_LOG_LEVEL_CRITICAL, &OnGioLog, nullptr);
  }
  g_signal_handlers_disconnect_by_func(bus, reinterpret_cast<gpointer>(&OnBusClosed), nullptr);
  g_signal_connect(bus, "closed", G_CALLBACK(&OnBusClosed), nullptr);
  s_tray.mBus = bus;
  s_tray.mObject = g_dbus_connection_register_object(bus, ITEM_PATH, s_tray.mNode->interfaces[0], &ITEM_VTABLE,
                                                     nullptr, nullptr, nullptr);
  s_tray.mOwner = g_bus_own_name_on_connection(bus, s_tray.mName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                               nullptr, nullptr, nullptr);
  s_tray.mWatch = g_bus_watch_name_on_connection(bus, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 &OnWatcherAppeared, &OnWatcherVanished, nullptr, nullptr);
  // The menu library finds the same connection already made, so it never
  // has a failure of its own to report.
  if (s_tray.mMenu == nullptr) s_tray.mMenu = dbusmenu_server_new(MENU_PATH);
  SetRoot(true);
}

void EmitChanged() {
  if (s_tray.mBus == nullptr) return;
  for (const char* signal : {"NewIcon", "NewToolTip", "NewTitle"})
    g_dbus_connection_emit_signal(s_tray.mBus, nullptr, ITEM_PATH, ITEM_INTERFACE, signal, nullptr, nullptr);
}

void OnItemActivated(DbusmenuMenuitem* item, guint, gpointer) {
  if (!s_tray.mRunning || s_tray.mCallbacks.choose == nullptr) return;
  s_tray.mCallbacks.choose(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), ID_KEY)));
}

// Gives the menu server the items last given (withItems) or none.
void SetRoot(bool withItems) {
  if (s_tray.mMenu == nullptr) return;
  const std::vector<OrvaneTrayMenuItem>& items = s_tray.mItems;
  const uint32_t count = withItems ? static_cast<uint32_t>(items.size()) : 0;
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  std::vector<DbusmenuMenuitem*> made(count, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    const OrvaneTrayMenuItem& src = items[i];
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (src.separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, src.label != nullptr ? src.label : "");
    }
    if (src.disabled) dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
    if (src.checked) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
      dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                         DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED);
    }
    g_object_set_data(G_OBJECT(item), ID_KEY, GUINT_TO_POINTER(src.id));
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&OnItemActivated), nullptr);
    // A parent must come before its items; anything else goes to the top.
    DbusmenuMenuitem* parent = src.parent >= 0 && static_cast<uint32_t>(src.parent) < i ? made[src.parent] : root;
    if (parent != root)
      dbusmenu_menuitem_property_set(parent, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                     DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    dbusmenu_menuitem_child_append(parent, item);
    g_object_unref(item);
    made[i] = item;
  }
  dbusmenu_server_set_root(s_tray.mMenu, root);
  g_object_unref(root);
}

int32_t Start(const OrvaneTrayCallbacks* callbacks, int32_t pid) {
  if (s_tray.mRunning || callbacks == nullptr) return s_tray.mRunning ? 1 : 0;
  if (s_tray.mNode == nullptr) s_tray.mNode = g_dbus_node_info_new_for_xml(ITEM_XML, nullptr);
  if (s_tray.mNode == nullptr) return 0;
  s_tray.mCallbacks = *callbacks;
  s_tray.mName = "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1";
  s_tray.mRunning = true;
  s_tray.mCancel = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, s_tray.mCancel, &OnBus, nullptr);
  return 1;
}

void Stop() {
  if (!s_tray.mRunning) return;
  s_tray.mRunning = false;
  g_cancellable_cancel(s_tray.mCancel);
  g_clear_object(&s_tray.mCancel);
  Unregister();
  SetRoot(false);
}

void SetIcon(const char* title, const uint32_t* pixels, int32_t width, int32_t height) {
  s_tray.mTitle = title != nullptr ? title : "";
  s_tray.mPixmap.clear();
  s_tray.mWidth = s_tray.mHeight = 0;
  if (pixels != nullptr && width > 0 && height > 0) {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    s_tray.mPixmap.reserve(count * 4);
    for (size_t i = 0; i < count; ++i) {
      const uint32_t p = pixels[i];
      for (int shift = 24; shift >= 0; shift -= 8) s_tray.mPixmap.push_back(static_cast<uint8_t>(p >> shift));
    }
    s_tray.mWidth = width;
    s_tray.mHeight = height;
  }
  EmitChanged();
}

void SetMenu(const OrvaneTrayMenuItem* items, uint32_t count) {
  if (items == nullptr) count = 0;
  s_tray.mLabels.assign(count, std::string());
  s_tray.mItems.assign(items, items + count);
  for (uint32_t i = 0; i < count; ++i) {
    s_tray.mLabels[i] = items[i].label != nullptr ? items[i].label : "";
    s_tray.mItems[i].label = s_tray.mLabels[i].c_str();
  }
  if (s_tray.mRunning && s_tray.mBus != nullptr) SetRoot(true);
}

void Pump() {
  // Inside a dispatch of the context (a dialog's own loop, say) the loop
  // that runs it is already pumping.
  if (g_main_depth() > 0) return;
  for (int i = 0; i < PUMP_LIMIT && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

const OrvaneTrayTable TABLE = {
    ORVANE_TRAY_ABI_VERSION, sizeof(OrvaneTrayTable), &Start, &SetIcon, &SetMenu, &Pump, &Stop,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const OrvaneTrayTable* orvane_tray_table(void) { return &TABLE; }
