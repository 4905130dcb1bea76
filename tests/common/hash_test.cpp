#include <gtest/gtest.h>

#include <cstdint>

#include "common/hash.h"

namespace orv {
namespace {

// The published verification procedure for 32-bit hashes: hash the keys
// {}, {0}, {0,1}, ... {0..254} with seed 256 - length, then hash the 256
// little-endian results with seed 0. Published test vectors give 0x27864C1E
// for the 32-bit MurmurHash2. It covers every tail length and many seeds.
TEST(MurmurHash2, MatchesThePublishedVerificationValue) {
  uint8_t key[256] = {};
  uint8_t hashes[256 * 4] = {};
  for (int i = 0; i < 256; ++i) {
    key[i] = static_cast<uint8_t>(i);
    const uint32_t h = MurmurHash2(key, static_cast<size_t>(i), static_cast<uint32_t>(256 - i));
    for (int b = 0; b < 4; ++b) hashes[i * 4 + b] = static_cast<uint8_t>(h >> (8 * b));
  }
  EXPECT_EQ(MurmurHash2(hashes, sizeof hashes, 0), 0x27864C1Eu);
}

TEST(MurmurHash2, EmptyNameWithSeedZeroIsZero) { EXPECT_EQ(NameHash("", 0), 0u); }

}  // namespace
}  // namespace orv
