#pragma once
// The GPU device and its settings belong to the main thread, which makes
// every GL call; the settings are taken at start-up and change again only
// when the device is made again. The drawing choices, the settings, the
// device's objects and the test switch are fields of one record in
// gpu_device.cpp, whose member defaults are the start values and the reset's.
#include <cstdint>

#include "common/device_flags.h"
#include "platform/gpu.h"

namespace orv {

struct LayerRecord;
struct NamedNode;

// Texture formats by the original's numbers.
constexpr int32_t D3DFMT_A8R8G8B8 = 21;
constexpr int32_t D3DFMT_A4R4G4B4 = 26;

// Drawing modes of the launcher settings (slot 8).
constexpr int32_t DRAWING_MODE_GPU_FOUR_TAP = 0;
constexpr int32_t DRAWING_MODE_GPU_SHARP = 1;
constexpr int32_t DRAWING_MODE_CPU_BILINEAR = 2;
constexpr int32_t DRAWING_MODE_CPU_NEAREST = 3;

// Drawing choices: GPU drawing of layer trees, GPU presentation and the
// presentation filter. Set by the launcher settings, turned off by a failed
// device start; the layer-drawing flag is in common/device_flags.h.
extern uint8_t& g_GpuPresent;
extern uint8_t& g_PresentFilter;
// The GPU draws layers or presents the picture.
inline bool GpuOn() { return g_GpuLayerDrawing != 0 || g_GpuPresent != 0; }

// Device settings taken from the launcher settings.
extern uint8_t& g_NoHardwareVertexProcessing;
extern uint8_t& g_Use16BitTextures;
extern uint8_t& g_DitherTextures;
extern int32_t& g_TextureFormat;
extern int32_t& g_SamplerMagFilter;
extern int32_t& g_SamplerMinFilter;
extern int32_t& g_SamplerMipFilter;
// Format of the back buffer and of every read-back surface.
extern int32_t& g_SurfaceFormat;
// The main window's game size when the device was made: the size of the back
// buffer, GetSS, Render and the read-back surface.
extern int32_t& g_RenderWidth;
extern int32_t& g_RenderHeight;
// The device's largest texture (256 until the caps were read once).
extern int32_t& g_MaxTextureWidth;
extern int32_t& g_MaxTextureHeight;
// The caps are read and tested once per process.
extern uint8_t& g_CapsCheckPending;

// Test switch: GPU layer drawing as if the E-mote library were present (set
// by tests, or by ORVANE_GPU_LAYERS=1 in the environment of a test run).
extern uint8_t& g_ForceGpuLayerDrawing;
bool GpuLayerDrawingForced();

// The main window's game size (the window record's, else the screen's).
void MainGameSize(int32_t* width, int32_t* height);

// What the device was made with.
struct PresentParameters {
  int32_t mBackBufferWidth = 0;
  int32_t mBackBufferHeight = 0;
  int32_t mBackBufferFormat = 0;
  int32_t mBackBufferCount = 0;
  int32_t mSwapEffect = 0;
  int32_t mWindowed = 0;
  uint32_t mPresentationInterval = 0;
};

struct Direct3DState {
  uint8_t mObject = 0;  // the GL library and its display are open
  uint8_t mDevice = 0;
  PresentParameters mPresent;
  GpuTexture* mWhiteTexture = nullptr;  // WHITETEXBUF
  GpuTexture* mBlackTexture = nullptr;  // BLACKTEXBUF
  GpuTexture* mGetSS = nullptr;
  GpuTexture* mRender = nullptr;
  GpuTexture* mBackBuffer = nullptr;
  uint8_t mReadBack = 0;
  int32_t mMaxTileWidth = 0;   // 0: no cap
  int32_t mMaxTileHeight = 0;
  // The tile upload in progress.
  float mUploadCentreX = 0.0f;
  float mUploadCentreY = 0.0f;
  int32_t mUploadWidth = 0;
  int32_t mUploadHeight = 0;
  int32_t mUploadWidthCap = 0;
  int32_t mUploadHeightCap = 0;
  LayerRecord* mUploadSource = nullptr;
  LayerRecord* mUploadOwner = nullptr;
  uint8_t mVertexLayout = 0;
  uint8_t mEffect = 0;      // g_lpEffect
  uint8_t mTechnique = 0;   // OV_ShaderTest1 chosen
  // The texture-stage and blend states in force: a draw mode without states
  // of its own draws with these.
  GpuDrawState mDrawState;
};
extern Direct3DState& g_Direct3D;

// Whole start: 0 started, 1 fall back to CPU drawing, -1 fatal.
int32_t StartDirect3D();
int32_t CreateDirect3D();
// Refreshes the monitor table and takes the desktop size of the main
// window's monitor, as the device start does first; the monitor's index.
int32_t ChooseAdapter();
void FillPresentParameters();
int32_t CreateDevice3D(int32_t adapter);
int32_t CheckDeviceCaps();
int32_t SetUpRenderStates();
int32_t SetUpVertexDeclaration();
int32_t CreateEffectFromBlob();
// Releases and re-creates the device, then reloads the GPU layers; -1 when
// the device could not be made again (CPU drawing from then on).
int32_t ResetDirect3D();
// Mode 1 releases, mode 2 reloads and re-uploads the GPU layers below node.
int32_t WalkLayerTextures(NamedNode* node, int32_t mode);
void ReleaseGpuLayerTextures();
void ReleaseEffect();
// Releases GetSS and Render (the callers of ReleaseDirect3D do first).
void ReleaseRenderTextures();
void ReleaseDirect3D();
// Clears the current render target to transparent black.
void ClearBackBuffer();

}  // namespace orv
