// GPU layer drawing on the software rasteriser: the device start with its
// fall-backs and reset, texture tiles, the draw modes and effect passes
// against the formulas they stand for, and the GPU paste and capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "display/gpu_device.h"
#include "display/gpu_draw.h"
#include "display/gpu_paste.h"
#include "display/textures.h"
#include "layers/compositor.h"
#include "layers/layer_record.h"
#include "platform/gpu.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "runtime/errors.h"
#include "runtime/tree.h"
#include "shell/display_mode.h"
#include "shell/window.h"

namespace orv {
namespace {

constexpr int32_t W = 16;  // game size
constexpr int32_t H = 8;

LayerRecord* Rec(NamedNode* n) { return RecordOf(n); }

uint32_t PixelOf(const LayerRecord* r, int32_t x, int32_t y) {
  return LoadU32(r->mPixels + (static_cast<size_t>(y) * r->mWidth + x) * 4);
}

void SetPixel(LayerRecord* r, int32_t x, int32_t y, uint32_t argb) {
  StoreU32(r->mPixels + (static_cast<size_t>(y) * r->mWidth + x) * 4, argb);
}

std::vector<std::string> BoxTexts() {
  std::vector<std::string> texts;
  for (const MessageBoxRequest& r : PlatformRecordedMessageBoxes()) texts.push_back(r.mText);
  return texts;
}

bool HasBox(const char* utf8) {
  const std::string& want = SjisText(utf8);
  for (const std::string& t : BoxTexts())
    if (t == want) return true;
  return false;
}

// A main window of W x H with its screen folder "W0", an offscreen layer of
// the game size and GPU layer drawing on.
class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_LayerTreeRoot = new NamedNode();
    AttachNewLayerRecord(g_LayerTreeRoot);
    Rec(g_LayerTreeRoot)->mWidth = W;
    Rec(g_LayerTreeRoot)->mHeight = H;
    Rec(g_LayerTreeRoot)->mPixels = ReallocPixelBuffer(nullptr, W, H, nullptr);
    std::strcpy(g_LayerFolderPath, "W0");
    mScreen = MakeLayer("W0", 1, true, W, H);
    mWindow.mIndex = 0;
    mWindow.mVisible = 1;
    mWindow.mGameWidth = W;
    mWindow.mGameHeight = H;
    mWindow.mRootLayer = mScreen;
    g_WindowRecords[0] = &mWindow;
    mOffscreen = MakeLayer("W0/off", 1000, false, W, H);
    g_OffscreenLayer = mOffscreen;
    g_GpuLayerDrawing = 1;
    // Point sampling: each pixel shows exactly one texel.
    g_SamplerMagFilter = 0;
    g_SamplerMinFilter = 0;
  }
  void TearDown() override {
    ReleaseRenderTextures();
    ReleaseDirect3D();
    ResetEngineForTest();
  }

  void Start() {
    ASSERT_EQ(StartDirect3D(), 0);
    ASSERT_TRUE(g_Direct3D.mDevice);
  }

  NamedNode* MakeLayer(const char* path, int64_t key, bool folder, int32_t w, int32_t h) {
    NamedNode* n = CreateNamedNode(g_LayerTreeRoot, path, key, folder ? 1 : 0);
    LayerRecord* r = AttachNewLayerRecord(n);
    r->mWidth = w;
    r->mHeight = h;
    r->mPixels = ReallocPixelBuffer(nullptr, w, h, nullptr);
    return n;
  }

  // A tiled layer filled by fill(x, y) (0xAARRGGBB).
  NamedNode* MakeTiled(const char* path, int64_t key, int32_t w, int32_t h,
                       const std::function<uint32_t(int32_t, int32_t)>& fill) {
    NamedNode* n = MakeLayer(path, key, false, w, h);
    LayerRecord* r = Rec(n);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) SetPixel(r, x, y, fill(x, y));
    r->mGpuKind = GPU_KIND_TILES;
    EXPECT_EQ(PasteSprite(r, 512, 256), 0);
    // The upload's centre is in pixels but read in hundredths: no rotation
    // is asked for here, so it does not matter.
    return n;
  }

  LayerRecord* Offscreen() { return Rec(mOffscreen); }

  NamedNode* mScreen = nullptr;
  NamedNode* mOffscreen = nullptr;
  WindowRecord mWindow;
};

// ---- device ----

TEST_F(GpuTest, StartMakesTheDeviceAndItsResourcesAndReleaseTakesThemAll) {
  Start();
  EXPECT_EQ(g_RenderWidth, W);
  EXPECT_EQ(g_RenderHeight, H);
  EXPECT_NE(g_Direct3D.mGetSS, nullptr);
  EXPECT_NE(g_Direct3D.mRender, nullptr);
  EXPECT_NE(g_Direct3D.mBackBuffer, nullptr);
  EXPECT_NE(g_Direct3D.mWhiteTexture, nullptr);
  EXPECT_NE(g_Direct3D.mBlackTexture, nullptr);
  EXPECT_TRUE(g_Direct3D.mEffect && g_Direct3D.mTechnique && g_Direct3D.mVertexLayout && g_Direct3D.mReadBack);
  EXPECT_GE(g_MaxTextureWidth, 2048);
  EXPECT_TRUE(BoxTexts().empty());
  ReleaseRenderTextures();
  ReleaseDirect3D();
  EXPECT_FALSE(g_Direct3D.mDevice || g_Direct3D.mObject || g_Direct3D.mEffect || g_Direct3D.mReadBack);
  EXPECT_EQ(g_Direct3D.mGetSS, nullptr);
  EXPECT_EQ(g_Direct3D.mWhiteTexture, nullptr);
  EXPECT_FALSE(PlatformGpuHasDevice());
}

// The offscreen start makes the context and the device's objects on another
// thread; the device takes them, and its programs (the effect's passes
// among them) are linked on the thread that draws, at their first draw. A
// context made ahead that no device took goes with the release.
TEST_F(GpuTest, ADeviceMadeAheadOnAnotherThreadIsTakenAndDraws) {
  const int64_t before = PlatformGpuObjectsCreated();
  Start();
  const int64_t ownDevice = PlatformGpuObjectsCreated() - before;
  ReleaseRenderTextures();
  ReleaseDirect3D();
  std::thread([] { PlatformGpuBuildDeviceAhead(); }).join();
  ReleaseDirect3D();
  std::thread([] { PlatformGpuBuildDeviceAhead(); }).join();
  const int64_t ahead = PlatformGpuObjectsCreated();
  Start();
  EXPECT_LT(PlatformGpuObjectsCreated() - ahead, ownDevice);
  NamedNode* other = MakeTiled("W0/s", 5, W, H, [](int32_t, int32_t) { return 0xFF0000FFu; });
  Rec(other)->mVisible = 0;
  NamedNode* layer = MakeTiled("W0/a", 10, W, H, [](int32_t, int32_t) { return 0xFFFF0000u; });
  ASSERT_EQ(DrawGpuScene(), 0);
  EXPECT_EQ(PixelOf(Offscreen(), 4, 4), 0xFFFF0000u);
  std::strcpy(Rec(layer)->mFadeLayerPath, "s");
  Rec(layer)->mFade = 64;
  ASSERT_EQ(DrawGpuScene(), 0);
  const uint32_t p = PixelOf(Offscreen(), 4, 4);
  EXPECT_NEAR(static_cast<int>((p >> 16) & 255), 191, 1);
  EXPECT_NEAR(static_cast<int>(p & 255), 64, 1);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(GpuTest, EachCreationStepThatFailsGivesItsResultAndBox) {
  struct Case {
    GpuCall call;
    int32_t nth, count;
    int32_t result;
    const char* box;
  };
  const Case cases[] = {
      {GPU_CALL_OPEN, 1, 1, 1, "[DX]オブジェクトを生成できませんでした。"},
      {GPU_CALL_CREATE_DEVICE, 1, 3, 1, "[Direct3D初期化エラー]Direct3Dの初期化に失敗しました。"},
      {GPU_CALL_BACK_BUFFER, 1, 1, 1, "バックバッファサーフェス取得に失敗しました。"},
      {GPU_CALL_READ_BACK, 1, 1, 1, "オフスクリーンサーフェスを生成できませんでした。"},
      {GPU_CALL_CREATE_TEXTURE, 1, 1, -1, "Render テクスチャを生成できませんでした。"},
      {GPU_CALL_CREATE_TEXTURE, 2, 1, -1, "GetSS テクスチャを生成できませんでした。"},
      {GPU_CALL_CREATE_TEXTURE, 3, 1, 0, "WHITETEXBUF ERROR."},
      {GPU_CALL_CREATE_TEXTURE, 4, 1, 0, "BLACKTEXBUF ERROR."},
      {GPU_CALL_VERTEX_LAYOUT, 1, 1, 0, "CreateVertexDeclaration エラー."},
      {GPU_CALL_CREATE_EFFECT, 1, 1, 1, "[エラー] Shader Init Error."},
      {GPU_CALL_FIND_TECHNIQUE, 1, 1, 1, "指定されたテクニック名が見つかりませんでした。"},
      {GPU_CALL_SET_TECHNIQUE, 1, 1, 1, "指定されたテクニックが設定できませんでした。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    PlatformGpuClearTestSeams();
    const size_t boxes = BoxTexts().size();
    PlatformGpuFailCallForTest(c.call, c.nth, c.count);
    EXPECT_EQ(StartDirect3D(), c.result);
    ASSERT_EQ(BoxTexts().size(), boxes + 1);
    EXPECT_EQ(BoxTexts().back(), SjisText(c.box));
    // A fatal result leaves nothing to release twice.
    if (c.result == -1) {
      EXPECT_FALSE(g_Direct3D.mDevice || g_Direct3D.mObject || PlatformGpuHasDevice());
    }
    ReleaseRenderTextures();
    ReleaseDirect3D();
    g_CapsCheckPending = 1;
  }
}

TEST_F(GpuTest, DeviceAttemptsSkipHardwareProcessingWhenTheSettingsSaySo) {
  PlatformGpuFailCallForTest(GPU_CALL_CREATE_DEVICE, 1, 2);
  EXPECT_EQ(StartDirect3D(), 0);  // the third attempt succeeds
  EXPECT_EQ(PlatformGpuCallCountForTest(GPU_CALL_CREATE_DEVICE), 3);
  ReleaseRenderTextures();
  ReleaseDirect3D();
  g_NoHardwareVertexProcessing = 1;
  PlatformGpuFailCallForTest(GPU_CALL_CREATE_DEVICE, 1, 2);
  EXPECT_EQ(StartDirect3D(), 1);  // two attempts, both failing
  EXPECT_EQ(PlatformGpuCallCountForTest(GPU_CALL_CREATE_DEVICE), 2);
}

TEST_F(GpuTest, CapsAreCheckedOnceAndTheMaximumTextureSizeStays) {
  PlatformGpuSetShaderLevelForTest(14);
  EXPECT_EQ(StartDirect3D(), 1);
  ASSERT_EQ(PlatformRecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(PlatformRecordedMessageBoxes()[0].mCaption, SjisText("環境チェック"));
  const int32_t maxWidth = g_MaxTextureWidth;
  ReleaseRenderTextures();
  ReleaseDirect3D();
  // The second start does not read the caps again.
  g_MaxTextureWidth = 1024;
  EXPECT_EQ(StartDirect3D(), 0);
  EXPECT_EQ(g_MaxTextureWidth, 1024);
  EXPECT_GE(maxWidth, 2048);
  EXPECT_EQ(PlatformRecordedMessageBoxes().size(), 1u);
}

TEST_F(GpuTest, ARenderTargetFailureDuringAResetFallsBackToTheCpu) {
  Start();
  PlatformGpuFailCallForTest(GPU_CALL_CREATE_TEXTURE, 2);  // GetSS
  PlatformGpuForceResetForTest();
  EXPECT_EQ(DrawGpuScene(), 0);
  EXPECT_EQ(g_GpuLayerDrawing, 0);
  EXPECT_EQ(g_Ending, 0);
  EXPECT_TRUE(HasBox("GPU描画が出来ませんでした。CPU描画に移行します。"));
  EXPECT_FALSE(PlatformGpuHasDevice());
}

TEST_F(GpuTest, AResetReuploadsLayersFromTheirCurrentPixels) {
  Start();
  NamedNode* layer = MakeTiled("W0/a", 10, W, H, [](int32_t, int32_t) { return 0xFFFF0000u; });
  // Pixels changed after the upload reach the tiles only through a reset.
  LayerRecord* r = Rec(layer);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) SetPixel(r, x, y, 0xFF0000FFu);
  EXPECT_EQ(DrawGpuScene(), 0);
  EXPECT_EQ(PixelOf(Offscreen(), 3, 3), 0xFFFF0000u);
  void* before = r->mTextures[0];
  PlatformGpuForceResetForTest();
  EXPECT_EQ(DrawGpuScene(), 0);
  EXPECT_EQ(g_GpuLayerDrawing, 1);
  EXPECT_NE(r->mTextures[0], nullptr);
  (void)before;
  EXPECT_EQ(PixelOf(Offscreen(), 3, 3), 0xFF0000FFu);
  // A requested reset does the same and is consumed by the scene.
  g_DeviceResetRequested = 1;
  EXPECT_EQ(DrawGpuScene(), 0);
  EXPECT_EQ(g_DeviceResetRequested, 0);
  EXPECT_EQ(PixelOf(Offscreen(), 3, 3), 0xFF0000FFu);
}

#ifndef NDEBUG
// A debug build names the call behind every GL error. The call is made
// through the device's own function lookup, so no GL header is needed here.
TEST_F(GpuTest, DebugBuildsNameTheCallOfAGlError) {
  Start();
  using BindTexture = void (*)(uint32_t target, uint32_t texture);
  auto bind = reinterpret_cast<BindTexture>(PlatformGpuGetProcAddress("glBindTexture"));
  ASSERT_NE(bind, nullptr);
  testing::internal::CaptureStderr();
  {
    GpuUse use;
    bind(0x0DE1 /* 2D textures */, 0x7FFFFFF0u);  // a name never made: refused by a core context
  }
  EXPECT_EQ(DrawGpuScene(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("orvane: GL error"), std::string::npos) << err;
  EXPECT_NE(err.find("glBindTexture"), std::string::npos) << err;
}
#endif

TEST_F(GpuTest, TilesOfAnEarlierDeviceNeverTouchTheCurrentOne) {
  Start();
  // A layer outside the main window's tree keeps its tiles over a reset.
  NamedNode* outside = CreateNamedNode(g_LayerTreeRoot, "elsewhere", 5, 0);
  LayerRecord* o = AttachNewLayerRecord(outside);
  o->mWidth = W;
  o->mHeight = H;
  o->mPixels = ReallocPixelBuffer(nullptr, W, H, nullptr);
  ASSERT_EQ(PasteSprite(o, 0, 0), 0);
  PlatformGpuForceResetForTest();
  ASSERT_EQ(DrawGpuScene(), 0);
  ASSERT_NE(o->mTextures[0], nullptr);
  EXPECT_EQ(PlatformGpuTextureName(LayerTile(o, 0)), 0u);
  // Its release leaves the new device's textures alone.
  MakeTiled("W0/a", 10, W, H, [](int32_t, int32_t) { return 0xFF00FF00u; });
  ReleaseLayerTextures(o);
  ASSERT_EQ(DrawGpuScene(), 0);
  EXPECT_EQ(PixelOf(Offscreen(), 2, 2), 0xFF00FF00u);
}

TEST_F(GpuTest, WithoutAnOffscreenLayerNothingIsDrawnAndAResetWaits) {
  Start();
  g_OffscreenLayer = nullptr;
  g_DeviceResetRequested = 1;
  EXPECT_EQ(DrawGpuScene(), 0);
  EXPECT_EQ(g_DeviceResetRequested, 1);
  EXPECT_EQ(PlatformGpuCallCountForTest(GPU_CALL_DRAW), 0);
}

TEST_F(GpuTest, AnOffscreenLayerOfAnotherSizeShowsTheSizeBoxAndReceivesNothing) {
  Start();
  MakeTiled("W0/a", 10, W, H, [](int32_t, int32_t) { return 0xFFFFFFFFu; });
  LayerRecord* off = Offscreen();
  off->mWidth = W / 2;
  EXPECT_EQ(DrawGpuScene(), 0);
  ASSERT_EQ(BoxTexts().size(), 1u);
  EXPECT_NE(BoxTexts()[0].find(SjisText("(8, 8) --- (16, 8)")), std::string::npos);
  EXPECT_EQ(PixelOf(off, 0, 0), 0u);
}

// ---- tiles ----

TEST_F(GpuTest, TilesArePowersOfTwoWithinTheCaps) {
  Start();
  struct Case {
    int32_t w, h, capW, capH, deviceMax;
    std::vector<int32_t> columns, rows;
  };
  const Case cases[] = {
      {600, 400, 512, 256, 2048, {512, 128}, {256, 256}},
      {16, 1, 0, 0, 2048, {16}, {16}},
      {17, 20, 0, 0, 2048, {32}, {32}},
      {5000, 3, 0, 0, 2048, {2048, 2048, 1024}, {16}},
      {5000, 3, 0, 0, 8192, {8192}, {16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    g_MaxTextureWidth = g_MaxTextureHeight = c.deviceMax;
    LayerRecord layer;
    layer.mWidth = c.w;
    layer.mHeight = c.h;
    ASSERT_EQ(PasteSprite(&layer, c.capW, c.capH), 0);
    EXPECT_EQ(std::vector<int32_t>(layer.mTileWidths, layer.mTileWidths + layer.mTileColumns), c.columns);
    EXPECT_EQ(std::vector<int32_t>(layer.mTileHeights, layer.mTileHeights + layer.mTileRows), c.rows);
    for (size_t i = 0; i < c.columns.size() * c.rows.size(); ++i) EXPECT_NE(layer.mTextures[i], nullptr);
    // The centre is stored in pixels, as the upload always did.
    EXPECT_EQ(layer.mDrawValues[0], c.w / 2);
    EXPECT_EQ(layer.mTileWidthCap, c.capW);
    ReleaseLayerTextures(&layer);
  }
}

TEST_F(GpuTest, GridsBeyondTheirLimitsAreRefused) {
  Start();
  LayerRecord layer;
  // 31 columns of 16 succeed; the 32nd column is refused even though it
  // would complete the width.
  layer.mWidth = 31 * 16;
  layer.mHeight = 16;
  EXPECT_EQ(PasteSprite(&layer, 16, 16), 0);
  EXPECT_EQ(layer.mTileColumns, 31);
  layer.mWidth = 31 * 16 + 1;
  EXPECT_EQ(PasteSprite(&layer, 16, 16), -1);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"TXNUM Overflow Error."});
  layer.mWidth = 16;
  layer.mHeight = 32 * 16;
  EXPECT_EQ(PasteSprite(&layer, 16, 16), -1);
  EXPECT_EQ(BoxTexts().back(), "TYNUM Overflow Error. SX = 16, SY = 512, mRest = 0");
  // 31 x 9 tiles are more than the grid holds: refused without a box.
  layer.mWidth = 31 * 16;
  layer.mHeight = 9 * 16;
  EXPECT_EQ(PasteSprite(&layer, 16, 16), -1);
  EXPECT_EQ(BoxTexts().size(), 2u);
  EXPECT_EQ(layer.mTextures[0], nullptr);
}

TEST_F(GpuTest, SixteenBitTilesAreDitheredOrRounded) {
  std::vector<uint8_t> flat(8 * 8 * 4, 128);
  std::vector<uint16_t> out(64);
  QuantizeTile4(flat.data(), 8, 8, false, out.data());
  for (uint16_t word : out) EXPECT_EQ(word, 0x8888);
  QuantizeTile4(flat.data(), 8, 8, true, out.data());
  // 128 lies at 7.53 steps: the pattern mixes 7 and 8 in about that ratio.
  int32_t sum = 0;
  for (uint16_t word : out) {
    const int32_t blue = word & 15;
    EXPECT_TRUE(blue == 7 || blue == 8);
    sum += blue;
  }
  EXPECT_NEAR(sum / 64.0, 128 * 15 / 255.0, 0.1);
  // The ends stay exact.
  std::vector<uint8_t> ends = {0, 0, 0, 0, 255, 255, 255, 255};
  std::vector<uint16_t> two(2);
  QuantizeTile4(ends.data(), 2, 1, true, two.data());
  EXPECT_EQ(two[0], 0x0000);
  EXPECT_EQ(two[1], 0xFFFF);

  // A 16-bit layer draws within one 4-bit step.
  g_Use16BitTextures = 1;
  g_TextureFormat = D3DFMT_A4R4G4B4;
  Start();
  MakeTiled("W0/a", 10, W, H, [](int32_t x, int32_t) { return 0xFF000000u | (x * 16u) << 16 | 0x80u; });
  EXPECT_EQ(DrawGpuScene(), 0);
  for (int32_t x = 0; x < W; ++x) {
    const uint32_t p = PixelOf(Offscreen(), x, 2);
    EXPECT_NEAR(static_cast<int>((p >> 16) & 255), x * 16, 17);
    EXPECT_NEAR(static_cast<int>(p & 255), 0x80, 17);
  }
}

// ---- draw modes ----

struct Rgba {
  double c[4];  // b, g, r, a in 0..1
};

Rgba ToRgba(uint32_t p) {
  return Rgba{{(p & 255) / 255.0, ((p >> 8) & 255) / 255.0, ((p >> 16) & 255) / 255.0, (p >> 24) / 255.0}};
}

// What each draw mode's states compute for texel t over an opaque
// destination d with the opacity byte a. The colour follows the mode's
// blend; the alpha stays full, as the picture under it covers everything.
Rgba ModeReference(int32_t mode, const Rgba& t, const Rgba& d, double a) {
  Rgba out{};
  const double ta = t.c[3];
  auto clamp = [](double v) { return std::clamp(v, 0.0, 1.0); };
  for (int i = 0; i < 4; ++i) {
    const double dc = d.c[i];
    double s, sa;
    switch (mode) {
      case 0:
        sa = ta * a;
        s = i == 3 ? sa : t.c[i];
        out.c[i] = s * sa + dc * (1 - sa);
        break;
      case 1:
        sa = ta * a;
        s = i == 3 ? sa : t.c[i];
        out.c[i] = clamp(dc + s * sa);
        break;
      case 2:
        sa = ta * a;
        s = t.c[i] * a;
        out.c[i] = clamp(dc - s * sa);
        break;
      case 3: {
        const double ca = ta * a;
        s = i == 3 ? ca : t.c[i] * a * ca + (1 - ca);
        out.c[i] = dc * s;
        break;
      }
      case 5: {
        const double ca = ta * a;
        s = i == 3 ? ca : t.c[i] * a * ca;
        out.c[i] = clamp(s * (1 - dc) + dc);
        break;
      }
      case 6:
        out.c[i] = std::max(t.c[i] * a, dc);
        break;
      case 7: {
        const double ca = ta * a;
        s = i == 3 ? ca : t.c[i] * a * ca + (1 - ca);
        out.c[i] = std::min(s, dc);
        break;
      }
      case 9:
        s = t.c[i] * a;
        out.c[i] = clamp(s * (1 - dc) + dc * (1 - s));
        break;
    }
  }
  out.c[3] = 1;
  return out;
}

TEST_F(GpuTest, EveryDrawModeMatchesItsFormulaWithinOne) {
  Start();
  std::mt19937 rng(7);
  std::vector<uint32_t> bg(W * H), fg(W * H);
  for (uint32_t& p : bg) p = rng() | 0xFF000000u;
  for (uint32_t& p : fg) p = rng();
  MakeTiled("W0/bg", 10, W, H, [&](int32_t x, int32_t y) { return bg[y * W + x]; });
  NamedNode* top = MakeTiled("W0/fg", 20, W, H, [&](int32_t x, int32_t y) { return fg[y * W + x]; });
  for (int32_t mode : {0, 1, 2, 3, 5, 6, 7, 9}) {
    for (int32_t opacity : {256, 100}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " opacity " + std::to_string(opacity));
      Rec(top)->mBlendMode = static_cast<uint8_t>(mode);
      Rec(top)->mOpacity = static_cast<int16_t>(opacity);
      ASSERT_EQ(DrawGpuScene(), 0);
      const double a = std::min(opacity, 255) / 255.0;
      int32_t worst = 0;
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
          const Rgba want = ModeReference(mode, ToRgba(fg[y * W + x]), ToRgba(bg[y * W + x]), a);
          const uint32_t got = PixelOf(Offscreen(), x, y);
          for (int i = 0; i < 4; ++i) {
            const int32_t g = (got >> (8 * i)) & 255;
            worst = std::max(worst, std::abs(g - static_cast<int32_t>(std::lround(want.c[i] * 255))));
          }
        }
      }
      EXPECT_LE(worst, 1);
    }
  }
}

TEST_F(GpuTest, ModesWithoutStatesKeepThoseOfThePreviousLayerWithOpaqueBlack) {
  Start();
  MakeTiled("W0/bg", 10, W, H, [](int32_t, int32_t) { return 0xFF404040u; });
  NamedNode* first = MakeTiled("W0/b", 20, W, H, [](int32_t, int32_t) { return 0x80102030u; });
  NamedNode* second = MakeTiled("W0/c", 30, W, H, [](int32_t, int32_t) { return 0x80204060u; });
  Rec(first)->mBlendMode = 1;  // add: colour T, alpha T.a x D.a
  Rec(second)->mBlendMode = 1;
  ASSERT_EQ(DrawGpuScene(), 0);
  const uint32_t bothAdd = PixelOf(Offscreen(), 5, 5);
  // Mode 4 draws with the add states; its vertex colour is opaque black,
  // which the add states read only as alpha 1, like an opacity of 255.
  Rec(second)->mBlendMode = 4;
  ASSERT_EQ(DrawGpuScene(), 0);
  EXPECT_EQ(PixelOf(Offscreen(), 5, 5), bothAdd);
  // After subtract (colour T x D), the black vertex colour takes nothing away.
  Rec(first)->mBlendMode = 2;
  Rec(first)->mOpacity = 0;
  ASSERT_EQ(DrawGpuScene(), 0);
  const uint32_t p = PixelOf(Offscreen(), 5, 5);
  EXPECT_EQ(p & 0xFFFFFFu, 0x404040u);
  // Over the opaque background the picture stays opaque.
  EXPECT_EQ(p >> 24, 255u);
}

TEST_F(GpuTest, TheMaskPassFollowsItsFormulaAndVaguenessZeroIgnoresTheMask) {
  Start();
  // Mask red runs 0..255 across the width.
  NamedNode* maskNode = MakeTiled("W0/m", 5, W, H, [](int32_t x, int32_t) { return 0xFF000000u | (x * 17u) << 16; });
  Rec(maskNode)->mVisible = 0;
  NamedNode* layer = MakeTiled("W0/a", 10, W, H, [](int32_t, int32_t) { return 0xFFC08040u; });
  LayerRecord* r = Rec(layer);
  std::strcpy(r->mMaskPath, "m");
  r->mThreshold = 128;
  r->mVagueness = 3;
  r->mOpacity = 200;
  ASSERT_EQ(DrawGpuScene(), 0);
  for (int32_t x = 0; x < W; ++x) {
    const double m = x * 17 / 255.0;
    const double fade = 128 * (256.0 / 3 + 128) / 65536;
    const double alpha = (200 / 256.0) * std::clamp((fade - m / 2) * 3, 0.0, 1.0);
    const uint32_t p = PixelOf(Offscreen(), x, 1);
    // Mode 0 over a clear target: the layer's own colour (as exact as the
    // target's 8 bits weighed by a faint alpha allow), with the alpha that
    // the pass leaves.
    EXPECT_NEAR(static_cast<int>(p >> 24), 255 * alpha, 1) << x;
    EXPECT_NEAR(((p >> 16) & 255) * (p >> 24) / 255.0, 0xC0 * alpha, 1) << x;
  }
  // Vagueness 0: the mask is ignored and the fixed states draw the layer.
  r->mVagueness = 0;
  r->mOpacity = 256;
  ASSERT_EQ(DrawGpuScene(), 0);
  EXPECT_EQ(PixelOf(Offscreen(), 0, 1), 0xFFC08040u);
  EXPECT_EQ(PixelOf(Offscreen(), W - 1, 1), 0xFFC08040u);
}

TEST_F(GpuTest, TheFadePassMixesTheSecondLayer) {
  Start();
  NamedNode* other = MakeTiled("W0/s", 5, W, H, [](int32_t, int32_t) { return 0xFF0000FFu; });
  Rec(other)->mVisible = 0;
  NamedNode* layer = MakeTiled("W0/a", 10, W, H, [](int32_t, int32_t) { return 0xFFFF0000u; });
  std::strcpy(Rec(layer)->mFadeLayerPath, "s");
  Rec(layer)->mFade = 64;
  ASSERT_EQ(DrawGpuScene(), 0);
  const uint32_t p = PixelOf(Offscreen(), 4, 4);
  EXPECT_NEAR(static_cast<int>((p >> 16) & 255), 191, 1);
  EXPECT_NEAR(static_cast<int>(p & 255), 64, 1);
  EXPECT_EQ(p >> 24, 255u);
  // An unresolvable path ends the walk for this frame.
  std::memset(Rec(layer)->mFadeLayerPath, 'x', LAYER_TEXT_BYTES - 1);
  EXPECT_EQ(DrawLayerTreeGpu(mScreen), -1);
}

TEST_F(GpuTest, QuadsStartHalfAPixelEarlyAndRotateAsRowVectors) {
  Start();
  NamedNode* layer = MakeTiled("W0/a", 10, 4, 4, [](int32_t, int32_t) { return 0xFFFFFFFFu; });
  LayerRecord* r = Rec(layer);
  ASSERT_EQ(DrawLayerTiles(r, nullptr, nullptr, 1, 0), 0);
  const TileVertex* v = PlatformGpuLastQuadForTest();
  // One 16 x 16 tile: (left, bottom), (right, bottom), (left, top), (right,
  // top), each coordinate moved by a quarter of its edge's fraction.
  EXPECT_FLOAT_EQ(v[0].mX, -0.5f);
  EXPECT_FLOAT_EQ(v[0].mY, 15.5f);
  EXPECT_FLOAT_EQ(v[3].mX, 15.5f);
  EXPECT_FLOAT_EQ(v[3].mY, -0.5f);
  EXPECT_FLOAT_EQ(v[0].mUv[0][0], -0.125f / 16);
  EXPECT_FLOAT_EQ(v[0].mUv[0][1], 1 + 0.125f / 16);
  EXPECT_FLOAT_EQ(v[3].mUv[0][0], 1 + 0.125f / 16);
  EXPECT_FLOAT_EQ(v[3].mUv[0][1], -0.125f / 16);
  EXPECT_EQ(v[0].mDiffuse, 0xFFFFFFFFu);
  // 90 degrees in the picture plane about (1.5, 1.5) (hundredths of a
  // pixel): the row-vector roll sends (x, y) to (-y, x) about the centre.
  r->mDrawValues[0] = 150;
  r->mDrawValues[1] = 150;
  r->mRotation[2] = 9000;
  ASSERT_EQ(DrawLayerTiles(r, nullptr, nullptr, 1, 0), 0);
  EXPECT_NEAR(v[2].mX, 1.5f + 2.0f, 1e-4);  // (-2, -2) from the centre -> (2, -2)
  EXPECT_NEAR(v[2].mY, 1.5f - 2.0f, 1e-4);
  // Yaw (about y) first in the angles, last in the product: 180 degrees
  // about y mirrors x about the centre.
  r->mRotation[2] = 0;
  r->mRotation[0] = 18000;
  ASSERT_EQ(DrawLayerTiles(r, nullptr, nullptr, 1, 0), 0);
  EXPECT_NEAR(v[2].mX, 3.5f, 1e-4);
  EXPECT_NEAR(v[2].mY, -0.5f, 1e-4);
}

// ---- paste and capture ----

TEST_F(GpuTest, CaptureReadsBackAGameSizePicture) {
  Start();
  NamedNode* target = MakeLayer("W0/t", 50, false, 3, 3);
  Rec(target)->mVisible = 0;
  // Nothing drawn: a transparent picture of the game size.
  EXPECT_EQ(GpuCaptureLayer(nullptr, target), 0);
  EXPECT_EQ(Rec(target)->mWidth, W);
  EXPECT_EQ(Rec(target)->mHeight, H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) EXPECT_EQ(PixelOf(Rec(target), x, y), 0u);
  // A half-size layer at (2, 2) lands there, transparent around it.
  NamedNode* source = MakeTiled("W0/a", 10, 8, 4, [](int32_t, int32_t) { return 0xFF00FF00u; });
  Rec(source)->mX100 = 200;
  Rec(source)->mY100 = 200;
  Rec(source)->mScaleX = Rec(source)->mScaleY = 5000;
  EXPECT_EQ(GpuCaptureLayer(source, target), 0);
  EXPECT_EQ(PixelOf(Rec(target), 1, 1), 0u);
  EXPECT_EQ(PixelOf(Rec(target), 2, 2), 0xFF00FF00u);
  EXPECT_EQ(PixelOf(Rec(target), 5, 3), 0xFF00FF00u);
  EXPECT_EQ(PixelOf(Rec(target), 6, 2), 0u);
  EXPECT_EQ(PixelOf(Rec(target), 2, 4), 0u);
}

TEST_F(GpuTest, CaptureBeyondTheWidthLimitLeavesTheTargetAlone) {
  Start();
  NamedNode* target = MakeLayer("W0/t", 50, false, 3, 3);
  PixelBuffer* before = Rec(target)->mPixels;
  mWindow.mGameWidth = 8193;
  EXPECT_EQ(GpuCaptureLayer(nullptr, target), 0);
  EXPECT_EQ(Rec(target)->mPixels, before);
  EXPECT_EQ(Rec(target)->mWidth, 3);
  EXPECT_TRUE(HasBox("ＣＧサイズが大きすぎます。X=8193, Y=8"));
  ASSERT_FALSE(GetErrorReportLog().empty());
  EXPECT_EQ(GetErrorReportLog().back().mCode, 100010u);
  // Without a target nothing happens.
  EXPECT_EQ(GpuCaptureLayer(nullptr, nullptr), 0);
}

TEST_F(GpuTest, PasteRefillsTheTargetsTilesOnly) {
  Start();
  NamedNode* source = MakeLayer("W0/s", 5, false, W, H);
  Rec(source)->mVisible = 0;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) SetPixel(Rec(source), x, y, 0xFF0000FFu);
  // A target without tiles is left alone.
  NamedNode* plain = MakeLayer("W0/p", 6, false, W, H);
  EXPECT_EQ(GpuPasteLayer(source, plain), 0);
  EXPECT_EQ(Rec(plain)->mTextures[0], nullptr);
  NamedNode* target = MakeTiled("W0/t", 10, W, H, [](int32_t, int32_t) { return 0xFFFF0000u; });
  Rec(target)->mDrawValues[0] = 123;
  EXPECT_EQ(GpuPasteLayer(source, target), 0);
  EXPECT_EQ(Rec(target)->mDrawValues[0], 123);
  EXPECT_EQ(PixelOf(Rec(target), 0, 0), 0xFFFF0000u);  // CPU pixels stay
  ASSERT_EQ(DrawGpuScene(), 0);
  EXPECT_EQ(PixelOf(Offscreen(), 4, 4), 0xFF0000FFu);
  // A smaller source pads with transparent pixels.
  NamedNode* small = MakeLayer("W0/q", 7, false, 4, 2);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) SetPixel(Rec(small), x, y, 0xFF00FF00u);
  EXPECT_EQ(GpuPasteLayer(small, target), 0);
  ASSERT_EQ(DrawGpuScene(), 0);
  EXPECT_EQ(PixelOf(Offscreen(), 3, 1), 0xFF00FF00u);
  EXPECT_EQ(PixelOf(Offscreen(), 4, 1), 0u);
  EXPECT_EQ(PixelOf(Offscreen(), 0, 2), 0u);
}

TEST_F(GpuTest, AChangedLayerIsDrawnAgainOnlyWhereItWasAndIsAsTheWholeFrameWouldBe) {
  Start();
  MakeTiled("W0/a", 10, W, H, [](int32_t x, int32_t y) { return 0xFF000000u | static_cast<uint32_t>(x * 16 + y); });
  NamedNode* b = MakeTiled("W0/b", 20, 2, 2, [](int32_t x, int32_t y) { return 0x80FF0000u | static_cast<uint32_t>(x + y); });
  NamedNode* cpu = MakeLayer("W0/c", 30, false, 2, 2);
  ASSERT_EQ(Rec(b)->mTileWidths[0], 16);
  ASSERT_EQ(Rec(b)->mTileHeights[0], 16);
  Rec(b)->mX100 = 100;
  Rec(b)->mY100 = 100;
  Rec(b)->mScaleX = 2500;
  Rec(b)->mScaleY = 2500;
  g_GpuFullRedraw = 1;
  ASSERT_EQ(ComposeWindow(&mWindow), 0);
  EXPECT_EQ(g_GpuRedrawPending, 0);

  // A CPU layer never drew on the GPU: its change leaves the GPU frame alone.
  NoteGpuLayerChange(Rec(cpu));
  EXPECT_EQ(g_GpuRedrawPending, 0);

  // b (its tile shown at a quarter: 4 x 4 pixels) moves a pixel right: its
  // old and new places, a pixel more around them, and nothing else are
  // drawn and read back.
  Rec(b)->mX100 = 200;
  NoteGpuLayerChange(Rec(b));
  ASSERT_EQ(g_GpuRedrawPending, 1);
  const LayerRect part = g_GpuRedrawRect;
  EXPECT_EQ(part, (LayerRect{0, 0, 7, 6}));
  constexpr uint32_t UNTOUCHED = 0x12345678u;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) SetPixel(Offscreen(), x, y, UNTOUCHED);
  Rec(mScreen)->mChanged = 0;
  Rec(mScreen)->mDirtyUnions = 0;
  const int32_t drawsBefore = PlatformGpuCallCountForTest(GPU_CALL_DRAW);
  ASSERT_EQ(ComposeWindow(&mWindow), 0);
  EXPECT_GT(PlatformGpuCallCountForTest(GPU_CALL_DRAW), drawsBefore);
  EXPECT_EQ(g_GpuRedrawPending, 0);
  std::vector<uint32_t> partly(static_cast<size_t>(W) * H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) partly[static_cast<size_t>(y) * W + x] = PixelOf(Offscreen(), x, y);

  ASSERT_EQ(DrawGpuScene(), 0);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const bool inside = x >= part[RECT_X0] && x <= part[RECT_X1] && y >= part[RECT_Y0] && y <= part[RECT_Y1];
      EXPECT_EQ(partly[static_cast<size_t>(y) * W + x], inside ? PixelOf(Offscreen(), x, y) : UNTOUCHED) << x << "," << y;
    }
  }
}

TEST_F(GpuTest, FramesMakeNoGlObjectsOnceTilesExist) {
  Start();
  MakeTiled("W0/a", 10, W, H, [](int32_t, int32_t) { return 0xFFFFFFFFu; });
  ASSERT_EQ(DrawGpuScene(), 0);
  const int64_t made = PlatformGpuObjectsCreated();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(DrawGpuScene(), 0);
  EXPECT_EQ(PlatformGpuObjectsCreated(), made);
}

// The variable that forces GPU drawing works in test runs only: a player's
// environment with ORVANE_TEST=0 leaves the drawing to the engine's choice.
TEST(GpuLayersVariable, ForcesDrawingOnlyInATestRun) {
  const std::string saved = std::getenv("ORVANE_TEST") ? std::getenv("ORVANE_TEST") : "";
  setenv("ORVANE_GPU_LAYERS", "1", 1);
  const struct {
    const char* mTest;
    bool mForced;
  } cases[] = {{"1", true}, {"0", false}, {"", false}, {nullptr, false}};
  for (const auto& c : cases) {
    if (c.mTest) {
      setenv("ORVANE_TEST", c.mTest, 1);
    } else {
      unsetenv("ORVANE_TEST");
    }
    EXPECT_EQ(GpuLayerDrawingForced(), c.mForced) << (c.mTest ? c.mTest : "(unset)");
  }
  unsetenv("ORVANE_GPU_LAYERS");
  setenv("ORVANE_TEST", saved.c_str(), 1);
}

}  // namespace
}  // namespace orv
