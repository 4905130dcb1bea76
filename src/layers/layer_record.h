#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/frame_state.h"
#include "runtime/tree.h"

namespace orv {

struct FrameSet;

// Layer pixels: 32-bit pixels stored B, G, R, A, rows top to bottom with a
// pitch of exactly width x 4 bytes. A block holds width x 4 x (height + 1) + 4
// bytes: one spare row and four spare bytes that scalers and the halving
// kernel may read. Blocks come from ReallocPixelBuffer and are released with
// FreePixelBuffer.
using PixelBuffer = uint8_t;

constexpr int32_t MAX_LAYER_WIDTH = 8192;
// Blocks beyond this size are refused, as a 32-bit size computation would
// have overflowed.
constexpr size_t MAX_PIXEL_BUFFER_BYTES = 0x7FFFFFFF;
// Text fields of a record: 260 bytes and a terminating zero.
constexpr size_t LAYER_TEXT_BYTES = 261;

// Written into every fully transparent pixel after an image load (B = G = R =
// 128, alpha 0), so that filters reading neighbours find mid-grey.
constexpr uint32_t g_KeyColor = 0x00808080u;

// mGpuKind values.
constexpr uint8_t GPU_KIND_CPU = 0;
constexpr uint8_t GPU_KIND_TILES = 1;
constexpr uint8_t GPU_KIND_EMOTE = 2;

// An inclusive rectangle (x0, y0, x1, y1) in pixels.
using LayerRect = std::array<int64_t, 4>;
constexpr int RECT_X0 = 0;
constexpr int RECT_Y0 = 1;
constexpr int RECT_X1 = 2;
constexpr int RECT_Y1 = 3;
// The empty rectangle that presentation leaves behind.
constexpr LayerRect EMPTY_LAYER_RECT = {999999999, 999999999, -999999999, -999999999};

// The payload of every layer-tree node. A record may be shared by several
// nodes (mRefCount of them); a change through one node shows in all. Save
// files keep a fixed 1,600-byte image of it (layer_record_image.h), never
// this struct's bytes.
struct LayerRecord {
  uint8_t mIsWindowRoot = 0;       // root layer of one of the four windows
  uint8_t mIsTextLayer = 0;        // the message-text layer
  int32_t mDirtyUnions = 0;        // rectangles united into mDirtyRect; 0 = empty
  LayerRect mPresentRect = {};     // still to be presented
  LayerRect mDirtyRect = {};       // to be composed again, in this layer's pixels
  uint8_t mDirty = 0;
  uint8_t mFullRedraw = 0;         // present the whole layer at the next composition
  uint8_t mChanged = 0;            // this layer or one below changed since the last presentation
  char* mMaskPath = nullptr;       // layer-tree path of the mask; "" = none (261-byte buffer)
  int64_t mRefCount = 0;
  int64_t mUserValue1 = 0;
  int64_t mUserValue2 = 0;
  int64_t mX = 0;                  // top-left pixel in the parent layer
  int64_t mY = 0;
  int32_t mWidth = 1;              // at most 8192
  int32_t mHeight = 1;
  int16_t mOpacity = 256;          // 0 invisible .. 256 opaque
  int16_t mThreshold = 256;        // mask transition 0..256; 256 = mask not applied
  int16_t mVagueness = 0;          // ramp width of the mask transition; 256 = hard edge
  uint8_t mHasAlpha = 0;           // the alpha bytes weight the blend
  uint8_t mBlendMode = 0;          // BlendMode; also the GPU drawing mode
  uint8_t mVisible = 1;
  uint8_t mPendingVisible = 0;
  uint8_t mPendingVisibleSet = 0;
  int16_t mPendingOpacity = 0;
  uint8_t mPendingOpacitySet = 0;
  PixelBuffer* mPixels = nullptr;  // null when the layer has none
  uint8_t mResizeFlag = 0;
  void* mGifFrames = nullptr;      // frame table of an animated GIF layer
  FrameSet* mFrameSet = nullptr;
  uint8_t mGpuKind = GPU_KIND_CPU; // the CPU compositor draws only GPU_KIND_CPU
  uint8_t mTileColumns = 0;        // at most 31 each
  uint8_t mTileRows = 0;
  int32_t mTileWidthCap = 0;
  int32_t mTileHeightCap = 0;
  int32_t mTileWidths[32] = {};
  int32_t mTileHeights[32] = {};
  int64_t mX100 = 0;               // position in 1/100 pixel
  int64_t mY100 = 0;
  int64_t mScaleX = 10000;         // 10000 = 100 %
  int64_t mScaleY = 10000;
  int64_t mDrawValues[5] = {};
  float mRotation[3] = {};         // 1/100 degree: about y, about x, in the picture plane
  int32_t mColorStrength = 128;
  int32_t mTint = 0x808080;
  uint8_t mUserByte = 0;
  char* mFadeLayerPath = nullptr;  // 261-byte buffer
  int16_t mFade = 0;
  char* mSourceName = nullptr;     // 261-byte buffer
  void* mTextures[256] = {};       // texture tiles, row x mTileColumns + column
  void* mEmotePlayer = nullptr;
  float mEmoteValues[3] = {1.0f, 1.0f, 1.0f};
  // Where the GPU scene last drew the layer (render-target pixels), so that
  // a change redraws only that and its new place; mGpuDrawn 0: nowhere.
  uint8_t mGpuDrawn = 0;
  LayerRect mGpuDrawnRect = {};
  uint8_t mEmotePaused = 1;
  char* mEmoteVariables = nullptr;
  char* mEmoteMotion = nullptr;
  char* mEmoteTimeline = nullptr;
  float mEmoteTimelineValue = 0.0f;
};

// The layer record a layer-tree node carries; null for a null node.
inline LayerRecord* RecordOf(const NamedNode* node) {
  return node != nullptr ? static_cast<LayerRecord*>(node->mPayload) : nullptr;
}

// Asks for the whole layer to be composed and presented again; a null
// layer is left alone.
inline void MarkLayerWhollyDirty(LayerRecord* layer) {
  if (layer == nullptr) return;
  layer->mDirty = 1;
  layer->mFullRedraw = 1;
  layer->mChanged = 1;
  layer->mDirtyRect = {0, 0, static_cast<int64_t>(layer->mWidth) - 1, static_cast<int64_t>(layer->mHeight) - 1};
}

// Makes a record with the defaults and its three empty text buffers and
// attaches it to node with one reference. 0, or 1 after reporting 100010
// (end request) when memory runs out; the record is then not attached.
int32_t CreateLayerRecord(NamedNode* node);
// The new record of node, or null for a null node or a failed creation.
LayerRecord* AttachNewLayerRecord(NamedNode* node);
// Attaches record to node and counts the reference; 0 in every case.
int32_t AttachLayerReference(NamedNode* node, LayerRecord* record);
// Lets node show record as well; null for a null node.
LayerRecord* ShareLayerRecord(NamedNode* node, LayerRecord* record);
// Releases a record and everything this module gave it (pixels and texts),
// its GIF frames and its frame set, whatever its count. The layer commands
// call it when the last node holding the record goes; they release textures
// and players first.
void DestroyLayerRecord(LayerRecord* record);

// A zero-filled pixel block for width x height, the old block being released
// once the new one exists (its contents are not carried over: the caller
// fills the new block). file is the name being loaded, or null. On failure
// the old block is left as it was and null returned: a width above 8192 shows
// the image-size box and reports 100010; a negative size or a block beyond
// MAX_PIXEL_BUFFER_BYTES reports 100010; a failed allocation reports 104030
// with the file name, or 100010 without one. All with an end request. The
// caller stores the result in mPixels at once.
PixelBuffer* ReallocPixelBuffer(PixelBuffer* old, int32_t width, int32_t height, const char* file);
void FreePixelBuffer(PixelBuffer* pixels);
// Gives record a new zero-filled block for width x height in place of its
// old one; false after ReallocPixelBuffer's report, the record then having
// no pixels (its old block is released). mWidth and mHeight are the caller's.
bool ReplaceLayerPixels(LayerRecord* record, int32_t width, int32_t height, const char* file);
// Bytes of a block for width x height (0 when either is negative).
size_t PixelBufferBytes(int32_t width, int32_t height);

// Makes the layer one mid-grey pixel with alpha 0 on a record that does not
// use its alpha. 0, or -1 when the pixel buffer cannot be had.
int32_t SetLayerBlank(LayerRecord* record, const char* file);
// Replaces every pixel whose alpha is 0 by g_KeyColor.
void ApplyKeyColor(LayerRecord* record);

}  // namespace orv
