#pragma once
// A font backend of boxes whose masks are known exactly, and a stand-alone
// text layer, for the glyph and message-text tests.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "display/glyph.h"
#include "layers/layer_record.h"
#include "platform/font.h"
#include "platform/text.h"
#include "runtime/tree.h"

namespace orv::test {

// Glyphs of the box font, drawn from the cell's top-left corner over the
// whole cell height:
//   two-byte characters   the whole cell square (cell x cell)
//   '|'                   the two leftmost columns
//   ' '                   no ink
//   other one-byte        the left half (cell / 2 columns)
// A bold face adds one column on the right.
struct BoxFace {
  int32_t mCell = 0;
  bool mBold = false;
};

// Face names of the box font: 0 fixed pitch, 1 proportional, 2 neither.
inline const std::vector<FontFaceEntry>& BoxFaces() {
  static const std::vector<FontFaceEntry> faces = {
      {"BoxFixed", true, FONT_PITCH_FIXED}, {"BoxProp", true, FONT_PITCH_VARIABLE}, {"BoxOther", false, 3}};
  return faces;
}

inline std::vector<int32_t>& BoxOpenHeights() {
  static std::vector<int32_t> heights;
  return heights;
}

inline bool& BoxOpenFails() {
  static bool fails = false;
  return fails;
}

inline const FontBackend* BoxFontBackend() {
  static const FontBackend backend = {
      []() { return BoxFaces(); },
      [](const char*, int32_t cell, bool bold) -> void* {
        if (BoxOpenFails()) return nullptr;
        BoxOpenHeights().push_back(cell);
        return new BoxFace{cell, bold};
      },
      [](void* face) { delete static_cast<BoxFace*>(face); },
      [](void* handle, const char* text, size_t length, uint8_t* mask, int32_t side) {
        const auto* face = static_cast<BoxFace*>(handle);
        int32_t columns = face->mCell;
        if (length == 1) columns = text[0] == ' ' ? 0 : (text[0] == '|' ? 2 : face->mCell / 2);
        if (columns > 0 && face->mBold) ++columns;
        for (int32_t y = 0; y < face->mCell && y < side; ++y) {
          for (int32_t x = 0; x < columns && x < side; ++x) {
            mask[static_cast<size_t>(y) * (side / 8) + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
          }
        }
      }};
  return &backend;
}

// Installs the box font and its list; slot 0 gets face index `face`.
inline void UseBoxFont(int32_t face = 0) {
  PlatformSetFontBackend(BoxFontBackend());
  BoxOpenHeights().clear();
  BoxOpenFails() = false;
  InitFontList();
  for (int32_t s = 0; s < FONT_SLOT_COUNT; ++s) g_FontSlots[s].mFontIndex = face;
}

// A layer of its own (no tree) with a known fill.
struct TextLayer {
  NamedNode mNode;
  LayerRecord mRecord;
  TextLayer(int32_t w, int32_t h, uint32_t fill = 0) {
    mRecord.mWidth = w;
    mRecord.mHeight = h;
    mRecord.mPixels = ReallocPixelBuffer(nullptr, w, h, nullptr);
    Fill(fill);
    mNode.mPayload = &mRecord;
  }
  ~TextLayer() { FreePixelBuffer(mRecord.mPixels); }
  TextLayer(const TextLayer&) = delete;
  TextLayer& operator=(const TextLayer&) = delete;
  void Fill(uint32_t v) {
    for (int32_t i = 0; i < mRecord.mWidth * mRecord.mHeight; ++i) StoreU32(mRecord.mPixels + i * 4, v);
  }
  uint32_t At(int32_t x, int32_t y) const {
    return LoadU32(mRecord.mPixels + (static_cast<size_t>(y) * mRecord.mWidth + x) * 4);
  }
  NamedNode* node() { return &mNode; }
  // Pixels that differ from v.
  int32_t CountNot(uint32_t v) const {
    int32_t n = 0;
    for (int32_t y = 0; y < mRecord.mHeight; ++y)
      for (int32_t x = 0; x < mRecord.mWidth; ++x) n += At(x, y) != v;
    return n;
  }
};

inline std::string Sjis(const char* utf8) { return Utf8ToCp932(utf8); }

}  // namespace orv::test
