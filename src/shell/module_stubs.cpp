// Stand-ins for modules that are not in the engine yet, so that the frame
// step, the settings and their tests link. Each is the smallest body that
// keeps the engine sound; the module's owner replaces it and deletes it here.
//
//   GPU device      drawing choices, device settings, g_Direct3D, g_GpuFullRedraw
//   E-mote          g_EmotePlayers, g_EmoteAvailable, StepEmotePlayer, IsAnyEmoteAnimating
#include <cstdlib>
#include <mutex>

#include "common/engine_state.h"
#include "display/emote.h"
#include "display/gpu_device.h"
#include "display/present.h"
#include "platform/text.h"
#include "platform/window.h"
#include "runtime/errors.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/input.h"
#include "shell/window.h"

namespace orv {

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

LayerRecord* g_EmotePlayers[EMOTE_PLAYER_SLOTS] = {};
uint8_t g_EmoteAvailable = 0;

namespace {

void ResetStubState() {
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
  for (LayerRecord*& p : g_EmotePlayers) p = nullptr;
  g_EmoteAvailable = 0;
}
EngineResetRegistrar s_reset(&ResetStubState);

}  // namespace

void StepEmotePlayer(LayerRecord*, float) {}
bool IsAnyEmoteAnimating() { return false; }

}  // namespace orv
