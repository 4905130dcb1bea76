// The tray icon as a StatusNotifierItem on the session bus (sd-bus): a thread
// of its own owns the bus connection, answers the host's property reads and
// turns its clicks into tray messages for the icon's window. Without a bus
// or a host the state is kept and nothing waits.
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/engine_state.h"
#include "common/exit_safe_thread.h"
#include "platform/text.h"
#include "platform/tray.h"
#include "platform/window_sdl.h"

namespace orv {

namespace {

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
// How long the bus thread sleeps between looks at its stop flag (µs).
constexpr uint64_t BUS_WAIT_US = 50000;
constexpr int32_t PROGRAM_ICON_SIZE = 16;

std::mutex s_lock;  // guards everything below but the thread object
PlatformTrayState s_state;
PlatformTrayIcon s_icon;  // what is shown (pixels 0xAARRGGBB)
bool s_changed = false;   // the host must be told of a new icon or tip
// Set only by StopBusThread, and polled by the bus thread's loop without the lock.
std::atomic<bool> s_stop{false};
ExitSafeThread s_thread;  // touched only by the thread that shows and removes

// Waits for the bus thread, which sees the flag within about one BUS_WAIT_US. The flag is cleared
// after the join so the next show starts a thread that runs.
void StopBusThread() {
  if (!s_thread.joinable()) return;
  s_stop = true;
  s_thread.join();
  s_stop = false;
}

void ResetTray() {
  // The thread is stopped before the state is cleared, so it never reads a half-reset icon.
  StopBusThread();
  std::lock_guard<std::mutex> guard(s_lock);
  s_state = PlatformTrayState{};
  s_icon = PlatformTrayIcon{};
  s_changed = false;
}
EngineResetRegistrar s_reset(&ResetTray);

// The program's own icon: a blue tile with a white ring.
std::vector<uint32_t> ProgramIcon() {
  // d is the squared distance from the tile's centre in half-pixel units, and 49..121 gives a ring
  // of radius 3.5 to 5.5 pixels. For example, x=11, y=7 gives d=49+1=50, which is white, while
  // x=y=7 gives d=2, which is blue. The four corner pixels are left fully transparent.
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

void PostClick(int64_t mouseMessage) {
  PlatformWindow* owner = nullptr;
  int64_t id = 0;
  {
    std::lock_guard<std::mutex> guard(s_lock);
    // While no icon is shown, a click posts nothing. The owner and id are copied here so the post
    // happens outside the lock.
    if (!s_state.mShown) return;
    owner = s_icon.mOwner;
    id = s_icon.mIconId;
  }
  WindowMessage m;
  m.mCode = WMSG_TRAY;
  m.mWParam = id;
  m.mLParam = mouseMessage;
  PlatformPostMessage(owner, m);
}

// The host's primary click reaches the window as a left button press. Each method is answered with
// an empty reply.
int OnActivate(sd_bus_message* m, void*, sd_bus_error*) {
  PostClick(TRAY_NOTIFY_LEFT_DOWN);
  return sd_bus_reply_method_return(m, nullptr);
}
int OnContextMenu(sd_bus_message* m, void*, sd_bus_error*) {
  PostClick(TRAY_NOTIFY_RIGHT_UP);
  return sd_bus_reply_method_return(m, nullptr);
}
// SecondaryActivate and Scroll are accepted and answered, but change nothing.
int OnIgnored(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, nullptr); }

int AppendText(sd_bus_message* reply, const std::string& text) { return sd_bus_message_append(reply, "s", text.c_str()); }

std::string TipUtf8() {
  std::lock_guard<std::mutex> guard(s_lock);
  return Cp932ToUtf8(s_icon.mTip);
}

// a(iiay): one picture, ARGB32 in network byte order.
int AppendPixmap(sd_bus_message* reply) {
  std::vector<uint32_t> pixels;
  int32_t w = 0;
  int32_t h = 0;
  {
    std::lock_guard<std::mutex> guard(s_lock);
    pixels = s_icon.mPixels;
    w = s_icon.mWidth;
    h = s_icon.mHeight;
  }
  if (pixels.empty()) {
    pixels = ProgramIcon();
    w = h = PROGRAM_ICON_SIZE;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(pixels.size() * 4);
  for (uint32_t p : pixels) {
    // Each pixel goes out high byte first: alpha, red, green, blue.
    bytes.push_back(static_cast<uint8_t>(p >> 24));
    bytes.push_back(static_cast<uint8_t>(p >> 16));
    bytes.push_back(static_cast<uint8_t>(p >> 8));
    bytes.push_back(static_cast<uint8_t>(p));
  }
  // An array that holds exactly one (width, height, bytes) struct.
  int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  if (r < 0) return r;
  r = sd_bus_message_open_container(reply, 'r', "iiay");
  if (r < 0) return r;
  r = sd_bus_message_append(reply, "ii", w, h);
  if (r < 0) return r;
  r = sd_bus_message_append_array(reply, 'y', bytes.data(), bytes.size());
  if (r < 0) return r;
  r = sd_bus_message_close_container(reply);
  if (r < 0) return r;
  return sd_bus_message_close_container(reply);
}

// One callback answers every property by its name. An unknown name returns -ENOENT, which sd-bus
// turns into an error reply.
int GetProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                sd_bus_error*) {
  if (std::strcmp(property, "Category") == 0) return AppendText(reply, "ApplicationStatus");
  if (std::strcmp(property, "Id") == 0) return AppendText(reply, "orvane");
  if (std::strcmp(property, "Title") == 0) return AppendText(reply, TipUtf8());
  if (std::strcmp(property, "Status") == 0) return AppendText(reply, "Active");
  // No themed icon name is given, so the host has only IconPixmap to draw.
  if (std::strcmp(property, "IconName") == 0) return AppendText(reply, "");
  if (std::strcmp(property, "IconPixmap") == 0) return AppendPixmap(reply);
  if (std::strcmp(property, "ItemIsMenu") == 0) return sd_bus_message_append(reply, "b", 0);
  // The tooltip struct holds an empty icon name, the same pixmap, the tip as its title and an
  // empty description.
  if (std::strcmp(property, "ToolTip") == 0) {
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r < 0) return r;
    r = sd_bus_message_append(reply, "s", "");
    if (r < 0) return r;
    r = AppendPixmap(reply);
    if (r < 0) return r;
    r = sd_bus_message_append(reply, "ss", TipUtf8().c_str(), "");
    if (r < 0) return r;
    return sd_bus_message_close_container(reply);
  }
  return -ENOENT;
}

// Category, Id and ItemIsMenu are marked constant. The others are read afresh on each Get, after
// RunBus emits NewIcon, NewToolTip and NewTitle.
const sd_bus_vtable ITEM_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", GetProperty, 0, 0),
    SD_BUS_PROPERTY("Status", "s", GetProperty, 0, 0),
    SD_BUS_PROPERTY("IconName", "s", GetProperty, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", GetProperty, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", GetProperty, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", OnActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", OnIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", OnContextMenu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", OnIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// Written by RunBus before any callback runs. Register reads it on the same thread, from within
// sd_bus_process.
std::string s_busName;  // the bus thread's own

int OnRegistered(sd_bus_message* reply, void*, sd_bus_error*) {
  // An error reply means no watcher took the item.
  const bool ok = !sd_bus_message_is_method_error(reply, nullptr);
  std::lock_guard<std::mutex> guard(s_lock);
  s_state.mOnHost = ok;
  return 0;
}

void Register(sd_bus* bus) {
  // Asynchronous: the answer arrives in OnRegistered during a later sd_bus_process.
  sd_bus_call_method_async(bus, nullptr, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierItem",
                           &OnRegistered, nullptr, "s", s_busName.c_str());
}

// A host that starts later takes the icon too.
int OnOwnerChanged(sd_bus_message* m, void* data, sd_bus_error*) {
  const char* name = nullptr;
  const char* before = nullptr;
  const char* after = nullptr;
  // The signal carries the name, its old owner and its new owner.
  if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || name == nullptr) return 0;
  if (std::strcmp(name, WATCHER_NAME) != 0) return 0;
  // A non-empty new owner means a watcher has appeared, so the item is registered again. An empty
  // one means the watcher has gone.
  if (after != nullptr && *after != 0) {
    Register(static_cast<sd_bus*>(data));
  } else {
    std::lock_guard<std::mutex> guard(s_lock);
    s_state.mOnHost = false;
  }
  return 0;
}

void RunBus() {
  sd_bus* bus = nullptr;
  // Without a user bus the thread ends at once. The state is kept and mOnHost stays false.
  if (sd_bus_open_user(&bus) < 0 || bus == nullptr) return;
  s_busName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  sd_bus_slot* object = nullptr;
  sd_bus_slot* match = nullptr;
  // Every call is asynchronous: a bus that does not answer never holds up
  // the removal of the icon.
  if (sd_bus_request_name_async(bus, nullptr, s_busName.c_str(), 0, nullptr, nullptr) >= 0 &&
      sd_bus_add_object_vtable(bus, &object, ITEM_PATH, ITEM_INTERFACE, ITEM_VTABLE, nullptr) >= 0) {
    // Every NameOwnerChanged is matched and filtered by name in OnOwnerChanged. The connection is
    // passed as userdata so that callback can register again.
    sd_bus_match_signal(bus, &match, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "NameOwnerChanged", &OnOwnerChanged, bus);
    Register(bus);
    while (!s_stop) {
      bool changed = false;
      {
        std::lock_guard<std::mutex> guard(s_lock);
        // Taken and cleared under the lock, so a change made while the signals go out is caught on
        // the next round.
        changed = s_changed;
        s_changed = false;
      }
      if (changed) {
        sd_bus_emit_signal(bus, ITEM_PATH, ITEM_INTERFACE, "NewIcon", nullptr);
        sd_bus_emit_signal(bus, ITEM_PATH, ITEM_INTERFACE, "NewToolTip", nullptr);
        sd_bus_emit_signal(bus, ITEM_PATH, ITEM_INTERFACE, "NewTitle", nullptr);
      }
      int r = 0;
      // Handles every queued message before waiting. A negative result means the connection failed
      // and ends the loop.
      while ((r = sd_bus_process(bus, nullptr)) > 0) {
      }
      if (r < 0) break;
      // Returns on bus input or after 50 ms, so a stop request is seen within that time.
      sd_bus_wait(bus, BUS_WAIT_US);
    }
  }
  // The slots are released before the connection they belong to.
  sd_bus_slot_unref(match);
  sd_bus_slot_unref(object);
  sd_bus_close_unref(bus);
  std::lock_guard<std::mutex> guard(s_lock);
  // Once the connection is gone, no host holds the icon.
  s_state.mOnHost = false;
}

}  // namespace

void PlatformShowTrayIcon(const PlatformTrayIcon& icon) {
  // For example, 16x16 with 256 pixels fits. 16x16 with 255 pixels does not, so the program's icon
  // is shown and the state reports 16x16 with mProgramIcon set.
  const bool fits = icon.mWidth > 0 && icon.mHeight > 0 &&
                    icon.mPixels.size() == static_cast<size_t>(icon.mWidth) * static_cast<size_t>(icon.mHeight);
  {
    std::lock_guard<std::mutex> guard(s_lock);
    s_icon = icon;
    if (!fits) {
      s_icon.mPixels.clear();
      s_icon.mWidth = s_icon.mHeight = 0;
    }
    s_state.mShown = true;
    s_state.mProgramIcon = !fits;
    s_state.mTip = icon.mTip;
    s_state.mWidth = fits ? icon.mWidth : PROGRAM_ICON_SIZE;
    s_state.mHeight = fits ? icon.mHeight : PROGRAM_ICON_SIZE;
    // Tells a running bus thread to emit the change signals.
    s_changed = true;
  }
  // Test runs keep the state only: no desktop of theirs has a tray.
  if (IsTestRun() || s_thread.joinable()) return;
  s_stop = false;
  s_thread = std::thread(&RunBus);
}

void PlatformRemoveTrayIcon() {
  // The icon leaves the bus when the thread closes its connection. The state is cleared
  // afterwards.
  StopBusThread();
  std::lock_guard<std::mutex> guard(s_lock);
  s_state = PlatformTrayState{};
  s_icon = PlatformTrayIcon{};
}

PlatformTrayState PlatformGetTrayState() {
  std::lock_guard<std::mutex> guard(s_lock);
  return s_state;
}

}  // namespace orv
