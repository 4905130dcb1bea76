#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// MurmurHash2, 32-bit variant. The engine uses it with seed 0 for tree names,
// labels, pack-index names and pack member checksums.
uint32_t MurmurHash2(const void* data, size_t length, uint32_t seed);

// The one name hash: MurmurHash2 with seed 0, all 32 bits.
inline uint32_t NameHash(const void* data, size_t length) { return MurmurHash2(data, length, 0); }
inline uint32_t NameHash(std::string_view s) { return MurmurHash2(s.data(), s.size(), 0); }

// Sixteen hex digits (FNV-1a, 64 bits) that stand for a name where the
// name itself may not go: it may hold any bytes, or be too long.
std::string HostNameTag(std::string_view name);

}  // namespace orv
