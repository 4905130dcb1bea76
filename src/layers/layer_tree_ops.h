#pragma once
#include <cstdint>

namespace orv {

struct NamedNode;
struct LayerRecord;

// A new node for the last segment of path under root (leaf, or folder when
// folder is 1), placed by its order key (the newest of equal keys lowest).
// Null after a reported error (no path 900020, a missing folder 100230, no
// memory 100010). It does not look for an existing node of that name.
NamedNode* CreateLayerNode(NamedNode* root, const char* path, int folder, int64_t key);

// A new group layer in the layer tree with a zeroed buffer of the given size,
// marked wholly dirty. Returns its record, or null: when the node or its
// record cannot be made nothing stays in the tree; when only the pixel buffer
// cannot be had (the image-size box and 100010 above 8192 columns, 104030 when
// memory runs out) the node stays with its record and no pixels. node, when
// given, receives the node.
LayerRecord* CreateSizedLayer(const char* path, int32_t width, int32_t height, int64_t key,
                              NamedNode** node = nullptr);

// Exchanges the order keys of two nodes; 1 when they were exchanged.
int32_t SwapOrderKeys(NamedNode* a, NamedNode* b);

// Exchanges two layers' names and order keys, so that each name shows the
// other's picture; mode 1 also exchanges the positions, mode 2 the positions,
// visibility, opacity, threshold, vagueness and blend mode. Returns 0.
int32_t SwapLayers(NamedNode* a, NamedNode* b, int32_t mode);

}  // namespace orv
