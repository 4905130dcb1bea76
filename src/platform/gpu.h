#pragma once
// The GPU the engine draws layers with: one device (an OpenGL 3.3 core
// context, from SDL or an offscreen EGL one), textures that can be render
// targets, a back buffer, read-back into 32-bit BGRA pixels, the blend and
// texture-stage states of the draw modes, the two effect passes, and quads
// of TileVertex. Only this layer touches GL. Pictures keep the engine's row
// order: row 0 of every texture and render target is the picture's top row.
#include <cstdint>

namespace orv {

// The vertex of all GPU drawing: a pretransformed position in render-target
// pixels (pixel centres at whole numbers), the diffuse colour 0xAARRGGBB and
// eight coordinate pairs of which only the first is read. 84 bytes.
struct TileVertex {
  float mX = 0, mY = 0, mZ = 0, mRhw = 1.0f;
  uint32_t mDiffuse = 0;
  float mUv[8][2] = {};
};
static_assert(sizeof(TileVertex) == 84);

struct GpuTexture;  // a texture, usable as a render target

enum GpuTextureFormat : int32_t { GPU_FORMAT_BGRA8 = 0, GPU_FORMAT_BGRA4 = 1 };

// Blend factors and operations of a draw mode.
enum GpuBlendFactor : uint8_t {
  GPU_BLEND_ZERO, GPU_BLEND_ONE, GPU_BLEND_SRC_COLOR, GPU_BLEND_INV_SRC_COLOR, GPU_BLEND_SRC_ALPHA,
  GPU_BLEND_INV_SRC_ALPHA, GPU_BLEND_INV_DEST_COLOR
};
enum GpuBlendOp : uint8_t { GPU_BLEND_ADD, GPU_BLEND_REV_SUBTRACT, GPU_BLEND_MIN, GPU_BLEND_MAX };
// The target's alpha under a draw: it gathers what the draw covers (source
// alpha over the target's), or it stays as it was. Either way it is the
// coverage of the picture, by which the colour read back is divided.
enum GpuAlphaBlend : uint8_t { GPU_ALPHA_COVER, GPU_ALPHA_KEEP };

// The fixed texture stages: stage 0 computes the current colour from the
// texture (T), the diffuse colour (D) and the texture factor (F); stage 1
// may blend it towards a constant by the current alpha.
enum GpuColorArg : uint8_t { GPU_COLOR_TEX, GPU_COLOR_TEX_DIF };
enum GpuAlphaArg : uint8_t { GPU_ALPHA_TEX, GPU_ALPHA_TEX_DIF, GPU_ALPHA_TEX_FACTOR };
// Stage 1 colour: none, or cur.rgb x cur.a + the stage-1 texture's colour
// (GPU_STAGE1_TEXTURE) or the texture factor (GPU_STAGE1_FACTOR) x (1 - cur.a).
enum GpuStage1 : uint8_t { GPU_STAGE1_NONE, GPU_STAGE1_TEXTURE, GPU_STAGE1_FACTOR };

struct GpuDrawState {
  GpuColorArg mColor = GPU_COLOR_TEX_DIF;
  GpuAlphaArg mAlpha = GPU_ALPHA_TEX;
  GpuStage1 mStage1 = GPU_STAGE1_NONE;
  uint32_t mTextureFactor = 0xFFFFFFFFu;  // 0xAARRGGBB
  GpuBlendFactor mSrc = GPU_BLEND_ONE;
  GpuBlendFactor mDst = GPU_BLEND_ZERO;
  GpuBlendOp mOp = GPU_BLEND_ADD;
  GpuAlphaBlend mAlphaBlend = GPU_ALPHA_COVER;
};

// Effect passes: none (the fixed stages), the two-layer fade, the mask
// transition.
enum GpuPass : int32_t { GPU_PASS_NONE = -1, GPU_PASS_FADE = 0, GPU_PASS_MASK = 1 };
struct GpuEffectParams {
  float mAlphaVal = 1.0f;   // OV_AlphaVal
  float mFadeVal = 0.0f;    // OV_FadeVal
  float mFadeVal2 = 0.0f;   // OV_FadeVal2
};

// Sampler filters: 0 point, 1 linear, 2 anisotropic (linear here); for the
// mip filter -1 none.
struct GpuSamplerFilters {
  int32_t mMag = 1, mMin = 1, mMip = 0;
};

// ---- device ----

// Loads the GL driver on a thread of its own, ahead of the device, when the
// engine will likely draw on the GPU; the wait ends it before the device is
// made (and is harmless when nothing was started).
void PlatformGpuPrewarmStart();
void PlatformGpuPrewarmFinish();
// Nothing is loading (any more, or at all): the wait would not block.
bool PlatformGpuPrewarmDone();
// On the offscreen display the device is made there too: its context and its
// objects, left current nowhere for the device to take (its programs are
// linked at their first draw).
void PlatformGpuBuildDeviceAhead();

// Opens the GL library and its display (the Direct3D object's share).
bool PlatformGpuOpen();
// Makes the device: a GL 3.3 core context with the engine's fixed objects
// (quad buffer, samplers). behaviour only tells the attempts apart.
bool PlatformGpuCreateDevice(int32_t behaviour);
// The pixel-shader level of the device (30 for GLSL 3.30) and its largest
// texture side.
int32_t PlatformGpuShaderLevel();
int32_t PlatformGpuMaxTextureSize();
// The vertex layout of TileVertex.
bool PlatformGpuCreateVertexLayout();
// The effect: both passes compiled and linked; the technique looked up and
// chosen.
bool PlatformGpuCreateEffect();
bool PlatformGpuFindTechnique(const char* name);
bool PlatformGpuSetTechnique();
// Releases, each safe to call when absent.
void PlatformGpuReleaseEffect();
void PlatformGpuReleaseVertexLayout();
void PlatformGpuReleaseDevice();
void PlatformGpuClose();
bool PlatformGpuHasDevice();
bool PlatformGpuHasEffect();
// Device loss: GL contexts are not lost, so only the test seam below makes
// the device report that it needs a reset (once).
bool PlatformGpuNeedsReset();

// Binds the device to the calling thread for the lifetime of the object (the
// thread that runs frames may differ from the one that started it).
class GpuUse {
 public:
  GpuUse();
  ~GpuUse();
  GpuUse(const GpuUse&) = delete;
  GpuUse& operator=(const GpuUse&) = delete;
};

// ---- textures and targets ----

// A texture of width x height; null on failure (sizes outside 1..the device
// limit are refused before anything is allocated).
GpuTexture* PlatformGpuCreateTexture(int32_t width, int32_t height, GpuTextureFormat format);
void PlatformGpuReleaseTexture(GpuTexture* texture);
int32_t PlatformGpuTextureWidth(const GpuTexture* texture);
int32_t PlatformGpuTextureHeight(const GpuTexture* texture);
// The GL texture name, for the E-mote library that draws into a tile.
uint32_t PlatformGpuTextureName(const GpuTexture* texture);
// Resolves a GL entry point of the device's context, for libraries that draw
// into its textures.
void* PlatformGpuGetProcAddress(const char* name);
// A staging copy of one upload (the system-memory surface): false when it
// cannot be had (the tile is skipped). Upload copies width x height 32-bit
// BGRA pixels (rows of pitch bytes) into the texture; 4-bit textures take
// them already quantised by the caller through PlatformGpuUpload4. false
// when the transfer fails.
bool PlatformGpuStageUpload(int32_t width, int32_t height);
bool PlatformGpuUpload(GpuTexture* texture, const uint8_t* pixels, int32_t pitch);
bool PlatformGpuUpload4(GpuTexture* texture, const uint16_t* pixels);
// The back buffer: the render-size target of the scene.
GpuTexture* PlatformGpuCreateBackBuffer(int32_t width, int32_t height);
// The read-back surface of the render size.
bool PlatformGpuCreateReadBack(int32_t width, int32_t height);
void PlatformGpuReleaseReadBack();
bool PlatformGpuHasReadBack();
// Makes the texture render target 0; false on failure.
bool PlatformGpuSetRenderTarget(GpuTexture* texture);
// Clears the current render target to colour (0xAARRGGBB).
void PlatformGpuClear(uint32_t color);
// Copies height rows of width pixels of the target into pixels (rows of
// width x 4 bytes) through the read-back surface; false when nothing could
// be copied.
bool PlatformGpuReadBack(GpuTexture* target, uint8_t* pixels, int32_t width, int32_t height);
// The same for the part of width x height pixels at (x, y) only, into the
// same place of pixels (rows of pitch pixels).
bool PlatformGpuReadBackPart(GpuTexture* target, uint8_t* pixels, int32_t pitch, int32_t x, int32_t y, int32_t width,
                             int32_t height);
// Limits clears and draws to width x height pixels at (x, y) of the target
// (rows counted from the picture's top); a width or height below 1 lifts the
// limit.
void PlatformGpuSetScissor(int32_t x, int32_t y, int32_t width, int32_t height);

// ---- drawing ----

void PlatformGpuSetSamplerFilters(const GpuSamplerFilters& filters);
// Draws one quad (a strip of four vertices) with tex0 and tex1 (either may be
// null) under the state or, for a pass, the effect with its parameters (the
// blend of the state still applies). false when the draw fails.
bool PlatformGpuDrawQuad(const TileVertex vertices[4], const GpuDrawState& state, GpuPass pass,
                         const GpuEffectParams& params, GpuTexture* tex0, GpuTexture* tex1);
// Waits until the drawing is done (benchmarks).
void PlatformGpuFinish();

// ---- test seams ----

// Calls that tests can make fail.
enum GpuCall : int32_t {
  GPU_CALL_OPEN, GPU_CALL_CREATE_DEVICE, GPU_CALL_BACK_BUFFER, GPU_CALL_READ_BACK, GPU_CALL_CREATE_TEXTURE,
  GPU_CALL_VERTEX_LAYOUT, GPU_CALL_CREATE_EFFECT, GPU_CALL_FIND_TECHNIQUE, GPU_CALL_SET_TECHNIQUE,
  GPU_CALL_STAGE_UPLOAD, GPU_CALL_UPLOAD, GPU_CALL_SET_RENDER_TARGET, GPU_CALL_DRAW, GPU_CALL_COUNT
};
// The nth (1-based) next call of the kind fails; count calls in a row from
// there fail too. 0 clears.
void PlatformGpuFailCallForTest(GpuCall call, int32_t nth, int32_t count = 1);
// How often each kind of call was made since the last clear.
int32_t PlatformGpuCallCountForTest(GpuCall call);
// The device reports a lost device once; a shader level to report (0: the
// device's own).
void PlatformGpuForceResetForTest();
void PlatformGpuSetShaderLevelForTest(int32_t level);
// The four vertices of the last quad drawn.
const TileVertex* PlatformGpuLastQuadForTest();
// Clears every seam and count (the engine reset does it).
void PlatformGpuClearTestSeams();
// GL objects made since the start: textures, framebuffers, buffers,
// programs and samplers together (benchmarks check that frames make none).
int64_t PlatformGpuObjectsCreated();

}  // namespace orv
