// The engine's side of desktop dialogs: boxes asked for on other threads run
// on the main thread, the SDL windows under an open dialog stay painted, and
// the dialogs themselves come from the GTK plugin, opened by the first one.
#include "platform/desktop_dialog.h"

#include <SDL.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <strings.h>

#include "platform/events.h"
#include "platform/foreign_window_x11.h"
#include "platform/library.h"
#include "platform/plugins/gtk_table.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "platform/window_system.h"

namespace orv {

namespace {

// ---- boxes asked for on other threads ----
// A queue of its own rather than PlatformRunOnMainThread's: that call gives
// up once the engine is ending, and a report that asks for the end must
// still be shown.

struct BoxCall {
  std::function<void()> mFn;
  std::mutex mLock;
  std::condition_variable mDone;
  bool mFinished = false;
};
std::mutex s_callLock;
std::deque<std::shared_ptr<BoxCall>> s_calls;

const GtkHost HOST = {
    PlatformIsMainThread, PlatformEndSignalled, PlatformKeepWindowsPainted, PlatformBoxesUnattended, Cp932ToUtf8,
    X11WatchToolkitConnection,
};

constexpr PluginDesc GTK = {GTK_PLUGIN_NAME, GTK_TABLE_SYMBOL, GTK_ABI_VERSION,
                             "no desktop dialogs, popup menus or menu bars: boxes show as plain boxes, "
                             "text input dialogs answer Cancel", true};

const GtkTable* OpenGtk() {
  const GtkTable* table = PlatformOpenPluginTable<GtkTable>(GTK);
  if (table != nullptr) table->attach(&HOST);
  return table;
}

}  // namespace

const GtkTable* PlatformGtk() {
  static const GtkTable* const table = OpenGtk();
  return table;
}

bool PlatformEnsureDesktopToolkit() {
  if (!PlatformIsMainThread()) return false;
  const GtkTable* gtk = PlatformGtk();
  return gtk != nullptr && gtk->ensure_toolkit();
}

void PlatformKeepWindowsPainted() {
  if (!PlatformVideoReady()) return;
  SDL_PumpEvents();
  SDL_Event events[16];
  bool exposed = false;
  for (;;) {
    const int n = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) {
      if (events[i].window.event == SDL_WINDOWEVENT_EXPOSED) exposed = true;
      // The game window is the box's owner: it cannot be closed while the
      // box is up. Everything else reaches its window procedure afterwards;
      // input stays queued in SDL.
      if (events[i].window.event == SDL_WINDOWEVENT_CLOSE) continue;
      PlatformTakeWindowEvent(events[i]);
    }
  }
  PlatformShowRetainedPictures(exposed);
}

bool PlatformBoxesUnattended() {
  const char* unattended = std::getenv("ORVANE_UNATTENDED");
  if (unattended != nullptr && *unattended != '\0' && std::strcmp(unattended, "0") != 0) return true;
  if (PlatformHeadlessChosen()) return true;
  return !PlatformEnvSet("DISPLAY") && !PlatformEnvSet("WAYLAND_DISPLAY");
}

void PlatformPrepareDesktopDialogs() {
  // Without a session bus the accessibility bridge would have one launched
  // (a process that outlives the engine); with one, it is left alone.
  if (!PlatformEnvSet("DBUS_SESSION_BUS_ADDRESS")) setenv("NO_AT_BRIDGE", "1", 0);
}

int PlatformRunDesktopDialog(const DesktopDialogForm& form, const std::function<bool(int)>& pressed) {
  if (!PlatformIsMainThread()) return DESKTOP_DIALOG_UNAVAILABLE;
  if (PlatformEndSignalled()) return DESKTOP_DIALOG_INTERRUPTED;
  if (!PlatformEnsureDesktopToolkit()) return DESKTOP_DIALOG_UNAVAILABLE;
  const X11ToolkitLoop loop;
  return PlatformGtk()->run_dialog(form, pressed);
}

void PlatformRunBoxOnMainThread(const std::function<void()>& fn) {
  if (PlatformIsMainThread()) {
    fn();
    return;
  }
  auto call = std::make_shared<BoxCall>();
  call->mFn = fn;
  {
    std::lock_guard<std::mutex> guard(s_callLock);
    s_calls.push_back(call);
  }
  std::unique_lock<std::mutex> lock(call->mLock);
  call->mDone.wait(lock, [&] { return call->mFinished; });
}

void PlatformRunWaitingBoxes() {
  if (!PlatformIsMainThread()) return;
  for (;;) {
    std::shared_ptr<BoxCall> call;
    {
      std::lock_guard<std::mutex> guard(s_callLock);
      if (s_calls.empty()) return;
      call = s_calls.front();
      s_calls.pop_front();
    }
    call->mFn();
    std::lock_guard<std::mutex> guard(call->mLock);
    call->mFinished = true;
    call->mDone.notify_all();
  }
}

}  // namespace orv
