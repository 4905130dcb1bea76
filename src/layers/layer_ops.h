#pragma once
// Layer-to-layer operations of the layer processing command: rotation,
// placement with opacity, crossfade, the rule-mask transition, the
// equal/difference masks, the auto-trim and the canvas resize.
//
// Each takes the command's source node and destination node first (further
// layers after them) and returns 0 on success, -1 after a reported failure;
// after a failure the layers keep their images. A layer without pixels is
// never read or written: the operation then does nothing and returns 0.
// Where a layer count is taken, the result goes to the destination when the
// count is at least 1, else to the source. An operation whose output layer
// shares its record with an input works from a copy of that input, so no
// routine reads its own output.
#include <cstdint>

#include "layers/layer_record.h"

namespace orv {

struct NamedNode;

constexpr int32_t ROTATE_CLIPPED = 11;  // RotateSamplerClipped: outside pixels cleared
constexpr int32_t ROTATE_SPAN = 12;     // RotateSamplerSpan: outside pixels kept

// The overlap of a source image placed at (x, y) on a target image, in
// source and target pixels.
struct ClipResult {
  int64_t mSourceX = 0;
  int64_t mSourceY = 0;
  int64_t mTargetX = 0;
  int64_t mTargetY = 0;
  int64_t mWidth = 0;
  int64_t mHeight = 0;
};

// The clip case code of a placement: 8 when x + source width > target width,
// 2 when y + source height > target height, 4 when x < 0, 1 when y < 0.
int32_t ClipCaseCode(int64_t sourceWidth, int64_t sourceHeight, int64_t targetWidth, int64_t targetHeight,
                     int64_t x, int64_t y);
// The overlap for the case code; it may be empty (a width or height of 0 or
// less).
ClipResult ClipPlacement(const LayerRecord* target, const LayerRecord* source, int32_t caseCode, int64_t x, int64_t y);

// A zero-filled pixel block for a result of width x height. Null after a
// report: wider than 8192 (the image-size box and 100010), beyond the
// pixel-buffer limit (100010), or out of memory (104030).
PixelBuffer* NewResultBuffer(int64_t width, int64_t height);
// Gives record the block of a result in place of its own (released) and the
// result's size.
void InstallLayerPixels(LayerRecord* record, PixelBuffer* pixels, int32_t width, int32_t height);

// The samplers over W x H pixels, output and source of the same size and
// never the same block. angle in whole degrees (any value).
void RotateSamplerClipped(uint8_t* out, const uint8_t* src, int32_t width, int32_t height, int64_t angle);
void RotateSamplerSpan(uint8_t* out, const uint8_t* src, int32_t width, int32_t height, int64_t angle);

int32_t RotateLayerImage(NamedNode* source, NamedNode* destination, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                         int64_t angle, int64_t layerCount, int32_t mode);
int32_t BlendLayerOnto(NamedNode* source, NamedNode* destination, int64_t x, int64_t y);
int32_t BlendLayerBothOpacity(NamedNode* source, NamedNode* destination, int64_t x, int64_t y);
int32_t CrossfadeLayers(NamedNode* source, NamedNode* destination, NamedNode* second, int64_t x, int64_t y,
                        int64_t x1, int64_t y1, int32_t value, int64_t layerCount);
int32_t RuleMaskTransition(NamedNode* source, NamedNode* destination, NamedNode* second, NamedNode* third, int64_t x,
                           int64_t y, int64_t x1, int64_t y1, int32_t value, int32_t vagueness, int64_t layerCount);
int32_t KeepDifferingPixels(NamedNode* source, NamedNode* destination, int64_t x, int64_t y);
int32_t KeepEqualPixels(NamedNode* source, NamedNode* destination, int64_t x, int64_t y);
int32_t TrimLayerToAlpha(NamedNode* source, NamedNode* destination, int64_t layerCount, int32_t flags);
int32_t ResizeLayerCanvas(NamedNode* source, NamedNode* destination, int64_t layerCount, int64_t left, int64_t right,
                          int64_t top, int64_t bottom);

// Fills g_MaskWeights for a rule transition at t = 256 - position with the
// vagueness v (256 a hard edge).
void BuildRuleWeights(int32_t t, int32_t v);
// One row of the rule transition: each pixel from the destination and the
// source by the weight of the rule pixel's blue byte.
void BlendRuleRow(const uint8_t* source, const uint8_t* destination, const uint8_t* rule, uint8_t* out,
                  size_t bytes);

}  // namespace orv
