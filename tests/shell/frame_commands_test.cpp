/*
 * Checks the frame-rate and system-settings script commands by compiling a one-command script,
 * running it through the real argument evaluation, and then reading the globals the command
 * changed. A second fixture runs whole frames over a task tree with one task, to check extra task
 * passes and end requests. Each Run reloads the command definitions and rebinds the handlers, so a
 * test can change argument kinds in mDefs before it calls Run. The fake clock starts at 1,000,000
 * ms and every script timer starts at that time, so each timer reading is an exact sum of
 * fake-clock advances.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/engine_state.h"
#include "fixture/commands.h"
#include "fixture/expr.h"
#include "fixture/script.h"
#include "platform/clock.h"
#include "runtime/command_table.h"
#include "runtime/interp_harness.h"
#include "runtime/task.h"
#include "runtime/tree.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/window.h"

namespace orv {
namespace {

using fixture::ExprArg;
using fixture::IntExpr;

// Commands 29 and 82 run from a compiled script through the real argument
// evaluation.
class FrameCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformUseFakeClock(true, 1'000'000);
    mDefs = fixture::DefaultCommandDefs();
    mDefs.SetArg(CMD_FRAME_RATE, 0, "rate");
    mDefs.SetArg(CMD_FRAME_RATE, 1, "skip");
    // These are the eight system-settings arguments in index order, and the tests address them by
    // that index: 0 and 1 are the two flags, 2 and 3 the game size, and 4 to 7 timers 0 to 3.
    const char* names[] = {"screensaver", "inactive", "width", "height", "timer0", "timer1", "timer2", "timer3"};
    for (int id = 0; id < 8; ++id) mDefs.SetArg(CMD_SYSTEM_SETTINGS, id, names[id]);
    mMain.mActive = 1;
    mMain.mGameWidth = 640;
    mMain.mGameHeight = 480;
    // The main window record starts active because the run-when-inactive setting only takes while
    // it is active. TearDown clears slot 0 only if that slot still points here.
    g_WindowRecords[0] = &mMain;
    // With every timer started at the current fake time, ReadScriptTimer(k) returns exactly the
    // milliseconds the test has advanced.
    for (uint32_t& t : g_Timers.mStartTime) t = PlatformMillis();
  }
  void TearDown() override {
    if (g_WindowRecords[0] == &mMain) g_WindowRecords[0] = nullptr;
  }

  // Returns -100 when the script fails to load, so a load failure can't be mistaken for the
  // command's own result (0 on success, -1 when an argument fails).
  int32_t Run(uint8_t command, std::vector<fixture::ArgDesc> args) {
    // mDefs is loaded again on every call, so an argument kind that a test changes after SetUp
    // applies to the next Run.
    test::LoadCommandDefs(mDefs);
    BindFrameCommands();
    fixture::ScriptBuilder script;
    script.Command(command, std::move(args));
    // Each run gets a new task, so no program counter or task state carries over from the previous
    // command.
    mTask = std::make_unique<test::ScriptTask>();
    if (!mTask->Load(script)) return -100;
    return mTask->Run(0);
  }

  fixture::CommandDefsFile mDefs;
  std::unique_ptr<test::ScriptTask> mTask;
  WindowRecord mMain;
};

TEST_F(FrameCommandTest, FrameRateChangesOnlyWhatIsGiven) {
  ASSERT_EQ(Run(CMD_FRAME_RATE, {ExprArg(0, IntExpr(30))}), 0);
  EXPECT_EQ(g_FramePacing.mFrameRate, 30);
  EXPECT_EQ(g_FramePacing.mSkipFlag, 1);
  // Giving only the skip argument leaves the rate at 30, which shows that arguments left out do
  // not reset their setting.
  ASSERT_EQ(Run(CMD_FRAME_RATE, {ExprArg(1, IntExpr(0))}), 0);
  EXPECT_EQ(g_FramePacing.mFrameRate, 30);
  EXPECT_EQ(g_FramePacing.mSkipFlag, 0);
  // Both are 32-bit settings: the low half of a script number counts.
  ASSERT_EQ(Run(CMD_FRAME_RATE, {ExprArg(0, IntExpr((int64_t{1} << 32) + 24)), ExprArg(1, IntExpr(-2))}), 0);
  // (1 << 32) + 24 keeps 24 in its low 32 bits. -2 passes through unchanged.
  EXPECT_EQ(g_FramePacing.mFrameRate, 24);
  EXPECT_EQ(g_FramePacing.mSkipFlag, -2);
  // A rate of 0 is stored as given. PaceFrame then returns false, meaning the next frame is not
  // skipped.
  ASSERT_EQ(Run(CMD_FRAME_RATE, {ExprArg(0, IntExpr(0))}), 0);
  EXPECT_EQ(g_FramePacing.mFrameRate, 0);
  EXPECT_FALSE(PaceFrame());  // paced, not divided by zero
}

TEST_F(FrameCommandTest, StoppedTimerFallsBehindByTheTimeItWasStopped) {
  PlatformAdvanceFakeClock(1000);
  ASSERT_EQ(Run(CMD_SYSTEM_SETTINGS, {ExprArg(6, IntExpr(0))}), 0);
  EXPECT_EQ(g_Timers.mRunning[2], 0);
  PlatformAdvanceFakeClock(5000);
  // Timer 2 ran 1000 ms and was stopped before a further 5000 ms passed, so its reading stays
  // frozen at 1000.
  EXPECT_EQ(ReadScriptTimer(2), 1000u);
  // Values other than 0 and 1 (by their low byte) change nothing.
  ASSERT_EQ(Run(CMD_SYSTEM_SETTINGS, {ExprArg(6, IntExpr(2)), ExprArg(5, IntExpr(-1))}), 0);
  EXPECT_EQ(g_Timers.mRunning[2], 0);
  // -1 ends in the byte 0xFF, which is neither 0 nor 1, so timer 1 keeps running.
  EXPECT_EQ(g_Timers.mRunning[1], 1);
  // 0x101 ends in the byte 1, so timer 2 restarts and its stop time is cleared to 0.
  ASSERT_EQ(Run(CMD_SYSTEM_SETTINGS, {ExprArg(6, IntExpr(0x101))}), 0);
  EXPECT_EQ(g_Timers.mRunning[2], 1);
  EXPECT_EQ(g_Timers.mStopTime[2], 0u);
  PlatformAdvanceFakeClock(250);
  // The restarted timer leaves out its stopped span, giving 1000 + 250 = 1250. The timers that
  // never stopped read 1000 + 5000 + 250 = 6250.
  EXPECT_EQ(ReadScriptTimer(2), 1250u);
  for (int k : {0, 1, 3}) EXPECT_EQ(ReadScriptTimer(k), 6250u) << k;
  // Stopping a stopped timer keeps its first stop time.
  ASSERT_EQ(Run(CMD_SYSTEM_SETTINGS, {ExprArg(4, IntExpr(0x100))}), 0);
  // 0x100 ends in the byte 0, so it stops timer 0 at 6250. The second stop 100 ms later does not
  // move that reading.
  PlatformAdvanceFakeClock(100);
  ASSERT_EQ(Run(CMD_SYSTEM_SETTINGS, {ExprArg(4, IntExpr(0))}), 0);
  EXPECT_EQ(ReadScriptTimer(0), 6250u);
}

TEST_F(FrameCommandTest, ScreenSaverAndRunWhenInactive) {
  // 0x300, like 0, clears the screen-saver block.
  ASSERT_EQ(Run(CMD_SYSTEM_SETTINGS, {ExprArg(0, IntExpr(0x300)), ExprArg(1, IntExpr(0))}), 0);
  EXPECT_EQ(g_BlockScreenSaver, 0);
  EXPECT_EQ(g_RunWhenInactive, 0);
  mMain.mActive = 0;
  ASSERT_EQ(Run(CMD_SYSTEM_SETTINGS, {ExprArg(1, IntExpr(1))}), 0);
  EXPECT_EQ(g_RunWhenInactive, 0);  // only while the main window is active
  mMain.mActive = 1;
  ASSERT_EQ(Run(CMD_SYSTEM_SETTINGS, {ExprArg(1, IntExpr(1))}), 0);
  EXPECT_EQ(g_RunWhenInactive, 1);
}

TEST_F(FrameCommandTest, GameSizeInWindowedModeGrowsTheScreenBuffer) {
  // The test starts from an allocated 640 x 480 window and buffer, so the resize has an existing
  // buffer to replace.
  g_ScreenGeometry.mWindowWidth = g_ScreenGeometry.mBufferWidth = 640;
  g_ScreenGeometry.mWindowHeight = g_ScreenGeometry.mBufferHeight = 480;
  ReallocScreenBuffer();
  ASSERT_NE(g_ScreenGeometry.mBuffer, nullptr);

  ASSERT_EQ(Run(CMD_SYSTEM_SETTINGS, {ExprArg(2, IntExpr(1280)), ExprArg(3, IntExpr(720))}), 0);
  EXPECT_EQ(mMain.mGameWidth, 1280);
  EXPECT_EQ(mMain.mGameHeight, 720);
  EXPECT_EQ(g_ScreenGeometry.mGameWidth, 1280);
  EXPECT_EQ(g_ScreenGeometry.mWindowHeight, 720);
  EXPECT_EQ(g_ScreenGeometry.mBufferWidth, 1280);
  EXPECT_EQ(g_ScreenGeometry.mBufferHeight, 720);
  ASSERT_NE(g_ScreenGeometry.mBuffer, nullptr);
  // The buffer must hold 1280 pixels of 4 bytes for 721 rows, plus 4 bytes: one row and four bytes
  // beyond the 720-row picture.
  EXPECT_GE(g_ScreenGeometry.mBufferBytes, size_t{1280} * 4 * 721 + 4);

  // Missing, zero or negative sizes change nothing.
  const std::vector<std::vector<fixture::ArgDesc>> refused = {
      {ExprArg(2, IntExpr(800))},
      {ExprArg(2, IntExpr(0)), ExprArg(3, IntExpr(600))},
      {ExprArg(2, IntExpr(800)), ExprArg(3, IntExpr(-600))},
      {ExprArg(2, IntExpr(int64_t{1} << 33)), ExprArg(3, IntExpr(600))},
  };
  // The last refused case has a width of 2^33, whose low 32 bits are 0, so it is refused like a
  // zero width. Every refused run still returns 0.
  for (const auto& args : refused) {
    ASSERT_EQ(Run(CMD_SYSTEM_SETTINGS, args), 0);
    EXPECT_EQ(mMain.mGameWidth, 1280);
    EXPECT_EQ(g_ScreenGeometry.mBufferHeight, 720);
  }
}

TEST_F(FrameCommandTest, GameSizeInFullScreenKeepsTheWindowSize) {
  // In full screen the game size changes while the 1920 x 1080 window size stays as it was.
  g_DisplayMode.mFullScreen = 1;
  g_ScreenGeometry.mWindowWidth = 1920;
  g_ScreenGeometry.mWindowHeight = 1080;
  ASSERT_EQ(Run(CMD_SYSTEM_SETTINGS, {ExprArg(2, IntExpr(800)), ExprArg(3, IntExpr(600))}), 0);
  EXPECT_EQ(g_ScreenGeometry.mGameWidth, 800);
  EXPECT_EQ(mMain.mGameHeight, 600);
  EXPECT_EQ(g_ScreenGeometry.mWindowWidth, 1920);
  EXPECT_EQ(g_ScreenGeometry.mWindowHeight, 1080);
  EXPECT_EQ(mMain.mBitmapHeader.mWidth, 1);  // painted black through a 1 x 1 picture
}

TEST_F(FrameCommandTest, FailedArgumentsChangeNothing) {
  // A range check on the last argument fails after the others evaluated.
  mDefs.SetArg(CMD_SYSTEM_SETTINGS, 7, "timer3", fixture::KIND_NUMBER, 2);
  mDefs.SetArg(CMD_FRAME_RATE, 1, "skip", fixture::KIND_NUMBER, 2);
  // Arguments 0 and 4 evaluate without error, yet the command returns -1 and applies neither: the
  // screen-saver block stays 1 and timer 0 keeps running.
  EXPECT_EQ(Run(CMD_SYSTEM_SETTINGS, {ExprArg(0, IntExpr(0)), ExprArg(4, IntExpr(0)), ExprArg(7, IntExpr(0))}), -1);
  EXPECT_EQ(g_BlockScreenSaver, 1);
  EXPECT_EQ(g_Timers.mRunning[0], 1);
  EXPECT_EQ(Run(CMD_FRAME_RATE, {ExprArg(0, IntExpr(30)), ExprArg(1, IntExpr(0))}), -1);
  // The rate keeps its earlier value of 60, even though rate 30 was evaluated before skip failed.
  EXPECT_EQ(g_FramePacing.mFrameRate, 60);
  EXPECT_FALSE(GetErrorReportLog().empty());
}

// A task whose only command records the pass it runs in and starts over.
std::vector<int64_t> s_passTicks;
// When a test sets this, RecordPass also sets g_Ending.
bool s_endOnCall = false;
// Records g_TaskTick on each call and asks for one more pass over the task tree only on the first
// call. Resetting the program counter to 0 makes the same command run again in that extra pass and
// in later frames.
int32_t RecordPass() {
  s_passTicks.push_back(g_TaskTick);
  if (s_passTicks.size() == 1) g_RunTasksAgain = 1;
  if (s_endOnCall) g_Ending = 1;
  g_CurrentTask->mProgramCounter = 0;
  return 1;  // ends the task's turn
}

// Builds a task tree whose root has a single child, a task whose script is one CMD_NOOP_9 bound to
// RecordPass. SetUp installs it as g_TaskTreeRoot, and TearDown puts the saved root back.
class FrameTaskPassTest : public FrameCommandTest {
 protected:
  void SetUp() override {
    FrameCommandTest::SetUp();
    s_passTicks.clear();
    s_endOnCall = false;
    test::LoadCommandDefs(mDefs);
    BindCommandHandler(CMD_NOOP_9, &RecordPass);
    fixture::ScriptBuilder script;
    script.Command(CMD_NOOP_9);
    ASSERT_TRUE(mTask.Load(script));
    mTaskNode.mPayload = &mTask.mTask;
    mTaskNode.mParent = &mTaskRoot;
    // The links are set by hand: the only child is both the first and the last child.
    mTaskRoot.mFirstChild = mTaskRoot.mLastChild = &mTaskNode;
    mTaskRoot.mChildCount = 1;
    mSavedRoot = g_TaskTreeRoot;
    g_TaskTreeRoot = &mTaskRoot;
  }
  void TearDown() override {
    g_TaskTreeRoot = mSavedRoot;
    FrameCommandTest::TearDown();
  }
  test::ScriptTask mTask;
  NamedNode mTaskRoot, mTaskNode;
  NamedNode* mSavedRoot = nullptr;
};

TEST_F(FrameTaskPassTest, ARequestedPassRunsTheTreeAgainWithANewTick) {
  // RunFrame returns false while the engine isn't ending. The first frame runs two passes, the
  // second with the tick one higher. The next frame runs a single pass, since only the first call
  // requests another.
  EXPECT_FALSE(RunFrame());
  ASSERT_EQ(s_passTicks.size(), 2u);
  EXPECT_EQ(s_passTicks[1], s_passTicks[0] + 1);
  EXPECT_FALSE(RunFrame());
  EXPECT_EQ(s_passTicks.size(), 3u);
}

TEST_F(FrameTaskPassTest, AnEndRequestFromATaskLeavesTheFrameAtOnce) {
  s_endOnCall = true;
  uint32_t now = PlatformMillis();
  // RunFrame returns true once a task has requested the end.
  EXPECT_TRUE(RunFrame());
  EXPECT_EQ(s_passTicks.size(), 1u);   // no second pass
  EXPECT_EQ(PlatformMillis(), now);    // no pacing
  EXPECT_EQ(g_FramePacing.mDueTime, 0u);
}

}  // namespace
}  // namespace orv
