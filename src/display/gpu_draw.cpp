// GPU drawing of the main window's layer tree: the texture-tile and E-mote
// layers drawn with their draw modes and effect passes into the back buffer,
// and the picture read back into the offscreen layer.
#include "display/gpu_draw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "common/engine_state.h"
#include "common/screen_state.h"
#include "common/window_records.h"
#include "display/emote.h"
#include "display/gpu_device.h"
#include "display/textures.h"
#include "layers/compositor.h"
#include "layers/layer_record.h"
#include "platform/gpu.h"
#include "platform/text.h"
#include "runtime/errors.h"
#include "runtime/tree.h"

namespace orv {

namespace {

struct GpuSceneState {
  NamedNode* mOffscreenLayer = nullptr;
  // The part being drawn again; null while the whole frame is.
  const LayerRect* mPart = nullptr;
};
GpuSceneState s_draw;

}  // namespace

NamedNode*& g_OffscreenLayer = s_draw.mOffscreenLayer;

namespace {

void ResetGpuDrawState() {
  s_draw = {};
  g_GpuRedraw = {};
}
EngineResetRegistrar s_reset(&ResetGpuDrawState);

// Degrees to radians as the engine has always rounded the factor.
constexpr float DEGREES_TO_RADIANS = 0.01745329238474369f;

// Draw modes with states of their own (and the two that only take the
// opacity as their vertex colour).
bool ModeTakesOpacity(int32_t mode) {
  switch (mode) {
    case 0: case 1: case 2: case 3: case 5: case 6: case 7: case 9: case 98: case 100: return true;
    default: return false;
  }
}

// Sets the states of a draw mode; a mode without a row keeps the states in
// force. The stage-1 texture of the mode (white or black) is returned.
// The target's alpha is the picture's coverage, not the blend of the colour
// applied to alpha: the picture is read back into a layer that is composed
// with straight alpha, and a translucent edge's alpha would otherwise be
// counted twice (a dark outline over a bright background beneath). Modes that
// can only take light away leave the coverage as it is: over nothing they
// show nothing.
GpuTexture* ApplyDrawMode(int32_t mode, uint8_t opacity) {
  GpuDrawState& s = g_Direct3D.mDrawState;
  auto set = [&s](GpuColorArg color, GpuAlphaArg alpha, GpuStage1 stage1, GpuBlendFactor src, GpuBlendFactor dst,
                  GpuBlendOp op) {
    s.mColor = color;
    s.mAlpha = alpha;
    s.mStage1 = stage1;
    s.mSrc = src;
    s.mDst = dst;
    s.mOp = op;
    const bool darkens = op == GPU_BLEND_REV_SUBTRACT || op == GPU_BLEND_MIN || dst == GPU_BLEND_SRC_COLOR;
    s.mAlphaBlend = darkens ? GPU_ALPHA_KEEP : GPU_ALPHA_COVER;
  };
  switch (mode) {
    case 0:
      s.mTextureFactor = static_cast<uint32_t>(opacity) << 24;
      set(GPU_COLOR_TEX, GPU_ALPHA_TEX_FACTOR, GPU_STAGE1_NONE, GPU_BLEND_SRC_ALPHA, GPU_BLEND_INV_SRC_ALPHA,
          GPU_BLEND_ADD);
      break;
    case 1:
      set(GPU_COLOR_TEX, GPU_ALPHA_TEX_DIF, GPU_STAGE1_NONE, GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE, GPU_BLEND_ADD);
      break;
    case 2:
      set(GPU_COLOR_TEX_DIF, GPU_ALPHA_TEX_DIF, GPU_STAGE1_NONE, GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE,
          GPU_BLEND_REV_SUBTRACT);
      break;
    case 3:
      s.mTextureFactor = 0xFFFFFFFFu;
      set(GPU_COLOR_TEX_DIF, GPU_ALPHA_TEX_DIF, GPU_STAGE1_TEXTURE, GPU_BLEND_ZERO, GPU_BLEND_SRC_COLOR,
          GPU_BLEND_ADD);
      return g_Direct3D.mWhiteTexture;
    case 5:
      set(GPU_COLOR_TEX_DIF, GPU_ALPHA_TEX_DIF, GPU_STAGE1_TEXTURE, GPU_BLEND_INV_DEST_COLOR, GPU_BLEND_ONE,
          GPU_BLEND_ADD);
      return g_Direct3D.mBlackTexture;
    case 6:
      set(GPU_COLOR_TEX_DIF, GPU_ALPHA_TEX_DIF, GPU_STAGE1_NONE, GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_MAX);
      break;
    case 7:
      s.mTextureFactor = 0xFFFFFFFFu;
      set(GPU_COLOR_TEX_DIF, GPU_ALPHA_TEX_DIF, GPU_STAGE1_FACTOR, GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_MIN);
      break;
    case 9:
      set(GPU_COLOR_TEX_DIF, GPU_ALPHA_TEX_DIF, GPU_STAGE1_NONE, GPU_BLEND_INV_DEST_COLOR, GPU_BLEND_INV_SRC_COLOR,
          GPU_BLEND_ADD);
      break;
    default:
      break;
  }
  return nullptr;
}

// The signed fractional part of p at a resolution of 1/65536.
float Fraction65536(float p) {
  const double scaled = std::trunc(static_cast<double>(p) * 65536.0);
  return static_cast<float>((scaled - std::trunc(static_cast<double>(p)) * 65536.0) / 65536.0);
}

// Row-vector rotation of the yaw (about y), pitch (about x) and roll (about
// z) angles: v x Rz(roll) x Rx(pitch) x Ry(yaw).
struct Rotation {
  float m[3][3];
};

Rotation RotationYawPitchRoll(float yaw, float pitch, float roll) {
  const float cy = std::cos(yaw), sy = std::sin(yaw);
  const float cp = std::cos(pitch), sp = std::sin(pitch);
  const float cr = std::cos(roll), sr = std::sin(roll);
  const float rz[3][3] = {{cr, sr, 0}, {-sr, cr, 0}, {0, 0, 1}};
  const float rx[3][3] = {{1, 0, 0}, {0, cp, sp}, {0, -sp, cp}};
  const float ry[3][3] = {{cy, 0, -sy}, {0, 1, 0}, {sy, 0, cy}};
  float zx[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) zx[i][j] += rz[i][k] * rx[k][j];
  Rotation r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[i][j] += zx[i][k] * ry[k][j];
  return r;
}

void Rotate(TileVertex& v, const Rotation& r, float cx, float cy) {
  const float x = v.mX - cx, y = v.mY - cy, z = v.mZ;
  v.mX = x * r.m[0][0] + y * r.m[1][0] + z * r.m[2][0] + cx;
  v.mY = x * r.m[0][1] + y * r.m[1][1] + z * r.m[2][1] + cy;
  v.mZ = x * r.m[0][2] + y * r.m[1][2] + z * r.m[2][2];
}

// The place of a layer's tiles as DrawLayerTiles lays them out: the top-left
// corner, the scale, the rotation and its centre.
struct TilePlacement {
  float mX, mY, mScaleX, mScaleY, mCentreX, mCentreY;
  Rotation mRotation;
};

TilePlacement PlacementOf(const LayerRecord* layer) {
  TilePlacement p{};
  p.mX = static_cast<float>(layer->mX100 / 100.0 - 0.5);
  p.mY = static_cast<float>(layer->mY100 / 100.0 - 0.5);
  p.mScaleX = static_cast<float>(layer->mScaleX / 10000.0);
  p.mScaleY = static_cast<float>(layer->mScaleY / 10000.0);
  p.mCentreX = static_cast<float>(layer->mDrawValues[0] / 100.0);
  p.mCentreY = static_cast<float>(layer->mDrawValues[1] / 100.0);
  float r1 = layer->mRotation[0] / 100.0f, r2 = layer->mRotation[1] / 100.0f, r3 = layer->mRotation[2] / 100.0f;
  if (layer->mGpuKind == GPU_KIND_EMOTE && g_EmoteAvailable) {
    p.mX = p.mY = -0.5f;
    p.mScaleX = p.mScaleY = 1.0f;
    r1 = r2 = r3 = 0.0f;
  }
  p.mRotation = RotationYawPitchRoll(r1 * DEGREES_TO_RADIANS, r2 * DEGREES_TO_RADIANS, r3 * DEGREES_TO_RADIANS);
  return p;
}

// Adds r, clipped to the render target, to the part to draw again.
void AddRedraw(const LayerRect& r) {
  const LayerRect clipped = {std::max<int64_t>(r[RECT_X0], 0), std::max<int64_t>(r[RECT_Y0], 0),
                             std::min<int64_t>(r[RECT_X1], g_RenderWidth - 1),
                             std::min<int64_t>(r[RECT_Y1], g_RenderHeight - 1)};
  if (clipped[RECT_X0] > clipped[RECT_X1] || clipped[RECT_Y0] > clipped[RECT_Y1]) return;
  if (g_GpuRedrawPending) {
    UniteRect(g_GpuRedrawRect, clipped);
  } else {
    g_GpuRedrawRect = clipped;
    g_GpuRedrawPending = 1;
  }
}

// The scissor of the part being drawn again, or none.
void ApplyPartScissor() {
  if (!s_draw.mPart) {
    PlatformGpuSetScissor(0, 0, 0, 0);
    return;
  }
  const LayerRect& r = *s_draw.mPart;
  PlatformGpuSetScissor(static_cast<int32_t>(r[RECT_X0]), static_cast<int32_t>(r[RECT_Y0]),
                        static_cast<int32_t>(r[RECT_X1] - r[RECT_X0] + 1),
                        static_cast<int32_t>(r[RECT_Y1] - r[RECT_Y0] + 1));
}

// A layer named by a path relative to the current layer folder: found (or
// null when there is none); false when the path cannot be resolved.
bool FindPathLayer(const char* name, LayerRecord** out) {
  *out = nullptr;
  if (!name || name[0] == 0) return true;
  char path[NODE_PATH_BUFFER] = {};
  if (ResolveNodePath(path, name, g_LayerFolderPath, 0) < 0) return false;
  *out = RecordOf(FindNodeByPath(g_LayerTreeRoot, path, FIND_LEAF));
  return true;
}

// Reads a part of a render target into a layer's pixels (rows of pitch
// pixels). The target holds colour already weighed by its alpha (the layers
// were blended over transparent black); the layer holds it unweighed.
void ReadBackStraight(GpuTexture* surface, uint8_t* pixels, int32_t pitch, int32_t x, int32_t y, int32_t width,
                      int32_t height) {
  if (!PlatformGpuReadBackPart(surface, pixels, pitch, x, y, width, height)) return;
  width = std::min(width, PlatformGpuTextureWidth(surface) - x);
  height = std::min(height, PlatformGpuTextureHeight(surface) - y);
  // 255 / alpha in 16.16 fixed point.
  static const std::array<uint32_t, 256> unweigh = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t a = 1; a < 256; ++a) t[a] = (255u * 65536u + a / 2) / a;
    return t;
  }();
  for (int32_t row = 0; row < height; ++row) {
    uint8_t* p = pixels + (static_cast<size_t>(y + row) * pitch + x) * 4;
    for (int32_t column = 0; column < width; ++column, p += 4) {
      const uint32_t a = p[3];
      if (a == 255 || a == 0) continue;
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>(std::min<uint64_t>(255, (static_cast<uint64_t>(p[c]) * unweigh[a] + 32768) >> 16));
    }
  }
}

// Renders an E-mote layer's player into its first tile, which the tiles
// drawn next then show.
void DrawEmoteTile(LayerRecord* layer) {
  GpuTexture* tile = LayerTile(layer, 0);
  if (!tile) return;
  // The player's tile is drawn whole whatever part of the frame is.
  if (s_draw.mPart) PlatformGpuSetScissor(0, 0, 0, 0);
  if (PlatformGpuSetRenderTarget(tile)) PlatformGpuClear(0x00808080u);
  DrawEmoteLayer(layer, PlatformGpuTextureName(tile), PlatformGpuTextureWidth(tile), PlatformGpuTextureHeight(tile));
  PlatformGpuSetRenderTarget(g_Direct3D.mBackBuffer);
  ApplyPartScissor();
}

// Draws the frame, or with part only that part of it; true when only the
// part was drawn.
bool DrawScene(const LayerRect* part) {
  if (!g_OffscreenLayer) return false;
  // Without a GPU layer yet the offscreen layer still receives the cleared
  // picture: the device is made for it, or the drawing falls back here.
  if (!GpuLayerDrawingOn()) return false;
  GpuUse use;
  const bool lost = PlatformGpuNeedsReset();
  const bool reset = lost || g_DeviceResetRequested;
  g_DeviceResetRequested = 0;
  if (reset) {
    part = nullptr;
    if (g_EmoteAvailable) {
      SaveEmotePlayerStates();
      for (LayerRecord*& layer : g_EmotePlayers) {
        if (!layer) continue;
        ReleaseEmotePlayer(layer);
        layer = nullptr;
      }
      ReleaseEmoteDriver();
    }
    if (ResetDirect3D() != 0) return false;
    if (g_EmoteAvailable) {
      ResetEmoteTransforms();
      g_GpuFullRedraw = 1;
    }
    ClearBackBuffer();
  }
  if (!g_Direct3D.mDevice) return false;
  PlatformGpuSetRenderTarget(g_Direct3D.mBackBuffer);
  s_draw.mPart = part;
  ApplyPartScissor();
  ClearBackBuffer();
  ApplySamplerFilters();
  const WindowRecord* main = g_WindowRecords[0];
  if (main) DrawLayerTreeGpu(main->mRootLayer);
  EndEffect();
  s_draw.mPart = nullptr;
  ApplyPartScissor();

  LayerRecord* offscreen = RecordOf(g_OffscreenLayer);
  if (!offscreen) return false;
  int32_t width = 0, height = 0;
  MainGameSize(&width, &height);
  if (offscreen->mWidth != width || offscreen->mHeight != height) {
    ShowMessageBox("", SjisText("転送先バッファとオフスクリーンバッファのサイズが異なります。\r\n(%d, %d) --- (%d, %d)"),
                   offscreen->mWidth, offscreen->mHeight, width, height);
    return false;
  }
  if (!part) {
    ReadBackRenderTarget(g_Direct3D.mBackBuffer, offscreen->mPixels, width, height);
    return false;
  }
  if (g_Direct3D.mReadBack)
    ReadBackStraight(g_Direct3D.mBackBuffer, offscreen->mPixels, width, static_cast<int32_t>((*part)[RECT_X0]),
                     static_cast<int32_t>((*part)[RECT_Y0]),
                     static_cast<int32_t>((*part)[RECT_X1] - (*part)[RECT_X0] + 1),
                     static_cast<int32_t>((*part)[RECT_Y1] - (*part)[RECT_Y0] + 1));
  return true;
}

}  // namespace

void ApplySamplerFilters() {
  PlatformGpuSetSamplerFilters(GpuSamplerFilters{g_SamplerMagFilter, g_SamplerMinFilter, g_SamplerMipFilter});
}

int32_t DrawGpuScene() {
  DrawScene(nullptr);
  return 0;
}

bool DrawGpuScenePart(const LayerRect& part) { return DrawScene(&part); }

bool GpuLayerBounds(const LayerRecord* layer, LayerRect* bounds) {
  if (!layer || layer->mTileRows == 0 || layer->mTileColumns == 0) return false;
  float w = 0, h = 0;
  for (int32_t c = 0; c < layer->mTileColumns; ++c) w += static_cast<float>(layer->mTileWidths[c]);
  for (int32_t r = 0; r < layer->mTileRows; ++r) h += static_cast<float>(layer->mTileHeights[r]);
  const TilePlacement p = PlacementOf(layer);
  const float right = p.mX + w * p.mScaleX, bottom = p.mY + h * p.mScaleY;
  float x0 = HUGE_VALF, y0 = HUGE_VALF, x1 = -HUGE_VALF, y1 = -HUGE_VALF;
  for (const auto& corner : {std::pair{p.mX, p.mY}, std::pair{right, p.mY}, std::pair{p.mX, bottom},
                             std::pair{right, bottom}}) {
    TileVertex v;
    v.mX = corner.first;
    v.mY = corner.second;
    Rotate(v, p.mRotation, p.mCentreX, p.mCentreY);
    x0 = std::min(x0, v.mX);
    y0 = std::min(y0, v.mY);
    x1 = std::max(x1, v.mX);
    y1 = std::max(y1, v.mY);
  }
  // Far outside the frame (or not a number): taken as the whole frame.
  constexpr float FAR = 1e9f;
  if (!(x0 > -FAR && y0 > -FAR && x1 < FAR && y1 < FAR)) {
    *bounds = LayerRect{0, 0, g_RenderWidth - 1, g_RenderHeight - 1};
    return true;
  }
  *bounds = LayerRect{static_cast<int64_t>(std::floor(x0)) - 1, static_cast<int64_t>(std::floor(y0)) - 1,
                      static_cast<int64_t>(std::ceil(x1)) + 1, static_cast<int64_t>(std::ceil(y1)) + 1};
  return true;
}

void NoteGpuLayerChange(LayerRecord* layer) {
  if (!layer || !g_GpuLayerDrawing) return;
  if (layer->mGpuDrawn) AddRedraw(layer->mGpuDrawnRect);
  LayerRect now{};
  if (layer->mGpuKind != GPU_KIND_CPU && GpuLayerBounds(layer, &now)) AddRedraw(now);
}

int32_t DrawLayerTreeGpu(NamedNode* node) {
  const LayerRecord* record = RecordOf(node);
  if (!record || !record->mPixels) return 0;
  for (NamedNode* c = node->mFirstChild; c; c = c->mNext) {
    if (c->mIsFolder) DrawLayerTreeGpu(c);
    LayerRecord* layer = RecordOf(c);
    if (!layer) continue;
    layer->mGpuDrawn = 0;
    if (layer->mGpuKind == GPU_KIND_CPU || !layer->mVisible || !layer->mPixels) continue;
    layer->mGpuDrawn = GpuLayerBounds(layer, &layer->mGpuDrawnRect) ? 1 : 0;
    if (layer->mGpuKind == GPU_KIND_EMOTE && g_EmoteAvailable) DrawEmoteTile(layer);
    LayerRecord* mask = nullptr;
    LayerRecord* second = nullptr;
    if (!FindPathLayer(layer->mMaskPath, &mask) || !FindPathLayer(layer->mFadeLayerPath, &second)) return -1;
    DrawLayerTiles(layer, mask, second, 1, layer->mBlendMode);
  }
  return 0;
}

int32_t DrawLayerTiles(LayerRecord* layer, LayerRecord* mask, LayerRecord* second, int32_t useOpacity, int32_t mode) {
  if (!layer || !LayerTile(layer, 0) || !g_Direct3D.mDevice) return 0;
  const TilePlacement placement = PlacementOf(layer);
  const float x = placement.mX, y = placement.mY, sx = placement.mScaleX, sy = placement.mScaleY;
  const float cx = placement.mCentreX, cy = placement.mCentreY;
  const uint8_t a = useOpacity ? static_cast<uint8_t>(std::clamp<int32_t>(layer->mOpacity, 0, 255)) : 0;
  const uint32_t diffuse = ModeTakesOpacity(mode) ? a * 0x01010101u : 0xFF000000u;

  GpuPass pass = GPU_PASS_NONE;
  if (mask && layer->mVagueness >= 1) pass = GPU_PASS_MASK;
  else if (second) pass = GPU_PASS_FADE;
  GpuEffectParams params;
  params.mAlphaVal = static_cast<float>(layer->mOpacity / 256.0);
  if (pass == GPU_PASS_MASK) {
    // Real division: the ramp is T (2 + V) / 512 - V m / 2 only then.
    params.mFadeVal = static_cast<float>(layer->mThreshold * (256.0 / layer->mVagueness + 128.0) / 65536.0);
    params.mFadeVal2 = static_cast<float>(layer->mVagueness);
  } else if (pass == GPU_PASS_FADE) {
    params.mFadeVal = static_cast<float>(layer->mFade / 256.0);
  }
  const Rotation& rotation = placement.mRotation;
  GpuTexture* modeTexture = ApplyDrawMode(mode, a);

  float top = y;
  for (int32_t r = 0; r < layer->mTileRows; ++r) {
    const int32_t h = layer->mTileHeights[r];
    const float bottom = top + h * sy;
    float left = x;
    for (int32_t c = 0; c < layer->mTileColumns; ++c) {
      const int32_t w = layer->mTileWidths[c];
      const int32_t index = r * layer->mTileColumns + c;
      const float right = left + w * sx;
      const float uL = Fraction65536(left) / w / 4, uR = Fraction65536(right) / w / 4;
      const float vT = Fraction65536(top) / h / 4, vB = Fraction65536(bottom) / h / 4;
      TileVertex v[4];
      const float corners[4][4] = {
          {left, bottom, uL, 1 + vB}, {right, bottom, 1 + uR, 1 + vB}, {left, top, uL, vT}, {right, top, 1 + uR, vT}};
      for (int i = 0; i < 4; ++i) {
        v[i].mX = corners[i][0];
        v[i].mY = corners[i][1];
        v[i].mDiffuse = diffuse;
        v[i].mUv[0][0] = corners[i][2];
        v[i].mUv[0][1] = corners[i][3];
        Rotate(v[i], rotation, cx, cy);
      }
      GpuTexture* tex1 = modeTexture;
      if (pass == GPU_PASS_MASK) tex1 = LayerTile(mask, index);
      else if (pass == GPU_PASS_FADE) tex1 = LayerTile(second, index);
      if (!PlatformGpuDrawQuad(v, g_Direct3D.mDrawState, g_Direct3D.mEffect ? pass : GPU_PASS_NONE, params,
                               LayerTile(layer, index), tex1))
        return -1;
      left = right;
    }
    top = bottom;
  }
  return 0;
}

// The passes end with each draw on this device: nothing is left open.
void EndEffect() {}

void ReadBackRenderTarget(GpuTexture* surface, uint8_t* pixels, int32_t width, int32_t height) {
  if (!g_Direct3D.mDevice || !surface || !g_Direct3D.mReadBack) return;
  ReadBackStraight(surface, pixels, width, 0, 0, width, height);
}

}  // namespace orv
