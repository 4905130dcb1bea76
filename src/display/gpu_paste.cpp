// The GPU paste and capture of the layer image command.
#include "display/gpu_paste.h"

#include "display/gpu_device.h"
#include "display/gpu_draw.h"
#include "display/textures.h"
#include "layers/compositor.h"
#include "layers/layer_record.h"
#include "platform/gpu.h"

namespace orv {

int32_t GpuPasteLayer(NamedNode* source, NamedNode* target) {
  EnsureGpuDevice();
  LayerRecord* src = RecordOf(source);
  LayerRecord* dst = RecordOf(target);
  // The target must have been uploaded first.
  if (!src || !dst || !g_Direct3D.mDevice || !LayerTile(dst, 0)) return 0;
  Direct3DState& d = g_Direct3D;
  d.mUploadWidth = dst->mWidth;
  d.mUploadHeight = dst->mHeight;
  // The upload stores the centre back unchanged.
  d.mUploadCentreX = static_cast<float>(dst->mDrawValues[0]);
  d.mUploadCentreY = static_cast<float>(dst->mDrawValues[1]);
  d.mUploadWidthCap = dst->mTileWidthCap;
  d.mUploadHeightCap = dst->mTileHeightCap;
  d.mUploadSource = src;
  d.mUploadOwner = dst;
  return CreateTextureGrid(1) != 0 ? -1 : 0;
}

int32_t GpuCaptureLayer(NamedNode* source, NamedNode* target) {
  EnsureGpuDevice();
  LayerRecord* dst = RecordOf(target);
  if (!dst || !g_Direct3D.mDevice || !g_Direct3D.mBackBuffer) return 0;
  GpuUse use;
  if (!PlatformGpuSetRenderTarget(g_Direct3D.mGetSS)) return 0;
  ClearBackBuffer();
  ApplySamplerFilters();
  LayerRecord* src = RecordOf(source);
  if (src) DrawLayerTiles(src, nullptr, nullptr, 1, src->mBlendMode);
  EndGpuCapture();
  int32_t width = 0, height = 0;
  MainGameSize(&width, &height);
  // A width above 8192 shows the size box and reports 100010, a failed
  // allocation 104030; either leaves the target as it was.
  PixelBuffer* pixels = ReallocPixelBuffer(dst->mPixels, width, height, "");
  if (!pixels) return 0;
  dst->mPixels = pixels;
  dst->mWidth = width;
  dst->mHeight = height;
  PropagateDirtyRect(target);
  ReadBackRenderTarget(g_Direct3D.mGetSS, pixels, width, height);
  return 0;
}

void EndGpuCapture() { EndEffect(); }

}  // namespace orv
