/*
 * Tests the loaders for the compiled game data files and the start-up that reads them from a game
 * folder. Each test builds file bytes with the fixture writers, often patches a field with
 * StoreU32 or StoreU16, and hands them to a parse function. It then checks the return value, the
 * codes in the error report log, g_Ending and the globals the parser fills. ResetEngineForTest is
 * called before each case that follows another. The Start fixture writes a whole game as loose
 * files into a temporary folder, runs StartScripts and finds the SYSTEM task in the task tree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "fixture/data.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "platform/fs.h"
#include "runtime/command_table.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/file_search.h"
#include "runtime/script.h"
#include "runtime/task.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/window.h"
#include "support/test_support.h"

namespace orv {
namespace {

using fixture::SettingsDesc;

// True if any record in the whole report log carries the code, so a code logged earlier in the
// same test also counts.
bool Reported(uint32_t code) {
  for (const auto& r : GetErrorReportLog()) {
    if (r.mCode == code) return true;
  }
  return false;
}

// Window 0's record, as the start-up makes it before the settings load.
struct MainWindow {
  WindowRecord record;
  // The settings parser writes the game size, title and visibility into g_WindowRecords[0]. The
  // destructor empties the slot so no later test sees this stack object.
  MainWindow() { g_WindowRecords[0] = &record; }
  ~MainWindow() { g_WindowRecords[0] = nullptr; }
};

TEST(CompiledSettings, GameSizeLimits) {
  struct Case {
    int32_t mWidth, mHeight;
    bool mAccepted;
  };
  // Widths 128 to 8192 and heights 16 to 8192 are accepted; one step outside either end is
  // refused. A single zero side is refused like any other small value; only 0x0 takes the desktop
  // size, as the next test shows.
  const Case cases[] = {
      {128, 16, true},    {8192, 8192, true}, {640, 480, true},  {127, 480, false}, {8193, 480, false},
      {640, 15, false},   {640, 8193, false}, {0, 480, false},   {640, 0, false},   {-640, 480, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mWidth) + "x" + std::to_string(c.mHeight));
    ResetEngineForTest();
    MainWindow window;
    SettingsDesc desc;
    desc.mWidth = c.mWidth;
    desc.mHeight = c.mHeight;
    // Settings parsing returns 0 or 1, whereas the other parsers return 0 or -1. A refusal here
    // also logs 901020 and sets g_Ending.
    EXPECT_EQ(ParseCompiledSettings(fixture::WriteCompiledSettings(desc)), c.mAccepted ? 0 : 1);
    EXPECT_EQ(Reported(901020), !c.mAccepted);
    EXPECT_EQ(g_Ending != 0, !c.mAccepted);
    if (c.mAccepted) {
      EXPECT_EQ(window.record.mGameWidth, c.mWidth);
      EXPECT_EQ(window.record.mGameHeight, c.mHeight);
    }
  }
}

TEST(CompiledSettings, ZeroSizeTakesTheDesktop) {
  MainWindow window;
  // The desktop size must be set before parsing, because 0x0 copies it into both the window record
  // and g_CompiledSettings.
  g_ScreenGeometry.mDesktopWidth = 1920;
  g_ScreenGeometry.mDesktopHeight = 1080;
  SettingsDesc desc;
  desc.mWidth = 0;
  desc.mHeight = 0;
  ASSERT_EQ(ParseCompiledSettings(fixture::WriteCompiledSettings(desc)), 0);
  EXPECT_EQ(window.record.mGameWidth, 1920);
  EXPECT_EQ(window.record.mGameHeight, 1080);
  EXPECT_EQ(g_CompiledSettings.mWidth, 1920);
  // The screen geometry is global and outlives the test, so it is zeroed again for the tests after
  // this one.
  g_ScreenGeometry.mDesktopWidth = 0;
  g_ScreenGeometry.mDesktopHeight = 0;
}

TEST(CompiledSettings, TitleLength) {
  {
    MainWindow window;
    SettingsDesc desc;
    // 128 bytes is the longest title taken; it lands in both g_CompiledSettings and the window
    // record.
    desc.mTitle = std::string(128, 'T');
    ASSERT_EQ(ParseCompiledSettings(fixture::WriteCompiledSettings(desc)), 0);
    EXPECT_EQ(g_CompiledSettings.mTitle, desc.mTitle);
    EXPECT_EQ(std::string(window.record.mTitle), desc.mTitle);
  }
  {
    ResetEngineForTest();
    MainWindow window;
    SettingsDesc desc;
    // One byte more is refused with 901000.
    desc.mTitle = std::string(129, 'T');
    EXPECT_EQ(ParseCompiledSettings(fixture::WriteCompiledSettings(desc)), 1);
    EXPECT_TRUE(Reported(901000));
    EXPECT_EQ(window.record.mTitle[0], 0);  // refused before anything was copied
  }
  {
    ResetEngineForTest();
    SettingsDesc desc;
    // An empty title is stored as a single space.
    desc.mTitle = "";
    ASSERT_EQ(ParseCompiledSettings(fixture::WriteCompiledSettings(desc)), 0);
    EXPECT_EQ(g_CompiledSettings.mTitle, " ");
  }
  {
    // A title length that runs past the file.
    ResetEngineForTest();
    SettingsDesc desc;
    desc.mTitle = "abc";
    // The length field claims 100 bytes while only 3 follow, so the read runs out of data and
    // 104010 is logged.
    desc.mTitleLengthField = 100;
    EXPECT_EQ(ParseCompiledSettings(fixture::WriteCompiledSettings(desc)), 1);
    EXPECT_TRUE(Reported(104010));
  }
  {
    ResetEngineForTest();
    std::vector<uint8_t> shortFile = fixture::WriteCompiledSettings(SettingsDesc{});
    // A file cut to 77 bytes is too short for the fixed fields and gives the same 104010.
    shortFile.resize(77);
    EXPECT_EQ(ParseCompiledSettings(shortFile), 1);
    EXPECT_TRUE(Reported(104010));
  }
}

TEST(CompiledSettings, FieldsReachTheirOwners) {
  MainWindow window;
  SettingsDesc desc;
  // Only the low byte is read, so 0x101 arrives as 1.
  desc.mVisible = 0x101;  // low byte used
  const uint8_t images[8] = {5, 4, 3, 2, 1, 9, 9, 9};
  // Eight order bytes are written but only the first five are compared, so the trailing 9s are not
  // checked.
  std::memcpy(desc.mImageExtOrder, images, 8);
  desc.mSoundExtOrder[0] = 2;
  desc.mSoundExtOrder[1] = 1;
  desc.mScriptThreadMode = 1;
  desc.mDebugMode = 1;
  desc.mSoundOn = 1;
  desc.mResizable = 1;
  desc.mFramed = 2;
  desc.mOrderFlagUnpacked = 1;
  // Like mVisible, only the low byte counts, so 0x100 arrives as 0.
  desc.mOrderFlagPacked = 0x100;
  ASSERT_EQ(ParseCompiledSettings(fixture::WriteCompiledSettings(desc)), 0);
  EXPECT_EQ(window.record.mVisible, 1);
  EXPECT_EQ(0, std::memcmp(g_ImageExtOrder, images, 5));
  EXPECT_EQ(g_SoundExtOrder[0], 2);
  EXPECT_EQ(g_SoundExtOrder[1], 1);
  EXPECT_EQ(g_ScriptThreadMode, 1);
  EXPECT_EQ(g_DebugMode, 1);
  EXPECT_EQ(g_OrderFlagUnpacked, 1);
  EXPECT_EQ(g_OrderFlagPacked, 0);
  EXPECT_EQ(g_CompiledSettings.mSoundEnabled, 1);
  EXPECT_EQ(g_CompiledSettings.mResizable, 1);
  EXPECT_EQ(g_CompiledSettings.mFramed, 2);
  EXPECT_TRUE(g_CompiledSettings.mLoaded);

  ResetEngineForTest();
  // Thread mode 2 is refused with 901020. g_DebugMode stays 0, so the debug flag from the same
  // file is not applied.
  desc.mScriptThreadMode = 2;
  EXPECT_EQ(ParseCompiledSettings(fixture::WriteCompiledSettings(desc)), 1);
  EXPECT_TRUE(Reported(901020));
  EXPECT_EQ(g_DebugMode, 0);
}

TEST(VariableSlots, VersionAndHighestVariable) {
  // The count is the highest variable plus one, so 2000 gives 2001 slots.
  ASSERT_EQ(ParseVariableSlots(fixture::WriteVariableSlots(2000, 0x12345678)), 0);
  EXPECT_EQ(g_VariableCount, 2001);
  EXPECT_EQ(g_VariableFileValue, 0x12345678u);

  struct Case {
    std::vector<uint8_t> mFile;
    uint32_t mCode;
  };
  std::vector<uint8_t> cut = fixture::WriteVariableSlots(10);
  cut.resize(15);
  // 479 and 481 in the third field are both refused with 105000. Highest variables of -1 and 65536
  // are out of range, and a file cut to 15 bytes is too short; both give 104010.
  const Case cases[] = {
      {fixture::WriteVariableSlots(2000, 0, 479), 105000},
      {fixture::WriteVariableSlots(2000, 0, 481), 105000},
      {fixture::WriteVariableSlots(-1), 104010},
      {fixture::WriteVariableSlots(65536), 104010},
      {cut, 104010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mCode);
    ResetEngineForTest();
    EXPECT_EQ(ParseVariableSlots(c.mFile), -1);
    EXPECT_TRUE(Reported(c.mCode));
    EXPECT_NE(g_Ending, 0);
  }
}

TEST(ScriptList, NamesByIndexAndValuesByPosition) {
  // Entries arrive out of order: names go to the slot their index gives, while values stay in file
  // position. So g_ScriptValues[0] is 30 from the first entry, index 2. g_Scripts gets one slot
  // per script, still null.
  ASSERT_EQ(ParseScriptList(fixture::WriteScriptList({{2, "c.txt", 30}, {0, "a.txt", 10}, {1, "dir\\b.txt", 20}})),
            0);
  EXPECT_EQ(g_ScriptCount, 3);
  ASSERT_EQ(g_Scripts.size(), 3u);
  EXPECT_EQ(g_Scripts[0], nullptr);
  EXPECT_EQ(g_ScriptFileNames[0], "a.txt");
  EXPECT_EQ(g_ScriptFileNames[1], "dir\\b.txt");
  EXPECT_EQ(g_ScriptFileNames[2], "c.txt");
  EXPECT_EQ(g_ScriptValues[0], 30);
  EXPECT_EQ(g_ScriptValues[2], 20);

  // An index used twice leaves a gap, which reads as an empty name.
  ResetEngineForTest();
  // Index 0 written twice: the later name wins and slot 1 is never filled.
  ASSERT_EQ(ParseScriptList(fixture::WriteScriptList({{0, "a.txt", 1}, {0, "b.txt", 2}})), 0);
  EXPECT_EQ(g_ScriptFileNames[0], "b.txt");
  EXPECT_EQ(g_ScriptFileNames[1], "");
}

TEST(ScriptList, RefusesBadEntries) {
  struct Case {
    const char* mWhat;
    std::vector<uint8_t> mFile;
    uint32_t mCode;
  };
  std::vector<uint8_t> longName = fixture::WriteScriptList({{0, "a.txt", 1}});
  // The length word at offset 16 is raised to 1000, far more than the file holds.
  StoreU32(longName.data() + 16, 1000);
  // With two entries, index 2 equals the count and is refused with 901030, as is -1. Truncation
  // and counts that outrun the data give 104010.
  const Case cases[] = {
      {"index equal to the count", fixture::WriteScriptList({{0, "a", 0}, {2, "b", 0}}), 901030},
      {"negative index", fixture::WriteScriptList({{-1, "a", 0}}), 901030},
      {"name past the end", longName, 104010},
      {"more entries counted than present", fixture::WriteScriptList({{0, "a", 0}}, 2), 104010},
      {"negative count", fixture::WriteScriptList({}, -1), 104010},
      {"short header", std::vector<uint8_t>(11, 0), 104010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    ResetEngineForTest();
    EXPECT_EQ(ParseScriptList(c.mFile), -1);
    EXPECT_TRUE(Reported(c.mCode));
    EXPECT_NE(g_Ending, 0);
  }
}

TEST(LabelFile, RefusesBadFiles) {
  // OrderLabels arranges the labels before writing; this untouched file must parse, so the cases
  // below fail only by their edits.
  const std::vector<uint8_t> good = fixture::WriteLabels(fixture::OrderLabels({{"a", 1, 0}, {"bb", 2, 0}}));
  ASSERT_EQ(ParseLabels(good), 0);
  EXPECT_EQ(g_LabelCount, 2);

  std::vector<uint8_t> cut = good;
  cut.pop_back();
  std::vector<uint8_t> counted = good;
  // The count word at offset 8 claims three labels while two are present.
  StoreU32(counted.data() + 8, 3);
  // A label whose fourth value is 64 is refused.
  std::vector<uint8_t> deep = fixture::WriteLabels({{"a", 1, 0, 64, 0}});
  std::vector<uint8_t> negative = good;
  StoreU32(negative.data() + 8, 0xFFFFFFFF);
  // Each broken file, including 1035 zero bytes, is refused with 104010.
  for (const auto& file : {cut, counted, deep, negative, std::vector<uint8_t>(1035, 0)}) {
    ResetEngineForTest();
    EXPECT_EQ(ParseLabels(file), -1);
    EXPECT_TRUE(Reported(104010));
  }
}

TEST(LabelFile, BucketZeroStartsAtZero) {
  std::vector<uint8_t> file = fixture::WriteLabels(fixture::OrderLabels({{"a", 1, 0}}));
  // The word at offset 12 is set to 7, yet bucket 0 still starts at 0, so the parser does not take
  // that word.
  StoreU32(file.data() + 12, 7);
  ASSERT_EQ(ParseLabels(file), 0);
  EXPECT_EQ(g_LabelBuckets[0], 0);
}

TEST(VariableTable, RefusesMalformedDeclarations) {
  // Types 0 and 4 are refused, as are nine dimensions, a cut string value, an inflated count and a
  // 9-byte file.
  auto withType = [](uint8_t type) {
    fixture::VarDecl d = fixture::IntDecl(1000, 1);
    d.mType = type;
    return fixture::WriteVariableTable({d});
  };
  fixture::VarDecl nine = fixture::IntDecl(1000, 1);
  nine.mDimensions.assign(9, 1);
  std::vector<uint8_t> cutString = fixture::WriteVariableTable({fixture::StringDecl(1000, fixture::TextExpr("abc"))});
  cutString.pop_back();
  std::vector<uint8_t> overcounted = fixture::WriteVariableTable({fixture::IntDecl(1000, 1)});
  // The 16-bit count at offset 8 claims two declarations where one is written.
  StoreU16(overcounted.data() + 8, 2);
  for (const auto& file : {withType(0), withType(4), fixture::WriteVariableTable({nine}), cutString, overcounted,
                           std::vector<uint8_t>(9, 0)}) {
    ResetEngineForTest();
    EXPECT_EQ(ParseVariableTable(file), -1);
    EXPECT_TRUE(Reported(104010));
  }
  ResetEngineForTest();
  // A table with no declarations is accepted and leaves the count at 0.
  EXPECT_EQ(ParseVariableTable(fixture::WriteVariableTable({})), 0);
  EXPECT_EQ(g_VariableDeclCount, 0u);
}

// StartScripts over a game folder of loose files.
struct Start : ::testing::Test {
  test::TempDir dir;
  fixture::GameBuilder game;
  void SetUp() override {
    // The expression evaluator and object trees must exist before StartScripts runs. Script 1
    // holds a command, SYSTEM_START and a second command, so the label sits at command index 1.
    InitExpressionEvaluator();
    CreateObjectTrees();
    PlatformSetGameFolder(dir.Str());
    auto& s = game.Script(1);
    s.Command(CMD_NOOP_9);
    s.Label("SYSTEM_START", 2, 1);
    s.Command(CMD_NOOP_43);
  }
  void TearDown() override {
    DestroyObjectTrees();
    PlatformSetGameFolder("");
  }
  int32_t Run() {
    // Files are written on each run and cached folder listings are dropped, so the search sees
    // what was just written.
    game.WriteLoose(dir.Path());
    PlatformForgetFolderListings();
    return StartScripts();
  }
  TaskContext* System() {
    // Returns the SYSTEM leaf's task, or null when the start made none.
    NamedNode* node = FindNodeByPath(g_TaskTreeRoot, "SYSTEM", FIND_LEAF);
    return node ? static_cast<TaskContext*>(node->mPayload) : nullptr;
  }
};

TEST_F(Start, PointsTheSystemTaskAtItsLabel) {
  game.Script(0).Command(CMD_NOOP_9);
  game.Declare(fixture::IntDecl(1000, 42));
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(GetErrorReportLog().empty());
  TaskContext* task = System();
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->mScriptIndex, 1);
  // The label's two values become the if depth 2 and loop depth 1, and frames exist at exactly
  // those depths.
  EXPECT_EQ(task->mProgramCounter, 1);
  EXPECT_EQ(task->mIfDepth, 2);
  EXPECT_EQ(task->mLoopDepth, 1);
  EXPECT_NE(task->mIfFrames[2], nullptr);
  EXPECT_NE(task->mLoopFrames[1], nullptr);
  EXPECT_EQ(task->mCommandCount, 2);
  // The task points at the script's own handler array and line table, checked by pointer equality.
  EXPECT_EQ(task->mHandlerArrays[1], g_Scripts[1]->mHandlerArrays[1]);
  EXPECT_EQ(task->mLineNumbers, g_Scripts[1]->mLineNumbers);
  EXPECT_EQ(g_Scripts[0], nullptr);  // loaded only when a task needs it
  // Declarations from the variable table are applied during the start, so variable 1000 holds 42.
  EXPECT_EQ(GetIntElement(1000, 0), 42);
  EXPECT_EQ(g_ScriptCount, 2);
  EXPECT_EQ(g_ScriptFileNames[1], "script1.txt");
}

TEST_F(Start, MissingStartLabelFails) {
  // Replacing script 1 drops SYSTEM_START; the start then fails and sets g_Ending.
  game.Script(1) = fixture::ScriptBuilder(1);
  game.Script(1).Command(CMD_NOOP_9);
  EXPECT_NE(Run(), 0);
  EXPECT_NE(g_Ending, 0);
}

TEST_F(Start, MissingStartScriptFails) {
  // Without script 1 the SYSTEM task is still made, but with no commands, and 104060 is logged.
  game.OmitFile(fixture::ScriptFileName(1));
  EXPECT_NE(Run(), 0);
  EXPECT_TRUE(Reported(104060));
  TaskContext* task = System();
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->mCommandCount, 0);
}

TEST_F(Start, StopsAtTheFirstBadFile) {
  // A bad slots file stops the start before the script list is read, so g_ScriptCount stays 0.
  game.SetFile(fixture::VARIABLE_SLOTS_NAME, fixture::WriteVariableSlots(1999, 0, 479));
  EXPECT_NE(Run(), 0);
  EXPECT_TRUE(Reported(105000));
  EXPECT_EQ(g_ScriptCount, 0);  // the script list was not read
}

TEST_F(Start, MissingFileIsReportedByName) {
  game.OmitFile(fixture::LABELS_NAME);
  EXPECT_NE(Run(), 0);
  ASSERT_FALSE(GetErrorReportLog().empty());
  EXPECT_EQ(GetErrorReportLog().back().mCode, 104060u);
  // The last report names the missing file by its backslash path.
  EXPECT_NE(GetErrorReportLog().back().mText.find("ovbin\\ovl.obn"), std::string::npos);
}

}  // namespace
}  // namespace orv
