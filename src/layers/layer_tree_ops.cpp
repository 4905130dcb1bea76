#include "layers/layer_tree_ops.h"

#include <utility>

#include "common/window_records.h"
#include "layers/compositor.h"
#include "layers/layer_commands.h"
#include "layers/layer_record.h"
#include "runtime/tree.h"

namespace orv {

namespace {

// The start-up's screen layer of window 0: the folder "W0" of the window's
// size with key 1.
NamedNode* CreateWindowLayer(NamedNode*) {
  const WindowRecord* window = g_WindowRecords[0];
  NamedNode* node = nullptr;
  CreateSizedLayer("W0", window ? window->mGameWidth : 0, window ? window->mGameHeight : 0, 1, &node);
  return node;
}

struct InstallTreeSeams {
  InstallTreeSeams() { g_ObjectTreeSeams.mCreateWindowLayer = CreateWindowLayer; }
} s_treeSeams;

}  // namespace

NamedNode* CreateLayerNode(NamedNode* root, const char* path, int folder, int64_t key) {
  return CreateNamedNode(root, path, key, folder);
}

LayerRecord* CreateSizedLayer(const char* path, int32_t width, int32_t height, int64_t key, NamedNode** out) {
  if (out) *out = nullptr;
  NamedNode* node = CreateLayerNode(g_LayerTreeRoot, path, 1, key);
  if (!node) return nullptr;
  LayerRecord* record = AttachNewLayerRecord(node);
  if (!record) {
    // A node without a record would be met by every walk of the tree.
    UnlinkNode(node);
    FreeNamedNode(node);
    return nullptr;
  }
  if (out) *out = node;
  record->mWidth = width;
  record->mHeight = height;
  record->mPixels = ReallocPixelBuffer(nullptr, width, height, nullptr);  // zero-filled
  if (!record->mPixels) return nullptr;
  record->mFullRedraw = 1;
  record->mDirty = 1;
  record->mDirtyRect[0] = 0;
  record->mDirtyRect[1] = 0;
  record->mDirtyRect[2] = static_cast<int64_t>(width) - 1;
  record->mDirtyRect[3] = static_cast<int64_t>(height) - 1;
  GrowDirtyRectUp(node);
  return record;
}

int32_t SwapOrderKeys(NamedNode* a, NamedNode* b) {
  if (!a || !b || a->mOrderKey == b->mOrderKey) return 0;
  const int64_t keyA = a->mOrderKey;
  SetNodeOrderKey(a, b->mOrderKey);
  SetNodeOrderKey(b, keyA);
  return 1;
}

int32_t SwapLayers(NamedNode* a, NamedNode* b, int32_t mode) {
  if (!a || !b || a == b) return 0;
  PropagateDirtyRect(a);
  PropagateDirtyRect(b);
  SwapOrderKeys(a, b);
  // Each node owns a name copy of its own length: the copies change hands,
  // never their bytes. Each keeps its own folder bit.
  std::swap(a->mName, b->mName);
  std::swap(a->mNameLength, b->mNameLength);
  const uint32_t hashA = a->mNameHash;
  a->mNameHash = (b->mNameHash & NAME_HASH_MASK) | (a->mNameHash & NAME_HASH_FOLDER_BIT);
  b->mNameHash = (hashA & NAME_HASH_MASK) | (b->mNameHash & NAME_HASH_FOLDER_BIT);

  auto* ra = static_cast<LayerRecord*>(a->mPayload);
  auto* rb = static_cast<LayerRecord*>(b->mPayload);
  if (!ra || !rb || ra == rb) return 0;
  if (mode == 1 || mode == 2) {
    std::swap(ra->mX, rb->mX);
    std::swap(ra->mY, rb->mY);
  }
  if (mode == 2) {
    std::swap(ra->mVisible, rb->mVisible);
    std::swap(ra->mOpacity, rb->mOpacity);
    std::swap(ra->mThreshold, rb->mThreshold);
    std::swap(ra->mVagueness, rb->mVagueness);
    std::swap(ra->mBlendMode, rb->mBlendMode);
  }
  return 0;
}

}  // namespace orv
