// The display code's side of the layers' layer-kind operations.
#include <algorithm>
#include <cstring>

#include "common/sjis.h"
#include "common/wrap.h"
#include "display/display_seams.h"
#include "display/emote.h"
#include "display/glyph.h"
#include "display/gpu_draw.h"
#include "display/gpu_paste.h"
#include "display/message_text.h"
#include "display/textures.h"
#include "layers/layer_kind_ops.h"

namespace orv {

namespace {

// Points every slot of g_EmotePlayers that holds from at to, so a player follows its layer to
// another record; nothing changes when from is in no slot.
void RetargetEmotePlayer(LayerRecord* from, LayerRecord* to) {
  for (LayerRecord*& slot : g_EmotePlayers)
    if (slot == from) slot = to;
}

// Draws text one Shift-JIS character at a time in the current font slot's style, moving x on by
// the advance that DrawGlyph returns for each character.
void DrawTextInSlotStyle(NamedNode* layer, const char* text, int32_t color, int32_t edge, int64_t x, int32_t y) {
  const FontSlot& slot = g_FontSlots[g_CurrentFontSlot];
  for (const char* p = text; *p;) {
    // Zero-filled, so a copied character shorter than three bytes stays zero-terminated.
    char glyph[3] = {};
    const size_t n = SjisCharLengthZ(p);
    std::memcpy(glyph, p, n);
    p += n;
    // x runs in 64 bits, and DrawGlyph receives it clamped to the int32 range: for example,
    // 3000000000 is passed as INT32_MAX.
    const int32_t px = static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
    const int32_t advance = DrawGlyph(glyph, color, slot.mSecondColor, slot.mGradientKind, slot.mOrientation,
                                      slot.mGlyphWidth, slot.mGlyphHeight, slot.mBold, slot.mSmooth, edge, px, y,
                                      slot.mBackground, layer);
    x = WrapAdd(x, advance);
  }
}

}  // namespace

// Fills g_LayerKindOps with the display functions, so the layer code reaches them through these
// pointers.
void InstallLayerKindOps() {
  LayerKindOps& ops = g_LayerKindOps;
  ops.mPasteSprite = &PasteSprite;
  ops.mReleaseLayerTextures = &ReleaseLayerTextures;
  ops.mDrawGpuScene = &DrawGpuScene;
  ops.mDrawGpuScenePart = &DrawGpuScenePart;
  ops.mNoteGpuLayerChange = &NoteGpuLayerChange;
  ops.mLoadPsb = &Load_PSB;
  ops.mReleaseEmotePlayer = &ReleaseEmotePlayer;
  ops.mRetargetEmotePlayer = &RetargetEmotePlayer;
  ops.mGpuPasteLayer = &GpuPasteLayer;
  ops.mGpuCaptureLayer = &GpuCaptureLayer;
  ops.mClearMessageTextLayer = &ClearMessageTextLayer;
  ops.mSelectFontSlot = &SelectFontSlot;
  ops.mDrawTextInSlotStyle = &DrawTextInSlotStyle;
}

}  // namespace orv
