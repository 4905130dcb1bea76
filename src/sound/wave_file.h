#pragma once
#include <cstdint>

#include "platform/audio_convert.h"

namespace orv {

// The chunks of a RIFF WAVE file held in memory. Sizes in the file are
// trusted only as far as the file reaches: the RIFF size and every chunk
// size are cut down to the bytes that are there.
struct WaveChunks {
  const uint8_t* mFormat = nullptr;  // "fmt " chunk data
  uint32_t mFormatSize = 0;
  const uint8_t* mData = nullptr;    // "data" chunk data
  uint32_t mDataSize = 0;
};

// 0, or the sound error of the first thing missing: -10030 no bytes,
// -10040 not "RIFF", -10050 not "WAVE", -10060 no "fmt " chunk, -10080 no
// "data" chunk, -10090 a "fmt " chunk shorter than 14 bytes.
int32_t FindWaveChunks(const uint8_t* file, uint32_t size, WaveChunks* out);

// The format block of a "fmt " chunk: missing fields read as 0, and the
// extra bytes that cbSize announces are taken as far as the chunk holds them
// (zero-filled beyond).
void ReadWaveFormat(const WaveChunks& chunks, PlatformWaveFormat* format);

}  // namespace orv
