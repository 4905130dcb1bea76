// Row kernels of both sets beside pixman's matching operations and memcpy of
// the same bytes, on one thread: a 1920-pixel row that stays in the nearest
// cache ("rows:1"), a whole 1920x1080 frame worked row by row again and again
// ("rows:1080": the same 16 MB each time, so it stays in the last-level
// cache of most machines), and cold frames: a rotation of frames larger than
// the last-level cache, one frame per round, so every pixel comes from and
// goes to memory (the memory-bandwidth case).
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
//
// The pixman the system provides may lack AVX2 paths (its version is checked
// and the finding printed): the comparison at equal instruction sets is then
// the SSE2 row.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ratio.h"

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

// OVER wants premultiplied colours; premultiplying keeps the same alphas.
void Premultiply(uint32_t* q, size_t count) {
  for (uint32_t* end = q + count; q != end; ++q) {
    uint32_t& p = *q;
    uint32_t a = p >> 24;
    uint32_t r = ((p >> 16) & 255) * a / 255, g = ((p >> 8) & 255) * a / 255, bl = (p & 255) * a / 255;
    p = a << 24 | r << 16 | g << 8 | bl;
  }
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
  if (op == PIXMAN_OP_OVER) Premultiply(src.Words(), b.mSrc.size());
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

// ---- cold frames ----

// Bytes the rotation must exceed: the last-level cache with a margin (its
// replacement is not strictly least-recently-used), at least 64 MiB when the
// system does not say.
size_t ColdRotationBytes() {
  long llc = 0;
#ifdef _SC_LEVEL3_CACHE_SIZE
  llc = sysconf(_SC_LEVEL3_CACHE_SIZE);
  if (llc <= 0) llc = sysconf(_SC_LEVEL2_CACHE_SIZE);
#endif
  size_t bytes = llc > 0 ? static_cast<size_t>(llc) + static_cast<size_t>(llc) / 4 : 0;
  return std::max<size_t>(bytes, size_t{64} << 20);
}

// Source and destination frames from the engine's allocator, in pairs,
// enough of them to exceed the last-level cache. The sources hold one kind
// of pixels at a time (straight or premultiplied): a benchmark that wants
// another refills them before it starts timing.
struct ColdFrames {
  std::vector<std::unique_ptr<Frame>> mSrc, mDst;
  int mKind = -1;
  bool mPremultiplied = false;

  void Prepare(Kind kind, bool premultiplied) {
    const size_t frameBytes = static_cast<size_t>(WIDTH) * FRAME_HEIGHT * 4;
    if (mSrc.empty()) {
      const size_t pairs = (ColdRotationBytes() + 2 * frameBytes - 1) / (2 * frameBytes);
      Buffers& b = Data(FRAME_HEIGHT, RANDOM);
      for (size_t i = 0; i < pairs; ++i) {
        mSrc.push_back(std::make_unique<Frame>(b.mSrc, FRAME_HEIGHT));
        mDst.push_back(std::make_unique<Frame>(b.mDst, FRAME_HEIGHT));
      }
    }
    if (mKind == kind && mPremultiplied == premultiplied) return;
    std::vector<uint32_t> px = Data(FRAME_HEIGHT, kind).mSrc;
    if (premultiplied) Premultiply(px.data(), px.size());
    for (auto& f : mSrc) std::memcpy(f->mPixels, px.data(), frameBytes);
    mKind = kind;
    mPremultiplied = premultiplied;
  }
  size_t Pairs() const { return mSrc.size(); }
};

ColdFrames& Cold() {
  static ColdFrames frames;
  return frames;
}

void LabelCold(benchmark::State& state) {
  Label(state, FRAME_HEIGHT);
  state.counters["rotation_MiB"] =
      static_cast<double>(Cold().Pairs()) * 2.0 * WIDTH * FRAME_HEIGHT * 4 / (1024.0 * 1024.0);
}

// Arguments: instruction form, kind. The alpha blend of the set start-up
// installs on every x86-64 processor (set 3).
void BM_KernelCold(benchmark::State& state) {
  InitBlendTables();
  const PixelKernelTable* t =
      FindPixelKernelSet(KERNEL_SET_SSE2, state.range(0) == 2 ? KernelIsa::AVX2 : KernelIsa::SSE2);
  if (!t) {
    state.SkipWithError("this form is not available here");
    return;
  }
  ColdFrames& cold = Cold();
  cold.Prepare(static_cast<Kind>(state.range(1)), false);
  size_t i = 0;
  for (auto _ : state) {
    const Frame& src = *cold.mSrc[i];
    const Frame& dst = *cold.mDst[i];
    for (int y = 0; y < FRAME_HEIGHT; ++y) t->mAlphaBlend(dst.Row(y), src.Row(y), WIDTH * 4);
    benchmark::ClobberMemory();
    i = i + 1 == cold.Pairs() ? 0 : i + 1;
  }
  LabelCold(state);
}

void BM_MemcpyCold(benchmark::State& state) {
  ColdFrames& cold = Cold();
  cold.Prepare(RANDOM, false);
  size_t i = 0;
  for (auto _ : state) {
    const Frame& src = *cold.mSrc[i];
    const Frame& dst = *cold.mDst[i];
    for (int y = 0; y < FRAME_HEIGHT; ++y) std::memcpy(dst.Row(y), src.Row(y), WIDTH * 4);
    benchmark::ClobberMemory();
    i = i + 1 == cold.Pairs() ? 0 : i + 1;
  }
  LabelCold(state);
}

#if ORVANE_HAVE_PIXMAN
void BM_PixmanCold(benchmark::State& state) {
  ColdFrames& cold = Cold();
  cold.Prepare(static_cast<Kind>(state.range(0)), true);
  std::vector<pixman_image_t*> src, dst;
  for (size_t k = 0; k < cold.Pairs(); ++k) {
    src.push_back(
        pixman_image_create_bits(PIXMAN_a8r8g8b8, WIDTH, FRAME_HEIGHT, cold.mSrc[k]->Words(), WIDTH * 4));
    dst.push_back(
        pixman_image_create_bits(PIXMAN_a8r8g8b8, WIDTH, FRAME_HEIGHT, cold.mDst[k]->Words(), WIDTH * 4));
  }
  size_t i = 0;
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src[i], nullptr, dst[i], 0, 0, 0, 0, 0, 0, WIDTH, FRAME_HEIGHT);
    benchmark::ClobberMemory();
    i = i + 1 == cold.Pairs() ? 0 : i + 1;
  }
  for (size_t k = 0; k < cold.Pairs(); ++k) {
    pixman_image_unref(src[k]);
    pixman_image_unref(dst[k]);
  }
  LabelCold(state);
}
BENCHMARK(BM_PixmanCold)->ArgName("image")->Arg(RANDOM)->Arg(IMAGE);
#endif
BENCHMARK(BM_KernelCold)->ArgNames({"isa", "image"})->Args({1, RANDOM})->Args({2, RANDOM})->Args({1, IMAGE})->Args({2, IMAGE});
BENCHMARK(BM_MemcpyCold);

// The verdicts: the alpha blend of the set start-up installs, at full
// opacity, against pixman's OVER (at least as fast) and memcpy of the same
// bytes, in the instruction form start-up picks and in SSE2. The memory
// bandwidth bound (within 2x of memcpy) is the cold frame's; in cache a copy
// runs far above what any blend's arithmetic can, so that row is shown
// without a goal.
std::vector<orv::bench::Ratio> KernelRatios() {
  using namespace orv::bench;
  std::vector<Ratio> ratios;
  const bool avx2 = FindPixelKernelSet(KERNEL_SET_SSE2, KernelIsa::AVX2) != nullptr;
  std::vector<int> isas = {1};
  if (avx2) isas.insert(isas.begin(), 2);
  const char* kinds[] = {"random", "image"};
  for (int kind : {RANDOM, IMAGE}) {
    const std::string k = std::to_string(kind);
    for (int isa : isas) {
      const std::string form = isa == 2 ? "AVX2" : "SSE2";
      const std::string row = "BM_Kernel/set:3/isa:" + std::to_string(isa) + "/op:0/rows:1/image:" + k;
      const std::string cold = "BM_KernelCold/isa:" + std::to_string(isa) + "/image:" + k;
#if ORVANE_HAVE_PIXMAN
      ratios.push_back(Compare(std::string("alpha blend row ") + kinds[kind] + ", " + form + " / pixman OVER", row,
                               "BM_Pixman/op:0/rows:1/image:" + k, Goal::AT_MOST, 1.0));
      ratios.push_back(Compare(std::string("alpha blend cold frame ") + kinds[kind] + ", " + form + " / pixman OVER",
                               cold, "BM_PixmanCold/image:" + k, Goal::AT_MOST, 1.0));
#endif
      if (isa == isas.front()) {
        ratios.push_back(Compare(std::string("alpha blend row ") + kinds[kind] + ", " + form + " / memcpy", row,
                                 "BM_Memcpy/rows:1", Goal::NONE, 0));
        ratios.push_back(Compare(std::string("alpha blend cold frame ") + kinds[kind] + ", " + form + " / memcpy",
                                 cold, "BM_MemcpyCold", Goal::AT_MOST, 2.0));
      }
    }
  }
  return ratios;
}

std::vector<std::string> KernelNotes() {
  std::vector<std::string> notes;
  notes.push_back("the cold frames rotate through " +
                  std::to_string(ColdRotationBytes() >> 20) + " MiB or more (the last-level cache and a quarter)");
#if ORVANE_HAVE_PIXMAN
  if (pixman_version() < PIXMAN_VERSION_ENCODE(0, 43, 0)) {
    notes.push_back(std::string("pixman ") + pixman_version_string() +
                    " has SSE2 and SSSE3 paths but no AVX2 ones: the comparison at equal instruction sets is "
                    "the SSE2 row");
  } else {
    notes.push_back(std::string("pixman ") + pixman_version_string() +
                    " may use AVX2 paths: compare it with the AVX2 row");
  }
#endif
  return notes;
}

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithRatios(argc, argv, KernelRatios(), 5, KernelNotes()); }
