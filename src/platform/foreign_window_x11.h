#pragma once
// Windows of ours inside a window of another program on the X window
// system (the screen-saver preview lives in the display settings' window).
// The X calls go through a connection of our own, so that the other
// program's window is never touched through SDL's. Main thread only; for the
// window backend (platform/window_sdl.cpp).
#include <cstdint>

namespace orv {

// Makes a mapped child window covering the client area of the window whose
// X id is parent (black, as the other program's background may not be),
// and reports its id and size. False where the desktop is not X, or when
// parent names no window.
bool X11CreateChildWindow(uint64_t parent, uint64_t* child, int32_t* width, int32_t* height);
// Takes the events of our connection. True once the child has been
// destroyed (with its parent, when the other program closed it); exposed
// is set when part of it must be drawn again.
bool X11TakeChildEvents(uint64_t child, bool* exposed);

// SDL's own connection (display is its Display*), watched from its first
// window on: when the server goes away, one line goes to stderr and onLost
// runs, instead of Xlib ending the process; the connection then fails
// every request at once. Nothing happens where the desktop is not X.
void X11WatchConnection(void* display, void (*onLost)());
// Before the first connection: a server lost before the first window is
// watched ends the engine at once with the same line and status 1, instead
// of Xlib's own words.
void X11WatchConnectionsFromStart();
bool X11ConnectionLost();
// Held while a desktop dialog or popup menu runs the toolkit's loop (which
// keeps SDL's windows painted): a loss of SDL's connection then ends the
// process at once, after its line, with status 1.
struct X11ToolkitLoop {
  X11ToolkitLoop();
  ~X11ToolkitLoop();
  X11ToolkitLoop(const X11ToolkitLoop&) = delete;
  X11ToolkitLoop& operator=(const X11ToolkitLoop&) = delete;
};
// Held on the main thread around SDL calls that wait for the server's
// answer without end (the mapping of a window shown): a loss of SDL's
// connection then ends the process at once, after its line, with status 1.
struct X11UnboundedWait {
  X11UnboundedWait();
  ~X11UnboundedWait();
  X11UnboundedWait(const X11UnboundedWait&) = delete;
  X11UnboundedWait& operator=(const X11UnboundedWait&) = delete;
};
// The desktop toolkit's connection (its Display*), once the toolkit has
// started: its loss is said as SDL's is, and ends the process at once, as
// the toolkit cannot go on without it.
void X11WatchToolkitConnection(void* display);
// X errors of the requests on SDL's connection between the two calls are
// counted instead of ending the process; the end waits for the server's
// answers and tells whether there was one. Nothing is trapped before the
// connection is watched.
void X11BeginErrorTrap();
bool X11EndErrorTrap();

}  // namespace orv
