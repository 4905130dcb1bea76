// GIF87a and GIF89a with our own variable-length LZW decoder. Every image of
// the file is kept in the layer's frame table; frame 0 is drawn.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/engine_state.h"
#include "layers/image_decode.h"
#include "layers/layer_record.h"
#include "runtime/errors.h"

namespace orv {

namespace {

constexpr int32_t LZW_TABLE_SIZE = 4096;  // codes 0..4095
constexpr int32_t LZW_MAX_CODE = LZW_TABLE_SIZE - 1;
constexpr uint32_t LZW_NO_CODE = 4098;    // an empty prefix entry, or no last code
// The running code stops here: the slot it names (running code - 2) is then
// the table's last, and a full table stays as it is until a clear code.
constexpr int32_t LZW_RUNNING_CAP = LZW_TABLE_SIZE + 1;
constexpr int32_t LZW_MAX_BITS = 12;
// The longest chain (4095 codes) and the two pushes around it.
constexpr int32_t LZW_STACK_SIZE = LZW_TABLE_SIZE + 8;
// Minimum code sizes whose clear and end codes leave room in a 12-bit table.
constexpr int32_t LZW_MIN_CODE_SIZE_LOW = 1;
constexpr int32_t LZW_MIN_CODE_SIZE_HIGH = 11;

// Colour indices kept for one file's frames, all together. A 32-bit process
// could not hold more; a file that asks for more fails like a frame that
// cannot be allocated.
constexpr size_t GIF_FRAME_BYTES_LIMIT = size_t{1} << 30;
// A code of b bits names a string of at most 2^b indices (b is at most 12),
// so no byte of image data decodes to as many indices as this.
constexpr size_t GIF_INDICES_PER_DATA_BYTE = 4096;

// The colour indices a file's frames may hold together: what its own bytes
// could decode to, or the bytes of the screen's pixel buffer when that is
// more (frames whose data ends early are filled out with index 0, and a
// picture may always cost its pixels). A file that declares frames beyond
// it would make the decoder hold memory its data cannot justify.
size_t GifFrameBudget(size_t fileBytes, uint16_t screenWidth, uint16_t screenHeight) {
  const size_t screenBytes = static_cast<size_t>(screenWidth) * screenHeight * 4;
  const size_t dataBytes =
      fileBytes > GIF_FRAME_BYTES_LIMIT / GIF_INDICES_PER_DATA_BYTE ? GIF_FRAME_BYTES_LIMIT
                                                                     : fileBytes * GIF_INDICES_PER_DATA_BYTE;
  return std::min(GIF_FRAME_BYTES_LIMIT, std::max(screenBytes, dataBytes));
}

// The read cursor over the file's bytes; never reads past the size.
struct GifCursor {
  const uint8_t* mData = nullptr;
  size_t mPos = 0;
  size_t mSize = 0;
};
GifCursor g_GifCursor;
void ResetGifCursor() { g_GifCursor = {}; }
EngineResetRegistrar s_reset(&ResetGifCursor);

uint8_t ReadGifU8() {
  if (g_GifCursor.mPos >= g_GifCursor.mSize) return 0;
  return g_GifCursor.mData[g_GifCursor.mPos++];
}

uint16_t ReadGifU16() {
  const size_t left = g_GifCursor.mSize - g_GifCursor.mPos;
  if (left == 0) return 0;
  if (left == 1) return g_GifCursor.mData[g_GifCursor.mPos++];
  const uint8_t* p = g_GifCursor.mData + g_GifCursor.mPos;
  g_GifCursor.mPos += 2;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Copies n bytes, or what is left followed by zeros.
void ReadGifBytes(uint8_t* out, size_t n) {
  const size_t left = g_GifCursor.mSize - g_GifCursor.mPos;
  const size_t take = n < left ? n : left;
  if (take) std::memcpy(out, g_GifCursor.mData + g_GifCursor.mPos, take);
  if (take < n) std::memset(out + take, 0, n - take);
  g_GifCursor.mPos += take;
}

void SkipGifBytes(size_t n) {
  const size_t left = g_GifCursor.mSize - g_GifCursor.mPos;
  g_GifCursor.mPos += n < left ? n : left;
}

// Skips data sub-blocks up to and including the zero-length one.
void SkipGifSubBlocks() {
  for (;;) {
    const uint8_t n = ReadGifU8();
    if (n == 0) return;
    SkipGifBytes(n);
  }
}

struct LzwDecoderState {
  int32_t mMinCodeSize;
  int32_t mClearCode;
  int32_t mEndCode;
  int32_t mRunningCode;
  int32_t mRunningBits;
  int32_t mCodeLimit;
  uint32_t mLastCode;
  int32_t mStackPtr;
  int32_t mBitCount;
  uint32_t mBitReservoir;
  uint8_t mEndOfData;
  int32_t mBlockPos;
  int32_t mBlockLength;
  uint8_t mBlock[256];
  uint8_t mStack[LZW_STACK_SIZE];
  uint8_t mSuffix[LZW_TABLE_SIZE];
  uint32_t mPrefix[LZW_TABLE_SIZE];
};

void* AllocSizedBlock(size_t n) { return std::calloc(1, n); }
void FreeSizedBlock(void* block) { std::free(block); }

int32_t ReadLzwDataByte(LzwDecoderState* s) {
  if (s->mEndOfData) return 0;
  if (s->mBlockPos >= s->mBlockLength) {
    const uint8_t n = ReadGifU8();
    if (n == 0) {
      s->mEndOfData = 1;
      return 0;
    }
    ReadGifBytes(s->mBlock, n);
    s->mBlockLength = n;
    s->mBlockPos = 0;
  }
  return s->mBlock[s->mBlockPos++];
}

uint32_t ReadLzwCode(LzwDecoderState* s) {
  while (s->mBitCount < s->mRunningBits) {
    s->mBitReservoir |= static_cast<uint32_t>(ReadLzwDataByte(s)) << s->mBitCount;
    s->mBitCount += 8;
  }
  const uint32_t code = s->mBitReservoir & ((1u << s->mRunningBits) - 1);
  s->mBitReservoir >>= s->mRunningBits;
  s->mBitCount -= s->mRunningBits;
  if (s->mRunningCode < LZW_RUNNING_CAP) ++s->mRunningCode;
  if (s->mRunningCode > s->mCodeLimit && s->mRunningBits < LZW_MAX_BITS) {
    s->mCodeLimit <<= 1;
    ++s->mRunningBits;
  }
  return code;
}

// Follows prefixes from code while it names a table string; returns the code
// where it stops (a pixel index for a sound chain).
uint32_t WalkLzwPrefixChain(const uint32_t* prefixes, uint32_t code, uint32_t clearCode) {
  for (int32_t steps = 0; steps < LZW_TABLE_SIZE && code > clearCode && code <= static_cast<uint32_t>(LZW_MAX_CODE);
       ++steps) {
    code = prefixes[code];
  }
  return code;
}

void ResetLzwTable(LzwDecoderState* s) {
  for (int32_t i = 0; i < LZW_TABLE_SIZE; ++i) s->mPrefix[i] = LZW_NO_CODE;
  s->mRunningCode = s->mEndCode + 1;
  s->mRunningBits = s->mMinCodeSize + 1;
  s->mCodeLimit = 1 << s->mRunningBits;
  s->mLastCode = LZW_NO_CODE;
}

// Decodes count indices into row. 0 when the row is complete; -1 when its
// codes end or are defective (the rest of the row is left as it is).
int32_t DecodeLzwLine(LzwDecoderState* s, uint8_t* row, int32_t count) {
  int32_t i = 0;
  int32_t sp = s->mStackPtr;
  uint32_t last = s->mLastCode;
  const uint32_t clear = static_cast<uint32_t>(s->mClearCode);
  int32_t status = 0;

  while (sp > 0 && i < count) row[i++] = s->mStack[--sp];
  while (i < count) {
    const uint32_t code = ReadLzwCode(s);
    if (code == static_cast<uint32_t>(s->mEndCode)) {
      if (i != count - 1) status = -1;
      break;
    }
    if (code == clear) {
      s->mLastCode = last;
      ResetLzwTable(s);
      last = LZW_NO_CODE;
      continue;
    }
    const uint32_t slot = static_cast<uint32_t>(s->mRunningCode - 2);
    if (code < clear) {
      row[i++] = static_cast<uint8_t>(code);
    } else {
      uint32_t trace = code;
      if (s->mPrefix[code] == LZW_NO_CODE) {
        // Only the code being defined right now may be unknown: it is the
        // last string followed by that string's first index.
        if (code != slot || last == LZW_NO_CODE) {
          status = -1;
          break;
        }
        const uint8_t first = static_cast<uint8_t>(WalkLzwPrefixChain(s->mPrefix, last, clear));
        s->mSuffix[code] = first;
        s->mStack[sp++] = first;
        trace = last;
      }
      int32_t steps = 0;
      while (trace > clear && trace <= static_cast<uint32_t>(LZW_MAX_CODE) && steps < LZW_MAX_CODE) {
        s->mStack[sp++] = s->mSuffix[trace];
        trace = s->mPrefix[trace];
        ++steps;
      }
      if (trace > clear) {
        // A chain that runs away or leaves the table.
        sp = 0;
        status = -1;
        break;
      }
      s->mStack[sp++] = static_cast<uint8_t>(trace);
      while (sp > 0 && i < count) row[i++] = s->mStack[--sp];
    }
    if (last != LZW_NO_CODE && slot <= static_cast<uint32_t>(LZW_MAX_CODE) && slot > clear + 1 &&
        s->mPrefix[slot] == LZW_NO_CODE) {
      s->mPrefix[slot] = last;
      s->mSuffix[slot] = static_cast<uint8_t>(WalkLzwPrefixChain(s->mPrefix, code == slot ? last : code, clear));
    }
    last = code;
  }
  s->mLastCode = last;
  s->mStackPtr = sp;
  return status;
}

// Reads and drops what is left of the image data, up to its zero-length
// sub-block.
void SkipGifDataBlocks(LzwDecoderState* s) {
  if (s->mEndOfData) return;
  SkipGifSubBlocks();
  s->mEndOfData = 1;
}

// Once the data has ended and no bit is left, every further code is index 0,
// which the zeroed frame already holds.
bool LzwOnlyZerosLeft(const LzwDecoderState* s) {
  return s->mEndOfData && s->mBitReservoir == 0 && s->mStackPtr == 0;
}

GifFrameTable* LayerGifFrames(LayerRecord* layer) { return static_cast<GifFrameTable*>(layer->mGifFrames); }

// The control values in force for the next image.
struct GifControlState {
  int32_t mDisposal = 0;
  int32_t mTransparent = 0;
  int32_t mDelay = 0;
  int32_t mTransparentIndex = 0;
  int32_t mLoopCount = 1;
};

// Decodes the image data of one frame into its indices. false when the
// decoder state cannot be had or the minimum code size is unusable.
bool DecodeGifFrameData(GifFrame* frame, bool interlaced) {
  const int32_t minCodeSize = ReadGifU8();
  if (minCodeSize < LZW_MIN_CODE_SIZE_LOW || minCodeSize > LZW_MIN_CODE_SIZE_HIGH) return false;
  auto* s = static_cast<LzwDecoderState*>(AllocSizedBlock(sizeof(LzwDecoderState)));
  if (!s) return false;
  s->mMinCodeSize = minCodeSize;
  s->mClearCode = 1 << minCodeSize;
  s->mEndCode = s->mClearCode + 1;
  ResetLzwTable(s);
  s->mRunningCode = s->mClearCode + 2;

  const int32_t w = frame->mWidth;
  const int32_t h = frame->mHeight;
  if (w > 0 && h > 0) {
    static const int32_t PASS_START[4] = {0, 4, 2, 1};
    static const int32_t PASS_STEP[4] = {8, 8, 4, 2};
    const int32_t passes = interlaced ? 4 : 1;
    bool done = false;
    for (int32_t pass = 0; pass < passes && !done; ++pass) {
      const int32_t start = interlaced ? PASS_START[pass] : 0;
      const int32_t step = interlaced ? PASS_STEP[pass] : 1;
      for (int32_t y = start; y < h; y += step) {
        (void)DecodeLzwLine(s, frame->mIndices + static_cast<size_t>(y) * static_cast<size_t>(w), w);
        if (LzwOnlyZerosLeft(s)) {
          done = true;
          break;
        }
      }
    }
  }
  SkipGifDataBlocks(s);
  FreeSizedBlock(s);
  return true;
}

// Reads one image: its descriptor, palette and data, into frame slot index
// of the table (or, past the table's end, only over its bytes). -1 fails
// the decoder.
int32_t ReadGifImage(GifFrameTable* table, int32_t index, const uint8_t* globalPalette,
                     const GifControlState& control, size_t frameBudget, size_t* frameBytes) {
  const uint16_t left = ReadGifU16();
  const uint16_t top = ReadGifU16();
  const uint16_t width = ReadGifU16();
  const uint16_t height = ReadGifU16();
  const uint8_t flags = ReadGifU8();
  uint8_t palette[768];
  std::memcpy(palette, globalPalette, sizeof palette);
  if (flags & 0x80) {
    std::memset(palette, 0, sizeof palette);
    ReadGifBytes(palette, size_t{3} << ((flags & 7) + 1));
  }
  if (index >= GIF_MAX_FRAMES) {
    // A layer keeps 8192 frames; later images are passed over.
    ReadGifU8();
    SkipGifSubBlocks();
    return 0;
  }
  // Checked before anything is allocated for the frame.
  const size_t bytes = static_cast<size_t>(width) * height;
  *frameBytes += bytes;
  if (*frameBytes > frameBudget) return -1;

  GifFrame* frame = table->mFrames[index];
  if (!frame) {
    frame = new (std::nothrow) GifFrame();
    if (!frame) return -1;
    table->mFrames[index] = frame;
  }
  std::free(frame->mIndices);
  frame->mIndices = nullptr;
  frame->mIndexBytes = 0;
  if (bytes > 0) {
    frame->mIndices = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (!frame->mIndices) return -1;
    frame->mIndexBytes = bytes;
  }
  frame->mLeft = left;
  frame->mTop = top;
  frame->mWidth = width;
  frame->mHeight = height;
  frame->mDisposal = control.mDisposal;
  frame->mTransparent = control.mTransparent;
  frame->mDelay = control.mDelay;
  frame->mTransparentIndex = control.mTransparentIndex;
  frame->mLoopCount = control.mLoopCount;
  std::memcpy(frame->mPalette, palette, sizeof palette);
  return DecodeGifFrameData(frame, (flags & 0x40) != 0) ? 0 : -1;
}

// Reads the extension after its introducer. -1 for an unknown label.
int32_t ReadGifExtension(GifControlState* control) {
  const uint8_t label = ReadGifU8();
  switch (label) {
    case 0xF9: {
      const uint8_t size = ReadGifU8();
      const uint8_t flags = ReadGifU8();
      control->mDisposal = (flags >> 2) & 7;
      control->mTransparent = flags & 1;
      control->mDelay = ReadGifU16();
      control->mTransparentIndex = ReadGifU8();
      // A block longer than the usual four bytes is passed over whole.
      if (size > 4) SkipGifBytes(size - 4u);
      SkipGifSubBlocks();
      return 0;
    }
    case 0xFE:
      SkipGifSubBlocks();
      return 0;
    case 0x01: {
      const uint8_t size = ReadGifU8();
      SkipGifBytes(size);
      SkipGifSubBlocks();
      return 0;
    }
    case 0xFF: {
      const uint8_t size = ReadGifU8();
      uint8_t id[11];
      ReadGifBytes(id, size < 11 ? size : 11);
      if (size > 11) SkipGifBytes(size - 11u);
      // The loop count lives in a three-byte sub-block whose first byte is 1.
      for (bool first = true;; first = false) {
        const uint8_t n = ReadGifU8();
        if (n == 0) break;
        if (first && n >= 3) {
          const uint8_t kind = ReadGifU8();
          const uint16_t value = ReadGifU16();
          if (kind == 1) control->mLoopCount = value;
          SkipGifBytes(n - 3u);
        } else {
          SkipGifBytes(n);
        }
      }
      return 0;
    }
    default:
      return -1;
  }
}

}  // namespace

void FreeGifFrameTable(GifFrameTable* table) {
  if (!table) return;
  for (GifFrame*& frame : table->mFrames) {
    if (!frame) continue;
    std::free(frame->mIndices);
    delete frame;
    frame = nullptr;
  }
  delete table;
}

void DrawGifFrame(LayerRecord* layer, int32_t index) {
  GifFrameTable* table = LayerGifFrames(layer);
  uint8_t* pixels = layer->mPixels;
  if (!table || !pixels || index < 0 || index >= GIF_MAX_FRAMES) return;
  const GifFrame* frame = table->mFrames[index];
  if (!frame || !frame->mIndices) return;
  const int64_t lw = layer->mWidth;
  const int64_t lh = layer->mHeight;
  // Only the part of the frame inside the layer is drawn.
  const int64_t x0 = frame->mLeft < 0 ? -static_cast<int64_t>(frame->mLeft) : 0;
  const int64_t y0 = frame->mTop < 0 ? -static_cast<int64_t>(frame->mTop) : 0;
  const int64_t x1 = std::min<int64_t>(frame->mWidth, lw - frame->mLeft);
  const int64_t y1 = std::min<int64_t>(frame->mHeight, lh - frame->mTop);
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* in = frame->mIndices + y * frame->mWidth;
    uint8_t* out = pixels + ((frame->mTop + y) * lw + frame->mLeft) * 4;
    for (int64_t x = x0; x < x1; ++x) {
      const uint8_t idx = in[x];
      const uint8_t* rgb = frame->mPalette + idx * 3;
      out[x * 4] = rgb[2];
      out[x * 4 + 1] = rgb[1];
      out[x * 4 + 2] = rgb[0];
      out[x * 4 + 3] = (frame->mTransparent && idx == frame->mTransparentIndex) ? 0 : 255;
    }
  }
}

ImageDecodeResult DecodeGifBytes(LayerRecord* layer, const uint8_t* data, size_t size, const char* name) {
  g_GifCursor.mData = data;
  g_GifCursor.mPos = 0;
  g_GifCursor.mSize = data ? size : 0;
  struct CursorGuard {
    ~CursorGuard() { g_GifCursor = GifCursor{}; }
  } guard;

  SkipGifBytes(6);  // "GIF87a" or "GIF89a"; not checked
  const uint16_t screenWidth = ReadGifU16();
  const uint16_t screenHeight = ReadGifU16();
  const uint8_t flags = ReadGifU8();
  ReadGifU8();  // background index
  ReadGifU8();  // aspect ratio
  uint8_t globalPalette[768] = {};
  if (flags & 0x80) ReadGifBytes(globalPalette, size_t{3} << ((flags & 7) + 1));
  if (screenWidth > MAX_IMAGE_SIDE || screenHeight > MAX_IMAGE_SIDE) {
    ReportErrorAtLineF(100091, 1, name);
    return {-1};
  }
  // An empty screen would give a layer without pixels.
  if (screenWidth == 0 || screenHeight == 0) {
    ReportErrorAtLineF(100091, 1, name);
    return {-1};
  }

  GifFrameTable* table = LayerGifFrames(layer);
  if (!table) {
    table = new (std::nothrow) GifFrameTable();
    if (!table) return {-1};
    layer->mGifFrames = table;
  }

  GifControlState control;
  int32_t frameCount = 0;
  const size_t frameBudget = GifFrameBudget(g_GifCursor.mSize, screenWidth, screenHeight);
  size_t frameBytes = 0;
  for (bool more = true; more;) {
    switch (ReadGifU8()) {
      case 0x21:
        if (ReadGifExtension(&control) != 0) return {-1};
        break;
      case 0x2C:
        if (ReadGifImage(table, frameCount, globalPalette, control, frameBudget, &frameBytes) != 0) return {-1};
        ++frameCount;
        break;
      case 0x3B:
        more = false;
        break;
      default:
        return {-1};
    }
  }

  if (!SizeLayerForImage(layer, screenWidth, screenHeight, name)) return {1};
  // The layer carries alpha when frame 0 has a transparent colour or leaves
  // part of the screen (transparent pixels) uncovered.
  const GifFrame* first = frameCount > 0 ? table->mFrames[0] : nullptr;
  const bool covers = first && first->mLeft == 0 && first->mTop == 0 && first->mWidth >= screenWidth &&
                      first->mHeight >= screenHeight;
  layer->mHasAlpha = (!covers || first->mTransparent) ? 1 : 0;
  const bool opaque = layer->mHasAlpha == 0;
  // Frame 0 of an earlier file may still be in the table: draw only this
  // file's own.
  if (frameCount > 0) DrawGifFrame(layer, 0);
  return {0, opaque};
}

ImageDecodeResult DecodeGif(FoundFile& found, LayerRecord* layer, const char* name) {
  if (LoadFoundFile(found, name) != 0) return {-1};
  const ImageDecodeResult result = DecodeGifBytes(layer, found.mData, found.mSize, name);
  FreeFoundFile(found);
  return result;
}

}  // namespace orv
