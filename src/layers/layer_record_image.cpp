#include "layers/layer_record_image.h"

#include "common/bytes.h"
#include "layers/layer_record.h"

namespace orv {

void AppendLayerRecordImage(std::vector<uint8_t>& buffer, const LayerRecord* layer) {
  // Zeros but for the width and height, the only fields a load reads back.
  const size_t at = buffer.size();
  buffer.resize(at + SAVE_LAYER_RECORD_SIZE, 0);
  StoreU32(buffer.data() + at + SAVE_LAYER_WIDTH_AT, static_cast<uint32_t>(layer->mWidth));
  StoreU32(buffer.data() + at + SAVE_LAYER_HEIGHT_AT, static_cast<uint32_t>(layer->mHeight));
}

void ReadLayerRecordImage(const uint8_t* image, int32_t* width, int32_t* height) {
  *width = LoadI32(image + SAVE_LAYER_WIDTH_AT);
  *height = LoadI32(image + SAVE_LAYER_HEIGHT_AT);
}

}  // namespace orv
