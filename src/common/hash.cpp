/*
 * MurmurHash2 over raw bytes, and a 64-bit FNV-1a hash printed as sixteen lower-case hex digits.
 */
#include "common/hash.h"

#include <cstdio>

namespace orv {

uint32_t MurmurHash2(const void* data, size_t length, uint32_t seed) {
  const uint32_t m = 0x5bd1e995u;
  const int r = 24;
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t h = seed ^ static_cast<uint32_t>(length);
  while (length >= 4) {
    // Blocks are assembled byte by byte, so the hash does not depend on alignment or host byte
    // order.
    uint32_t k = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    p += 4;
    length -= 4;
  }
  // One to three trailing bytes are mixed in through fall-through. With no trailing bytes, no
  // extra multiply happens.
  switch (length) {
    case 3: h ^= static_cast<uint32_t>(p[2]) << 16; [[fallthrough]];
    case 2: h ^= static_cast<uint32_t>(p[1]) << 8; [[fallthrough]];
    case 1: h ^= p[0]; h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

std::string HostNameTag(std::string_view name) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // Seventeen bytes hold the sixteen digits plus the terminating zero.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

}  // namespace orv
