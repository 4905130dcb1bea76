// Seeds of the pack index target: packs written by the fixture builder.
#include <string>

#include "fixture/pack.h"
#include "seeds.h"

namespace orv::seeds {

namespace {
// Copies the characters of s into bytes, with no terminator added.
std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// The files of the mount target's input: a flag byte, then the files with
// "#NEXT#" between them.
std::vector<uint8_t> Files(uint8_t flags, const std::vector<std::vector<uint8_t>>& files) {
  std::vector<uint8_t> out{flags};
  for (size_t i = 0; i < files.size(); ++i) {
    // The separator goes only between files, so n files give n - 1 separators and an empty file
    // still takes its place in the order.
    if (i > 0) {
      const std::vector<uint8_t> separator = Text("#NEXT#");
      out.insert(out.end(), separator.begin(), separator.end());
    }
    out.insert(out.end(), files[i].begin(), files[i].end());
  }
  return out;
}

// Builds a pack of the given entries with the rest of PackDesc left at its defaults, and returns
// only the bytes.
std::vector<uint8_t> Pack(const std::vector<fixture::PackEntryDesc>& entries) {
  fixture::PackDesc desc;
  desc.mEntries = entries;
  return fixture::BuildPack(desc).mBytes;
}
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
  // Fills 2100 bytes from i * 131 + i / 8 cut to 8 bits; byte 8 is 1048 + 1 = 1049, kept as 25.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + (i >> 3));
  repair.mEntries.push_back(PackEntryDesc("noise.bin", noise).Compressed().Repairable());
  fixture::BuiltPack damaged = fixture::BuildPack(repair);
  WriteSeed(outDir, "repair", damaged.mBytes);
  // Flips bit 6 of byte 1030 of the entry's data, located through its offset in the pack, so the
  // damaged seed differs from the good one by a single bit.
  damaged.mBytes[damaged.mDataOffsets[0] + 1030] ^= 0x40;
  WriteSeed(outDir, "repair_damaged", damaged.mBytes);

  fixture::PackDesc many;
  // Forty small entries named f0 to f39, each holding its own number as text.
  for (int i = 0; i < 40; ++i) many.mEntries.push_back(PackEntryDesc("f" + std::to_string(i), Text(std::to_string(i))));
  many.mEntries.push_back(PackEntryDesc("collide", Text("c")).HashField(0));
  // These two entries get a hash field of 0 and a size field of 10, the second below the 100 bytes
  // it holds.
  many.mEntries.push_back(PackEntryDesc("short.txt", Text(std::string(100, 's'))).Compressed().SizeField(10));
  WriteSeed(outDir, "many", fixture::BuildPack(many).mBytes);
}

void SeedsPackMount(const std::filesystem::path& outDir) {
  using fixture::PackEntryDesc;
  // Two packs carry ovbin\ovt.obn with different contents and two carry se\b.ogg, so later files
  // hold names already seen.
  const auto base = Pack({PackEntryDesc("ovbin\\ovt.obn", Text("old")), PackEntryDesc("bg\\a.png", Text("a"))});
  const auto update = Pack({PackEntryDesc("ovbin\\ovt.obn", Text("new")).Compressed()});
  const auto more = Pack({PackEntryDesc("se\\b.ogg", Text(std::string(1500, 'b'))).Repairable()});
  const auto moreUpdate = Pack({PackEntryDesc("se\\b.ogg", Text("b2")), PackEntryDesc("c.txt", Text("c"))});
  const auto hidden = Pack({PackEntryDesc("deep.txt", Text("d"))});
  // Folder order: data, update1, pac/more, pac/UPDATE2, update9, pac/pac/deep, other/else.
  WriteSeed(outDir, "folders", Files(0, {base, update, more, moreUpdate, {}, hidden, hidden}));
  // The same base pack twice, with an empty file between them.
  WriteSeed(outDir, "duplicate", Files(0, {base, {}, base}));
  // These two seeds set the flag byte to 1 and start with a block from BuildAppendedBlock, once
  // with extra leading text and once without.
  WriteSeed(outDir, "appended", Files(1, {fixture::BuildAppendedBlock(base, Text("BMpreview")), update, more}));
  WriteSeed(outDir, "appended_update", Files(1, {fixture::BuildAppendedBlock(more), update, more, moreUpdate}));
}

}  // namespace orv::seeds
