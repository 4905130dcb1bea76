#pragma once
// GPU drawing of the main window's layer tree. Its state (the offscreen
// layer, the part being drawn again and the part gathered for the next
// frame) belongs to the thread that runs frames and is used under
// g_FrameLock: by the frame's composition, which draws the scene, and by the
// layer commands of its task passes, which name the offscreen layer and note
// changed layers. The first two are one record in gpu_draw.cpp, whose member
// defaults are the start values and the reset's.
#include <cstdint>

#include "common/device_flags.h"
#include "layers/layer_kind_ops.h"
#include "layers/layer_record.h"

namespace orv {

struct NamedNode;
struct LayerRecord;
struct GpuTexture;

// Draws one GPU frame of the main window's layer tree into the offscreen
// layer; 0.
int32_t DrawGpuScene();
// Draws and reads back only the part of the frame (render-target pixels);
// the whole frame after a device reset. True when only the part was drawn.
bool DrawGpuScenePart(const LayerRect& part);

// A layer changed: where the GPU scene last drew it and where it would draw
// it now are drawn again in the next frame. Nothing for a layer the GPU
// never drew and does not draw.
void NoteGpuLayerChange(LayerRecord* layer);
// The render-target pixels that the layer's tiles cover, a pixel more on
// every side; false when it has no tiles.
bool GpuLayerBounds(const LayerRecord* layer, LayerRect* bounds);
// Draws the GPU layers below node in tree order; -1 when a mask or
// second-layer path cannot be resolved.
int32_t DrawLayerTreeGpu(NamedNode* node);
// Draws one layer's tiles into the current render target with its draw mode
// or effect pass; 0, or -1 when a draw failed.
int32_t DrawLayerTiles(LayerRecord* layer, LayerRecord* mask, LayerRecord* second, int32_t useOpacity, int32_t mode);
void EndEffect();
// Copies height rows of width pixels of a render target into pixels through
// the read-back surface; nothing without the device, the target or the
// read-back surface.
void ReadBackRenderTarget(GpuTexture* surface, uint8_t* pixels, int32_t width, int32_t height);
// Applies the samplers' filter settings to the device.
void ApplySamplerFilters();

}  // namespace orv
