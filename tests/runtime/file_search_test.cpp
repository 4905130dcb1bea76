/*
 * Tests the file search. LocateFile finds a name in the preload cache, the hand-over list, packs
 * or the game folder and records where in a FoundFile; LoadFoundFile then reads the bytes, and
 * FreeFoundFile releases them. LocateMediaFile normalises a name and tries each ending in
 * g_ImageExtOrder or g_SoundExtOrder. AddToPreloadCache copies whatever that search finds into a
 * bank of g_PreloadCache holding at most PRELOAD_SLOT_COUNT entries. Each test points the platform
 * at a temporary game folder and builds the path tables before searching.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/engine_state.h"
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

namespace {

// Copies the characters with no terminating NUL, so sizes equal the text length.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class FileSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { Prepare(); }
  // Runs again after ResetEngineForTest in the order test, so each case searches the same folder
  // with rebuilt tables.
  void Prepare() {
    PlatformSetGameFolder(mGame.Str());
    FillPathSpecialChars();
    BuildNameLengthTable();
  }
  void Write(const fs::path& relative, const std::string& text) {
    fixture::WriteFileBytes(mGame.Path() / relative, Bytes(text));
  }
  // Searches and loads one name; "<n>" for a search result n <= 0.
  std::string Load(const char* name, FoundFile* out = nullptr) {
    FoundFile found;
    int32_t r = LocateFile(found, name, 1);
    if (r <= 0) return "<" + std::to_string(r) + ">";
    if (LoadFoundFile(found, name) != 0) return "<load>";
    // The bytes are copied before FreeFoundFile releases them; a FoundFile handed back through out
    // is read only for fields such as mFoundIn.
    std::string text(reinterpret_cast<char*>(found.mData), found.mSize);
    if (out) *out = found;
    FreeFoundFile(found);
    return text;
  }
  std::vector<std::string> BankNames(int bank) {
    std::vector<std::string> names;
    for (int i = 0; i < g_PreloadCache[bank].mCount; ++i) names.push_back(g_PreloadCache[bank].mSlots[i].mName);
    return names;
  }
  int32_t Preload(int bank, const char* name) {
    // The name is copied because AddToPreloadCache takes a writable buffer. The next free slot is
    // the current count, and the last argument is true once the bank is full.
    std::string copy(name);
    const int32_t count = g_PreloadCache[bank].mCount;
    return AddToPreloadCache(bank, count, copy.data(), MEDIA_KIND_IMAGE, count >= PRELOAD_SLOT_COUNT);
  }
  test::TempDir mGame;
};

// Where "a.txt" is found when a pack and the game folder both hold it.
struct OrderCase {
  // Single-file mode, g_PackedData and the two order flags, followed by the place "a.txt" must
  // come from.
  uint8_t mSingleFile, mPacked, mFlagUnpacked, mFlagPacked;
  uint8_t mExpected;
};

TEST_F(FileSearchTest, SearchOrderFollowsModeAndOrderFlags) {
  // Single-file mode always reads the appended pack. Otherwise, with g_PackedData 0 the disk wins
  // exactly when the unpacked flag is set, and with 1 exactly when the packed flag is set.
  const OrderCase cases[] = {
      {0, 0, 0, 0, FOUND_PACK}, {0, 0, 1, 0, FOUND_DISK}, {0, 0, 0, 1, FOUND_PACK}, {0, 0, 1, 1, FOUND_DISK},
      {0, 1, 0, 0, FOUND_PACK}, {0, 1, 1, 0, FOUND_PACK}, {0, 1, 0, 1, FOUND_DISK}, {0, 1, 1, 1, FOUND_DISK},
      {1, 1, 0, 0, FOUND_PACK}, {1, 1, 1, 0, FOUND_PACK}, {1, 1, 0, 1, FOUND_PACK}, {1, 1, 1, 1, FOUND_PACK},
  };
  fixture::PackDesc loose;
  loose.mEntries.push_back(PackEntryDesc("a.txt", Bytes("loose pack")));
  loose.mEntries.push_back(PackEntryDesc("only_loose.txt", Bytes("x")));
  fixture::WritePack(mGame.Path() / "data.opf", loose);
  // Written in upper case, the disk file still answers "a.txt".
  Write("A.TXT", "disk");

  fixture::PackDesc appended;
  appended.mEntries.push_back(PackEntryDesc("a.txt", Bytes("appended pack")));
  const fs::path exe = mGame.Path() / "bin" / "game";
  // Copies a real executable and appends the pack, returning the offset where the pack starts; the
  // single-file cases put it in g_AppendedPackBase.
  const uint64_t packStart = fixture::WriteExecutableWithPack(fs::canonical("/usr/bin/true"), exe,
                                                              fixture::BuildPack(appended).mBytes);

  for (const OrderCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "single " << int(c.mSingleFile) << " packed " << int(c.mPacked)
                                    << " flags " << int(c.mFlagUnpacked) << int(c.mFlagPacked));
    // Each case starts from reset engine state, so mode, flags and registered packs do not carry
    // over.
    ResetEngineForTest();
    Prepare();
    if (c.mSingleFile) {
      PlatformSetExecutablePath(exe.string());
      g_SingleFileMode = 1;
      g_AppendedPackBase = packStart;
    }
    // Packs are registered after the mode is set, since single-file mode decides which pack is
    // read.
    ASSERT_EQ(RegisterPackFiles(), 0);
    g_PackedData = c.mPacked;
    g_OrderFlagUnpacked = c.mFlagUnpacked;
    g_OrderFlagPacked = c.mFlagPacked;
    FoundFile found;
    const std::string text = Load("a.txt", &found);
    EXPECT_EQ(found.mFoundIn, c.mExpected);
    const char* expected = c.mExpected == FOUND_DISK ? "disk" : c.mSingleFile ? "appended pack" : "loose pack";
    EXPECT_EQ(text, expected);
    // Single-file mode reads no pack beside the executable.
    EXPECT_EQ(Load("only_loose.txt"), c.mSingleFile ? "<0>" : "x");
  }
}

TEST_F(FileSearchTest, CacheThenHandoverThenPacksAndDisk) {
  fixture::PackDesc pack;
  pack.mEntries.push_back(PackEntryDesc("a.png", Bytes("pack")));
  fixture::WritePack(mGame.Path() / "data.opf", pack);
  Write("a.png", "disk");
  ASSERT_EQ(RegisterPackFiles(), 0);
  // With no order flags, the pack copy wins over the disk one.
  EXPECT_EQ(Load("a.png"), "pack");

  static const uint8_t handed[] = {'h', 'a', 'n', 'd'};
  g_HandoverFiles.push_back({"other", 1, handed});
  // Entries are name, size and data. The name matches without case, so the second entry, index 1,
  // is taken over both the pack and the disk.
  g_HandoverFiles.push_back({"A.PNG", sizeof handed, handed});
  FoundFile found;
  EXPECT_EQ(Load("a.png", &found), "hand");
  EXPECT_EQ(found.mFoundIn, FOUND_HANDOVER);
  EXPECT_EQ(found.mHandoverIndex, 1);
  // LocateFile leaves mMediaType at MEDIA_NONE; only the media search sets it.
  EXPECT_EQ(found.mMediaType, MEDIA_NONE);

  // The preload copies whatever the search finds then (the hand-over file).
  ASSERT_EQ(Preload(0, "A.PNG"), 0);
  g_HandoverFiles.clear();
  // With the hand-over list empty, the copy in bank 0, slot 0, is found first.
  EXPECT_EQ(Load("a.png", &found), "hand");
  EXPECT_EQ(found.mFoundIn, FOUND_CACHE);
  EXPECT_EQ(found.mCacheBank, 0);
  EXPECT_EQ(found.mCacheSlot, 0);
  EXPECT_EQ(found.mMediaType, MEDIA_NONE);
}

TEST_F(FileSearchTest, MediaNamesAreNormalisedAndTriedWithEachExtension) {
  const uint8_t imageOrder[5] = {1, 2, 3, 4, 5};
  std::memcpy(g_ImageExtOrder, imageOrder, 5);
  const uint8_t soundOrder[2] = {1, 2};
  std::memcpy(g_SoundExtOrder, soundOrder, 2);
  Write("a.bmp", "bmp");
  Write("Bg/SUB/A.Png", "png");
  Write("a.txt.gif", "gif");
  Write("s.wav", "wav");
  Write("s.ogg", "ogg");
  Write("m.psb", "psb");

  struct Case {
    const char* mName;
    int32_t mKind;
    int32_t mResult;
    const char* mOut;
    uint8_t mType;
  };
  // Result 0 means found, with out holding the matched name; 1 means nothing matched, with out
  // holding the last name tried; -1 is an unknown kind, with out left empty. Found names are
  // lower-case with '\' separators, "." and ".." resolved, and a leading ":/" dropped.
  const Case cases[] = {
      {"a", MEDIA_KIND_IMAGE, 0, "a.bmp", MEDIA_BMP},            // after a.png was tried
      {"BG\\Sub\\A.PNG", MEDIA_KIND_IMAGE, 0, "bg\\sub\\a.png", MEDIA_PNG},
      {"bg/x/../sub/./a", MEDIA_KIND_IMAGE, 0, "bg\\sub\\a.png", MEDIA_PNG},
      {":/bg/sub/a.png", MEDIA_KIND_IMAGE, 0, "bg\\sub\\a.png", MEDIA_PNG},
      {"a.txt", MEDIA_KIND_IMAGE, 0, "a.txt.gif", MEDIA_GIF},    // unknown extension: every one appended
      {"a.png", MEDIA_KIND_IMAGE, 1, "a.png", MEDIA_NONE},       // complete: searched once
      {"none", MEDIA_KIND_IMAGE, 1, "none.psb", MEDIA_NONE},     // the last one tried
      {"S", MEDIA_KIND_SOUND, 0, "s.ogg", MEDIA_OGG},
      {"m.psb", MEDIA_KIND_EMOTE, 0, "m.psb", MEDIA_PSB},
      {"m", MEDIA_KIND_EMOTE, 1, "m", MEDIA_NONE},               // E-mote names get no extension
      {"a", 2, -1, "", MEDIA_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    std::string name(c.mName);
    // One byte beyond MAX_SEARCH_PATH for the terminator.
    char out[MAX_SEARCH_PATH + 1] = {};
    FoundFile found;
    EXPECT_EQ(LocateMediaFile(found, out, name.data(), c.mKind), c.mResult);
    EXPECT_STREQ(out, c.mOut);
    EXPECT_EQ(found.mMediaType, c.mType);
  }

  // The caller's text gets '/' for '\'.
  std::string name = "BG\\Sub\\A";
  char out[MAX_SEARCH_PATH + 1];
  FoundFile found;
  ASSERT_EQ(LocateMediaFile(found, out, name.data(), MEDIA_KIND_IMAGE), 0);
  EXPECT_EQ(name, "BG/Sub/A");

  // The order decides; codes out of range are skipped.
  const uint8_t wavFirst[2] = {2, 1};
  std::memcpy(g_SoundExtOrder, wavFirst, 2);
  name = "s";
  ASSERT_EQ(LocateMediaFile(found, out, name.data(), MEDIA_KIND_SOUND), 0);
  EXPECT_STREQ(out, "s.wav");
  // Codes 0, 9 and 255 are skipped, and the remaining order still reaches the png.
  const uint8_t oddOrder[5] = {0, 9, 2, 255, 1};
  std::memcpy(g_ImageExtOrder, oddOrder, 5);
  name = "bg/sub/a";
  ASSERT_EQ(LocateMediaFile(found, out, name.data(), MEDIA_KIND_IMAGE), 0);
  EXPECT_STREQ(out, "bg\\sub\\a.png");

  // A name the path rules refuse (over 255 bytes) is an error, not an overrun.
  name = std::string(300, 'x');
  EXPECT_EQ(LocateMediaFile(found, out, name.data(), MEDIA_KIND_IMAGE), -1);
}

TEST_F(FileSearchTest, PreloadAgainMovesToTheEndWithoutReading) {
  const uint8_t order[5] = {1, 0, 0, 0, 0};
  std::memcpy(g_ImageExtOrder, order, 5);
  Write("a.png", "A");
  Write("b.png", "B");
  Write("c.png", "C");
  // Each first preload reads the file and appends it to the bank.
  ASSERT_EQ(Preload(0, "a"), 0);
  ASSERT_EQ(Preload(0, "B"), 0);
  ASSERT_EQ(Preload(0, "c"), 0);
  EXPECT_EQ(BankNames(0), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
  EXPECT_EQ(g_PreloadCache[0].mSlots[0].mMediaType, MEDIA_PNG);

  // Gone from disk, the cached copy still serves and is moved, not re-read.
  fs::remove(mGame.Path() / "a.png");
  // Preloading a cached name again moves it to the end without reading, so the deleted file is
  // still served.
  ASSERT_EQ(Preload(0, "A"), 0);
  EXPECT_EQ(BankNames(0), (std::vector<std::string>{"b.png", "c.png", "a.png"}));
  EXPECT_EQ(Load("a.png"), "A");

  // Another bank gets its own copy.
  ASSERT_EQ(Preload(1, "a"), 0);
  EXPECT_EQ(BankNames(1), (std::vector<std::string>{"a.png"}));
  EXPECT_EQ(BankNames(0).size(), 3u);

  // A name found nowhere changes nothing; a bank out of range is refused.
  EXPECT_EQ(Preload(0, "missing"), 0);
  EXPECT_EQ(BankNames(0).size(), 3u);
  std::string name = "a";
  // Banks 0 to 3 are accepted; 4 and -1 return -1, and so does kind 5.
  EXPECT_EQ(AddToPreloadCache(4, 0, name.data(), MEDIA_KIND_IMAGE, 0), -1);
  EXPECT_EQ(AddToPreloadCache(-1, 0, name.data(), MEDIA_KIND_IMAGE, 0), -1);
  EXPECT_EQ(AddToPreloadCache(0, 3, name.data(), 5, 0), -1);
}

TEST_F(FileSearchTest, TheFiveHundredThirteenthPreloadDropsTheOldest) {
  const uint8_t order[5] = {1, 0, 0, 0, 0};
  std::memcpy(g_ImageExtOrder, order, 5);
  for (int i = 0; i <= PRELOAD_SLOT_COUNT; ++i) Write("f" + std::to_string(i) + ".png", std::to_string(i));
  for (int i = 0; i < PRELOAD_SLOT_COUNT; ++i) ASSERT_EQ(Preload(2, ("f" + std::to_string(i)).c_str()), 0);
  // The bank is now exactly full.
  ASSERT_EQ(g_PreloadCache[2].mCount, PRELOAD_SLOT_COUNT);

  // The 513th add drops f0 and shifts the rest down, so slot 0 holds f1 and slot 511 holds the new
  // entry.
  ASSERT_EQ(Preload(2, "f512"), 0);
  EXPECT_EQ(g_PreloadCache[2].mCount, PRELOAD_SLOT_COUNT);
  EXPECT_EQ(g_PreloadCache[2].mSlots[0].mName, "f1.png");
  EXPECT_EQ(g_PreloadCache[2].mSlots[511].mName, "f512.png");
  FoundFile found;
  // LocateFile returns the place where it found the name: f0 now comes from disk and f512 from the
  // cache.
  EXPECT_EQ(LocateFile(found, "f0.png", 0), FOUND_DISK);
  EXPECT_EQ(LocateFile(found, "f512.png", 0), FOUND_CACHE);

  // Preloading a cached entry of a full bank moves it; nothing is dropped.
  ASSERT_EQ(Preload(2, "f1"), 0);
  EXPECT_EQ(g_PreloadCache[2].mCount, PRELOAD_SLOT_COUNT);
  EXPECT_EQ(g_PreloadCache[2].mSlots[0].mName, "f2.png");
  EXPECT_EQ(g_PreloadCache[2].mSlots[511].mName, "f1.png");
  // The moved entry still loads its cached bytes.
  EXPECT_EQ(Load("f1.png"), "1");
}

TEST_F(FileSearchTest, LoadersReportWhatFails) {
  Write("gone.txt", "x");
  FoundFile found;
  ASSERT_EQ(LocateFile(found, "gone.txt", 0), FOUND_DISK);
  fs::remove(mGame.Path() / "gone.txt");
  // The file vanished after the search, so loading returns -3, reports code 104010 and leaves
  // mData null.
  EXPECT_EQ(LoadFoundFile(found, "gone.txt"), -3);
  ASSERT_FALSE(GetErrorReportLog().empty());
  EXPECT_EQ(GetErrorReportLog().back().mCode, 104010u);
  EXPECT_EQ(found.mData, nullptr);

  FoundFile nothing;
  // A FoundFile that no search filled gives -2.
  EXPECT_EQ(LoadFoundFile(nothing, "x"), -2);
  // A stale hand-over or cache reference is refused, not followed.
  FoundFile stale;
  stale.mFoundIn = FOUND_CACHE;
  // Bank 3, slot 7 is empty here, as is hand-over index 5, so both are refused with -2.
  stale.mCacheBank = 3;
  stale.mCacheSlot = 7;
  EXPECT_EQ(LoadFoundFile(stale, "x"), -2);
  stale.mFoundIn = FOUND_HANDOVER;
  stale.mHandoverIndex = 5;
  EXPECT_EQ(LoadFoundFile(stale, "x"), -2);

  Write("empty.txt", "");
  // An empty file loads as an empty string, unlike a missing one, which gives "<0>".
  EXPECT_EQ(Load("empty.txt"), "");
  EXPECT_EQ(Load("nothing.txt"), "<0>");
}

TEST(FileSearchText, MediaTypesCaseAndShiftJis) {
  // Endings match without case; ".jpeg" is not recognised, and a bare "png" with no dot is no
  // media name.
  EXPECT_EQ(GetMediaType("a.BMP"), MEDIA_BMP);
  EXPECT_EQ(GetMediaType("a.png"), MEDIA_PNG);
  EXPECT_EQ(GetMediaType("a.jpg"), MEDIA_JPG);
  EXPECT_EQ(GetMediaType("a.gif"), MEDIA_GIF);
  EXPECT_EQ(GetMediaType("a.Wav"), MEDIA_WAV);
  EXPECT_EQ(GetMediaType("a.ogg"), MEDIA_OGG);
  EXPECT_EQ(GetMediaType("a.psd"), MEDIA_PSD);
  EXPECT_EQ(GetMediaType("a.ocg"), MEDIA_OCG);
  EXPECT_EQ(GetMediaType("a.psb"), MEDIA_PSB);
  EXPECT_EQ(GetMediaType("a.jpeg"), MEDIA_NONE);
  EXPECT_EQ(GetMediaType("png"), MEDIA_NONE);

  EXPECT_TRUE(EndsWithNoCase("X.PnG", ".png"));
  EXPECT_TRUE(EndsWithNoCase(".png", ".PNG"));
  EXPECT_FALSE(EndsWithNoCase("png", ".png"));

  // 0x83 0x41 is one character whose trail byte is no 'A'.
  char path[] = "\x83\x41Z\\B\x83";
  // After lead byte 0x83 the next byte is skipped, so only 'Z' and 'B' are lowered, and the final
  // lone 0x83 is left as it is.
  LowerCasePath(path);
  EXPECT_STREQ(path, "\x83\x41z\\b\x83");
}

TEST_F(FileSearchTest, SoundThreadSearchesWhileScriptsPreload) {
  const uint8_t order[5] = {1, 0, 0, 0, 0};
  std::memcpy(g_ImageExtOrder, order, 5);
  // Forty files of 100 bytes, each filled with the letter 'a' + i % 26.
  for (int i = 0; i < 40; ++i) Write("p" + std::to_string(i) + ".png", std::string(100, static_cast<char>('a' + i % 26)));
  // Bank 3 starts with ten entries, so the loop below both appends and moves entries.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Preload(3, ("p" + std::to_string(i)).c_str()), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread sound([&] {
    while (!stop) {
      // What the sound thread does: search and load under the global lock.
      std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
      for (int i = 0; i < 40; ++i) {
        std::string name = "p" + std::to_string(i) + ".png";
        FoundFile found;
        if (LocateFile(found, name.c_str(), 1) <= 0 || LoadFoundFile(found, name.c_str()) != 0) {
          ++bad;
          continue;
        }
        // Every search must succeed and return the file's 100 bytes; bad counts each failure or
        // wrong byte.
        if (found.mSize != 100 || found.mData[99] != 'a' + i % 26) ++bad;
        FreeFoundFile(found);
      }
    }
  });
  for (int round = 0; round < 10; ++round)
    for (int i = 0; i < 40; ++i) ASSERT_EQ(Preload(3, ("p" + std::to_string(i)).c_str()), 0);
  stop = true;
  sound.join();
  // No search or load by the sound thread failed while the bank changed.
  EXPECT_EQ(bad, 0);
}

}  // namespace
