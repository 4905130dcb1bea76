// Loading a 1920 x 1080 PNG and JPEG into a layer through the engine (file
// search, file read, decode, key colour) beside libpng and libjpeg-turbo
// decoding the same bytes straight into a buffer, in one run. The libraries
// are called as the engine calls them (the same output rows; JPEG read 16
// rows per call), so the difference is the engine's own work. The ratios are
// printed at the end (goals: PNG within 10 % of libpng, JPEG within 5 % of
// libjpeg-turbo).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "fixture/files.h"
#include "fixture/images.h"
#include "layers/image_decode.h"
#include "layers/kernels.h"
#include "layers/layer_record.h"
#include "platform/fs.h"
#include "runtime/file_search.h"
#include "runtime/tree.h"
#include "ratio.h"

namespace fx = orv::fixture;

namespace {

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;

// A picture with smooth areas and detail, closer to game art than noise.
fx::RgbaImage BenchPicture() {
  fx::RgbaImage img = fx::MakeTestPattern(WIDTH, HEIGHT, 11, false);
  for (int y = 0; y < HEIGHT; ++y) {
    for (int x = 0; x < WIDTH; ++x) {
      uint32_t& p = img.mPixels[static_cast<size_t>(y) * WIDTH + x];
      const uint32_t r = static_cast<uint32_t>((x * x / 7 + y * 3) / 40) & 0xFF;
      const uint32_t g = static_cast<uint32_t>((x + y * y / 5) / 30) & 0xFF;
      const uint32_t b = ((x / 60 + y / 60) & 1) ? 180u : (p & 0x3F) + 60u;
      p = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return img;
}

struct BenchFiles {
  std::filesystem::path mDir;
  std::vector<uint8_t> mPng;
  std::vector<uint8_t> mJpeg;

  BenchFiles() {
    // A folder of this run's own: another run of this program must not
    // remove the files under it.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-bench-image-load-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    mDir = pattern;
    const fx::RgbaImage img = BenchPicture();
    mPng = fx::MakePngFromImage(img, false);
    mJpeg = fx::MakeJpegFromImage(img, 90, false);
    fx::WriteFileBytes(mDir / "bench.png", mPng);
    fx::WriteFileBytes(mDir / "bench.jpg", mJpeg);
    orv::PlatformSetGameFolder(mDir.string());
    orv::FillPathSpecialChars();
    const uint8_t order[5] = {1, 2, 3, 4, 5};
    std::memcpy(orv::g_ImageExtOrder, order, 5);
  }
  ~BenchFiles() {
    std::error_code ec;
    std::filesystem::remove_all(mDir, ec);
  }
};

BenchFiles& Files() {
  static BenchFiles files;
  return files;
}

void EngineLoad(benchmark::State& state, const char* name) {
  Files();
  orv::LayerRecord layer;
  for (auto _ : state) {
    // A missing file gives a blank 1x1 layer, not a failure: check the size.
    if (orv::LoadLayerImage(&layer, name) != 0 || layer.mWidth != WIDTH || layer.mHeight != HEIGHT) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(layer.mPixels);
  }
  orv::FreePixelBuffer(layer.mPixels);
}

void BM_EnginePng(benchmark::State& state) { EngineLoad(state, "bench.png"); }
void BM_EngineJpeg(benchmark::State& state) { EngineLoad(state, "bench.jpg"); }

// ---- libpng straight into a buffer, the same B, G, R, 255 rows ----

struct PngMemory {
  const uint8_t* mData;
  size_t mSize;
  size_t mPos;
};

void ReadPngBytes(png_structp png, png_bytep out, png_size_t n) {
  auto* m = static_cast<PngMemory*>(png_get_io_ptr(png));
  if (n > m->mSize - m->mPos) png_error(png, "short");
  std::memcpy(out, m->mData + m->mPos, n);
  m->mPos += n;
}

// The libraries write into a block of the engine's pixel allocator, as the
// engine's loads do, so that both sides write the same kind of memory.
struct OutputBlock {
  OutputBlock() : mPixels(orv::ReallocPixelBuffer(nullptr, WIDTH, HEIGHT, nullptr)) {}
  ~OutputBlock() { orv::FreePixelBuffer(mPixels); }
  OutputBlock(const OutputBlock&) = delete;
  OutputBlock& operator=(const OutputBlock&) = delete;
  uint8_t* data() const { return mPixels; }
  orv::PixelBuffer* mPixels;
};

bool DecodePngDirect(const std::vector<uint8_t>& file, OutputBlock& out, std::vector<png_bytep>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngMemory mem{file.data(), file.size(), 0};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &mem, ReadPngBytes);
  png_read_info(png, info);
  png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const size_t pitch = png_get_rowbytes(png, info);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = out.data() + pitch * y;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

void BM_LibpngDirect(benchmark::State& state) {
  const std::vector<uint8_t>& file = Files().mPng;
  OutputBlock out;
  std::vector<png_bytep> rows(HEIGHT);
  for (auto _ : state) {
    if (!DecodePngDirect(file, out, rows)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
}

// ---- libjpeg-turbo straight into a buffer ----

struct JpegFail {
  jpeg_error_mgr mPub;
  jmp_buf mJump;
};

void JpegExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegFail*>(cinfo->err)->mJump, 1); }

bool DecodeJpegDirect(const std::vector<uint8_t>& file, OutputBlock& out) {
  jpeg_decompress_struct cinfo;
  JpegFail err;
  cinfo.err = jpeg_std_error(&err.mPub);
  err.mPub.error_exit = JpegExit;
  if (setjmp(err.mJump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  const size_t pitch = static_cast<size_t>(cinfo.output_width) * 4;
  JSAMPROW rows[16];
  while (cinfo.output_scanline < cinfo.output_height) {
    const JDIMENSION y = cinfo.output_scanline;
    const JDIMENSION n = std::min<JDIMENSION>(16, cinfo.output_height - y);
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = out.data() + pitch * (y + i);
    if (jpeg_read_scanlines(&cinfo, rows, n) == 0) break;
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

void BM_LibjpegDirect(benchmark::State& state) {
  const std::vector<uint8_t>& file = Files().mJpeg;
  OutputBlock out;
  for (auto _ : state) {
    if (!DecodeJpegDirect(file, out)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_EnginePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegDirect)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  orv::SelectPixelKernels();  // as start-up does
  using namespace orv::bench;
  const std::vector<Ratio> ratios = {
      Compare("PNG 1920x1080 load / libpng", "BM_EnginePng", "BM_LibpngDirect", Goal::AT_MOST, 1.10),
      Compare("JPEG 1920x1080 load / libjpeg-turbo", "BM_EngineJpeg", "BM_LibjpegDirect", Goal::AT_MOST, 1.05),
  };
  return RunWithRatios(argc, argv, ratios);
}
