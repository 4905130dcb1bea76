// Stand-ins for modules that are not in the engine yet, so that the layer
// commands and the image loader link. Each is the smallest body that keeps
// the engine sound; the module's owner replaces it and deletes it here.
//
//   E-mote            ReleaseEmotePlayer, Load_PSB (the no-library placeholder)
#include "common/engine_state.h"
#include "display/emote.h"
#include "layers/layer_record.h"
#include "runtime/file_search.h"
#include "shell/window.h"

namespace orv {

void ReleaseEmotePlayer(LayerRecord* layer) {
  if (layer) layer->mEmotePlayer = nullptr;
}

int32_t Load_PSB(FoundFile&, LayerRecord* layer, const char* name) {
  layer->mWidth = 2;
  layer->mHeight = 2;
  if (!ReplaceLayerPixels(layer, 2, 2, name)) return -1;
  layer->mHasAlpha = 1;
  return 0;
}

}  // namespace orv
