#pragma once
#include <cstdint>
#include <functional>
#include <string>

union SDL_Event;
struct SDL_Window;

namespace orv {

// SDL start-up. Each is idempotent and returns false when the subsystem
// cannot start. They work with the offscreen video driver and the dummy
// audio driver, the video only when SDL_VIDEODRIVER names it: otherwise a
// display must answer, and without one PlatformDisplayFailure says which
// display was tried and why it failed. Audio failures go to stderr.
bool PlatformInitVideo();
const std::string& PlatformDisplayFailure();
// The display server went away under the running engine (said on stderr;
// the engine was asked to end).
bool PlatformDisplayLost();
bool PlatformInitAudio();
// SDL_VIDEODRIVER names the offscreen or the dummy driver: nobody watches.
bool PlatformHeadlessChosen();
// The environment variable is set and not empty.
bool PlatformEnvSet(const char* name);
void PlatformShutdownSdl();
bool PlatformVideoReady();

// The thread that runs the engine's windows and event queue (the one that
// loaded the engine). Events are pumped, and boxes get an owner, only there.
bool PlatformIsMainThread();

// The one event pump: runs the calls other threads wait for on the main
// thread, turns window events into window messages (delivered through the
// window procedure and its gate, platform/window_system.h), hands every other
// event to the installed dispatcher and shows the pictures blitted since the
// last pump. Returns false when the quit request was taken (the quit is not
// dispatched, and later events stay queued) or the quit message was posted.
// Off the main thread nothing is taken and the result is true.
bool PlatformPumpEvents();
using PlatformEventDispatcher = void (*)(const SDL_Event& event);
void PlatformSetEventDispatcher(PlatformEventDispatcher dispatcher);
// Queues the quit request that the next PlatformPumpEvents reports.
void PlatformPostQuit();

// The cursor position in screen (desktop) coordinates; false when unknown.
bool PlatformGetCursorScreenPos(int32_t* x, int32_t* y);
// Size of the primary desktop; false when unknown.
bool PlatformGetDesktopSize(int32_t* width, int32_t* height);

// Test overrides (cleared by the engine reset). A pump override replaces the
// SDL queue: it is called once per PlatformPumpEvents and returns false to
// report a quit.
void PlatformSetPumpOverride(std::function<bool()> pump);
void PlatformSetCursorOverride(bool on, int32_t x = 0, int32_t y = 0);
// While the cursor override is on, a move of the cursor moves it (true).
bool PlatformMoveCursorOverride(int32_t x, int32_t y);
void PlatformSetDesktopSizeOverride(bool on, int32_t width = 0, int32_t height = 0);
// The overriding desktop size, which is then the work area too; false while
// there is none.
bool PlatformDesktopSizeOverridden(int32_t* width, int32_t* height);

}  // namespace orv
