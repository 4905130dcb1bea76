// Seeds of the pack index target: packs written by the fixture builder.
#include <string>

#include "fixture/pack.h"
#include "seeds.h"

namespace orv::seeds {

namespace {
std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }
}  // namespace

void SeedsPackIndex(const std::filesystem::path& outDir) {
  using fixture::PackEntryDesc;
  fixture::PackDesc small;
  small.mEntries.push_back(PackEntryDesc("ovbin\\ovcfg.obn", Text("settings")));
  small.mEntries.push_back(PackEntryDesc("bg\\title.png", Text(std::string(3000, 'p'))).Compressed());
  small.mEntries.push_back(PackEntryDesc("se\\a.ogg", Text(std::string(2500, 'o'))).Repairable());
  WriteSeed(outDir, "small", fixture::BuildPack(small).mBytes);

  fixture::PackDesc repair;
  std::vector<uint8_t> noise(2100);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + (i >> 3));
  repair.mEntries.push_back(PackEntryDesc("noise.bin", noise).Compressed().Repairable());
  fixture::BuiltPack damaged = fixture::BuildPack(repair);
  WriteSeed(outDir, "repair", damaged.mBytes);
  damaged.mBytes[damaged.mDataOffsets[0] + 1030] ^= 0x40;
  WriteSeed(outDir, "repair_damaged", damaged.mBytes);

  fixture::PackDesc many;
  for (int i = 0; i < 40; ++i) many.mEntries.push_back(PackEntryDesc("f" + std::to_string(i), Text(std::to_string(i))));
  many.mEntries.push_back(PackEntryDesc("collide", Text("c")).HashField(0));
  many.mEntries.push_back(PackEntryDesc("short.txt", Text(std::string(100, 's'))).Compressed().SizeField(10));
  WriteSeed(outDir, "many", fixture::BuildPack(many).mBytes);
}

}  // namespace orv::seeds
