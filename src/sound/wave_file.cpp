// RIFF WAVE chunk walk over a file in memory.
#include "sound/wave_file.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"

namespace orv {

namespace {

constexpr uint32_t MAX_FORMAT_EXTRA = 0xffff;

// Callers reach this only with at least four bytes at p: the signature checks test the size first,
// and every chunk header lies within riffEnd.
bool TagIs(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

}  // namespace

int32_t FindWaveChunks(const uint8_t* file, uint32_t size, WaveChunks* out) {
  *out = WaveChunks{};
  if (!file || size == 0) return -10030;
  if (size < 8 || !TagIs(file, "RIFF")) return -10040;
  if (size < 12 || !TagIs(file + 8, "WAVE")) return -10050;
  // The RIFF size counts from offset 8; a header that claims more than the
  // file holds ends the walk at the file's end.
  const uint64_t riffEnd = std::min<uint64_t>(static_cast<uint64_t>(LoadU32(file + 4)) + 8, size);
  uint64_t at = 12;
  // A chunk header needs all 8 bytes before riffEnd, so trailing bytes too short for a header end
  // the walk.
  while (at + 8 <= riffEnd) {
    const uint8_t* header = file + at;
    const uint64_t body = at + 8;
    // For example, riffEnd 100, body 60 and a claimed length of 1000 give 40.
    const uint64_t length = std::min<uint64_t>(LoadU32(header + 4), riffEnd - body);
    // Only the first chunk of each kind counts; later duplicates are skipped.
    if (TagIs(header, "fmt ") && !out->mFormat) {
      out->mFormat = file + body;
      out->mFormatSize = static_cast<uint32_t>(length);
    } else if (TagIs(header, "data") && !out->mData) {
      out->mData = file + body;
      out->mDataSize = static_cast<uint32_t>(length);
    }
    if (out->mFormat && out->mData) break;
    // Chunk bodies are padded to an even length: a length of 5 puts the next header at body + 6.
    at = body + length + (length & 1);
  }
  if (!out->mFormat) return -10060;
  if (!out->mData) return -10080;
  if (out->mFormatSize < 14) return -10090;
  return 0;
}

void ReadWaveFormat(const WaveChunks& chunks, PlatformWaveFormat* format) {
  uint8_t block[18] = {};
  std::memcpy(block, chunks.mFormat, std::min<uint32_t>(chunks.mFormatSize, sizeof block));
  format->mFormatTag = LoadU16(block);
  format->mChannels = LoadU16(block + 2);
  format->mSamplesPerSec = LoadU32(block + 4);
  format->mAvgBytesPerSec = LoadU32(block + 8);
  format->mBlockAlign = LoadU16(block + 12);
  format->mBitsPerSample = LoadU16(block + 14);
  const uint32_t extra = std::min<uint32_t>(LoadU16(block + 16), MAX_FORMAT_EXTRA);
  format->mExtra.assign(extra, 0);
  // For example, a 20-byte chunk announcing 22 extra bytes copies 2; the other 20 stay zero.
  const uint32_t present = chunks.mFormatSize > 18 ? std::min(extra, chunks.mFormatSize - 18) : 0;
  if (present > 0) std::memcpy(format->mExtra.data(), chunks.mFormat + 18, present);
}

}  // namespace orv
