// PNG through libpng, read from memory, every colour type turned into B, G,
// R, A rows written straight into the layer.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "common/engine_state.h"
#include "layers/image_decode.h"
#include "layers/kernels.h"
#include "layers/layer_record.h"
#include "runtime/errors.h"

namespace orv {

namespace {

// The bytes being read and how far; one image decodes at a time.
struct PngReadState {
  const uint8_t* mData = nullptr;
  size_t mSize = 0;
  size_t mOffset = 0;
};
PngReadState g_PngRead;
void ResetPngRead() { g_PngRead = {}; }
EngineResetRegistrar s_reset(&ResetPngRead);

// Screen gamma 2.2 as the single-precision value the engine has always used.
constexpr double PNG_SCREEN_GAMMA = static_cast<double>(2.2f);

// The most libpng may allocate for one chunk's data. The chunks a decode
// keeps (palette, transparency, gamma) need under a kilobyte; the cap stops
// a chunk that declares gigabytes from being given them.
constexpr png_alloc_size_t PNG_CHUNK_BYTES_LIMIT = 1024 * 1024;
// Ancillary chunks libpng may keep in memory; the decode keeps none of them.
constexpr png_uint_32 PNG_CHUNK_CACHE_LIMIT = 16;

// The one chunk besides the palette, transparency and image data that the
// decode reads. Every other chunk, known to libpng or not, is passed over
// unread, so that none of them costs memory however long it claims to be.
const png_byte PNG_GAMMA_CHUNK[] = "gAMA";

// The signature, then the header chunk's length and type: the width and
// height follow at these offsets, big-endian.
constexpr size_t PNG_IHDR_TYPE_AT = 12;
constexpr size_t PNG_IHDR_WIDTH_AT = 16;
constexpr size_t PNG_IHDR_HEIGHT_AT = 20;

// Limits set before anything of the file is read: the picture's sides, the
// bytes of one chunk and the number of chunks kept.
void LimitPngRead(png_structp png) {
  png_set_user_limits(png, static_cast<png_uint_32>(MAX_IMAGE_SIDE), static_cast<png_uint_32>(MAX_IMAGE_SIDE));
  png_set_chunk_malloc_max(png, PNG_CHUNK_BYTES_LIMIT);
  png_set_chunk_cache_max(png, PNG_CHUNK_CACHE_LIMIT);
  // A negative count covers every chunk but IHDR, PLTE, tRNS, IDAT and IEND.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, PNG_GAMMA_CHUNK, 1);
}

// The header's sides, read from the bytes before libpng sees them, so that
// an oversized picture is refused as one (libpng's own side limit would end
// the read as a broken file).
bool PngHeaderTooLarge(const uint8_t* data, size_t size) {
  if (!data || size < PNG_IHDR_HEIGHT_AT + 4 || std::memcmp(data + PNG_IHDR_TYPE_AT, "IHDR", 4) != 0) return false;
  return png_get_uint_32(data + PNG_IHDR_WIDTH_AT) > static_cast<png_uint_32>(MAX_IMAGE_SIDE) ||
         png_get_uint_32(data + PNG_IHDR_HEIGHT_AT) > static_cast<png_uint_32>(MAX_IMAGE_SIDE);
}

void ReadPngMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
  if (count > state->mSize - state->mOffset) {
    // A file that ends before its chunks do: never read past its bytes.
    png_error(png, "truncated");
  }
  g_PixelKernels.mCopy(out, state->mData + state->mOffset, count);
  state->mOffset += count;
}

// libpng's errors leave through its jump buffer; neither errors nor warnings
// are printed (a corrupt file is reported once, by the decoder).
void PngErrorExit(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// Runs after the jump point is set; longjmp may leave it at any libpng call,
// so it holds no objects with destructors. Returns 0, or -1 after reporting.
ImageDecodeResult ReadPngInto(png_structp png, png_infop info, LayerRecord* layer, const char* name) {
  LimitPngRead(png);
  png_set_read_fn(png, &g_PngRead, ReadPngMemory);
  png_read_info(png, info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colorType = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
  if (width > static_cast<png_uint_32>(MAX_IMAGE_SIDE) || height > static_cast<png_uint_32>(MAX_IMAGE_SIDE)) {
    ReportErrorAtLineF(100091, 1, name);
    return {-1};
  }

  const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (colorType == PNG_COLOR_TYPE_PALETTE || (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) || hasTrns) {
    png_set_expand(png);
  }
  if (bitDepth == 16) png_set_strip_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  if (colorType != PNG_COLOR_TYPE_GRAY_ALPHA && colorType != PNG_COLOR_TYPE_RGB_ALPHA) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  double fileGamma = 0.0;
  if (png_get_gAMA(png, info, &fileGamma)) png_set_gamma(png, PNG_SCREEN_GAMMA, fileGamma);
  // Interlace handling is switched on before the update so that the row count
  // covers every pass and the library combines them into the rows.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) png_error(png, "unexpected row size");

  uint8_t* pixels = SizeLayerForImage(layer, static_cast<int32_t>(width), static_cast<int32_t>(height), name,
                                      ImageFill::EVERY_PIXEL);
  if (!pixels) return {-1};  // reported by the allocation
  layer->mHasAlpha = (colorType == PNG_COLOR_TYPE_GRAY_ALPHA || colorType == PNG_COLOR_TYPE_RGB_ALPHA) ? 1 : 0;

  const size_t pitch = static_cast<size_t>(width) * 4;
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, pixels + pitch * y, nullptr);
  }
  // Without an alpha channel or a transparent colour the filler made every
  // pixel opaque.
  return {0, !hasTrns && colorType != PNG_COLOR_TYPE_GRAY_ALPHA && colorType != PNG_COLOR_TYPE_RGB_ALPHA};
}

}  // namespace

ImageDecodeResult DecodePngBytes(LayerRecord* layer, const uint8_t* data, size_t size, const char* name) {
  if (PngHeaderTooLarge(data, size)) {
    ReportErrorAtLineF(100091, 1, name);
    return {-1};
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorExit, PngWarning);
  if (!png) {
    ReportError(100200, 1);
    return {-1};
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    ReportError(100200, 1);
    return {-1};
  }
  g_PngRead.mData = data;
  g_PngRead.mSize = data ? size : 0;
  g_PngRead.mOffset = 0;
  if (setjmp(png_jmpbuf(png))) {
    // A corrupt or truncated file: the layer keeps the size it was given and
    // the rows read so far.
    png_destroy_read_struct(&png, &info, nullptr);
    g_PngRead = PngReadState{};
    ReportError(100200, 1);
    return {-1};
  }
  const ImageDecodeResult result = ReadPngInto(png, info, layer, name);
  png_destroy_read_struct(&png, &info, nullptr);
  g_PngRead = PngReadState{};
  return result;
}

ImageDecodeResult DecodePng(FoundFile& found, LayerRecord* layer, const char* name) {
  if (LoadFoundFile(found, name) != 0) return {-1};
  const ImageDecodeResult result = DecodePngBytes(layer, found.mData, found.mSize, name);
  FreeFoundFile(found);
  return result;
}

}  // namespace orv
