/*
 * Writes handover seeds, each a 32-bit record count stored before a block of transfer records:
 * counts that match, a count past the records, a block cut short, and a non-ASCII path.
 */
#include "common/bytes.h"
#include "fixture/compiler_tool.h"
#include "seeds.h"

namespace orv::seeds {

namespace {
std::vector<uint8_t> WithCount(uint32_t count, const std::vector<uint8_t>& block) {
  std::vector<uint8_t> out(4);
  StoreU32(out.data(), count);
  out.insert(out.end(), block.begin(), block.end());
  return out;
}
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
}  // namespace

void SeedsHandover(const std::filesystem::path& outDir) {
  const std::vector<uint8_t> two =
      fixture::TransferRecords({{"ovbin\\ovc.obn", Bytes("commands")}, {"ovbin\\ovt00000.obn", Bytes("")}});
  WriteSeed(outDir, "two", WithCount(2, two));
  WriteSeed(outDir, "count_past", WithCount(5, two));
  WriteSeed(outDir, "sixteen", WithCount(1, fixture::TransferRecords({{"a.b", Bytes("1234")}})));
  std::vector<uint8_t> cut = two;
  // Drops the last 3 bytes, so the second record ends early while the count in front still says 2.
  cut.resize(cut.size() - 3);
  WriteSeed(outDir, "cut", WithCount(2, cut));
  std::vector<uint8_t> sjis = fixture::TransferRecords({{"\x83\x5c\\x.png", Bytes("png")}});
  WriteSeed(outDir, "sjis", WithCount(1, sjis));
}

}  // namespace orv::seeds
