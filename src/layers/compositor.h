#pragma once
// Composition of the layer tree into the windows' screen layers. Its state
// (the mask weights, the blend area, the batch of blends) belongs to the
// frame thread and is used under g_FrameLock: by the frame's composition and
// by the layer commands of its task passes, which compose groups and build
// mask weights themselves. The pixel workers read the batch and the weights
// only while the frame thread waits for them (PostWorkerJobs).
#include <cstdint>

#include "layers/layer_record.h"

namespace orv {

struct NamedNode;
struct LayerRecord;
struct WindowRecord;

// Weights of a masked blend by mask byte, rebuilt before every masked blend
// from the layer's threshold, vagueness and opacity. The mask kernels leave
// every pixel whose weight is 1 or less.
extern int32_t (&g_MaskWeights)[256];

// The clipped blend area of the layer being composed: its corner in the
// child's pixels and in the parent's, and its size. This and the weights
// are fields of one record in compositor.cpp, whose member defaults are the
// start values and the reset's.
struct BlendArea {
  int64_t mSourceX = 0;
  int64_t mSourceY = 0;
  int64_t mDestX = 0;
  int64_t mDestY = 0;
  int64_t mWidth = 0;
  int64_t mHeight = 0;
};
extern BlendArea& g_BlendArea;

// A batch of blends of at most this many pixels (the areas of its steps,
// clearing included) is composed on the calling thread instead of on the
// pixel workers. A pixel's blend takes about a nanosecond, so such a batch
// takes some 10 to 20 us on one processor: about what waking the workers and
// waiting for the last of them costs, in time and, spread over their
// processors, several times that in CPU. Small changes (a cursor, a moving
// icon, a line of text) then leave the workers asleep.
constexpr int64_t COMPOSE_INLINE_PIXELS = 16384;

// Composes a window's screen layer over its dirty rectangle. Returns g_Ending,
// or -1 when the composition failed.
int32_t ComposeWindow(WindowRecord* window);
// Composes the dirty rectangle of a layer from its children (child flag 0 for
// a window's screen layer, 1 for a group composed as a child). 0, or -1 when
// a mask path cannot be resolved or a mask has another size than its layer.
int32_t ComposeDirtyRect(NamedNode* node, int32_t childFlag);
// Reports a changed layer: marks its area, and that of each enclosing group,
// dirty in the respective parent. Returns 0.
int32_t PropagateDirtyRect(NamedNode* node);
// The same for only part of node (in its own pixels) in its parent; null:
// all of it.
int32_t PropagateDirtyPart(NamedNode* node, const LayerRect* part);
// Widens into to take in r.
void UniteRect(LayerRect& into, const LayerRect& r);
// Unites each record's own rectangle into its own dirty rectangle, for node
// and every ancestor.
void GrowDirtyRectUp(NamedNode* node);
// Unites the node's dirty rectangle into its present rectangle (the whole
// layer after a full-redraw request).
void MergePresentRect(NamedNode* node);
// Sets g_BlendArea to the part of child that lies in the parent's dirty
// rectangle; false when nothing does.
bool ClipLayerRect(const LayerRecord* parent, const LayerRecord* child);
// Fills g_MaskWeights for a layer's threshold, vagueness and opacity.
void BuildMaskWeights(int16_t threshold, int16_t vagueness, int16_t opacity);

}  // namespace orv
