// What presentation costs per frame: a 1280x720 game shown in a 1920x1080
// window, scaled into the screen buffer with bilinear (or nearest) scaling
// and handed to the window backend, on 1 and 4 pixel workers. The backend
// records the blit instead of uploading it to a desktop, so the figure is
// the engine's own share of a frame.
//
// The processor is probed and the kernels chosen as start-up does, so the
// bilinear rows run the scaler a player's machine gets: on the workers where
// the SIMD paths are allowed. The "simd_off" rows run with the launcher's
// SIMD switch off, as a machine without them (the single-thread scaler).
// Each row's label names the scaler that ran.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "ratio.h"

#include "common/engine_state.h"
#include "display/present.h"
#include "layers/kernels.h"
#include "layers/layer_record.h"
#include "layers/scale.h"
#include "layers/workers.h"
#include "platform/window_system.h"
#include "runtime/tree.h"
#include "shell/display_mode.h"
#include "shell/settings.h"
#include "shell/window.h"

namespace {

using namespace orv;

constexpr int32_t GAME_W = 1280;
constexpr int32_t GAME_H = 720;
constexpr int32_t SHOWN_W = 1920;
constexpr int32_t SHOWN_H = 1080;

void BM_PresentScaled(benchmark::State& state, uint8_t filter, bool simd) {
  g_LauncherConfig.mSseAllowed = simd ? 1 : 0;
  g_LauncherConfig.mSse2Allowed = simd ? 1 : 0;
  SelectPixelKernels();
  StopPixelWorkers();
  g_Ending = 0;
  g_WorkerCount = static_cast<int8_t>(state.range(0));
  StartPixelWorkers();

  LayerRecord layer;
  layer.mWidth = GAME_W;
  layer.mHeight = GAME_H;
  layer.mPixels = ReallocPixelBuffer(nullptr, GAME_W, GAME_H, nullptr);
  if (!layer.mPixels) {
    state.SkipWithError("no pixel buffer");
    return;
  }
  std::mt19937 rng(11);
  for (size_t i = 0; i < static_cast<size_t>(GAME_W) * GAME_H; ++i) {
    uint32_t v = rng() | 0xFF000000u;
    std::memcpy(layer.mPixels + i * 4, &v, 4);
  }
  NamedNode node;
  node.mPayload = &layer;
  node.mIsFolder = 1;
  WindowRecord main;
  main.mIndex = 0;
  main.mVisible = 1;
  main.mGameWidth = GAME_W;
  main.mGameHeight = GAME_H;
  main.mRootLayer = &node;

  g_DisplayMode.mFullScreen = 0;
  g_DisplayMode.mMaximised = 0;
  g_DisplayMode.mScaleMode = 1;
  g_DisplayMode.mGdiScalingFilter = filter;
  ScreenGeometry& g = g_ScreenGeometry;
  g.mBufferWidth = SHOWN_W;
  g.mBufferHeight = SHOWN_H;
  g.mWindowWidth = SHOWN_W;
  g.mWindowHeight = SHOWN_H;
  ReallocScreenBuffer();
  PlatformRecordBlits(true);

  for (auto _ : state) {
    layer.mChanged = 1;
    layer.mPresentRect = {0, 0, GAME_W - 1, GAME_H - 1};
    PlatformRecordBlits(true);  // starts a fresh record each frame
    PresentWindow(&main);
    benchmark::ClobberMemory();
  }
  if (filter == 1) state.SetLabel(BilinearRunsOnWorkers() ? "scaler on the workers" : "single-thread scaler");
  PlatformRecordBlits(false);
  FreePixelBuffer(layer.mPixels);
  layer.mPixels = nullptr;
  StopPixelWorkers();
}

}  // namespace

BENCHMARK_CAPTURE(BM_PresentScaled, bilinear, uint8_t{1}, true)
    ->ArgName("workers")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PresentScaled, bilinear_simd_off, uint8_t{1}, false)
    ->ArgName("workers")->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PresentScaled, nearest, uint8_t{0}, true)
    ->ArgName("workers")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  using namespace orv::bench;
  const std::vector<Ratio> ratios = {
      WithinBudget("present bilinear 1280x720 in 1920x1080, 4 workers / 3 ms", "BM_PresentScaled/bilinear/workers:4",
                   0.003),
      Compare("present bilinear 1 worker / 4 workers", "BM_PresentScaled/bilinear/workers:1",
              "BM_PresentScaled/bilinear/workers:4", Goal::NONE, 0),
      Compare("present bilinear 4 workers, single-thread scaler / scaler on the workers",
              "BM_PresentScaled/bilinear_simd_off/workers:4", "BM_PresentScaled/bilinear/workers:4", Goal::NONE, 0),
  };
  return RunWithRatios(argc, argv, ratios);
}
