#pragma once
// Helpers shared by the layer tests: a stand-alone layer record for the
// decoders and access to its pixels.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "layers/image_decode.h"
#include "layers/layer_record.h"
#include "platform/fs.h"
#include "platform/messagebox.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/tree.h"
#include "support/test_support.h"

namespace orv::test {

// A layer record that belongs to no tree; its pixels and GIF frames are
// released with it.
struct TestLayer {
  LayerRecord mRecord;
  TestLayer() = default;
  TestLayer(const TestLayer&) = delete;
  TestLayer& operator=(const TestLayer&) = delete;
  ~TestLayer() {
    FreePixelBuffer(mRecord.mPixels);
    FreeGifFrameTable(static_cast<GifFrameTable*>(mRecord.mGifFrames));
  }
  LayerRecord* get() { return &mRecord; }
  LayerRecord* operator->() { return &mRecord; }
  // The pixel at (x, y) as 0xAARRGGBB (the B, G, R, A bytes read as one
  // little-endian value).
  uint32_t Pixel(int32_t x, int32_t y) const {
    return LoadU32(mRecord.mPixels + (static_cast<size_t>(y) * mRecord.mWidth + x) * 4);
  }
};

// Makes the folder the game folder, with images searched in the extension
// order 1..5 of the compiled settings.
inline void UseGameFolderForImages(const TempDir& game) {
  PlatformSetGameFolder(game.Str());
  FillPathSpecialChars();
  const uint8_t order[5] = {1, 2, 3, 4, 5};
  std::memcpy(g_ImageExtOrder, order, 5);
}

inline std::vector<uint32_t> ReportCodes() {
  std::vector<uint32_t> codes;
  for (const ErrorReportRecord& r : GetErrorReportLog()) codes.push_back(r.mCode);
  return codes;
}

inline std::vector<std::string> MessageBoxTexts() {
  std::vector<std::string> texts;
  for (const MessageBoxRequest& r : PlatformRecordedMessageBoxes()) texts.push_back(r.mText);
  return texts;
}

}  // namespace orv::test
