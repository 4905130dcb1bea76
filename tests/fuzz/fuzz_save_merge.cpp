// A save write merged into an existing file image that may be damaged. The
// first byte chooses the slots staged; the rest is the old file. A merge
// either refuses the file (bad magic, version or header) or gives a file in
// which every slot a load could read before reads the same entry, every
// staged slot loads its new value, each entry bears its table's slot number
// and the count matches the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "fuzz_save_common.h"
#include "runtime/save_data.h"
#include "runtime/variables.h"

using namespace orv;

namespace {

constexpr int32_t SLOTS[8] = {1, 2, 3, 4, 5, 7, 9, 1024};

// The entry a load of slot finds in image, as [offset, offset + 16 + c); an
// empty span when no load can read it. Written from the format, apart from
// the engine's own reader.
std::span<const uint8_t> ReadableEntry(std::span<const uint8_t> image, int32_t slot) {
  if (image.size() < SAVE_DATA_OFFSET) return {};
  const uint64_t at = LoadU32(image.data() + 12 + 4 * slot);
  if (at < SAVE_DATA_OFFSET || at + 16 > image.size()) return {};
  const uint64_t c = LoadU32(image.data() + at + 8);
  const uint64_t r = LoadU32(image.data() + at + 12);
  if (c > image.size() - at - 16 || r > c * 1040 + 64) return {};
  return image.subspan(at, 16 + c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  StartSaveRun();
  CreateVariableTable(1010);
  InitIntVariable(1000, 12345);
  InitIntVariable(1001, 0);
  const std::span<const uint8_t> old(data + 1, size - 1);
  bool staged[SAVE_SLOT_COUNT + 1] = {};
  for (int i = 0; i < 8; ++i) {
    if (!(data[0] & (1 << i))) continue;
    if (StageSaveVariable(SLOTS[i], 1000, true, 0) != 0) std::abort();
    staged[SLOTS[i]] = true;
  }
  std::vector<uint8_t> out;
  if (MergeStagedSlotsIntoImage(old, true, out) != 0) {
    const bool header = old.size() >= SAVE_DATA_OFFSET && std::memcmp(old.data(), "OVSD", 4) == 0 &&
                        LoadU32(old.data() + 4) == SAVE_DATA_VERSION;
    if (header) std::abort();  // only a file that is not a save file is refused
    return 0;
  }
  if (out.size() < SAVE_DATA_OFFSET || std::memcmp(out.data(), "OVSD", 4) != 0 ||
      LoadU32(out.data() + 12) != SAVE_SLOT_COUNT)
    std::abort();
  uint32_t entries = 0;
  for (int32_t s = 1; s <= SAVE_SLOT_COUNT; ++s) {
    if (LoadU32(out.data() + 12 + 4 * s) == 0) continue;
    ++entries;
    const std::span<const uint8_t> now = ReadableEntry(out, s);
    const std::span<const uint8_t> before = ReadableEntry(old, s);
    if (staged[s]) {
      SetIntElement(1001, 0, 0);
      if (now.empty() || LoadSaveSlotFromImage(out, s, 1001, true, 0) != 0 || GetIntElement(1001, 0) != 12345)
        std::abort();
    } else if (!before.empty() && (now.size() != before.size() ||
                                   std::memcmp(now.data() + 4, before.data() + 4, now.size() - 4) != 0)) {
      std::abort();
    }
    // A rewritten file names every entry by its slot; an appended one keeps
    // the old bytes as they were.
    if (!now.empty() && LoadU32(now.data()) != static_cast<uint32_t>(s) &&
        (staged[s] || LoadU32(old.data() + 12 + 4 * s) != LoadU32(out.data() + 12 + 4 * s)))
      std::abort();
  }
  if (LoadU32(out.data() + 8) != entries) std::abort();
  // Nothing a load could read is lost.
  for (int32_t s = 1; s <= SAVE_SLOT_COUNT; ++s)
    if (!ReadableEntry(old, s).empty() && ReadableEntry(out, s).empty()) std::abort();
  return 0;
}
