// Stand-ins for modules that are not in the engine yet, so that the frame
// step, the settings and their tests link. Each is the smallest body that
// keeps the engine sound; the module's owner replaces it and deletes it here.
//
//   E-mote          g_EmotePlayers, g_EmoteAvailable, StepEmotePlayer, IsAnyEmoteAnimating,
//                   the GPU drawing's calls of display/gpu_emote_hook.h
#include <cstdlib>
#include <mutex>

#include "common/engine_state.h"
#include "display/emote.h"
#include "display/gpu_emote_hook.h"
#include "display/present.h"
#include "platform/text.h"
#include "platform/window.h"
#include "runtime/errors.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/input.h"
#include "shell/window.h"

namespace orv {

LayerRecord* g_EmotePlayers[EMOTE_PLAYER_SLOTS] = {};
uint8_t g_EmoteAvailable = 0;

namespace {

void ResetStubState() {
  for (LayerRecord*& p : g_EmotePlayers) p = nullptr;
  g_EmoteAvailable = 0;
}
EngineResetRegistrar s_reset(&ResetStubState);

}  // namespace

void StepEmotePlayer(LayerRecord*, float) {}
bool IsAnyEmoteAnimating() { return false; }

// Without players the E-mote side of the GPU drawing has nothing to do; the
// driver start answers that there is no driver.
void DrawEmoteLayer(LayerRecord*, uint32_t) {}
void ResetEmoteTransforms() {}
int32_t StartEmoteDriver(Direct3DState*) { return 1; }
void SaveEmotePlayerStates() {}
void RestoreEmotePlayers() {}
void SetEmoteValue1(LayerRecord*, float) {}
void SetEmoteValue2(LayerRecord*, float) {}
void SetEmoteValue3(LayerRecord*, float) {}
void ReapplyEmotePaused(LayerRecord*, uint8_t) {}

}  // namespace orv
