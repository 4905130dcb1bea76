/*
 * Writes and reads a layer's save-file payload: an eight-byte head (record size, then pixel byte
 * count), the fixed record image, then the pixels. Loading checks the head against the payload
 * size and reads the pixels into a fresh buffer before it touches the tree. Only then does it
 * remove any layer already at the path and build the new one, so a payload that fails its checks
 * leaves the tree as it was.
 */
#include "layers/layer_save.h"

#include "common/frame_state.h"
#include "layers/compositor.h"
#include "layers/layer_commands.h"
#include "layers/layer_record.h"
#include "layers/layer_record_image.h"
#include "platform/clock.h"
#include "runtime/errors.h"
#include "runtime/save_data.h"
#include "runtime/tree.h"

namespace orv {

namespace {

constexpr uint32_t ERR_RECORD_SIZE = 108110;
constexpr uint32_t ERR_BAD_DATA = 900000;

constexpr uint32_t LAYER_PAYLOAD_HEADER = 8 + SAVE_LAYER_RECORD_SIZE;

}  // namespace

NamedNode* FindSaveLayer(int cmd, char* path) { return FindArgLayer(cmd, 3, 4, path); }

void PutSaveLayerPayload(ByteWriter& out, const NamedNode* node) {
  const LayerRecord* layer = RecordOf(node);
  const int32_t w = layer->mWidth;
  const int32_t h = layer->mHeight;
  // Non-positive sizes give zero pixel bytes; for example, 640 by 480 gives 1,228,800.
  const size_t bytes = (w > 0 && h > 0) ? static_cast<size_t>(w) * static_cast<size_t>(h) * 4 : 0;
  out.U32(SAVE_LAYER_RECORD_SIZE);
  out.U32(static_cast<uint32_t>(bytes));
  std::vector<uint8_t>& buffer = out.Buffer();
  AppendLayerRecordImage(buffer, layer);
  if (layer->mPixels) {
    out.Put(layer->mPixels, bytes);
  } else {
    // A layer without pixels still gets that many zero bytes, so the count in the head matches
    // what follows.
    buffer.resize(buffer.size() + bytes, 0);
  }
}

// The pixels are inflated straight into the new layer's block.
int32_t LoadSaveLayerPayload(SavePayloadReader& in, const char* path) {
  const uint32_t r = in.mSize;
  uint8_t head[LAYER_PAYLOAD_HEADER] = {};
  // Reads at most the head; a shorter payload is read whole here and rejected below.
  const uint32_t headBytes = r < LAYER_PAYLOAD_HEADER ? r : LAYER_PAYLOAD_HEADER;
  if (!in.Fill(head, headBytes, headBytes == r)) return ReportSaveLoadError();
  if (r < 4 || LoadU32(head) != SAVE_LAYER_RECORD_SIZE) {
    ReportErrorAtLine(ERR_RECORD_SIZE, 1);
    return -1;
  }
  const uint64_t bytes = LoadU32(head + 4);
  int32_t w = 0;
  int32_t h = 0;
  ReadLayerRecordImage(head + 8, &w, &h);
  // The count must equal both the payload's remainder and w x h x 4 in 64 bits: a 1,000 by 1,000
  // layer needs exactly 4,000,000 bytes.
  if (r < LAYER_PAYLOAD_HEADER || w <= 0 || h <= 0 || bytes != r - LAYER_PAYLOAD_HEADER ||
      static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4 != bytes) {
    ReportErrorAtLine(ERR_BAD_DATA, 1);
    return -1;
  }
  PixelBuffer* pixels = ReallocPixelBuffer(nullptr, w, h, nullptr);
  if (!pixels) return -1;
  if (!in.Fill(pixels, static_cast<size_t>(bytes), true)) {
    FreePixelBuffer(pixels);
    return ReportSaveLoadError();
  }
  // Found again: the tree is as it was when the command began.
  NamedNode* old = FindNodeByPath(g_LayerTreeRoot, path, FIND_LEAF);
  if (old) {
    // The old layer's area is marked dirty before it is freed, so the screen redraws it.
    PropagateDirtyRect(old);
    FreeLayerNode(old);
  }
  NamedNode* node = CreateNamedNode(g_LayerTreeRoot, path, 1, 0);
  LayerRecord* layer = node ? AttachNewLayerRecord(node) : nullptr;
  if (!layer) {
    FreePixelBuffer(pixels);
    if (node) {
      UnlinkNode(node);
      FreeNamedNode(node);
    }
    return -1;
  }
  // Drops whatever buffer the new record came with before taking the loaded pixels.
  FreePixelBuffer(layer->mPixels);
  layer->mPixels = pixels;
  layer->mWidth = w;
  layer->mHeight = h;
  ApplyKeyColor(layer);
  PropagateDirtyRect(node);
  ResetFramePacingClock(PlatformMillis());
  return 0;
}

}  // namespace orv
