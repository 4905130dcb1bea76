// ComposeWindow of a 1920x1080 window with eight full-screen layers, on 1, 2
// and 4 pixel workers: an opaque background, three image layers with alpha
// at full opacity, two at opacity 128 (one with alpha, one without), a
// multiply layer with alpha and a layer masked by a rule image. The whole
// screen is dirty in every frame. The heap_allocs_per_frame counter shows that
// composing allocates nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "common/engine_state.h"
#include "layers/blend.h"
#include "layers/compositor.h"
#include "layers/kernels.h"
#include "layers/layer_record.h"
#include "layers/workers.h"
#include "runtime/tree.h"
#include "shell/window.h"

#include "heap_count.h"

namespace {

using namespace orv;

constexpr int32_t WIDTH = 1920;
constexpr int32_t HEIGHT = 1080;

LayerRecord* Rec(NamedNode* n) { return static_cast<LayerRecord*>(n->mPayload); }

// Image-like pixels: runs of opaque, clear and soft pixels.
void FillImage(LayerRecord* r, uint32_t seed, bool withClear) {
  std::mt19937 rng(seed);
  size_t n = static_cast<size_t>(r->mWidth) * r->mHeight;
  size_t i = 0;
  while (i < n) {
    uint32_t kind = rng() % 100;
    size_t run = 16 + rng() % 200;
    for (size_t k = 0; k < run && i < n; ++k, ++i) {
      uint32_t alpha = !withClear ? 255 : kind < 55 ? 255 : kind < 90 ? 0 : rng() % 256;
      uint32_t p = alpha << 24 | (rng() & 0xFFFFFF);
      std::memcpy(r->mPixels + i * 4, &p, 4);
    }
  }
}

struct Scene {
  NamedNode* mScreen = nullptr;
  WindowRecord mWindow;
};

NamedNode* AddLayer(const char* path, int64_t key, bool folder) {
  NamedNode* n = CreateNamedNode(g_LayerTreeRoot, path, key, folder ? 1 : 0);
  LayerRecord* r = AttachNewLayerRecord(n);
  r->mWidth = WIDTH;
  r->mHeight = HEIGHT;
  r->mPixels = ReallocPixelBuffer(nullptr, WIDTH, HEIGHT, nullptr);
  return n;
}

Scene& BuildScene() {
  static Scene scene;
  if (scene.mScreen) return scene;
  SelectPixelKernels();
  InitBlendTables();
  g_LayerTreeRoot = new NamedNode();
  AttachNewLayerRecord(g_LayerTreeRoot);
  std::strcpy(g_LayerFolderPath, "W0");
  scene.mScreen = AddLayer("W0", 1, true);
  scene.mWindow.mVisible = 1;
  scene.mWindow.mRootLayer = scene.mScreen;

  struct LayerSetup {
    const char* mName;
    uint8_t mMode;
    int16_t mOpacity;
    uint8_t mAlpha;
    bool mMasked;
  };
  const LayerSetup setups[] = {
      {"bg", BLEND_NORMAL, 256, 0, false},      {"a1", BLEND_NORMAL, 256, 1, false},
      {"a2", BLEND_NORMAL, 256, 1, false},      {"h1", BLEND_NORMAL, 128, 1, false},
      {"h2", BLEND_NORMAL, 128, 0, false},      {"mul", BLEND_MULTIPLY, 256, 1, false},
      {"a3", BLEND_NORMAL, 256, 1, false},      {"masked", BLEND_NORMAL, 256, 1, true},
  };
  int64_t key = 1;
  for (const LayerSetup& s : setups) {
    NamedNode* n = AddLayer((std::string("W0/") + s.mName).c_str(), key, false);
    LayerRecord* r = Rec(n);
    FillImage(r, static_cast<uint32_t>(key), s.mAlpha != 0);
    r->mBlendMode = s.mMode;
    r->mOpacity = s.mOpacity;
    r->mHasAlpha = s.mAlpha;
    if (s.mMasked) {
      std::strcpy(r->mMaskPath, "rule");
      r->mThreshold = 128;
      r->mVagueness = 64;
    }
    ++key;
  }
  // The rule image: a horizontal ramp, itself hidden.
  NamedNode* rule = AddLayer("W0/rule", 100, false);
  LayerRecord* rr = Rec(rule);
  rr->mVisible = 0;
  for (int32_t y = 0; y < HEIGHT; ++y)
    for (int32_t x = 0; x < WIDTH; ++x) {
      uint8_t v = static_cast<uint8_t>(x * 255 / (WIDTH - 1));
      uint8_t* p = rr->mPixels + (static_cast<size_t>(y) * WIDTH + x) * 4;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  return scene;
}

void BM_ComposeWindow(benchmark::State& state) {
  Scene& scene = BuildScene();
  StopPixelWorkers();
  g_Ending = 0;
  g_WorkerCount = static_cast<int8_t>(state.range(0));
  StartPixelWorkers();
  LayerRecord* s = Rec(scene.mScreen);
  uint64_t allocationsBefore = s_HeapAllocations.load();
  for (auto _ : state) {
    s->mDirty = 1;
    s->mDirtyUnions = 1;
    s->mChanged = 1;
    s->mDirtyRect = {0, 0, WIDTH - 1, HEIGHT - 1};
    if (ComposeWindow(&scene.mWindow) != 0) state.SkipWithError("composition failed");
    benchmark::ClobberMemory();
  }
  uint64_t allocations = s_HeapAllocations.load() - allocationsBefore;
  state.SetItemsProcessed(state.iterations());
#if ORV_COUNTS_ALLOCATIONS
  state.counters["heap_allocs_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
#else
  (void)allocations;
#endif
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ComposeWindow)->ArgName("workers")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
