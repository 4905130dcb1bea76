#pragma once
// Shared by the pack fuzz targets: the names a pack's index claims to hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "fuzz_scratch.h"
#include "runtime/packs.h"

namespace orv::fuzz {

// The names the index claims to hold, walked the way the format lays them
// out (at most a few, to keep each run short).
inline std::vector<std::string> ClaimedNames(const uint8_t* data, size_t size) {
  std::vector<std::string> names;
  ByteReader reader(data, size);
  reader.Seek(8);
  const uint32_t count = reader.U32();
  reader.Seek(PACK_HEADER_SIZE);
  for (uint32_t i = 0; i < count && i < 32 && reader.Ok(); ++i) {
    reader.Skip(4);
    const uint8_t length = g_PackNameLengthTable[255 - reader.U8()];
    std::string name(length, '\0');
    if (!reader.Bytes(name.data(), length)) break;
    for (char& c : name) c = static_cast<char>(~static_cast<uint8_t>(c));
    if (name.find('\0') == std::string::npos) names.push_back(name);
    reader.Skip(PACK_ENTRY_FIXED_SIZE - 5);
  }
  return names;
}

}  // namespace orv::fuzz
