#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "fixture/compiler_tool.h"
#include "fixture/files.h"
#include "fixture/pack.h"
#include "platform/error_dialog.h"
#include "platform/fs.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "runtime/compiler_bridge.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/packs.h"
#include "runtime/tree.h"
#include "shell/startup.h"
#include "support/test_support.h"

using namespace orv;
namespace fs = std::filesystem;
using fixture::CompilerToolPlan;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A game folder without packed data, whose compiler tool is the fixture
// builder's; the test process's current folder is put back afterwards.
class CompilerBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mCwd = fs::current_path();
    PlatformSetGameFolder(mGame.Str());
    InitPaths();
    FillPathSpecialChars();
    BuildNameLengthTable();
  }
  void TearDown() override { fs::current_path(mCwd); }

  void PlaceTool(const std::string& name = fixture::COMPILER_TOOL_FILE) {
    fixture::PlaceCompilerTool(mGame.Path(), ORVANE_COMPILER_TOOL, name);
  }
  int32_t Run(const CompilerToolPlan& plan) {
    PlaceTool();
    fixture::WriteCompilerToolPlan(mGame.Path(), plan);
    EXPECT_EQ(RegisterPackFiles(), 0);
    EXPECT_EQ(g_PackedData, 0);
    return RunScriptCompiler();
  }
  // Searches and loads one name; "<n>" when the search gives n <= 0.
  std::string Load(const char* name, uint8_t* foundIn = nullptr) {
    FoundFile found;
    const int32_t r = LocateFile(found, name, 0);
    if (r <= 0) return "<" + std::to_string(r) + ">";
    if (foundIn != nullptr) *foundIn = found.mFoundIn;
    if (LoadFoundFile(found, name) != 0) return "<load>";
    std::string text(reinterpret_cast<char*>(found.mData), found.mSize);
    FreeFoundFile(found);
    return text;
  }
  std::vector<std::string> HandedNames() {
    std::vector<std::string> names;
    for (const HandoverFile& f : g_HandoverFiles) names.emplace_back(f.mName);
    return names;
  }

  fs::path mCwd;
  test::TempDir mGame;
};

// Without the tool the start shows the library notice under its own
// caption and ends; nothing else is tried.
TEST_F(CompilerBridgeTest, MissingToolShowsTheLicenceNotice) {
  fs::create_directories(mGame.Path() / "system" / "DIZar");
  fixture::WriteFileBytes(mGame.Path() / "system" / "DIZar" / "DIZar.txt", Bytes("not the tool"));
  EXPECT_EQ(RunScriptCompiler(), 1);
  ASSERT_EQ(GetErrorReportLog().size(), 1u);
  EXPECT_EQ(GetErrorReportLog()[0].mCode, LICENSE_NOTICE_CODE);
  EXPECT_EQ(g_DialogCaption, "License Information");
  ASSERT_EQ(PlatformRecordedErrorDialogs().size(), 1u);
  EXPECT_EQ(PlatformRecordedErrorDialogs()[0].mCaption, "License Information");
  EXPECT_NE(g_Ending, 0);
  EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());
}

// The tool is found in any letter case and without its ".exe".
TEST_F(CompilerBridgeTest, TheToolIsFoundInAnyCaseAndWithoutItsSuffix) {
  struct Case {
    const char* mFolder;
    const char* mFile;
    bool mFound;
  };
  const Case cases[] = {{"system/DIZar", "DIZar.exe", true}, {"SYSTEM/dizar", "dizar.EXE", true},
                        {"system/DIZar", "DIZar", true},     {"system/DIZar", "DIZar.bin", false},
                        {"DIZar", "DIZar.exe", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mFolder) + "/" + c.mFile);
    test::TempDir game;
    PlatformSetGameFolder(game.Str());
    fixture::WriteFileBytes(game.Path() / c.mFolder / c.mFile, Bytes("tool"));
    std::string host;
    EXPECT_EQ(FindCompilerTool(host), c.mFound);
    if (c.mFound) {
      EXPECT_EQ(host, (game.Path() / c.mFolder / c.mFile).string());
    }
  }
}

// The handed-over files come before packs and loose files of the same
// name, in either search order; the game folder stays where it was.
TEST_F(CompilerBridgeTest, HandedOverFilesWinOverPacksAndLooseFiles) {
  fixture::PackDesc pack;
  pack.mEntries.push_back(fixture::PackEntryDesc("a.txt", Bytes("pack")));
  pack.mEntries.push_back(fixture::PackEntryDesc("p.txt", Bytes("pack only")));
  fixture::WritePack(mGame.Path() / "data.opf", pack);
  fixture::WriteFileBytes(mGame.Path() / "a.txt", Bytes("disk"));
  CompilerToolPlan plan;
  plan.mFiles = {{"A.TXT", Bytes("handed")}, {"ovbin\\ovc.obn", Bytes("commands")}};
  ASSERT_EQ(Run(plan), 0);
  EXPECT_EQ(HandedNames(), (std::vector<std::string>{"A.TXT", "ovbin\\ovc.obn"}));
  for (uint8_t flag : {0, 1}) {
    SCOPED_TRACE(int(flag));
    g_OrderFlagUnpacked = flag;
    uint8_t where = FOUND_NONE;
    EXPECT_EQ(Load("a.txt", &where), "handed");
    EXPECT_EQ(where, FOUND_HANDOVER);
    EXPECT_EQ(Load("OVBIN\\OVC.OBN"), "commands");
    EXPECT_EQ(Load("p.txt"), "pack only");
  }
  EXPECT_EQ(g_Paths.mGameFolder, g_Paths.mExeFolder);
  EXPECT_EQ(PlatformGameFolder(), mGame.Str());
  EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());
  EXPECT_TRUE(GetErrorReportLog().empty());
}

// A folder the tool writes becomes the game folder and the current folder;
// a relative one is taken from the game folder; of a folder without an end
// only 259 bytes count; one that cannot be entered leaves both as they were.
TEST_F(CompilerBridgeTest, AMovedFolderMovesTheGameAndTheCurrentFolder) {
  // A folder whose name is exactly 259 bytes long, written with garbage
  // after it and no zero byte in the whole field.
  std::string longName = mGame.Str() + "/";
  while (longName.size() < 259) longName += std::string(std::min<size_t>(100, 259 - longName.size()), 'd') + "/";
  longName.pop_back();
  while (longName.size() < 259) longName += 'd';
  ASSERT_EQ(longName.size(), 259u);
  struct Case {
    const char* mName;
    std::string mWritten;
    std::string mExpected;  // empty: the folder stays
  };
  const Case cases[] = {
      {"absolute", (mGame.Path() / "moved").string(), (mGame.Path() / "moved").string()},
      {"relative", "moved/deeper/", (mGame.Path() / "moved" / "deeper").string()},
      {"no end", longName + std::string(380 - 259, 'x'), longName},
      {"missing", (mGame.Path() / "nowhere").string(), ""},
  };
  fs::create_directories(mGame.Path() / "moved" / "deeper");
  fs::create_directories(longName);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    ResetEngineForTest();
    SetUp();
    CompilerToolPlan plan;
    plan.mFiles = {{"x", Bytes("x")}};
    plan.mFolder = c.mWritten;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(Run(plan), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string expected = c.mExpected.empty() ? mGame.Str() : c.mExpected;
    EXPECT_EQ(fs::current_path().string(), c.mExpected.empty() ? mCwd.string() : expected);
    EXPECT_EQ(PlatformGameFolder(), expected);
    EXPECT_EQ(g_Paths.mGameFolder, c.mExpected.empty() ? g_Paths.mExeFolder : EnginePathOf(expected) + "\\");
    EXPECT_EQ(err.empty(), !c.mExpected.empty()) << err;
    fs::current_path(mCwd);
  }
}

// A transfer size of 0 stands for 16 bytes: a 16-byte record arrives whole.
TEST_F(CompilerBridgeTest, TransferSizeZeroMeansSixteen) {
  CompilerToolPlan plan;
  plan.mFiles = {{"a.b", Bytes("1234")}};
  ASSERT_EQ(fixture::TransferRecords(plan.mFiles).size(), 16u);
  plan.mTransferSize = 0;
  ASSERT_EQ(Run(plan), 0);
  EXPECT_EQ(Load("a.b"), "1234");
}

// A tool that ends without ready, or reports a failed compilation, stops
// the start without a word from the engine.
TEST_F(CompilerBridgeTest, AFailedToolStopsTheStartSilently) {
  struct Case {
    const char* mName;
    bool mReady;
    uint8_t mResult;
    int mExitCode;
  };
  const Case cases[] = {{"never ready", false, 1, 0}, {"never ready, failing", false, 1, 3},
                        {"result 0", true, 0, 0}, {"result 2", true, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    ResetEngineForTest();
    SetUp();
    CompilerToolPlan plan;
    plan.mReady = c.mReady;
    plan.mResult = c.mResult;
    plan.mExitCode = c.mExitCode;
    plan.mFiles = {{"a.txt", Bytes("a")}};
    EXPECT_EQ(Run(plan), 1);
    EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());
    EXPECT_TRUE(PlatformRecordedErrorDialogs().empty());
    EXPECT_TRUE(GetErrorReportLog().empty());
    EXPECT_EQ(g_Ending, 0);
  }
}

// A tool file that cannot be run says so in a box.
TEST_F(CompilerBridgeTest, AToolThatCannotStartShowsABox) {
  fixture::WriteFileBytes(mGame.Path() / "system" / "DIZar" / "DIZar.exe", Bytes("no program"));
  EXPECT_EQ(RunScriptCompiler(), 1);
  ASSERT_EQ(PlatformRecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(PlatformRecordedMessageBoxes()[0].mCaption, "");
  EXPECT_EQ(PlatformRecordedMessageBoxes()[0].mText, SjisText("ORVANEコンパイラを起動できませんでした。"));
}

// Records are taken up to the first one that does not fit the block or has
// no zero byte at the end of its name; the count caps them too.
TEST(HandoverRecords, BadRecordsAreRefused) {
  const std::vector<uint8_t> good = fixture::TransferRecords({{"one", Bytes("1")}, {"two", Bytes("22")}});
  const auto withThird = [&](std::vector<uint8_t> third) {
    std::vector<uint8_t> block = good;
    block.insert(block.end(), third.begin(), third.end());
    return block;
  };
  struct Case {
    const char* mName;
    std::vector<uint8_t> mBlock;
    uint32_t mCount;
    size_t mTaken;
  };
  const Case cases[] = {
      {"two good", good, 2, 2},
      {"count caps", good, 1, 1},
      {"count past the records", good, 5, 2},
      {"name length 0", withThird({0, 0, 0, 0, 0, 0, 0, 0}), 3, 2},
      {"name past the end", withThird({9, 0, 0, 0, 'a', 0}), 3, 2},
      {"name without zero", withThird({2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0}), 3, 2},
      {"size past the end", withThird({2, 0, 0, 0, 'a', 0, 5, 0, 0, 0, 1, 2}), 3, 2},
      {"size field cut", withThird({2, 0, 0, 0, 'a', 0, 1, 0}), 3, 2},
      {"length field cut", withThird({2, 0}), 3, 2},
      {"huge name length", withThird({0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}), 3, 2},
      {"huge size", withThird({2, 0, 0, 0, 'a', 0, 0xFF, 0xFF, 0xFF, 0xFF}), 3, 2},
      {"empty data is fine", withThird({2, 0, 0, 0, 'a', 0, 0, 0, 0, 0}), 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    EXPECT_EQ(BuildHandoverTable(c.mBlock, c.mCount), c.mTaken);
    ASSERT_EQ(g_HandoverFiles.size(), c.mTaken);
    EXPECT_STREQ(g_HandoverFiles[1 % c.mTaken].mName, c.mTaken == 1 ? "one" : "two");
    if (c.mTaken > 1) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_HandoverFiles[1].mData), 2), "22");
    }
  }
  // What the good records cover, and no more.
  EXPECT_EQ(MeasureHandoverRecords(good.data(), good.size(), 9), good.size());
  EXPECT_EQ(MeasureHandoverRecords(good.data(), good.size(), 1), 4u + 4u + 4u + 1u);
}

// Through the real exchange, a bad record ends the table at the good ones.
TEST_F(CompilerBridgeTest, ABadRecordFromTheToolEndsTheTable) {
  CompilerToolPlan plan;
  std::vector<uint8_t> block = fixture::TransferRecords({{"good.txt", Bytes("good")}});
  const std::vector<uint8_t> bad = {200, 0, 0, 0, 'b', 'a', 'd', 0};
  block.insert(block.end(), bad.begin(), bad.end());
  plan.mRawTransfer = block;
  plan.mFileCount = 2;
  ASSERT_EQ(Run(plan), 0);
  EXPECT_EQ(HandedNames(), std::vector<std::string>{"good.txt"});
  EXPECT_EQ(Load("good.txt"), "good");
}

}  // namespace
