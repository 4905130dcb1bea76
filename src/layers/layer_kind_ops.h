#pragma once
// What a layer of a GPU kind (tiles, E-mote player, offscreen picture) or a
// text layer needs from the display code when the layers change it. The
// display code fills the table once at start-up (InstallLayerKindOps); test
// resets leave it. A call through a missing entry is an internal error
// (runtime/slot_call.h) and fails, and a sprite paste's is its own texture
// error: never a success.
#include <cstdint>

#include "layers/layer_record.h"

namespace orv {

struct FoundFile;
struct LayerRecord;
struct NamedNode;

struct LayerKindOps {
  // Textures of a tiled layer: made from its pixels in tiles of at most the
  // caps (0, or -1 when they cannot be made), and released.
  int32_t (*mPasteSprite)(LayerRecord* layer, int32_t tileWidthCap, int32_t tileHeightCap) = nullptr;
  void (*mReleaseLayerTextures)(LayerRecord* layer) = nullptr;
  // One GPU frame of the main window's layer tree into the offscreen layer;
  // or only a part of it (render-target pixels), false when the whole frame
  // was drawn instead.
  int32_t (*mDrawGpuScene)() = nullptr;
  bool (*mDrawGpuScenePart)(const LayerRect& part) = nullptr;
  // A layer changed: where the GPU scene last drew it and where it would
  // draw it now are drawn again in the next frame.
  void (*mNoteGpuLayerChange)(LayerRecord* layer) = nullptr;
  // E-mote players: loading one into a layer from a found file, releasing a
  // layer's, and moving the player table's entry of from onto to.
  int32_t (*mLoadPsb)(FoundFile& found, LayerRecord* layer, const char* name) = nullptr;
  void (*mReleaseEmotePlayer)(LayerRecord* layer) = nullptr;
  void (*mRetargetEmotePlayer)(LayerRecord* from, LayerRecord* to) = nullptr;
  // GPU copies of a layer's picture: pasted onto the target, or captured
  // into it.
  int32_t (*mGpuPasteLayer)(NamedNode* source, NamedNode* target) = nullptr;
  int32_t (*mGpuCaptureLayer)(NamedNode* source, NamedNode* target) = nullptr;
  // The message text's state of a layer that is cleared.
  void (*mClearMessageTextLayer)(NamedNode* node) = nullptr;
  // Font slots: selecting one (false for n outside the slots), and drawing
  // text into a layer in the current slot's style, one character at a time
  // from x (colour, edge: outline 1..10, shadow 11 and above).
  bool (*mSelectFontSlot)(int32_t n) = nullptr;
  void (*mDrawTextInSlotStyle)(NamedNode* layer, const char* text, int32_t color, int32_t edge, int64_t x,
                               int32_t y) = nullptr;
};
inline LayerKindOps g_LayerKindOps;

// The part of the GPU frame to draw again in the next frame, gathered by the
// display code from the GPU layers that changed since the last one; the
// display code's reset clears the record as a whole.
struct GpuRedrawPart {
  uint8_t mPending = 0;
  LayerRect mRect = {};
};
inline GpuRedrawPart g_GpuRedraw;
inline uint8_t& g_GpuRedrawPending = g_GpuRedraw.mPending;
inline LayerRect& g_GpuRedrawRect = g_GpuRedraw.mRect;

}  // namespace orv
