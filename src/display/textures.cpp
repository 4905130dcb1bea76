// Texture tiles: a layer's picture split into a grid of power-of-two tiles,
// one texture each, filled on the calling thread.
#include "display/textures.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/engine_state.h"
#include "display/emote.h"
#include "display/gpu_device.h"
#include "layers/layer_record.h"
#include "platform/gpu.h"
#include "platform/text.h"
#include "runtime/errors.h"

namespace orv {

namespace {

constexpr size_t SCRATCH_START_BYTES = 4194304;
constexpr int32_t MAX_TILE_LINES = 31;
constexpr int32_t MAX_TILES = 256;

// One tile's pixels at a time, kept for the run and only grown.
std::vector<uint8_t> s_scratch;
std::vector<uint16_t> s_scratch4;

void ResetTextureState() {
  s_scratch = {};
  s_scratch4 = {};
}
EngineResetRegistrar s_reset(&ResetTextureState);

bool GrowScratch(size_t bytes) {
  try {
    if (s_scratch.size() < std::max(bytes, SCRATCH_START_BYTES)) s_scratch.resize(std::max(bytes, SCRATCH_START_BYTES));
    if (g_Use16BitTextures && s_scratch4.size() < bytes / 4) s_scratch4.resize(bytes / 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The side of the next tile for what is left: the smallest power of two from
// 16 to 8192 that holds it, lowered to each positive limit.
int32_t TileSide(int32_t rest, int32_t deviceLimit, int32_t maxTile, int32_t cap) {
  int32_t side = 16;
  while (side < rest && side < 8192) side <<= 1;
  if (deviceLimit > 0 && deviceLimit < side) side = deviceLimit;
  if (maxTile > 0 && maxTile < side) side = maxTile;
  if (cap > 0 && cap < side) side = cap;
  return side;
}

// Splits a length into tile sides; the count, or 32 when the 32nd side was
// needed (rest then holds what was left after it).
int32_t SplitSides(int32_t length, int32_t deviceLimit, int32_t maxTile, int32_t cap, int32_t* sides, int32_t* rest) {
  int32_t count = 0;
  *rest = length;
  while (*rest > 0) {
    const int32_t side = TileSide(*rest, deviceLimit, maxTile, cap);
    sides[count] = side;
    *rest -= side;
    if (++count == MAX_TILE_LINES + 1) return count;
  }
  return count;
}

// Copies the tile at (x0, y0) of w x h from the source into the scratch
// buffer; what lies outside the picture or the source is transparent black.
void CopyTilePixels(const LayerRecord* source, int32_t pictureWidth, int32_t pictureHeight, int32_t x0, int32_t y0,
                    int32_t w, int32_t h, uint8_t* out) {
  std::memset(out, 0, static_cast<size_t>(w) * h * 4);
  if (!source || !source->mPixels) return;
  const int32_t width = std::min(pictureWidth, source->mWidth);
  const int32_t height = std::min(pictureHeight, source->mHeight);
  const int32_t cols = std::clamp(width - x0, 0, w);
  const int32_t rows = std::clamp(height - y0, 0, h);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* src = source->mPixels + (static_cast<size_t>(y0 + y) * source->mWidth + x0) * 4;
    std::memcpy(out + static_cast<size_t>(y) * w * 4, src, static_cast<size_t>(cols) * 4);
  }
}

}  // namespace

void QuantizeTile4(const uint8_t* pixels, int32_t width, int32_t height, bool dither, uint16_t* out) {
  // Thresholds of the 4 x 4 ordered pattern, in sixteenths of one 4-bit step.
  static const uint8_t BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* p = pixels + (static_cast<size_t>(y) * width + x) * 4;
      // c x 15 / 255 in sixteenths: c x 240 / 255, plus the threshold.
      const int32_t offset = dither ? BAYER[y & 3][x & 3] : 8;
      uint16_t word = 0;
      for (int32_t i = 0; i < 4; ++i) {
        const int32_t q = std::min(15, (p[i] * 240 / 255 + offset) / 16);
        word |= static_cast<uint16_t>(q << (4 * i));
      }
      out[static_cast<size_t>(y) * width + x] = word;
    }
  }
}

int32_t PasteSprite(LayerRecord* layer, int32_t tileWidthCap, int32_t tileHeightCap) {
  if (!layer) return -1;
  Direct3DState& d = g_Direct3D;
  d.mUploadWidth = layer->mWidth;
  d.mUploadHeight = layer->mHeight;
  d.mUploadCentreX = static_cast<float>(layer->mWidth * 0.5);
  d.mUploadCentreY = static_cast<float>(layer->mHeight * 0.5);
  d.mUploadWidthCap = tileWidthCap;
  d.mUploadHeightCap = tileHeightCap;
  d.mUploadSource = layer;
  d.mUploadOwner = layer;
  return CreateTextureGrid(0);
}

void ReleaseLayerTextures(LayerRecord* layer) {
  if (!layer) return;
  for (void*& t : layer->mTextures) {
    if (t) PlatformGpuReleaseTexture(static_cast<GpuTexture*>(t));
    t = nullptr;
  }
}

GpuTexture* LayerTile(const LayerRecord* layer, int32_t index) {
  if (!layer || index < 0 || index >= MAX_TILES) return nullptr;
  return static_cast<GpuTexture*>(layer->mTextures[index]);
}

int32_t CreateTextureGrid(int32_t refill) {
  Direct3DState& d = g_Direct3D;
  LayerRecord* owner = d.mUploadOwner;
  if (!owner) return -1;
  EnsureGpuDevice();
  // Without a device there is nothing to fill: the grid stays as it is.
  if (!d.mDevice) return -1;
  GpuUse use;
  if (!refill) ReleaseLayerTextures(owner);

  int32_t widths[MAX_TILE_LINES + 1] = {};
  int32_t heights[MAX_TILE_LINES + 1] = {};
  int32_t rest = 0;
  const int32_t columns =
      SplitSides(d.mUploadWidth, g_MaxTextureWidth, d.mMaxTileWidth, d.mUploadWidthCap, widths, &rest);
  if (columns > MAX_TILE_LINES) {
    ShowMessageBox("", "TXNUM Overflow Error.");
    return -1;
  }
  const int32_t rows =
      SplitSides(d.mUploadHeight, g_MaxTextureHeight, d.mMaxTileHeight, d.mUploadHeightCap, heights, &rest);
  if (rows > MAX_TILE_LINES) {
    ShowMessageBox("", "TYNUM Overflow Error. SX = %d, SY = %d, mRest = %d", d.mUploadWidth, d.mUploadHeight, rest);
    return -1;
  }
  // The grid holds 256 textures.
  if (columns * rows > MAX_TILES) return -1;

  const bool emote = owner->mGpuKind == GPU_KIND_EMOTE && g_EmoteAvailable;
  owner->mTileColumns = static_cast<uint8_t>(emote ? 1 : columns);
  owner->mTileRows = static_cast<uint8_t>(emote ? 1 : rows);
  std::fill(std::begin(owner->mTileWidths), std::end(owner->mTileWidths), 0);
  std::fill(std::begin(owner->mTileHeights), std::end(owner->mTileHeights), 0);
  if (emote) {
    owner->mTileWidths[0] = g_RenderWidth;
    owner->mTileHeights[0] = g_RenderHeight;
  } else {
    std::copy(widths, widths + columns, owner->mTileWidths);
    std::copy(heights, heights + rows, owner->mTileHeights);
  }

  const GpuTextureFormat format = g_Use16BitTextures ? GPU_FORMAT_BGRA4 : GPU_FORMAT_BGRA8;
  int32_t y0 = 0;
  for (int32_t r = 0; r < owner->mTileRows; ++r) {
    const int32_t h = owner->mTileHeights[r];
    int32_t x0 = 0;
    for (int32_t c = 0; c < owner->mTileColumns; ++c) {
      const int32_t w = owner->mTileWidths[c];
      const int32_t index = r * owner->mTileColumns + c;
      if (!GrowScratch(static_cast<size_t>(w) * h * 4)) {
        ShowMessageBox("", SjisText("メモリ不足エラー."));
        return -1;
      }
      if (!emote) CopyTilePixels(d.mUploadSource, d.mUploadWidth, d.mUploadHeight, x0, y0, w, h, s_scratch.data());
      if (!refill) {
        owner->mTextures[index] = PlatformGpuCreateTexture(w, h, format);
        if (!owner->mTextures[index]) {
          ShowMessageBox("", SjisText("テクスチャを生成できませんでした。\r\nVRAM容量不足の可能性があります。\r\n\r\n"
                                      "※解決方法\r\n一度ゲームを終了してから[エンジン設定.exe]を起動して頂き、"
                                      "ゲーム画面の描画方法の項目を【 CPU(バイリニア) 】にセットして\r\n"
                                      "起動し直していただければ動作いたします。"));
          return -1;
        }
      }
      GpuTexture* tile = LayerTile(owner, index);
      if (tile && !emote && PlatformGpuStageUpload(w, h)) {
        bool sent;
        if (format == GPU_FORMAT_BGRA4) {
          QuantizeTile4(s_scratch.data(), w, h, g_DitherTextures != 0, s_scratch4.data());
          sent = PlatformGpuUpload4(tile, s_scratch4.data());
        } else {
          sent = PlatformGpuUpload(tile, s_scratch.data(), w * 4);
        }
        if (!sent) ShowMessageBox(SjisText("エラー"), SjisText("サーフェス転送失敗。"));
      }
      x0 += w;
    }
    y0 += h;
  }

  owner->mDrawValues[0] = static_cast<int64_t>(d.mUploadCentreX);
  owner->mDrawValues[1] = static_cast<int64_t>(d.mUploadCentreY);
  owner->mTileWidthCap = d.mUploadWidthCap;
  owner->mTileHeightCap = d.mUploadHeightCap;
  d.mUploadWidth = d.mUploadHeight = 0;
  d.mUploadCentreX = d.mUploadCentreY = 0.0f;
  return 0;
}

}  // namespace orv
