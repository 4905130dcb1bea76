#pragma once
// Image files into layer pixels: the dispatch by media type and the decoders
// (BMP, PNG through libpng, JPEG through libjpeg, GIF with our own LZW, the
// engine's OCG format; PSD is recognised and refused).
// Images are decoded on the frame thread under g_FrameLock: by the layer
// commands of a task pass, and by the reload of layers after a GPU device
// reset during presentation. The decoders' read states (the JPEG memory
// source, the PNG and GIF cursors) hold one decode's bytes and are cleared
// when it ends.
#include <cstddef>
#include <cstdint>

#include "runtime/file_search.h"

struct jpeg_decompress_struct;
struct jpeg_common_struct;

namespace orv {

struct LayerRecord;

// Decoded images are at most this many pixels wide and high.
constexpr int32_t MAX_IMAGE_SIDE = 8192;

// Finds an image by name (any image extension when it has none), decodes it
// into the layer and writes the key colour into its transparent pixels.
// 0 on success; -1 on failure (reported). An image found nowhere makes the
// layer blank (SetLayerBlank's result, no report).
int32_t LoadLayerImage(LayerRecord* layer, const char* name);

// What a decoder that can tell gives back: mResult 0 on success, non-zero on
// failure; on success mDecodedOpaque when it has written every pixel of the
// picture with alpha 255, so that no pixel can need the key colour.
struct ImageDecodeResult {
  int32_t mResult = 0;
  bool mDecodedOpaque = false;
};

// Decoders: each loads the found file's bytes, decodes them into the layer
// and frees them. 0 on success, non-zero on failure. name is the resolved
// file name used in reports.
ImageDecodeResult DecodeBmp(FoundFile& found, LayerRecord* layer, const char* name);
ImageDecodeResult DecodePng(FoundFile& found, LayerRecord* layer, const char* name);
ImageDecodeResult DecodeJpeg(FoundFile& found, LayerRecord* layer, const char* name);
ImageDecodeResult DecodeGif(FoundFile& found, LayerRecord* layer, const char* name);
int32_t DecodeOcg(FoundFile& found, LayerRecord* layer, const char* name);
int32_t DecodePsd(FoundFile& found, LayerRecord* layer, const char* name);

// The same decoders over bytes already in memory (the file loaders' buffers,
// tests, fuzz targets). The bytes stay the caller's.
ImageDecodeResult DecodeBmpBytes(LayerRecord* layer, const uint8_t* data, size_t size, const char* name);
ImageDecodeResult DecodePngBytes(LayerRecord* layer, const uint8_t* data, size_t size, const char* name);
ImageDecodeResult DecodeJpegBytes(LayerRecord* layer, const uint8_t* data, size_t size, const char* name);
ImageDecodeResult DecodeGifBytes(LayerRecord* layer, const uint8_t* data, size_t size, const char* name);
int32_t DecodeOcgBytes(LayerRecord* layer, const uint8_t* data, size_t size, const char* name);

// How a decoder fills the buffer that SizeLayerForImage gives it.
enum class ImageFill {
  // Some pixels may stay unwritten: they must start as zeros.
  PARTIAL,
  // Every pixel of the picture is written: a buffer the layer already has at
  // exactly this size may be reused as it is (reloading a picture of the same
  // size then costs no allocation and no clearing).
  EVERY_PIXEL,
};

// Sets the layer to width x height and gives it a pixel buffer for them
// (ReallocPixelBuffer's rules and reports; a fresh buffer is zeroed). Returns
// the pixel bytes, or null when the buffer could not be had (the layer then
// has no pixels).
uint8_t* SizeLayerForImage(LayerRecord* layer, int32_t width, int32_t height, const char* name,
                           ImageFill fill = ImageFill::PARTIAL);

// ---- JPEG memory source, shared with the frame-set decoder ----
// The bytes that the source manager offers; set before each decode.
struct JpegMemorySource {
  const uint8_t* mData = nullptr;
  size_t mSize = 0;
};
extern JpegMemorySource g_JpegSource;

// Points cinfo's source at g_JpegSource through the engine's source manager
// (InitJpegMemorySource, FillJpegMemorySource, SkipJpegMemorySource). A
// stream that runs out is ended with a made-up end-of-image marker.
void InstallJpegMemorySource(jpeg_decompress_struct* cinfo);
void InitJpegMemorySource(jpeg_decompress_struct* cinfo);
int FillJpegMemorySource(jpeg_decompress_struct* cinfo);
void SkipJpegMemorySource(jpeg_decompress_struct* cinfo, long count);
// Error exit: returns to the decoder's jump point (see JpegErrorManager).
void ExitJpegError(jpeg_common_struct* cinfo);
// Memory and scan limits for the picture whose header cinfo has read (the
// monitor is installed once per decompressor).
void LimitJpegRead(jpeg_decompress_struct* cinfo);
// Reads one JPEG from g_JpegSource into the layer's pixels as B, G, R, 255
// (grey as g, g, g, 255), sizing the layer to the picture. Runs behind the
// caller's jump point: libjpeg may leave it by longjmp at any call. 0; -3
// after a size refusal (100091) or a failed pixel buffer (reported).
ImageDecodeResult ReadJpegIntoLayer(jpeg_decompress_struct* cinfo, LayerRecord* layer, const char* name);

// ---- GIF frame table (kept on the layer record) ----
constexpr int32_t GIF_MAX_FRAMES = 8192;

// One decoded image of a GIF file: its place in the logical screen, the
// control values in force before it, its palette and its colour indices.
struct GifFrame {
  int32_t mLeft = 0;
  int32_t mTop = 0;
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  int32_t mDisposal = 0;
  int32_t mTransparent = 0;
  int32_t mDelay = 0;
  int32_t mTransparentIndex = 0;
  int32_t mLoopCount = 1;
  uint8_t mPalette[768] = {};  // 256 entries R, G, B
  uint8_t* mIndices = nullptr; // mWidth x mHeight, top row first (calloc'ed)
  size_t mIndexBytes = 0;
};

struct GifFrameTable {
  GifFrame* mFrames[GIF_MAX_FRAMES] = {};
};

// Frees a layer's frame table and all its frames (null is ignored).
void FreeGifFrameTable(GifFrameTable* table);
// Draws frame index of the layer's table into its pixels, clipped to the
// layer.
void DrawGifFrame(LayerRecord* layer, int32_t index);

}  // namespace orv
