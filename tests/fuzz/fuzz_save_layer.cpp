// A save file image's layer entries through the checks of a layer load: the
// stored record size, width and height against the pixel bytes, and the
// stream inflated straight into the new layer's pixels. Slot 1 creates the
// layer, slot 2 replaces it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "layers/layer_record.h"
#include "fuzz_save_common.h"
#include "runtime/save_data.h"
#include "runtime/tree.h"
#include "shell/startup.h"
#include "shell/window.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static WindowRecord window;
  InstallEngineSeams();  // the layer entries' payload is the layers code's
  StartSaveRun();
  window.mGameWidth = 32;
  window.mGameHeight = 24;
  g_WindowRecords[0] = &window;
  CreateObjectTrees();
  const std::span<const uint8_t> image(data, size);
  for (int64_t slot : {1, 2}) {
    if (LoadSaveLayerFromImage(image, slot, "W0/pic") != 0) continue;
    // A loaded layer has the stored size, every pixel byte inflated once.
    const NamedNode* node = FindNodeByPath(g_LayerTreeRoot, "W0/pic", FIND_LEAF);
    const LayerRecord* layer = node ? static_cast<const LayerRecord*>(node->mPayload) : nullptr;
    if (!layer || layer->mWidth <= 0 || layer->mHeight <= 0 || !layer->mPixels ||
        SaveLoadInflatedBytes() != 1608 + static_cast<uint64_t>(layer->mWidth) * layer->mHeight * 4)
      std::abort();
  }
  DestroyObjectTrees();
  g_WindowRecords[0] = nullptr;
  return 0;
}
