// Seeds of fuzz_layer_process: four header bytes (layer sizes and which
// further layers exist), then groups of an argument id and a 64-bit value.
#include <initializer_list>
#include <utility>

#include "common/bytes.h"
#include "seeds.h"

namespace orv::seeds {

namespace {
using Arg = std::pair<uint8_t, int64_t>;

void Seed(const std::filesystem::path& outDir, const std::string& name, std::initializer_list<Arg> args) {
  std::vector<uint8_t> bytes = {12, 9, 5, 3};  // a: 13 x 10; b and c exist
  for (const Arg& a : args) {
    bytes.push_back(a.first);
    uint8_t v[8];
    StoreU64(v, static_cast<uint64_t>(a.second));
    bytes.insert(bytes.end(), v, v + 8);
  }
  WriteSeed(outDir, name, bytes);
}
}  // namespace

// Name arguments (ids 0 to 3) pick by value: 0 "a", 1 "b", 2 "c", 3 "a/".
void SeedsLayerProcess(const std::filesystem::path& outDir) {
  Seed(outDir, "blur_part", {{0, 0}, {51, 1}, {9, 3}, {12, 2}, {14, 7}});
  Seed(outDir, "blur_into", {{0, 0}, {1, 1}, {54, 1}, {9, 20}});
  Seed(outDir, "resize", {{0, 0}, {1, 2}, {29, 1}, {16, 30}, {17, 20}});
  Seed(outDir, "rotate", {{0, 0}, {1, 1}, {33, 2}, {9, 45}});
  Seed(outDir, "rule", {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {41, 1}, {9, 128}, {10, 40}});
  Seed(outDir, "crossfade", {{0, 0}, {1, 1}, {2, 2}, {40, 1}, {9, 90}, {12, -3}});
  Seed(outDir, "canvas", {{0, 0}, {45, 1}, {24, 10}, {25, -4}, {26, 6}});
  Seed(outDir, "trim", {{0, 0}, {1, 1}, {44, 1}, {9, 15}});
  Seed(outDir, "swirl", {{0, 0}, {65, 1}, {9, 900}});
  Seed(outDir, "wave", {{0, 0}, {1, 2}, {60, 1}, {9, 5}, {10, 30}});
  Seed(outDir, "fill", {{0, 0}, {64, 1}, {9, 0x80FF0000}, {13, 3}});
  Seed(outDir, "noise", {{0, 0}, {57, 1}, {9, 30}});
  Seed(outDir, "copy", {{0, 0}, {1, 2}, {68, 1}, {12, 1}, {15, 4}});
  Seed(outDir, "text", {{0, 0}, {66, 3}, {67, 1}, {11, 1}, {9, 0xFF00FF}, {10, 2}, {38, 1}, {1, 1}});
}

}  // namespace orv::seeds
