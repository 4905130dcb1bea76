#pragma once
// The Flash control host. No SWF player exists for this platform, so the
// default backend hosts no control: the engine then takes its path for a
// missing control host (a box, an empty host area, 0 total frames). A
// backend that plays movies, or a test backend, is installed in its place.
#include <cstdint>
#include <string>

#include "platform/window_system.h"

namespace orv {

// Every entry is called on the thread that runs frames, except mMoveHost,
// which the window procedure calls on the main thread.
struct FlashBackend {
  // The host area over the main window at rect (client pixels); false when
  // it cannot be made.
  bool (*mCreateHost)(const PlatformRect& rect);
  void (*mMoveHost)(const PlatformRect& rect);
  void (*mDestroyHost)();
  // Null when no control can be hosted. Loads the movie at hostPath (UTF-8)
  // into the host area and plays it: true with its total frames, false when
  // the control or the movie cannot be had.
  bool (*mCreateControl)(const std::string& hostPath, int32_t* totalFrames);
  void (*mReleaseControl)();
  bool (*mIsPlaying)();
  int32_t (*mCurrentFrame)();
  // The movie's root variable name (UTF-8) as text; false when it has none.
  bool (*mGetVariable)(const std::string& name, std::string* text);
};

// The backend in use: the installed one, else the default.
const FlashBackend& PlatformFlashBackend();
// Installs a backend (kept by the caller); null goes back to the default.
// The engine reset goes back to the default too.
void PlatformSetFlashBackend(const FlashBackend* backend);

}  // namespace orv
