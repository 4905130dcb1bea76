/*
 * Runs the task runner over a small tree of task nodes whose commands are fake handlers, so each
 * test reads the order of calls from s_log. Each fake handler logs "task:command" and returns a
 * chosen result, or sets a wait or g_Ending. The TaskRunner fixture builds a root node with its
 * own TaskContext and adds tasks through CreateNamedNode and CreateTaskContext. Each Pass bumps
 * g_TaskTick and then does one RunTaskTree walk. The tests cover key order, handler results, frame
 * and millisecond waits, enable bytes, text waits, ending, tasks retired during a walk, running
 * past the script's end, the debug corner check, context creation and script switching.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/engine_state.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/script.h"
#include "runtime/task.h"
#include "runtime/tree.h"

namespace orv {
namespace {

// What the fake handlers saw: "task:command" per call.
std::vector<std::string> s_log;
// Reads the globals that the runner sets around each handler call, so it only works from inside a
// handler during RunTaskTree. For example, the third command of the task named "ten" logs "ten:2".
void Log() { s_log.push_back(std::string(g_CurrentTaskNode->mName) + ":" + std::to_string(g_CurrentCommand)); }

// Returning 0 lets the runner go straight on to the task's next command in the same turn.
int32_t Go() { Log(); return 0; }
// A result of -1 ends the task's turn after this command, and the next pass resumes at the command
// after it.
int32_t Stop() { Log(); return -1; }
// 256 has a low byte of 0, and only the low byte counts, so this goes on exactly like Go.
int32_t LowByteZero() { Log(); return 256; }
// A wait of N frames resumes the task N passes after the pass that set it. Here N is 1, so the
// very next pass runs the following command.
int32_t WaitOneFrame() { Log(); g_CurrentTask->mWaitFrames = 1; return -1; }
int32_t WaitTwoFrames() { Log(); g_CurrentTask->mWaitFrames = 2; return -1; }
// The end time is the clock plus 500 and may wrap past 0xFFFFFFFF, which the millisecond test
// covers.
int32_t WaitFiveHundredMs() { Log(); g_CurrentTask->mWaitUntil = PlatformMillis() + 500; return -1; }
// Returns 0, yet the walk still stops. EndingStopsTheWalk shows that neither this task's next
// command nor any lower-keyed task runs.
int32_t RequestEnd() { Log(); g_Ending = 1; return 0; }

// A script of fake handlers; array 0 is the paused-window entry.
struct FakeScript {
  // Handlers in command order, so index N is command N and the script has mHandlers.size()
  // commands.
  std::vector<CommandHandler> mHandlers;
  // One StepCommand per command; this fills array 0.
  std::vector<CommandHandler> mSteps;
  // Points into the two vectors, so a FakeScript must outlive every task that copies these
  // pointers, and the vectors must not change size.
  CommandHandler* mArrays[2] = {};
  explicit FakeScript(std::vector<CommandHandler> handlers) : mHandlers(std::move(handlers)) {
    mSteps.assign(mHandlers.size(), &StepCommand);
    mArrays[0] = mSteps.data();
    mArrays[1] = mHandlers.data();
  }
};

struct TaskRunner : ::testing::Test {
  NamedNode* root = nullptr;
  void SetUp() override {
    s_log.clear();
    root = new NamedNode();
    // The root carries a TaskContext like every task node, and FreeAll frees it along with the
    // rest.
    root->mPayload = new TaskContext();
  }
  // Nodes that a test unlinked can no longer be reached from root, so they are freed from loose
  // instead.
  void TearDown() override {
    FreeAll(root);
    for (NamedNode* n : loose) {
      FreeTaskContext(static_cast<TaskContext*>(n->mPayload));
      FreeNamedNode(n);
    }
  }
  // Frees children before their parent, saving mNext before each recursive call because the
  // child's memory is gone after it. The root was made with new, so it is deleted; every other
  // node goes back through FreeNamedNode.
  void FreeAll(NamedNode* node) {
    NamedNode* c = node->mFirstChild;
    while (c) {
      NamedNode* next = c->mNext;
      FreeAll(c);
      c = next;
    }
    FreeTaskContext(static_cast<TaskContext*>(node->mPayload));
    if (node == root) {
      delete node;
    } else {
      FreeNamedNode(node);
    }
  }
  // Creates the node under root by path, so "f/inner" lands inside folder "f", and attaches a
  // fresh context. With a script, the context borrows the script's two handler arrays and its
  // command count.
  TaskContext* Add(const char* path, int64_t key, FakeScript* script, bool folder = false) {
    NamedNode* node = CreateNamedNode(root, path, key, folder ? 1 : 0);
    EXPECT_NE(node, nullptr);
    TaskContext* task = CreateTaskContext(node);
    if (script) {
      task->mHandlerArrays[0] = script->mArrays[0];
      task->mHandlerArrays[1] = script->mArrays[1];
      task->mCommandCount = static_cast<int32_t>(script->mHandlers.size());
    }
    return task;
  }
  // Bumping g_TaskTick first is required. ATaskRunsAtMostOncePerPass shows that a second
  // RunTaskTree with the same tick runs nothing.
  void Pass() {
    ++g_TaskTick;
    EXPECT_EQ(RunTaskTree(root), 0);
  }
  std::vector<NamedNode*> loose;  // unlinked by a test, freed at the end
};

using Calls = std::vector<std::string>;

// Key 20 runs before key 10, and each task runs Go and then Stop before yielding. On the second
// pass each task starts at command 2, where 256 goes on and Stop yields. That leaves
// g_LastHandlerResult at 0xFF, the low byte of -1.
TEST_F(TaskRunner, HigherKeysRunFirstAndAHandlerResultEndsTheTurn) {
  FakeScript script({&Go, &Stop, &LowByteZero, &Stop, &Stop});
  Add("ten", 10, &script);
  Add("twenty", 20, &script);
  Pass();
  EXPECT_EQ(s_log, (Calls{"twenty:0", "twenty:1", "ten:0", "ten:1"}));
  s_log.clear();
  Pass();  // only the low byte counts: 256 goes on
  EXPECT_EQ(s_log, (Calls{"twenty:2", "twenty:3", "ten:2", "ten:3"}));
  EXPECT_EQ(g_LastHandlerResult, 0xFF);
}

TEST_F(TaskRunner, ATaskRunsAtMostOncePerPass) {
  FakeScript script({&Stop, &Stop, &Stop});
  Add("a", 1, &script);
  Pass();
  // The tick was not bumped, so the task still counts as run in this pass.
  EXPECT_EQ(RunTaskTree(root), 0);  // the same pass again
  EXPECT_EQ(s_log, (Calls{"a:0"}));
}

TEST_F(TaskRunner, FrameWaitsResumeOnTheNthPass) {
  FakeScript one({&WaitOneFrame, &Stop, &WaitTwoFrames, &Stop, &Stop});
  Add("t", 1, &one);
  Pass();
  EXPECT_EQ(s_log, (Calls{"t:0"}));
  Pass();
  EXPECT_EQ(s_log, (Calls{"t:0", "t:1"}));
  // Pass 3 runs t:2, pass 4 runs nothing, and pass 5 runs t:3.
  Pass();  // t:2 asks for two frames
  Pass();
  EXPECT_EQ(s_log.back(), "t:2");
  Pass();
  EXPECT_EQ(s_log.back(), "t:3");
}

// Each round checks that the task is still waiting 499 ms after the wait began and runs again at
// 500 ms. From start 0xFFFFFF00 the end time wraps to 244, and from 0xFFFFFFFF it wraps to 499.
TEST_F(TaskRunner, MillisecondWaitsUseTheClockAndSurviveItsWrap) {
  FakeScript script({&WaitFiveHundredMs, &Stop, &Stop});
  for (uint32_t start : {1000u, 0xFFFFFF00u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(start);
    s_log.clear();
    PlatformUseFakeClock(true, start);
    // Each round gets a fresh name, and only this round's task is left in the tree.
    TaskContext* task = Add(start == 1000u ? "a" : (start == 0xFFFFFF00u ? "b" : "c"), 1, &script);
    Pass();
    EXPECT_EQ(s_log.size(), 1u);
    PlatformAdvanceFakeClock(499);
    Pass();
    EXPECT_EQ(s_log.size(), 1u) << "resumed early";
    PlatformAdvanceFakeClock(1);
    Pass();
    EXPECT_EQ(s_log.size(), 2u) << "not resumed at the wait's end";
    // Once the wait has passed, the runner clears mWaitUntil to 0.
    EXPECT_EQ(task->mWaitUntil, 0u);
    // Unlink the finished task so the next round sees only its own.
    NamedNode* node = g_CurrentTaskNode;
    // g_CurrentTaskNode still names the task that just ran. Unlinking it keeps later rounds from
    // running it, and TearDown frees it from loose.
    UnlinkNode(node);
    loose.push_back(node);
  }
}

// A task runs only when mEnableA AND mEnableB is nonzero: 3 AND 2 is 2, so "on" runs. A folder's
// enable bytes gate its children. With the folder's mEnableB at 0, "inner" is skipped; at 1 it
// runs first, because folder "f" has key 3 and "on" has key 2.
TEST_F(TaskRunner, EnableBytesGateTasksAndFolders) {
  FakeScript script({&Stop, &Stop});
  TaskContext* off = Add("off", 1, &script);
  off->mEnableA = 1;
  off->mEnableB = 2;  // 1 AND 2 is 0
  TaskContext* on = Add("on", 2, &script);
  on->mEnableA = 3;
  on->mEnableB = 2;
  TaskContext* folder = Add("f", 3, nullptr, true);
  Add("f/inner", 0, &script);
  folder->mEnableB = 0;
  Pass();
  EXPECT_EQ(s_log, (Calls{"on:0"}));
  folder->mEnableB = 1;
  s_log.clear();
  Pass();
  EXPECT_EQ(s_log, (Calls{"inner:0", "on:1"}));
}

TEST_F(TaskRunner, TextWaitAndNullPayloadsAreSkipped) {
  FakeScript script({&Stop, &Stop});
  Add("a", 1, &script);
  TaskContext* b = Add("b", 2, &script);
  NamedNode* bare = CreateNamedNode(root, "bare", 3, 0);  // no context: skipped, not run
  ASSERT_NE(bare, nullptr);
  // Setting mTextWait from this hook keeps task "b" from running, and its program counter stays at
  // 0. The node with no payload is passed over without harm.
  g_TaskTextProgressHook = [](TaskContext* task) {
    if (std::string(g_CurrentTaskNode->mName) == "b") task->mTextWait = 1;
  };
  Pass();
  EXPECT_EQ(s_log, (Calls{"a:0"}));
  EXPECT_EQ(b->mProgramCounter, 0);
}

TEST_F(TaskRunner, EndingStopsTheWalk) {
  FakeScript ender({&RequestEnd, &Stop});
  FakeScript other({&Stop});
  Add("low", 1, &other);
  Add("high", 2, &ender);
  Pass();
  EXPECT_EQ(s_log, (Calls{"high:0"}));
  EXPECT_EQ(g_Ending, 1);
}

// Ending a task during the walk shifts positions; the tick stamp keeps the
// task that moved into the walk's next position from running twice.
int32_t EndMiddleTask() {
  // Retires sibling "b" while the walk is on "c"; FIND_LEAF limits the lookup to leaves.
  Log();
  RetireTaskNode(FindNodeByPath(g_CurrentTaskNode->mParent, "b", FIND_LEAF));
  return -1;
}
int32_t EndSelf() {
  Log();
  // Retires the node that is running right now.
  RetireTaskNode(g_CurrentTaskNode);
  return -1;
}

// The walk order is c (30), b (20), a (10). c retires b, so b never runs, and a retires itself.
// After the pass only c is left, and the retired nodes are gone from root.
TEST_F(TaskRunner, TasksEndedDuringTheWalkAreSkippedAndFreedAfterIt) {
  FakeScript plain({&Stop, &Stop});
  FakeScript ender({&EndMiddleTask, &Stop});
  FakeScript self({&EndSelf, &Stop});
  Add("a", 10, &self);
  Add("b", 20, &plain);
  Add("c", 30, &ender);
  Pass();
  EXPECT_EQ(s_log, (Calls{"c:0", "a:0"}));
  EXPECT_EQ(root->mChildCount, 1);
  // The last task run ended itself and is freed: nothing points at it.
  EXPECT_EQ(g_CurrentTask, nullptr);
  EXPECT_EQ(g_CurrentTaskNode, nullptr);
  s_log.clear();
  Pass();
  EXPECT_EQ(s_log, (Calls{"c:1"}));
}

// Both commands of runs_off return 0, so its program counter runs one past the script. The runner
// reports 900000 and sets g_Ending, which stops the walk before no_script. g_CurrentCommand stays
// at 1, the last command that actually ran.
TEST_F(TaskRunner, AProgramCounterOutsideTheScriptIsReportedAndEndsTheTurn) {
  FakeScript script({&Go, &Go});
  Add("runs_off", 2, &script);
  Add("no_script", 1, nullptr);
  Pass();
  EXPECT_EQ(s_log, (Calls{"runs_off:0", "runs_off:1"}));
  ASSERT_FALSE(GetErrorReportLog().empty());
  EXPECT_EQ(GetErrorReportLog()[0].mCode, 900000u);
  EXPECT_EQ(g_Ending, 1);
  EXPECT_EQ(g_CurrentCommand, 1);  // still the last command run
}

// The four-corner check: one check per 1024 handler calls, one pass each.
int s_calls = 0;
// Ends the turn on calls 1024, 2048 and so on. With mProgramCounter reset to 0 before each pass,
// every pass makes exactly 1024 calls.
int32_t EveryThousandAndTwentyFourth() { return (++s_calls % 1024 == 0) ? -1 : 0; }

// On an 800x600 desktop a corner covers 0 to 8 or 791 to 799 across and 0 to 8 or 591 to 599 down,
// so (8,8) counts and (9,9) does not. The corners need not come one after another. The box appears
// once all four have been seen. After a No answer the count starts over, and a Yes answer sets
// g_Ending.
TEST_F(TaskRunner, FourCornersInDebugModeAskToEnd) {
  std::vector<CommandHandler> handlers(4096, &EveryThousandAndTwentyFourth);
  FakeScript script(handlers);
  TaskContext* task = Add("t", 1, &script);
  g_DebugMode = 1;
  s_calls = 0;
  // The responder returns whatever answer holds when it is called, so changing answer later
  // changes the reply.
  int answer = ID_NO;
  std::vector<MessageBoxRequest> asked;
  PlatformSetMessageBoxResponder([&](const MessageBoxRequest& r) {
    asked.push_back(r);
    return answer;
  });
  PlatformSetDesktopSizeOverride(true, 800, 600);
  auto visit = [&](int32_t x, int32_t y) {
    PlatformSetCursorOverride(true, x, y);
    task->mProgramCounter = 0;
    Pass();
  };
  visit(8, 8);
  visit(400, 300);  // no corner
  visit(0, 591);
  visit(791, 0);
  EXPECT_TRUE(asked.empty());
  visit(799, 599);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].mCaption, SjisText("[デバッグ機能]"));
  EXPECT_EQ(asked[0].mText, SjisText("マウスによる画面四隅への移動を検出しました。\n\n強制的に終了します。よろしいですか？"));
  EXPECT_EQ(asked[0].mIcon, MB_ICON_INFORMATION);
  ASSERT_EQ(asked[0].mButtons.size(), 2u);
  EXPECT_EQ(asked[0].mButtons[0].mId, ID_YES);
  EXPECT_EQ(asked[0].mButtons[1].mId, ID_NO);
  EXPECT_EQ(g_Ending, 0);  // No: the task goes on, the corners start over
  visit(799, 599);
  visit(9, 9);  // just outside a corner
  EXPECT_EQ(asked.size(), 1u);
  answer = ID_YES;
  visit(0, 0);
  visit(0, 599);
  visit(799, 0);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(g_Ending, 1);
}

// g_DebugMode is not set here, so visiting all four corners records no box.
TEST_F(TaskRunner, NoCornerCheckOutsideDebugMode) {
  std::vector<CommandHandler> handlers(1024, &EveryThousandAndTwentyFourth);
  FakeScript script(handlers);
  TaskContext* task = Add("t", 1, &script);
  s_calls = 0;
  PlatformSetDesktopSizeOverride(true, 800, 600);
  const std::vector<std::pair<int32_t, int32_t>> corners = {{0, 0}, {0, 599}, {799, 0}, {799, 599}};
  for (auto [x, y] : corners) {
    PlatformSetCursorOverride(true, x, y);
    task->mProgramCounter = 0;
    Pass();
  }
  EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());
}

// CreateTaskContext refuses a null node and sets itself as the node's payload. It starts with both
// enable bytes at 1 and only frame 0 of each frame stack allocated. The Ensure calls accept loop
// index 63 and call index 5, and refuse 64 and -1.
TEST(TaskContext, CreationMakesFrameZeroAndEnablesTheTask) {
  EXPECT_EQ(CreateTaskContext(nullptr), nullptr);
  NamedNode node;
  TaskContext* task = CreateTaskContext(&node);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(node.mPayload, task);
  EXPECT_EQ(task->mEnableA, 1);
  EXPECT_EQ(task->mEnableB, 1);
  EXPECT_TRUE(task->mIfFrames[0] && task->mCallFrames[0] && task->mLoopFrames[0]);
  EXPECT_EQ(task->mIfFrames[1], nullptr);
  EXPECT_TRUE(EnsureLoopFrame(task, 63));
  EXPECT_FALSE(EnsureLoopFrame(task, 64));
  EXPECT_FALSE(EnsureIfFrame(task, -1));
  EXPECT_TRUE(EnsureCallFrame(task, 5));
  // Text buffers of frames are malloc'd and freed with the context.
  task->mCallFrames[5]->mStringArgs[1] = static_cast<char*>(std::malloc(16));
  FreeTaskContext(task);
}

// Switching to script 1 copies the record's count and table pointers into the task. Script 2 has
// no commands: the task still takes index 2, but with count 0 and no handlers. Error 104010 is
// reported with the script's file name, and g_Ending is set.
TEST(SwitchTaskScript, CopiesTheScriptsTablesOrRefusesAnEmptyScript) {
  static CommandHandler handlers[2][2] = {{&StepCommand, &StepCommand}, {&CmdNothing, &CmdNothing}};
  static uint8_t thirds[2] = {7, 8};
  static int32_t lines[2] = {3, 4};
  // g_Scripts is indexed by script number, and slot 0 stays null.
  g_Scripts.assign(3, nullptr);
  auto* full = new ScriptRecord();
  full->mCommandCount = 2;
  full->mHandlerArrays[0] = handlers[0];
  full->mHandlerArrays[1] = handlers[1];
  full->mThirdBytes = thirds;
  full->mLineNumbers = lines;
  g_Scripts[1] = full;
  g_Scripts[2] = new ScriptRecord();  // no commands

  TaskContext task;
  ASSERT_TRUE(SwitchTaskScript(&task, 1));
  EXPECT_EQ(task.mScriptIndex, 1);
  EXPECT_EQ(task.mCommandCount, 2);
  EXPECT_EQ(task.mHandlerArrays[1], handlers[1]);
  EXPECT_EQ(task.mThirdBytes, thirds);
  EXPECT_EQ(task.mLineNumbers, lines);
  EXPECT_TRUE(GetErrorReportLog().empty());

  EXPECT_FALSE(SwitchTaskScript(&task, 2));
  EXPECT_EQ(task.mScriptIndex, 2);
  EXPECT_EQ(task.mCommandCount, 0);
  EXPECT_EQ(task.mHandlerArrays[1], nullptr);
  ASSERT_EQ(GetErrorReportLog().size(), 1u);
  EXPECT_EQ(GetErrorReportLog()[0].mCode, 104010u);
  EXPECT_NE(GetErrorReportLog()[0].mText.find("ovt00002.obn"), std::string::npos);
  EXPECT_EQ(g_Ending, 1);
}

}  // namespace
}  // namespace orv
