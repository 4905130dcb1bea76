#pragma once
// A layer's pixels saved as an image file: BMP (24 bits, bottom row first),
// PNG (RGBA with a gamma of 1/2.2, through libpng) and JPEG (through
// libjpeg). Each writer writes the file under a temporary name, checks every
// write and renames it into place only when all went well, so that a failed
// save never leaves half a file behind.
#include <cstdint>
#include <string>

namespace orv {

struct LayerRecord;

constexpr int32_t BMP_HEADER_SIZE = 54;
constexpr int32_t PNG_LEVEL_DEFAULT = 5;
constexpr int32_t JPEG_QUALITY_DEFAULT = 90;

// path is an engine path. Each shows the box "File Create Error." (no
// caption) and returns -1 when the file cannot be created.
// 0, or -1 (also when a later write fails).
int32_t WriteBmpFile(LayerRecord* layer, const char* path);
// 0, -1, or 1 when the library or a write fails, or when the engine is
// ending. A layer without alpha gets alpha 255 in every pixel first (the
// layer itself keeps that).
int32_t WritePngFile(LayerRecord* layer, const char* path, int32_t level);
// 0, -1, or -2 when the library or a write fails.
int32_t WriteJpegFile(LayerRecord* layer, const char* path, int32_t quality);

// Command 21's layer save: the layer of arguments 10 and 11 into target (an
// engine path; the format's suffix is added when missing), as PNG, BMP or
// JPEG by arguments 12 to 14 with argument 9 as level or quality. 0, or -1.
int32_t SaveLayerImage(std::string target);

// Test hook: the n-th write to a file from now fails (0: none).
void SetImageWriteFailure(int32_t n);

}  // namespace orv
