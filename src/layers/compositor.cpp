// The compositor: every change to a layer widens the dirty rectangles of its
// ancestors; once per frame each window's screen layer re-blends only its
// dirty rectangle from the layers below, starting at the topmost opaque layer
// that covers it, in bands on the pixel workers.
#include "layers/compositor.h"

#include <algorithm>

#include "common/engine_state.h"
#include "display/gpu_device.h"
#include "display/gpu_draw.h"
#include "layers/blend.h"
#include "layers/kernels.h"
#include "layers/layer_commands.h"
#include "layers/layer_record.h"
#include "layers/workers.h"
#include "runtime/errors.h"
#include "runtime/tree.h"
#include "shell/window.h"

namespace orv {

int32_t g_MaskWeights[256];
BlendArea g_BlendArea;

namespace {

constexpr uint32_t ERR_MASK_SIZE = 100310;

void ResetCompositor() {
  for (int32_t& w : g_MaskWeights) w = 0;
  g_BlendArea = BlendArea{};
}
EngineResetRegistrar s_reset(&ResetCompositor);

inline LayerRecord* RecordOf(const NamedNode* node) {
  return node ? static_cast<LayerRecord*>(node->mPayload) : nullptr;
}

inline bool HasMaskPath(const LayerRecord* r) { return r->mMaskPath && r->mMaskPath[0] != 0; }

// A layer the compositor can read: CPU-drawn, with pixels and a positive size.
inline bool HasDrawablePixels(const LayerRecord* r) {
  return r->mGpuKind == GPU_KIND_CPU && r->mPixels && r->mWidth > 0 && r->mHeight > 0;
}

// The area of a layer in its parent as the dirty-rectangle propagation takes
// it: the low 32 bits of the position, in wrapping 32-bit arithmetic.
struct Area32 {
  int32_t mX0, mY0, mX1, mY1;
};
Area32 AreaInParent32(const LayerRecord* r) {
  uint32_t x0 = static_cast<uint32_t>(r->mX), y0 = static_cast<uint32_t>(r->mY);
  return Area32{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                static_cast<int32_t>(x0 + static_cast<uint32_t>(r->mWidth) - 1u),
                static_cast<int32_t>(y0 + static_cast<uint32_t>(r->mHeight) - 1u)};
}

void UniteRect(LayerRect& into, const LayerRect& r) {
  into[RECT_X0] = std::min(into[RECT_X0], r[RECT_X0]);
  into[RECT_Y0] = std::min(into[RECT_Y0], r[RECT_Y0]);
  into[RECT_X1] = std::max(into[RECT_X1], r[RECT_X1]);
  into[RECT_Y1] = std::max(into[RECT_Y1], r[RECT_Y1]);
}

LayerRect ToRect(const Area32& a) { return LayerRect{a.mX0, a.mY0, a.mX1, a.mY1}; }

// The child is an opaque, plain layer that covers the whole dirty rectangle,
// so that nothing below it can show.
bool CoversDirtyRect(const LayerRecord* c, const LayerRect& dirty) {
  if (c->mVisible != 1 || c->mBlendMode != BLEND_NORMAL || c->mOpacity != 256 || c->mHasAlpha != 0) return false;
  if (HasMaskPath(c) && c->mThreshold != 256) return false;
  if (!HasDrawablePixels(c)) return false;
  return c->mX <= dirty[RECT_X0] && c->mY <= dirty[RECT_Y0] && c->mX + c->mWidth - 1 >= dirty[RECT_X1] &&
         c->mY + c->mHeight - 1 >= dirty[RECT_Y1];
}

bool SkipChild(const LayerRecord* c, const LayerRect& dirty) {
  if (c->mVisible == 0 || c->mOpacity <= 0) return true;
  if (HasMaskPath(c) && c->mThreshold == 0) return true;
  if (c->mX > dirty[RECT_X1] || c->mY > dirty[RECT_Y1] || c->mX + c->mWidth <= dirty[RECT_X0] ||
      c->mY + c->mHeight <= dirty[RECT_Y0])
    return true;
  return !HasDrawablePixels(c);
}

void PostComposeJob(int32_t code, LayerRecord* parent, LayerRecord* child, LayerRecord* mask) {
  const BlendArea& a = g_BlendArea;
  int32_t n = PixelWorkerCount();
  int32_t h = static_cast<int32_t>(a.mHeight);
  WorkerJob jobs[MAX_PIXEL_WORKERS];
  for (int32_t i = 0; i < n; ++i) {
    WorkerJob& job = jobs[i];
    job.mCode = code;
    job.mFirstRow = BandStartRow(i, n, h);
    job.mEndRow = BandStartRow(i + 1, n, h);
    job.mWidth = static_cast<int32_t>(a.mWidth);
    job.mSourceX = static_cast<int32_t>(a.mSourceX);
    job.mSourceY = static_cast<int32_t>(a.mSourceY);
    job.mDestX = static_cast<int32_t>(a.mDestX);
    job.mDestY = static_cast<int32_t>(a.mDestY);
    job.mDestLayer = parent;
    job.mSourceLayer = child;
    job.mMaskLayer = mask;
    job.mMaskPixels = mask ? mask->mPixels : nullptr;
  }
  PostWorkerJobs(std::span<const WorkerJob>(jobs, static_cast<size_t>(n)));
}

}  // namespace

int32_t PropagateDirtyRect(NamedNode* node) {
  for (NamedNode* child = node; child && child->mParent; child = child->mParent) {
    LayerRecord* c = RecordOf(child);
    LayerRecord* p = RecordOf(child->mParent);
    if (!c || !p) break;
    Area32 a = AreaInParent32(c);
    if (a.mX0 >= p->mWidth || a.mY0 >= p->mHeight || a.mX1 < 0 || a.mY1 < 0) continue;
    p->mChanged = 1;
    if (p->mDirtyUnions == 0) {
      p->mDirtyRect = ToRect(a);
      p->mDirty = 1;
      p->mDirtyUnions = 1;
    } else if (p->mDirty) {
      UniteRect(p->mDirtyRect, ToRect(a));
    } else {
      p->mDirtyRect = ToRect(a);
      p->mDirty = 1;
      p->mDirtyUnions += 1;
    }
  }
  return 0;
}

void GrowDirtyRectUp(NamedNode* node) {
  for (; node; node = node->mParent) {
    LayerRecord* r = RecordOf(node);
    if (!r) break;
    LayerRect own = ToRect(AreaInParent32(r));
    r->mChanged = 1;
    if (r->mDirtyUnions == 0) {
      r->mDirtyRect = own;
    } else {
      UniteRect(r->mDirtyRect, own);
    }
    r->mDirty = 1;
    r->mDirtyUnions += 1;
  }
}

void MergePresentRect(NamedNode* node) {
  LayerRecord* r = RecordOf(node);
  if (!r) return;
  UniteRect(r->mPresentRect, r->mDirtyRect);
  if (r->mFullRedraw) {
    r->mFullRedraw = 0;
    r->mPresentRect = LayerRect{0, 0, r->mWidth - 1, r->mHeight - 1};
  }
}

bool ClipLayerRect(const LayerRecord* parent, const LayerRecord* child) {
  const LayerRect& d = parent->mDirtyRect;
  int64_t x0 = std::max(child->mX, d[RECT_X0]), y0 = std::max(child->mY, d[RECT_Y0]);
  int64_t x1 = std::min(child->mX + child->mWidth - 1, d[RECT_X1]);
  int64_t y1 = std::min(child->mY + child->mHeight - 1, d[RECT_Y1]);
  if (x0 > x1 || y0 > y1) {
    g_BlendArea = BlendArea{};
    return false;
  }
  g_BlendArea = BlendArea{x0 - child->mX, y0 - child->mY, x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  return true;
}

void BuildMaskWeights(int16_t threshold, int16_t vagueness, int16_t opacity) {
  int32_t t = threshold, v = vagueness, o = opacity;
  for (int32_t i = 0; i < 256; ++i) {
    int32_t w;
    if (v == 256) {
      w = i < 256 - t ? 0 : 256;
    } else {
      w = ((i * v) >> 1) + (v >> 1) * t - 128 * v + t;
      if (w > 255) w = 255;
      w += 1;
    }
    g_MaskWeights[i] = static_cast<int32_t>((static_cast<int64_t>(w) * o) >> 8);
  }
}

int32_t ComposeDirtyRect(NamedNode* node, int32_t childFlag) {
  LayerRecord* r = RecordOf(node);
  if (!r) return 0;
  r->mHasAlpha = childFlag ? 0 : 1;
  // A layer without pixels or without a positive size has nothing to compose
  // into; its dirty rectangle would clamp to negative coordinates.
  if (!r->mPixels || !r->mDirty || r->mWidth <= 0 || r->mHeight <= 0) return 0;

  LayerRect& dirty = r->mDirtyRect;
  const int64_t maxX = r->mWidth - 1, maxY = r->mHeight - 1;
  dirty[RECT_X0] = std::clamp<int64_t>(dirty[RECT_X0], 0, maxX);
  dirty[RECT_Y0] = std::clamp<int64_t>(dirty[RECT_Y0], 0, maxY);
  dirty[RECT_X1] = std::clamp<int64_t>(dirty[RECT_X1], 0, maxX);
  dirty[RECT_Y1] = std::clamp<int64_t>(dirty[RECT_Y1], 0, maxY);
  if (dirty[RECT_X0] > dirty[RECT_X1] || dirty[RECT_Y0] > dirty[RECT_Y1]) return 0;
  MergePresentRect(node);

  NamedNode* start = nullptr;
  for (NamedNode* c = node->mLastChild; c; c = c->mPrev) {
    const LayerRecord* cr = RecordOf(c);
    if (cr && CoversDirtyRect(cr, dirty)) {
      start = c;
      break;
    }
  }
  if (!start) {
    size_t rowBytes = static_cast<size_t>(dirty[RECT_X1] - dirty[RECT_X0] + 1) * 4;
    for (int64_t y = dirty[RECT_Y0]; y <= dirty[RECT_Y1]; ++y)
      g_PixelKernels.mZeroFill(r->mPixels + (y * r->mWidth + dirty[RECT_X0]) * 4, rowBytes);
    start = node->mFirstChild;
  }

  for (NamedNode* c = start; c; c = c->mNext) {
    LayerRecord* cr = RecordOf(c);
    if (!cr) continue;
    if (c->mIsFolder) ComposeDirtyRect(c, 1);
    if (SkipChild(cr, dirty)) continue;
    if (!ClipLayerRect(r, cr)) continue;

    LayerRecord* mask = nullptr;
    if (HasMaskPath(cr)) {
      char path[256] = {};
      if (ResolveNodePath(path, cr->mMaskPath, g_LayerFolderPath, 0) < 0) return -1;
      NamedNode* maskNode = FindNodeByPath(g_LayerTreeRoot, path, FIND_LEAF);
      mask = RecordOf(maskNode);
      // A mask without pixels masks nothing.
      if (mask && !mask->mPixels) mask = nullptr;
      if (mask && cr->mThreshold <= 255 && (mask->mWidth != cr->mWidth || mask->mHeight != cr->mHeight)) {
        ReportErrorAtLineF(ERR_MASK_SIZE, 1, c->mName ? c->mName : "", cr->mWidth, cr->mHeight,
                           maskNode->mName ? maskNode->mName : "", mask->mWidth, mask->mHeight);
        return -1;
      }
    }
    bool masked = mask && cr->mThreshold <= 255;
    int32_t code;
    if (cr->mHasAlpha == 1) {
      code = masked ? JOB_COMPOSE_MASK_ALPHA : JOB_COMPOSE_ALPHA;
    } else {
      code = masked ? JOB_COMPOSE_MASK : JOB_COMPOSE_OPACITY;
    }
    if (masked) BuildMaskWeights(cr->mThreshold, cr->mVagueness, cr->mOpacity);
    PostComposeJob(code, r, cr, masked ? mask : nullptr);
  }
  return 0;
}

int32_t ComposeWindow(WindowRecord* window) {
  if (!window || !window->mVisible || !window->mRootLayer) return g_Ending;
  LayerRecord* root = RecordOf(window->mRootLayer);
  if (!root || !root->mVisible) return g_Ending;
  if (window->mIndex == 0 && g_GpuLayerDrawing && g_GpuFullRedraw) {
    g_GpuFullRedraw = 0;
    root->mFullRedraw = 1;
    root->mDirty = 1;
    root->mDirtyRect = LayerRect{0, 0, root->mWidth - 1, root->mHeight - 1};
    root->mChanged = 1;
    if (g_LayerTreeRoot) ApplyPendingLayerState(g_LayerTreeRoot->mFirstChild);
    DrawGpuScene();
  }
  window->mPictureShown = 1;
  if (root->mChanged && ComposeDirtyRect(window->mRootLayer, 0) < 0) return -1;
  return g_Ending;
}

}  // namespace orv
