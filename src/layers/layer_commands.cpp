// Commands 1 (set), 3 (delete) and 4 (information) of the layer tree, the
// pending-state walk and the release of layer nodes.
#include "layers/layer_commands.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/assign_op.h"
#include "common/bytes.h"
#include "common/device_flags.h"
#include "common/engine_state.h"
#include "common/sjis.h"
#include "common/window_records.h"
#include "common/wrap.h"
#include "layers/compositor.h"
#include "layers/frame_set.h"
#include "layers/image_decode.h"
#include "layers/kernels.h"
#include "layers/layer_kind_ops.h"
#include "layers/layer_process.h"
#include "layers/layer_record.h"
#include "layers/layer_tree_ops.h"
#include "platform/text.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/slot_call.h"
#include "runtime/tree.h"
#include "runtime/variables.h"

namespace orv {

namespace {

// A folder may hold GPU layers, and the offscreen layer receives the whole
// GPU picture: their changes draw the GPU scene again whole. A GPU layer's
// change draws again only where it was and where it is now; a CPU layer's
// never touches the GPU scene.
void NoteSceneChange(NamedNode* node) {
  if (node->mIsFolder || node == g_OffscreenLayer) {
    g_GpuFullRedraw = 1;
    return;
  }
  CallSlot(g_LayerKindOps.mNoteGpuLayerChange, RecordOf(node));
}

// Texts the record keeps: 260 characters and the zero byte.
constexpr size_t LAYER_TEXT_CHARS = LAYER_TEXT_BYTES - 1;
// Tile caps of a texture upload by the layer command.
constexpr int32_t TEXTURE_TILE_WIDTH_CAP = 512;
constexpr int32_t TEXTURE_TILE_HEIGHT_CAP = 256;

uint8_t ArgOp(int id) { return g_ArgOperator[g_ArgSlotById[id]]; }

// Copies at most 260 bytes of text into a record's text buffer, never
// splitting a two-byte character.
void CopyLayerText(char* dst, const char* src, size_t at = 0) {
  // A null buffer is skipped without a report. The at offset lets text be appended after what the
  // buffer already holds, as the mask-path index is.
  if (dst) SjisCopyFit(dst, at, src, LAYER_TEXT_CHARS);
}

// The layer path of arguments 0 and 1 ("name" or "name.index"), resolved
// against the current layer folder into out (256 bytes). 1 for a group path,
// 0 for a leaf path, -1 when it cannot be resolved.
int32_t ResolveLayerPath(char* out) {
  // Argument 1 turns name "bg" into "bg.3" when it is 3. With an index, the result is always 0
  // (leaf), whatever kind the resolver reported for the joined name.
  std::string name = ArgString(0);
  if (ArgPresent(1)) {
    name += '.';
    name += std::to_string(ArgInt(1));
  }
  const int32_t result = ResolveNodePath(out, name.c_str(), g_LayerFolderPath, 0);
  if (result < 0) return -1;
  return ArgPresent(1) ? 0 : result;
}


// Group paths grow the dirty rectangle upward through the folders, and leaf paths propagate it.
// RunLayerSet calls this before each coordinate changes, so the area the layer leaves is redrawn.
void MarkMoved(NamedNode* node, bool group) {
  if (group) {
    GrowDirtyRectUp(node);
  } else {
    PropagateDirtyRect(node);
  }
}

// Step 5 for a leaf path: creates the node with its record (a new one for an
// image, the copy source's for a copy). Returns the node, or null after
// returning its result through *result.
NamedNode* CreateLeafLayer(const char* path, int64_t key, int32_t* result) {
  *result = -1;
  // Without an image (33) or a copy source (34) no leaf can be made. The command switch decides
  // between a quiet 0 and error 101230.
  if (!ArgPresent(33) && !ArgPresent(34)) {
    if (g_CommandSwitches[CMD_LAYER_SET] == 0) {
      *result = 0;
    } else {
      ReportErrorAtLineF(101230, 1, CommandName(CMD_LAYER_SET), path);
    }
    return nullptr;
  }
  // A key of -1 means neither argument 6 nor the path index gave an order key.
  if (key == -1) {
    ReportErrorAtLineF(100240, 1, CommandName(CMD_LAYER_SET));
    return nullptr;
  }
  // If the new record cannot be attached, the node is unlinked and freed, so no recordless leaf
  // stays in the tree.
  if (ArgPresent(33)) {
    NamedNode* node = CreateLayerNode(g_LayerTreeRoot, path, 0, key);
    if (!node) return nullptr;
    if (!AttachNewLayerRecord(node)) {
      UnlinkNode(node);
      FreeNamedNode(node);
      return nullptr;
    }
    return node;
  }
  // A copy: the source is found first, so that no node is made for a
  // record that does not exist.
  const char* source = ArgString(34);
  // An empty source name fails with *result left at -1 and no report.
  if (*source == 0) return nullptr;
  char sourcePath[NODE_PATH_BUFFER] = {};
  if (ResolveNodePath(sourcePath, source, g_LayerFolderPath, 0) < 0) return nullptr;
  // Only leaves are searched, so a group cannot be a copy source.
  LayerRecord* shared = RecordOf(FindNodeByPath(g_LayerTreeRoot, sourcePath, FIND_LEAF));
  if (!shared) {
    ReportErrorAtLineF(101250, 1, CommandName(CMD_LAYER_SET), sourcePath);
    return nullptr;
  }
  NamedNode* node = CreateLayerNode(g_LayerTreeRoot, path, 0, key);
  if (!node) return nullptr;
  // The two nodes now use one record. FreeLayerNode counts its mRefCount down and destroys it only
  // at zero.
  ShareLayerRecord(node, shared);
  return node;
}

// Step 8: the B bytes of another layer become this layer's alpha.
int32_t ApplyAlphaMask(LayerRecord* record) {
  char maskPath[NODE_PATH_BUFFER] = {};
  if (ResolveNodePath(maskPath, ArgString(35), g_LayerFolderPath, 0) < 0) return -1;
  LayerRecord* mask = RecordOf(FindNodeByPath(g_LayerTreeRoot, maskPath, FIND_LEAF));
  // A mask path that finds no layer changes nothing and leaves mHasAlpha as it was.
  if (!mask) return 0;
  // A size mismatch is fatal: the box is shown and g_Ending is set.
  if (mask->mWidth != record->mWidth || mask->mHeight != record->mHeight) {
    ShowMessageBox("", SjisText("レイヤ画像とマスクレイヤ画像のサイズが異なります。"));
    g_Ending = 1;
    return -1;
  }
  if (record->mPixels && mask->mPixels && record->mWidth > 0 && record->mHeight > 0) {
    const size_t count = static_cast<size_t>(record->mWidth) * static_cast<size_t>(record->mHeight);
    uint8_t* dst = record->mPixels;
    const uint8_t* src = mask->mPixels;
    // Byte 0 (B) of mask pixel i becomes byte 3 (A) of layer pixel i. For example, a mask B of 128
    // gives alpha 128.
    for (size_t i = 0; i < count; ++i) dst[i * 4 + 3] = src[i * 4];
  }
  // The alpha flag is set even when either pixel buffer was missing and no byte was copied.
  record->mHasAlpha = 1;
  return 0;
}

// Step 11: a new size for a group layer, composed again at once.
int32_t ResizeGroupLayer(NamedNode* node, LayerRecord* record) {
  // Width (7) and height (8) each run a full resize in turn. With both present, the first pass
  // uses the new width with the old height.
  for (int id : {7, 8}) {
    if (!ArgPresent(id)) continue;
    // The old extent is marked before the size changes, and the new one after the pixels are
    // replaced.
    GrowDirtyRectUp(node);
    if (id == 7) {
      record->mWidth = Low32(ArgInt(7));
    } else {
      record->mHeight = Low32(ArgInt(8));
    }
    // A size of 0 or below is stored but leaves the buffer and dirty state untouched.
    if (record->mWidth <= 0 || record->mHeight <= 0) continue;
    record->mFullRedraw = 1;
    record->mDirty = 1;
    record->mDirtyRect[0] = 0;
    record->mDirtyRect[1] = 0;
    // The dirty rectangle holds inclusive corners: a width of 640 gives columns 0 to 639.
    record->mDirtyRect[2] = static_cast<int64_t>(record->mWidth) - 1;
    record->mDirtyRect[3] = static_cast<int64_t>(record->mHeight) - 1;
    if (!ReplaceLayerPixels(record, record->mWidth, record->mHeight, nullptr)) return -1;  // zero-filled
    GrowDirtyRectUp(node);
    // Pending visibility and opacity of the whole tree are applied before the group is composed,
    // so the composition uses them.
    if (g_LayerTreeRoot) ApplyPendingLayerState(g_LayerTreeRoot->mFirstChild);
    ComposeDirtyRect(node, 1);
  }
  return 0;
}

// Step 12: a canvas of the given size around the image just loaded: opaque
// black, with the old pixels in its top-left corner.
int32_t ResizeLeafCanvas(NamedNode* node, LayerRecord* record) {
  if (!ArgPresent(7) && !ArgPresent(8)) return 0;
  // A leaf canvas size is accepted only together with an image in the same command. It also needs
  // both width and height.
  if (!ArgPresent(33)) {
    ReportErrorAtLineF(100244, 1, CommandName(CMD_LAYER_SET));
    return -1;
  }
  if (!ArgPresent(7) || !ArgPresent(8)) {
    ReportErrorAtLineF(100243, 1, CommandName(CMD_LAYER_SET));
    return -1;
  }
  PropagateDirtyRect(node);
  const int32_t width = Low32(ArgInt(7));
  const int32_t height = Low32(ArgInt(8));
  PixelBuffer* canvas = ReallocPixelBuffer(nullptr, width, height, ArgString(33));
  if (!canvas) return -1;
  if (width > 0 && height > 0) {
    const size_t pitch = static_cast<size_t>(width) * 4;
    // Each row of pitch bytes is filled separately through the installed color-fill kernel.
    for (int32_t y = 0; y < height; ++y) g_PixelKernels.mColorFill(canvas + pitch * y, pitch, 0xFF000000u);
    if (record->mPixels && record->mWidth > 0 && record->mHeight > 0) {
      // Only the overlap is copied. An old 800x600 image on a 640x480 canvas keeps its top-left
      // 640x480.
      const int32_t w = std::min(width, record->mWidth);
      const int32_t h = std::min(height, record->mHeight);
      const size_t oldPitch = static_cast<size_t>(record->mWidth) * 4;
      for (int32_t y = 0; y < h; ++y) {
        g_PixelKernels.mCopy(canvas + pitch * y, record->mPixels + oldPitch * y, static_cast<size_t>(w) * 4);
      }
    }
  }
  // The old buffer is freed only after its pixels were copied.
  FreePixelBuffer(record->mPixels);
  record->mPixels = canvas;
  record->mWidth = width;
  record->mHeight = height;
  PropagateDirtyRect(node);
  return 0;
}

// Sets a field from an argument; true when its value changed.
template <typename Field>
bool SetIfDifferent(Field& field, int64_t value) {
  // The value is cast to the field's type before comparing. For a uint8_t field, 300 becomes 44,
  // which equals a stored 44 and reports no change.
  const Field v = static_cast<Field>(value);
  if (field == v) return false;
  field = v;
  return true;
}

// The steps run in a fixed order: node lookup or creation, image, mask, pending state, positions,
// resize, then the remaining properties. A single dirty mark at the end covers every change.
int32_t RunLayerSet() {
  char path[NODE_PATH_BUFFER] = {};
  const int32_t kind = ResolveLayerPath(path);
  if (kind < 0) return -1;
  const bool group = kind == 1;

  NamedNode* node = FindNodeByPath(g_LayerTreeRoot, path, group ? FIND_FOLDER : FIND_LEAF);
  LayerRecord* record = RecordOf(node);
  if (node && !record) return 0;  // a node that shows nothing has nothing to set
  bool changed = false;

  int64_t key = -1;
  if (ArgPresent(6)) {
    // The assignment operator applies to the node's current key, or to 1 when no node exists yet.
    key = ApplyAssignOpFloor(ArgOp(6), node ? node->mOrderKey : 1, ArgInt(6), 1);
    if (node && SetNodeOrderKey(node, key)) changed = true;
  } else if (ArgPresent(1)) {
    // Without argument 6, the path index becomes the order key of a node that must be created.
    key = ArgInt(1);
  }

  if (!node) {
    if (!group) {
      int32_t result = 0;
      node = CreateLeafLayer(path, key, &result);
      if (!node) return result;
    } else {
      if (ArgPresent(33) || ArgPresent(34)) {
        ReportErrorAtLineF(101280, 1, CommandName(CMD_LAYER_SET));
        return -1;
      }
      // A new group needs a width, a height and a key. Lacking any of them, the command does
      // nothing and succeeds.
      if (!ArgPresent(7) || !ArgPresent(8) || key == -1) return 0;
      if (!CreateSizedLayer(path, Low32(ArgInt(7)), Low32(ArgInt(8)), key, &node)) return -1;
    }
    // The record is fetched again for the node just made.
    record = RecordOf(node);
  }

  if (ArgPresent(27)) {
    // Color strength is clamped to 0..256 and does not count as a change that needs redrawing.
    record->mColorStrength =
        static_cast<int32_t>(ApplyAssignOpClamped(ArgOp(27), record->mColorStrength, ArgInt(27), 0, 256));
  }

  if (ArgPresent(33)) {
    if (group) {
      ReportErrorAtLineF(101280, 1, CommandName(CMD_LAYER_SET));
      return -1;
    }
    // The area of the old image is marked before the new file replaces the pixels.
    PropagateDirtyRect(node);
    if (LoadLayerImageFile(record, ArgString(33)) != 0) {
      // An image that cannot be decoded ends the game as the error it is,
      // whether its decoder reported it or only showed a box.
      g_EndRequestedByError = 1;
      g_Ending = 1;
      return -1;
    }
    changed = true;
  }

  // The mask runs after any image load, so its alpha lands on the new pixels.
  if (ArgPresent(35) && ApplyAlphaMask(record) != 0) return -1;

  // Argument 38 replaces the mask path, and 39 appends ".index" to it. "mask" with 39 set to 2
  // gives "mask.2".
  if (ArgPresent(38)) CopyLayerText(record->mMaskPath, ArgString(38));
  if (ArgPresent(39) && record->mMaskPath) {
    const std::string index = "." + std::to_string(ArgInt(39));
    CopyLayerText(record->mMaskPath, index.c_str(), std::strlen(record->mMaskPath));
  }
  if (ArgPresent(2)) {
    // Visibility and opacity go only to pending fields, which ApplyPendingLayerState later copies
    // into mVisible and mOpacity.
    record->mPendingVisible = static_cast<uint8_t>(ArgInt(2));
    record->mPendingVisibleSet = 1;
  }
  if (ArgPresent(3)) {
    // A relative operator starts from the applied mOpacity, not from a pending value that has not
    // yet been applied.
    record->mPendingOpacity =
        static_cast<int16_t>(ApplyAssignOpClamped(ArgOp(3), record->mOpacity, ArgInt(3), 0, 256));
    record->mPendingOpacitySet = 1;
  }

  // Positions: the old area is marked before the move, the new one at the end.
  if (ArgPresent(4)) {
    // Whole and hundredth coordinates are kept in step. x 5 sets x100 to 500, and x100 250 sets x
    // to 2 (integer division truncates, so -250 gives -2).
    const int64_t x = ApplyAssignOp(ArgOp(4), record->mX, ArgInt(4));
    if (x != record->mX) {
      MarkMoved(node, group);
      record->mX = x;
      record->mX100 = WrapMul(x, 100);
      changed = true;
    }
  }
  if (ArgPresent(15)) {
    const int64_t x100 = ApplyAssignOp(ArgOp(15), record->mX100, ArgInt(15));
    if (x100 != record->mX100) {
      MarkMoved(node, group);
      record->mX100 = x100;
      record->mX = x100 / 100;
      changed = true;
    }
  }
  if (ArgPresent(5)) {
    const int64_t y = ApplyAssignOp(ArgOp(5), record->mY, ArgInt(5));
    if (y != record->mY) {
      MarkMoved(node, group);
      record->mY = y;
      record->mY100 = WrapMul(y, 100);
      changed = true;
    }
  }
  if (ArgPresent(16)) {
    const int64_t y100 = ApplyAssignOp(ArgOp(16), record->mY100, ArgInt(16));
    if (y100 != record->mY100) {
      MarkMoved(node, group);
      record->mY100 = y100;
      record->mY = y100 / 100;
      changed = true;
    }
  }

  // Resizing comes after the moves, so the marks it makes use the new position.
  if (group) {
    if (ResizeGroupLayer(node, record) != 0) return -1;
  } else if (ResizeLeafCanvas(node, record) != 0) {
    return -1;
  }

  if (ArgPresent(37)) {
    // Threshold is clamped to 0..256 before comparing.
    changed |= SetIfDifferent(record->mThreshold,
                              ApplyAssignOpClamped(ArgOp(37), record->mThreshold, ArgInt(37), 0, 256));
  }
  if (ArgPresent(40)) changed |= SetIfDifferent(record->mVagueness, static_cast<int16_t>(ArgInt(40)));
  if (ArgPresent(41)) changed |= SetIfDifferent(record->mBlendMode, static_cast<uint8_t>(ArgInt(41)));

  if (ArgPresent(12) && ArgInt(12) == 1 && GpuLayerDrawingOn()) {
    // A CPU layer switches to tiles before the paste. Other GPU kinds are kept.
    if (record->mGpuKind == GPU_KIND_CPU) record->mGpuKind = GPU_KIND_TILES;
    // Nothing to make the tiles with is the paste's own error, as a layer
    // without a record is.
    if (!g_LayerKindOps.mPasteSprite) {
      ShowMessageBox("Error", SjisText("CG_TEX エラー."));
      return -1;
    }
    if (g_LayerKindOps.mPasteSprite(record, TEXTURE_TILE_WIDTH_CAP, TEXTURE_TILE_HEIGHT_CAP) != 0) return -1;
    // Other layers may draw through these tiles as their mask or second
    // layer: the whole scene is drawn again.
    g_GpuFullRedraw = 1;
    changed = true;
  }

  if (ArgPresent(13)) {
    NamedNode* target = g_OffscreenLayer;
    if (ArgInt(13) == 1) target = node;
    if (ArgInt(13) == 0) target = nullptr;
    // Argument 13 set to 1 makes this node the offscreen layer, and 0 clears it. Any other value
    // keeps the current one.
    if (target != g_OffscreenLayer) {
      g_OffscreenLayer = target;
      changed = true;
    }
  }
  if (ArgPresent(17)) changed |= SetIfDifferent(record->mScaleX, ApplyAssignOp(ArgOp(17), record->mScaleX, ArgInt(17)));
  if (ArgPresent(18)) changed |= SetIfDifferent(record->mScaleY, ApplyAssignOp(ArgOp(18), record->mScaleY, ArgInt(18)));
  for (int i = 0; i < 3; ++i) {
    const int id = 19 + i;
    if (!ArgPresent(id)) continue;
    // The float angle passes through RealToInt64, so the operator works on an integer. The result
    // is stored back as a float.
    const int64_t current = RealToInt64(static_cast<double>(record->mRotation[i]));
    const float angle = static_cast<float>(ApplyAssignOp(ArgOp(id), current, ArgInt(id)));
    if (angle != record->mRotation[i]) {
      record->mRotation[i] = angle;
      changed = true;
    }
  }
  for (int i = 0; i < 5; ++i) {
    const int id = 22 + i;
    if (!ArgPresent(id)) continue;
    // Arguments 22 to 26 map in order to mDrawValues 0 to 4.
    changed |= SetIfDifferent(record->mDrawValues[i], ApplyAssignOp(ArgOp(id), record->mDrawValues[i], ArgInt(id)));
  }
  if (ArgPresent(28)) {
    // Tint is clamped to 0..16777216.
    changed |= SetIfDifferent(record->mTint, ApplyAssignOpClamped(ArgOp(28), record->mTint, ArgInt(28), 0, 16777216));
  }
  if (ArgPresent(29)) changed |= SetIfDifferent(record->mUserByte, static_cast<uint8_t>(ArgInt(29)));
  if (ArgPresent(30)) {
    // Setting the fade layer path always counts as a change, even for the same text.
    CopyLayerText(record->mFadeLayerPath, ArgString(30));
    changed = true;
  }
  if (ArgPresent(31)) {
    changed |= SetIfDifferent(record->mFade, ApplyAssignOpClamped(ArgOp(31), record->mFade, ArgInt(31), 0, 256));
  }
  if (ArgPresent(32)) {
    // Clamped to 0..1, the resize flag is stored as a switch.
    changed |= SetIfDifferent(record->mResizeFlag,
                              ApplyAssignOpClamped(ArgOp(32), record->mResizeFlag, ArgInt(32), 0, 1));
  }

  if (ArgPresent(14) && GpuLayerDrawingOn()) {
    // Pending visibility and opacity are applied first, so the GPU scene drawn at once reflects
    // them.
    if (g_LayerTreeRoot) ApplyPendingLayerState(g_LayerTreeRoot->mFirstChild);
    CallSlot(g_LayerKindOps.mDrawGpuScene, -1);
    changed = true;
  }

  // User values never set changed, so on their own they cause no redraw.
  if (ArgPresent(43)) record->mUserValue1 = ApplyAssignOp(ArgOp(43), record->mUserValue1, ArgInt(43));
  if (ArgPresent(44)) record->mUserValue2 = ApplyAssignOp(ArgOp(44), record->mUserValue2, ArgInt(44));

  if (changed) {
    // One note and one dirty mark, made after the moves, cover the layer's final area.
    NoteSceneChange(node);
    PropagateDirtyRect(node);
  }
  return 0;
}

// Finds the layer of arguments 0 and 1 for commands 3 and 4. -1 when the
// path cannot be resolved; else 0 with *node null when there is none.
int32_t FindCommandLayer(NamedNode** node) {
  char path[NODE_PATH_BUFFER] = {};
  const int32_t kind = ResolveLayerPath(path);
  if (kind < 0) return -1;
  *node = FindNodeByPath(g_LayerTreeRoot, path, kind == 1 ? FIND_FOLDER : FIND_LEAF);
  return 0;
}

// The 32-bit pixel of a record at (x, y), which the caller has checked.
uint32_t PixelAt(const LayerRecord* record, int64_t x, int64_t y) {
  // The byte offset is (y * width + x) * 4. With a width of 100, pixel (3, 2) starts at byte 812.
  return LoadU32(record->mPixels + (y * record->mWidth + x) * 4);
}

bool InsideLayer(const LayerRecord* record, int64_t x, int64_t y) {
  // A layer without pixels contains no point.
  return record->mPixels && x >= 0 && y >= 0 && x < record->mWidth && y < record->mHeight;
}

// Properties 23 to 25: the layer's pixel under a point of a window.
int64_t WindowPointProperty(int id, NamedNode* node, const LayerRecord* record) {
  // The window index is clamped, so indexes out of range read the first or last window slot.
  const int64_t index = std::clamp<int64_t>(ArgInt(id), 0, WINDOW_RECORD_COUNT - 1);
  const WindowRecord* window = g_WindowRecords[index];
  if (!window) return -1;
  // Arguments 31 and 32 replace the window's mouse position.
  const int64_t x = ArgPresent(31) ? ArgInt(31) : window->mMouseX;
  const int64_t y = ArgPresent(32) ? ArgInt(32) : window->mMouseY;
  if (x < 0 || y < 0 || x >= window->mGameWidth || y >= window->mGameHeight) return -1;
  int64_t ox = 0;
  int64_t oy = 0;
  // The offsets of the node and of every ancestor below the root that has a record are summed to
  // give the layer's origin. With a folder at (100, 50) and a layer at (10, 5), window point (120,
  // 60) is local (10, 5).
  for (NamedNode* n = node; n && n != g_LayerTreeRoot; n = n->mParent) {
    const LayerRecord* r = RecordOf(n);
    if (!r) continue;
    ox = WrapAdd(ox, r->mX);
    oy = WrapAdd(oy, r->mY);
  }
  const int64_t lx = WrapSub(x, ox);
  const int64_t ly = WrapSub(y, oy);
  if (!InsideLayer(record, lx, ly)) return -1;
  const uint32_t pixel = PixelAt(record, lx, ly);
  // Id 23 gives the low 24 color bits and 24 the alpha. Id 25 gives the whole pixel as signed 32
  // bits, so an alpha of 128 or more reads negative.
  if (id == 23) return pixel & 0xFFFFFF;
  if (id == 24) return pixel >> 24;
  return static_cast<int32_t>(pixel);
}

// Property 27: an edge of the pixels whose alpha is above 0.
int64_t OpaqueEdgeProperty(const LayerRecord* record) {
  if (!record->mPixels || record->mWidth <= 0 || record->mHeight <= 0) return -1;
  // The left edge starts at the width so the first visible pixel's x replaces it through std::min.
  int64_t top = -1, bottom = -1, left = record->mWidth, right = -1;
  const uint8_t* p = record->mPixels;
  for (int64_t y = 0; y < record->mHeight; ++y) {
    for (int64_t x = 0; x < record->mWidth; ++x, p += 4) {
      if (p[3] == 0) continue;
      if (top < 0) top = y;
      bottom = y;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  // A layer whose every alpha is 0 answers -1.
  if (top < 0) return -1;
  // Argument 31 picks top, bottom, left or right. Any other value answers 0.
  switch (ArgInt(31)) {
    case 1: return top;
    case 2: return bottom;
    case 3: return left;
    case 4: return right;
    default: return 0;
  }
}

// The first id present in this order picks the property. With both 5 and 9 given, 9 is read
// because it comes earlier.
constexpr int INFO_PROPERTY_ORDER[] = {2,  3,  4,  9,  10, 11, 5,  6,  7,  12, 13, 14, 15, 16,
                                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};

int32_t RunLayerInfo() {
  NamedNode* node = nullptr;
  if (FindCommandLayer(&node) != 0) return -1;
  // Without an output variable (30) the command only checks the path.
  if (!ArgPresent(30)) return 0;
  const uint8_t slot = g_ArgSlotById[30];
  const int32_t var = g_ArgVarIndex[slot];
  const int32_t element = g_ArgElementIndex[slot];
  LayerRecord* record = RecordOf(node);

  if (!record) {
    // A missing layer, or a node without a record, leaves the output element empty.
    SetElementEmpty(var, element);
    return 0;
  }

  int property = 0;
  for (int id : INFO_PROPERTY_ORDER) {
    if (ArgPresent(id)) {
      property = id;
      break;
    }
  }
  int64_t value = 0;
  switch (property) {
    // Property 2 asks only whether the layer exists, which a record here proves.
    case 2: value = 1; break;
    case 3: value = record->mVisible; break;
    case 4: value = record->mOpacity; break;
    case 9: value = record->mThreshold; break;
    case 10:
      // The mask path is the one property written as a string, so it returns before the integer
      // store.
      SetStringElement(var, element, record->mMaskPath ? record->mMaskPath : "");
      return 0;
    case 11: value = record->mVagueness; break;
    case 5: value = record->mX; break;
    case 6: value = record->mY; break;
    case 7: value = node->mOrderKey; break;
    case 12: value = record->mBlendMode; break;
    case 13: value = record->mWidth; break;
    case 14: value = record->mHeight; break;
    case 15: value = record->mX100; break;
    case 16: value = record->mY100; break;
    case 17: value = record->mScaleX; break;
    case 18: value = record->mScaleY; break;
    case 19: value = record->mDrawValues[2]; break;
    case 20: value = record->mDrawValues[3]; break;
    case 21: value = record->mDrawValues[4]; break;
    case 22: value = record->mGpuKind; break;
    case 23:
    case 24:
    case 25: value = WindowPointProperty(property, node, record); break;
    case 26:
      // Property 26 needs both coordinates, which are local to the layer and not to a window.
      if (!ArgPresent(31) || !ArgPresent(32)) {
        ReportErrorAtLineF(101295, 1, CommandName(CMD_LAYER_INFO), ArgName(CMD_LAYER_INFO, 26));
        return -1;
      }
      value = InsideLayer(record, ArgInt(31), ArgInt(32))
                  ? static_cast<int64_t>(PixelAt(record, ArgInt(31), ArgInt(32)) & 0xFFFFFF)
                  : -1;
      break;
    case 27: value = OpaqueEdgeProperty(record); break;
    case 28: value = record->mUserValue1; break;
    case 29: value = record->mUserValue2; break;
    default: value = 0; break;
  }
  SetIntElement(var, element, value);
  return 0;
}

// Global references to a freed node are cleared, and a caption drag on it is stopped so it cannot
// use the node again.
void ForgetFreedNode(NamedNode* node) {
  if (g_OffscreenLayer == node) g_OffscreenLayer = nullptr;
  if (g_CaptionDrag.mNode == node) {
    g_CaptionDrag.mEnabled = 0;
    g_CaptionDrag.mNode = nullptr;
    g_CaptionDrag.mRecord = nullptr;
  }
}

// Runs only when the record itself is destroyed, because a shared record can outlive one of its
// nodes.
void ForgetFreedRecord(LayerRecord* record) {
  if (g_CaptionDrag.mRecord == record) {
    g_CaptionDrag.mEnabled = 0;
    g_CaptionDrag.mNode = nullptr;
    g_CaptionDrag.mRecord = nullptr;
  }
}

}  // namespace

int32_t CmdLayerSet() {
  // Arguments are evaluated before any lookup. A failure there ends the command with -1.
  if (EvalCommandArgs(CMD_LAYER_SET) != 0) return -1;
  return RunLayerSet();
}

int32_t CmdLayerDelete() {
  if (EvalCommandArgs(CMD_LAYER_DELETE) != 0) return -1;
  NamedNode* node = nullptr;
  if (FindCommandLayer(&node) != 0) return -1;
  // Nodes without a payload are left in place.
  if (!node || !node->mPayload) return 0;
  // The layer's area is marked before it is freed, so what it covered is redrawn.
  PropagateDirtyRect(node);
  // A folder's children are freed first. FreeLayerSubtree does not free the folder itself.
  if (node->mIsFolder) FreeLayerSubtree(node);
  FreeLayerNode(node);
  return 0;
}

int32_t CmdLayerInfo() {
  if (EvalCommandArgs(CMD_LAYER_INFO) != 0) return -1;
  return RunLayerInfo();
}

void BindLayerCommands() {
  BindCommandHandler(CMD_LAYER_SET, &CmdLayerSet);
  // Binds the four layer command handlers, then the frame-set commands.
  BindCommandHandler(CMD_LAYER_PROCESS, &CmdLayerProcess);
  BindCommandHandler(CMD_LAYER_DELETE, &CmdLayerDelete);
  BindCommandHandler(CMD_LAYER_INFO, &CmdLayerInfo);
  BindFrameSetCommands();
}

int32_t LoadLayerImageFile(LayerRecord* record, const char* name) {
  // The old source name is cleared first. A null or empty name makes the layer blank instead of
  // loading a file.
  if (record->mSourceName) record->mSourceName[0] = 0;
  if (name && *name) return LoadLayerImage(record, name);
  return SetLayerBlank(record, name);
}

// Walks siblings and recurses into folders depth-first. Each flag is cleared even when the pending
// value equals the current one, and then nothing is noted.
void ApplyPendingLayerState(NamedNode* first) {
  for (NamedNode* node = first; node; node = node->mNext) {
    if (LayerRecord* record = RecordOf(node)) {
      bool copied = false;
      if (record->mPendingVisibleSet) {
        record->mPendingVisibleSet = 0;
        if (record->mPendingVisible != record->mVisible) {
          record->mVisible = record->mPendingVisible;
          copied = true;
        }
      }
      if (record->mPendingOpacitySet) {
        record->mPendingOpacitySet = 0;
        if (record->mPendingOpacity != record->mOpacity) {
          record->mOpacity = record->mPendingOpacity;
          copied = true;
        }
      }
      // Only an actual change notes the scene and marks the area.
      if (copied) {
        NoteSceneChange(node);
        PropagateDirtyRect(node);
      }
    }
    if (node->mIsFolder && node->mFirstChild) ApplyPendingLayerState(node->mFirstChild);
  }
}

// Like the path of arguments 0 and 1, but the ids are given and only leaves are searched. A
// missing record reports 101250, and pathOut receives the resolved path when it is given.
NamedNode* FindArgLayer(int cmd, int nameId, int indexId, char* pathOut) {
  std::string name = ArgString(nameId);
  if (ArgPresent(indexId)) {
    name += '.';
    name += std::to_string(ArgInt(indexId));
  }
  char own[NODE_PATH_BUFFER] = {};
  char* path = pathOut ? pathOut : own;
  if (ResolveNodePath(path, name.c_str(), g_LayerFolderPath, 0) < 0) return nullptr;
  NamedNode* node = FindNodeByPath(g_LayerTreeRoot, path, FIND_LEAF);
  if (RecordOf(node) == nullptr) {
    ReportErrorAtLineF(101250, 1, CommandName(cmd), static_cast<const char*>(path));
    return nullptr;
  }
  return node;
}

// The pointer is cleared after release, so a second call does nothing.
void FreeFrameSet(LayerRecord* record) {
  if (!record || !record->mFrameSet) return;
  ReleaseFrameSet(record->mFrameSet);
  record->mFrameSet = nullptr;
}

void FreeLayerSubtree(NamedNode* node) {
  if (!node) return;
  NamedNode* child = node->mFirstChild;
  while (child) {
    // The next sibling is saved before the child is freed, since freeing unlinks it.
    NamedNode* next = child->mNext;
    if (child->mIsFolder) FreeLayerSubtree(child);
    FreeLayerNode(child);
    child = next;
  }
}

// Window-root and text-layer ties are dropped before the node is unlinked, and global references
// before any record is destroyed.
void FreeLayerNode(NamedNode* node) {
  if (!node) return;
  LayerRecord* record = RecordOf(node);
  if (record && record->mIsWindowRoot) {
    record->mIsWindowRoot = 0;
    for (WindowRecord* window : g_WindowRecords) {
      if (window && window->mRootLayer == node) window->mRootLayer = nullptr;
    }
  }
  if (record && record->mIsTextLayer) {
    record->mIsTextLayer = 0;
    CallSlot(g_LayerKindOps.mClearMessageTextLayer, node);
  }
  UnlinkNode(node);
  ForgetFreedNode(node);
  if (record) {
    // The count is lowered only while positive, so a record already at 0 is destroyed at once.
    if (record->mRefCount > 0) --record->mRefCount;
    if (record->mRefCount == 0) {
      CallSlot(g_LayerKindOps.mReleaseLayerTextures, record);
      FreeFrameSet(record);
      if (g_EmoteAvailable) CallSlot(g_LayerKindOps.mReleaseEmotePlayer, record);
      // Whatever the GPU scene drew of the layer goes with it.
      record->mGpuKind = GPU_KIND_CPU;
      // The GPU scene is told after the kind becomes CPU, so it drops what it drew of the layer.
      CallSlot(g_LayerKindOps.mNoteGpuLayerChange, record);
      ForgetFreedRecord(record);
      DestroyLayerRecord(record);
    }
    // The payload is cleared even when a shared record survives, so this node no longer reaches
    // it.
    node->mPayload = nullptr;
  }
  FreeNamedNode(node);
}

}  // namespace orv
