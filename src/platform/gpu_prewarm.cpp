// Loading the GL driver (the driver library, its compiler back end) is most
// of what making the first device costs. Started early on a thread of its
// own, it overlaps the rest of the start; the device made later opens the
// same, already initialised display. Without a display to show windows on,
// the device itself is made there too.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/events.h"
#include "platform/gpu.h"

namespace orv {

namespace {

// The loading thread is let go as it starts: a process ended from a place
// that waits for nothing (the last stage of an end signal) must not find a
// finished thread nobody joined. Waiting for its load takes the place of the
// join.
struct Prewarm {
  std::mutex mLock;
  std::condition_variable mLoadedSignal;
  bool mStarted = false;  // these two guarded by mLock
  bool mLoaded = false;
  bool Done() {
    std::lock_guard<std::mutex> guard(mLock);
    return !mStarted || mLoaded;
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mLock);
    mLoadedSignal.wait(lock, [this] { return !mStarted || mLoaded; });
  }
  // A start that ended early never reached the wait: the driver is not torn
  // down while it loads.
  ~Prewarm() { Wait(); }
};
Prewarm s_prewarm;

void LoadDriver() {
  if (PlatformHeadlessChosen()) {
    PlatformGpuBuildDeviceAhead();
    return;
  }
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) return;
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display != EGL_NO_DISPLAY) eglInitialize(display, nullptr, nullptr);
}

}  // namespace

void PlatformGpuPrewarmStart() {
  {
    std::lock_guard<std::mutex> guard(s_prewarm.mLock);
    if (s_prewarm.mStarted) return;
    s_prewarm.mStarted = true;
  }
  std::thread([] {
    LoadDriver();
    std::lock_guard<std::mutex> guard(s_prewarm.mLock);
    s_prewarm.mLoaded = true;
    s_prewarm.mLoadedSignal.notify_all();
  }).detach();
}

bool PlatformGpuPrewarmDone() { return s_prewarm.Done(); }

void PlatformGpuPrewarmFinish() { s_prewarm.Wait(); }

}  // namespace orv
