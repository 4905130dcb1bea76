#pragma once
// Frame sets: one file of numbered frames, each a colour JPEG and an
// optional greyscale JPEG for the alpha channel, shown one at a time in a
// layer (commands 98 to 100).
#include <cstddef>
#include <cstdint>
#include <string>

namespace orv {

struct LayerRecord;
struct NamedNode;

// Frame-set file: little-endian u32 fields.
constexpr size_t FRAME_SET_COUNT_AT = 8;
constexpr size_t FRAME_SET_ALPHA_AT = 12;
constexpr size_t FRAME_SET_VALUES_AT = 16;  // three header values
constexpr size_t FRAME_SET_TABLES_AT = 32;  // offsets, colour sizes, alpha sizes (4 x n each)

// Byte j of every stored JPEG is kept XOR-ed with this (j counted from the
// JPEG's own first byte); the same operation restores it.
constexpr uint8_t FrameSetScramble(size_t j) { return static_cast<uint8_t>((j & 15) | 16); }

// A frame-set file hung on a layer, its JPEGs restored. The tables point
// into the file's bytes and every frame's data was checked to lie inside
// the file, behind the tables.
struct FrameSet {
  int32_t mFrameCount = 0;
  int32_t mAlphaFlag = 0;        // 1: every frame has an alpha JPEG
  int32_t mHeaderValues[3] = {};
  uint8_t* mFileData = nullptr;  // the file's bytes, std::malloc'ed, owned
  size_t mFileSize = 0;
  const uint8_t* mOffsets = nullptr;
  const uint8_t* mColorSizes = nullptr;
  const uint8_t* mAlphaSizes = nullptr;
  std::string mName;             // the file name, for reports
};

// Checks a frame-set file image (header, tables and every frame's extent),
// restores its JPEGs and makes the frame set that owns the bytes (which
// must come from std::malloc). Null when the image does not hold what its
// header and tables declare, or when memory runs out; the bytes then stay
// the caller's, untouched, and nothing is reported.
FrameSet* MakeFrameSet(uint8_t* data, size_t size, const char* name);
// Frees a frame set with its file data.
void ReleaseFrameSet(FrameSet* set);

// Reads the named file (already lower-cased with '\' separators) and hangs
// it on the layer in place of its previous frame set. 0; -1 after a report
// (the previous frame set then stays).
int32_t LoadFrameSetFile(LayerRecord* layer, const char* name);
// Draws frame n (clamped to the frames there are) into the layer's pixels
// and sets its alpha use from the file. False when the layer has no frame
// set (nothing drawn).
bool DrawFrameSetFrame(LayerRecord* layer, int64_t n);
// DrawFrameSetFrame on a layer node, reporting the change for composition.
void ShowFrameSetFrame(NamedNode* node, int64_t n);

// One JPEG of a frame into the layer through the decompressor kept for all
// frames. The colour JPEG sizes the layer to itself and gives every pixel
// alpha 255; the alpha JPEG (one component) writes the alpha bytes of
// consecutive pixels. 0; -1 when the pixel buffer cannot be had (reported);
// -2 on a broken JPEG.
int32_t DecodeFrameColor(const uint8_t* data, size_t size, LayerRecord* layer, const char* name);
int32_t DecodeFrameAlpha(const uint8_t* data, size_t size, LayerRecord* layer);

// Commands 98 (load and show), 99 (release) and 100 (header values).
int32_t CmdFrameSetLoad();
int32_t CmdFrameSetFree();
int32_t CmdFrameSetInfo();
void BindFrameSetCommands();

}  // namespace orv
