// Stand-ins for modules that are not in the engine yet, so that the layer
// commands and the image loader link. Each is the smallest body that keeps
// the engine sound; the module's owner replaces it and deletes it here.
//
//   textures          PasteSprite, ReleaseLayerTextures
//   GPU drawing       g_OffscreenLayer, DrawGpuScene, GpuPasteLayer, GpuCaptureLayer
//   frame sets        ReleaseFrameSet
#include "common/engine_state.h"
#include "display/gpu_draw.h"
#include "display/gpu_paste.h"
#include "display/textures.h"
#include "layers/frame_set.h"
#include "layers/layer_record.h"
#include "runtime/file_search.h"
#include "shell/window.h"

namespace orv {

NamedNode* g_OffscreenLayer = nullptr;

namespace {
void ResetLayerStubState() {
  g_OffscreenLayer = nullptr;
}
EngineResetRegistrar s_reset(&ResetLayerStubState);
}  // namespace

int32_t PasteSprite(LayerRecord*, int32_t, int32_t) { return 0; }

void ReleaseLayerTextures(LayerRecord* layer) {
  if (!layer) return;
  for (void*& t : layer->mTextures) t = nullptr;
}

int32_t DrawGpuScene() { return 0; }

int32_t GpuPasteLayer(NamedNode*, NamedNode*) { return 0; }

int32_t GpuCaptureLayer(NamedNode*, NamedNode*) { return 0; }

void ReleaseFrameSet(FrameSet*) {}

}  // namespace orv
