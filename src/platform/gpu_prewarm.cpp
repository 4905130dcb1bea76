// Loading the GL driver (the driver library, its compiler back end) is most
// of what making the first device costs. Started early on a thread of its
// own, it overlaps the rest of the start; the device made later opens the
// same, already initialised display. Without a display to show windows on,
// the device itself is made there too.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/events.h"
#include "platform/gpu.h"

namespace orv {

namespace {

struct Prewarm {
  std::thread mThread;
  // The device's first need may come on the thread that runs frames while
  // the main thread ends the engine: one of them waits.
  std::mutex mFinishing;
  // Started and still loading: the wait would block.
  std::atomic<bool> mLoading{false};
  // A start that ended early never reached the wait.
  ~Prewarm() {
    if (mThread.joinable()) mThread.join();
  }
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
  if (s_prewarm.mThread.joinable()) return;
  s_prewarm.mLoading = true;
  s_prewarm.mThread = std::thread([] {
    LoadDriver();
    s_prewarm.mLoading = false;
  });
}

bool PlatformGpuPrewarmDone() { return !s_prewarm.mLoading; }

void PlatformGpuPrewarmFinish() {
  std::lock_guard<std::mutex> guard(s_prewarm.mFinishing);
  if (s_prewarm.mThread.joinable()) s_prewarm.mThread.join();
}

}  // namespace orv
