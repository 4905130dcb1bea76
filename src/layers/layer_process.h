#pragma once
#include <cstdint>

namespace orv {

struct NamedNode;

// Command 2: one image operation on layers (filters, resize, rotation,
// blends, transitions, masks, trim, canvas, copy, swap, text, GPU paste and
// capture), chosen by the first selector present in a fixed order.
int32_t CmdLayerProcess();

// Runs one filter kind (EFFECT_*) over the inclusive rectangle of the
// source. layerCount 0 works in place: kinds 19 and 24 to 26 change the
// source's pixels, every other kind crops the source to the rectangle's
// result. With a destination (layerCount 1 to 3) the result replaces the
// destination's image and the source stays as it was. value and value2 are
// arguments 9 and 10; subMode the fill's 1..3. Returns 0, also when the
// source has no pixels; -1 after a reported failure.
int32_t ApplyLayerEffect(uint8_t kind, NamedNode* source, NamedNode* destination, int64_t x0, int64_t y0, int64_t x1,
                         int64_t y1, int32_t value, int32_t value2, int64_t layerCount, uint8_t subMode);

}  // namespace orv
