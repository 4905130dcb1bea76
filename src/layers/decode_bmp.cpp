// Windows bitmaps: 1, 4 and 8 bits through a palette, 24 and 32 bits direct,
// rows stored bottom first.
#include <cstring>

#include "common/bytes.h"
#include "layers/image_decode.h"
#include "layers/kernels.h"
#include "layers/layer_record.h"
#include "runtime/errors.h"

namespace orv {

namespace {

constexpr size_t BMP_FILE_HEADER = 14;
constexpr size_t BMP_INFO_HEADER = 40;
constexpr size_t BMP_HEADERS = BMP_FILE_HEADER + BMP_INFO_HEADER;

// Bytes of one stored row for the bit counts that are decoded; 0 for others.
size_t BmpRowBytes(uint32_t bits, size_t width) {
  switch (bits) {
    case 1: return ((width + 31) >> 5) * 4;
    case 4: return ((width + 7) >> 3) * 4;
    case 8: return (width + 3) & ~size_t{3};
    case 24: return (3 * width + 3) & ~size_t{3};
    case 32: return 4 * width;
    default: return 0;
  }
}

// Bytes of a row that carry pixels (the last row's padding may be missing).
size_t BmpUsedRowBytes(uint32_t bits, size_t width) {
  switch (bits) {
    case 1: return (width + 7) >> 3;
    case 4: return (width + 1) >> 1;
    case 8: return width;
    case 24: return 3 * width;
    case 32: return 4 * width;
    default: return 0;
  }
}

inline void PutPixel(uint8_t* dst, uint32_t bgra) { StoreU32(dst, bgra); }

}  // namespace

ImageDecodeResult DecodeBmpBytes(LayerRecord* layer, const uint8_t* data, size_t size, const char* name) {
  // Too short for the two headers: it cannot be a bitmap.
  if (!data || size < BMP_HEADERS) {
    ReportErrorAtLineF(100070, 1, name);
    return {-1};
  }
  if (data[0] != 'B' || data[1] != 'M') {
    ReportErrorAtLineF(100070, 1, name);
    return {-1};
  }
  const uint32_t offset = LoadU32(data + 10);
  if (offset < 11) {
    ReportErrorAtLineF(100080, 1, name);
    return {-1};
  }
  const int32_t width = LoadI32(data + 18);
  const int32_t height = LoadI32(data + 22);
  if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE) {
    ReportErrorAtLineF(100091, 1, name);
    return {-1};
  }
  if (height < 0) {
    ReportErrorAtLineF(100092, 1, name);
    return {-1};
  }
  // A width below 1 or no rows at all would give a layer without pixels.
  if (width <= 0 || height == 0) {
    ReportErrorAtLineF(100091, 1, name);
    return {-1};
  }
  const uint32_t bits = LoadU16(data + 28);
  const uint32_t compression = LoadU32(data + 30);
  if ((bits == 4 || bits == 8) && compression != 0) {
    ReportErrorF(100090, 1, name);
    return {-1};
  }
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  const size_t rowBytes = BmpRowBytes(bits, w);
  if (rowBytes != 0) {
    // Every row the header promises must lie inside the file.
    const size_t need = static_cast<size_t>(offset) + (h - 1) * rowBytes + BmpUsedRowBytes(bits, w);
    if (offset > size || need > size) {
      ReportErrorAtLineF(100080, 1, name);
      return {-1};
    }
  }

  // Rows of the decoded bit counts are all in the file (checked above).
  uint8_t* pixels =
      SizeLayerForImage(layer, width, height, name, rowBytes != 0 ? ImageFill::EVERY_PIXEL : ImageFill::PARTIAL);
  if (!pixels) return {-1};

  uint32_t palette[256];
  if (bits == 1 || bits == 4 || bits == 8) {
    const uint32_t entries = 1u << bits;
    for (uint32_t i = 0; i < entries; ++i) palette[i] = 0xFF000000u;
    uint64_t count = LoadU32(data + 46);
    if (count == 0) count = entries;
    if (count > entries) count = entries;  // surplus entries are ignored
    const uint64_t inFile = (size - BMP_HEADERS) / 4;
    if (count > inFile) count = inFile;
    for (uint32_t i = 0; i < count; ++i) palette[i] = LoadU32(data + BMP_HEADERS + 4 * i) | 0xFF000000u;
  }

  // Bit counts without a decoder leave the zeroed buffer as it is.
  const size_t pitch = w * 4;
  const uint8_t* fileRow = data + offset;
  for (size_t j = 0; rowBytes != 0 && j < h; ++j, fileRow += rowBytes) {
    uint8_t* out = pixels + (h - 1 - j) * pitch;
    switch (bits) {
      case 1:
        for (size_t x = 0; x < w; ++x) {
          PutPixel(out + 4 * x, palette[(fileRow[x >> 3] >> (7 - (x & 7))) & 1]);
        }
        break;
      case 4:
        for (size_t x = 0; x < w; ++x) {
          const uint8_t b = fileRow[x >> 1];
          PutPixel(out + 4 * x, palette[(x & 1) ? (b & 15) : (b >> 4)]);
        }
        break;
      case 8:
        for (size_t x = 0; x < w; ++x) PutPixel(out + 4 * x, palette[fileRow[x]]);
        break;
      case 24:
        for (size_t x = 0; x < w; ++x) {
          out[4 * x] = fileRow[3 * x];
          out[4 * x + 1] = fileRow[3 * x + 1];
          out[4 * x + 2] = fileRow[3 * x + 2];
          out[4 * x + 3] = 255;
        }
        break;
      case 32:
        g_PixelKernels.mCopy(out, fileRow, pitch);
        break;
      default:
        break;
    }
  }
  if (bits == 32) layer->mHasAlpha = 1;
  // Palette entries and 24-bit pixels are given alpha 255.
  return {0, rowBytes != 0 && bits != 32};
}

ImageDecodeResult DecodeBmp(FoundFile& found, LayerRecord* layer, const char* name) {
  if (LoadFoundFile(found, name) != 0) return {-1};
  const ImageDecodeResult result = DecodeBmpBytes(layer, found.mData, found.mSize, name);
  FreeFoundFile(found);
  return result;
}

}  // namespace orv
