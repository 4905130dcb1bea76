// ComposeWindow of a 1920x1080 window with eight full-screen layers, on 1, 2
// and 4 pixel workers (and of a 3840x2160 window on 4): an opaque background, three image layers with alpha
// at full opacity, two at opacity 128 (one with alpha, one without), a
// multiply layer with alpha and a layer masked by a rule image. The whole
// screen is dirty in every frame.
//
// Two kinds of pixels in the layers with alpha: "sprite" (runs of opaque and
// clear pixels with soft edges, like character art: the opaque/clear
// shortcut of the blends applies to most pixels) and "translucent" (most
// pixels partly transparent: the shortcut applies to almost none, the worst
// case). Beside them the limit of any composition of the frame: 4 threads
// reading the same 8 layers once, summing their words.
//
// The 3840x2160 frames are timed by CPU time: the process's CPU time over
// the frame, shared by the 4 threads that work in it (the pixel workers, or
// the readers), is the frame's time had no thread waited for a core. Their
// wall-clock time on a shared machine is mostly that waiting: one worker
// that loses its core holds the whole frame, so the fastest frame varied by
// a third from run to run, while the CPU time of the same frames stays
// within a few per cent. Where the 4 threads seldom run at the same time,
// each has more of the memory's bandwidth to itself, which favours the
// read limit (bound by memory alone) over the composition (partly bound by
// its arithmetic): a busy machine shows the ratio higher than a quiet one.
//
// The heap_allocs_per_frame counter shows that composing allocates nothing
// (every allocation route is counted, see alloc_count.h).
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "common/engine_state.h"
#include "layers/blend.h"
#include "layers/compositor.h"
#include "layers/kernels.h"
#include "layers/layer_record.h"
#include "layers/workers.h"
#include "pictures.h"
#include "ratio.h"
#include "runtime/tree.h"
#include "shell/window.h"

namespace {

using namespace orv;

struct Size {
  int32_t mWidth, mHeight;
};
constexpr Size FULL_HD = {1920, 1080};
constexpr Size UHD = {3840, 2160};

enum Pixels { SPRITE = 0, TRANSLUCENT = 1 };

// Sprite: runs of opaque, clear and soft pixels. Translucent: 90 % of the
// pixels partly transparent, the rest opaque or clear, in short runs.
void FillImage(PixelBuffer* pixels, size_t n, uint32_t seed, bool withAlpha, Pixels kind) {
  std::mt19937 rng(seed);
  size_t i = 0;
  while (i < n) {
    uint32_t pick = rng() % 100;
    size_t run = kind == SPRITE ? 16 + rng() % 200 : 1 + rng() % 8;
    for (size_t k = 0; k < run && i < n; ++k, ++i) {
      uint32_t alpha = 255;
      if (withAlpha && kind == SPRITE) alpha = pick < 55 ? 255 : pick < 90 ? 0 : rng() % 256;
      if (withAlpha && kind == TRANSLUCENT) alpha = pick < 5 ? 255 : pick < 10 ? 0 : 1 + rng() % 254;
      uint32_t p = alpha << 24 | (rng() & 0xFFFFFF);
      std::memcpy(pixels + i * 4, &p, 4);
    }
  }
}

// The threads that work in a frame: 4 pixel workers, or 4 readers.
constexpr int FRAME_THREADS = 4;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Times the frames of a benchmark: by the wall clock (the benchmark's own),
// or (cpu) by the process's CPU time over the frame / FRAME_THREADS, given
// as the iteration's manual time.
struct FrameTimer {
  benchmark::State& mState;
  bool mCpu;
  double mStart = 0;
  void Begin() {
    if (mCpu) mStart = ProcessCpuSeconds();
  }
  void End() {
    if (mCpu) mState.SetIterationTime((ProcessCpuSeconds() - mStart) / FRAME_THREADS);
  }
};

// The eight visible layers hold a block of each kind of pixels; the scene
// shows one kind at a time. Each size has a layer tree of its own, made
// current for its runs (the mask is found by its path in the current tree).
struct Scene {
  Size mSize{};
  NamedNode* mTree = nullptr;
  NamedNode* mScreen = nullptr;
  WindowRecord mWindow;
  std::vector<LayerRecord*> mLayers;
  std::vector<PixelBuffer*> mPixels[2];
  int mShown = SPRITE;

  void Show(Pixels kind) {
    g_LayerTreeRoot = mTree;
    g_WindowRecords[0] = &mWindow;
    for (size_t i = 0; i < mLayers.size(); ++i) mLayers[i]->mPixels = mPixels[kind][i];
    mShown = kind;
  }
};

Scene MakeScene(Size size) {
  Scene scene;
  scene.mSize = size;
  const int32_t width = size.mWidth, height = size.mHeight;
  scene.mScreen = bench::StartLayerScene(scene.mWindow, width, height);
  scene.mTree = g_LayerTreeRoot;
  auto addLayer = [&](const char* path, int64_t key) {
    return bench::AddPictureLayer(path, key, false, width, height);
  };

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
    NamedNode* n = addLayer((std::string("W0/") + s.mName).c_str(), key);
    LayerRecord* r = RecordOf(n);
    const size_t count = static_cast<size_t>(width) * height;
    PixelBuffer* translucent = ReallocPixelBuffer(nullptr, width, height, nullptr);
    FillImage(r->mPixels, count, static_cast<uint32_t>(key), s.mAlpha != 0, SPRITE);
    FillImage(translucent, count, static_cast<uint32_t>(key), s.mAlpha != 0, TRANSLUCENT);
    scene.mLayers.push_back(r);
    scene.mPixels[SPRITE].push_back(r->mPixels);
    scene.mPixels[TRANSLUCENT].push_back(translucent);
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
  NamedNode* rule = addLayer("W0/rule", 100);
  LayerRecord* rr = RecordOf(rule);
  rr->mVisible = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t v = static_cast<uint8_t>(x * 255 / (width - 1));
      uint8_t* p = rr->mPixels + (static_cast<size_t>(y) * width + x) * 4;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  return scene;
}

// Made on first use: the large one only when its runs are chosen.
Scene& BuildScene(Size size = FULL_HD) {
  if (size.mWidth == UHD.mWidth) {
    static Scene uhd = MakeScene(UHD);
    return uhd;
  }
  static Scene fullHd = MakeScene(FULL_HD);
  return fullHd;
}

void BM_ComposeWindow(benchmark::State& state, Pixels kind, Size size, bool cpu) {
  Scene& scene = BuildScene(size);
  scene.Show(kind);
  StopPixelWorkers();
  g_Ending = 0;
  g_WorkerCount = static_cast<int8_t>(state.range(0));
  StartPixelWorkers();
  LayerRecord* s = RecordOf(scene.mScreen);
  uint64_t allocationsBefore = bench::HeapAllocationCount();
  FrameTimer timer{state, cpu};
  for (auto _ : state) {
    timer.Begin();
    s->mDirty = 1;
    s->mDirtyUnions = 1;
    s->mChanged = 1;
    s->mDirtyRect = {0, 0, size.mWidth - 1, size.mHeight - 1};
    if (ComposeWindow(&scene.mWindow) != 0) state.SkipWithError("composition failed");
    benchmark::ClobberMemory();
    timer.End();
  }
  uint64_t allocations = bench::HeapAllocationCount() - allocationsBefore;
  state.SetItemsProcessed(state.iterations());
#if ORVANE_BENCH_COUNTS_ALLOCATIONS
  state.counters["heap_allocs_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
#else
  (void)allocations;
#endif
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_ComposeWindow, sprite, SPRITE, FULL_HD, false)
    ->ArgName("workers")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ComposeWindow, translucent, TRANSLUCENT, FULL_HD, false)
    ->ArgName("workers")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ComposeWindow, sprite_3840x2160, SPRITE, UHD, true)
    ->ArgName("workers")->Arg(FRAME_THREADS)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_ComposeWindow, translucent_3840x2160, TRANSLUCENT, UHD, true)
    ->ArgName("workers")->Arg(FRAME_THREADS)->Unit(benchmark::kMillisecond)->UseManualTime();

// The read limit: 4 threads, each summing the words of a quarter of the rows
// of all eight layers, started and awaited once per frame as the pixel
// workers are. The threads live across frames. The sum runs in four
// independent chains of 8-byte words, so that the loop outruns memory on
// any core whether or not the compiler vectorises it (one chain of 4-byte
// words, as the compiler leaves it without vectorising, reads about
// 10 GB/s a core: a limit of the loop, not of memory).
constexpr int READERS = FRAME_THREADS;

struct Readers {
  std::vector<const PixelBuffer*> mLayers;
  std::barrier<> mStart{READERS + 1};
  std::barrier<> mDone{READERS + 1};
  std::atomic<bool> mStop{false};
  uint64_t mSums[READERS] = {};
  std::vector<std::thread> mThreads;

  Size mSize;

  Readers(const std::vector<PixelBuffer*>& layers, Size size) : mLayers(layers.begin(), layers.end()), mSize(size) {
    for (int i = 0; i < READERS; ++i) mThreads.emplace_back([this, i] { Run(i); });
  }
  ~Readers() {
    mStop = true;
    mStart.arrive_and_wait();
    for (std::thread& t : mThreads) t.join();
  }
  void Run(int band) {
    const size_t rowWords = static_cast<size_t>(mSize.mWidth);
    const size_t first = static_cast<size_t>(mSize.mHeight) * band / READERS;
    const size_t last = static_cast<size_t>(mSize.mHeight) * (band + 1) / READERS;
    for (;;) {
      mStart.arrive_and_wait();
      if (mStop) return;
      uint64_t sums[4] = {};
      for (const PixelBuffer* layer : mLayers) {
        // Rows of 4-byte pixels: the band is a whole number of 8-byte words
        // when its pixel count is even, as at both sizes here.
        const PixelBuffer* start = layer + first * rowWords * 4;
        const size_t count = (last - first) * rowWords / 2;
        size_t k = 0;
        for (; k + 4 <= count; k += 4) {
          uint64_t w[4];
          std::memcpy(w, start + k * 8, sizeof w);
          sums[0] += w[0];
          sums[1] += w[1];
          sums[2] += w[2];
          sums[3] += w[3];
        }
        for (; k < count; ++k) {
          uint64_t w = 0;
          std::memcpy(&w, start + k * 8, 8);
          sums[0] += w;
        }
      }
      mSums[band] = sums[0] + sums[1] + sums[2] + sums[3];
      mDone.arrive_and_wait();
    }
  }
  void Frame() {
    mStart.arrive_and_wait();
    mDone.arrive_and_wait();
  }
};

void BM_ReadLimit(benchmark::State& state, Size size, bool cpu) {
  Scene& scene = BuildScene(size);
  StopPixelWorkers();  // the pool's threads would only wait, but keep the cores free
  Readers readers(scene.mPixels[SPRITE], size);
  FrameTimer timer{state, cpu};
  for (auto _ : state) {
    timer.Begin();
    readers.Frame();
    benchmark::DoNotOptimize(readers.mSums);
    timer.End();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_ReadLimit, 1920x1080, FULL_HD, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadLimit, 3840x2160, UHD, true)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::bench;
  std::vector<Ratio> ratios;
  // The time and scaling goals are the sprite-like frame's, the common
  // case; the translucent frame is the worst case of the opaque/clear
  // shortcut, held to the read limit only.
  for (const char* kind : {"sprite", "translucent"}) {
    const bool sprite = std::string(kind) == "sprite";
    const std::string name = std::string("BM_ComposeWindow/") + kind;
    const std::string what = std::string("compose 1920x1080 8 layers ") + kind;
    if (sprite) {
      ratios.push_back(WithinBudget(what + ", 4 workers / 4 ms", name + "/workers:4", 0.004));
    } else {
      ratios.push_back(Compare(what + ", 4 workers / sprite", name + "/workers:4", "BM_ComposeWindow/sprite/workers:4",
                               Goal::NONE, 0));
    }
    ratios.push_back(Compare(what + ", 1 worker / 4 workers", name + "/workers:1", name + "/workers:4",
                             sprite ? Goal::AT_LEAST : Goal::NONE, sprite ? 3.0 : 0));
    ratios.push_back(Compare(std::string("compose / read-limit, ") + kind + ", 4 workers", name + "/workers:4",
                             "BM_ReadLimit/1920x1080", Goal::AT_MOST, 1.5));
    // At 3840x2160 the layers no longer fit any cache: the frame is bound by
    // memory, and sprite pixels, mostly skipped or copied, should come near
    // the read limit.
    ratios.push_back(Compare(std::string("compose / read-limit 3840x2160, ") + kind + ", 4 workers, CPU time per frame",
                             name + "_3840x2160/workers:4", "BM_ReadLimit/3840x2160", Goal::AT_MOST,
                             sprite ? 1.2 : 1.5));
  }
  return RunWithRatios(argc, argv, ratios);
}
