#pragma once
#include <cstdint>

namespace orv {

// Constants of the pack format that are this engine's own choice, shared by
// the engine's reader and the fixture builder's writer (and by nothing else).

// The name-length table is the identity permutation of 0..255 with these
// pairs of entries exchanged, in this order. Packs written for this engine
// store a name of n bytes as the length byte b with table[255 - b] == n.
inline constexpr uint8_t PACK_NAME_LENGTH_SWAPS[][2] = {
    {3, 200},  {17, 90},   {4, 251},  {60, 128}, {255, 12}, {33, 77},  {150, 9},   {41, 219},
    {0, 101},  {88, 165},  {23, 254}, {199, 64}, {7, 132},  {110, 45}, {240, 19},  {56, 173},
    {90, 31},  {128, 2},   {14, 230}, {97, 188}, {250, 70}, {121, 38}, {5, 144},   {66, 211},
};

}  // namespace orv
