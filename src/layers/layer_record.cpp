#include "layers/layer_record.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "common/frame_state.h"
#include "common/window_records.h"
#include "layers/frame_set.h"
#include "layers/image_decode.h"
#include "layers/kernels.h"
#include "layers/layer_kind_ops.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "runtime/errors.h"
#include "runtime/slot_call.h"
#include "runtime/tree.h"

namespace orv {

namespace {

constexpr uint32_t ERR_OUT_OF_MEMORY = 100010;
constexpr uint32_t ERR_IMAGE_OUT_OF_MEMORY = 104030;

void FreeRecordMemory(LayerRecord* record) {
  std::free(record->mMaskPath);
  std::free(record->mFadeLayerPath);
  std::free(record->mSourceName);
  std::free(record->mEmoteVariables);
  std::free(record->mEmoteMotion);
  std::free(record->mEmoteTimeline);
  record->~LayerRecord();
  std::free(record);
}

// A zero-filled block for layer pixels. Large blocks start on a 2 MiB
// boundary and ask for huge pages over their whole 2 MiB stretches: a frame's
// composition walks many layers row by row, and with 4 KiB pages it would pay
// a page walk every few rows of every layer. The last partial stretch keeps
// small pages, so no memory is spent beyond the block.
PixelBuffer* AllocPixelBlock(size_t bytes) {
#if defined(__linux__)
  constexpr size_t HUGE_PAGE = size_t{2} << 20;
  if (bytes >= 2 * HUGE_PAGE) {
    void* block = nullptr;
    if (posix_memalign(&block, HUGE_PAGE, bytes) != 0) return nullptr;
    madvise(block, bytes & ~(HUGE_PAGE - 1), MADV_HUGEPAGE);
    std::memset(block, 0, bytes);
    return static_cast<PixelBuffer*>(block);
  }
#endif
  return static_cast<PixelBuffer*>(AllocZeroed(bytes));
}

// The layer root's payload: a zero-filled record of window 0's size.
void* NewLayerRootRecord() {
  auto* record = static_cast<LayerRecord*>(AllocZeroed(sizeof(LayerRecord)));
  if (!record) {
    ReportError(ERR_OUT_OF_MEMORY, 1);
    return nullptr;
  }
  if (const WindowRecord* main = g_WindowRecords[0]) {
    record->mWidth = main->mGameWidth;
    record->mHeight = main->mGameHeight;
  }
  return record;
}

// Tree teardown: one node's reference goes; the last one frees the record.
void ReleaseLayerPayload(void* payload) {
  auto* record = static_cast<LayerRecord*>(payload);
  if (--record->mRefCount > 0) return;
  CallSlot(g_LayerKindOps.mReleaseLayerTextures, record);
  DestroyLayerRecord(record);
}

struct InstallTreeSeams {
  InstallTreeSeams() {
    g_ObjectTreeSeams.mNewLayerRootRecord = NewLayerRootRecord;
    g_ObjectTreeSeams.mFreeLayerPayload = ReleaseLayerPayload;
  }
} s_treeSeams;

}  // namespace

int32_t CreateLayerRecord(NamedNode* node) {
  void* memory = AllocZeroed(sizeof(LayerRecord));
  char* mask = static_cast<char*>(AllocZeroed(LAYER_TEXT_BYTES));
  char* fade = static_cast<char*>(AllocZeroed(LAYER_TEXT_BYTES));
  char* source = static_cast<char*>(AllocZeroed(LAYER_TEXT_BYTES));
  if (!memory || !mask || !fade || !source) {
    std::free(memory);
    std::free(mask);
    std::free(fade);
    std::free(source);
    ReportError(ERR_OUT_OF_MEMORY, 1);
    return 1;
  }
  LayerRecord* record = new (memory) LayerRecord();
  record->mMaskPath = mask;
  record->mFadeLayerPath = fade;
  record->mSourceName = source;
  record->mHasAlpha = 0;
  if (node) node->mPayload = record;
  record->mRefCount += 1;
  return 0;
}

LayerRecord* AttachNewLayerRecord(NamedNode* node) {
  if (!node) return nullptr;
  if (CreateLayerRecord(node) != 0) return nullptr;
  return static_cast<LayerRecord*>(node->mPayload);
}

int32_t AttachLayerReference(NamedNode* node, LayerRecord* record) {
  if (node && record) {
    node->mPayload = record;
    record->mRefCount = static_cast<int64_t>(static_cast<uint64_t>(record->mRefCount) + 1u);
  }
  return 0;
}

LayerRecord* ShareLayerRecord(NamedNode* node, LayerRecord* record) {
  if (!node) return nullptr;
  AttachLayerReference(node, record);
  return record;
}

void DestroyLayerRecord(LayerRecord* record) {
  if (!record) return;
  FreePixelBuffer(record->mPixels);
  record->mPixels = nullptr;
  // The GIF frame table and the frame set go with the record that holds
  // them (also when a whole tree is torn down).
  FreeGifFrameTable(static_cast<GifFrameTable*>(record->mGifFrames));
  record->mGifFrames = nullptr;
  ReleaseFrameSet(record->mFrameSet);
  record->mFrameSet = nullptr;
  FreeRecordMemory(record);
}

size_t PixelBufferBytes(int32_t width, int32_t height) {
  if (width < 0 || height < 0) return 0;
  return static_cast<size_t>(width) * 4u * (static_cast<size_t>(height) + 1u) + 4u;
}

PixelBuffer* ReallocPixelBuffer(PixelBuffer* old, int32_t width, int32_t height, const char* file) {
  (void)old;
  if (width > MAX_LAYER_WIDTH) {
    ShowMessageBox("", SjisText("ＣＧサイズが大きすぎます。X=%d, Y=%d"), width, height);
    ReportError(ERR_OUT_OF_MEMORY, 1);
    return nullptr;
  }
  // The size is computed in 64 bits: negative sizes and blocks that a 32-bit
  // computation would have wrapped are refused instead of under-allocated.
  size_t bytes = PixelBufferBytes(width, height);
  if (width < 0 || height < 0 || bytes > MAX_PIXEL_BUFFER_BYTES) {
    ReportError(ERR_OUT_OF_MEMORY, 1);
    return nullptr;
  }
  PixelBuffer* pixels = AllocPixelBlock(bytes);
  if (!pixels) {
    if (file) {
      ReportErrorF(ERR_IMAGE_OUT_OF_MEMORY, 1, file);
    } else {
      ReportError(ERR_OUT_OF_MEMORY, 1);
    }
    return nullptr;
  }
  FreePixelBuffer(old);
  return pixels;
}

void FreePixelBuffer(PixelBuffer* pixels) { std::free(pixels); }

bool ReplaceLayerPixels(LayerRecord* record, int32_t width, int32_t height, const char* file) {
  PixelBuffer* pixels = ReallocPixelBuffer(record->mPixels, width, height, file);
  if (!pixels) {
    FreePixelBuffer(record->mPixels);
    record->mPixels = nullptr;
    return false;
  }
  record->mPixels = pixels;
  return true;
}

int32_t SetLayerBlank(LayerRecord* record, const char* file) {
  if (!record) return -1;
  record->mHasAlpha = 0;
  record->mWidth = 1;
  record->mHeight = 1;
  if (!ReplaceLayerPixels(record, 1, 1, file)) return -1;
  std::memset(record->mPixels, 0, 4);
  ApplyKeyColor(record);
  ResetFramePacingClock(PlatformMillis());
  return 0;
}

void ApplyKeyColor(LayerRecord* record) {
  if (!record || !record->mPixels || record->mWidth <= 0 || record->mHeight <= 0) return;
  size_t count = static_cast<size_t>(record->mWidth) * static_cast<size_t>(record->mHeight);
  uint8_t* p = record->mPixels;
  const uint8_t key[4] = {0x80, 0x80, 0x80, 0x00};
  for (size_t i = 0; i < count; ++i, p += 4)
    if (p[3] == 0) std::memcpy(p, key, 4);
}

}  // namespace orv
