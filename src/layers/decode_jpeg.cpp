// JPEG through libjpeg, read from memory by the engine's own source manager.
#include <cstdio>  // jpeglib.h needs FILE
#include <csetjmp>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "common/engine_state.h"
#include "layers/image_decode.h"
#include "layers/jpeg_errors.h"
#include "layers/kernels.h"
#include "layers/layer_record.h"
#include "runtime/errors.h"

namespace orv {

JpegMemorySource g_JpegSource;

namespace {

void ResetJpegSource() { g_JpegSource = {}; }
EngineResetRegistrar s_reset(&ResetJpegSource);

// The end-of-image marker offered when a stream runs out early, so that
// libjpeg finishes the picture (the missing part stays grey) instead of
// reading the stream again.
const JOCTET FAKE_EOI[2] = {0xFF, JPEG_EOI};

struct JpegSourceManager {
  jpeg_source_mgr mPub;
  bool mStarted;  // the file's bytes have been offered once
};

void TermJpegMemorySource(j_decompress_ptr) {}

// Room for the library's working rows and tables beside the coefficients.
constexpr long JPEG_WORKING_BYTES = 16L * 1024 * 1024;
// Coefficient bytes per pixel of a picture of three full-resolution
// channels (two bytes per coefficient each), the most a colour picture needs.
constexpr long JPEG_COEFFICIENT_BYTES_PER_PIXEL = 6;

// The most the library may hold for a picture of these sides. A multi-scan
// file keeps every coefficient until its last scan; one that declares more
// channels or sampling than a colour picture has would need more, and is
// refused (the library has no backing store to spill to) before it gets it.
long JpegMemoryLimit(JDIMENSION width, JDIMENSION height) {
  // Blocks are whole: sides round up to the largest block, 32 pixels.
  const long w = (static_cast<long>(width) + 31) & ~31L;
  const long h = (static_cast<long>(height) + 31) & ~31L;
  return w * h * JPEG_COEFFICIENT_BYTES_PER_PIXEL + JPEG_WORKING_BYTES;
}

// Scans a multi-scan file may have. Encoders write about ten; every scan is
// a pass over all the picture's coefficients, so a small file of thousands
// of scans would keep a big picture decoding for minutes.
constexpr int JPEG_SCAN_LIMIT = 100;

// Called by the library as it reads the file: ends the decode once the file
// has more scans than the limit.
void LimitJpegScans(j_common_ptr cinfo) {
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > JPEG_SCAN_LIMIT) {
    ERREXIT(cinfo, JERR_BAD_PROGRESSION);
  }
}

}  // namespace

void LimitJpegRead(jpeg_decompress_struct* cinfo) {
  cinfo->mem->max_memory_to_use = JpegMemoryLimit(cinfo->image_width, cinfo->image_height);
  // A decompressor kept for many pictures keeps its monitor: the permanent
  // pool lives as long as the decompressor.
  if (cinfo->progress) return;
  auto* progress = static_cast<jpeg_progress_mgr*>((*cinfo->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(jpeg_progress_mgr)));
  std::memset(progress, 0, sizeof *progress);
  progress->progress_monitor = LimitJpegScans;
  cinfo->progress = progress;
}

void InitJpegMemorySource(jpeg_decompress_struct* cinfo) {
  auto* src = reinterpret_cast<JpegSourceManager*>(cinfo->src);
  src->mPub.next_input_byte = g_JpegSource.mData;
  src->mPub.bytes_in_buffer = 0;
  src->mStarted = false;
}

int FillJpegMemorySource(jpeg_decompress_struct* cinfo) {
  auto* src = reinterpret_cast<JpegSourceManager*>(cinfo->src);
  if (!src->mStarted && g_JpegSource.mData && g_JpegSource.mSize > 0) {
    src->mStarted = true;
    src->mPub.next_input_byte = g_JpegSource.mData;
    src->mPub.bytes_in_buffer = g_JpegSource.mSize;
    return TRUE;
  }
  src->mStarted = true;
  WARNMS(cinfo, JWRN_JPEG_EOF);
  src->mPub.next_input_byte = FAKE_EOI;
  src->mPub.bytes_in_buffer = 2;
  return TRUE;
}

void SkipJpegMemorySource(jpeg_decompress_struct* cinfo, long count) {
  if (count <= 0) return;
  auto* src = reinterpret_cast<JpegSourceManager*>(cinfo->src);
  size_t n = static_cast<size_t>(count);
  while (n > src->mPub.bytes_in_buffer) {
    // A skip past what is left (a lying marker length) stops at the end;
    // the next read then meets the made-up end of the image.
    n -= src->mPub.bytes_in_buffer;
    src->mPub.next_input_byte += src->mPub.bytes_in_buffer;
    src->mPub.bytes_in_buffer = 0;
    if (src->mStarted) return;
    FillJpegMemorySource(cinfo);
  }
  src->mPub.next_input_byte += n;
  src->mPub.bytes_in_buffer -= n;
}

void SilentJpegMessage(j_common_ptr) {}

void ExitJpegError(jpeg_common_struct* cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  longjmp(err->mJump, 1);
}

void InstallJpegMemorySource(jpeg_decompress_struct* cinfo) {
  if (!cinfo->src) {
    cinfo->src = static_cast<jpeg_source_mgr*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegSourceManager)));
  }
  auto* src = reinterpret_cast<JpegSourceManager*>(cinfo->src);
  src->mPub.init_source = InitJpegMemorySource;
  src->mPub.fill_input_buffer = FillJpegMemorySource;
  src->mPub.skip_input_data = SkipJpegMemorySource;
  src->mPub.resync_to_restart = jpeg_resync_to_restart;
  src->mPub.term_source = TermJpegMemorySource;
  src->mPub.next_input_byte = g_JpegSource.mData;
  src->mPub.bytes_in_buffer = 0;
  src->mStarted = false;
}

ImageDecodeResult ReadJpegIntoLayer(jpeg_decompress_struct* cinfo, LayerRecord* layer, const char* name) {
  InstallJpegMemorySource(cinfo);
  jpeg_read_header(cinfo, TRUE);
  if (cinfo->image_width > static_cast<JDIMENSION>(MAX_IMAGE_SIDE) ||
      cinfo->image_height > static_cast<JDIMENSION>(MAX_IMAGE_SIDE)) {
    ReportErrorAtLineF(100091, 1, name);
    return {-3};
  }
  LimitJpegRead(cinfo);
#ifdef JCS_ALPHA_EXTENSIONS
  // Grey and colour pictures come out of the library as B, G, R, 255 rows,
  // the same pixels the per-pixel conversion below gives, written in place.
  const bool direct = cinfo->out_color_space == JCS_RGB || cinfo->out_color_space == JCS_GRAYSCALE;
  if (direct) cinfo->out_color_space = JCS_EXT_BGRA;
#else
  const bool direct = false;
#endif
  jpeg_start_decompress(cinfo);
  const JDIMENSION width = cinfo->output_width;
  const JDIMENSION height = cinfo->output_height;
  if (width > static_cast<JDIMENSION>(MAX_IMAGE_SIDE) || height > static_cast<JDIMENSION>(MAX_IMAGE_SIDE)) {
    ReportErrorAtLineF(100091, 1, name);
    return {-3};
  }
  uint8_t* pixels = SizeLayerForImage(layer, static_cast<int32_t>(width), static_cast<int32_t>(height), name,
                                      ImageFill::EVERY_PIXEL);
  if (!pixels) return {-3};
  const size_t pitch = static_cast<size_t>(width) * 4;

  if (direct) {
    JSAMPROW rows[16];
    while (cinfo->output_scanline < height) {
      const JDIMENSION y = cinfo->output_scanline;
      JDIMENSION n = height - y;
      if (n > 16) n = 16;
      for (JDIMENSION i = 0; i < n; ++i) rows[i] = pixels + pitch * (y + i);
      if (jpeg_read_scanlines(cinfo, rows, n) == 0) break;
    }
  } else {
    const int components = cinfo->output_components;
    JSAMPARRAY sample = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                    width * static_cast<JDIMENSION>(components) + 16, 1);
    while (cinfo->output_scanline < height) {
      uint8_t* out = pixels + pitch * cinfo->output_scanline;
      if (jpeg_read_scanlines(cinfo, sample, 1) != 1) break;
      const uint8_t* in = sample[0];
      if (components == 3) {
        for (JDIMENSION x = 0; x < width; ++x) {
          out[4 * x] = in[3 * x + 2];
          out[4 * x + 1] = in[3 * x + 1];
          out[4 * x + 2] = in[3 * x];
          out[4 * x + 3] = 255;
        }
      } else {
        for (JDIMENSION x = 0; x < width; ++x) {
          out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = in[x];
          out[4 * x + 3] = 255;
        }
      }
    }
  }
  // Every row written with alpha 255 (a stream that ends early is finished
  // by the library, so this holds for it too).
  const bool opaque = cinfo->output_scanline >= height;
  jpeg_finish_decompress(cinfo);
  return {0, opaque};
}

ImageDecodeResult DecodeJpegBytes(LayerRecord* layer, const uint8_t* data, size_t size, const char* name) {
  g_JpegSource.mData = data;
  g_JpegSource.mSize = data ? size : 0;
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  cinfo.err = jpeg_std_error(&err.mPub);
  err.mPub.error_exit = ExitJpegError;
  err.mPub.output_message = SilentJpegMessage;
  if (setjmp(err.mJump)) {
    jpeg_destroy_decompress(&cinfo);
    g_JpegSource = JpegMemorySource{};
    return {-2};
  }
  jpeg_create_decompress(&cinfo);
  const ImageDecodeResult result = ReadJpegIntoLayer(&cinfo, layer, name);
  jpeg_destroy_decompress(&cinfo);
  g_JpegSource = JpegMemorySource{};
  return result;
}

namespace {

// The file is searched again by its resolved name, without a report of the
// search, and loaded.
int32_t ReadJpegSourceFile(FoundFile& found, const char* name) {
  FoundFile again;
  if (LocateFile(again, name, 0) <= 0) return -1;
  if (LoadFoundFile(again, name) != 0) return -1;
  found.mData = again.mData;
  found.mSize = again.mSize;
  return 0;
}

}  // namespace

ImageDecodeResult DecodeJpeg(FoundFile& found, LayerRecord* layer, const char* name) {
  if (ReadJpegSourceFile(found, name) != 0) return {-1};
  const ImageDecodeResult result = DecodeJpegBytes(layer, found.mData, found.mSize, name);
  FreeFoundFile(found);
  return result;
}

}  // namespace orv
