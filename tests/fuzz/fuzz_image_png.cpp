// The PNG glue (read callback, transforms, jump point) over arbitrary bytes.
// Odd inputs have their chunk checksums made right first, so that mutations
// reach the header fields and the image data instead of stopping at the
// library's checksum test; even inputs are decoded as they are.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_image_common.h"

namespace {

constexpr size_t PNG_SIGNATURE_BYTES = 8;

uint32_t LoadU32BigEndian(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void FixChunkChecksums(std::vector<uint8_t>& file) {
  size_t pos = PNG_SIGNATURE_BYTES;
  while (pos + 12 <= file.size()) {
    const uint64_t length = LoadU32BigEndian(file.data() + pos);
    if (length > file.size() - pos - 12) return;
    const uint8_t* typeAndData = file.data() + pos + 4;
    const uLong crc = crc32(0L, typeAndData, static_cast<uInt>(length + 4));
    uint8_t* out = file.data() + pos + 8 + length;
    out[0] = static_cast<uint8_t>(crc >> 24);
    out[1] = static_cast<uint8_t>(crc >> 16);
    out[2] = static_cast<uint8_t>(crc >> 8);
    out[3] = static_cast<uint8_t>(crc);
    pos += 12 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  if (size & 1) FixChunkChecksums(file);
  orv::fuzz::DecodeIntoLayer(
      [&](orv::LayerRecord* layer) { orv::DecodePngBytes(layer, file.data(), file.size(), "fuzz"); });
  return 0;
}
