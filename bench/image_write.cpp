// Writing a 1920 x 1080 layer as PNG (level 5) and JPEG (quality 90) through
// the engine's writers beside libpng and libjpeg-turbo writing the same
// B, G, R, A pixels with the same settings to a plain file, in one run. The
// engine writes under a temporary name, makes the file durable and renames
// it; both sides write into a folder in memory (/dev/shm where there is one)
// so that the disk's own speed does not weigh in. Goals: within 10 % of
// each library.
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "fixture/images.h"
#include "layers/image_write.h"
#include "layers/layer_record.h"
#include "platform/fs.h"
#include "ratio.h"

namespace fx = orv::fixture;

namespace {

// Shared by the layer, both libraries' headers and the row stride of WIDTH * 4 bytes.
constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;

// Smooth areas and detail, closer to game art than noise.
std::vector<uint8_t> BenchPixels() {
  const fx::RgbaImage img = fx::MakeTestPattern(WIDTH, HEIGHT, 11, false);
  // B, G, R, A bytes, four per pixel, with one row and four bytes more than the picture; those
  // extra bytes stay zero.
  std::vector<uint8_t> bgra(static_cast<size_t>(WIDTH) * HEIGHT * 4 + WIDTH * 4 + 4, 0);
  for (int y = 0; y < HEIGHT; ++y) {
    for (int x = 0; x < WIDTH; ++x) {
      const uint32_t noise = img.mPixels[static_cast<size_t>(y) * WIDTH + x];
      uint8_t* p = bgra.data() + (static_cast<size_t>(y) * WIDTH + x) * 4;
      // Blue alternates in 60-pixel squares: at (0, 0) (0 + 0) & 1 is 0, so blue is 60 plus the
      // pattern's low six bits, 60 to 123; at (60, 0) it is 180.
      p[0] = ((x / 60 + y / 60) & 1) ? 180 : static_cast<uint8_t>((noise & 0x3F) + 60);
      // Green and red wrap to a byte: green at x = 0, y = 100 is 2000 / 30 = 66; red at x = 100, y
      // = 0 is (10000 / 7 = 1428) / 40 = 35.
      p[1] = static_cast<uint8_t>((x + y * y / 5) / 30);
      p[2] = static_cast<uint8_t>((x * x / 7 + y * 3) / 40);
      // Fully opaque, yet both sides still write four channels, since the layer is marked as
      // having alpha and libpng gets RGBA.
      p[3] = 255;
    }
  }
  return bgra;
}

struct Bench {
  std::filesystem::path mDir;
  // Declared after mDir and before mLayer, so the pixels exist before the constructor body points
  // the layer at them.
  std::vector<uint8_t> mPixels = BenchPixels();
  orv::LayerRecord mLayer;

  Bench() {
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    std::string pattern = (base / "orvane-bench-image-write-XXXXXX").string();
    // mkdtemp fills in the XXXXXX and makes the folder, so runs started together each get a folder
    // of their own.
    if (!mkdtemp(pattern.data())) std::abort();
    mDir = pattern;
    // The engine's writers below get only a bare name such as ours.png, so the game folder is set
    // to mDir.
    orv::PlatformSetGameFolder(mDir.string());
    mLayer.mWidth = WIDTH;
    mLayer.mHeight = HEIGHT;
    mLayer.mHasAlpha = 1;
    // The layer borrows the vector's storage; the vector keeps owning it.
    mLayer.mPixels = mPixels.data();
  }
  ~Bench() {
    // Cleared first, so when the members are destroyed after this body the layer no longer points
    // into mPixels.
    mLayer.mPixels = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(mDir, ec);
  }
};

Bench& TheBench() {
  // Built by the first benchmark that asks, outside any timed loop; its destructor at exit removes
  // the folder and every file written there.
  static Bench bench;
  return bench;
}

void BM_EnginePng(benchmark::State& state) {
  Bench& b = TheBench();
  for (auto _ : state) {
    // Nonzero means failure; each iteration writes over the same name.
    if (orv::WritePngFile(&b.mLayer, "ours.png", orv::PNG_LEVEL_DEFAULT) != 0) state.SkipWithError("write failed");
  }
}

void BM_EngineJpeg(benchmark::State& state) {
  Bench& b = TheBench();
  for (auto _ : state) {
    if (orv::WriteJpegFile(&b.mLayer, "ours.jpg", orv::JPEG_QUALITY_DEFAULT) != 0) state.SkipWithError("write failed");
  }
}

bool LibpngWrite(const uint8_t* pixels, const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng's errors longjmp back here, where the structs are freed and the file is closed before
  // false is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, 5);
  png_set_IHDR(png, info, WIDTH, HEIGHT, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_gAMA(png, info, 1.0 / 2.2);
  png_write_info(png, info);
  // Set after png_write_info; it turns the B, G, R, A input rows into the file's R, G, B, A order
  // while writing.
  png_set_bgr(png);
  for (int y = 0; y < HEIGHT; ++y) png_write_row(png, pixels + static_cast<size_t>(y) * WIDTH * 4);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // A failed final flush in fclose counts as a failed write.
  return std::fclose(f) == 0;
}

bool LibjpegWrite(const uint8_t* pixels, const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The standard handler ends the process on a compression error, so false comes only from fopen
  // or fclose.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = WIDTH;
  cinfo.image_height = HEIGHT;
  cinfo.input_components = 4;
  // Set before jpeg_set_defaults, which picks the JPEG colour space from the input one.
  cinfo.in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(&cinfo);
  // TRUE keeps the quantization tables to baseline values.
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(pixels) + static_cast<size_t>(cinfo.next_scanline) * WIDTH * 4;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return std::fclose(f) == 0;
}

void BM_LibpngDirect(benchmark::State& state) {
  Bench& b = TheBench();
  // Built once outside the loop, so making the path is not timed; "wb" truncates the file on each
  // iteration.
  const std::string path = (b.mDir / "peer.png").string();
  for (auto _ : state) {
    if (!LibpngWrite(b.mPixels.data(), path.c_str())) state.SkipWithError("write failed");
  }
}

void BM_LibjpegDirect(benchmark::State& state) {
  Bench& b = TheBench();
  const std::string path = (b.mDir / "peer.jpg").string();
  for (auto _ : state) {
    if (!LibjpegWrite(b.mPixels.data(), path.c_str())) state.SkipWithError("write failed");
  }
}

}  // namespace

BENCHMARK(BM_EnginePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegDirect)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  using orv::bench::Compare;
  using orv::bench::Goal;
  // Each goal is engine time over library time at most 1.10: a 40 ms library write leaves the
  // engine 44 ms.
  const std::vector<orv::bench::Ratio> ratios = {
      Compare("PNG 1920x1080 write / libpng", "BM_EnginePng", "BM_LibpngDirect", Goal::AT_MOST, 1.10),
      Compare("JPEG 1920x1080 write / libjpeg-turbo", "BM_EngineJpeg", "BM_LibjpegDirect", Goal::AT_MOST, 1.10),
  };
  return orv::bench::RunWithRatios(argc, argv, ratios);
}
