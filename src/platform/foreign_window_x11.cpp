// Child windows inside another program's X window, through a connection of
// our own, and the guards around SDL's connection: X errors of the GL start
// and the loss of the server. libX11 is loaded at run time (SDL loads it the
// same way), so the engine does not depend on it where there is no X server.
#include "platform/foreign_window_x11.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/process.h"
#include "platform/signals.h"

namespace orv {

namespace {

struct XCalls {
  Display* (*mOpenDisplay)(const char*) = nullptr;
  Status (*mGetWindowAttributes)(Display*, Window, XWindowAttributes*) = nullptr;
  Window (*mCreateSimpleWindow)(Display*, Window, int, int, unsigned, unsigned, unsigned, unsigned long,
                                unsigned long) = nullptr;
  int (*mMapWindow)(Display*, Window) = nullptr;
  int (*mSelectInput)(Display*, Window, long) = nullptr;
  int (*mSync)(Display*, Bool) = nullptr;
  int (*mPending)(Display*) = nullptr;
  int (*mNextEvent)(Display*, XEvent*) = nullptr;
  XErrorHandler (*mSetErrorHandler)(XErrorHandler) = nullptr;
  XIOErrorHandler (*mSetIOErrorHandler)(XIOErrorHandler) = nullptr;
  // Only in libX11 1.7 and later.
  void (*mSetIOErrorExitHandler)(Display*, XIOErrorExitHandler, void*) = nullptr;
  char* (*mDisplayString)(Display*) = nullptr;
  bool Complete() const {
    return mOpenDisplay && mGetWindowAttributes && mCreateSimpleWindow && mMapWindow && mSelectInput && mSync &&
           mPending && mNextEvent && mSetErrorHandler;
  }
};

template <class F>
void Load(void* lib, F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
}

const XCalls& Calls() {
  static const XCalls calls = [] {
    XCalls c;
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return c;
    Load(lib, c.mOpenDisplay, "XOpenDisplay");
    Load(lib, c.mGetWindowAttributes, "XGetWindowAttributes");
    Load(lib, c.mCreateSimpleWindow, "XCreateSimpleWindow");
    Load(lib, c.mMapWindow, "XMapWindow");
    Load(lib, c.mSelectInput, "XSelectInput");
    Load(lib, c.mSync, "XSync");
    Load(lib, c.mPending, "XPending");
    Load(lib, c.mNextEvent, "XNextEvent");
    Load(lib, c.mSetErrorHandler, "XSetErrorHandler");
    Load(lib, c.mSetIOErrorHandler, "XSetIOErrorHandler");
    Load(lib, c.mSetIOErrorExitHandler, "XSetIOErrorExitHandler");
    Load(lib, c.mDisplayString, "XDisplayString");
    return c;
  }();
  return calls;
}

Display* s_display = nullptr;  // our own connection, kept for the process's life
std::set<uint64_t> s_destroyed;
int s_errors = 0;

// The other program may close its window at any moment, and every request
// that still names it (ours or SDL's drawing) then fails: an error that
// Xlib's default handler would end the process for. Counted instead.
int CountError(Display*, XErrorEvent*) {
  ++s_errors;
  return 0;
}

// ---- SDL's connection ----

Display* s_watched = nullptr;  // SDL's connection, once its first window exists
std::atomic<bool> s_lost{false};
std::string s_watchedName;
void (*s_onLost)() = nullptr;

int s_trapped = 0;
XErrorHandler s_beforeTrap = nullptr;
// Read by the handler of a lost connection, which runs on whichever thread
// met the loss.
std::atomic<bool> s_trapping{false};
// A desktop dialog or popup menu runs the toolkit's loop, which pumps SDL's
// windows: once the connection is gone, SDL would go on reading answers that
// never came. The end comes at once then, as for the toolkit's own loss, and
// so it does in SDL's own waits for an answer.
std::atomic<int> s_toolkitLoops{0};

int TrapError(Display*, XErrorEvent*) {
  ++s_trapped;
  return 0;
}

// The server is gone: said once, and the engine asked to end. Every later
// request on the connection fails at once.
int OnConnectionLost(Display* display) {
  // The copy that shows SDL's box: the engine says it, once.
  if (PlatformInForkedCopy()) _exit(1);
  if (!s_lost.exchange(true)) {
    const char* name = s_watched != nullptr ? s_watchedName.c_str()
                       : Calls().mDisplayString != nullptr ? Calls().mDisplayString(display)
                                                           : nullptr;
    std::fprintf(stderr, "orvane: lost the connection to the X display \"%s\"; the game ends\n",
                 name != nullptr ? name : "");
    std::fflush(stderr);
    if (s_onLost != nullptr) s_onLost();
    // The main thread may be in a wait on the connection that no end request
    // reaches (SDL's wait for a window's mapping never ends without the
    // server): the end comes within the bound of an end signal's.
    PlatformEndWithin(1);
  }
  // Before the first window the start has nothing to end in order. In the
  // middle of the GL start the driver would go on with answers that never
  // came, and fail in ways no shutdown survives: the end comes here. Saves
  // are written whole or not at all, so nothing is lost.
  if (s_watched == nullptr || s_trapping || s_toolkitLoops.load() > 0) _exit(1);
  return 0;
}

// Xlib's own exit after a lost connection, replaced by nothing: the engine
// ends through its shutdown.
void StayAfterConnectionLost(Display*, void*) {}

// The toolkit's dialogs cannot end without their connection: the process
// ends here, without the static destructors that threads still running
// would meet. Saves are written whole or not at all.
void EndAfterToolkitConnectionLost(Display*, void*) { _exit(1); }

}  // namespace

void X11BeginErrorTrap() {
  const XCalls& x = Calls();
  if (!x.Complete() || s_watched == nullptr) return;
  s_trapped = 0;
  s_trapping = true;
  s_beforeTrap = x.mSetErrorHandler(&TrapError);
}

bool X11EndErrorTrap() {
  const XCalls& x = Calls();
  if (!x.Complete() || s_watched == nullptr) return false;
  // Errors of the requests made so far arrive with the round trip.
  x.mSync(s_watched, False);
  x.mSetErrorHandler(s_beforeTrap);
  s_beforeTrap = nullptr;
  s_trapping = false;
  return s_trapped != 0;
}

void X11WatchConnection(void* display, void (*onLost)()) {
  const XCalls& x = Calls();
  if (!x.Complete() || display == nullptr || s_watched != nullptr || x.mSetIOErrorHandler == nullptr) return;
  s_watched = static_cast<Display*>(display);
  const char* name = x.mDisplayString != nullptr ? x.mDisplayString(s_watched) : nullptr;
  s_watchedName = name != nullptr ? name : "";
  s_onLost = onLost;
  x.mSetIOErrorHandler(&OnConnectionLost);
  if (x.mSetIOErrorExitHandler != nullptr) x.mSetIOErrorExitHandler(s_watched, &StayAfterConnectionLost, nullptr);
}

void X11WatchToolkitConnection(void* display) {
  const XCalls& x = Calls();
  if (!x.Complete() || display == nullptr || s_watched == nullptr || x.mSetIOErrorHandler == nullptr) return;
  x.mSetIOErrorHandler(&OnConnectionLost);
  if (x.mSetIOErrorExitHandler != nullptr)
    x.mSetIOErrorExitHandler(static_cast<Display*>(display), &EndAfterToolkitConnectionLost, nullptr);
}

void X11WatchConnectionsFromStart() {
  const XCalls& x = Calls();
  if (x.Complete() && x.mSetIOErrorHandler != nullptr) x.mSetIOErrorHandler(&OnConnectionLost);
}

bool X11ConnectionLost() { return s_lost.load(); }

X11ToolkitLoop::X11ToolkitLoop() { ++s_toolkitLoops; }
X11ToolkitLoop::~X11ToolkitLoop() { --s_toolkitLoops; }
X11UnboundedWait::X11UnboundedWait() { ++s_toolkitLoops; }
X11UnboundedWait::~X11UnboundedWait() { --s_toolkitLoops; }

bool X11CreateChildWindow(uint64_t parent, uint64_t* child, int32_t* width, int32_t* height) {
  const char* display = std::getenv("DISPLAY");
  if (parent == 0 || display == nullptr || *display == '\0') return false;
  const XCalls& x = Calls();
  if (!x.Complete()) return false;
  if (s_display == nullptr) s_display = x.mOpenDisplay(nullptr);
  if (s_display == nullptr) return false;
  x.mSetErrorHandler(&CountError);

  const int errorsBefore = s_errors;
  XWindowAttributes attributes{};
  const Status got = x.mGetWindowAttributes(s_display, static_cast<Window>(parent), &attributes);
  x.mSync(s_display, False);
  if (got == 0 || s_errors != errorsBefore) return false;
  // Sizes beyond a signed 16-bit number wrap as the window system's own
  // rectangles do; a window needs at least one pixel each way.
  const int32_t w = std::max<int32_t>(1, static_cast<int16_t>(attributes.width));
  const int32_t h = std::max<int32_t>(1, static_cast<int16_t>(attributes.height));
  const int screen = DefaultScreen(s_display);
  const unsigned long black = BlackPixel(s_display, screen);
  const Window made = x.mCreateSimpleWindow(s_display, static_cast<Window>(parent), 0, 0, static_cast<unsigned>(w),
                                            static_cast<unsigned>(h), 0, black, black);
  x.mSync(s_display, False);
  if (made == 0 || s_errors != errorsBefore) return false;
  x.mSelectInput(s_display, made, StructureNotifyMask | ExposureMask);
  x.mMapWindow(s_display, made);
  x.mSync(s_display, False);
  if (s_errors != errorsBefore) return false;
  *child = made;
  *width = w;
  *height = h;
  return true;
}

bool X11TakeChildEvents(uint64_t child, bool* exposed) {
  *exposed = false;
  if (s_display == nullptr) return false;
  const XCalls& x = Calls();
  while (x.mPending(s_display) > 0) {
    XEvent event;
    x.mNextEvent(s_display, &event);
    if (event.type == DestroyNotify) s_destroyed.insert(event.xdestroywindow.window);
    if (event.type == Expose && event.xexpose.window == child) *exposed = true;
  }
  return s_destroyed.count(child) != 0;
}

}  // namespace orv
