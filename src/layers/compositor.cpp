// The compositor: every change to a layer widens the dirty rectangles of its
// ancestors; once per frame each window's screen layer re-blends only its
// dirty rectangle from the layers below, starting at the topmost opaque layer
// that covers it, on the pixel workers, which share out its rows (a small
// area is blended on the frame thread alone).
#include "layers/compositor.h"

#include <algorithm>
#include <atomic>

#include "common/device_flags.h"
#include "common/engine_state.h"
#include "common/window_records.h"
#include "layers/blend.h"
#include "layers/kernels.h"
#include "layers/layer_commands.h"
#include "layers/layer_kind_ops.h"
#include "layers/layer_record.h"
#include "layers/workers.h"
#include "runtime/errors.h"
#include "runtime/slot_call.h"
#include "runtime/tree.h"

namespace orv {

namespace {

struct CompositorState {
  int32_t mMaskWeights[256] = {};
  BlendArea mBlendArea;
};
CompositorState s_compositor;

}  // namespace

int32_t (&g_MaskWeights)[256] = s_compositor.mMaskWeights;
BlendArea& g_BlendArea = s_compositor.mBlendArea;

namespace {

constexpr uint32_t ERR_MASK_SIZE = 100310;

void ResetCompositor() { s_compositor = {}; }
EngineResetRegistrar s_reset(&ResetCompositor);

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

// The blends of one destination, gathered so that the workers can run them
// row by row in one post: each destination row then stays in the cache while
// all layers are blended into it, instead of the whole area going through
// memory once per layer. A blend reads only its layer, its mask and the
// destination row it writes, so the order within each row is all that counts.
// A nested group is composed only after the pending blends have run, and the
// mask weights are shared by all rows, so a second masked layer waits for the
// blends before it. One batch serves the nested groups too: each flushes it
// before going down a level.
struct ComposeBatch {
  LayerRecord* mDest = nullptr;
  int64_t mFirstRow = 0;
  int64_t mLastRow = -1;
  bool mMasked = false;
  // A layer that reads the destination runs alone, in fixed bands.
  bool mAlone = false;
  int32_t mCount = 0;
  ComposeStep mSteps[MAX_COMPOSE_STEPS];
};
ComposeBatch s_Batch;
std::atomic<int32_t> s_RowCursor{0};

void ClearComposeBatch() {
  ComposeBatch& b = s_Batch;
  b.mCount = 0;
  b.mMasked = false;
  b.mAlone = false;
  b.mDest = nullptr;
}

int64_t ComposeBatchPixels() {
  int64_t pixels = 0;
  for (int32_t k = 0; k < s_Batch.mCount; ++k)
    pixels += int64_t{s_Batch.mSteps[k].mWidth} * s_Batch.mSteps[k].mHeight;
  return pixels;
}

void FlushComposeBatch() {
  ComposeBatch& b = s_Batch;
  if (b.mCount == 0) return;
  if (ComposeBatchPixels() <= COMPOSE_INLINE_PIXELS) {
    WorkerJob job;
    job.mCode = JOB_COMPOSE_ROWS;
    job.mDestLayer = b.mDest;
    job.mSteps = b.mSteps;
    job.mStepCount = b.mCount;
    job.mFirstRow = static_cast<int32_t>(b.mFirstRow);
    job.mEndRow = static_cast<int32_t>(b.mLastRow) + 1;
    ComposeBandRows(job);
    ClearComposeBatch();
    return;
  }
  int32_t n = PixelWorkerCount();
  int32_t h = static_cast<int32_t>(b.mLastRow - b.mFirstRow + 1);
  WorkerJob jobs[MAX_PIXEL_WORKERS];
  s_RowCursor.store(static_cast<int32_t>(b.mFirstRow), std::memory_order_relaxed);
  for (int32_t i = 0; i < n; ++i) {
    WorkerJob& job = jobs[i];
    job.mCode = JOB_COMPOSE_ROWS;
    job.mDestLayer = b.mDest;
    job.mSteps = b.mSteps;
    job.mStepCount = b.mCount;
    if (b.mAlone) {
      job.mFirstRow = static_cast<int32_t>(b.mFirstRow) + BandStartRow(i, n, h);
      job.mEndRow = static_cast<int32_t>(b.mFirstRow) + BandStartRow(i + 1, n, h);
    } else {
      // The rows are shared out as the workers come for them.
      job.mFirstRow = static_cast<int32_t>(b.mFirstRow);
      job.mEndRow = static_cast<int32_t>(b.mLastRow) + 1;
      job.mRowCursor = &s_RowCursor;
    }
  }
  PostWorkerJobs(std::span<const WorkerJob>(jobs, static_cast<size_t>(n)));
  ClearComposeBatch();
}

// Queues one blend of area a into dest (or, with JOB_NONE, its clearing).
void AddComposeStep(int32_t code, LayerRecord* dest, const BlendArea& a, LayerRecord* child, LayerRecord* mask) {
  ComposeBatch& b = s_Batch;
  if (b.mCount == MAX_COMPOSE_STEPS || (b.mCount > 0 && b.mDest != dest)) FlushComposeBatch();
  ComposeStep& step = b.mSteps[b.mCount];
  step.mCode = code;
  step.mSourceX = static_cast<int32_t>(a.mSourceX);
  step.mSourceY = static_cast<int32_t>(a.mSourceY);
  step.mDestX = static_cast<int32_t>(a.mDestX);
  step.mDestY = static_cast<int32_t>(a.mDestY);
  step.mWidth = static_cast<int32_t>(a.mWidth);
  step.mHeight = static_cast<int32_t>(a.mHeight);
  step.mSourceLayer = child;
  step.mMaskLayer = mask;
  step.mMaskPixels = mask ? mask->mPixels : nullptr;
  if (b.mCount == 0) {
    b.mDest = dest;
    b.mFirstRow = a.mDestY;
    b.mLastRow = a.mDestY + a.mHeight - 1;
  } else {
    b.mFirstRow = std::min(b.mFirstRow, a.mDestY);
    b.mLastRow = std::max(b.mLastRow, a.mDestY + a.mHeight - 1);
  }
  ++b.mCount;
}

// A layer that reads the destination's own pixels (a record shown both as a
// group and inside it) must see the rows as the layers before it left them,
// all of them: it runs alone.
bool ReadsDestination(const LayerRecord* dest, const LayerRecord* child, const LayerRecord* mask) {
  return child->mPixels == dest->mPixels || (mask && mask->mPixels == dest->mPixels);
}

}  // namespace

void UniteRect(LayerRect& into, const LayerRect& r) {
  into[RECT_X0] = std::min(into[RECT_X0], r[RECT_X0]);
  into[RECT_Y0] = std::min(into[RECT_Y0], r[RECT_Y0]);
  into[RECT_X1] = std::max(into[RECT_X1], r[RECT_X1]);
  into[RECT_Y1] = std::max(into[RECT_Y1], r[RECT_Y1]);
}

int32_t PropagateDirtyRect(NamedNode* node) { return PropagateDirtyPart(node, nullptr); }

int32_t PropagateDirtyPart(NamedNode* node, const LayerRect* part) {
  for (NamedNode* child = node; child && child->mParent; child = child->mParent) {
    LayerRecord* c = RecordOf(child);
    LayerRecord* p = RecordOf(child->mParent);
    if (!c || !p) break;
    Area32 a = AreaInParent32(c);
    if (part && child == node) {
      a = Area32{static_cast<int32_t>(a.mX0 + (*part)[RECT_X0]), static_cast<int32_t>(a.mY0 + (*part)[RECT_Y0]),
                 static_cast<int32_t>(a.mX0 + (*part)[RECT_X1]), static_cast<int32_t>(a.mY0 + (*part)[RECT_Y1])};
    }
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
    // The clearing runs on the workers with the blends, row by row.
    const BlendArea whole{0, 0, dirty[RECT_X0], dirty[RECT_Y0], dirty[RECT_X1] - dirty[RECT_X0] + 1,
                          dirty[RECT_Y1] - dirty[RECT_Y0] + 1};
    AddComposeStep(JOB_NONE, r, whole, nullptr, nullptr);
    start = node->mFirstChild;
  }

  for (NamedNode* c = start; c; c = c->mNext) {
    LayerRecord* cr = RecordOf(c);
    if (!cr) continue;
    if (c->mIsFolder) {
      FlushComposeBatch();
      ComposeDirtyRect(c, 1);
    }
    if (SkipChild(cr, dirty)) continue;
    if (!ClipLayerRect(r, cr)) continue;

    LayerRecord* mask = nullptr;
    if (HasMaskPath(cr)) {
      char path[256] = {};
      if (ResolveNodePath(path, cr->mMaskPath, g_LayerFolderPath, 0) < 0) {
        FlushComposeBatch();
        return -1;
      }
      NamedNode* maskNode = FindNodeByPath(g_LayerTreeRoot, path, FIND_LEAF);
      mask = RecordOf(maskNode);
      // A mask without pixels masks nothing.
      if (mask && !mask->mPixels) mask = nullptr;
      if (mask && cr->mThreshold <= 255 && (mask->mWidth != cr->mWidth || mask->mHeight != cr->mHeight)) {
        ReportErrorAtLineF(ERR_MASK_SIZE, 1, c->mName ? c->mName : "", cr->mWidth, cr->mHeight,
                           maskNode->mName ? maskNode->mName : "", mask->mWidth, mask->mHeight);
        FlushComposeBatch();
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
    if (!masked) mask = nullptr;
    bool alone = ReadsDestination(r, cr, mask);
    if (alone || (masked && s_Batch.mMasked)) FlushComposeBatch();
    if (masked) BuildMaskWeights(cr->mThreshold, cr->mVagueness, cr->mOpacity);
    AddComposeStep(code, r, g_BlendArea, cr, mask);
    if (masked) s_Batch.mMasked = true;
    if (alone) {
      s_Batch.mAlone = true;
      FlushComposeBatch();
    }
  }
  FlushComposeBatch();
  return 0;
}

int32_t ComposeWindow(WindowRecord* window) {
  if (!window || !window->mVisible || !window->mRootLayer) return g_Ending;
  LayerRecord* root = RecordOf(window->mRootLayer);
  if (!root || !root->mVisible) return g_Ending;
  if (window->mIndex == 0 && g_GpuLayerDrawing && g_GpuFullRedraw) {
    g_GpuFullRedraw = 0;
    g_GpuRedrawPending = 0;
    MarkLayerWhollyDirty(root);
    if (g_LayerTreeRoot) ApplyPendingLayerState(g_LayerTreeRoot->mFirstChild);
    CallSlot(g_LayerKindOps.mDrawGpuScene, -1);
  } else if (window->mIndex == 0 && g_GpuLayerDrawing && g_GpuRedrawPending && g_OffscreenLayer) {
    // Only what the changed GPU layers covered, before and after, is drawn,
    // read back and composed again.
    g_GpuRedrawPending = 0;
    const LayerRect part = g_GpuRedrawRect;
    if (CallSlot(g_LayerKindOps.mDrawGpuScenePart, false, part)) {
      PropagateDirtyPart(g_OffscreenLayer, &part);
    } else {
      MarkLayerWhollyDirty(root);
    }
  }
  window->mPictureShown = 1;
  if (root->mChanged && ComposeDirtyRect(window->mRootLayer, 0) < 0) return -1;
  return g_Ending;
}

}  // namespace orv
