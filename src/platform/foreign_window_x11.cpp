// Child windows inside another program's X window, through a connection of
// our own. libX11 is loaded at run time (SDL loads it the same way), so the
// engine does not depend on it where there is no X server.
#include "platform/foreign_window_x11.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <set>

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

}  // namespace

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
