#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "fixture/files.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "support/test_support.h"

using namespace orv;
namespace fs = std::filesystem;

namespace {

// How many notes of changes the kernel queues for a watcher before it drops
// them.
int KernelNoteQueueLimit() {
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  int queued = 16384;
  limitFile >> queued;
  return queued;
}

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override { PlatformSetGameFolder(mGame.Str()); }
  void Write(const fs::path& relative, const std::string& text) {
    fixture::WriteFileBytes(mGame.Path() / relative, std::vector<uint8_t>(text.begin(), text.end()));
  }
  // Makes the folder name of the game folder, with count empty files in it.
  void MakeEmptyFiles(const std::string& name, int count) {
    const fs::path folder = mGame.Path() / name;
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      const fs::path shot = folder / ("shot" + std::to_string(i) + ".png");
      const int fd = open(shot.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      close(fd);
    }
  }
  // Gives the folder name a time long past, as a folder not changed for a
  // while has: a listing read then is trusted at once.
  void Settle(const std::string& name) {
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (mGame.Path() / name).c_str(), past, 0), 0);
  }
  // A write of text into folder under file, a name it may not hold yet.
  bool WriteNamed(const std::string& folder, const std::string& file, const std::string& text = "n") {
    return PlatformReplaceFile(folder + "\\" + file, [&](const PlatformFile& out) {
             return PlatformWrite(out, text.data(), text.size());
           }) == ReplaceResult::OK;
  }
  // A whole-file write of one byte into folder.
  bool WriteCopy(const std::string& folder) {
    return PlatformReplaceFile(folder + "\\copy.bin", [](const PlatformFile& file) {
             return PlatformWrite(file, "c", 1);
           }) == ReplaceResult::OK;
  }
  std::string ReadAll(std::string_view enginePath) {
    PlatformFile file = PlatformOpenRead(enginePath);
    uint64_t length = 0;
    if (!file.IsOpen() || !PlatformFileLength(file, length)) return "<none>";
    std::string out(length, '\0');
    if (!PlatformReadAt(file, 0, out.data(), length)) return "<short>";
    return out;
  }
  test::TempDir mGame;
};

TEST_F(FsTest, ResolvesEveryComponentIgnoringAsciiCase) {
  Write("BG/Sub/A.PNG", "upper");
  EXPECT_TRUE(PlatformIsRegularFile("bg\\sub\\a.png"));
  EXPECT_TRUE(PlatformIsRegularFile("Bg/SUB\\a.PnG"));
  EXPECT_TRUE(PlatformIsRegularFile(".\\bg\\..\\BG\\sub\\a.png"));
  EXPECT_EQ(ReadAll("bg\\sub\\a.png"), "upper");
  std::string host;
  ASSERT_TRUE(PlatformResolvePath("bg\\sub\\a.png", host));
  EXPECT_EQ(host, (mGame.Path() / "BG/Sub/A.PNG").string());
  EXPECT_FALSE(PlatformResolvePath("bg\\sub\\b.png", host));
  // A name differing by more than case is another name.
  EXPECT_FALSE(PlatformIsRegularFile("bg\\sub\\a.png.bak"));

  // The exact spelling wins over one that differs only in case.
  Write("BG/Sub/a.png", "lower");
  PlatformForgetFolderListings();
  EXPECT_EQ(ReadAll("bg\\sub\\a.png"), "lower");
  EXPECT_EQ(ReadAll("bg\\sub\\A.PNG"), "upper");
}

// The engine keeps its own folder lower-cased: an absolute path into the
// game folder starts from the folder's real spelling, never from a folder
// beside it whose name differs only in case.
TEST_F(FsTest, AbsolutePathsIntoTheGameFolderStartFromItsOwnSpelling) {
  test::TempDir parent;
  const fs::path game = parent.Path() / "Game";
  fixture::WriteFileBytes(game / "Sub" / "ovcfg.dat", {'A'});
  fixture::WriteFileBytes(parent.Path() / "game" / "sub" / "ovcfg.dat", {'B'});
  PlatformSetGameFolder(game.string());
  std::string engine = game.string();
  for (char& c : engine) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(ReadAll(engine + "\\sub\\OVCFG.DAT"), "A");
  EXPECT_EQ(ReadAll(engine + "\\sub\\..\\sub\\ovcfg.dat"), "A");
  EXPECT_EQ(ReadAll(engine + "\\sub\\missing.dat"), "<none>");
}

TEST_F(FsTest, ConvertsShiftJisNamesAndKeepsTrailBackslashInsideACharacter) {
  // "ソ" is 0x83 0x5C in CP932: its trail byte is no separator.
  Write(u8"画像/ソース.png", "sjis");
  const std::string path = SjisText("画像\\ソース.png");
  ASSERT_EQ(static_cast<uint8_t>(SjisText("ソ")[1]), 0x5C);
  EXPECT_TRUE(PlatformIsRegularFile(path));
  EXPECT_EQ(ReadAll(path), "sjis");

  std::vector<PlatformFolderEntry> entries;
  ASSERT_TRUE(PlatformListFolder(SjisText("画像"), entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].mName, SjisText("ソース.png"));
}

TEST_F(FsTest, OnlyRegularFilesCountAndAPipeNeverBlocks) {
  fs::create_directories(mGame.Path() / "folder.png");
  ASSERT_EQ(mkfifo((mGame.Path() / "pipe.png").c_str(), 0600), 0);
  EXPECT_FALSE(PlatformIsRegularFile("folder.png"));
  EXPECT_FALSE(PlatformIsRegularFile("pipe.png"));
  EXPECT_FALSE(PlatformOpenRead("pipe.png").IsOpen());
  EXPECT_FALSE(PlatformOpenRead("folder.png").IsOpen());
  PlatformStatInfo info;
  ASSERT_TRUE(PlatformStat("FOLDER.PNG", info));
  EXPECT_TRUE(info.mIsFolder);
  EXPECT_FALSE(info.mIsFile);
}

TEST_F(FsTest, CachedListingsSeeFilesMadeAfterThem) {
  Write("data/one.txt", "1");
  EXPECT_TRUE(PlatformIsRegularFile("DATA\\ONE.TXT"));
  EXPECT_FALSE(PlatformIsRegularFile("data\\two.txt"));
  // Made behind the engine's back right after the folder was listed.
  Write("data/Two.txt", "2");
  EXPECT_TRUE(PlatformIsRegularFile("data\\two.txt"));
  fs::remove(mGame.Path() / "data/one.txt");
  EXPECT_FALSE(PlatformIsRegularFile("data\\one.txt"));

  // Files the engine writes are found at once.
  {
    PlatformFile out = PlatformOpenWrite("data\\Three.dat");
    ASSERT_TRUE(out.IsOpen());
    ASSERT_TRUE(PlatformWrite(out, "333", 3));
  }
  EXPECT_EQ(ReadAll("DATA\\three.dat"), "333");
  ASSERT_TRUE(PlatformMakeFolder("data\\Sub"));
  ASSERT_TRUE(PlatformRename("data\\three.dat", "data\\sub\\moved.dat"));
  EXPECT_EQ(ReadAll("data\\SUB\\MOVED.DAT"), "333");
  EXPECT_FALSE(PlatformIsRegularFile("data\\three.dat"));
  ASSERT_TRUE(PlatformRemoveFile("data\\sub\\moved.dat"));
  EXPECT_FALSE(PlatformIsRegularFile("data\\sub\\moved.dat"));
}

TEST_F(FsTest, ASettledFolderIsListedOnceAndThenServedFromTheCache) {
  Write("old/a.txt", "a");
  ASSERT_NO_FATAL_FAILURE(Settle("old"));
  EXPECT_TRUE(PlatformIsRegularFile("OLD\\A.TXT"));
  // A change that leaves the folder's time as it was is not seen until the
  // listings are forgotten: the listing was not read again.
  Write("old/b.txt", "b");
  ASSERT_NO_FATAL_FAILURE(Settle("old"));
  EXPECT_FALSE(PlatformIsRegularFile("old\\B.txt"));
  PlatformForgetFolderListings();
  EXPECT_TRUE(PlatformIsRegularFile("old\\B.txt"));
  // Any change of the folder's time is.
  Write("old/c.txt", "c");
  EXPECT_TRUE(PlatformIsRegularFile("old\\C.TXT"));
}

TEST_F(FsTest, ListsAFolderSortedIgnoringCase) {
  Write("b.opf", "");
  Write("A.opf", "");
  Write("c.opf", "");
  fs::create_directories(mGame.Path() / "Pac");
  std::vector<PlatformFolderEntry> entries;
  ASSERT_TRUE(PlatformListFolder(".", entries));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].mName, "A.opf");
  EXPECT_EQ(entries[1].mName, "b.opf");
  EXPECT_EQ(entries[2].mName, "c.opf");
  EXPECT_EQ(entries[3].mName, "Pac");
  EXPECT_TRUE(entries[0].mIsFile);
  EXPECT_TRUE(entries[3].mIsFolder);
  EXPECT_EQ(entries[3].mHostPath, (mGame.Path() / "Pac").string());
  EXPECT_FALSE(PlatformListFolder("missing", entries));
}

TEST_F(FsTest, PositionedReadsStopAtTheEnd) {
  Write("f.bin", "0123456789");
  PlatformFile file = PlatformOpenRead("f.bin");
  ASSERT_TRUE(file.IsOpen());
  char buf[8] = {};
  EXPECT_TRUE(PlatformReadAt(file, 6, buf, 4));
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_FALSE(PlatformReadAt(file, 7, buf, 4));
  EXPECT_EQ(PlatformReadSomeAt(file, 7, buf, 8), 3);
  EXPECT_EQ(PlatformReadSomeAt(file, 100, buf, 8), 0);
}

TEST_F(FsTest, GameFolderComesFromTheEnvironmentUnlessSet) {
  test::TempDir other;
  PlatformSetGameFolder("");
  setenv("ORVANE_GAME_DIR", (other.Str() + "/").c_str(), 1);
  EXPECT_EQ(PlatformGameFolder(), other.Str());
  unsetenv("ORVANE_GAME_DIR");
  EXPECT_EQ(PlatformGameFolder(), other.Str());  // read once
  PlatformSetGameFolder("");
  EXPECT_EQ(PlatformGameFolder(), fs::path(PlatformExecutablePath()).parent_path().string());
  PlatformSetGameFolder(mGame.Str() + "/");
  EXPECT_EQ(PlatformGameFolder(), mGame.Str());
}

// A replacement writes a temporary of its own: what another program holds
// locked beside the file, under the name an older engine used for its
// temporary, or the file itself, is neither waited on nor touched.
TEST_F(FsTest, AReplacementWritesItsOwnTemporaryAndWaitsOnNobody) {
  Write("save/x.sd", "old");
  Write("save/x.sd.tmp", "another writer's");
  std::vector<int> held;
  for (const char* name : {"save/x.sd", "save/x.sd.tmp"}) {
    held.push_back(open((mGame.Path() / name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(held.back(), 0);
    ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
  }
  for (const char* text : {"new", "newer"}) {
    EXPECT_EQ(PlatformReplaceFile("save\\x.sd",
                                  [&](const PlatformFile& file) { return PlatformWrite(file, text, strlen(text)); }),
              ReplaceResult::OK);
    EXPECT_EQ(ReadAll("save\\x.sd"), text);
  }
  // A failed write leaves the old file and no temporary of its own.
  const auto halfThenFail = [](const PlatformFile& file) { return PlatformWrite(file, "half", 4) && false; };
  EXPECT_EQ(PlatformReplaceFile("save\\x.sd", halfThenFail), ReplaceResult::FAILED);
  EXPECT_EQ(ReadAll("save\\x.sd"), "newer");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(mGame.Path() / "save")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"x.sd", "x.sd.tmp"}));
  EXPECT_EQ(ReadAll("save\\x.sd.tmp"), "another writer's");
  for (int fd : held) close(fd);
}

// Writes killed in the middle (the writer dies with its temporary open)
// leave their temporaries, each under a name no later write takes again.
// The next write of the same file removes every one of them that no writer
// holds, in either form, and nothing else; the start's clean-up of saves
// knows a save's short form too.
TEST_F(FsTest, WritesKilledInTheMiddleNeverPileUp) {
  const std::string longName = std::string(247, 'n') + ".sd";  // 250 bytes: only the short form fits
  const auto killedWrite = [](const std::string& enginePath) {
    const pid_t child = fork();
    if (child == 0) {
      PlatformReplaceFile(enginePath, [](const PlatformFile& file) {
        const std::string half(64 * 1024, 'h');
        PlatformWrite(file, half.data(), half.size());
        raise(SIGKILL);
        return true;
      });
      _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  };
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(mGame.Path() / "save")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::string> kept = {"copy.bin.tmp",     "copy.bin.5-1.TMP",  "Copy.bin.5-1.tmp",
                                   "copy.bin.x5-1.tmp", "copy.bin.5-.tmp",  "other.bin.5-1.tmp",
                                   "copy.bin.77-2.tmp"};
  for (const std::string& name : kept) Write("save/" + name, "kept");
  // Another writer's, held as it writes.
  const int held = open((mGame.Path() / "save" / "copy.bin.77-2.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  // Each write's temporaries besides those kept; the newest killed one of
  // each file stays until a write of that file comes.
  const auto left = [&] {
    std::vector<std::string> out;
    for (const std::string& name : names())
      if (std::find(kept.begin(), kept.end(), name) == kept.end()) out.push_back(name);
    return out;
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(killedWrite("save\\copy.bin"));
    ASSERT_EQ(left().size(), 1u) << testing::PrintToString(left());
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(killedWrite("save\\" + longName));
    ASSERT_EQ(left().size(), 2u) << testing::PrintToString(left());
  }
  std::string shortForm;
  for (const std::string& name : left())
    if (!name.starts_with("copy.bin.")) shortForm = name;
  EXPECT_LE(shortForm.size(), longName.size());
  EXPECT_NE(shortForm.find(".sd."), std::string::npos) << shortForm;

  Write("big.bin", std::string(1 << 20, 'b'));
  EXPECT_TRUE(PlatformCopyFile("big.bin", "save\\copy.bin"));
  EXPECT_EQ(ReadAll("save\\copy.bin"), std::string(1 << 20, 'b'));
  std::vector<std::string> expected = kept;
  expected.push_back("copy.bin");
  expected.push_back(shortForm);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);

  // What a start finds of a save's writes.
  PlatformRemoveStaleReplacements("save", ".sd");
  expected = kept;
  expected.push_back("copy.bin");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);

  // And what the next save under the long name finds. The cut name of
  // another save's temporary may begin as this one's: its tag is another.
  const std::string anotherShortForm = std::string(200, 'n') + "~0123456789abcdef.sd.5-1.tmp";
  Write("save/" + anotherShortForm, "kept");
  kept.push_back(anotherShortForm);
  expected.push_back(anotherShortForm);
  ASSERT_TRUE(killedWrite("save\\" + longName));
  EXPECT_EQ(PlatformReplaceFile("save\\" + longName, [](const PlatformFile& file) { return PlatformWrite(file, "s", 1); }),
            ReplaceResult::OK);
  EXPECT_EQ(ReadAll("save\\" + longName), "s");
  expected.push_back(longName);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
  for (const std::string& name : kept) EXPECT_EQ(ReadAll("save\\" + name), "kept") << name;
  close(held);
}

// A write finds what killed writes of its file left without reading the
// whole folder each time: among thousands of screenshots the folder is read
// only now and then, so a temporary left after one read is gone within one
// write per 64 of the folder's entries; a small folder is read at every
// write, so the next write finds it. A live writer's temporary and every
// other file stay.
TEST_F(FsTest, AWriteReadsABigFolderOnlyNowAndThen) {
  struct Case {
    const char* mWhat;
    int mOtherFiles;
    int mWrites;
    int mGoneWithin;      // writes after the temporary was left
    uint64_t mMostReads;  // of the whole folder, by those writes
  };
  const Case cases[] = {
      {"a few files", 3, 20, 1, 20},
      {"thousands of files", 3000, 50, 3000 / 64, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    const std::string name = "shots" + std::to_string(c.mOtherFiles);
    const fs::path folder = mGame.Path() / name;
    ASSERT_NO_FATAL_FAILURE(MakeEmptyFiles(name, c.mOtherFiles));
    ASSERT_TRUE(WriteCopy(name));
    // Left after that write's look at the folder: a killed write's, and one
    // another writer holds as it writes.
    Write(fs::path(name) / "copy.bin.5-1.tmp", "killed");
    Write(fs::path(name) / "copy.bin.77-2.tmp", "live");
    const int held = open((folder / "copy.bin.77-2.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    const uint64_t readsBefore = PlatformReplacementFolderReadsForTest();
    int goneAt = 0;
    for (int w = 1; w <= c.mWrites; ++w) {
      ASSERT_TRUE(WriteCopy(name));
      if (goneAt == 0 && !fs::exists(folder / "copy.bin.5-1.tmp")) goneAt = w;
    }
    EXPECT_LE(PlatformReplacementFolderReadsForTest() - readsBefore, c.mMostReads);
    EXPECT_NE(goneAt, 0) << "the killed write's temporary stayed";
    EXPECT_LE(goneAt, c.mGoneWithin);
    EXPECT_EQ(ReadAll(name + "\\copy.bin.77-2.tmp"), "live");
    EXPECT_EQ(static_cast<int>(std::distance(fs::directory_iterator(folder), fs::directory_iterator())),
              c.mOtherFiles + 2);
    close(held);
  }
}

// Other folders written between two writes of a big one, however many there
// are in all, leave its record alone: past the bound the folder cheapest to
// read again (the fewest entries) gives up its record, and a folder read at
// every write takes none.
TEST_F(FsTest, ABigFolderKeepsItsRecordPastTheBound) {
  struct Case {
    const char* mWhat;
    int mOthers;
    int mFilesEach;
    int mOthersPerRound;  // written in turn between two writes of the big folder
    int mRounds;
  };
  // Each write is flushed to the disk, so the rounds are few: with 64 folders
  // between, a round is 65 writes.
  const Case cases[] = {
      {"64 small folders between", 64, 3, 64, 4},
      {"70 recorded folders in all, 10 between", 70, 130, 10, 20},
      {"64 recorded folders of 128 entries between", 64, 127, 64, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    const std::string prefix = std::to_string(c.mOthers) + "x" + std::to_string(c.mFilesEach);
    const std::string big = prefix + "big";
    ASSERT_NO_FATAL_FAILURE(MakeEmptyFiles(big, 3000));
    std::vector<std::string> others;
    for (int i = 0; i < c.mOthers; ++i) {
      others.push_back(prefix + "other" + std::to_string(i));
      ASSERT_NO_FATAL_FAILURE(MakeEmptyFiles(others.back(), c.mFilesEach));
    }
    ASSERT_TRUE(WriteCopy(big));
    uint64_t bigReads = 0;
    int next = 0;
    for (int round = 0; round < c.mRounds; ++round) {
      for (int i = 0; i < c.mOthersPerRound; ++i) {
        ASSERT_TRUE(WriteCopy(others[next]));
        next = (next + 1) % c.mOthers;
      }
      const uint64_t before = PlatformReplacementFolderReadsForTest();
      ASSERT_TRUE(WriteCopy(big));
      bigReads += PlatformReplacementFolderReadsForTest() - before;
    }
    // 3000 entries: read again after 3000 / 64 writes, more than the rounds.
    EXPECT_LE(bigReads, 1u);
  }
}

// A write under a name the folder does not hold finds, without regard to
// case, a file of that name the engine or another program made since the
// folder was last read, without reading a big folder whole again: copying
// to SHOT.PNG after shot.png leaves one file, shot.png. Another program's
// changes count, also when there are more than the kernel notes one by one,
// and so does a new folder put where the old one was.
TEST_F(FsTest, WritesUnderNewNamesFindEveryCaseOfTheNameWithoutReadingABigFolder) {
  struct Case {
    const char* mWhat;
    int mFiles;
    uint64_t mMostReads;  // of the whole folder, by 30 writes under new names
  };
  // A small folder is read again at each write.
  const Case cases[] = {{"a few files", 3, UINT64_MAX}, {"thousands of files", 3000, 0}};
  const int queued = KernelNoteQueueLimit();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    const std::string name = "shots" + std::to_string(c.mFiles);
    const fs::path folder = mGame.Path() / name;
    ASSERT_NO_FATAL_FAILURE(MakeEmptyFiles(name, c.mFiles));
    const auto write = [&](const std::string& file, const std::string& text) { return WriteNamed(name, file, text); };
    const auto filesNamed = [&](const std::string& lower) {
      int count = 0;
      for (const auto& entry : fs::directory_iterator(folder)) {
        std::string n = entry.path().filename().string();
        std::transform(n.begin(), n.end(), n.begin(), [](unsigned char ch) { return std::tolower(ch); });
        count += n == lower ? 1 : 0;
      }
      return count;
    };
    ASSERT_TRUE(write("new0.png", "0"));
    const uint64_t readsBefore = PlatformFolderListingReadsForTest();
    for (int i = 1; i <= 30; ++i) ASSERT_TRUE(write("new" + std::to_string(i) + ".png", "n"));
    EXPECT_LE(PlatformFolderListingReadsForTest() - readsBefore, c.mMostReads);

    ASSERT_TRUE(write("case.png", "1"));
    ASSERT_TRUE(write("CASE.PNG", "2"));
    EXPECT_EQ(ReadAll(name + "\\case.png"), "2");
    EXPECT_EQ(filesNamed("case.png"), 1);
    EXPECT_TRUE(fs::exists(folder / "case.png"));
    // Made by another program between two writes of the game's.
    Write(fs::path(name) / "Other.png", "o");
    ASSERT_TRUE(write("OTHER.PNG", "3"));
    EXPECT_EQ(ReadAll(name + "\\other.png"), "3");
    EXPECT_EQ(filesNamed("other.png"), 1);
    fs::rename(folder / "Other.png", folder / "Moved.png");
    ASSERT_TRUE(write("MOVED.PNG", "4"));
    EXPECT_EQ(filesNamed("moved.png"), 1);
    EXPECT_FALSE(PlatformIsRegularFile(name + "\\other.png"));
    // More changes at once than the kernel keeps notes of.
    for (int i = 0; i <= queued; ++i) {
      const int fd = open((folder / ("Burst" + std::to_string(i) + ".png")).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      close(fd);
    }
    ASSERT_TRUE(write("BURST" + std::to_string(queued) + ".PNG", "5"));
    EXPECT_EQ(filesNamed("burst" + std::to_string(queued) + ".png"), 1);
    // Another folder where the folder was.
    fs::rename(folder, mGame.Path() / (name + ".old"));
    fs::create_directories(folder);
    Write(fs::path(name) / "Fresh.png", "f");
    ASSERT_TRUE(write("FRESH.PNG", "6"));
    EXPECT_EQ(filesNamed("fresh.png"), 1);
    EXPECT_EQ(ReadAll(name + "\\fresh.png"), "6");
    EXPECT_FALSE(PlatformIsRegularFile(name + "\\case.png"));
  }
}

// Folders of about one size written in turn, more of them than a bound
// keeps: the kept ones stay, and only those beyond the bound are read again
// at their writes. Of watched listings, a new name goes into each folder in
// turn and is removed again, so the sizes stay equal; of the
// replacements' record, one kept name is written into each in turn.
TEST_F(FsTest, PastABoundOnlyTheFoldersBeyondItAreReadAgain) {
  struct Case {
    const char* mWhat;
    int mFolders;
    int mFilesEach;
    bool mNewNames;
    uint64_t (*mReads)();
    int mBeyond;  // folders beyond the bound
  };
  const Case cases[] = {
      {"128 watched listings, 129 folders", 129, 200, true, &PlatformFolderListingReadsForTest, 1},
      {"64 recorded folders, 65 folders", 65, 400, false, &PlatformReplacementFolderReadsForTest, 1},
  };
  // Fewer than the writes after which a recorded folder is read anyway.
  constexpr int ROUNDS = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    // Each row's folders alone past the bound.
    ResetEngineForTest();
    PlatformSetGameFolder(mGame.Str());
    std::vector<std::string> folders;
    for (int i = 0; i < c.mFolders; ++i) {
      folders.push_back(std::string(c.mNewNames ? "named" : "kept") + std::to_string(c.mFolders) + "-" +
                        std::to_string(i));
      ASSERT_NO_FATAL_FAILURE(MakeEmptyFiles(folders.back(), c.mFilesEach));
      ASSERT_NO_FATAL_FAILURE(Settle(folders.back()));
    }
    uint64_t readsAfterFirstRound = 0;
    for (int round = 0; round < ROUNDS; ++round) {
      if (round == 1) readsAfterFirstRound = c.mReads();
      const std::string file = c.mNewNames ? "new" + std::to_string(round) + ".png" : std::string("copy.bin");
      for (const std::string& folder : folders) {
        ASSERT_TRUE(WriteNamed(folder, file));
        if (c.mNewNames) fs::remove(mGame.Path() / folder / file);
      }
    }
    EXPECT_LE(c.mReads() - readsAfterFirstRound, static_cast<uint64_t>(c.mBeyond * (ROUNDS - 1)));
  }
}

// A big folder reached by its own path and by a symlink to it keeps one
// listing: a write under a new name through either reads it no more.
TEST_F(FsTest, OneFolderKeepsOneListingWhateverPathLeadsToIt) {
  ASSERT_NO_FATAL_FAILURE(MakeEmptyFiles("shots", 300));
  ASSERT_NO_FATAL_FAILURE(Settle("shots"));
  fs::create_directory_symlink("shots", mGame.Path() / "link");
  ASSERT_TRUE(WriteNamed("shots", "first.png"));
  ASSERT_TRUE(WriteNamed("link", "second.png"));
  const uint64_t readsBefore = PlatformFolderListingReadsForTest();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(WriteNamed(i % 2 ? "shots" : "link", "new" + std::to_string(i) + ".png"));
  EXPECT_EQ(PlatformFolderListingReadsForTest() - readsBefore, 0u);
  // The letter-case rule through the other path.
  ASSERT_TRUE(WriteNamed("link", "NEW1.PNG", "again"));
  EXPECT_EQ(ReadAll("shots\\new1.png"), "again");
  EXPECT_FALSE(fs::exists(mGame.Path() / "shots" / "NEW1.PNG"));
}

// Reads of small folders leave nothing queued behind them: the engine holds
// no watcher while no big folder is watched, and after more such reads than
// the kernel queues notes for, a big folder is read once, not once more.
TEST_F(FsTest, ReadsOfSmallFoldersLeaveNothingToCostAReadLater) {
  const auto watchers = [] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      count += fs::read_symlink(entry.path(), error).string() == "anon_inode:inotify" ? 1 : 0;
    }
    return count;
  };
  const int queued = KernelNoteQueueLimit();
  Write("small/a.txt", "a");
  const fs::path small = mGame.Path() / "small";
  const int before = watchers();
  const uint64_t readsBefore = PlatformFolderListingReadsForTest();
  // Each look-up ignoring case finds the folder's time changed.
  for (int i = 0; i <= queued; ++i) {
    const timespec at[2] = {{1000000000 + i, 0}, {1000000000 + i, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, small.c_str(), at, 0), 0);
    ASSERT_TRUE(PlatformIsRegularFile("small\\A.TXT"));
  }
  EXPECT_EQ(PlatformFolderListingReadsForTest() - readsBefore, static_cast<uint64_t>(queued) + 1);
  EXPECT_EQ(watchers(), before);

  ASSERT_NO_FATAL_FAILURE(MakeEmptyFiles("big", 3000));
  ASSERT_NO_FATAL_FAILURE(Settle("big"));
  const uint64_t bigBefore = PlatformFolderListingReadsForTest();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(WriteNamed("big", "new" + std::to_string(i) + ".png"));
  EXPECT_EQ(PlatformFolderListingReadsForTest() - bigBefore, 1u);
}

TEST_F(FsTest, BuiltSizeIsTheElfExtentSoAppendedBytesLieAfterIt) {
  EXPECT_EQ(PlatformBuiltSize(), fs::file_size("/proc/self/exe"));
  const fs::path source = fs::canonical("/usr/bin/true");
  const uint64_t size = fs::file_size(source);
  EXPECT_EQ(PlatformBuiltSizeOf(source.string()), size);

  const fs::path copy = mGame.Path() / "game";
  fs::copy_file(source, copy);
  std::vector<uint8_t> bytes = fixture::ReadFileBytes(copy);
  bytes.insert(bytes.end(), 1000, 0xAB);
  fixture::WriteFileBytes(copy, bytes);
  EXPECT_EQ(PlatformBuiltSizeOf(copy.string()), size);
  PlatformSetExecutablePath(copy.string());
  EXPECT_EQ(PlatformExecutablePath(), copy.string());
  EXPECT_EQ(PlatformBuiltSize(), size);

  // Not an ELF file, a cut one, a missing one: 0 or a size, never a crash.
  Write("text", "not an executable at all, just some words......................");
  EXPECT_EQ(PlatformBuiltSizeOf((mGame.Path() / "text").string()), 0u);
  bytes.resize(200);
  fixture::WriteFileBytes(copy, bytes);
  EXPECT_LE(PlatformBuiltSizeOf(copy.string()), 200u);
  EXPECT_EQ(PlatformBuiltSizeOf((mGame.Path() / "missing").string()), 0u);
}

}  // namespace
