// The three image writers. Rows go through one buffered sink into the open
// temporary file; every write is checked.
#include "layers/image_write.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "layers/jpeg_errors.h"

#include <jerror.h>
#include "layers/layer_commands.h"
#include "layers/layer_record.h"
#include "platform/fs.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"

namespace orv {

namespace {

// Countdown of file writes before an injected failure; 0 means none. Engine resets clear it.
int32_t s_failWriteAt = 0;

void ResetImageWriters() { s_failWriteAt = 0; }
EngineResetRegistrar s_reset(&ResetImageWriters);

// Size of the sink's buffer, which is also the JPEG destination buffer.
constexpr size_t SINK_BYTES = 64 * 1024;

// Bytes on their way to the file, written in large pieces. Once a write
// fails every later one fails too.
struct FileSink {
  // Points at the file handed to PlatformReplaceFile's callback; it is valid only inside that
  // callback.
  const PlatformFile* mFile = nullptr;
  size_t mUsed = 0;
  // Sticky: once set, every later write and flush fails.
  bool mFailed = false;
  uint8_t mBuffer[SINK_BYTES];

  bool WriteOut(const uint8_t* data, size_t n) {
    if (mFailed) return false;
    if (n == 0) return true;
    // Empty writes return before this, so they never count. With a countdown of 1, the next
    // non-empty write fails with ENOSPC and the file is not touched.
    if (s_failWriteAt > 0 && --s_failWriteAt == 0) {
      errno = ENOSPC;
      mFailed = true;
    } else if (!PlatformWrite(*mFile, data, n)) {
      mFailed = true;
    }
    return !mFailed;
  }
  bool Flush() {
    // mUsed is zeroed before the write, so the buffer is emptied even when the flush fails.
    const size_t n = mUsed;
    mUsed = 0;
    return WriteOut(mBuffer, n);
  }
  bool Put(const void* data, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // A piece at least as large as the buffer goes straight to the file after the pending bytes,
    // keeping the order. For example, 10 bytes buffered and a 70,000-byte put give a write of 10
    // bytes, then one of 70,000.
    if (n >= SINK_BYTES) return Flush() && WriteOut(bytes, n);
    // Flushes only when the piece does not fit. With mUsed 65,530, a 10-byte put flushes first and
    // then copies.
    if (n > SINK_BYTES - mUsed && !Flush()) return false;
    std::memcpy(mBuffer + mUsed, bytes, n);
    mUsed += n;
    // Bytes are copied even on a sink that has already failed, but the false result still reports
    // the failure.
    return !mFailed;
  }
};

bool HasPixels(const LayerRecord* layer) {
  return layer != nullptr && layer->mPixels != nullptr && layer->mWidth > 0 && layer->mHeight > 0;
}

// Writes the file through fill (which returns the writer's own result, 0 for
// success) into a fresh sink. The box and -1 when the file cannot be made;
// failure when fill fails (a write included), else 0.
template <typename Fill>
int32_t WriteImageFile(const char* path, int32_t failure, Fill fill) {
  int32_t result = 0;
  const ReplaceResult replaced = PlatformReplaceFile(path, [&](const PlatformFile& file) {
    // On the heap, so the 64 KiB buffer stays off the stack.
    auto sink = std::make_unique<FileSink>();
    sink->mFile = &file;
    result = fill(*sink);
    // The bytes still buffered go out only when fill succeeded; a failing last flush becomes the
    // writer's failure code.
    if (result == 0 && !sink->Flush()) result = failure;
    return result == 0;
  });
  if (replaced == ReplaceResult::NOT_CREATED) {
    ShowMessageBox("", "File Create Error.");
    return -1;
  }
  // The contents were written in full, but the replacement itself failed afterwards.
  if (replaced == ReplaceResult::FAILED && result == 0) result = failure;
  return result;
}

// ---- BMP ----

int32_t FillBmp(const LayerRecord* layer, FileSink& sink) {
  const size_t width = static_cast<size_t>(layer->mWidth);
  const size_t height = static_cast<size_t>(layer->mHeight);
  // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets 16.
  const size_t rowSize = (3 * width + 3) & ~static_cast<size_t>(3);
  uint8_t header[BMP_HEADER_SIZE] = {};
  header[0] = 'B';
  header[1] = 'M';
  // The file size: for 5 x 2 pixels that is 54 + 2 x 16 = 86.
  StoreU32(header + 2, static_cast<uint32_t>(BMP_HEADER_SIZE + height * rowSize));
  StoreU32(header + 10, BMP_HEADER_SIZE);
  StoreU32(header + 14, 40);
  StoreU32(header + 18, static_cast<uint32_t>(width));
  // A positive height means the rows are stored bottom first. Compression and the fields after it
  // stay zero.
  StoreU32(header + 22, static_cast<uint32_t>(height));
  StoreU16(header + 26, 1);
  StoreU16(header + 28, 24);
  if (!sink.Put(header, sizeof header)) return -1;
  // Zeroed once, so the padding bytes behind the 3 x width bytes written per row stay zero in
  // every row.
  std::vector<uint8_t> row(rowSize, 0);
  for (size_t i = 0; i < height; ++i) {
    // Source row height - 1 - i, so the bottom row is written first.
    const uint8_t* in = layer->mPixels + (height - 1 - i) * width * 4;
    for (size_t x = 0; x < width; ++x) {
      // The layer's B, G, R bytes are already in BMP order; alpha is dropped.
      row[3 * x] = in[4 * x];
      row[3 * x + 1] = in[4 * x + 1];
      row[3 * x + 2] = in[4 * x + 2];
    }
    if (!sink.Put(row.data(), rowSize)) return -1;
  }
  return 0;
}

// ---- PNG ----

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<FileSink*>(png_get_io_ptr(png));
  // A failed put becomes png_error, which longjmps to FillPng's jump point.
  if (!sink->Put(data, length)) png_error(png, "write failed");
}
void PngFlush(png_structp) {}
void PngWarning(png_structp, png_const_charp) {}

// The library's part; no objects with destructors live here, as a library
// error returns through longjmp.
int32_t FillPng(LayerRecord* layer, FileSink& sink, int32_t level) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, &PngWarning);
  if (png == nullptr) return 1;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return 1;
  }
  // Every later library error, a failed write included, lands here: both structs are freed and 1
  // is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 1;
  }
  const png_uint_32 width = static_cast<png_uint_32>(layer->mWidth);
  const png_uint_32 height = static_cast<png_uint_32>(layer->mHeight);
  png_set_write_fn(png, &sink, &PngWrite, &PngFlush);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_gAMA(png, info, 1.0 / 2.2);
  png_write_info(png, info);
  // The layer stores B, G, R, A. With this set, libpng swaps each row to R, G, B, A as it writes.
  png_set_bgr(png);
  uint8_t* pixels = layer->mPixels;
  // The opaque alpha is written into the layer's own pixels, not into a copy.
  if (!layer->mHasAlpha) {
    const size_t count = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < count; ++i) pixels[4 * i + 3] = 255;
  }
  for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, pixels + static_cast<size_t>(y) * width * 4);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // An engine that is ending makes a fully written file count as failed, so the callback returns
  // false for it.
  return g_Ending != 0 ? 1 : 0;
}

// ---- JPEG ----

// The destination: the library fills the sink's buffer directly.
struct JpegSinkDestination {
  // mPub must stay the first member: the callbacks cast cinfo->dest back to this struct.
  jpeg_destination_mgr mPub;
  FileSink* mSink;
};

void InitJpegSink(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegSinkDestination*>(cinfo->dest);
  dest->mSink->mUsed = 0;
  // The library compresses straight into the sink's buffer, without a second copy.
  dest->mPub.next_output_byte = dest->mSink->mBuffer;
  dest->mPub.free_in_buffer = SINK_BYTES;
}
boolean EmptyJpegSink(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegSinkDestination*>(cinfo->dest);
  // The library calls this only for a full buffer and ignores free_in_buffer, so all SINK_BYTES
  // are counted as used.
  dest->mSink->mUsed = SINK_BYTES;
  // ERREXIT goes through ExitJpegError to FillJpeg's jump point, which returns -2.
  if (!dest->mSink->Flush()) ERREXIT(cinfo, JERR_FILE_WRITE);
  dest->mPub.next_output_byte = dest->mSink->mBuffer;
  dest->mPub.free_in_buffer = SINK_BYTES;
  return TRUE;
}
void TermJpegSink(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegSinkDestination*>(cinfo->dest);
  // Only the filled part of the last buffer is written.
  dest->mSink->mUsed = SINK_BYTES - dest->mPub.free_in_buffer;
  if (!dest->mSink->Flush()) ERREXIT(cinfo, JERR_FILE_WRITE);
}

int32_t FillJpeg(const LayerRecord* layer, FileSink& sink, int32_t quality) {
  jpeg_compress_struct cinfo;
  JpegErrorManager err;
  JpegSinkDestination dest;
  cinfo.err = jpeg_std_error(&err.mPub);
  err.mPub.error_exit = ExitJpegError;
  err.mPub.output_message = SilentJpegMessage;
  if (setjmp(err.mJump)) {
    jpeg_destroy_compress(&cinfo);
    return -2;
  }
  jpeg_create_compress(&cinfo);
  dest.mPub.init_destination = &InitJpegSink;
  dest.mPub.empty_output_buffer = &EmptyJpegSink;
  dest.mPub.term_destination = &TermJpegSink;
  dest.mSink = &sink;
  cinfo.dest = &dest.mPub;
  cinfo.image_width = static_cast<JDIMENSION>(layer->mWidth);
  cinfo.image_height = static_cast<JDIMENSION>(layer->mHeight);
  // The layer's B, G, R, A rows go in as they are; the library drops alpha
  // and converts exactly as from R, G, B rows.
  cinfo.input_components = 4;
  // jpeg_set_defaults reads in_color_space, so the colour space has to be set before it is called.
  cinfo.in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(&cinfo);
  // TRUE limits the quantisation values to the baseline range.
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t pitch = static_cast<size_t>(layer->mWidth) * 4;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = layer->mPixels + cinfo.next_scanline * pitch;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The sink's bytes are out already (term_destination).
  return 0;
}

}  // namespace

int32_t WriteBmpFile(LayerRecord* layer, const char* path) {
  // A layer without pixels gives the writer's failure code at once: no file is made and no box is
  // shown.
  if (!HasPixels(layer)) return -1;
  return WriteImageFile(path, -1, [&](FileSink& sink) { return FillBmp(layer, sink); });
}

int32_t WritePngFile(LayerRecord* layer, const char* path, int32_t level) {
  if (!HasPixels(layer)) return 1;
  return WriteImageFile(path, 1, [&](FileSink& sink) { return FillPng(layer, sink, level); });
}

int32_t WriteJpegFile(LayerRecord* layer, const char* path, int32_t quality) {
  if (!HasPixels(layer)) return -2;
  return WriteImageFile(path, -2, [&](FileSink& sink) { return FillJpeg(layer, sink, quality); });
}

// Negative counts are treated as 0, which means no failure.
void SetImageWriteFailure(int32_t n) { s_failWriteAt = n > 0 ? n : 0; }

// Formats of command 21's layer save, by arguments 12 to 14.
constexpr int IMAGE_BMP = 1;
constexpr int IMAGE_PNG = 2;
constexpr int IMAGE_JPEG = 3;

int32_t SaveLayerImage(std::string target) {
  LayerRecord* layer = RecordOf(FindArgLayer(CMD_FILE_OPERATION, 10, 11));
  if (layer == nullptr) return -1;
  // PNG is the default. Later arguments win, so with 12 and 14 both 1 the file is JPEG.
  int format = IMAGE_PNG;
  if (ArgInt(12, 0) == 1) format = IMAGE_BMP;
  if (ArgInt(13, 0) == 1) format = IMAGE_PNG;
  if (ArgInt(14, 0) == 1) format = IMAGE_JPEG;
  static const char* const SUFFIXES[] = {"", ".bmp", ".png", ".jpg"};
  // The suffix test ignores case: "a.PNG" keeps its name, while "a" becomes "a.png".
  if (!EndsWithNoCase(target.c_str(), SUFFIXES[format])) target += SUFFIXES[format];
  int32_t result = 0;
  if (format == IMAGE_BMP) {
    result = WriteBmpFile(layer, target.c_str());
  } else if (format == IMAGE_PNG) {
    // Argument 9 is clamped to libpng's levels 0 to 9 and defaults to 5. For JPEG it is the
    // quality, 1 to 100, defaulting to 90.
    const int64_t level = std::clamp<int64_t>(ArgInt(9, PNG_LEVEL_DEFAULT), 0, 9);
    result = WritePngFile(layer, target.c_str(), static_cast<int32_t>(level));
  } else {
    const int64_t quality = std::clamp<int64_t>(ArgInt(9, JPEG_QUALITY_DEFAULT), 1, 100);
    result = WriteJpegFile(layer, target.c_str(), static_cast<int32_t>(quality));
  }
  // The writers' different failure codes (-1, 1, -2) all become -1.
  return result == 0 ? 0 : -1;
}

}  // namespace orv
