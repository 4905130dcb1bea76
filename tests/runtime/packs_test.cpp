/*
 * Tests the registration of pack files at start-up and the lookup and loading of their entries
 * afterwards. Each test writes packs built by fixture::BuildPack into a temporary game folder,
 * sometimes after damaging bytes, and then calls RegisterPackFiles. It checks the global pack
 * tables, what LocateFile and LoadFoundFile return, and the error report log. Registration state
 * is global, so tests that need a second start-up call ResetEngineForTest and then SetUp again.
 * Files written earlier stay on disk unless removed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "common/hash.h"
#include "fixture/files.h"
#include "fixture/pack.h"
#include "platform/fs.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/packs.h"
#include "runtime/tree.h"
#include "support/test_support.h"

using namespace orv;
namespace fs = std::filesystem;
using fixture::PackEntryDesc;
using fixture::PackDesc;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The bytes depend only on the seed, so a test can call it again with the same seed to get the
// expected content. Each byte is the low byte of one mt19937 output.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

PackDesc OnePack(const std::string& name, const std::string& text) {
  PackDesc desc;
  desc.mEntries.push_back(PackEntryDesc(name, Bytes(text)));
  return desc;
}

// Codes in the order they were reported, so an extra or missing report changes the comparison.
std::vector<uint32_t> ReportedCodes() {
  std::vector<uint32_t> codes;
  for (const auto& r : GetErrorReportLog()) codes.push_back(r.mCode);
  return codes;
}

class PacksTest : public ::testing::Test {
 protected:
  // The game folder must be set before RegisterPackFiles scans it. Tests call SetUp again after
  // each ResetEngineForTest so these settings are in place again.
  void SetUp() override {
    PlatformSetGameFolder(mGame.Str());
    FillPathSpecialChars();
    BuildNameLengthTable();
  }
  fs::path At(const fs::path& relative) { return mGame.Path() / relative; }
  void Pack(const fs::path& relative, const PackDesc& desc) { fixture::WritePack(At(relative), desc); }
  void PackBytes(const fs::path& relative, const std::vector<uint8_t>& bytes) {
    fixture::WriteFileBytes(At(relative), bytes);
  }
  // Searches and loads a name: its text, "<n>" for a search result n <= 0,
  // "<load n>" for a failed load.
  std::string Load(const char* name) {
    FoundFile found;
    int32_t r = LocateFile(found, name, 0);
    if (r <= 0) return "<" + std::to_string(r) + ">";
    int32_t l = LoadFoundFile(found, name);
    if (l != 0) return "<load " + std::to_string(l) + ">";
    std::string text(reinterpret_cast<char*>(found.mData), found.mSize);
    FreeFoundFile(found);
    return text;
  }
  test::TempDir mGame;
};

TEST_F(PacksTest, MagicAndVersionDecideWhetherAPackIsTaken) {
  struct Case {
    int32_t mVersion;
    bool mMagic;
    int32_t mResult;
    uint32_t mCode;
  };
  // Versions from 234 upwards are taken. 233 and negative versions are refused with 104120, and
  // that report also sets g_Ending to 1.
  const Case cases[] = {
      {480, true, 0, 0}, {234, true, 0, 0}, {9999, true, 0, 0}, {233, true, -1, 104120}, {-5, true, -1, 104120},
      {233, false, 0, 0},  // no magic: ignored before the version is looked at
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mVersion << (c.mMagic ? " magic" : " no magic"));
    ResetEngineForTest();
    SetUp();
    PackDesc desc = OnePack("a.txt", "packed");
    desc.mVersion = c.mVersion;
    fixture::BuiltPack built = fixture::BuildPack(desc);
    // Changing byte 2 breaks the magic. The file is then skipped before its version is read, with
    // no report, so the entry is not found.
    if (!c.mMagic) built.mBytes[2] = 'X';
    PackBytes("x.opf", built.mBytes);
    EXPECT_EQ(RegisterPackFiles(), c.mResult);
    if (c.mCode) {
      EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{c.mCode});
      EXPECT_EQ(g_Ending, 1);
    } else {
      EXPECT_TRUE(GetErrorReportLog().empty());
      EXPECT_EQ(g_PackCount, c.mMagic ? 1 : 0);
      EXPECT_EQ(Load("a.txt"), c.mMagic ? "packed" : "<0>");
    }
    // Removed so the next case's folder holds only its own pack.
    fs::remove(At("x.opf"));
  }
}

TEST_F(PacksTest, AFileWithoutTheMagicGivesItsSlotToTheNextPack) {
  // Neither file has the magic. They are skipped, and c.opf takes slot 0. Stored pack names carry
  // a ".\" prefix.
  PackBytes("a.opf", Bytes("not a pack"));
  PackBytes("b.opf", Bytes("OP"));
  Pack("c.opf", OnePack("c.txt", "c"));
  ASSERT_EQ(RegisterPackFiles(), 0);
  EXPECT_EQ(g_PackCount, 1);
  EXPECT_EQ(g_PackNames[0], ".\\c.opf");
  EXPECT_EQ(Load("c.txt"), "c");
}

TEST_F(PacksTest, AHundredPacksAreTakenAndTheHundredFirstRefused) {
  // One entry per pack, so the entry limit is not what is tested here.
  for (int i = 0; i < 100; ++i) Pack("p" + std::to_string(1000 + i) + ".opf", OnePack("f" + std::to_string(i), "x"));
  ASSERT_EQ(RegisterPackFiles(), 0);
  EXPECT_EQ(g_PackCount, 100);
  EXPECT_EQ(Load("f99"), "x");

  ResetEngineForTest();
  SetUp();
  // The hundred earlier packs are still on disk, so this start-up sees 101 packs. The report text
  // names the limit 100.
  Pack("p1100.opf", OnePack("f100", "x"));
  EXPECT_EQ(RegisterPackFiles(), -1);
  ASSERT_EQ(ReportedCodes(), std::vector<uint32_t>{104130});
  EXPECT_NE(GetErrorReportLog()[0].mText.find("100"), std::string::npos);
}

TEST_F(PacksTest, AHundredThousandEntriesAreTakenAndOneMoreRefused) {
  PackDesc big;
  // MAX_PACKED_FILES entries fill the limit exactly. The hash table comes out sorted, and both the
  // first and the last name are found in the index.
  for (int i = 0; i < MAX_PACKED_FILES; ++i) big.mEntries.push_back(PackEntryDesc("e" + std::to_string(i)));
  Pack("big.opf", big);
  ASSERT_EQ(RegisterPackFiles(), 0);
  EXPECT_EQ(g_PackEntryCount, MAX_PACKED_FILES);
  EXPECT_TRUE(std::is_sorted(g_PackHashes.begin(), g_PackHashes.end()));
  FoundFile found;
  EXPECT_EQ(LocateFile(found, "e99999", 0), FOUND_PACK);
  EXPECT_EQ(LocateFile(found, "e0", 0), FOUND_PACK);

  // One more entry in a second pack: its declared count is enough to refuse it.
  Pack("more.opf", OnePack("one", "1"));
  ResetEngineForTest();
  SetUp();
  EXPECT_EQ(RegisterPackFiles(), -1);
  ASSERT_EQ(ReportedCodes(), std::vector<uint32_t>{104140});
  EXPECT_NE(GetErrorReportLog()[0].mText.find("100000"), std::string::npos);
}

TEST_F(PacksTest, UpdatePacksReplaceEntriesWhileOrdinaryDuplicatesStopTheStart) {
  PackDesc base;
  base.mEntries.push_back(PackEntryDesc("ovbin\\ovt.obn", Bytes("old")));
  base.mEntries.push_back(PackEntryDesc("keep.txt", Bytes("kept")));
  Pack("data.opf", base);
  // Update packs count by their number wherever they lie, in the folder or in pac, and whatever
  // their case. Their names are stored in lower case. An entry name differing only in case still
  // replaces the earlier entry.
  Pack("update2.opf", OnePack("OVBIN\\OVT.OBN", "newer"));
  Pack("PAC/Update3.OPF", OnePack("ovbin\\ovt.obn", "newest"));
  Pack("PAC/Update1.opf", OnePack("ovbin\\ovt.obn", "new"));
  ASSERT_EQ(RegisterPackFiles(), 0);
  EXPECT_TRUE(GetErrorReportLog().empty());
  // Update packs come last, in number order, each hiding the one before.
  EXPECT_EQ(g_PackNames[1], ".\\pac\\update1.opf");
  EXPECT_EQ(g_PackNames[2], ".\\update2.opf");
  EXPECT_EQ(g_PackNames[3], ".\\pac\\update3.opf");
  EXPECT_EQ(Load("ovbin\\ovt.obn"), "newest");
  EXPECT_EQ(Load("keep.txt"), "kept");

  // Two ordinary packs with one name: 104150 without an end request of its own.
  ResetEngineForTest();
  SetUp();
  // Keep.TXT clashes with keep.txt from data.opf, ignoring case. Unlike the version refusal,
  // 104150 neither asks for an end itself nor sets g_Ending.
  Pack("other.opf", OnePack("Keep.TXT", "again"));
  EXPECT_EQ(RegisterPackFiles(), -1);
  ASSERT_EQ(ReportedCodes(), std::vector<uint32_t>{104150});
  EXPECT_EQ(GetErrorReportLog()[0].mEnd, 0);
  EXPECT_EQ(g_Ending, 0);

  // The same inside one ordinary pack.
  ResetEngineForTest();
  SetUp();
  // Removed so the only clash left is the one inside twice.opf.
  fs::remove(At("other.opf"));
  PackDesc twice = OnePack("twice.txt", "1");
  twice.mEntries.push_back(PackEntryDesc("twice.txt", Bytes("2")));
  Pack("twice.opf", twice);
  EXPECT_EQ(RegisterPackFiles(), -1);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{104150});
}

TEST_F(PacksTest, PacksComeFromTheGameFolderAndItsPacSubFolderOnly) {
  // Only .opf files directly in the game folder or in its pac sub-folder are read, with the
  // extension matched ignoring case. Deeper folders, other folders and a pack named .txt are
  // ignored. Folder packs are numbered before pac packs.
  Pack("Pac/Inner.opf", OnePack("inner.txt", "inner"));
  Pack("pac/pac/deep.opf", OnePack("deep.txt", "deep"));
  Pack("other/x.opf", OnePack("other.txt", "other"));
  Pack("Top.OPF", OnePack("top.txt", "top"));
  Pack("pac/readme.txt", OnePack("not.txt", "a pack by content, not by name"));
  ASSERT_EQ(RegisterPackFiles(), 0);
  EXPECT_EQ(g_PackCount, 2);
  EXPECT_EQ(g_PackNames[0], ".\\top.opf");
  EXPECT_EQ(g_PackNames[1], ".\\pac\\inner.opf");
  EXPECT_EQ(Load("inner.txt"), "inner");
  EXPECT_EQ(Load("top.txt"), "top");
  EXPECT_EQ(Load("deep.txt"), "<0>");
  EXPECT_EQ(Load("other.txt"), "<0>");
  EXPECT_EQ(Load("not.txt"), "<0>");
  // No compiled settings entry is present, so the data is not marked packed.
  EXPECT_EQ(g_PackedData, 0);
}

TEST_F(PacksTest, CompiledSettingsInAPackMarkTheDataPacked) {
  // An entry named ovbin\OVCFG.obn, matched ignoring case, sets g_PackedData.
  Pack("data.opf", OnePack("ovbin\\OVCFG.obn", "cfg"));
  ASSERT_EQ(RegisterPackFiles(), 0);
  EXPECT_EQ(g_PackedData, 1);
}

TEST_F(PacksTest, OneDamagedBlockIsRebuiltAndTwoAreRefused) {
  // Runs every combination of stored or zlib data and one or two damaged blocks, each from a fresh
  // start-up.
  for (bool compress : {false, true}) {
    for (int damaged : {1, 2}) {
      SCOPED_TRACE(testing::Message() << (compress ? "zlib" : "stored") << ", blocks damaged: " << damaged);
      ResetEngineForTest();
      SetUp();
      // Noise does not compress: its zlib stream spans several blocks too.
      const std::vector<uint8_t> data = Noise(5000, 7);
      PackDesc desc;
      desc.mEntries.push_back(PackEntryDesc("big.bin", data).Compressed(compress).Repairable());
      fixture::BuiltPack built = fixture::BuildPack(desc);
      // More than 3000 stored bytes means the entry spans at least four blocks of 1024 bytes. Both
      // flips at offsets 1034 and 1724 land in the second block, so they count as one damaged
      // block.
      ASSERT_GT(built.mStoredSizes[0], 3000u);
      const uint64_t at = built.mDataOffsets[0];
      built.mBytes[at + 1024 + 10] ^= 0x5A;
      built.mBytes[at + 1024 + 700] ^= 0xFF;
      // The short last block as well.
      if (damaged == 2) built.mBytes[at + built.mStoredSizes[0] - 1] ^= 0x01;
      PackBytes("data.opf", built.mBytes);
      ASSERT_EQ(RegisterPackFiles(), 0);
      if (damaged == 1) {
        EXPECT_EQ(Load("big.bin"), std::string(data.begin(), data.end()));
        EXPECT_TRUE(GetErrorReportLog().empty());
      } else {
        EXPECT_EQ(Load("big.bin"), "<load -2>");
        EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{104100});
      }
    }
  }
}

TEST_F(PacksTest, ADamagedEntryWithoutRepairDataIsRefused) {
  PackDesc desc;
  // plain.bin has no repair data, so one flipped byte makes its load fail. short.bin's 500 bytes
  // form a single short block, and flipping its last byte can be rebuilt. Only the one 104100
  // report appears.
  desc.mEntries.push_back(PackEntryDesc("plain.bin", Noise(3000, 1)));
  desc.mEntries.push_back(PackEntryDesc("short.bin", Noise(500, 2)).Repairable());
  fixture::BuiltPack built = fixture::BuildPack(desc);
  built.mBytes[built.mDataOffsets[0] + 5] ^= 1;
  built.mBytes[built.mDataOffsets[1] + 499] ^= 1;
  PackBytes("data.opf", built.mBytes);
  ASSERT_EQ(RegisterPackFiles(), 0);
  EXPECT_EQ(Load("plain.bin"), "<load -2>");
  const std::vector<uint8_t> shortData = Noise(500, 2);
  EXPECT_EQ(Load("short.bin"), std::string(shortData.begin(), shortData.end()));
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{104100});
}

// Repair data is read only as far as it is there and as it agrees with the
// stored bytes; a block count that disagrees is no licence to read on.
TEST_F(PacksTest, RepairDataThatLiesIsNotFollowed) {
  // repairAt is where the repair data starts, right after the stored bytes. Its first u32 is the
  // parity size and its second the block count, 3 here.
  const std::vector<uint8_t> data = Noise(3000, 5);  // three blocks
  PackDesc desc;
  desc.mEntries.push_back(PackEntryDesc("r.bin", data).Repairable());
  const fixture::BuiltPack good = fixture::BuildPack(desc);
  const uint64_t repairAt = good.mDataOffsets[0] + good.mStoredSizes[0];
  struct Case {
    const char* mWhat;
    std::function<void(std::vector<uint8_t>&)> mDamage;
    bool mRepaired;
  };
  const Case cases[] = {
      {"as written", [](auto&) {}, true},
      {"parity size beyond the file", [&](auto& b) { StoreU32(b.data() + repairAt, 0xFFFFFFF0u); }, true},
      {"parity size below one block", [&](auto& b) { StoreU32(b.data() + repairAt, 1023); }, false},
      {"one block check too many", [&](auto& b) { StoreU32(b.data() + repairAt + 4, 4); }, false},
      {"one block check too few", [&](auto& b) { StoreU32(b.data() + repairAt + 4, 2); }, false},
      {"block count near 2^32", [&](auto& b) { StoreU32(b.data() + repairAt + 4, 0xFFFFFFFFu); }, false},
      {"parity cut short", [](auto& b) { b.resize(b.size() - 1); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    ResetEngineForTest();
    SetUp();
    std::vector<uint8_t> bytes = good.mBytes;
    // The flip at offset 2000 damages the second block, so every case needs the repair data to
    // load the original bytes.
    bytes[good.mDataOffsets[0] + 2000] ^= 0x11;
    c.mDamage(bytes);
    PackBytes("data.opf", bytes);
    ASSERT_EQ(RegisterPackFiles(), 0);
    if (c.mRepaired) {
      EXPECT_EQ(Load("r.bin"), std::string(data.begin(), data.end()));
      EXPECT_TRUE(GetErrorReportLog().empty());
    } else {
      EXPECT_EQ(Load("r.bin"), "<load -2>");
      EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{104100});
    }
  }
}

// A pack that goes away after start-up: the search says -2 (its reader
// reports 901040), and a load of an entry found before reports 901040 itself.
TEST_F(PacksTest, APackThatCannotBeOpenedAnyMore) {
  // The entry is located while the pack still exists, then the pack is deleted, so the load has to
  // reopen a missing file.
  Pack("data.opf", OnePack("a.txt", "a"));
  ASSERT_EQ(RegisterPackFiles(), 0);
  FoundFile found;
  ASSERT_EQ(LocateFile(found, "a.txt", 0), FOUND_PACK);
  fs::remove(At("data.opf"));
  // The load fails with -3, and its report names the pack as .\data.opf.
  EXPECT_EQ(LoadFoundFile(found, "a.txt"), -3);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{901040});
  EXPECT_NE(GetErrorReportLog()[0].mText.find(".\\data.opf"), std::string::npos);
  FoundFile again;
  // A fresh search for the same name now gives -2, and the report count stays at one.
  EXPECT_EQ(LocateFile(again, "a.txt", 0), -2);
  // A name whose hash no entry holds needs no pack.
  EXPECT_EQ(LocateFile(again, "b.txt", 0), 0);
  EXPECT_EQ(ReportedCodes().size(), 1u);
}

TEST_F(PacksTest, ZlibSizeFieldsThatLie) {
  const std::string text(3000, 'z');
  PackDesc desc;
  // Each entry holds 3000 bytes of 'z', compressed, with a different size field. A field one byte
  // short is refused with 900040. Larger fields, even 0xFFFFFFFF, still give the 3000 bytes, so
  // only one report appears in all.
  desc.mEntries.push_back(PackEntryDesc("small.txt", Bytes(text)).Compressed().SizeField(2999));
  desc.mEntries.push_back(PackEntryDesc("large.txt", Bytes(text)).Compressed().SizeField(5000));
  desc.mEntries.push_back(PackEntryDesc("huge.txt", Bytes(text)).Compressed().SizeField(0xFFFFFFFF));
  desc.mEntries.push_back(PackEntryDesc("right.txt", Bytes(text)).Compressed());
  Pack("data.opf", desc);
  ASSERT_EQ(RegisterPackFiles(), 0);
  EXPECT_EQ(Load("small.txt"), "<load -2>");
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{900040});
  // A stream shorter than its size field gives the bytes it has.
  EXPECT_EQ(Load("large.txt"), text);
  EXPECT_EQ(Load("huge.txt"), text);
  EXPECT_EQ(Load("right.txt"), text);
  EXPECT_EQ(ReportedCodes().size(), 1u);
}

TEST_F(PacksTest, AMatchingHashWithAnotherNameIsNotFound) {
  PackDesc desc;
  // real.txt is stored under the hash of wanted.txt. A lookup compares names after the hash
  // matches, so it skips this entry. real.txt itself is not found because its own hash is not in
  // the index.
  desc.mEntries.push_back(PackEntryDesc("real.txt", Bytes("real")).HashField(NameHash("wanted.txt")));
  desc.mEntries.push_back(PackEntryDesc("wanted.txt", Bytes("wanted")));
  Pack("data.opf", desc);
  ASSERT_EQ(RegisterPackFiles(), 0);
  // The collision is passed over and the real entry found.
  EXPECT_EQ(Load("wanted.txt"), "wanted");
  EXPECT_EQ(Load("real.txt"), "<0>");

  // An update replaces the entry of its own name only, not its hash twin.
  ResetEngineForTest();
  SetUp();
  // The update replaces only the entry named wanted.txt. Both entries under that hash remain in
  // the table, so the count is 2.
  Pack("update1.opf", OnePack("wanted.txt", "update"));
  ASSERT_EQ(RegisterPackFiles(), 0);
  EXPECT_EQ(Load("wanted.txt"), "update");
  EXPECT_EQ(std::count(g_PackHashes.begin(), g_PackHashes.end(), NameHash("wanted.txt")), 2);
  fs::remove(At("update1.opf"));

  ResetEngineForTest();
  SetUp();
  PackDesc alone;
  alone.mEntries.push_back(PackEntryDesc("real.txt", Bytes("real")).HashField(NameHash("wanted.txt")));
  Pack("data.opf", alone);
  ASSERT_EQ(RegisterPackFiles(), 0);
  // A hash hit whose name differs is not a match, even with no other entry present.
  EXPECT_EQ(Load("wanted.txt"), "<0>");
}

TEST_F(PacksTest, NamesAndTypesInThePackIndex) {
  PackDesc desc;
  // The media type comes from the .png extension for the first entry and from an explicit Type for
  // the ogg. A 255-character name and an empty name are both valid.
  desc.mEntries.push_back(PackEntryDesc("bg\\Title.PNG", Bytes("png")));
  desc.mEntries.push_back(PackEntryDesc("se\\a.ogg", Bytes("ogg")).Type(MEDIA_OGG));
  desc.mEntries.push_back(PackEntryDesc(std::string(255, 'n'), Bytes("long")));
  desc.mEntries.push_back(PackEntryDesc("", Bytes("empty")));
  Pack("data.opf", desc);
  ASSERT_EQ(RegisterPackFiles(), 0);
  ASSERT_EQ(g_PackEntryCount, 4);
  // Searched names are hashed as given (callers pass them in lower case);
  // the names themselves compare ignoring case.
  FoundFile found;
  // The index holds the hash of the name as given, so the mixed-case search misses while the
  // lower-case one hits.
  EXPECT_EQ(LocateFile(found, "bg\\title.png", 0), FOUND_PACK);
  EXPECT_EQ(found.mMediaType, MEDIA_PNG);
  EXPECT_EQ(LocateFile(found, "bg\\Title.PNG", 0), 0);
  EXPECT_EQ(LocateFile(found, "se\\a.ogg", 0), FOUND_PACK);
  EXPECT_EQ(found.mMediaType, MEDIA_OGG);
  EXPECT_EQ(found.mPackNumber, 0);
  EXPECT_EQ(Load(std::string(255, 'n').c_str()), "long");
  EXPECT_EQ(Load(""), "empty");
  // The first index entry's length byte lies at 36, then each 27 + n further.
  std::vector<uint32_t> offsets = g_PackEntryOffsets;
  std::sort(offsets.begin(), offsets.end());
  EXPECT_EQ(offsets, (std::vector<uint32_t>{36, 36 + 27 + 12, 36 + 2 * 27 + 12 + 8, 36 + 3 * 27 + 12 + 8 + 255}));
}

// Packs whose numbers do not hold: refused at start-up or at load, never read past.
TEST_F(PacksTest, TruncatedAndLyingPacksAreRefused) {
  PackDesc desc;
  desc.mEntries.push_back(PackEntryDesc("one.txt", Bytes("first")));
  desc.mEntries.push_back(PackEntryDesc("two.txt", Bytes("second")).Compressed());
  const fixture::BuiltPack good = fixture::BuildPack(desc);
  const uint64_t entry0 = good.mIndexEntryOffsets[0];
  // The compression byte follows the 4-byte hash, the length byte and the 7 bytes of "one.txt".
  // The cases below write the size at +1 and the data offset at +9 from it. In the header, the
  // entry count lies at 8 and the index size at 12.
  const uint64_t fields0 = entry0 + 4 + 1 + 7 + 1;  // compression byte of "one.txt"
  struct Case {
    const char* mWhat;
    std::function<void(std::vector<uint8_t>&)> mDamage;
    int32_t mRegister;
    uint32_t mCode;
  };
  // Damage to the header or index fails registration with -1. Damage to one entry's fields or data
  // is only met at load, with 104100, or 901040 for an unknown compression. Every case logs
  // exactly one report.
  const Case cases[] = {
      {"header cut short", [](auto& b) { b.resize(20); }, -1, 104120},
      {"index cut short", [&](auto& b) { b.resize(good.mIndexEntryOffsets[1] + 10); }, -1, 104120},
      {"index size past the end", [](auto& b) { StoreU32(b.data() + 12, static_cast<uint32_t>(b.size())); }, -1, 104120},
      {"index size too small for the count", [](auto& b) { StoreU32(b.data() + 12, 27); }, -1, 104120},
      {"count above the index", [](auto& b) { StoreU32(b.data() + 8, 0x7FFFFFFF); }, -1, 104140},
      {"negative count", [](auto& b) { StoreU32(b.data() + 8, 0xFFFFFFFF); }, -1, 104140},
      {"name length past the index",
       [&](auto& b) {
         // Sets the second entry's name length to 255, which runs past the end of the index.
         b[good.mIndexEntryOffsets[1] + 4] = fixture::EncodePackNameLength(255);
       },
       -1, 104120},
      {"data offset past the end", [&](auto& b) { StoreU64(b.data() + fields0 + 9, b.size()); }, 0, 104100},
      {"size past the end", [&](auto& b) { StoreU32(b.data() + fields0 + 1, 1u << 30); }, 0, 104100},
      {"unknown compression", [&](auto& b) { b[fields0] = 7; }, 0, 901040},
      {"file cut inside the data", [&](auto& b) { b.resize(good.mDataOffsets[0] + 2); }, 0, 104100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    ResetEngineForTest();
    SetUp();
    std::vector<uint8_t> bytes = good.mBytes;
    c.mDamage(bytes);
    PackBytes("data.opf", bytes);
    ASSERT_EQ(RegisterPackFiles(), c.mRegister);
    if (c.mRegister == 0) {
      // Only the prefix is compared, since the load error number differs between these cases.
      EXPECT_EQ(Load("one.txt").substr(0, 5), "<load");
    }
    EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{c.mCode});
  }
}

TEST_F(PacksTest, SingleFileModeReadsThePackAfterTheBuiltSize) {
  PackDesc appended;
  appended.mEntries.push_back(PackEntryDesc("ovbin\\ovcfg.obn", Bytes("cfg")));
  appended.mEntries.push_back(PackEntryDesc("bg.png", Noise(4000, 3)).Compressed().Repairable());
  // The executable is a copy of /usr/bin/true with the pack and the bytes "preview" appended. The
  // built size therefore equals the source's file size.
  const fs::path exe = At("bin/game");
  const fs::path source = fs::canonical("/usr/bin/true");
  fixture::WriteExecutableWithPack(source, exe, fixture::BuildPack(appended).mBytes, Bytes("preview"));
  // Packs beside the executable stay unread, update packs included.
  Pack("data.opf", OnePack("loose.txt", "loose"));
  Pack("update1.opf", OnePack("bg.png", "update"));

  // What the start-up does: the built size, then the block's pack offset.
  PlatformSetExecutablePath(exe.string());
  const uint64_t built = PlatformBuiltSize();
  ASSERT_EQ(built, fs::file_size(source));
  const std::vector<uint8_t> bytes = fixture::ReadFileBytes(exe);
  // "OVER" marks the appended block. The u32 after it, counted from the built size, gives where
  // the pack starts.
  ASSERT_EQ(std::string(bytes.begin() + built, bytes.begin() + built + 4), "OVER");
  // These two globals are set here by hand, as start-up sets them from the values read above.
  g_SingleFileMode = 1;
  g_AppendedPackBase = built + LoadU32(bytes.data() + built + 4);

  ASSERT_EQ(RegisterPackFiles(), 0);
  EXPECT_EQ(g_PackCount, 1);
  // The appended pack's stored name is a single byte of 1. Only it is registered: bg.png loads the
  // noise rather than the update's text, and the loose pack's entry is not found.
  EXPECT_EQ(g_PackNames[0], std::string(1, '\x01'));
  EXPECT_EQ(g_PackedData, 1);
  const std::vector<uint8_t> noise = Noise(4000, 3);
  EXPECT_EQ(Load("bg.png"), std::string(noise.begin(), noise.end()));
  EXPECT_EQ(Load("ovbin\\ovcfg.obn"), "cfg");
  EXPECT_EQ(Load("loose.txt"), "<0>");
  EXPECT_TRUE(GetErrorReportLog().empty());
}

TEST_F(PacksTest, LookupsAndLoadsRunOnSeveralThreads) {
  PackDesc desc;
  // Entry i holds 50 + i copies of the letter 'a' + i % 26, and every second entry is compressed.
  // The threads can therefore check each load by its size and last byte.
  for (int i = 0; i < 200; ++i)
    desc.mEntries.push_back(
        PackEntryDesc("f" + std::to_string(i), Bytes(std::string(50 + i, 'a' + i % 26))).Compressed(i % 2 == 0));
  Pack("data.opf", desc);
  ASSERT_EQ(RegisterPackFiles(), 0);
  std::atomic<int> bad{0};
  // The main thread and one more run the same 5 rounds of 200 lookups and loads at the same time.
  // Any failure or wrong content raises the atomic counter.
  auto work = [&] {
    for (int round = 0; round < 5; ++round)
      for (int i = 0; i < 200; ++i) {
        std::string name = "f" + std::to_string(i);
        FoundFile found;
        if (FindInPackIndex(found, name.c_str()) != FOUND_PACK || LoadFromPack(found, name.c_str()) != 0) {
          ++bad;
          continue;
        }
        if (found.mSize != 50u + i || found.mData[found.mSize - 1] != 'a' + i % 26) ++bad;
        FreeFoundFile(found);
      }
  };
  std::thread other(work);
  work();
  other.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
