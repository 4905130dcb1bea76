/*
 * Sizes layer pixel buffers for the decoders and loads a named image into a layer. LoadLayerImage
 * locates the file, dispatches on the found media type to one decoder, frees the found file on
 * every path past the search, and applies the key colour unless the decoder reports that it wrote
 * every pixel opaque. Decoders get their buffer from SizeLayerForImage. With EVERY_PIXEL it reuses
 * a buffer already at exactly the requested size, clearing only the bytes behind the picture.
 * DecodePsd loads the file only to refuse it with a report.
 */
#include "layers/image_decode.h"

#include <cstring>
#include <string>

#include "common/frame_state.h"
#include "layers/layer_kind_ops.h"
#include "layers/layer_record.h"
#include "platform/clock.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/slot_call.h"

namespace orv {

uint8_t* SizeLayerForImage(LayerRecord* layer, int32_t width, int32_t height, const char* name, ImageFill fill) {
  // Reuse needs pixels already present at this exact, positive size; every other case, zero or
  // negative sides included, goes through ReplaceLayerPixels.
  if (fill == ImageFill::EVERY_PIXEL && layer->mPixels && layer->mWidth == width && layer->mHeight == height &&
      width > 0 && height > 0) {
    // The spare row behind the picture is read by some kernels: keep it zero
    // as a fresh block has it.
    const size_t picture = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
    std::memset(layer->mPixels + picture, 0, PixelBufferBytes(width, height) - picture);
    return layer->mPixels;
  }
  // The new size is recorded before the replacement is tried, so it stands even when null comes
  // back.
  layer->mWidth = width;
  layer->mHeight = height;
  return ReplaceLayerPixels(layer, width, height, name) ? layer->mPixels : nullptr;
}

int32_t DecodePsd(FoundFile& found, LayerRecord* layer, const char* name) {
  (void)layer;
  // A file that cannot be loaded gives -1 without report 100220.
  if (LoadFoundFile(found, name) != 0) return -1;
  FreeFoundFile(found);
  ReportErrorAtLineF(100220, 1, name);
  return -1;
}

int32_t LoadLayerImage(LayerRecord* layer, const char* name) {
  if (!layer) return -1;
  // The search rewrites the name it is given; work on a copy.
  std::string work(name ? name : "");
  char path[MAX_SEARCH_PATH + 1] = {};
  FoundFile found;
  const int32_t located = LocateMediaFile(found, path, work.data(), MEDIA_KIND_IMAGE);
  if (located < 0) {
    ReportErrorF(901040, 1, name ? name : "");
    return -1;
  }
  // A non-zero, non-negative search result means the image was found nowhere: the layer goes blank
  // and nothing is reported.
  if (located != 0) return SetLayerBlank(layer, name);

  // Cleared before any decoder runs, so the layer keeps alpha only when the decoder sets it.
  layer->mHasAlpha = 0;
  ImageDecodeResult result = {-1};
  switch (found.mMediaType) {
    case MEDIA_BMP:
      result = DecodeBmp(found, layer, path);
      break;
    case MEDIA_PNG:
      result = DecodePng(found, layer, path);
      break;
    case MEDIA_JPG:
      result = DecodeJpeg(found, layer, path);
      // Only the JPEG and GIF failures are reported here.
      if (result.mResult != 0) ReportError(100210, 1);
      break;
    case MEDIA_GIF:
      result = DecodeGif(found, layer, path);
      if (result.mResult != 0) ReportError(100215, 1);
      break;
    case MEDIA_PSD:
      // These decoders return a bare status, so mDecodedOpaque stays false and a successful load
      // always gets the key colour.
      result = {DecodePsd(found, layer, path)};
      break;
    case MEDIA_OCG:
      result = {DecodeOcg(found, layer, path)};
      break;
    case MEDIA_PSB:
      result = {CallSlot(g_LayerKindOps.mLoadPsb, -1, found, layer, path)};
      break;
    default: {
      // The file is freed here because this path returns before the common free below.
      ReportErrorF(100030, 1, CommandName(CMD_LAYER_SET), name ? name : "");
      FreeFoundFile(found);
      return -1;
    }
  }
  FreeFoundFile(found);
  if (result.mResult != 0) return -1;
  // A picture without a single transparent pixel has nothing to key.
  if (!result.mDecodedOpaque) ApplyKeyColor(layer);
  ResetFramePacingClock(PlatformMillis());
  return 0;
}

}  // namespace orv
