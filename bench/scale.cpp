// Every scaler on a 1280x720 picture, enlarged to 1920x1080 (a game shown in
// a full-HD window) and reduced to 640x360, on 1 and 4 pixel workers. Only
// nearest, bilinear-threaded and supersampled scaling use the workers; the
// others run on the calling thread whatever the pool holds. The
// bilinear-threaded enlargement is what presentation pays per frame. Where
// pixman is found, its bilinear scaling of the same picture (one thread)
// runs beside them. No goal is set for the scalers themselves (presentation's
// is in present.cpp); the ratio lines compare the single-thread bilinear
// scaler with pixman's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "layers/kernels.h"
#include "layers/layer_record.h"
#include "layers/scale.h"
#include "layers/workers.h"
#include "pictures.h"
#include "ratio.h"

#if ORVANE_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

using namespace orv;

constexpr int32_t SRC_W = 1280;
constexpr int32_t SRC_H = 720;

const std::vector<uint8_t>& Source() {
  static const std::vector<uint8_t> pixels = orv::bench::ImageLikePixels(SRC_W, SRC_H, 7);
  return pixels;
}

enum Kind { NEAREST, BILINEAR, BILINEAR_THREADED, SUPERSAMPLE, BICUBIC, LANCZOS };

void UseWorkers(int n) {
  StopPixelWorkers();
  g_Ending = 0;
  g_WorkerCount = static_cast<int8_t>(n);
  StartPixelWorkers();
}

void BM_Scale(benchmark::State& state, Kind kind, int32_t outW, int32_t outH) {
  UseWorkers(static_cast<int>(state.range(0)));
  const uint8_t* src = Source().data();
  std::vector<uint8_t> out(PixelBufferBytes(outW, outH));
  const int64_t x1 = SRC_W - 1, y1 = SRC_H - 1;
  for (auto _ : state) {
    switch (kind) {
      case NEAREST: ScaleNearest(out.data(), src, 0, 0, x1, y1, SRC_W, SRC_H, outW, outH); break;
      case BILINEAR:
        ScaleBilinear(out.data(), src, 0, 0, x1 * 100, y1 * 100, SRC_W, SRC_H, outW * 100, outH * 100);
        break;
      case BILINEAR_THREADED:
        ScaleBilinearThreaded(out.data(), src, 0, 0, x1 * 100, y1 * 100, SRC_W, SRC_H, outW * 100, outH * 100);
        break;
      case SUPERSAMPLE:
        ScaleSupersampled(out.data(), src, 0, 0, x1 * 100, y1 * 100, SRC_W, SRC_H, outW * 100, outH * 100);
        break;
      case BICUBIC: ScaleBicubic(out.data(), src, 0, 0, x1, y1, SRC_W, SRC_H, outW, outH); break;
      case LANCZOS: ScaleLanczos(out.data(), src, 0, 0, 0, 0, SRC_W, SRC_H, outW, outH); break;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{outW} * outH);
}

#define SCALE_BENCH(name, kind)                                                                           \
  BENCHMARK_CAPTURE(BM_Scale, name##_1280x720_to_1920x1080, kind, 1920, 1080)                            \
      ->ArgName("workers")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();                \
  BENCHMARK_CAPTURE(BM_Scale, name##_1280x720_to_640x360, kind, 640, 360)                                \
      ->ArgName("workers")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()

SCALE_BENCH(nearest, NEAREST);
SCALE_BENCH(bilinear, BILINEAR);
SCALE_BENCH(bilinear_threaded, BILINEAR_THREADED);
SCALE_BENCH(supersample, SUPERSAMPLE);
SCALE_BENCH(bicubic, BICUBIC);
SCALE_BENCH(lanczos2, LANCZOS);

#if ORVANE_HAVE_PIXMAN
void BM_PixmanBilinear(benchmark::State& state, int32_t outW, int32_t outH) {
  std::vector<uint8_t> src = Source();
  std::vector<uint8_t> out(PixelBufferBytes(outW, outH));
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, SRC_W, SRC_H, reinterpret_cast<uint32_t*>(src.data()),
                                               SRC_W * 4);
  pixman_image_t* d =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, outW, outH, reinterpret_cast<uint32_t*>(out.data()), outW * 4);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(SRC_W) / outW),
                              pixman_double_to_fixed(static_cast<double>(SRC_H) / outH));
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, outW, outH);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(state.iterations() * int64_t{outW} * outH);
}
BENCHMARK_CAPTURE(BM_PixmanBilinear, pixman_1280x720_to_1920x1080, 1920, 1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PixmanBilinear, pixman_1280x720_to_640x360, 640, 360)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
  orv::SelectPixelKernels();  // as start-up does
  using namespace orv::bench;
  std::vector<Ratio> ratios;
#if ORVANE_HAVE_PIXMAN
  for (const char* size : {"1920x1080", "640x360"}) {
    const std::string to = std::string("1280x720_to_") + size;
    ratios.push_back(Compare("bilinear " + to + ", 1 thread / pixman", "BM_Scale/bilinear_" + to + "/workers:1",
                             "BM_PixmanBilinear/pixman_" + to, Goal::NONE, 0));
  }
#endif
  return RunWithRatios(argc, argv, ratios);
}
