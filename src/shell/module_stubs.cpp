// Stand-ins for modules that are not in the engine yet, so that the frame
// step, the settings and their tests link. Each is the smallest body that
// keeps the engine sound; the module's owner replaces it and deletes it here.
//
//   menus           g_PendingPopup, MenuSetHasMenuBar, TrackMenuSetPopup
//   GPU device      drawing choices, device settings, g_Direct3D, g_GpuFullRedraw
//   movies          g_MovieState
#include <cstdlib>
#include <mutex>

#include "common/engine_state.h"
#include "display/gpu_device.h"
#include "display/present.h"
#include "platform/text.h"
#include "platform/window.h"
#include "runtime/errors.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/input.h"
#include "shell/menu.h"
#include "shell/window.h"
#include "sound/movie.h"

namespace orv {

PendingPopup g_PendingPopup;

uint8_t g_GpuLayerDrawing = 0;
uint8_t g_GpuPresent = 0;
uint8_t g_PresentFilter = 0;
uint8_t g_NoHardwareVertexProcessing = 0;
uint8_t g_Use16BitTextures = 0;
uint8_t g_DitherTextures = 1;
int32_t g_TextureFormat = D3DFMT_A8R8G8B8;
int32_t g_SamplerMagFilter = 1;
int32_t g_SamplerMinFilter = 1;
int32_t g_SamplerMipFilter = 0;
uint8_t g_GpuFullRedraw = 0;
Direct3DState g_Direct3D;

MovieState g_MovieState;

namespace {

void ResetStubState() {
  g_PendingPopup = PendingPopup{};
  g_GpuLayerDrawing = 0;
  g_GpuPresent = 0;
  g_PresentFilter = 0;
  g_NoHardwareVertexProcessing = 0;
  g_Use16BitTextures = 0;
  g_DitherTextures = 1;
  g_TextureFormat = D3DFMT_A8R8G8B8;
  g_SamplerMagFilter = 1;
  g_SamplerMinFilter = 1;
  g_SamplerMipFilter = 0;
  g_GpuFullRedraw = 0;
  g_Direct3D = Direct3DState{};
  g_MovieState = MovieState{};
}
EngineResetRegistrar s_reset(&ResetStubState);

}  // namespace

bool MenuSetHasMenuBar() { return false; }
int32_t TrackMenuSetPopup(int, int32_t, int32_t, PlatformWindow*) { return 0; }

}  // namespace orv
