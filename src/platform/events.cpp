#include "platform/events.h"

#include <SDL.h>

#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "common/engine_state.h"
#include "platform/desktop_dialog.h"
#include "platform/foreign_window_x11.h"
#include "platform/input.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/tray.h"
#include "platform/window_system.h"

namespace orv {

namespace {

// Static initialisation runs on the thread that loaded the program.
const std::thread::id s_mainThread = std::this_thread::get_id();

PlatformEventDispatcher s_dispatcher = nullptr;
std::atomic<bool> s_quitPosted{false};

// What tests put in place of the event pump, the pointer's screen position
// and the desktop size; guarded by s_overrideLock, since threads that pump
// or ask for the pointer read them.
struct EventOverrides {
  std::function<bool()> mPump;
  bool mCursorOn = false;
  int32_t mCursorX = 0;
  int32_t mCursorY = 0;
  bool mDesktopOn = false;
  int32_t mDesktopW = 0;
  int32_t mDesktopH = 0;
};
std::mutex s_overrideLock;
EventOverrides s_overrides;

bool InitSubsystem(Uint32 flags, const char* what) {
  if (SDL_WasInit(flags) == flags) return true;
  if (SDL_InitSubSystem(flags) != 0) {
    std::fprintf(stderr, "orvane: %s could not start: %s\n", what, SDL_GetError());
    return false;
  }
  return true;
}

// Why the video could not start on the display it tried; empty while it
// could, or was never tried. A reset leaves it, as it leaves SDL's video.
std::string s_displayFailure;
// Set once the display has been asked for a while without an answer.
bool s_displayGaveUp = false;

const char* DriverNamed() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  return driver != nullptr && *driver != '\0' ? driver : nullptr;
}

bool IsHeadlessDriver(const char* driver) {
  return driver != nullptr && (strcasecmp(driver, "offscreen") == 0 || strcasecmp(driver, "dummy") == 0);
}

// The display a start without a named driver goes to, in words.
std::string DisplayTried(const char* driver) {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool onWayland = driver != nullptr ? strcasecmp(driver, "wayland") == 0 : PlatformEnvSet("WAYLAND_DISPLAY");
  if (onWayland) return std::string("the Wayland display \"") + (wayland != nullptr ? wayland : "") + "\"";
  if (driver == nullptr || strcasecmp(driver, "x11") == 0)
    return std::string("the X display \"") + (x != nullptr ? x : "") + "\"";
  return std::string("the display of the video driver \"") + driver + "\"";
}

enum class VideoTry { STARTED, FAILED, HEADLESS };

constexpr Uint32 VIDEO_FLAGS = SDL_INIT_VIDEO | SDL_INIT_EVENTS;

// SDL falls back to a headless driver when no display answers; that counts
// as no display unless the player named the driver.
VideoTry TryVideoOnce(const char* named) {
  if (SDL_InitSubSystem(VIDEO_FLAGS) != 0) return VideoTry::FAILED;
  if (!IsHeadlessDriver(named) && IsHeadlessDriver(SDL_GetCurrentVideoDriver())) {
    SDL_QuitSubSystem(VIDEO_FLAGS);
    return VideoTry::HEADLESS;
  }
  return VideoTry::STARTED;
}

// The video on a real display only: SDL falls back to its offscreen driver
// when no display answers, and a game nobody can see must not play on.
// Headless drivers count only when SDL_VIDEODRIVER names one.
bool InitVideoOnDisplay() {
  if (SDL_WasInit(VIDEO_FLAGS) == VIDEO_FLAGS) return true;
  const char* named = DriverNamed();
  if (named == nullptr) {
    if (!PlatformEnvSet("DISPLAY") && !PlatformEnvSet("WAYLAND_DISPLAY")) {
      s_displayFailure = "cannot open a window: neither DISPLAY nor WAYLAND_DISPLAY is set";
      return false;
    }
    // Without a Wayland display SDL need not try one (whose library says so
    // on stderr).
    if (!PlatformEnvSet("WAYLAND_DISPLAY")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  }
  // A display that does not answer at once (a server still starting with the
  // session, or too busy to take one more client just then) is asked again
  // for a moment before the start gives up on it: a start that went on
  // without it would size and place its window without knowing the desktop.
  // Once the display has failed like that, a later ask tries it once.
  constexpr int RETRY_WAITS_MS[] = {25, 50, 100, 200, 400, 800};
  if (named == nullptr || strcasecmp(named, "x11") == 0) X11WatchConnectionsFromStart();
  const int tries = s_displayGaveUp || IsHeadlessDriver(named) ? 1 : static_cast<int>(std::size(RETRY_WAITS_MS)) + 1;
  VideoTry result = VideoTry::FAILED;
  for (int i = 0; i < tries; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(RETRY_WAITS_MS[i - 1]));
    result = TryVideoOnce(named);
    if (result == VideoTry::STARTED) break;
  }
  if (result == VideoTry::FAILED) {
    s_displayGaveUp = true;
    // A driver the player named is the player's own choice: its failure is
    // the plain one, with the box.
    if (named == nullptr)
      s_displayFailure = "cannot open a window on " + DisplayTried(nullptr) + " (" + SDL_GetError() + ")";
    return false;
  }
  if (result == VideoTry::HEADLESS) {
    s_displayGaveUp = true;
    s_displayFailure = "cannot open a window on " + DisplayTried(named);
    return false;
  }
  s_displayFailure.clear();
  PlatformStopForTest("connected");
  return true;
}

void ResetEvents() {
  std::lock_guard<std::mutex> guard(s_overrideLock);
  s_overrides = {};
  // Atomic, set and taken without the lock: kept apart from the record.
  s_quitPosted = false;
}
EngineResetRegistrar s_reset(&ResetEvents);

}  // namespace

bool PlatformInitVideo() { return InitVideoOnDisplay(); }

const std::string& PlatformDisplayFailure() { return s_displayFailure; }

bool PlatformHeadlessChosen() { return IsHeadlessDriver(DriverNamed()); }

bool PlatformEnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

bool PlatformInitAudio() { return InitSubsystem(SDL_INIT_AUDIO, "audio"); }

void PlatformShutdownSdl() {
  PlatformCloseJoysticks();
  // A connection to a server that has gone cannot be closed in order; the
  // ending process lets it go.
  if (PlatformDisplayLost()) return;
  if (SDL_WasInit(0) != 0) SDL_Quit();
}

bool PlatformVideoReady() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

bool PlatformIsMainThread() { return std::this_thread::get_id() == s_mainThread; }

void PlatformSetEventDispatcher(PlatformEventDispatcher dispatcher) { s_dispatcher = dispatcher; }

void PlatformPostQuit() { s_quitPosted = true; }

bool PlatformPumpEvents() {
  if (PlatformIsMainThread()) {
    // An end signal ends the engine as any end request does: the main loop
    // closes the window and the ordered shutdown follows.
    if (PlatformEndSignalled()) g_Ending = 1;
    // Boxes other threads wait for come before anything that could end the
    // loop, so that they are shown while the game window is still up.
    PlatformRunWaitingBoxes();
  }
  std::function<bool()> pump;
  {
    std::lock_guard<std::mutex> guard(s_overrideLock);
    pump = s_overrides.mPump;
  }
  if (pump) {
    const bool go = pump();
    if (PlatformIsMainThread()) {
      PlatformRunMainThreadCalls();
      PlatformDeliverWindowMessages();
    }
    if (s_quitPosted.exchange(false)) return false;
    return go;
  }
  if (!PlatformIsMainThread()) return true;
  if (s_quitPosted.exchange(false)) return false;
  // Calls other threads wait for come first: they may be what ends the wait
  // of a frame.
  PlatformRunMainThreadCalls();
  bool go = true;
  if (SDL_WasInit(SDL_INIT_EVENTS) != 0) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) {
        // The quit request is not dispatched; later events stay queued.
        go = false;
        break;
      }
      const bool taken = PlatformTakeWindowEvent(event);
      if (!taken && s_dispatcher) s_dispatcher(event);
    }
  }
  PlatformDeliverWindowMessages();
  PlatformRunMainThreadCalls();
  PlatformPumpTray();
  if (s_quitPosted.exchange(false)) return false;
  return go;
}

bool PlatformGetCursorScreenPos(int32_t* x, int32_t* y) {
  {
    std::lock_guard<std::mutex> guard(s_overrideLock);
    if (s_overrides.mCursorOn) {
      *x = s_overrides.mCursorX;
      *y = s_overrides.mCursorY;
      return true;
    }
  }
  if (!PlatformVideoReady()) return false;
  bool known = false;
  PlatformRunOnMainThread([&] { known = PlatformPointerScreenPosOnMain(x, y); });
  return known;
}

bool PlatformGetDesktopSize(int32_t* width, int32_t* height) {
  if (PlatformDesktopSizeOverridden(width, height)) return true;
  if (!PlatformVideoReady()) return false;
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return false;
  *width = mode.w;
  *height = mode.h;
  return true;
}

void PlatformSetPumpOverride(std::function<bool()> pump) {
  std::lock_guard<std::mutex> guard(s_overrideLock);
  s_overrides.mPump = std::move(pump);
}

bool PlatformMoveCursorOverride(int32_t x, int32_t y) {
  std::lock_guard<std::mutex> guard(s_overrideLock);
  if (!s_overrides.mCursorOn) return false;
  s_overrides.mCursorX = x;
  s_overrides.mCursorY = y;
  return true;
}

void PlatformSetCursorOverride(bool on, int32_t x, int32_t y) {
  std::lock_guard<std::mutex> guard(s_overrideLock);
  s_overrides.mCursorOn = on;
  s_overrides.mCursorX = x;
  s_overrides.mCursorY = y;
}

bool PlatformDesktopSizeOverridden(int32_t* width, int32_t* height) {
  std::lock_guard<std::mutex> guard(s_overrideLock);
  if (!s_overrides.mDesktopOn) return false;
  *width = s_overrides.mDesktopW;
  *height = s_overrides.mDesktopH;
  return true;
}

void PlatformSetDesktopSizeOverride(bool on, int32_t width, int32_t height) {
  std::lock_guard<std::mutex> guard(s_overrideLock);
  s_overrides.mDesktopOn = on;
  s_overrides.mDesktopW = width;
  s_overrides.mDesktopH = height;
}

}  // namespace orv
