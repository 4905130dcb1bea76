// The compositor and the worker pool: dirty-rectangle propagation, occlusion
// by an opaque layer, clearing, clipping, masks, and the same picture for any
// number of workers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <vector>

#include "common/engine_state.h"
#include "layers/blend.h"
#include "layers/compositor.h"
#include "layers/kernels.h"
#include "layers/layer_record.h"
#include "layers/workers.h"
#include "runtime/errors.h"
#include "runtime/tree.h"
#include "shell/window.h"

namespace orv {
namespace {

LayerRecord* Rec(NamedNode* n) { return static_cast<LayerRecord*>(n->mPayload); }

uint32_t PixelOf(NamedNode* n, int64_t x, int64_t y) {
  uint32_t p;
  std::memcpy(&p, Rec(n)->mPixels + (y * Rec(n)->mWidth + x) * 4, 4);
  return p;
}

void Fill(NamedNode* n, uint32_t colour) {
  LayerRecord* r = Rec(n);
  for (int64_t i = 0; i < int64_t{r->mWidth} * r->mHeight; ++i) std::memcpy(r->mPixels + i * 4, &colour, 4);
}

// One layer blended over g_BlendArea on its own, a whole row per kernel
// call: what the batched row jobs must give.
void BlendLayerAlone(LayerRecord* dest, const LayerRecord* src, const LayerRecord* mask) {
  const BlendArea& a = g_BlendArea;
  const size_t bytes = static_cast<size_t>(a.mWidth) * 4;
  for (int64_t r = 0; r < a.mHeight; ++r) {
    uint8_t* d = dest->mPixels + ((a.mDestY + r) * dest->mWidth + a.mDestX) * 4;
    const uint8_t* s = src->mPixels + ((a.mSourceY + r) * src->mWidth + a.mSourceX) * 4;
    if (mask != nullptr) {
      const uint8_t* m = mask->mPixels + ((a.mSourceY + r) * mask->mWidth + a.mSourceX) * 4;
      MaskKernel kernel = src->mHasAlpha ? PickBlendByMaskAlpha(src->mBlendMode)
                                         : PickBlendByMask(src->mBlendMode, src->mOpacity);
      kernel(d, s, m, src->mThreshold, src->mVagueness, bytes);
    } else {
      RowOpacityKernel kernel = src->mHasAlpha ? PickBlendByAlpha(src->mBlendMode, src->mOpacity)
                                               : PickBlendByOpacity(src->mBlendMode, src->mOpacity);
      kernel(d, s, src->mOpacity, bytes);
    }
  }
}

class CompositorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBlendTables();
    g_LayerTreeRoot = new NamedNode();
    AttachNewLayerRecord(g_LayerTreeRoot);
    Rec(g_LayerTreeRoot)->mWidth = 640;
    Rec(g_LayerTreeRoot)->mHeight = 480;
    std::strcpy(g_LayerFolderPath, "W0");
    mScreen = MakeLayer("W0", 1, true, 64, 48, 0, 0);
    mWindow.mVisible = 1;
    mWindow.mRootLayer = mScreen;
  }
  // Stops the pool and frees the trees.
  void TearDown() override { ResetEngineForTest(); }

  NamedNode* MakeLayer(const char* path, int64_t key, bool folder, int32_t w, int32_t h, int64_t x, int64_t y) {
    NamedNode* n = CreateNamedNode(g_LayerTreeRoot, path, key, folder ? 1 : 0);
    LayerRecord* r = AttachNewLayerRecord(n);
    r->mWidth = w;
    r->mHeight = h;
    r->mX = x;
    r->mY = y;
    r->mPixels = ReallocPixelBuffer(nullptr, w, h, nullptr);
    return n;
  }
  // Marks the whole screen layer for composition.
  void MarkScreenDirty() {
    LayerRecord* s = Rec(mScreen);
    s->mDirty = 1;
    s->mDirtyUnions = 1;
    s->mChanged = 1;
    s->mDirtyRect = {0, 0, s->mWidth - 1, s->mHeight - 1};
  }
  std::vector<uint8_t> ScreenBytes() {
    LayerRecord* s = Rec(mScreen);
    return std::vector<uint8_t>(s->mPixels, s->mPixels + PixelBufferBytes(s->mWidth, s->mHeight));
  }

  NamedNode* mScreen = nullptr;
  WindowRecord mWindow;
};

TEST_F(CompositorTest, PropagationMarksEveryEnclosingGroup) {
  NamedNode* group = MakeLayer("W0/g", 1, true, 50, 40, 10, 10);
  NamedNode* inside = MakeLayer("W0/g/a", 1, false, 20, 20, 40, 30);  // reaches past the group's edges
  NamedNode* outside = MakeLayer("W0/g/b", 2, false, 5, 5, 200, 5);   // wholly outside the group

  PropagateDirtyRect(inside);
  EXPECT_EQ(Rec(group)->mDirtyRect, (LayerRect{40, 30, 59, 49}));
  EXPECT_EQ(Rec(group)->mDirtyUnions, 1);
  EXPECT_EQ(Rec(group)->mDirty, 1);
  EXPECT_EQ(Rec(group)->mChanged, 1);
  EXPECT_EQ(Rec(mScreen)->mDirtyRect, (LayerRect{10, 10, 59, 49}));
  EXPECT_EQ(Rec(g_LayerTreeRoot)->mDirtyRect, (LayerRect{0, 0, 63, 47}));

  // A layer wholly outside its group marks nothing there, but the group is
  // still marked in its own parent.
  Rec(mScreen)->mDirtyUnions = 0;
  Rec(mScreen)->mDirty = 0;
  Rec(group)->mDirtyRect = {1, 1, 1, 1};
  PropagateDirtyRect(outside);
  EXPECT_EQ(Rec(group)->mDirtyRect, (LayerRect{1, 1, 1, 1}));
  EXPECT_EQ(Rec(mScreen)->mDirtyRect, (LayerRect{10, 10, 59, 49}));
  EXPECT_EQ(Rec(mScreen)->mDirtyUnions, 1);

  // A move marks the old and the new area.
  NamedNode* mover = MakeLayer("W0/m", 5, false, 4, 4, 2, 3);
  Rec(mScreen)->mDirtyUnions = 0;
  PropagateDirtyRect(mover);
  Rec(mover)->mX = 30;
  Rec(mover)->mY = 20;
  PropagateDirtyRect(mover);
  EXPECT_EQ(Rec(mScreen)->mDirtyRect, (LayerRect{2, 3, 33, 23}));

  // Unions counted while the rectangle is not in use start it afresh.
  Rec(mScreen)->mDirty = 0;
  PropagateDirtyRect(mover);
  EXPECT_EQ(Rec(mScreen)->mDirtyRect, (LayerRect{30, 20, 33, 23}));
  EXPECT_EQ(Rec(mScreen)->mDirtyUnions, 2);
}

TEST_F(CompositorTest, GrowDirtyRectUpUnitesOwnAreas) {
  NamedNode* group = MakeLayer("W0/g", 1, true, 8, 6, 3, 4);
  Rec(group)->mDirtyUnions = 1;
  Rec(group)->mDirtyRect = {0, 0, 1, 1};
  GrowDirtyRectUp(group);
  EXPECT_EQ(Rec(group)->mDirtyRect, (LayerRect{0, 0, 10, 9}));
  EXPECT_EQ(Rec(group)->mDirtyUnions, 2);
  EXPECT_EQ(Rec(mScreen)->mDirtyRect, (LayerRect{0, 0, 63, 47}));
  EXPECT_EQ(Rec(mScreen)->mDirty, 1);
  EXPECT_EQ(Rec(mScreen)->mChanged, 1);
}

TEST_F(CompositorTest, OpaqueCoveringLayerHidesWhatLiesBelow) {
  // Below: a layer whose mask path cannot even be resolved (a space in a
  // path), so any look at it would fail the composition.
  NamedNode* below = MakeLayer("W0/below", 1, false, 64, 48, 0, 0);
  std::strcpy(Rec(below)->mMaskPath, ":W0/bad name");
  Rec(below)->mThreshold = 100;
  NamedNode* cover = MakeLayer("W0/cover", 2, false, 70, 50, -3, -1);
  Fill(cover, 0xFF102030);
  NamedNode* top = MakeLayer("W0/top", 3, false, 10, 10, 5, 5);
  Fill(top, 0x00FFFFFF);  // alpha 0: adds nothing
  Rec(top)->mHasAlpha = 1;
  MarkScreenDirty();
  ASSERT_EQ(ComposeWindow(&mWindow), 0);
  EXPECT_TRUE(GetErrorReportLog().empty());
  EXPECT_EQ(PixelOf(mScreen, 0, 0), 0xFF102030u);
  EXPECT_EQ(PixelOf(mScreen, 63, 47), 0xFF102030u);
  EXPECT_EQ(mWindow.mPictureShown, 1);
  EXPECT_EQ(Rec(mScreen)->mHasAlpha, 1);

  // Without the cover the lower layer is reached and its mask path fails.
  Rec(cover)->mHasAlpha = 1;
  MarkScreenDirty();
  EXPECT_EQ(ComposeWindow(&mWindow), -1);
}

TEST_F(CompositorTest, WithoutCoverTheDirtyRectIsClearedAndTheRestUntouched) {
  Fill(mScreen, 0xABABABAB);
  NamedNode* half = MakeLayer("W0/half", 1, false, 64, 48, 0, 0);
  Fill(half, 0x80402010);
  Rec(half)->mOpacity = 128;  // lerp at 128 onto the cleared area
  LayerRecord* s = Rec(mScreen);
  s->mDirty = 1;
  s->mDirtyUnions = 1;
  s->mChanged = 1;
  s->mDirtyRect = {10, 5, 20, 9};
  ASSERT_EQ(ComposeWindow(&mWindow), 0);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      bool in = x >= 10 && x <= 20 && y >= 5 && y <= 9;
      // Cleared to 0, then 0 + s at opacity 128 (set 3: (0 + s + 1) >> 1).
      ASSERT_EQ(PixelOf(mScreen, x, y), in ? 0x40201008u : 0xABABABABu) << x << "," << y;
    }
  }
  EXPECT_EQ(s->mPresentRect, (LayerRect{0, 0, 20, 9}));  // united with the record's zero rectangle
}

TEST_F(CompositorTest, DirtyRectClampedAndLayersClippedOnAllSides) {
  Fill(mScreen, 0x11111111);
  NamedNode* big = MakeLayer("W0/big", 1, false, 100, 100, -20, -30);
  LayerRecord* b = Rec(big);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      uint32_t p = 0xFF000000u | static_cast<uint32_t>(y << 8 | x);
      std::memcpy(b->mPixels + (y * 100 + x) * 4, &p, 4);
    }
  LayerRecord* s = Rec(mScreen);
  s->mDirty = 1;
  s->mDirtyUnions = 1;
  s->mChanged = 1;
  s->mFullRedraw = 1;
  s->mDirtyRect = {-5, 40, 500, 900};  // clamps to (0, 40, 63, 47)
  ASSERT_EQ(ComposeWindow(&mWindow), 0);
  EXPECT_EQ(s->mDirtyRect, (LayerRect{0, 40, 63, 47}));
  EXPECT_EQ(s->mPresentRect, (LayerRect{0, 0, 63, 47}));
  EXPECT_EQ(s->mFullRedraw, 0);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(PixelOf(mScreen, x, y), y >= 40 ? 0xFF000000u | static_cast<uint32_t>((y + 30) << 8 | (x + 20)) : 0x11111111u);
}

// Reference mask weights (hard edge, then soft ramp), applied by the normal
// mask kernel: d - (w x (d - s) >> 8) on B, G, R.
TEST_F(CompositorTest, MasksWithHardAndSoftEdges) {
  NamedNode* bg = MakeLayer("W0/bg", 1, false, 64, 48, 0, 0);
  Fill(bg, 0xFF000000);
  NamedNode* layer = MakeLayer("W0/fg", 2, false, 4, 1, 0, 0);
  Fill(layer, 0xFFC8C8C8);  // 200
  NamedNode* mask = MakeLayer("W0/rule", 3, false, 4, 1, 0, 0);
  Rec(mask)->mVisible = 0;
  const uint8_t maskBytes[4] = {0, 140, 191, 192};
  for (int i = 0; i < 4; ++i) Rec(mask)->mPixels[i * 4] = maskBytes[i];
  LayerRecord* f = Rec(layer);
  std::strcpy(f->mMaskPath, "rule");

  auto composeRow = [&](int16_t t, int16_t v, int16_t o) {
    f->mThreshold = t;
    f->mVagueness = v;
    f->mOpacity = o;
    MarkScreenDirty();
    EXPECT_EQ(ComposeWindow(&mWindow), 0);
    std::vector<int> row;
    for (int x = 0; x < 4; ++x) row.push_back(static_cast<int>(PixelOf(mScreen, x, 0) & 0xFF));
    return row;
  };
  // Hard edge, threshold 64: bytes of 192 and up are drawn.
  EXPECT_EQ(composeRow(64, 256, 256), (std::vector<int>{0, 0, 0, 200}));
  // At opacity 128 the weight is 128: 0 - (128 x -200 >> 8) = 100.
  EXPECT_EQ(composeRow(64, 256, 128), (std::vector<int>{0, 0, 0, 100}));
  // Soft ramp t = 100, v = 8: w = 4i - 524 + 1, capped at 256; bytes 0 and 131
  // or less stay; 140 gets 37 (0 - floor(-7400 / 256) = 29); 191 gets 241
  // (189); 192 gets 245 (192).
  EXPECT_EQ(composeRow(100, 8, 256), (std::vector<int>{0, 29, 189, 192}));
  // Vagueness 0 weighs every byte t + 1 = 101: 0 - floor(-20200 / 256) = 79.
  EXPECT_EQ(composeRow(100, 0, 256), (std::vector<int>{79, 79, 79, 79}));
  // Threshold 0 skips the layer; 256 draws it without the mask.
  EXPECT_EQ(composeRow(0, 8, 256), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(composeRow(256, 8, 256), (std::vector<int>{200, 200, 200, 200}));
}

TEST_F(CompositorTest, MaskOfAnotherSizeFailsAndAMissingMaskIsIgnored) {
  NamedNode* layer = MakeLayer("W0/fg", 2, false, 4, 2, 0, 0);
  Fill(layer, 0xFFC8C8C8);
  NamedNode* mask = MakeLayer("W0/rule", 3, false, 5, 2, 0, 0);
  Rec(mask)->mVisible = 0;
  LayerRecord* f = Rec(layer);
  f->mThreshold = 100;
  std::strcpy(f->mMaskPath, "rule");
  MarkScreenDirty();
  EXPECT_EQ(ComposeWindow(&mWindow), -1);
  ASSERT_EQ(GetErrorReportLog().size(), 1u);
  EXPECT_EQ(GetErrorReportLog()[0].mCode, 100310u);
  EXPECT_EQ(GetErrorReportLog()[0].mEnd, 1);

  ClearErrorReportLog();
  std::strcpy(f->mMaskPath, "nothing");
  MarkScreenDirty();
  EXPECT_EQ(ComposeWindow(&mWindow), g_Ending.load());
  EXPECT_EQ(PixelOf(mScreen, 3, 1), 0xFFC8C8C8u);
}

TEST_F(CompositorTest, LayersWithoutPixelsOrSizeAreSkipped) {
  NamedNode* bg = MakeLayer("W0/bg", 1, false, 64, 48, 0, 0);
  Fill(bg, 0xFF445566);
  NamedNode* none = MakeLayer("W0/none", 2, false, 64, 48, 0, 0);
  FreePixelBuffer(Rec(none)->mPixels);
  Rec(none)->mPixels = nullptr;
  NamedNode* flat = MakeLayer("W0/flat", 3, false, 8, 8, 0, 0);
  Rec(flat)->mWidth = 0;
  NamedNode* gpu = MakeLayer("W0/gpu", 4, false, 64, 48, 0, 0);
  Rec(gpu)->mGpuKind = GPU_KIND_TILES;
  NamedNode* group = MakeLayer("W0/g", 5, true, 0, 10, 0, 0);  // a group of width 0
  Rec(group)->mDirty = 1;
  Rec(group)->mDirtyRect = {0, 0, 5, 5};
  MakeLayer("W0/g/in", 1, false, 4, 4, 0, 0);
  MarkScreenDirty();
  ASSERT_EQ(ComposeWindow(&mWindow), 0);
  EXPECT_EQ(PixelOf(mScreen, 10, 10), 0xFF445566u);
  EXPECT_EQ(PixelOf(mScreen, 0, 0), 0xFF445566u);

  // A screen layer of no size composes nothing.
  Rec(mScreen)->mWidth = 0;
  MarkScreenDirty();
  EXPECT_EQ(ComposeDirtyRect(mScreen, 0), 0);
}

TEST_F(CompositorTest, HiddenWindowsAndUnchangedRootsAreLeftAlone) {
  NamedNode* bg = MakeLayer("W0/bg", 1, false, 64, 48, 0, 0);
  Fill(bg, 0xFF445566);
  MarkScreenDirty();
  mWindow.mVisible = 0;
  EXPECT_EQ(ComposeWindow(&mWindow), 0);
  EXPECT_EQ(mWindow.mPictureShown, 0);
  EXPECT_EQ(PixelOf(mScreen, 1, 1), 0u);
  mWindow.mVisible = 1;
  Rec(mScreen)->mChanged = 0;
  EXPECT_EQ(ComposeWindow(&mWindow), 0);
  EXPECT_EQ(mWindow.mPictureShown, 1);
  EXPECT_EQ(PixelOf(mScreen, 1, 1), 0u);
  g_Ending = 1;
  Rec(mScreen)->mChanged = 1;
  EXPECT_EQ(ComposeWindow(&mWindow), 1);
  EXPECT_EQ(PixelOf(mScreen, 1, 1), 0xFF445566u);
}

// A scene with every kind of blend, composed inline and on 1 to 4 workers.
TEST_F(CompositorTest, SamePictureForAnyNumberOfWorkers) {
  // A screen whose dirty area is too large to be composed on this thread
  // alone.
  LayerRecord* screen = Rec(mScreen);
  FreePixelBuffer(screen->mPixels);
  screen->mWidth = 192;
  screen->mHeight = 144;
  screen->mPixels = ReallocPixelBuffer(nullptr, 192, 144, nullptr);
  std::mt19937 rng(2024);
  NamedNode* group = MakeLayer("W0/grp", 7, true, 40, 30, 11, 7);
  NamedNode* rule = MakeLayer("W0/rule", 99, false, 33, 21, 0, 0);
  Rec(rule)->mVisible = 0;
  for (int i = 0; i < 12; ++i) {
    std::string name = (i % 4 == 3 ? "W0/grp/l" : "W0/l") + std::to_string(i);
    int32_t w = i % 3 == 0 ? 33 : 10 + static_cast<int32_t>(rng() % 60);
    int32_t h = i % 3 == 0 ? 21 : 5 + static_cast<int32_t>(rng() % 50);
    NamedNode* n = MakeLayer(name.c_str(), i, false, w, h, static_cast<int>(rng() % 80) - 20, static_cast<int>(rng() % 60) - 15);
    LayerRecord* r = Rec(n);
    for (size_t k = 0; k < PixelBufferBytes(w, h) - 4 * static_cast<size_t>(w) - 4; ++k) r->mPixels[k] = static_cast<uint8_t>(rng());
    r->mBlendMode = static_cast<uint8_t>(i == 5 ? 200 : rng() % 19);
    r->mHasAlpha = static_cast<uint8_t>(rng() % 2);
    r->mOpacity = static_cast<int16_t>(i % 2 ? 256 : rng() % 257);
    if (i % 3 == 0) {
      std::strcpy(r->mMaskPath, ":W0/rule");
      r->mThreshold = static_cast<int16_t>(rng() % 256);
      r->mVagueness = static_cast<int16_t>(i == 6 ? 256 : rng() % 64);
    }
  }
  for (size_t k = 0; k < 33u * 21 * 4; ++k) Rec(rule)->mPixels[k] = static_cast<uint8_t>(rng());
  Fill(mScreen, 0x5A5A5A5A);

  auto compose = [&]() {
    Fill(mScreen, 0x5A5A5A5A);
    Rec(group)->mDirty = 1;
    Rec(group)->mDirtyRect = {0, 0, 39, 29};
    Fill(group, 0);
    MarkScreenDirty();
    Rec(mScreen)->mDirtyRect = {3, 2, 180, 130};
    EXPECT_EQ(ComposeWindow(&mWindow), 0);
    return ScreenBytes();
  };
  static_assert(178 * 129 > COMPOSE_INLINE_PIXELS);
  std::vector<uint8_t> inline1 = compose();
  g_WorkerCount = 3;
  std::vector<uint8_t> inline3 = compose();
  EXPECT_EQ(inline3, inline1);
  for (int8_t n = 1; n <= 4; ++n) {
    StopPixelWorkers();
    g_Ending = 0;
    g_WorkerCount = n;
    StartPixelWorkers();
    EXPECT_EQ(PixelWorkerCount(), n);
    EXPECT_EQ(compose(), inline1) << static_cast<int>(n) << " workers";
  }
}

// The compositor gathers the blends of a destination and runs them row by
// row, in pieces; the picture must be the one that blending each layer over
// the whole area in turn gives: two masks with different weights, a record
// that shows itself inside itself (it reads the rows it writes), clearing
// without cover, rows wider than the pieces.
TEST_F(CompositorTest, RowByRowBlendsMatchOneLayerAtATime) {
  constexpr int32_t W = 1100, H = 24;
  LayerRecord* screen = Rec(mScreen);
  FreePixelBuffer(screen->mPixels);
  screen->mWidth = W;
  screen->mHeight = H;
  screen->mPixels = ReallocPixelBuffer(nullptr, W, H, nullptr);
  std::mt19937 rng(77);
  auto randomise = [&](NamedNode* n) {
    LayerRecord* r = Rec(n);
    for (int64_t k = 0; k < int64_t{r->mWidth} * r->mHeight * 4; ++k) r->mPixels[k] = static_cast<uint8_t>(rng());
  };
  NamedNode* ruleA = MakeLayer("W0/ruleA", 90, false, 1030, 20, 0, 0);
  NamedNode* ruleB = MakeLayer("W0/ruleB", 91, false, 1040, 16, 0, 0);
  for (NamedNode* n : {ruleA, ruleB}) {
    randomise(n);
    Rec(n)->mVisible = 0;
  }
  struct LayerSetup {
    int32_t mW, mH;
    int64_t mX, mY;
    uint8_t mMode, mAlpha;
    int16_t mOpacity, mThreshold, mVagueness;
    const char* mMask;
  };
  const LayerSetup setups[] = {
      {1150, 30, -5, -3, BLEND_NORMAL, 1, 256, 256, 0, ""},
      {1030, 20, 20, 10, BLEND_NORMAL, 0, 200, 100, 256, "ruleA"},
      {300, 15, 10, 8, BLEND_MULTIPLY, 1, 180, 256, 0, ""},
      {1040, 16, 2, 5, BLEND_NORMAL, 1, 256, 120, 40, "ruleB"},
      {1040, 16, 62, 1, BLEND_SCREEN, 0, 256, 200, 10, "ruleB"},
  };
  std::vector<NamedNode*> layers;
  for (size_t i = 0; i < std::size(setups); ++i) {
    const LayerSetup& sp = setups[i];
    NamedNode* n = MakeLayer(("W0/l" + std::to_string(i)).c_str(), static_cast<int64_t>(i), false, sp.mW, sp.mH,
                             sp.mX, sp.mY);
    randomise(n);
    LayerRecord* r = Rec(n);
    r->mBlendMode = sp.mMode;
    r->mHasAlpha = sp.mAlpha;
    r->mOpacity = sp.mOpacity;
    r->mThreshold = sp.mThreshold;
    r->mVagueness = sp.mVagueness;
    std::strcpy(r->mMaskPath, sp.mMask);
    layers.push_back(n);
  }
  // The screen's own record, shown again on top at (3, 2).
  Rec(mScreen)->mX = 3;
  Rec(mScreen)->mY = 2;
  NamedNode* self = CreateNamedNode(g_LayerTreeRoot, "W0/self", 50, 0);
  ShareLayerRecord(self, Rec(mScreen));
  layers.push_back(self);
  const LayerRect dirty = {1, 2, W - 3, H - 2};

  std::mt19937 fill(5);
  std::vector<uint8_t> start(PixelBufferBytes(W, H));
  for (uint8_t& b : start) b = static_cast<uint8_t>(fill());
  auto reset = [&]() {
    std::memcpy(Rec(mScreen)->mPixels, start.data(), start.size());
    MarkScreenDirty();
    Rec(mScreen)->mDirtyRect = dirty;
  };

  reset();
  ASSERT_EQ(ComposeWindow(&mWindow), 0);
  std::vector<uint8_t> got = ScreenBytes();

  reset();
  screen->mHasAlpha = 1;
  for (int64_t y = dirty[RECT_Y0]; y <= dirty[RECT_Y1]; ++y)
    std::memset(screen->mPixels + (y * W + dirty[RECT_X0]) * 4, 0,
                static_cast<size_t>(dirty[RECT_X1] - dirty[RECT_X0] + 1) * 4);
  for (NamedNode* n : layers) {
    LayerRecord* r = Rec(n);
    ASSERT_TRUE(ClipLayerRect(screen, r));
    const bool masked = r->mMaskPath[0] != 0 && r->mThreshold < 256;
    const LayerRecord* mask = nullptr;
    if (masked) {
      mask = Rec(std::strcmp(r->mMaskPath, "ruleA") == 0 ? ruleA : ruleB);
      BuildMaskWeights(r->mThreshold, r->mVagueness, r->mOpacity);
    }
    BlendLayerAlone(screen, r, mask);
  }
  EXPECT_EQ(got, ScreenBytes());
}

// A small change (a 16x16 layer moved over an opaque picture) is blended on
// the frame thread, with the workers left asleep, into the picture that
// blending each layer in turn gives; a large one goes to the workers.
TEST_F(CompositorTest, SmallDirtyRectComposesOnTheFrameThreadAndALargeOneOnTheWorkers) {
  std::mt19937 rng(16);
  auto randomise = [&](NamedNode* n) {
    LayerRecord* r = Rec(n);
    for (int64_t k = 0; k < int64_t{r->mWidth} * r->mHeight * 4; ++k) r->mPixels[k] = static_cast<uint8_t>(rng());
  };
  LayerRecord* screen = Rec(mScreen);
  FreePixelBuffer(screen->mPixels);
  screen->mWidth = 200;
  screen->mHeight = 150;
  screen->mPixels = ReallocPixelBuffer(nullptr, 200, 150, nullptr);
  NamedNode* bg = MakeLayer("W0/bg", 1, false, 200, 150, 0, 0);
  NamedNode* dot = MakeLayer("W0/dot", 2, false, 16, 16, 40, 30);
  randomise(bg);
  randomise(dot);
  Rec(dot)->mHasAlpha = 1;
  Rec(dot)->mOpacity = 200;
  g_WorkerCount = 3;
  StartPixelWorkers();

  struct Case {
    const char* mName;
    LayerRect mDirty;
    bool mOnWorkers;
  };
  const Case cases[] = {
      {"the dot's old and new places", {38, 29, 57, 46}, false},
      {"a corner of the dot only", {50, 40, 70, 60}, false},
      {"the whole screen", {0, 0, 199, 149}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    Fill(mScreen, 0x5A5A5A5A);
    for (int i = 0; i < PixelWorkerCount(); ++i) g_WorkerJobs[i].mCode = JOB_NONE;
    MarkScreenDirty();
    screen->mDirtyRect = c.mDirty;
    ASSERT_EQ(ComposeWindow(&mWindow), 0);
    const std::vector<uint8_t> got = ScreenBytes();
    for (int i = 0; i < PixelWorkerCount(); ++i)
      EXPECT_EQ(g_WorkerJobs[i].mCode, c.mOnWorkers ? JOB_COMPOSE_ROWS : JOB_NONE) << "worker " << i;

    Fill(mScreen, 0x5A5A5A5A);
    for (NamedNode* n : {bg, dot}) {
      if (ClipLayerRect(screen, Rec(n))) BlendLayerAlone(screen, Rec(n), nullptr);
    }
    EXPECT_EQ(got, ScreenBytes());
  }
}

TEST(WorkerPool, BandsSplitTheRowsEvenly) {
  const int32_t want[] = {0, 1, 2, 3, 5};
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(BandStartRow(i, 4, 5), want[i]);
  EXPECT_EQ(BandStartRow(0, 1, 1080), 0);
  EXPECT_EQ(BandStartRow(1, 1, 1080), 1080);
}

// The poster sleeps until every worker has done its band: post after post,
// with as many bands as workers or fewer, each band runs exactly once before
// the post returns.
TEST(WorkerPool, EveryPostRunsEachBandOnceBeforeItReturns) {
  constexpr int32_t WORKERS = 4;
  constexpr int32_t POSTS = 2000;
  ResetEngineForTest();
  g_WorkerCount = WORKERS;
  StartPixelWorkers();
  std::atomic<int32_t> runs[WORKERS] = {};
  auto band = [](void* context, int32_t first, int32_t) {
    static_cast<std::atomic<int32_t>*>(context)[first].fetch_add(1, std::memory_order_relaxed);
  };
  for (int32_t post = 0; post < POSTS; ++post) {
    const int32_t bands = 1 + post % WORKERS;
    WorkerJob jobs[WORKERS];
    for (int32_t i = 0; i < bands; ++i) {
      jobs[i].mCode = JOB_BANDS;
      jobs[i].mFirstRow = i;
      jobs[i].mEndRow = i + 1;
      jobs[i].mBandRoutine = band;
      jobs[i].mBandContext = runs;
    }
    PostWorkerJobs(std::span<const WorkerJob>(jobs, static_cast<size_t>(bands)));
    for (int32_t i = 0; i < WORKERS; ++i) {
      ASSERT_EQ(runs[i].load(), i < bands ? 1 : 0) << "post " << post << ", band " << i;
      runs[i] = 0;
    }
  }
  ResetEngineForTest();
}

TEST(WorkerPool, WorkersWokenAfterTheEndRunNothingAndNeverHang) {
  InitBlendTables();
  LayerRecord dst, src;
  uint8_t dstPixels[16 * 4 * 5] = {}, srcPixels[16 * 4 * 5];
  std::memset(srcPixels, 0x77, sizeof srcPixels);
  dst.mWidth = src.mWidth = 16;
  dst.mHeight = src.mHeight = 4;
  dst.mPixels = dstPixels;
  src.mPixels = srcPixels;
  ComposeStep step;
  step.mCode = JOB_COMPOSE_OPACITY;
  step.mWidth = 16;
  step.mHeight = 4;
  step.mSourceLayer = &src;
  WorkerJob jobs[2];
  for (int i = 0; i < 2; ++i) {
    jobs[i].mCode = JOB_COMPOSE_ROWS;
    jobs[i].mFirstRow = BandStartRow(i, 2, 4);
    jobs[i].mEndRow = BandStartRow(i + 1, 2, 4);
    jobs[i].mDestLayer = &dst;
    jobs[i].mSteps = &step;
    jobs[i].mStepCount = 1;
  }
  g_WorkerCount = 2;
  StartPixelWorkers();
  g_Ending = 1;
  PostWorkerJobs(jobs);
  PostWorkerJobs(jobs);
  for (uint8_t b : dstPixels) ASSERT_EQ(b, 0);
  ResetEngineForTest();
  g_WorkerCount = 2;
  StartPixelWorkers();
  PostWorkerJobs(jobs);
  for (size_t i = 0; i < 16 * 4 * 4; ++i) ASSERT_EQ(dstPixels[i], 0x77);
  StopPixelWorkers();
  EXPECT_EQ(g_Ending.load(), 1);
  ResetEngineForTest();
}

}  // namespace
}  // namespace orv
