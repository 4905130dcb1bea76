// Loading the GL driver (the driver library, its compiler back end) is most
// of what making the first device costs. Started early on a thread of its
// own, it overlaps the rest of the start; the device made later opens the
// same, already initialised display. Without a display to show windows on,
// the device itself is made there too.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <thread>

#include "platform/events.h"
#include "platform/gpu.h"

namespace orv {

namespace {

struct Prewarm {
  std::thread mThread;
  // A start that ended early never reached the wait.
  ~Prewarm() {
    if (mThread.joinable()) mThread.join();
  }
};
Prewarm s_prewarm;

}  // namespace

void PlatformGpuPrewarmStart() {
  if (s_prewarm.mThread.joinable()) return;
  s_prewarm.mThread = std::thread([] {
    if (PlatformHeadlessChosen()) {
      PlatformGpuBuildDeviceAhead();
      return;
    }
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) return;
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display != EGL_NO_DISPLAY) eglInitialize(display, nullptr, nullptr);
  });
}

void PlatformGpuPrewarmFinish() {
  if (s_prewarm.mThread.joinable()) s_prewarm.mThread.join();
}

}  // namespace orv
