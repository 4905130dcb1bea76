#pragma once
// The fixed image of a layer record that save files keep: 1,600 bytes,
// written field by field, never as the struct's bytes. A load reads back only
// the width and height.
#include <cstdint>
#include <vector>

namespace orv {

struct LayerRecord;

constexpr uint32_t SAVE_LAYER_RECORD_SIZE = 1600;
constexpr uint32_t SAVE_LAYER_WIDTH_AT = 120;
constexpr uint32_t SAVE_LAYER_HEIGHT_AT = 124;

// Appends the image of layer's record to buffer.
void AppendLayerRecordImage(std::vector<uint8_t>& buffer, const LayerRecord* layer);
// The width and height an image (SAVE_LAYER_RECORD_SIZE bytes) holds.
void ReadLayerRecordImage(const uint8_t* image, int32_t* width, int32_t* height);

}  // namespace orv
