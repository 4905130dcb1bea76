// The GPU device and what lives as long as it: the back buffer, the two
// render-target textures, the read-back surface, the white and black
// textures, the vertex layout and the effect; its start (at the end of
// start-up, or at its first need when start-up leaves it for later), its
// reset (which reloads every GPU layer of the main window) and its release.
#include "display/gpu_device.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/engine_state.h"
#include "common/screen_state.h"
#include "common/window_records.h"
#include "display/display_seams.h"
#include "display/emote.h"
#include "display/textures.h"
#include "layers/image_decode.h"
#include "layers/layer_record.h"
#include "platform/text.h"
#include "runtime/errors.h"
#include "runtime/slot_call.h"

namespace orv {

namespace {

struct GpuDeviceState {
  uint8_t mGpuLayerDrawing = 0;
  uint8_t mGpuPresent = 0;
  uint8_t mPresentFilter = 0;
  uint8_t mNoHardwareVertexProcessing = 0;
  uint8_t mUse16BitTextures = 0;
  uint8_t mDitherTextures = 1;
  int32_t mTextureFormat = D3DFMT_A8R8G8B8;
  int32_t mSamplerMagFilter = 1;
  int32_t mSamplerMinFilter = 1;
  int32_t mSamplerMipFilter = 0;
  int32_t mSurfaceFormat = D3DFMT_A8R8G8B8;
  int32_t mRenderWidth = 0;
  int32_t mRenderHeight = 0;
  int32_t mMaxTextureWidth = 256;
  int32_t mMaxTextureHeight = 256;
  uint8_t mCapsCheckPending = 1;
  uint8_t mGpuFullRedraw = 0;
  uint8_t mForceGpuLayerDrawing = 0;
  Direct3DState mDirect3D;
};
GpuDeviceState s_device;

}  // namespace

uint8_t& g_GpuLayerDrawing = s_device.mGpuLayerDrawing;
uint8_t& g_GpuPresent = s_device.mGpuPresent;
uint8_t& g_PresentFilter = s_device.mPresentFilter;
uint8_t& g_NoHardwareVertexProcessing = s_device.mNoHardwareVertexProcessing;
uint8_t& g_Use16BitTextures = s_device.mUse16BitTextures;
uint8_t& g_DitherTextures = s_device.mDitherTextures;
int32_t& g_TextureFormat = s_device.mTextureFormat;
int32_t& g_SamplerMagFilter = s_device.mSamplerMagFilter;
int32_t& g_SamplerMinFilter = s_device.mSamplerMinFilter;
int32_t& g_SamplerMipFilter = s_device.mSamplerMipFilter;
int32_t& g_SurfaceFormat = s_device.mSurfaceFormat;
int32_t& g_RenderWidth = s_device.mRenderWidth;
int32_t& g_RenderHeight = s_device.mRenderHeight;
int32_t& g_MaxTextureWidth = s_device.mMaxTextureWidth;
int32_t& g_MaxTextureHeight = s_device.mMaxTextureHeight;
uint8_t& g_CapsCheckPending = s_device.mCapsCheckPending;
uint8_t& g_GpuFullRedraw = s_device.mGpuFullRedraw;
uint8_t& g_ForceGpuLayerDrawing = s_device.mForceGpuLayerDrawing;
Direct3DState& g_Direct3D = s_device.mDirect3D;

namespace {

// The caption a box gets when the caller gives none.
constexpr const char* DEFAULT_BOX_CAPTION = "Error";

// Behaviour flags of the three device attempts: hardware, mixed and software
// vertex processing (each multithreaded, keeping the FPU state).
constexpr int32_t DEVICE_HARDWARE = 0x46;
constexpr int32_t DEVICE_MIXED = 0x86;
constexpr int32_t DEVICE_SOFTWARE = 0x26;

void ReleaseTexture(GpuTexture*& texture) {
  PlatformGpuReleaseTexture(texture);
  texture = nullptr;
}

// A texture of one colour. It is only ever sampled, with clamped
// coordinates, so one texel reads as a whole screen of them would; a screen
// of them (two, of the game size rounded up to powers of two) cost the
// device's start tens of milliseconds to allocate and clear.
GpuTexture* MakeFilledTexture(uint32_t color) {
  GpuTexture* t =
      PlatformGpuCreateTexture(1, 1, g_TextureFormat == D3DFMT_A4R4G4B4 ? GPU_FORMAT_BGRA4 : GPU_FORMAT_BGRA8);
  if (t && PlatformGpuSetRenderTarget(t)) PlatformGpuClear(color);
  return t;
}

void ReleaseDeviceAndObject() {
  PlatformGpuReleaseDevice();
  g_Direct3D.mDevice = 0;
  PlatformGpuClose();
  g_Direct3D.mObject = 0;
}

void ResetGpuDeviceState() {
  // The layers' tiles go with their records (the window records may already
  // be gone): with layer drawing off before the release, only the device's
  // own objects are released here.
  g_GpuLayerDrawing = 0;
  ReleaseRenderTextures();
  ReleaseDirect3D();
  PlatformGpuClose();
  s_device = {};
  // Atomic and defined beside EnsureGpuDevice, which takes it on the thread
  // that runs frames.
  g_PendingGpuDeviceStart = nullptr;
}
EngineResetRegistrar s_reset(&ResetGpuDeviceState);

}  // namespace

void MainGameSize(int32_t* width, int32_t* height) {
  const WindowRecord* main = g_WindowRecords[0];
  *width = main ? main->mGameWidth : g_ScreenGeometry.mGameWidth;
  *height = main ? main->mGameHeight : g_ScreenGeometry.mGameHeight;
}

bool GpuLayerDrawingForced() {
  if (g_ForceGpuLayerDrawing) return true;
  const char* gpu = std::getenv("ORVANE_GPU_LAYERS");
  return IsTestRun() && gpu && std::strcmp(gpu, "1") == 0;
}

int32_t StartDirect3D() {
  GpuUse use;
  if (CreateDirect3D() != 0) return 1;
  if (g_EmoteAvailable) {
    ResetEmoteTransforms();
    StartEmoteDriver(&PlatformGpuGetProcAddress);
  }
  if (CheckDeviceCaps() != 0) return 1;
  const int32_t r = SetUpRenderStates();
  if (r != 0) {
    ReleaseRenderTextures();
    ReleaseDeviceAndObject();
    return r;
  }
  SetUpVertexDeclaration();
  if (CreateEffectFromBlob() != 0) return 1;
  return 0;
}

int32_t ChooseAdapter() {
  CallSlot(g_DisplaySeams.mEnumerateMonitors);
  const WindowRecord* main = g_WindowRecords[0];
  // The monitor of the window's centre; the first usable one when it has no
  // size. The desktop size becomes that monitor's.
  return CallSlot(g_DisplaySeams.mFindWindowMonitor, 0, main ? main->mWindow : nullptr);
}

int32_t CreateDirect3D() {
  const int32_t adapter = ChooseAdapter();
  if (!PlatformGpuOpen()) {
    ShowMessageBox(DEFAULT_BOX_CAPTION, SjisText("[DX]オブジェクトを生成できませんでした。"));
    return -1;
  }
  g_Direct3D.mObject = 1;
  if (CreateDevice3D(adapter) != 0) return -1;
  g_Direct3D.mBackBuffer = PlatformGpuCreateBackBuffer(g_RenderWidth, g_RenderHeight);
  if (!g_Direct3D.mBackBuffer) {
    ShowMessageBox(SjisText("エラー"), SjisText("バックバッファサーフェス取得に失敗しました。"));
    return -1;
  }
  if (!PlatformGpuCreateReadBack(g_RenderWidth, g_RenderHeight)) {
    ShowMessageBox(SjisText("エラー"), SjisText("オフスクリーンサーフェスを生成できませんでした。"));
    return -1;
  }
  g_Direct3D.mReadBack = 1;
  return 0;
}

void FillPresentParameters() {
  PresentParameters& p = g_Direct3D.mPresent;
  p = PresentParameters{};
  MainGameSize(&g_RenderWidth, &g_RenderHeight);
  p.mBackBufferWidth = g_RenderWidth;
  p.mBackBufferHeight = g_RenderHeight;
  p.mBackBufferFormat = g_SurfaceFormat;
  p.mSwapEffect = 3;  // copy
  p.mWindowed = 1;
  p.mPresentationInterval = 0x80000000u;  // immediate
}

int32_t CreateDevice3D(int32_t) {
  FillPresentParameters();
  const int32_t attempts[] = {DEVICE_HARDWARE, DEVICE_MIXED, DEVICE_SOFTWARE};
  for (int32_t flags : attempts) {
    if (flags == DEVICE_HARDWARE && g_NoHardwareVertexProcessing) continue;
    if (PlatformGpuCreateDevice(flags)) {
      g_Direct3D.mDevice = 1;
      // The states every first draw starts from.
      g_Direct3D.mDrawState = GpuDrawState{};
      return 0;
    }
  }
  ShowMessageBox(DEFAULT_BOX_CAPTION, SjisText("[Direct3D初期化エラー]Direct3Dの初期化に失敗しました。"));
  PlatformGpuClose();
  g_Direct3D.mObject = 0;
  return -1;
}

int32_t CheckDeviceCaps() {
  if (!g_CapsCheckPending) return 0;
  g_CapsCheckPending = 0;
  g_MaxTextureWidth = PlatformGpuMaxTextureSize();
  g_MaxTextureHeight = g_MaxTextureWidth;
  if (PlatformGpuShaderLevel() < 20) {
    ShowMessageBox(SjisText("環境チェック"),
                   SjisText("ビデオカードにピクセルシェーダ 2.0以降 が実装されていません。\r\n"
                            "ビデオカードが推奨スペック(※DirectX9.0 に対応したAGP/PCI-E接続ビデオカード、"
                            "もしくはチップセット)を\r\n満たしていない可能性があります。\r\n\r\n"
                            "[エンジン設定.exe]を起動して頂き、ゲーム画面の描画方法の項目を【 CPU(バイリニア) 】"
                            "にセットして\r\n起動し直していただければ動作いたします。"));
    return 1;
  }
  return 0;
}

int32_t SetUpRenderStates() {
  // Culling, depth and dithering off and blending on come with the device.
  const GpuTextureFormat format = g_TextureFormat == D3DFMT_A4R4G4B4 ? GPU_FORMAT_BGRA4 : GPU_FORMAT_BGRA8;
  g_Direct3D.mRender = PlatformGpuCreateTexture(g_RenderWidth, g_RenderHeight, format);
  if (!g_Direct3D.mRender) {
    ShowMessageBox(DEFAULT_BOX_CAPTION, SjisText("Render テクスチャを生成できませんでした。"));
    return -1;
  }
  g_Direct3D.mGetSS = PlatformGpuCreateTexture(g_RenderWidth, g_RenderHeight, format);
  if (!g_Direct3D.mGetSS) {
    ShowMessageBox(DEFAULT_BOX_CAPTION, SjisText("GetSS テクスチャを生成できませんでした。"));
    return -1;
  }
  if (g_GpuLayerDrawing) {
    g_Direct3D.mWhiteTexture = MakeFilledTexture(0xFFFFFFFFu);
    if (!g_Direct3D.mWhiteTexture) ShowMessageBox("", "WHITETEXBUF ERROR.");
    g_Direct3D.mBlackTexture = MakeFilledTexture(0xFF000000u);
    if (!g_Direct3D.mBlackTexture) ShowMessageBox("", "BLACKTEXBUF ERROR.");
  }
  return 0;
}

int32_t SetUpVertexDeclaration() {
  if (!PlatformGpuCreateVertexLayout()) {
    ShowMessageBox("", SjisText("CreateVertexDeclaration エラー."));
    return 1;
  }
  g_Direct3D.mVertexLayout = 1;
  return 0;
}

int32_t CreateEffectFromBlob() {
  if (!PlatformGpuCreateEffect()) {
    ShowMessageBox("", SjisText("[エラー] Shader Init Error."));
    return -1;
  }
  g_Direct3D.mEffect = 1;
  if (!PlatformGpuFindTechnique("OV_ShaderTest1")) {
    ShowMessageBox("", SjisText("指定されたテクニック名が見つかりませんでした。"));
    return -1;
  }
  if (!PlatformGpuSetTechnique()) {
    ShowMessageBox("", SjisText("指定されたテクニックが設定できませんでした。"));
    return -1;
  }
  g_Direct3D.mTechnique = 1;
  return 0;
}

int32_t ResetDirect3D() {
  GpuUse use;
  ReleaseRenderTextures();
  ReleaseDirect3D();
  if (StartDirect3D() != 0) {
    ReleaseDirect3D();
    g_PresentFilter = 0;
    g_DisplayMode.mGdiScalingFilter = 1;
    g_GpuLayerDrawing = 0;
    g_GpuPresent = 0;
    ShowMessageBox("", SjisText("GPU描画が出来ませんでした。CPU描画に移行します。"));
    return -1;
  }
  // A failing upload ends the reload; the device itself is back.
  const WindowRecord* main = g_WindowRecords[0];
  if (main) WalkLayerTextures(main->mRootLayer, 2);
  return 0;
}

int32_t WalkLayerTextures(NamedNode* node, int32_t mode) {
  const LayerRecord* record = RecordOf(node);
  if (!record || !record->mPixels) return 0;
  for (NamedNode* c = node->mFirstChild; c; c = c->mNext) {
    if (c->mIsFolder && WalkLayerTextures(c, mode) != 0) return -1;
    LayerRecord* layer = RecordOf(c);
    if (!layer || layer->mGpuKind == GPU_KIND_CPU || !layer->mPixels) continue;
    if (mode == 1) {
      ReleaseLayerTextures(layer);
      continue;
    }
    if (layer->mSourceName && layer->mSourceName[0] != 0) {
      const std::string name = layer->mSourceName;
      layer->mSourceName[0] = 0;
      LoadLayerImage(layer, name.c_str());
      SetEmoteValue1(layer, layer->mEmoteValues[0]);
      SetEmoteValue2(layer, layer->mEmoteValues[1]);
      SetEmoteValue3(layer, layer->mEmoteValues[2]);
      ReapplyEmotePaused(layer, layer->mEmotePaused);
      RestoreEmotePlayers();
    }
    if (PasteSprite(layer, layer->mTileWidthCap, layer->mTileHeightCap) != 0) return -1;
  }
  return 0;
}

void ReleaseGpuLayerTextures() {
  ReleaseTexture(g_Direct3D.mWhiteTexture);
  ReleaseTexture(g_Direct3D.mBlackTexture);
  const WindowRecord* main = g_WindowRecords[0];
  if (main) WalkLayerTextures(main->mRootLayer, 1);
}

void ReleaseEffect() {
  PlatformGpuReleaseEffect();
  g_Direct3D.mEffect = 0;
  g_Direct3D.mTechnique = 0;
  PlatformGpuReleaseVertexLayout();
  g_Direct3D.mVertexLayout = 0;
}

void ReleaseRenderTextures() {
  GpuUse use;
  ReleaseTexture(g_Direct3D.mGetSS);
  ReleaseTexture(g_Direct3D.mRender);
  ReleaseTexture(g_Direct3D.mBackBuffer);
}

void ReleaseDirect3D() {
  GpuUse use;
  if (g_GpuLayerDrawing) ReleaseGpuLayerTextures();
  ReleaseEffect();
  // Whatever the callers left (the white and black textures of a device made
  // while layers were not drawn, GetSS and Render) goes with the device.
  ReleaseTexture(g_Direct3D.mWhiteTexture);
  ReleaseTexture(g_Direct3D.mBlackTexture);
  ReleaseRenderTextures();
  PlatformGpuReleaseReadBack();
  g_Direct3D.mReadBack = 0;
  ReleaseDeviceAndObject();
}

void ClearBackBuffer() { PlatformGpuClear(0x00000000u); }

}  // namespace orv
