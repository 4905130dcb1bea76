// Seeds of the save loader, save layer, save merge and task state targets.
#include <string>

#include "common/bytes.h"
#include "fixture/save.h"
#include "seeds.h"

namespace orv::seeds {

namespace {

using Bytes = std::vector<uint8_t>;

// Slots 3, 5 and 7: a number, a 3 x 4 grid and a text.
Bytes ThreeSlots() {
  using namespace fixture;
  return WriteSaveFile({{3, 0, IntArrayPayload({}, {7})},
                        {5, 0, IntArrayPayload({3, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
                        {7, 0, TextElementPayload("seven")}});
}

// A state text with every stack 63 frames deep, naming the script name.
std::string DeepestState(const std::string& name) {
  std::string state = "\x01\x02\x03\x04\x05\x06\x07\x08";
  state += "dp";
  for (int d = 0; d < 63; ++d) state += "ab" "aaaaaaac" "aaaaaaaj";
  state += "dp";
  for (int d = 0; d < 63; ++d) state += "ab" "aa" "aaaaaaab" "aaaaaaab";
  state += "dp";
  for (int d = 0; d < 63; ++d) state += "ab" "aaaaaaab" "aaaaaaaf" "aaaaaaac" "pppppppp";
  state += "aaaaaaaa" "aaaaaaad";
  for (int shift = 28; shift >= 0; shift -= 4) state += static_cast<char>('a' + ((name.size() >> shift) & 0xF));
  return state + name;
}

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

void SeedsSaveLoad(const std::filesystem::path& outDir) {
  using namespace fixture;
  WriteSeed(outDir, "variables",
            WriteSaveFile({{1, 0, IntArrayPayload({}, {42})},
                           {2, 0, IntArrayPayload({2, 3}, {1, 2, 3, 4, 5, 6})},
                           {3, 0, TextElementPayload("text")}}));
  WriteSeed(outDir, "grid", ThreeSlots());
  WriteSeed(outDir, "layer", WriteSaveFile({{1, 1, LayerPayload(2, 2, std::vector<uint8_t>(16, 0x80))}}));
  // A grid head whose stream runs on for 2 MB of zeros.
  ByteWriter head;
  for (uint32_t v : {1u, 2u, 3u, 4u, 96u}) head.U32(v);
  WriteSeed(outDir, "long", WriteSaveFileOfStream(2, 0, ZeroPaddedStream(head.Buffer(), 2), 20 + (2u << 20)));
}

void SeedsSaveLayer(const std::filesystem::path& outDir) {
  using namespace fixture;
  WriteSeed(outDir, "layers",
            WriteSaveFile({{1, 1, LayerPayload(2, 2, Bytes(16, 0x80))},
                           {2, 1, LayerPayload(1, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}}));
  WriteSeed(outDir, "variable", WriteSaveFile({{1, 1, LayerPayload(1, 1, {9, 9, 9, 9})}, {2, 0, TextElementPayload("x")}}));
}

void SeedsSaveMerge(const std::filesystem::path& outDir) {
  // The first byte stages slot 3 (bit 2), 5 (bit 4) or 1 (bit 0).
  auto seed = [&](const char* name, uint8_t stage, Bytes file) {
    file.insert(file.begin(), stage);
    WriteSeed(outDir, name, file);
  };
  const Bytes good = ThreeSlots();
  const uint32_t at3 = LoadU32(good.data() + 12 + 4 * 3);
  seed("rewrite", 0x04, good);
  seed("append", 0x01, good);
  Bytes damaged = good;
  StoreU32(damaged.data() + at3, 5000);
  seed("slot-number", 0x10, damaged);
  damaged = good;
  StoreU32(damaged.data() + at3 + 8, 0xFFFFFFF0u);
  seed("compressed-size", 0x14, damaged);
  damaged = good;
  StoreU32(damaged.data() + 12 + 4 * 5, 8);
  seed("table-offset", 0x04, damaged);
}

void SeedsTaskState(const std::filesystem::path& outDir) {
  // Header, if depth 1 with one frame, no calls, one loop, text record A,
  // program counter 3, the name "sub\b.txt" in another case.
  std::string state = "\x01\x02\x03\x04\x05\x06\x07\x08";
  state += "ab" "aa" "aaaaaaac" "aaaaaaaj";
  state += "aa";
  state += "ab" "ab" "aaaaaaab" "aaaaaaaf" "aaaaaaac" "pppppppp";
  state += "aaaaaaaa" "aaaaaaad" "aaaaaaaj" "SUB\\B.TXT";
  WriteSeed(outDir, "state", AsBytes(state));
  // The longest states: every stack full, with a known name and with the
  // longest name a state is matched by (which lets inputs grow that long).
  WriteSeed(outDir, "deepest", AsBytes(DeepestState("SUB\\B.TXT")));
  WriteSeed(outDir, "deepest-long-name", AsBytes(DeepestState(std::string(262, 'n'))));
}

}  // namespace orv::seeds
