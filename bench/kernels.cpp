// Row kernels of both sets beside pixman's matching operations and memcpy of
// the same bytes, on one thread: a 1920-pixel row that stays in the cache,
// and a whole 1920x1080 frame worked row by row (memory bandwidth).
//
//   alpha blend (KERNEL_ALPHA_BLEND)  vs  pixman OVER a8r8g8b8 onto a8r8g8b8
//   add         (KERNEL_ADD)          vs  pixman ADD
//   copy        (KERNEL_COPY)         vs  pixman SRC
//   alpha blend at opacity 128 (KERNEL_ALPHA_BLEND_OPACITY), on its own
//
// The kernels run in each instruction form the machine has ("isa": 1 SSE2,
// 2 AVX2, which differs from SSE2 in the alpha blends only).
//
// Two kinds of pixels: "random" (every alpha value equally likely: no
// shortcut applies) and "image" (runs of opaque and clear pixels with soft
// edges, like a character sprite). All three work on blocks from the engine's
// own pixel allocator, as layers are.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "layers/blend.h"
#include "layers/kernels.h"
#include "layers/layer_record.h"

#if ORVANE_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

using namespace orv;

constexpr int WIDTH = 1920;
constexpr int FRAME_HEIGHT = 1080;

enum Kind { RANDOM = 0, IMAGE = 1 };

struct Buffers {
  std::vector<uint32_t> mSrc, mDst;
  int mHeight;
};

void FillPixels(std::vector<uint32_t>& px, Kind kind, uint32_t seed) {
  std::mt19937 rng(seed);
  if (kind == RANDOM) {
    for (uint32_t& p : px) p = rng();
    return;
  }
  // Runs of opaque, clear and partial pixels: about 55 % opaque, 35 % clear.
  size_t i = 0;
  while (i < px.size()) {
    uint32_t r = rng() % 100;
    size_t run = 8 + rng() % 120;
    for (size_t k = 0; k < run && i < px.size(); ++k, ++i) {
      uint32_t alpha = r < 55 ? 255 : r < 90 ? 0 : rng() % 256;
      px[i] = (alpha << 24) | (rng() & 0xFFFFFF);
    }
  }
}

// A layer-like block holding a copy of some pixels.
struct Frame {
  explicit Frame(const std::vector<uint32_t>& px, int rows)
      : mPixels(ReallocPixelBuffer(nullptr, WIDTH, rows, nullptr)) {
    std::memcpy(mPixels, px.data(), px.size() * 4);
  }
  ~Frame() { FreePixelBuffer(mPixels); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  uint8_t* Row(int y) const { return mPixels + static_cast<size_t>(y) * WIDTH * 4; }
  uint32_t* Words() const { return reinterpret_cast<uint32_t*>(mPixels); }
  PixelBuffer* mPixels;
};

Buffers& Data(int rows, Kind kind) {
  static Buffers cache[2][2];
  Buffers& b = cache[rows == 1 ? 0 : 1][kind];
  if (b.mSrc.empty()) {
    size_t n = static_cast<size_t>(WIDTH) * rows;
    b.mSrc.resize(n);
    b.mDst.resize(n);
    FillPixels(b.mSrc, kind, 1);
    FillPixels(b.mDst, RANDOM, 2);
    b.mHeight = rows;
  }
  return b;
}

void Label(benchmark::State& state, int rows) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(WIDTH) * rows * 4);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(WIDTH) * rows);
}

enum Op { ALPHA_BLEND = 0, ADD = 1, COPY = 2, ALPHA_BLEND_HALF = 3 };

void RunKernel(const PixelKernelTable& t, Op op, uint8_t* d, const uint8_t* s, size_t bytes) {
  switch (op) {
    case ALPHA_BLEND: t.mAlphaBlend(d, s, bytes); break;
    case ADD: t.mAdd(d, s, bytes); break;
    case COPY: t.mCopy(d, s, bytes); break;
    case ALPHA_BLEND_HALF: t.mAlphaBlendOpacity(d, s, 128, bytes); break;
  }
}

// Arguments: set (1 or 3), instruction form, operation, rows (1 or 1080),
// kind.
void BM_Kernel(benchmark::State& state) {
  InitBlendTables();
  const PixelKernelTable* found =
      FindPixelKernelSet(static_cast<int32_t>(state.range(0)), state.range(1) == 2 ? KernelIsa::AVX2 : KernelIsa::SSE2);
  if (!found) {
    state.SkipWithError("this form is not available here");
    return;
  }
  const PixelKernelTable& t = *found;
  Op op = static_cast<Op>(state.range(2));
  int rows = static_cast<int>(state.range(3));
  Buffers& b = Data(rows, static_cast<Kind>(state.range(4)));
  Frame src(b.mSrc, rows), dst(b.mDst, rows);
  const size_t rowBytes = WIDTH * 4;
  for (auto _ : state) {
    // The alpha blend changes its destination; blending the same source again
    // costs the same, so the destination is not restored between rounds.
    for (int y = 0; y < rows; ++y) RunKernel(t, op, dst.Row(y), src.Row(y), rowBytes);
    benchmark::DoNotOptimize(dst.mPixels);
    benchmark::ClobberMemory();
  }
  Label(state, rows);
}

void BM_Memcpy(benchmark::State& state) {
  int rows = static_cast<int>(state.range(0));
  Buffers& b = Data(rows, RANDOM);
  Frame src(b.mSrc, rows), dst(b.mDst, rows);
  for (auto _ : state) {
    for (int y = 0; y < rows; ++y) std::memcpy(dst.Row(y), src.Row(y), WIDTH * 4);
    benchmark::DoNotOptimize(dst.mPixels);
    benchmark::ClobberMemory();
  }
  Label(state, rows);
}

#if ORVANE_HAVE_PIXMAN
// Same work through pixman: one composite per row, as the engine blends a
// row per kernel call (rows = 1), or one composite of the whole frame.
void BM_Pixman(benchmark::State& state) {
  static const pixman_op_t ops[] = {PIXMAN_OP_OVER, PIXMAN_OP_ADD, PIXMAN_OP_SRC};
  pixman_op_t op = ops[state.range(0)];
  int rows = static_cast<int>(state.range(1));
  Buffers& b = Data(rows, static_cast<Kind>(state.range(2)));
  Frame src(b.mSrc, rows), dst(b.mDst, rows);
  // OVER wants premultiplied colours; premultiplying keeps the same alphas.
  if (op == PIXMAN_OP_OVER) {
    for (uint32_t* q = src.Words(); q != src.Words() + b.mSrc.size(); ++q) {
      uint32_t& p = *q;
      uint32_t a = p >> 24;
      uint32_t r = ((p >> 16) & 255) * a / 255, g = ((p >> 8) & 255) * a / 255, bl = (p & 255) * a / 255;
      p = a << 24 | r << 16 | g << 8 | bl;
    }
  }
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, WIDTH, rows, src.Words(), WIDTH * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, WIDTH, rows, dst.Words(), WIDTH * 4);
  for (auto _ : state) {
    pixman_image_composite32(op, s, nullptr, d, 0, 0, 0, 0, 0, 0, WIDTH, rows);
    benchmark::DoNotOptimize(dst.mPixels);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  Label(state, rows);
}
#endif

void KernelArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"set", "isa", "op", "rows", "image"});
  for (int op : {ALPHA_BLEND, ALPHA_BLEND_HALF, ADD, COPY})
    for (int rows : {1, FRAME_HEIGHT})
      for (int kind : {RANDOM, IMAGE}) {
        bool blend = op == ALPHA_BLEND || op == ALPHA_BLEND_HALF;
        if (!blend && kind == IMAGE) continue;
        for (int isa : {1, 2}) {
          if (!blend && isa == 2) continue;
          for (int set : {1, 3}) b->Args({set, isa, op, rows, kind});
        }
      }
}

#if ORVANE_HAVE_PIXMAN
void PixmanArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"op", "rows", "image"});
  for (int op : {ALPHA_BLEND, ADD, COPY})
    for (int rows : {1, FRAME_HEIGHT})
      for (int kind : {RANDOM, IMAGE}) {
        if (op != ALPHA_BLEND && kind == IMAGE) continue;
        b->Args({op, rows, kind});
      }
}
BENCHMARK(BM_Pixman)->Apply(PixmanArgs);
#endif
BENCHMARK(BM_Kernel)->Apply(KernelArgs);
BENCHMARK(BM_Memcpy)->ArgName("rows")->Arg(1)->Arg(FRAME_HEIGHT);

}  // namespace

BENCHMARK_MAIN();
