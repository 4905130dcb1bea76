#pragma once
// Pictures the benchmarks work on: like a game's, runs of one colour with a
// little noise, in a block from the engine's pixel allocator's size rule.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "layers/blend.h"
#include "layers/kernels.h"
#include "layers/layer_record.h"
#include "runtime/tree.h"
#include "shell/window.h"

namespace orv::bench {

inline std::vector<uint8_t> ImageLikePixels(int32_t width, int32_t height, uint32_t seed) {
  std::vector<uint8_t> p(PixelBufferBytes(width, height), 0);
  std::mt19937 rng(seed);
  const size_t n = static_cast<size_t>(width) * height;
  size_t i = 0;
  while (i < n) {
    const uint32_t base = rng() | 0xFF000000u;
    const size_t run = 8 + rng() % 120;
    for (size_t k = 0; k < run && i < n; ++k, ++i) {
      const uint32_t v = base ^ (rng() & 0x070707u);
      std::memcpy(&p[i * 4], &v, 4);
    }
  }
  return p;
}

// A layer (or a folder) of width x height at path under the layer tree, with a
// pixel block of its own.
inline NamedNode* AddPictureLayer(const char* path, int64_t key, bool folder, int32_t width, int32_t height) {
  NamedNode* n = CreateNamedNode(g_LayerTreeRoot, path, key, folder ? 1 : 0);
  LayerRecord* r = AttachNewLayerRecord(n);
  r->mWidth = width;
  r->mHeight = height;
  r->mPixels = ReallocPixelBuffer(nullptr, width, height, nullptr);
  return n;
}

// A fresh layer tree whose screen folder "W0" of width x height is the main
// window's root, with the pixel kernels and blend tables chosen as start-up
// chooses them.
inline NamedNode* StartLayerScene(WindowRecord& window, int32_t width, int32_t height) {
  SelectPixelKernels();
  InitBlendTables();
  g_LayerTreeRoot = new NamedNode();
  AttachNewLayerRecord(g_LayerTreeRoot);
  std::strcpy(g_LayerFolderPath, "W0");
  NamedNode* screen = AddPictureLayer("W0", 1, true, width, height);
  window.mVisible = 1;
  window.mGameWidth = width;
  window.mGameHeight = height;
  window.mRootLayer = screen;
  g_WindowRecords[0] = &window;
  return screen;
}

}  // namespace orv::bench
