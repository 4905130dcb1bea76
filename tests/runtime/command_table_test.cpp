/*
 * Checks the loading of the command definition file into the global command tables, and the
 * running of compiled scripts by the task runner. LoadDefs serialises a definitions object and
 * loads the resulting image; the table tests then read the command, argument, key-code and errno
 * tables. The ScriptRun fixture loads definitions, builds script 0, attaches a task to a named
 * node and runs it one pass at a time. Two unbound command slots are bound to recording handlers,
 * so s_ran shows which commands ran. PausedWindow adds an inactive main window, a fake clock and a
 * scripted message pump.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "fixture/commands.h"
#include "fixture/script.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/script.h"
#include "runtime/script_key.h"
#include "runtime/task.h"
#include "runtime/tree.h"
#include "shell/frame.h"
#include "shell/window.h"

namespace orv {
namespace {

using fixture::CommandDefsFile;
using fixture::DefaultCommandDefs;
using fixture::WriteCommandDefs;

// Returns the loader's result: 0 when the image was taken, -1 when it was refused.
int32_t LoadDefs(const CommandDefsFile& defs) {
  std::vector<uint8_t> image = WriteCommandDefs(defs);
  return LoadCommandTableFromImage(image.data(), image.size());
}

// Command 17 gets ids 0, 1 and 3 but not 2, so the loader has to fill the gap. Reversed key codes
// make any entry copied to the wrong index show.
CommandDefsFile SampleDefs() {
  CommandDefsFile defs = DefaultCommandDefs();
  defs.SetArg(17, 0, "name", fixture::KIND_STRING, 0);
  defs.SetArg(17, 3, "raw", fixture::KIND_RAW, 28);
  defs.SetArg(17, 1, "\x88\xea", fixture::KIND_NUMBER, 13);  // a Shift-JIS name
  for (int k = 0; k < 256; ++k) defs.mKeyCodes[static_cast<size_t>(k)] = static_cast<uint8_t>(255 - k);
  return defs;
}

TEST(CommandTable, LoadsABuilderWrittenFileWithEveryTableIntact) {
  ASSERT_EQ(LoadDefs(SampleDefs()), 0);
  EXPECT_TRUE(GetErrorReportLog().empty());
  EXPECT_STREQ(g_CommandNames[0], "args_only_0");
  EXPECT_STREQ(g_CommandNames[93], "wait");
  EXPECT_STREQ(g_CommandNames[109], "unbound_109");
  EXPECT_EQ(g_CommandArgCount[93], 2);
  EXPECT_STREQ(g_ArgNames[93][0], "frames");
  EXPECT_STREQ(g_ArgNames[93][1], "milliseconds");
  EXPECT_EQ(g_ArgKinds[93][1], ARG_KIND_NUMBER);

  EXPECT_EQ(g_CommandArgCount[17], 4);
  EXPECT_STREQ(g_ArgNames[17][0], "name");
  EXPECT_STREQ(g_ArgNames[17][1], "\x88\xea");
  // The gap at id 2 is filled with the name "_2", and the count becomes 4, one past the highest id
  // given.
  EXPECT_STREQ(g_ArgNames[17][2], "_2");  // filler
  EXPECT_STREQ(g_ArgNames[17][3], "raw");
  EXPECT_EQ(g_ArgKinds[17][0], ARG_KIND_STRING);
  EXPECT_EQ(g_ArgKinds[17][1], ARG_KIND_NUMBER);
  EXPECT_EQ(g_ArgKinds[17][3], ARG_KIND_RAW);
  EXPECT_EQ(g_ArgChecks[17][1], 13);
  EXPECT_EQ(g_ArgChecks[17][3], 28);
  // Ids past a command's definitions read as undefined, never past the table.
  EXPECT_EQ(g_ArgKinds[17][4], ARG_KIND_UNDEFINED);
  EXPECT_EQ(g_ArgKinds[93][99], ARG_KIND_UNDEFINED);
  EXPECT_EQ(g_ArgChecks[93][99], 0);
  EXPECT_STREQ(g_ArgNames[93][99], "");
  // Commands 15 and 84 have long argument lists, and their last names are read back to show that
  // none was cut off.
  EXPECT_EQ(g_CommandArgCount[15], 100);
  EXPECT_STREQ(g_ArgNames[15][99], "switch98");
  EXPECT_EQ(g_CommandArgCount[84], 38);
  EXPECT_STREQ(g_ArgNames[84][34], "label");

  for (int k = 0; k < 256; ++k) EXPECT_EQ(g_ScriptKeyCodes[k], 255 - k);
  EXPECT_STREQ(g_ErrnoTexts[0], "No error");
  EXPECT_STREQ(g_ErrnoTexts[36], "Resource deadlock avoided");
  // Host errno values are mapped to the table's numbering.
  EXPECT_STREQ(ErrnoText(ENOENT), "No such file or directory");
  EXPECT_STREQ(ErrnoText(EACCES), "Permission denied");
  EXPECT_STREQ(ErrnoText(EDEADLK), "Resource deadlock avoided");
  EXPECT_STREQ(ErrnoText(ENAMETOOLONG), "Unknown error");
  EXPECT_STREQ(ErrnoText(-5), "Unknown error");
}

TEST(CommandTable, RefusesEveryTruncationAndLyingCountsAndKeepsTheTablesItHad) {
  ASSERT_EQ(LoadDefs(SampleDefs()), 0);
  const std::vector<uint8_t> image = WriteCommandDefs(DefaultCommandDefs());
  // Every proper prefix of a valid image must be refused with exactly one report of 104010 with
  // mEnd set.
  for (size_t size = 0; size < image.size(); ++size) {
    // A copy of exactly this size, so a read past it is a heap overflow.
    std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<ptrdiff_t>(size));
    ClearErrorReportLog();
    ASSERT_EQ(LoadCommandTableFromImage(cut.data(), cut.size()), -1) << size;
    ASSERT_EQ(GetErrorReportLog().size(), 1u);
    EXPECT_EQ(GetErrorReportLog()[0].mCode, 104010u);
    EXPECT_EQ(GetErrorReportLog()[0].mEnd, 1);
  }
  // A count of 111 is already refused, as are counts up to 0xFFFFFFFF that would overflow a size
  // computed from them.
  for (int64_t count : {111LL, 5000LL, 0x7FFFFFFFLL, 0xFFFFFFFFLL}) {
    CommandDefsFile defs = DefaultCommandDefs();
    defs.mCountOverride = count;
    EXPECT_EQ(LoadDefs(defs), -1) << count;
  }
  EXPECT_EQ(LoadCommandTableFromImage(nullptr, 0), -1);
  // The earlier tables are still in place.
  EXPECT_EQ(g_ScriptKeyCodes[0], 255);
  EXPECT_EQ(g_ArgKinds[17][3], ARG_KIND_RAW);
}

TEST(CommandTable, PadsAShortFileTo110CommandsAndIgnoresDefinitionsPastThem) {
  // Commands past the 50 in the file come out empty, with no arguments, while the errno texts are
  // still present.
  CommandDefsFile shortDefs = DefaultCommandDefs();
  shortDefs.mCommands.resize(50);
  ASSERT_EQ(LoadDefs(shortDefs), 0);
  EXPECT_STREQ(g_CommandNames[49], "loop_continue");
  EXPECT_STREQ(g_CommandNames[93], "");
  EXPECT_EQ(g_CommandArgCount[93], 0);
  EXPECT_EQ(g_ArgKinds[93][0], ARG_KIND_UNDEFINED);
  EXPECT_STREQ(g_ErrnoTexts[2], "No such file or directory");

  CommandDefsFile longDefs = DefaultCommandDefs();
  // Command 115 makes the file 116 commands long; those past 109 are ignored, while the key codes
  // are still read.
  longDefs.SetArg(115, 2, "extra", fixture::KIND_STRING, 0);
  ASSERT_EQ(longDefs.mCommands.size(), 116u);
  longDefs.mKeyCodes[128] = 77;
  ASSERT_EQ(LoadDefs(longDefs), 0);
  EXPECT_STREQ(g_CommandNames[109], "unbound_109");
  EXPECT_EQ(g_ScriptKeyCodes[128], 77);
  EXPECT_STREQ(g_ErrnoTexts[36], "Resource deadlock avoided");
}

// Used only to compare handler addresses; its result is never checked.
int32_t Recorded() { return 0; }

TEST(CommandTable, BindingsSurviveLoadsAndUnboundSlotsReport) {
  EXPECT_EQ(g_CommandHandlers[CMD_UNBOUND_17], &CmdUnbound);
  EXPECT_EQ(g_CommandHandlers[CMD_NOOP_9], &CmdNothing);
  EXPECT_EQ(g_CommandHandlers[CMD_WAIT], &CmdWait);
  EXPECT_EQ(g_CommandHandlers[CMD_SET_MISSING_CHECKS], &CmdSetMissingChecks);
  EXPECT_EQ(g_CommandHandlers[CMD_ARGS_ONLY_90], &CmdArgsOnly90);
  EXPECT_EQ(g_CommandHandlers[CMD_LAYER_SET], &CmdUnbound);
  // A binding made before the load is still in place after it.
  BindCommandHandler(CMD_LAYER_SET, &Recorded);
  BindCommandHandler(200, &Recorded);  // outside the table: ignored
  ASSERT_EQ(LoadDefs(DefaultCommandDefs()), 0);
  EXPECT_EQ(g_CommandHandlers[CMD_LAYER_SET], &Recorded);
  // Binding null restores CmdUnbound, not an empty slot.
  BindCommandHandler(CMD_LAYER_SET, nullptr);
  EXPECT_EQ(g_CommandHandlers[CMD_LAYER_SET], &CmdUnbound);
  for (int c : {0, 7, 16, 58, 59, 60, 65, 77, 90}) EXPECT_NE(g_CommandHandlers[c], &CmdUnbound) << c;
  for (int c : {9, 43, 66, 69, 71, 72, 73}) EXPECT_EQ(g_CommandHandlers[c], &CmdNothing) << c;
  for (int c : {17, 18, 19, 20, 30, 31, 32, 33, 51, 74, 102, 103, 104, 106, 107, 108, 109}) {
    EXPECT_EQ(g_CommandHandlers[c], &CmdUnbound) << c;
  }
  // CmdNothing adds nothing to the log, so the single entry comes from CmdUnbound: code 900050,
  // ending set, no script location.
  EXPECT_EQ(CmdNothing(), 0);
  EXPECT_EQ(CmdUnbound(), -1);
  ASSERT_EQ(GetErrorReportLog().size(), 1u);
  EXPECT_EQ(GetErrorReportLog()[0].mCode, 900050u);
  EXPECT_EQ(GetErrorReportLog()[0].mEnd, 1);
  EXPECT_FALSE(GetErrorReportLog()[0].mLocated);
  EXPECT_EQ(g_Ending, 1);
}

TEST(CommandTable, SwitchesStartOn) {
  for (int c = 0; c < 128; ++c) EXPECT_EQ(g_CommandSwitches[c], 1) << c;
}

// ---------------------------------------------------------------------------
// Commands run by the task runner from compiled scripts.

std::vector<int32_t> s_ran;  // commands that reached the recording handler
// Records which command reached it and returns 0, so the task goes on to its next command in the
// same pass.
int32_t Mark() {
  s_ran.push_back(g_CurrentCommand);
  return 0;
}
// Returns -1, which ends the task's pass; the next pass resumes at the following command, as the
// wait test shows.
int32_t MarkAndStop() {
  s_ran.push_back(g_CurrentCommand);
  return -1;
}
// Two slots that have no handler of their own, bound to the recorders in SetUp.
constexpr uint8_t CMD_MARK = CMD_UNBOUND_102;
constexpr uint8_t CMD_MARK_STOP = CMD_UNBOUND_103;

// An integer literal token of the expression data.
std::vector<uint8_t> Int(int64_t v) {
  // Token layout: 'L', length 8, a zero, then the value in eight little-endian bytes, so Int(2) is
  // 'L',8,0,2,0,0,0,0,0,0,0.
  std::vector<uint8_t> t = {'L', 8, 0};
  for (int i = 0; i < 8; ++i) t.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
  return t;
}
fixture::ArgDesc Arg(uint8_t id, int64_t v) { return fixture::ExprArg(id, Int(v)); }

struct ScriptRun : ::testing::Test {
  NamedNode root;
  NamedNode* node = nullptr;
  TaskContext* task = nullptr;
  void SetUp() override {
    s_ran.clear();
    // Stores SCRIPT_KEY_SOURCE in g_ScriptKey with its most significant byte first.
    for (int i = 0; i < 4; ++i) g_ScriptKey[i] = static_cast<uint8_t>(SCRIPT_KEY_SOURCE >> (24 - 8 * i));
    BindCommandHandler(CMD_MARK, &Mark);
    BindCommandHandler(CMD_MARK_STOP, &MarkAndStop);
  }
  void TearDown() override {
    // The node exists only if Start ran, and it is unlinked from the tree before the task and the
    // node are freed.
    if (node) {
      UnlinkNode(node);
      FreeTaskContext(task);
      FreeNamedNode(node);
    }
  }
  // Loads the script as script 0 and starts a task at its first command.
  void Start(const fixture::ScriptBuilder& builder, const CommandDefsFile& defs = DefaultCommandDefs()) {
    ASSERT_EQ(LoadDefs(defs), 0);
    ScriptRecord* record = BuildScriptRecord(builder.Build(), "ovbin\\ovt00000.obn");
    ASSERT_NE(record, nullptr);
    g_Scripts.assign(1, record);
    node = CreateNamedNode(&root, "t", 1, 0);
    task = CreateTaskContext(node);
    // The task begins at command 0 of script 0.
    ASSERT_TRUE(SwitchTaskScript(task, 0));
  }
  void Pass() {
    // One pass is one frame: the tick advances, then every task under root runs.
    ++g_TaskTick;
    RunTaskTree(&root);
  }
};

TEST_F(ScriptRun, UnboundCommandReportsAndRequestsTheEnd) {
  fixture::ScriptBuilder b;
  b.Command(CMD_MARK);
  b.Command(CMD_UNBOUND_17);
  b.Command(CMD_MARK);
  Start(b);
  Pass();
  EXPECT_EQ(s_ran, (std::vector<int32_t>{0}));
  ASSERT_EQ(GetErrorReportLog().size(), 1u);
  EXPECT_EQ(GetErrorReportLog()[0].mCode, 900050u);
  EXPECT_EQ(g_Ending, 1);
  // The unbound command at 1 ended the pass, and the counter already points past it; the Mark at 2
  // never ran.
  EXPECT_EQ(task->mProgramCounter, 2);
}

TEST_F(ScriptRun, WaitHoldsForFramesAndMilliseconds) {
  // The clock starts 0x100 ms before it wraps, so the 0x180 ms wait ends at 0x80 after the wrap.
  PlatformUseFakeClock(true, 0xFFFFFF00u);
  fixture::ScriptBuilder b;
  b.Command(CMD_WAIT, {Arg(0, 2)});                // 0: two frames
  b.Command(CMD_MARK_STOP);                        // 1
  b.Command(CMD_WAIT, {Arg(1, 0x180)});            // 2: past the clock's wrap
  b.Command(CMD_MARK_STOP);                        // 3
  b.Command(CMD_WAIT, {Arg(0, 0), Arg(1, 0)});     // 4: no wait
  b.Command(CMD_WAIT, {});                         // 5: no wait
  b.Command(CMD_WAIT, {Arg(0, 0x100000001LL)});    // 6: low 32 bits: one frame
  b.Command(CMD_MARK_STOP);                        // 7
  Start(b);
  // Two frames: the first and second passes wait, and the third runs the Mark at 1.
  Pass();
  EXPECT_TRUE(s_ran.empty());
  Pass();
  EXPECT_TRUE(s_ran.empty());
  Pass();
  EXPECT_EQ(s_ran, (std::vector<int32_t>{1}));
  Pass();  // asks for 0x180 ms
  // 0x17F ms is one short of the wait, so the next pass still holds.
  PlatformAdvanceFakeClock(0x17F);
  Pass();
  EXPECT_EQ(s_ran.size(), 1u);
  PlatformAdvanceFakeClock(1);
  Pass();
  EXPECT_EQ(s_ran, (std::vector<int32_t>{1, 3}));
  // Only the low 32 bits of 0x100000001 are used: one frame.
  Pass();  // 4 and 5 go on; 6 waits one frame
  EXPECT_EQ(s_ran.size(), 2u);
  EXPECT_EQ(task->mProgramCounter, 7);
  Pass();
  EXPECT_EQ(s_ran, (std::vector<int32_t>{1, 3, 7}));
  EXPECT_TRUE(GetErrorReportLog().empty());
}

TEST_F(ScriptRun, NothingSkipsItsArgumentsWhileArgumentOnlyCommandsCheckThem) {
  CommandDefsFile defs = DefaultCommandDefs();
  defs.SetArg(CMD_NOOP_9, 0, "count", fixture::KIND_NUMBER, 13);   // 1 to 256
  defs.SetArg(CMD_ARGS_ONLY_0, 0, "count", fixture::KIND_NUMBER, 13);
  fixture::ScriptBuilder b;
  // CmdNothing skips its arguments, so check 13 never sees this 0. Command 4's 0 fails the check,
  // reports 101000, ends the pass and leaves the counter at 5.
  b.Command(CMD_NOOP_9, {Arg(0, 0)});
  b.Command(CMD_MARK);
  b.Command(CMD_ARGS_ONLY_0, {Arg(0, 5)});
  b.Command(CMD_MARK);
  b.Command(CMD_ARGS_ONLY_0, {Arg(0, 0)});
  b.Command(CMD_MARK);
  Start(b, defs);
  Pass();
  EXPECT_EQ(s_ran, (std::vector<int32_t>{1, 3}));
  ASSERT_EQ(GetErrorReportLog().size(), 1u);
  EXPECT_EQ(GetErrorReportLog()[0].mCode, 101000u);
  EXPECT_EQ(task->mProgramCounter, 5);
}

TEST_F(ScriptRun, SetMissingChecksChangesTheSwitchesItIsGiven) {
  fixture::ScriptBuilder b;
  // Argument id n sets switch n-1 to the low byte of its value: id 99 with 0x1234 sets switch 98
  // to 0x34. Switches whose ids are not given keep their value.
  b.Command(CMD_SET_MISSING_CHECKS, {Arg(2, 0), Arg(99, 0x1234)});
  b.Command(CMD_MARK_STOP);
  b.Command(CMD_SET_MISSING_CHECKS, {Arg(2, 1)});
  b.Command(CMD_MARK_STOP);
  Start(b);
  Pass();
  EXPECT_EQ(g_CommandSwitches[1], 0);
  EXPECT_EQ(g_CommandSwitches[98], 0x34);
  EXPECT_EQ(g_CommandSwitches[2], 1);
  EXPECT_EQ(g_CommandSwitches[99], 1);
  Pass();
  EXPECT_EQ(g_CommandSwitches[1], 1);
  EXPECT_EQ(g_CommandSwitches[98], 0x34);
}

// While the main window is inactive and running-while-inactive is off, a
// task's command waits, polling the window's messages every 10 ms.
struct PausedWindow : ScriptRun {
  WindowRecord window;
  int polls = 0;
  void SetUp() override {
    ScriptRun::SetUp();
    // The fake clock starts at 1000, so each 10 ms poll shows as an exact step of PlatformMillis.
    PlatformUseFakeClock(true, 1000);
    window.mActive = 0;
    g_WindowRecords[0] = &window;
    g_RunWhenInactive = 0;
    // The window is inactive and running while inactive is off, so this turns the pause on.
    UpdatePauseState();
    ASSERT_EQ(g_InactivePaused, 1);
  }
  void TearDown() override {
    // The global must not point at the window once the fixture is destroyed.
    g_WindowRecords[0] = nullptr;
    ScriptRun::TearDown();
  }
};

TEST_F(PausedWindow, ACommandWaitsUntilTheWindowIsActiveAgain) {
  fixture::ScriptBuilder b;
  b.Command(CMD_MARK);
  b.Command(CMD_MARK_STOP);
  Start(b);
  PlatformSetPumpOverride([this] {
    // The third poll activates the window, and one more poll (the fourth) comes before the command
    // runs. Four polls 10 ms apart take the clock from 1000 to 1040.
    if (++polls == 3) window.mActive = 1;  // the activation arrives as a message
    return true;
  });
  Pass();
  EXPECT_EQ(s_ran, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(polls, 4);
  EXPECT_EQ(PlatformMillis(), 1040u);
  EXPECT_EQ(g_InactivePaused, 0);
}

TEST_F(PausedWindow, AQuitArrivingMeanwhileSkipsTheCommand) {
  fixture::ScriptBuilder b;
  b.Command(CMD_MARK);
  b.Command(CMD_MARK);
  Start(b);
  // The second poll returns false, as a quit does. Running stops, the command is skipped with the
  // counter past it, and the handler result reads 1.
  PlatformSetPumpOverride([this] { return ++polls < 2; });
  Pass();
  EXPECT_TRUE(s_ran.empty());
  EXPECT_EQ(g_Running, 0);
  EXPECT_EQ(task->mProgramCounter, 1);  // the command was skipped
  EXPECT_EQ(g_LastHandlerResult, 1);
}

}  // namespace
}  // namespace orv
