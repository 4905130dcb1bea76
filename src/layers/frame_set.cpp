// Frame sets: the file's checks and unscrambling, the decompressor kept for
// every frame, and commands 98 to 100.
#include "layers/frame_set.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>  // jpeglib.h needs FILE
#include <new>

#include <jpeglib.h>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "layers/compositor.h"
#include "layers/image_decode.h"
#include "layers/jpeg_errors.h"
#include "layers/layer_commands.h"
#include "layers/layer_record.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/variables.h"

namespace orv {

namespace {

constexpr uint32_t ERR_READ_FAILED = 104010;

// Bytes of the three tables for n frames.
constexpr uint64_t TABLE_BYTES_PER_FRAME = 12;

uint32_t TableEntry(const uint8_t* table, int32_t i) { return LoadU32(table + 4 * static_cast<size_t>(i)); }

// The decompressor that serves every frame of every frame set, made on the
// first frame and kept; a library error destroys it and the next frame makes
// a new one. Used only by the thread that runs frames.
struct FrameDecoder {
  jpeg_decompress_struct mInfo;
  JpegErrorManager mErr;
  bool mCreated;
};
FrameDecoder s_decoder{};

void DestroyFrameDecoder() {
  if (s_decoder.mCreated) jpeg_destroy_decompress(&s_decoder.mInfo);
  s_decoder.mCreated = false;
  g_JpegSource = JpegMemorySource{};
}
EngineResetRegistrar s_reset(&DestroyFrameDecoder);

// Runs behind the caller's jump point.
jpeg_decompress_struct* FrameDecompressor() {
  if (!s_decoder.mCreated) {
    s_decoder.mInfo.err = jpeg_std_error(&s_decoder.mErr.mPub);
    s_decoder.mErr.mPub.error_exit = ExitJpegError;
    s_decoder.mErr.mPub.output_message = SilentJpegMessage;
    jpeg_create_decompress(&s_decoder.mInfo);
    s_decoder.mCreated = true;
  }
  return &s_decoder.mInfo;
}

// Runs behind the caller's jump point: the alpha JPEG's bytes go into the
// alpha bytes of the layer's consecutive pixels, row after row at the alpha
// picture's own width, never past the layer's last pixel.
void ReadAlphaInto(jpeg_decompress_struct* info, LayerRecord* layer) {
  InstallJpegMemorySource(info);
  jpeg_read_header(info, TRUE);
  LimitJpegRead(info);
  jpeg_start_decompress(info);
  if (info->output_components == 1 && layer->mPixels && layer->mWidth > 0 && layer->mHeight > 0) {
    const JDIMENSION width = info->output_width;
    JSAMPARRAY sample =
        (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE, width + 16, 1);
    const size_t total = static_cast<size_t>(layer->mWidth) * static_cast<size_t>(layer->mHeight);
    size_t at = 0;
    while (info->output_scanline < info->output_height && at < total) {
      if (jpeg_read_scanlines(info, sample, 1) != 1) break;
      const size_t n = std::min<size_t>(width, total - at);
      uint8_t* out = layer->mPixels + at * 4 + 3;
      for (size_t x = 0; x < n; ++x) out[4 * x] = sample[0][x];
      at += width;
    }
  }
  if (info->output_scanline >= info->output_height) jpeg_finish_decompress(info);
}

}  // namespace

FrameSet* MakeFrameSet(uint8_t* data, size_t size, const char* name) {
  if (!data || size < FRAME_SET_TABLES_AT) return nullptr;
  const uint64_t count = LoadU32(data + FRAME_SET_COUNT_AT);
  const uint64_t tablesEnd = FRAME_SET_TABLES_AT + TABLE_BYTES_PER_FRAME * count;
  if (tablesEnd > size) return nullptr;
  const uint8_t* offsets = data + FRAME_SET_TABLES_AT;
  const uint8_t* colorSizes = offsets + 4 * count;
  const uint8_t* alphaSizes = colorSizes + 4 * count;
  // Every frame lies inside the file and behind the tables, so restoring
  // one never touches the tables or bytes outside the file.
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = LoadU32(offsets + 4 * i);
    const uint64_t end = at + LoadU32(colorSizes + 4 * i) + LoadU32(alphaSizes + 4 * i);
    if (at < tablesEnd || end > size) return nullptr;
  }
  FrameSet* set = new (std::nothrow) FrameSet;
  if (!set) return nullptr;
  set->mFrameCount = static_cast<int32_t>(count);
  set->mAlphaFlag = LoadI32(data + FRAME_SET_ALPHA_AT);
  for (int k = 0; k < 3; ++k) set->mHeaderValues[k] = LoadI32(data + FRAME_SET_VALUES_AT + 4 * k);
  set->mName = name ? name : "";
  set->mFileData = data;
  set->mFileSize = size;
  set->mOffsets = offsets;
  set->mColorSizes = colorSizes;
  set->mAlphaSizes = alphaSizes;
  for (int32_t i = 0; i < set->mFrameCount; ++i) {
    uint8_t* jpeg = data + TableEntry(offsets, i);
    const uint32_t colorSize = TableEntry(colorSizes, i);
    for (uint32_t j = 0; j < colorSize; ++j) jpeg[j] ^= FrameSetScramble(j);
    jpeg += colorSize;
    const uint32_t alphaSize = TableEntry(alphaSizes, i);
    for (uint32_t j = 0; j < alphaSize; ++j) jpeg[j] ^= FrameSetScramble(j);
  }
  return set;
}

void ReleaseFrameSet(FrameSet* set) {
  if (!set) return;
  std::free(set->mFileData);
  delete set;
}

int32_t LoadFrameSetFile(LayerRecord* layer, const char* name) {
  FoundFile found;
  if (!SearchAndLoadFile(found, name)) {
    ReportErrorAtLineF(ERR_READ_FAILED, 1, name);
    return -1;
  }
  FrameSet* set = MakeFrameSet(found.mData, found.mSize, name);
  if (!set) {
    // A file cut short or with frames outside itself: refused before any
    // byte is restored, the previous frame set kept.
    FreeFoundFile(found);
    ReportErrorAtLineF(ERR_READ_FAILED, 1, name);
    return -1;
  }
  FreeFrameSet(layer);
  layer->mFrameSet = set;
  return 0;
}

int32_t DecodeFrameColor(const uint8_t* data, size_t size, LayerRecord* layer, const char* name) {
  g_JpegSource = JpegMemorySource{data, data ? size : 0};
  if (setjmp(s_decoder.mErr.mJump)) {
    DestroyFrameDecoder();
    return -2;
  }
  jpeg_decompress_struct* info = FrameDecompressor();
  const int32_t result = ReadJpegIntoLayer(info, layer, name).mResult;
  jpeg_abort_decompress(info);
  g_JpegSource = JpegMemorySource{};
  return result == 0 ? 0 : -1;
}

int32_t DecodeFrameAlpha(const uint8_t* data, size_t size, LayerRecord* layer) {
  g_JpegSource = JpegMemorySource{data, data ? size : 0};
  if (setjmp(s_decoder.mErr.mJump)) {
    DestroyFrameDecoder();
    return -2;
  }
  jpeg_decompress_struct* info = FrameDecompressor();
  ReadAlphaInto(info, layer);
  jpeg_abort_decompress(info);
  g_JpegSource = JpegMemorySource{};
  return 0;
}

bool DrawFrameSetFrame(LayerRecord* layer, int64_t n) {
  const FrameSet* set = layer ? layer->mFrameSet : nullptr;
  if (!set || !set->mFileData || set->mFrameCount <= 0) return false;
  const int32_t i = static_cast<int32_t>(std::clamp<int64_t>(n, 0, set->mFrameCount - 1));
  layer->mHasAlpha = set->mAlphaFlag == 1 ? 1 : 0;
  const uint8_t* color = set->mFileData + TableEntry(set->mOffsets, i);
  const uint32_t colorSize = TableEntry(set->mColorSizes, i);
  DecodeFrameColor(color, colorSize, layer, set->mName.c_str());
  if (set->mAlphaFlag != 0) DecodeFrameAlpha(color + colorSize, TableEntry(set->mAlphaSizes, i), layer);
  return true;
}

void ShowFrameSetFrame(NamedNode* node, int64_t n) {
  LayerRecord* layer = RecordOf(node);
  if (!layer || !layer->mFrameSet) return;
  // The area the layer covers now, and after a frame of another size.
  PropagateDirtyRect(node);
  if (DrawFrameSetFrame(layer, n)) PropagateDirtyRect(node);
}

int32_t CmdFrameSetLoad() {
  if (EvalCommandArgs(CMD_FRAMESET_LOAD) != 0) return -1;
  NamedNode* node = FindArgLayer(CMD_FRAMESET_LOAD, 0, 1);
  if (!node) return -1;
  if (ArgPresent(2)) {
    std::string name = ArgString(2);
    NormaliseScriptPath(name);
    LoadFrameSetFile(RecordOf(node), name.c_str());
  }
  if (ArgPresent(3)) ShowFrameSetFrame(node, ArgInt(3));
  return 0;
}

int32_t CmdFrameSetFree() {
  if (EvalCommandArgs(CMD_FRAMESET_FREE) != 0) return -1;
  NamedNode* node = FindArgLayer(CMD_FRAMESET_FREE, 0, 1);
  if (!node) return -1;
  FreeFrameSet(RecordOf(node));
  return 0;
}

int32_t CmdFrameSetInfo() {
  if (EvalCommandArgs(CMD_FRAMESET_INFO) != 0) return -1;
  NamedNode* node = FindArgLayer(CMD_FRAMESET_INFO, 0, 1);
  if (!node) return -1;
  const ArgElementRef out = ArgElement(2);
  const FrameSet* set = RecordOf(node)->mFrameSet;
  if (!set) {
    // 0 or 0.0; a text target is a type mismatch (reported by the store).
    SetIntElement(out.mVar, out.mElement, 0);
    return 0;
  }
  if (ArgPresent(3)) {
    SetIntElement(out.mVar, out.mElement, set->mFrameCount);
  } else {
    for (int k = 0; k < 3; ++k) {
      if (ArgPresent(4 + k)) {
        SetIntElement(out.mVar, out.mElement, set->mHeaderValues[k]);
        break;
      }
    }
  }
  return 0;
}

void BindFrameSetCommands() {
  BindCommandHandler(CMD_FRAMESET_LOAD, &CmdFrameSetLoad);
  BindCommandHandler(CMD_FRAMESET_FREE, &CmdFrameSetFree);
  BindCommandHandler(CMD_FRAMESET_INFO, &CmdFrameSetInfo);
}

}  // namespace orv
