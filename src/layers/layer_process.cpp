// Command 2, the layer processing command, and the filter installer behind it.
#include "layers/layer_process.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/device_flags.h"
#include "common/sjis.h"
#include "common/wrap.h"
#include "layers/compositor.h"
#include "layers/filters.h"
#include "layers/image_decode.h"
#include "layers/layer_commands.h"
#include "layers/layer_kind_ops.h"
#include "layers/layer_ops.h"
#include "layers/layer_record.h"
#include "layers/layer_tree_ops.h"
#include "layers/scale.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/slot_call.h"
#include "runtime/tree.h"

namespace orv {

namespace {

// Error codes of the command's own reports. Each report passes the command name, and most also
// pass the name of the selector or argument at fault.
constexpr uint32_t ERR_OUT_OF_RANGE = 101000;
constexpr uint32_t ERR_SWAP_WITH_RECT = 101281;
constexpr uint32_t ERR_ROTATE_WITH_RECT = 101282;
constexpr uint32_t ERR_MOSAIC_WITH_RECT = 101283;
constexpr uint32_t ERR_NOISE_WITH_RECT = 101284;
constexpr uint32_t ERR_FOLDER_AS_LAYER = 101291;
constexpr uint32_t ERR_COPY_NEEDS_DESTINATION = 101296;
constexpr uint32_t ERR_SWAP_NEEDS_DESTINATION = 101297;
constexpr uint32_t ERR_BLEND_NEEDS_DESTINATION = 101298;

// Upper bound on the resize target's width and height in whole pixels. The checks divide the
// 1/100-pixel sizes by 100 first, so 819299 (8192.99 px) passes and 819300 fails.
constexpr int32_t MAX_RESIZE_SIDE = 8192;

const char* Name() { return CommandName(CMD_LAYER_PROCESS); }

// Kinds whose result keeps the whole image's size: threshold and every kind from EFFECT_FILL up to
// 26. ApplyLayerEffect runs these on the source's own pixels when there is no destination, and
// gives them a full-size block when there is one.
bool InPlaceKind(uint8_t kind) { return kind == EFFECT_THRESHOLD || (kind >= EFFECT_FILL && kind <= 26); }

// Runs the filter of a kind; the fill's mHasAlpha verdict (or -1).
int32_t RunFilter(uint8_t kind, const FilterParams& p) {
  // Only the fill kinds return a verdict, FillRect's answer on whether the result uses alpha.
  // Every other case ends at -1, which ApplyLayerEffect reads as "keep the old mHasAlpha".
  switch (kind) {
    case EFFECT_BRIGHTNESS: FilterBrightness(p); break;
    case EFFECT_BLUR: FilterBoxBlur(p); break;
    case EFFECT_BLUR_HORIZONTAL: FilterBlurHorizontal(p); break;
    case EFFECT_BLUR_VERTICAL: FilterBlurVertical(p); break;
    case EFFECT_BLUR_RUNNING: FilterBlurRunning(p); break;
    case EFFECT_SHADOW: FilterShadow(p); break;
    case EFFECT_SHADOW_RUNNING: FilterShadowRunning(p); break;
    // Both copy kinds copy the same rectangle here. They differ only in ApplyLayerEffect, where
    // EFFECT_COPY_ALL also takes the source's display attributes.
    case EFFECT_COPY_ALL:
    case EFFECT_COPY: CopyRect(p); break;
    case EFFECT_NOISE: FilterNoise(p); break;
    case EFFECT_MIRROR: FilterMirror(p); break;
    case EFFECT_COLOR_BALANCE: FilterColorBalance(p); break;
    case EFFECT_THRESHOLD: FilterThreshold(p); break;
    case EFFECT_MOSAIC: FilterMosaic(p); break;
    // The three wave selectors share one filter and differ only in the mode 1, 2 or 3 passed to
    // it.
    case EFFECT_WAVE_HORIZONTAL: FilterWave(p, 1); break;
    case EFFECT_WAVE_VERTICAL: FilterWave(p, 2); break;
    case EFFECT_WAVE: FilterWave(p, 3); break;
    case EFFECT_FILL:
    case 25:
    case 26: return FillRect(p);
    case EFFECT_NEGATIVE: FilterNegative(p); break;
    case EFFECT_SATURATION: FilterSaturation(p); break;
    case EFFECT_FLIP: FilterFlip(p); break;
    case EFFECT_SEPIA: FilterSepia(p); break;
    case EFFECT_SWIRL: FilterSwirl(p); break;
    default:
      // Kinds without a filter leave the result as the copy of the rectangle.
      if (p.mOutput) CopyRect(p);
      break;
  }
  return -1;
}

// Passes a limit of LAYER_TEXT_BYTES - 1 so the 261-byte buffers keep room for their terminating
// zero. A null source copies an empty string, and a null target is skipped.
void CopyText(char* dst, const char* src) {
  if (dst) SjisCopyFit(dst, 0, src ? src : "", LAYER_TEXT_BYTES - 1);
}

// Kinds 8 and 9 hand an E-mote player on to the destination.
void MoveEmotePlayer(uint8_t kind, LayerRecord* src, LayerRecord* dst) {
  // Nothing moves onto itself, and only an E-mote source that actually holds a player hands one
  // on.
  if (src == dst || src->mGpuKind != GPU_KIND_EMOTE || !src->mEmotePlayer) return;
  // A destination that is already an E-mote layer releases its own player before taking the
  // source's.
  if (dst->mGpuKind == GPU_KIND_EMOTE) CallSlot(g_LayerKindOps.mReleaseEmotePlayer, dst);
  dst->mGpuKind = GPU_KIND_EMOTE;
  dst->mEmotePlayer = src->mEmotePlayer;
  CopyText(dst->mSourceName, src->mSourceName);
  // The retarget slot runs while both records still point at the player; the source is cleared
  // only afterwards.
  CallSlot(g_LayerKindOps.mRetargetEmotePlayer, src, dst);
  src->mGpuKind = GPU_KIND_TILES;
  src->mEmotePlayer = nullptr;
  if (src->mSourceName) src->mSourceName[0] = 0;
  // Only a plain copy also moves the playback values and the pause state. It resets the source's
  // to the record defaults (1.0 each, paused).
  if (kind == EFFECT_COPY) {
    std::copy(std::begin(src->mEmoteValues), std::end(src->mEmoteValues), dst->mEmoteValues);
    dst->mEmotePaused = src->mEmotePaused;
    std::fill(std::begin(src->mEmoteValues), std::end(src->mEmoteValues), 1.0f);
    src->mEmotePaused = 1;
  }
}

// Kind 8: the display attributes of the source.
void CopyDisplayAttributes(const LayerRecord* src, LayerRecord* dst) {
  // The destination's GIF frame table is freed, not replaced, since the source's table is not
  // copied.
  if (src == dst) return;
  FreeGifFrameTable(static_cast<GifFrameTable*>(dst->mGifFrames));
  dst->mGifFrames = nullptr;
  // Position, opacity, mask and fade settings, scale, rotation and tint follow the source. Size,
  // pixels, GPU kind and reference count stay the destination's.
  dst->mVisible = src->mVisible;
  dst->mOpacity = src->mOpacity;
  dst->mUserValue1 = src->mUserValue1;
  dst->mUserValue2 = src->mUserValue2;
  dst->mX = src->mX;
  dst->mY = src->mY;
  dst->mThreshold = src->mThreshold;
  dst->mVagueness = src->mVagueness;
  dst->mBlendMode = src->mBlendMode;
  dst->mHasAlpha = src->mHasAlpha;
  CopyText(dst->mMaskPath, src->mMaskPath);
  CopyText(dst->mFadeLayerPath, src->mFadeLayerPath);
  dst->mX100 = src->mX100;
  dst->mY100 = src->mY100;
  dst->mScaleX = src->mScaleX;
  dst->mScaleY = src->mScaleY;
  std::copy(std::begin(src->mDrawValues), std::end(src->mDrawValues), dst->mDrawValues);
  std::copy(std::begin(src->mRotation), std::end(src->mRotation), dst->mRotation);
  dst->mColorStrength = src->mColorStrength;
  dst->mTint = src->mTint;
  dst->mUserByte = src->mUserByte;
  dst->mFade = src->mFade;
}

// ---- the command ----

// A layer name of argument id with its index argument appended.
std::string LayerName(int id) {
  // Argument id + 4 holds the index; name "bg" with index 3 gives "bg.3".
  std::string name = ArgString(id);
  if (ArgPresent(id + 4)) {
    name += '.';
    name += std::to_string(ArgInt(id + 4));
  }
  return name;
}

// A raw number argument evaluated by its own value type; absent: 0. false
// after a reported failure.
bool EvalRawNumber(int id, int64_t* out) {
  *out = 0;
  // Each argument is converted by the integer evaluator for its stored value type. A type without
  // one is reported as a bad argument record.
  if (!ArgPresent(id)) return true;
  const uint8_t slot = g_ArgSlotById[id];
  ExprIntEntry entry = ExprToIntFor(g_ArgValueType[slot]);
  if (!entry) {
    ReportBadArgRecord(CMD_LAYER_PROCESS, id);
    return false;
  }
  *out = entry(g_ArgRawData[slot], g_ArgExprLength[slot]);
  // The converted value is stored even when evaluation stopped with a report; only the return
  // value signals the failure.
  return g_ExprStopKind != EXPR_STOP_REPORTED;
}

bool AnyPresent(std::initializer_list<int> ids) {
  for (int id : ids)
    if (ArgPresent(id)) return true;
  return false;
}
// Arguments 12 to 15 are the rectangle's x0, y0, x1 and y1, as read in RunLayerProcess.
bool RectArgumentsPresent() { return AnyPresent({12, 13, 14, 15}); }

// Returns -1 so callers can return the report's result directly.
int32_t ReportNaming(uint32_t code, int id) {
  ReportErrorAtLineF(code, 1, Name(), ArgName(CMD_LAYER_PROCESS, static_cast<uint32_t>(id)));
  return -1;
}

// The value check of an effect: its low 32 bits, unsigned, within 0..max.
bool ValueWithin(int64_t value, uint32_t max) {
  // Because the check is unsigned, -1 becomes 4294967295 and fails every bound here, while
  // 0x100000005 passes as 5.
  if (Low32U(value) <= max) return true;
  ReportErrorAtLineF(ERR_OUT_OF_RANGE, 1, Name(), ArgName(CMD_LAYER_PROCESS, 9), value, 0, static_cast<int64_t>(max));
  return false;
}

// A route with this bound skips the range check on argument 9.
constexpr uint32_t NO_CHECK = UINT32_MAX;

// One filter selector: its argument id, the filter kind, the highest allowed value (or NO_CHECK)
// and the fill sub-mode passed on. Table order, not selector number, decides which route wins; 54
// comes after 56, and 65 before 61.
struct EffectRoute {
  int mSelector;
  uint8_t mKind;
  uint32_t mMax;
  uint8_t mSubMode;
};

// Rows 3 to 8 of the routing order, selectors in order within each row.
constexpr EffectRoute EFFECT_ROUTES[] = {
    {35, EFFECT_SATURATION, 256, 0},        {36, EFFECT_COLOR_BALANCE, 0xFFFFFF, 0},
    {37, EFFECT_SEPIA, 0xFFFFFF, 0},        {46, EFFECT_BRIGHTNESS, 256, 0},
    {47, EFFECT_THRESHOLD, 256, 0},         {48, EFFECT_FLIP, 1, 0},
    {49, EFFECT_MIRROR, 1, 0},              {50, EFFECT_MOSAIC, 256, 0},
    {51, EFFECT_BLUR, 256, 0},              {52, EFFECT_BLUR_HORIZONTAL, 256, 0},
    {53, EFFECT_BLUR_VERTICAL, 256, 0},     {55, EFFECT_SHADOW, 256, 0},
    {56, EFFECT_SHADOW_RUNNING, 256, 0},    {54, EFFECT_BLUR_RUNNING, 256, 0},
    {57, EFFECT_NOISE, 256, 0},             {58, EFFECT_WAVE_HORIZONTAL, NO_CHECK, 0},
    {59, EFFECT_WAVE_VERTICAL, NO_CHECK, 0}, {60, EFFECT_WAVE, NO_CHECK, 0},
    {65, EFFECT_SWIRL, NO_CHECK, 0},        {61, EFFECT_NEGATIVE, 1, 0},
    {62, EFFECT_FILL, NO_CHECK, 1},         {63, EFFECT_FILL, NO_CHECK, 2},
    {64, EFFECT_FILL, NO_CHECK, 3},
};

// Gathered arguments of one command call. mLayers[0] stays null so that index i matches layer
// argument i. mLayerCount is the highest layer argument present, and mValue and mValue2 are
// arguments 9 and 10.
struct Call {
  NamedNode* mSource = nullptr;
  NamedNode* mLayers[4] = {};  // destination, second, third at 1..3
  int64_t mLayerCount = 0;
  int64_t mValue = 0;
  int64_t mValue2 = 0;
  int64_t mX0 = 0, mY0 = 0, mX1 = 0, mY1 = 0;
  int64_t mWidth = 0, mHeight = 0;
};

bool LayerHasPixels(const LayerRecord* r) { return r && r->mPixels && r->mWidth > 0 && r->mHeight > 0; }

// Folds any nonzero result of an operation into -1.
int32_t Routed(int32_t result) { return result != 0 ? -1 : 0; }

// An effect over the rectangle, refused when the rectangle came out inverted
// and the effect would make an image of its size. Threshold and fill work on
// the whole image in place, so for them an empty rectangle changes nothing.
int32_t RunEffect(const Call& c, uint8_t kind, uint8_t subMode) {
  // Threshold and fill treat an inverted rectangle as a quiet no-op. Other kinds report the first
  // inverted axis, x before y, with the allowed range up to width - 1 or height - 1.
  if (kind == EFFECT_THRESHOLD || kind == EFFECT_FILL) {
    if (c.mX1 < c.mX0 || c.mY1 < c.mY0) return 0;
  } else if (c.mX1 < c.mX0) {
    ReportErrorAtLineF(ERR_OUT_OF_RANGE, 1, Name(), ArgName(CMD_LAYER_PROCESS, 14), c.mX1, c.mX0, c.mWidth - 1);
    return -1;
  }
  if (c.mY1 < c.mY0) {
    ReportErrorAtLineF(ERR_OUT_OF_RANGE, 1, Name(), ArgName(CMD_LAYER_PROCESS, 15), c.mY1, c.mY0, c.mHeight - 1);
    return -1;
  }
  return Routed(ApplyLayerEffect(kind, c.mSource, c.mLayers[1], c.mX0, c.mY0, c.mX1, c.mY1, Low32(c.mValue),
                                 Low32(c.mValue2), c.mLayerCount, subMode));
}

// Selector 67: the text of argument 11 into the source, one character at a
// time, in the current font slot's style with the value as colour and
// argument 10 as the edge (outline 1..10, shadow 11 and above).
void DrawTextIntoLayer(const Call& c, const char* text) {
  // y is clamped to the 32-bit range and the edge to 0..255, so an edge of 300 arrives as 255. x0
  // is passed on unclamped.
  const int32_t y = static_cast<int32_t>(std::clamp<int64_t>(c.mY0, INT32_MIN, INT32_MAX));
  const int32_t edge = static_cast<int32_t>(std::clamp<int64_t>(c.mValue2, 0, 255));
  CallSlot(g_LayerKindOps.mDrawTextInSlotStyle, c.mSource, text, Low32(c.mValue), edge, c.mX0, y);
}

// Rows 11 to 20 of the routing order; -2 when none of their selectors is
// present.
int32_t RouteLayerOperations(const Call& c) {
  // Null when no layer argument was given.
  NamedNode* dst = c.mLayers[1];
  const int32_t value = Low32(c.mValue);
  // Blends, crossfade, rule transition and masks all need a destination. The first of 38 to 43
  // that is present wins.
  for (int id : {38, 39, 40, 41, 42, 43}) {
    if (!ArgPresent(id)) continue;
    if (c.mLayerCount == 0) return ReportNaming(ERR_BLEND_NEEDS_DESTINATION, id);
    switch (id) {
      case 38: return Routed(BlendLayerOnto(c.mSource, dst, c.mX0, c.mY0));
      case 39: return Routed(BlendLayerBothOpacity(c.mSource, dst, c.mX0, c.mY0));
      case 40:
        // The second layer is mLayers[2], which stays null when the count is below 2.
        return Routed(CrossfadeLayers(c.mSource, dst, c.mLayers[2], c.mX0, c.mY0, c.mX1, c.mY1, value,
                                      c.mLayerCount));
      case 41:
        return Routed(RuleMaskTransition(c.mSource, dst, c.mLayers[2], c.mLayers[3], c.mX0, c.mY0, c.mX1, c.mY1,
                                         value, Low32(c.mValue2), c.mLayerCount));
      case 42: return Routed(KeepDifferingPixels(c.mSource, dst, c.mX0, c.mY0));
      default: return Routed(KeepEqualPixels(c.mSource, dst, c.mX0, c.mY0));
    }
  }
  if (ArgPresent(44)) {
    // The trim flags are argument 9, limited to 0..15.
    if (!ValueWithin(c.mValue, 15)) return -1;
    return Routed(TrimLayerToAlpha(c.mSource, dst, c.mLayerCount, value));
  }
  if (ArgPresent(45)) {
    // Arguments 24 to 27 are the canvas margins, passed in the order left, right, top, bottom.
    return Routed(ResizeLayerCanvas(c.mSource, dst, c.mLayerCount, ArgInt(24), ArgInt(25), ArgInt(26), ArgInt(27)));
  }
  for (int id : {68, 69}) {
    if (!ArgPresent(id)) continue;
    if (c.mLayerCount == 0) return ReportNaming(ERR_COPY_NEEDS_DESTINATION, id);
    // Selector 68 copies with display attributes, 69 copies only the rectangle; both go through
    // the filter path.
    return RunEffect(c, id == 68 ? EFFECT_COPY_ALL : EFFECT_COPY, 0);
  }
  for (int id : {70, 71}) {
    if (!ArgPresent(id)) continue;
    // Swap refuses any rectangle argument and checks for a destination node rather than the count.
    // Selector 70 passes mode 1, selector 71 mode 2.
    if (RectArgumentsPresent()) return ReportNaming(ERR_SWAP_WITH_RECT, id);
    if (!dst) return ReportNaming(ERR_SWAP_NEEDS_DESTINATION, id);
    return Routed(SwapLayers(c.mSource, dst, id == 70 ? 1 : 2));
  }
  if (ArgPresent(72)) {
    // Without a destination, paste and capture do nothing and still succeed. Only paste forces a
    // full GPU redraw.
    if (dst) {
      CallSlot(g_LayerKindOps.mGpuPasteLayer, -1, c.mSource, dst);
      g_GpuFullRedraw = 1;
    }
    return 0;
  }
  if (ArgPresent(73)) {
    if (dst) CallSlot(g_LayerKindOps.mGpuCaptureLayer, -1, c.mSource, dst);
    return 0;
  }
  // -2 tells RouteOperation that none of these rows applied.
  return -2;
}

int32_t RouteOperation(Call& c) {
  // Row 1: resize.
  constexpr int RESIZE_SELECTORS[] = {28, 29, 30, 31, 32};
  // The first resize selector present wins; its index i picks the scaler below.
  for (int i = 0; i < 5; ++i) {
    const int id = RESIZE_SELECTORS[i];
    if (!ArgPresent(id)) continue;
    // Target size in 1/100 pixel. Argument 22 or 23 is used as given, else argument 16 or 17 times
    // 100 with wrapping, so width 640 gives 64000.
    const int64_t w100 = ArgPresent(22) ? ArgInt(22) : WrapMul(ArgInt(16), 100);
    const int64_t h100 = ArgPresent(23) ? ArgInt(23) : WrapMul(ArgInt(17), 100);
    if (w100 / 100 < 1 || w100 / 100 > MAX_RESIZE_SIDE) {
      ReportErrorAtLineF(ERR_OUT_OF_RANGE, 1, Name(), ArgName(CMD_LAYER_PROCESS, 16), ArgInt(16), 1, MAX_RESIZE_SIDE);
      return -1;
    }
    if (h100 / 100 < 1 || h100 / 100 > MAX_RESIZE_SIDE) {
      ReportErrorAtLineF(ERR_OUT_OF_RANGE, 1, Name(), ArgName(CMD_LAYER_PROCESS, 17), ArgInt(17), 1, MAX_RESIZE_SIDE);
      return -1;
    }
    // Modes without a scaler (selectors 29 to 32 with a value other than 1)
    // leave the target unchanged.
    // A source without pixels has nothing to scale.
    if (!LayerHasPixels(RecordOf(c.mSource))) return 0;
    // Selector 28 always uses nearest. The others add their value to 10 × (i + 1), so selector 30
    // with value 1 gives mode 31. A mode outside 0..255 becomes scaler 0.
    const int64_t mode = i == 0 ? RESIZE_NEAREST : WrapAdd(10 * (i + 1), ArgInt(id));
    const uint8_t scaler = (mode >= 0 && mode <= 255) ? static_cast<uint8_t>(mode) : 0;
    // Source rectangle in 1/100 pixel: arguments 18 to 21, else the rectangle times 100. For
    // resize the rectangle was left unclamped.
    const int64_t x0 = ArgPresent(18) ? ArgInt(18) : WrapMul(c.mX0, 100);
    const int64_t y0 = ArgPresent(19) ? ArgInt(19) : WrapMul(c.mY0, 100);
    const int64_t x1 = ArgPresent(20) ? ArgInt(20) : WrapMul(c.mX1, 100);
    const int64_t y1 = ArgPresent(21) ? ArgInt(21) : WrapMul(c.mY1, 100);
    return Routed(ResizeLayerImage(c.mSource, c.mLayers[1], x0, y0, x1, y1, w100, h100, c.mLayerCount, scaler));
  }
  // Row 2: rotation of the whole image.
  if (ArgPresent(33)) {
    if (RectArgumentsPresent()) return ReportNaming(ERR_ROTATE_WITH_RECT, 33);
    // Argument 33 with value 2 keeps the pixels outside the rotated image; any other value clears
    // them. The angle is argument 9's low 32 bits.
    const int32_t mode = ArgInt(33) == 2 ? ROTATE_SPAN : ROTATE_CLIPPED;
    return Routed(RotateLayerImage(c.mSource, c.mLayers[1], 0, 0, c.mWidth - 1, c.mHeight - 1, Low32(c.mValue),
                                   c.mLayerCount, mode));
  }
  // Rows 3 to 8: filters.
  for (const EffectRoute& route : EFFECT_ROUTES) {
    if (!ArgPresent(route.mSelector)) continue;
    // Mosaic and noise refuse rectangle arguments outright, instead of working on the rectangle.
    if (route.mSelector == 50 && RectArgumentsPresent()) return ReportNaming(ERR_MOSAIC_WITH_RECT, 50);
    if (route.mSelector == 57 && RectArgumentsPresent()) return ReportNaming(ERR_NOISE_WITH_RECT, 57);
    if (route.mMax != NO_CHECK && !ValueWithin(c.mValue, route.mMax)) return -1;
    return RunEffect(c, route.mKind, route.mSubMode);
  }
  // Rows 9 and 10: font slot and text, then rows 11 to 20.
  bool matched = false;
  if (ArgPresent(66)) {
    matched = true;
    const int64_t n = ArgInt(66);
    // A slot number outside 0..INT32_MAX is skipped without a report, yet still counts as matched.
    if (n >= 0 && n <= INT32_MAX) CallSlot(g_LayerKindOps.mSelectFontSlot, false, static_cast<int32_t>(n));
  }
  if (ArgPresent(67)) {
    matched = true;
    const char* text = ArgText(11);
    if (!text) return -1;
    DrawTextIntoLayer(c, text);
  }
  const int32_t result = RouteLayerOperations(c);
  if (result != -2) return result;
  // Row 21: nothing else asked for.
  if (!matched) CallSlot(g_LayerKindOps.mSelectFontSlot, false, 0);
  return 0;
}

// Resolves a layer name for the command; -1 after a failure (reported where
// it arose), else 0 with the path in out and *folder set.
int32_t ResolveName(int id, char* out, bool* folder) {
  const std::string name = LayerName(id);
  const int32_t r = ResolveNodePath(out, name.c_str(), g_LayerFolderPath, 0);
  if (r < 0) return -1;
  *folder = r == 1;
  return 0;
}

int32_t RunLayerProcess() {
  Call c;
  char path[NODE_PATH_BUFFER] = {};
  bool folder = false;
  if (ResolveName(0, path, &folder) != 0) return -1;
  c.mSource = FindNodeByPath(g_LayerTreeRoot, path, folder ? FIND_FOLDER : FIND_LEAF);
  LayerRecord* source = RecordOf(c.mSource);
  // A source name that finds no node is a quiet success.
  if (!source) return 0;
  // A folder source is marked wholly dirty, pending layer state is applied and the folder is
  // composed, before any operation reads its pixels.
  if (c.mSource->mIsFolder) {
    MarkLayerWhollyDirty(source);
    if (g_LayerTreeRoot) ApplyPendingLayerState(g_LayerTreeRoot->mFirstChild);
    ComposeDirtyRect(c.mSource, 1);
  }

  // The count is the highest of layer arguments 1 to 3 present; each layer from 1 up to that count
  // is then resolved.
  c.mLayerCount = ArgPresent(3) ? 3 : (ArgPresent(2) ? 2 : (ArgPresent(1) ? 1 : 0));
  for (int i = 1; i <= c.mLayerCount; ++i) {
    char layerPath[NODE_PATH_BUFFER] = {};
    bool isFolder = false;
    if (ResolveName(i, layerPath, &isFolder) != 0) return -1;
    if (isFolder) {
      ReportErrorAtLineF(ERR_FOLDER_AS_LAYER, 1, Name(), layerPath);
      return -1;
    }
    NamedNode* node = FindNodeByPath(g_LayerTreeRoot, layerPath, FIND_LEAF);
    // A missing layer is created with a fresh record. If the record cannot be made, the node is
    // unlinked and freed, so the tree keeps no node without a payload.
    if (!node) {
      node = CreateLayerNode(g_LayerTreeRoot, layerPath, 0, 0);
      if (!node) return -1;
      if (!AttachNewLayerRecord(node)) {
        UnlinkNode(node);
        FreeNamedNode(node);
        return -1;
      }
    }
    c.mLayers[i] = node;
    PropagateDirtyRect(node);
  }

  // Layers created above remain in the tree when this evaluation fails.
  if (!EvalRawNumber(9, &c.mValue) || !EvalRawNumber(10, &c.mValue2)) return -1;

  c.mWidth = source->mWidth;
  c.mHeight = source->mHeight;
  c.mX0 = ArgInt(12, 0);
  c.mY0 = ArgInt(13, 0);
  c.mX1 = ArgInt(14, c.mWidth - 1);
  c.mY1 = ArgInt(15, c.mHeight - 1);
  // Except for canvas, blends, transitions, masks and resize, the rectangle is clamped into the
  // image. For width 100, x0 -5 becomes 0 and x1 150 becomes 99. An empty image clamps everything
  // to 0.
  if (!AnyPresent({45, 38, 39, 40, 41, 42, 43, 28, 29, 30, 31, 32})) {
    const int64_t maxX = std::max<int64_t>(c.mWidth - 1, 0), maxY = std::max<int64_t>(c.mHeight - 1, 0);
    c.mX0 = std::clamp<int64_t>(c.mX0, 0, maxX);
    c.mX1 = std::clamp<int64_t>(c.mX1, 0, maxX);
    c.mY0 = std::clamp<int64_t>(c.mY0, 0, maxY);
    c.mY1 = std::clamp<int64_t>(c.mY1, 0, maxY);
  }
  return RouteOperation(c);
}

}  // namespace

int32_t ApplyLayerEffect(uint8_t kind, NamedNode* source, NamedNode* destination, int64_t x0, int64_t y0, int64_t x1,
                         int64_t y1, int32_t value, int32_t value2, int64_t layerCount, uint8_t subMode) {
  LayerRecord* src = RecordOf(source);
  // A source without pixels is a quiet success, as is a destination count whose destination has no
  // record.
  if (!LayerHasPixels(src)) return 0;
  LayerRecord* dst = layerCount >= 1 ? RecordOf(destination) : nullptr;
  if (layerCount >= 1 && !dst) return 0;
  // The rectangle must lie inside the image; the command clamps it.
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, src->mWidth - 1);
  y1 = std::min<int64_t>(y1, src->mHeight - 1);
  if (x1 < x0 || y1 < y0) return 0;

  FilterParams p;
  p.mSource = src->mPixels;
  p.mX0 = static_cast<int32_t>(x0);
  p.mY0 = static_cast<int32_t>(y0);
  p.mX1 = static_cast<int32_t>(x1);
  p.mY1 = static_cast<int32_t>(y1);
  p.mSourceWidth = src->mWidth;
  p.mSourceHeight = src->mHeight;
  p.mLevel = value;
  p.mSecond = value2;
  p.mHasAlpha = src->mHasAlpha;
  p.mSubMode = subMode;
  const bool whole = InPlaceKind(kind);

  // Without a destination, the whole-image kinds change the source's pixels in place. Only a
  // fill's verdict updates mHasAlpha.
  if (!dst) {
    if (whole) {
      const int32_t verdict = RunFilter(kind, p);
      if (verdict >= 0) src->mHasAlpha = static_cast<uint8_t>(verdict);
      PropagateDirtyRect(source);
      return 0;
    }
    // Every other kind crops: x0 10 and x1 19 give a 10-pixel-wide result that replaces the
    // source's image. Dirty propagation runs both before and after the install.
    const int64_t rw = x1 - x0 + 1, rh = y1 - y0 + 1;
    p.mOutput = NewResultBuffer(rw, rh);
    if (!p.mOutput) return -1;
    RunFilter(kind, p);
    PropagateDirtyRect(source);
    InstallLayerPixels(src, p.mOutput, static_cast<int32_t>(rw), static_cast<int32_t>(rh));
    PropagateDirtyRect(source);
    return 0;
  }

  // With a destination, the whole-image kinds produce a source-sized block and all other kinds a
  // rectangle-sized one.
  const int64_t rw = whole ? src->mWidth : x1 - x0 + 1;
  const int64_t rh = whole ? src->mHeight : y1 - y0 + 1;
  p.mOutput = NewResultBuffer(rw, rh);
  if (!p.mOutput) return -1;
  const int32_t verdict = RunFilter(kind, p);
  // The source's alpha flag is read before the player move and the attribute copy touch the
  // records.
  const uint8_t hasAlpha = src->mHasAlpha;
  if (kind == EFFECT_COPY_ALL || kind == EFFECT_COPY) MoveEmotePlayer(kind, src, dst);
  InstallLayerPixels(dst, p.mOutput, static_cast<int32_t>(rw), static_cast<int32_t>(rh));
  PropagateDirtyRect(destination);
  if (kind == EFFECT_COPY_ALL) CopyDisplayAttributes(src, dst);
  // A fill's verdict sets the destination's flag. Threshold and the other kinds give it the
  // source's former flag, which overrides the value CopyDisplayAttributes just copied.
  dst->mHasAlpha = (whole && kind != EFFECT_THRESHOLD && verdict >= 0) ? static_cast<uint8_t>(verdict) : hasAlpha;
  return 0;
}

int32_t CmdLayerProcess() {
  // All arguments are evaluated before any layer is looked up.
  if (EvalCommandArgs(CMD_LAYER_PROCESS) != 0) return -1;
  return RunLayerProcess();
}

}  // namespace orv
