#pragma once
#include <cstdint>
#include <vector>

namespace orv {

// The format block of a WAV file ("fmt " chunk), read field by field.
struct PlatformWaveFormat {
  uint16_t mFormatTag = 0;
  uint16_t mChannels = 0;
  uint32_t mSamplesPerSec = 0;
  uint32_t mAvgBytesPerSec = 0;
  uint16_t mBlockAlign = 0;
  uint16_t mBitsPerSample = 0;
  std::vector<uint8_t> mExtra;  // the cbSize bytes after the 18-byte block
};

// Converts WAV data in a compressed or non-16-bit format (ADPCM, G.711,
// IEEE float...) once, completely, to 16-bit signed PCM of the same channels
// and rate through the platform's decoders. 0 with out, channels and rate
// set; a negative sound error otherwise:
//   -10200 no decoder for the format, -10210 decoder set-up failed,
//   -10220 the output would be unreasonably large, -10310 the decoder
//   refused the format's parameters, -10320 the decoder's output has an
//   unsupported layout.
int32_t PlatformConvertWaveToPcm16(const PlatformWaveFormat& format, const uint8_t* data, uint32_t size,
                                   std::vector<uint8_t>& out, uint16_t* channels, uint32_t* rate);

}  // namespace orv
