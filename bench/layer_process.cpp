// The picture operations of the layer processing command on a 1920x1080
// frame, on 1 and 4 pixel workers: rotation by 30 degrees (the engine's
// 16.16 sampler, nearest neighbour), the running-sum box blur at radius 2
// and 20, and the rule-mask transition of two full frames. Beside them run
// memcpy of the frame (the memory-bandwidth floor) and, where pixman is
// found, pixman's affine rotation of the same picture by 30 degrees with its
// bilinear filter (and, for reference, its nearest filter), one thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "layers/filters.h"
#include "layers/kernels.h"
#include "layers/layer_ops.h"
#include "layers/layer_record.h"
#include "layers/workers.h"
#include "pictures.h"
#include "ratio.h"
#include "runtime/tree.h"

#if ORVANE_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

using namespace orv;

constexpr int32_t W = 1920;
constexpr int32_t H = 1080;
// One frame of 32-bit pixels is 1920 * 1080 * 4 = 8,294,400 bytes; each benchmark below reports
// this many bytes per iteration, whatever it actually reads or writes.
constexpr size_t FRAME_BYTES = static_cast<size_t>(W) * H * 4;

std::vector<uint8_t> Picture(uint32_t seed) { return orv::bench::ImageLikePixels(W, H, seed); }

// Built once, with seed 7, on the first call and then shared; benchmarks that hand pixels to an
// operation work on copies of it.
const std::vector<uint8_t>& Source() {
  static const std::vector<uint8_t> pixels = Picture(7);
  return pixels;
}

// The pool is stopped before the count changes and started again afterwards, so each benchmark
// runs on exactly the worker count it names; n must fit in int8_t.
void UseWorkers(int n) {
  StopPixelWorkers();
  g_Ending = 0;
  g_WorkerCount = static_cast<int8_t>(n);
  StartPixelWorkers();
}

void BM_Rotate30(benchmark::State& state) {
  UseWorkers(static_cast<int>(state.range(0)));
  // Sized the way the engine sizes a W by H pixel buffer, rather than by FRAME_BYTES.
  std::vector<uint8_t> out(PixelBufferBytes(W, H));
  for (auto _ : state) {
    RotateSamplerClipped(out.data(), Source().data(), W, H, 30);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(FRAME_BYTES));
}
// Real time is measured because, with 4 workers, the main thread's CPU time would leave out the
// work done on the other threads.
BENCHMARK(BM_Rotate30)->ArgName("workers")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BoxBlur(benchmark::State& state) {
  UseWorkers(static_cast<int>(state.range(1)));
  std::vector<uint8_t> src = Source();
  std::vector<uint8_t> out(PixelBufferBytes(W, H));
  FilterParams p;
  p.mOutput = out.data();
  p.mSource = src.data();
  // The rectangle ends at the last column and row, 1919 and 1079, so the filter covers the whole
  // frame.
  p.mX1 = W - 1;
  p.mY1 = H - 1;
  p.mSourceWidth = W;
  p.mSourceHeight = H;
  // The blur radius comes from the first argument, 2 or 20.
  p.mLevel = static_cast<int32_t>(state.range(0));
  p.mHasAlpha = 1;
  for (auto _ : state) {
    FilterBlurRunning(p);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(FRAME_BYTES));
}
// The product makes four runs: radius 2 and radius 20, each on 1 and on 4 workers.
BENCHMARK(BM_BoxBlur)
    ->ArgNames({"radius", "workers"})
    ->ArgsProduct({{2, 20}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> src = Source();
  std::vector<uint8_t> out(FRAME_BYTES);
  for (auto _ : state) {
    // A plain frame copy is the floor that main compares both blur radii against.
    std::memcpy(out.data(), src.data(), FRAME_BYTES);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(FRAME_BYTES));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// A layer of its own, for the operations that take nodes.
struct FrameLayer {
  LayerRecord mRecord;
  NamedNode mNode;
  explicit FrameLayer(uint32_t seed) {
    mRecord.mWidth = W;
    mRecord.mHeight = H;
    mRecord.mPixels = ReallocPixelBuffer(nullptr, W, H, nullptr);
    // Seed 0 leaves the buffer unfilled; that layer is used as the output, which the transition
    // writes.
    if (seed) {
      std::vector<uint8_t> p = Picture(seed);
      std::memcpy(mRecord.mPixels, p.data(), FRAME_BYTES);
    }
    // The node's payload points at this same object's record, so the node is only valid while the
    // FrameLayer lives.
    mNode.mPayload = &mRecord;
  }
  ~FrameLayer() { FreePixelBuffer(mRecord.mPixels); }
};

void BM_RuleTransition(benchmark::State& state) {
  UseWorkers(static_cast<int>(state.range(0)));
  // from and to get pictures from seeds 11 and 12. The rule layer then has the first byte of each
  // pixel set to a left-to-right ramp: x = 0 gives 0, x = 960 gives 960 * 255 / 1919 = 127, and x
  // = 1919 gives 255.
  FrameLayer from(11), to(12), rule(13), out(0);
  // A grey ramp of rule values across the frame.
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) rule.mRecord.mPixels[(static_cast<size_t>(y) * W + x) * 4] = static_cast<uint8_t>(x * 255 / (W - 1));
  int32_t position = 0;
  for (auto _ : state) {
    RuleMaskTransition(&from.mNode, &to.mNode, &rule.mNode, &out.mNode, 0, 0, 0, 0, 1 + position, 64, 3);
    // 37 and 253 share no factor, so position visits all 253 values, 0, 37, ..., 222, 6, ...,
    // before it repeats. The argument 1 + position therefore runs over 1..253 and changes every
    // round.
    position = (position + 37) % 253;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(FRAME_BYTES));
}
BENCHMARK(BM_RuleTransition)->ArgName("workers")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

#if ORVANE_HAVE_PIXMAN
// pixman turning the frame by 30 degrees about its centre, as our sampler
// does, into a frame of the same size.
void BM_PixmanRotate30(benchmark::State& state, pixman_filter_t filter) {
  std::vector<uint8_t> src = Source();
  std::vector<uint8_t> out(FRAME_BYTES);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, reinterpret_cast<uint32_t*>(src.data()), W * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, reinterpret_cast<uint32_t*>(out.data()), W * 4);
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(-W / 2), pixman_int_to_fixed(-H / 2));
  // 30 degrees is about 0.5236 radians. As 16.16 values, cos is about 56756 and sin is 32768.
  const double a = 30 * 3.1415926535 / 180;
  pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(std::cos(a)), pixman_double_to_fixed(std::sin(a)));
  pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(W / 2), pixman_int_to_fixed(H / 2));
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, filter, nullptr, 0);
  // With no repeat, samples that fall outside the picture read as transparent, so the corners come
  // out clear instead of wrapped.
  pixman_image_set_repeat(s, PIXMAN_REPEAT_NONE);
  for (auto _ : state) {
    // SRC writes every destination pixel, clear corners included, just as the engine's sampler
    // fills its whole output frame.
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, W, H);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(FRAME_BYTES));
}
BENCHMARK_CAPTURE(BM_PixmanRotate30, bilinear, PIXMAN_FILTER_BILINEAR)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PixmanRotate30, nearest, PIXMAN_FILTER_NEAREST)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
  // The pixel kernels are chosen here, before any benchmark runs, so the measured operations use
  // the kernels start-up would pick.
  orv::SelectPixelKernels();  // as start-up does
  using namespace orv::bench;
  std::vector<Ratio> ratios;
#if ORVANE_HAVE_PIXMAN
  ratios.push_back(Compare("rotation 30 degrees, 1 core / pixman affine bilinear", "BM_Rotate30/workers:1",
                           "BM_PixmanRotate30/bilinear", Goal::AT_MOST, 1));
  ratios.push_back(Compare("rotation 30 degrees, 1 core / pixman affine nearest", "BM_Rotate30/workers:1",
                           "BM_PixmanRotate30/nearest", Goal::NONE, 0));
#endif
  for (const char* workers : {"1", "4"}) {
    const std::string w = std::string("/workers:") + workers;
    // The two ratios run both ways with a 1.1 limit, so either radius may be at most 10% slower
    // than the other on the same worker count.
    ratios.push_back(Compare(std::string("box blur radius 20 / radius 2, ") + workers + " workers",
                             "BM_BoxBlur/radius:20" + w, "BM_BoxBlur/radius:2" + w, Goal::AT_MOST, 1.1));
    ratios.push_back(Compare(std::string("box blur radius 2 / radius 20, ") + workers + " workers",
                             "BM_BoxBlur/radius:2" + w, "BM_BoxBlur/radius:20" + w, Goal::AT_MOST, 1.1));
  }
  for (const char* radius : {"2", "20"}) {
    // The blur on 4 workers may take at most four times as long as one memcpy of the frame.
    ratios.push_back(Compare(std::string("box blur radius ") + radius + ", 4 workers / memcpy of the frame",
                             std::string("BM_BoxBlur/radius:") + radius + "/workers:4", "BM_Memcpy", Goal::AT_MOST,
                             4));
  }
  // A budget of 0.002 seconds, that is 2 ms, per transition of a full frame.
  ratios.push_back(WithinBudget("rule-mask transition of two 1920x1080 frames, 4 workers / 2 ms",
                                "BM_RuleTransition/workers:4", 0.002));
  return RunWithRatios(argc, argv, ratios);
}
