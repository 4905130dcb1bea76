// GPU layer drawing of a 1280x720 main window: eight full-window layers with
// alpha, uploaded once as texture tiles (512 x 256 caps), drawn with draw
// mode 0 into the back buffer and read back into the offscreen layer; side
// by side with the CPU compositor composing the same eight layers (normal
// blend, alpha) on 4 pixel workers in the same run. Also the upload of one
// layer into its tiles.
//
// Here the GPU is Mesa's software rasteriser (llvmpipe) unless the machine
// has a GPU driver: absolute GPU times mean something only on a GPU.
// The gl_objects_per_frame counter shows that frames make no GL objects once
// the tiles exist.
//
// Idle frames: the CPU time of one composition of a frame in which only one
// 16x16 CPU layer moves over the eight layers, with the eight drawn by the
// GPU and by the CPU compositor (what a running engine costs at rest is
// bench_idle's); and frames in which one of the eight moves against a frame
// drawn again whole: shown at a quarter of its size (about 6 % of the
// window), and shown whole.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "display/gpu_device.h"
#include "display/gpu_draw.h"
#include "display/textures.h"
#include "layers/blend.h"
#include "layers/compositor.h"
#include "layers/kernels.h"
#include "layers/layer_record.h"
#include "layers/workers.h"
#include "platform/gpu.h"
#include "pictures.h"
#include "ratio.h"
#include "runtime/tree.h"
#include "shell/frame.h"
#include "shell/window.h"

namespace {

using namespace orv;

constexpr int32_t WIDTH = 1280;
constexpr int32_t HEIGHT = 720;
constexpr int LAYERS = 8;

// Runs of opaque, clear and soft pixels, like character art.
void FillSprite(PixelBuffer* pixels, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  size_t i = 0;
  while (i < n) {
    const uint32_t pick = rng() % 100;
    const size_t run = 16 + rng() % 200;
    for (size_t k = 0; k < run && i < n; ++k, ++i) {
      const uint32_t alpha = pick < 55 ? 255 : pick < 90 ? 0 : rng() % 256;
      const uint32_t p = alpha << 24 | (rng() & 0xFFFFFF);
      std::memcpy(pixels + i * 4, &p, 4);
    }
  }
}

struct Scene {
  NamedNode* mScreen = nullptr;
  NamedNode* mOffscreen = nullptr;
  NamedNode* mSprite = nullptr;  // a small CPU layer on top, hidden but in the idle runs
  WindowRecord mWindow;
  std::vector<LayerRecord*> mLayers;
  bool mReady = false;

  // The layers drawn by the GPU (tiles) or by the CPU compositor.
  void UseGpu(bool gpu) {
    for (LayerRecord* r : mLayers) r->mGpuKind = gpu ? GPU_KIND_TILES : GPU_KIND_CPU;
    RecordOf(mOffscreen)->mVisible = gpu ? 1 : 0;
  }
};

NamedNode* AddLayer(const char* path, int64_t key, bool folder) {
  return bench::AddPictureLayer(path, key, folder, WIDTH, HEIGHT);
}

Scene& BuildScene() {
  static Scene scene;
  if (scene.mReady) return scene;
  scene.mReady = true;
  scene.mScreen = bench::StartLayerScene(scene.mWindow, WIDTH, HEIGHT);
  for (int i = 0; i < LAYERS; ++i) {
    NamedNode* n = AddLayer(("W0/l" + std::to_string(i)).c_str(), i + 1, false);
    LayerRecord* r = RecordOf(n);
    FillSprite(r->mPixels, static_cast<size_t>(WIDTH) * HEIGHT, static_cast<uint32_t>(i + 1));
    r->mHasAlpha = 1;
    scene.mLayers.push_back(r);
  }
  // The offscreen layer lies on top; the CPU compositor shows it only in
  // the GPU runs.
  scene.mOffscreen = AddLayer("W0/off", 100, false);
  scene.mSprite = bench::AddPictureLayer("W0/sprite", 200, false, 16, 16);
  FillSprite(RecordOf(scene.mSprite)->mPixels, 16 * 16, 99);
  RecordOf(scene.mSprite)->mHasAlpha = 1;
  RecordOf(scene.mSprite)->mVisible = 0;
  g_OffscreenLayer = scene.mOffscreen;
  g_GpuLayerDrawing = 1;
  if (StartDirect3D() != 0) return scene;
  for (LayerRecord* r : scene.mLayers) {
    r->mGpuKind = GPU_KIND_TILES;
    PasteSprite(r, 512, 256);
  }
  return scene;
}

void BM_GpuScene(benchmark::State& state) {
  Scene& scene = BuildScene();
  if (!g_Direct3D.mDevice) {
    state.SkipWithError("no GPU device");
    return;
  }
  scene.UseGpu(true);
  DrawGpuScene();
  const int64_t objects = PlatformGpuObjectsCreated();
  for (auto _ : state) {
    DrawGpuScene();
    benchmark::ClobberMemory();
  }
  state.counters["gl_objects_per_frame"] =
      static_cast<double>(PlatformGpuObjectsCreated() - objects) / static_cast<double>(state.iterations());
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GpuScene)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpuCompose(benchmark::State& state) {
  Scene& scene = BuildScene();
  scene.UseGpu(false);
  StopPixelWorkers();
  g_Ending = 0;
  g_WorkerCount = 4;
  StartPixelWorkers();
  LayerRecord* s = RecordOf(scene.mScreen);
  const uint8_t gpu = g_GpuLayerDrawing;
  g_GpuLayerDrawing = 0;
  for (auto _ : state) {
    s->mDirty = 1;
    s->mDirtyUnions = 1;
    s->mChanged = 1;
    s->mDirtyRect = {0, 0, WIDTH - 1, HEIGHT - 1};
    if (ComposeWindow(&scene.mWindow) != 0) state.SkipWithError("composition failed");
    benchmark::ClobberMemory();
  }
  g_GpuLayerDrawing = gpu;
  StopPixelWorkers();
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CpuCompose)->Unit(benchmark::kMillisecond)->UseRealTime();

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Composition on 4 pixel workers for the frames below.
struct Workers {
  Workers() {
    StopPixelWorkers();
    g_Ending = 0;
    g_WorkerCount = 4;
    StartPixelWorkers();
  }
  ~Workers() { StopPixelWorkers(); }
};

// One frame as the engine runs it: the layers' changes reported, the
// window composed over what they made dirty, the dirty marks cleared.
void RunFrame(Scene& scene) {
  if (ComposeWindow(&scene.mWindow) != 0) return;
  ResetDirtyRects(g_LayerTreeRoot->mFirstChild);
}

// Moves a layer as the layer command does: its old and new areas dirty, the
// GPU scene told of the change.
void MoveLayer(NamedNode* node, int64_t x, int64_t y) {
  LayerRecord* r = RecordOf(node);
  PropagateDirtyRect(node);
  r->mX = x;
  r->mY = y;
  r->mX100 = x * 100;
  r->mY100 = y * 100;
  NoteGpuLayerChange(r);
  PropagateDirtyRect(node);
}

// CPU time of a frame in which one 16x16 CPU layer moves, the eight layers
// drawn by the GPU (gpu:1) or by the CPU compositor (gpu:0).
void BM_IdleMovingCpuLayer(benchmark::State& state) {
  Scene& scene = BuildScene();
  const bool gpu = state.range(0) != 0;
  if (gpu && !g_Direct3D.mDevice) {
    state.SkipWithError("no GPU device");
    return;
  }
  scene.UseGpu(gpu);
  Workers workers;
  const uint8_t drawing = g_GpuLayerDrawing;
  g_GpuLayerDrawing = gpu ? 1 : 0;
  LayerRecord* sprite = RecordOf(scene.mSprite);
  sprite->mVisible = 1;
  MarkLayerWhollyDirty(RecordOf(scene.mScreen));
  g_GpuFullRedraw = 1;
  RunFrame(scene);
  int64_t step = 0;
  for (auto _ : state) {
    const double start = CpuSeconds();
    ++step;
    MoveLayer(scene.mSprite, 100 + step % 800, 100 + step % 400);
    RunFrame(scene);
    state.SetIterationTime(CpuSeconds() - start);
  }
  sprite->mVisible = 0;
  g_GpuLayerDrawing = drawing;
}
BENCHMARK(BM_IdleMovingCpuLayer)->ArgName("gpu")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A GPU frame in which the last of the eight layers moves (part:1: shown at
// 25 % of its size, a sixteenth of the window; part:2: shown whole, so that
// its old and new places cover the window), against the same frame drawn,
// read back and composed whole (part:0).
void BM_GpuSceneChange(benchmark::State& state) {
  Scene& scene = BuildScene();
  if (!g_Direct3D.mDevice) {
    state.SkipWithError("no GPU device");
    return;
  }
  scene.UseGpu(true);
  Workers workers;
  NamedNode* moving = nullptr;
  for (NamedNode* c = RecordOf(scene.mScreen) ? scene.mScreen->mFirstChild : nullptr; c; c = c->mNext)
    if (RecordOf(c) == scene.mLayers.back()) moving = c;
  LayerRecord* r = scene.mLayers.back();
  const int64_t part = state.range(0);
  if (part != 2) r->mScaleX = r->mScaleY = 2500;
  g_GpuFullRedraw = 1;
  RunFrame(scene);
  int64_t step = 0;
  for (auto _ : state) {
    ++step;
    if (part == 1) {
      MoveLayer(moving, 200 + step % 600, 100 + step % 300);
    } else if (part == 2) {
      MoveLayer(moving, step % 2, 0);
    } else {
      g_GpuFullRedraw = 1;
    }
    RunFrame(scene);
    PlatformGpuFinish();
  }
  r->mScaleX = r->mScaleY = 10000;
  MoveLayer(moving, 0, 0);
}
// The whole-window frames run only a few times a repetition on the software
// rasteriser, whose threads a busy machine holds back, so they get more
// repetitions. On a shared machine the full-size line still moved between
// 0.94 and 1.39 from run to run, while the medians of its two sides stayed
// within about 10 % of each other: it means something on a quiet run only.
BENCHMARK(BM_GpuSceneChange)
    ->ArgName("part")
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Repetitions(12)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One layer's upload: its 3 x 3 tiles made and filled again.
void BM_UploadLayer(benchmark::State& state) {
  Scene& scene = BuildScene();
  if (!g_Direct3D.mDevice) {
    state.SkipWithError("no GPU device");
    return;
  }
  LayerRecord* r = scene.mLayers[0];
  for (auto _ : state) {
    PasteSprite(r, 512, 256);
    PlatformGpuFinish();
  }
}
BENCHMARK(BM_UploadLayer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const std::vector<orv::bench::Ratio> ratios = {
      orv::bench::Compare("GPU scene of 8 layers with read-back vs CPU composition", "BM_GpuScene", "BM_CpuCompose",
                          orv::bench::Goal::NONE, 0),
      orv::bench::Compare("upload of one 1280x720 layer vs one CPU composition of 8", "BM_UploadLayer",
                          "BM_CpuCompose", orv::bench::Goal::NONE, 0),
      orv::bench::Compare("CPU time of one composition of a frame with one 16x16 layer moving, GPU on / off",
                          "BM_IdleMovingCpuLayer/gpu:1", "BM_IdleMovingCpuLayer/gpu:0",
                          orv::bench::Goal::AT_MOST, 1.3),
      orv::bench::Compare("one changed layer scaled to 25 % (6 % of the window) / full redraw",
                          "BM_GpuSceneChange/part:1", "BM_GpuSceneChange/part:0", orv::bench::Goal::AT_MOST, 0.3),
      // A full-size layer that moves makes the whole window dirty: the frame
      // draws, reads back and composes what a full redraw does, plus the
      // dirty-area bookkeeping, so it cannot cost much less than 1. The goal
      // is that this bookkeeping stays small: at most 10 % over the redraw.
      orv::bench::Compare("one changed full-size layer / full redraw", "BM_GpuSceneChange/part:2",
                          "BM_GpuSceneChange/part:0", orv::bench::Goal::AT_MOST, 1.1),
  };
  return orv::bench::RunWithRatios(argc, argv, ratios);
}
