// Seeds of the save loader and task state targets.
#include <string>

#include "fixture/save.h"
#include "seeds.h"

namespace orv::seeds {

void SeedsSaveLoad(const std::filesystem::path& outDir) {
  using namespace fixture;
  WriteSeed(outDir, "variables",
            WriteSaveFile({{1, 0, IntArrayPayload({}, {42})},
                           {2, 0, IntArrayPayload({2, 3}, {1, 2, 3, 4, 5, 6})},
                           {3, 0, TextElementPayload("text")}}));
  WriteSeed(outDir, "layer", WriteSaveFile({{1, 1, LayerPayload(2, 2, std::vector<uint8_t>(16, 0x80))}}));
}

void SeedsTaskState(const std::filesystem::path& outDir) {
  // Header, if depth 1 with one frame, no calls, one loop, text record A,
  // program counter 3, the name "sub\b.txt" in another case.
  std::string state = "\x01\x02\x03\x04\x05\x06\x07\x08";
  state += "ab" "aa" "aaaaaaac" "aaaaaaaj";
  state += "aa";
  state += "ab" "ab" "aaaaaaab" "aaaaaaaf" "aaaaaaac" "pppppppp";
  state += "aaaaaaaa" "aaaaaaad" "aaaaaaaj" "SUB\\B.TXT";
  WriteSeed(outDir, "state", std::vector<uint8_t>(state.begin(), state.end()));
}

}  // namespace orv::seeds
