/*
 * Tests the engine's control-flow commands: if and else chains, loops with break and continue,
 * leave and redo, call and return, jumps, and waits. Each test builds small scripts with the
 * fixture builders, writes them to a temporary game folder and runs the task tree one pass at a
 * time. Three test commands observe the run: PROBE copies the running task's state into s_probes,
 * BUMP increments variable 1000, and HALT sets s_halted, which stops Run. Scripts must be built
 * before Start, which binds the handlers and starts the scripts, and Start must come before Run.
 * Multi-case tests reset the engine and replace the builder for each case, and expected failures
 * are read from the error report log.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "runtime/command_table.h"
#include "runtime/compiled_data.h"
#include "runtime/control_flow.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/script.h"
#include "runtime/task.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "support/test_support.h"

namespace orv {
namespace {

using fixture::ArgDesc;
using fixture::Expr;
using fixture::ExprArg;
using fixture::IntExpr;
using fixture::RealExpr;
using fixture::ScriptBuilder;
using fixture::TargetArg;
using fixture::TextExpr;

// Test commands on slots that the engine leaves unbound. The probe records
// the task's state under a marker (its third byte); bump adds 1 to variable
// 1000; halt parks the task and ends the run.
constexpr uint8_t PROBE = CMD_UNBOUND_102;
// Each handler is bound in Start through BindCommandHandler, so these slots only act as test
// commands once a test has called Start.
constexpr uint8_t BUMP = CMD_UNBOUND_103;
constexpr uint8_t HALT = CMD_UNBOUND_104;
constexpr uint16_t COUNTER = 1000;

// One PROBE observation, taken from the running task at the moment the probe command runs.
struct Snapshot {
  // Taken from the probe record's third byte, which is the last argument given to
  // ScriptBuilder::Command.
  int marker = 0;
  int ifDepth = 0;
  int loopDepth = 0;
  int callDepth = 0;
  int64_t loopCounter = 0;  // innermost open loop, 0 outside loops
  int64_t counter = 0;      // variable 1000
  uint16_t script = 0;
  // A byte copy of the frame with its string pointers cleared, so the snapshot holds no pointers
  // into the engine's buffers.
  CallFrame frame;          // CallFrame [call depth], texts copied below
  // The frame's argument and return texts, copied out of the engine's strings; a null pointer
  // becomes "".
  std::string texts[TASK_ARG_SLOTS];
  std::string returnTexts[TASK_ARG_SLOTS];
};
// Filled in the order the probes run. Cleared in SetUp and again before each case of the
// multi-case tests.
std::vector<Snapshot> s_probes;
// Set only by Halt. Run stops its passes as soon as it is true.
bool s_halted = false;

// Reads the current task through g_CurrentTask and the current command index through
// g_CurrentCommand. Returns 0, so the task goes on to its next command.
int32_t Probe() {
  const TaskContext* t = g_CurrentTask;
  Snapshot s;
  s.marker = t->mThirdBytes[g_CurrentCommand];
  s.ifDepth = t->mIfDepth;
  s.loopDepth = t->mLoopDepth;
  s.callDepth = t->mCallDepth;
  // Loop frames are indexed from 0, so the innermost open loop is at mLoopDepth - 1. With no loop
  // open the counter is recorded as 0.
  s.loopCounter = t->mLoopDepth > 0 ? t->mLoopFrames[t->mLoopDepth - 1]->mCounter : 0;
  s.counter = GetIntElement(COUNTER, 0);
  s.script = t->mScriptIndex;
  // mCallFrames is indexed by call depth, so this is the frame of the routine now running. At
  // depth 0 it is the frame the last return filled.
  const CallFrame* f = t->mCallFrames[t->mCallDepth];
  // The texts are copied into std::string, and the pointers in the byte copy are then nulled. This
  // keeps the snapshot's frame from pointing at engine memory.
  std::memcpy(static_cast<void*>(&s.frame), f, sizeof(CallFrame));
  for (int i = 0; i < TASK_ARG_SLOTS; ++i) {
    s.texts[i] = f->mStringArgs[i] ? f->mStringArgs[i] : "";
    s.returnTexts[i] = f->mStringReturns[i] ? f->mStringReturns[i] : "";
    s.frame.mStringArgs[i] = nullptr;
    s.frame.mStringReturns[i] = nullptr;
  }
  s_probes.push_back(s);
  return 0;
}

int32_t Bump() {
  // Element 0 of variable 1000. Tests use it to count loop iterations and recursion levels.
  SetIntElement(COUNTER, 0, GetIntElement(COUNTER, 0) + 1);
  return 0;
}

// The task stays on this command and s_halted ends Run's loop, so commands after a HALT never run.
// A script that reaches no HALT leaves s_halted false, which tests check as a sign of failure.
int32_t Halt() {
  s_halted = true;
  // Pins the program counter on the HALT command itself.
  g_CurrentTask->mProgramCounter = g_CurrentCommand;
  return -1;
}

// Postfix expression builders: push variable 1000 and the constant, then compare. CounterIs tests
// equality; CounterBelow tests 1000 < v.
std::vector<uint8_t> CounterIs(int64_t v) { return Expr().IntVar(COUNTER).Int(v).Eq(); }
std::vector<uint8_t> CounterBelow(int64_t v) { return Expr().IntVar(COUNTER).Int(v).Lt(); }

// Records of the control commands.
std::vector<ArgDesc> IfArgs(std::vector<uint8_t> condition, uint32_t elseTarget, uint32_t endTarget) {
  // Argument 0 is the condition. Arguments 1 and 2 are command indices within the script, counted
  // from the first command after SYSTEM_START as the inline number comments do. Tests pass 0 as
  // the else target when there is no else branch.
  return {ExprArg(0, std::move(condition)), TargetArg(1, elseTarget), TargetArg(2, endTarget)};
}
// Argument 0 is the iteration count and argument 1 is the index of the matching LOOP_END. In these
// tests a count of -1 loops until a break.
std::vector<ArgDesc> LoopArgs(int64_t count, uint32_t endTarget) {
  return {ExprArg(0, IntExpr(count)), TargetArg(1, endTarget)};
}
// A single integer argument. It is the n of break, continue, leave and redo, and the frame count
// of WAIT.
std::vector<ArgDesc> Count(int64_t n) { return {ExprArg(0, IntExpr(n))}; }
// A text-constant label name. It is used as argument 0 of CALL and JUMP.
std::vector<ArgDesc> Label(const std::string& name) { return {ExprArg(0, TextExpr(name))}; }

// The probe markers in the order they ran. Tests compare this list to check which branches
// executed.
std::vector<int> Markers() {
  std::vector<int> m;
  for (const Snapshot& s : s_probes) m.push_back(s.marker);
  return m;
}

// Owns the game builder and the temporary folder for one test. system is set by Start to the
// SYSTEM task's context, so tests can check its depths after a failure.
struct ControlFlow : ::testing::Test {
  fixture::GameBuilder game;
  test::TempDir dir;
  TaskContext* system = nullptr;

  // Each error text is a format that joins the report's arguments with '|'. This lets tests
  // compare the arguments exactly, for example "if|if|64" for code 101600.
  void SetUp() override {
    s_probes.clear();
    s_halted = false;
    game.Declare(fixture::IntDecl(COUNTER, 0));
    game.ErrorTexts() = {{101300, "%s|%s|%s"}, {101600, "%s|%s|%d"}, {108120, "loop end"},
                         {108180, "label [%s]"}, {900000, "bad %s %d"}};
  }
  // Clears the game folder so the next test does not read from this test's temporary directory.
  void TearDown() override { PlatformSetGameFolder(""); }

  ScriptBuilder& Main() { return game.Script(0); }

  // Loads the game and points the SYSTEM task at "SYSTEM_START".
  void Start() {
    // The scripts must be complete before this call; later changes to the builder do not reach the
    // loaded game.
    game.WriteLoose(dir.Path());
    PlatformSetGameFolder(dir.Str());
    PlatformForgetFolderListings();
    // The trees and the expression evaluator are set up before the control-flow binding and
    // StartScripts, which load and run against them.
    CreateObjectTrees();
    InitExpressionEvaluator();
    BindControlFlowCommands();
    BindCommandHandler(PROBE, &Probe);
    BindCommandHandler(BUMP, &Bump);
    BindCommandHandler(HALT, &Halt);
    // StartScripts must return 0. On failure ASSERT_EQ returns from Start early, leaving system
    // null.
    ASSERT_EQ(0, StartScripts());
    // SYSTEM is the task StartScripts creates. Tests read its depths directly when no probe could
    // run.
    system = static_cast<TaskContext*>(FindNodeByPath(g_TaskTreeRoot, "SYSTEM", FIND_LEAF)->mPayload);
  }
  // Runs passes until a task halts, the engine ends, or the passes run out.
  void Run(int passes = 1000) {
    // A pass ends early on a halt or when g_Ending is set, which happens when an error is
    // reported. The pass limit bounds scripts that never reach HALT.
    for (int i = 0; i < passes && !s_halted && g_Ending == 0; ++i) {
      // The tick is advanced before each pass.
      ++g_TaskTick;
      RunTaskTree(g_TaskTreeRoot);
    }
  }
  // Start, run, and expect a clean end at a HALT.
  void RunToHalt() {
    Start();
    Run();
    EXPECT_TRUE(s_halted);
    EXPECT_EQ(0, g_Ending.load());
    // Any logged report fails the test, even if the script still reached HALT.
    for (const ErrorReportRecord& r : GetErrorReportLog()) ADD_FAILURE() << r.mCode << ": " << r.mText;
  }
  // The last report's text after its location block.
  std::string LastError() {
    // Returns "" when nothing was reported.
    if (GetErrorReportLog().empty()) return "";
    const std::string& text = GetErrorReportLog().back().mText;
    // Reports begin with a location block. The body follows a CP932 marker, and everything up to
    // and including the marker is cut. Texts without the marker are returned whole.
    const std::string mark = Utf8ToCp932("[内容]\n\n");
    const size_t at = text.find(mark);
    return at == std::string::npos ? text : text.substr(at + mark.size());
  }
  uint32_t LastCode() { return GetErrorReportLog().empty() ? 0 : GetErrorReportLog().back().mCode; }
};

TEST_F(ControlFlow, LoopCountsRunTheBodyThatOften) {
  // Cases and their expected loop counters. A count of 3 gives counters 1, 2 and 3. A count of 0
  // skips the body. A count of -5 runs it once. After the loop, the probe at index 3 must see no
  // open loop.
  struct Case {
    int64_t count;
    std::vector<int64_t> counters;
  } cases[] = {{3, {1, 2, 3}}, {0, {}}, {-5, {1}}, {1, {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // The builder still holds the previous case's scripts, so the engine is reset and the builder
    // is replaced before building again.
    ResetEngineForTest();
    s_probes.clear();
    s_halted = false;
    fixture::GameBuilder fresh;
    fresh.Declare(fixture::IntDecl(COUNTER, 0));
    game = fresh;
    ScriptBuilder& s = Main();
    s.Label("SYSTEM_START");
    s.Command(CMD_LOOP, LoopArgs(c.count, 2));  // 0
    s.Command(PROBE, {}, 1);                    // 1
    s.Command(CMD_LOOP_END);                    // 2
    s.Command(PROBE, {}, 2);                    // 3
    s.Command(HALT);                            // 4
    RunToHalt();
    std::vector<int64_t> counters;
    for (const Snapshot& p : s_probes) {
      if (p.marker != 1) continue;
      counters.push_back(p.loopCounter);
      EXPECT_EQ(1, p.loopDepth);
    }
    EXPECT_EQ(c.counters, counters);
    ASSERT_FALSE(s_probes.empty());
    EXPECT_EQ(2, s_probes.back().marker);
    EXPECT_EQ(0, s_probes.back().loopDepth);
  }
}

// Trace: pass 1 sets the counter to 1, and the probe sees loopCounter 1. At counter 2 the continue
// skips the probe while an IF is still open. At counter 3 the probe sees ifDepth 0, so the
// continue dropped that IF. At counter 4 the break goes past index 9 to the probe with marker 2.
TEST_F(ControlFlow, EndlessLoopWithContinueAndBreak) {
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  s.Command(CMD_LOOP, LoopArgs(-1, 9));          // 0
  s.Command(BUMP);                               // 1
  s.Command(CMD_IF, IfArgs(CounterIs(2), 0, 4));  // 2
  s.Command(CMD_LOOP_CONTINUE);                  // 3: leaves the open IF behind
  s.Command(CMD_END_IF);                         // 4
  s.Command(CMD_IF, IfArgs(CounterIs(4), 0, 7));  // 5
  s.Command(CMD_LOOP_BREAK);                     // 6
  s.Command(CMD_END_IF);                         // 7
  s.Command(PROBE, {}, 1);                       // 8
  s.Command(CMD_LOOP_END);                       // 9
  s.Command(PROBE, {}, 2);                       // 10
  s.Command(HALT);                               // 11
  RunToHalt();
  ASSERT_EQ((std::vector<int>{1, 1, 2}), Markers());
  EXPECT_EQ(1, s_probes[0].loopCounter);
  EXPECT_EQ(3, s_probes[1].loopCounter);
  EXPECT_EQ(0, s_probes[1].ifDepth);
  EXPECT_EQ(4, s_probes[2].counter);
  EXPECT_EQ(0, s_probes[2].loopDepth);
  EXPECT_EQ(0, s_probes[2].ifDepth);
}

// Break 2 leaves the endless loop and the outer 3-count loop together, so the probe with marker 1
// sees counter 1 and no loops. The 2-count loop then bumps twice, and each continue ends it at its
// limit. The final probe therefore sees counter 3.
TEST_F(ControlFlow, BreakTwoLeavesBothLoopsAndContinueAtTheLimitEndsTheLoop) {
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  s.Command(CMD_LOOP, LoopArgs(3, 6));    // 0
  s.Command(CMD_LOOP, LoopArgs(-1, 5));   // 1
  s.Command(BUMP);                        // 2
  s.Command(CMD_LOOP_BREAK, Count(2));    // 3
  s.Command(PROBE, {}, 9);                // 4: never
  s.Command(CMD_LOOP_END);                // 5
  s.Command(CMD_LOOP_END);                // 6
  s.Command(PROBE, {}, 1);                // 7
  s.Command(CMD_LOOP, LoopArgs(2, 12));   // 8
  s.Command(BUMP);                        // 9
  s.Command(CMD_LOOP_CONTINUE, Count(1));  // 10
  s.Command(PROBE, {}, 9);                // 11: never
  s.Command(CMD_LOOP_END);                // 12
  s.Command(CMD_LOOP_BREAK, Count(0));    // 13: n <= 0 does nothing
  s.Command(PROBE, {}, 2);                // 14
  s.Command(HALT);                        // 15
  RunToHalt();
  ASSERT_EQ((std::vector<int>{1, 2}), Markers());
  EXPECT_EQ(1, s_probes[0].counter);
  EXPECT_EQ(0, s_probes[0].loopDepth);
  EXPECT_EQ(3, s_probes[1].counter);
  EXPECT_EQ(0, s_probes[1].loopDepth);
}

// Cases (a, b, marker): a true takes the first branch whatever b is; a false with b true takes the
// ELSE_IF; both false take the final ELSE_IF with no arguments. Markers 4 and 5 check that the
// inner and outer END_IF each close exactly one level.
TEST_F(ControlFlow, IfElseIfElseTakesOneBranch) {
  struct Case {
    int64_t a, b;
    int marker;
  } cases[] = {{1, 0, 1}, {1, 1, 1}, {0, 1, 2}, {0, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << c.b);
    ResetEngineForTest();
    s_probes.clear();
    s_halted = false;
    fixture::GameBuilder fresh;
    fresh.Declare(fixture::IntDecl(COUNTER, 0));
    game = fresh;
    ScriptBuilder& s = Main();
    s.Label("SYSTEM_START");
    s.Command(CMD_IF, IfArgs(IntExpr(1), 0, 12));                    // 0: outer block
    // The else target 4 is the first ELSE_IF. An ELSE_IF with a condition carries the index of the
    // next alternative, here 7.
    s.Command(CMD_IF, IfArgs(IntExpr(c.a), 4, 10));                  // 1
    s.Command(PROBE, {}, 1);                                         // 2
    s.Command(CMD_ELSE);                                             // 3: end of the branch
    s.Command(CMD_ELSE_IF, {ExprArg(0, IntExpr(c.b)), TargetArg(1, 7)});  // 4
    s.Command(PROBE, {}, 2);                                         // 5
    s.Command(CMD_ELSE);                                             // 6
    s.Command(CMD_ELSE_IF);                                          // 7: final else
    s.Command(PROBE, {}, 3);                                         // 8
    s.Command(CMD_ELSE);                                             // 9: harmless at a branch end
    s.Command(CMD_END_IF);                                           // 10
    s.Command(PROBE, {}, 4);                                         // 11
    s.Command(CMD_END_IF);                                           // 12
    s.Command(PROBE, {}, 5);                                         // 13
    s.Command(HALT);                                                 // 14
    RunToHalt();
    EXPECT_EQ((std::vector<int>{c.marker, 4, 5}), Markers());
    ASSERT_EQ(3u, s_probes.size());
    EXPECT_EQ(2, s_probes[0].ifDepth);
    EXPECT_EQ(1, s_probes[1].ifDepth);
    EXPECT_EQ(0, s_probes[2].ifDepth);
  }
}

// The IF_LEAVE at index 4 closes both IFs and the loop opened inside them, landing past the outer
// END_IF at 8. The probe at 9 sees loop depth 1, the depth when the outer IF was opened. The BREAK
// then leaves the endless loop.
TEST_F(ControlFlow, LeaveTwoJumpsToTheOuterEndIf) {
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  s.Command(CMD_LOOP, LoopArgs(-1, 11));         // 0: leave restores the loop depth at the IF
  s.Command(CMD_IF, IfArgs(IntExpr(1), 0, 8));   // 1
  s.Command(CMD_IF, IfArgs(IntExpr(1), 0, 6));   // 2
  s.Command(CMD_LOOP, LoopArgs(5, 5));           // 3
  s.Command(CMD_IF_LEAVE, Count(2));             // 4
  s.Command(CMD_LOOP_END);                       // 5
  s.Command(CMD_END_IF);                         // 6
  s.Command(PROBE, {}, 9);                       // 7: never
  s.Command(CMD_END_IF);                         // 8
  s.Command(PROBE, {}, 1);                       // 9
  s.Command(CMD_LOOP_BREAK);                     // 10
  s.Command(CMD_LOOP_END);                       // 11
  s.Command(PROBE, {}, 2);                       // 12
  s.Command(HALT);                               // 13
  RunToHalt();
  ASSERT_EQ((std::vector<int>{1, 2}), Markers());
  EXPECT_EQ(0, s_probes[0].ifDepth);
  EXPECT_EQ(1, s_probes[0].loopDepth);
  EXPECT_EQ(0, s_probes[1].loopDepth);
}

// Redo re-evaluates the inner IF: the probe runs at counters 1, 2 and 3, each time with two IFs
// open. At counter 3, 3 < 3 is false and control goes to index 6. The redo with n = -1 does
// nothing, so the outer END_IF closes and the last probe sees depth 0.
TEST_F(ControlFlow, RedoRunsTheIfAgain) {
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  s.Command(CMD_IF, IfArgs(IntExpr(1), 0, 8));          // 0
  s.Command(CMD_IF, IfArgs(CounterBelow(3), 0, 6));     // 1
  s.Command(BUMP);                                      // 2
  s.Command(PROBE, {}, 1);                              // 3
  s.Command(CMD_IF_REDO);                               // 4: n defaults to 1
  s.Command(PROBE, {}, 9);                              // 5: never
  s.Command(CMD_END_IF);                                // 6
  s.Command(CMD_IF_REDO, Count(-1));                    // 7: n <= 0 does nothing
  s.Command(CMD_END_IF);                                // 8
  s.Command(PROBE, {}, 2);                              // 9
  s.Command(HALT);                                      // 10
  RunToHalt();
  ASSERT_EQ((std::vector<int>{1, 1, 1, 2}), Markers());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(2, s_probes[i].ifDepth);
  EXPECT_EQ(3, s_probes[3].counter);
  EXPECT_EQ(0, s_probes[3].ifDepth);
}

// The if stack holds 63 open IFs. The 64th reports 101600 with the depth limit as its last
// argument, leaves the depth at 63 and ends the engine, so HALT never runs.
TEST_F(ControlFlow, SixtyFourthOpenIfReportsStackFull) {
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  for (int i = 0; i < 64; ++i) s.Command(CMD_IF, IfArgs(IntExpr(1), 0, 200));
  s.Command(HALT);
  Start();
  Run();
  EXPECT_EQ(101600u, LastCode());
  EXPECT_EQ("if|if|64", LastError());
  EXPECT_EQ(63, system->mIfDepth);
  EXPECT_EQ(1, g_Ending.load());
}

// Each command runs alone in SYSTEM with no enclosing block. Each one must end the engine with the
// listed code and text before HALT. The ELSE case reports under the same name as ELSE_IF.
TEST_F(ControlFlow, BlockCommandsWithoutABlockReport) {
  struct Case {
    uint8_t command;
    std::vector<ArgDesc> args;
    uint32_t code;
    std::string text;
  } cases[] = {
      {CMD_END_IF, {}, 101300, "end_if|end_if|if"},
      {CMD_ELSE, {}, 101300, "else_if|else_if|if"},
      {CMD_ELSE_IF, {}, 101300, "else_if|else_if|if"},
      {CMD_IF_LEAVE, {}, 101300, "if_leave|if_leave|if"},
      {CMD_IF_REDO, {}, 101300, "args_only_0|args_only_0|if"},
      {CMD_LOOP_BREAK, {}, 101300, "loop_break|loop_break|loop"},
      {CMD_LOOP_CONTINUE, Count(2), 101300, "loop_continue|loop_continue|loop"},
      {CMD_LOOP_END, {}, 108120, "loop end"},
      {CMD_RETURN, {}, 101300, "return|return|call"},  // in the SYSTEM task
  };
  for (Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.command));
    ResetEngineForTest();
    s_probes.clear();
    s_halted = false;
    fixture::GameBuilder fresh;
    fresh.Declare(fixture::IntDecl(COUNTER, 0));
    // The fresh builder keeps the error texts set in SetUp, so the reported text can be compared.
    fresh.ErrorTexts() = game.ErrorTexts();
    game = fresh;
    ScriptBuilder& s = Main();
    s.Label("SYSTEM_START");
    s.Command(c.command, c.args);
    s.Command(HALT);
    Start();
    Run();
    EXPECT_FALSE(s_halted);
    EXPECT_EQ(1, g_Ending.load());
    EXPECT_EQ(c.code, LastCode());
    EXPECT_NE(std::string::npos, LastError().find(c.text)) << LastError();
  }
}

// A routine that counts itself in variable 1000 and calls itself while the
// count is below limit; the main part calls it once.
void RecursiveGame(ScriptBuilder& s, int64_t limit) {
  s.Label("SYSTEM_START");
  s.Command(CMD_CALL, Label("R"));                    // 0
  s.Command(PROBE, {}, 2);                            // 1
  s.Command(HALT);                                    // 2
  s.Label("R");
  s.Command(BUMP);                                    // 3
  s.Command(CMD_IF, IfArgs(CounterBelow(limit), 0, 6));  // 4
  s.Command(CMD_CALL, Label("R"));                    // 5
  s.Command(CMD_END_IF);                              // 6
  s.Command(PROBE, {}, 1);                            // 7
  s.Command(CMD_RETURN);                              // 8
}

// 63 calls of R succeed. The deepest probe runs at call depth 63, and the later ones count down as
// each return unwinds a level. The 62 calling levels each left their IF open at the call, giving
// ifDepth 62 at the deepest probe. Returns restore depth 0 for the main probe.
TEST_F(ControlFlow, SixtyThreeNestedCallsWork) {
  RecursiveGame(Main(), 63);
  RunToHalt();
  ASSERT_EQ(64u, s_probes.size());
  for (int i = 0; i < 63; ++i) EXPECT_EQ(63 - i, s_probes[i].callDepth);
  EXPECT_EQ(62, s_probes[0].ifDepth);  // one open IF per calling level
  const Snapshot& back = s_probes.back();
  EXPECT_EQ(2, back.marker);
  EXPECT_EQ(63, back.counter);
  EXPECT_EQ(0, back.callDepth);
  EXPECT_EQ(0, back.ifDepth);
}

// With limit 64, R tries a 64th nested call. It reports 101600, leaves the call depth at 63, and
// ends the engine before any probe runs.
TEST_F(ControlFlow, SixtyFourthNestedCallReportsStackFull) {
  RecursiveGame(Main(), 64);
  Start();
  Run();
  EXPECT_EQ(101600u, LastCode());
  EXPECT_EQ("call|call|64", LastError());
  EXPECT_EQ(63, system->mCallDepth);
  EXPECT_EQ(1, g_Ending.load());
  EXPECT_TRUE(s_probes.empty());
}

// In a CALL record, argument 0 is the label. Value position p is stored at argument p for
// integers, 16 + p for reals and 32 + p for texts, so 18 and 35 are positions 2 and 3. A RETURN
// record has no label, so each index is one lower: 0, 17 and 34 are positions 1, 2 and 3. The
// third byte carries the count: 4 arguments including the absent fourth, or 3 returns.
TEST_F(ControlFlow, CallArgumentsAndReturnValuesAcrossScripts) {
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  // Positions: 1 integer, 2 real, 3 text, 4 absent; the routine is in
  // another script.
  s.Command(CMD_CALL,
            {ExprArg(0, TextExpr("R")), ExprArg(1, IntExpr(10)), ExprArg(18, RealExpr(2.5)),
             ExprArg(35, TextExpr("abc"))},
            4);                                                                    // 0
  s.Command(PROBE, {}, 2);                                                         // 1
  s.Command(CMD_CALL, {ExprArg(0, TextExpr("R2")), ExprArg(2, IntExpr(-7))}, 2);  // 2
  s.Command(PROBE, {}, 4);                                                         // 3
  s.Command(HALT);                                                                 // 4
  ScriptBuilder& r = game.Script(1);
  r.Label("R");
  r.Command(PROBE, {}, 1);
  r.Command(CMD_RETURN, {ExprArg(0, IntExpr(7)), ExprArg(17, RealExpr(1.5)), ExprArg(34, TextExpr("xyz"))}, 3);
  r.Label("R2");
  r.Command(PROBE, {}, 3);
  r.Command(CMD_RETURN);
  RunToHalt();
  ASSERT_EQ((std::vector<int>{1, 2, 3, 4}), Markers());

  const Snapshot& in = s_probes[0];
  EXPECT_EQ(1, in.callDepth);
  EXPECT_EQ(1, in.script);
  EXPECT_EQ(4, in.frame.mArgCount);
  EXPECT_EQ(10, in.frame.mIntArgs[1]);
  EXPECT_EQ(2.5, in.frame.mRealArgs[2]);
  EXPECT_EQ("abc", in.texts[3]);
  // The presence flags are indexed from 0 for position 1, while the value arrays are indexed by
  // position.
  EXPECT_EQ((std::vector<uint8_t>{1, 1, 1, 0}),
            std::vector<uint8_t>(in.frame.mArgPresent, in.frame.mArgPresent + 4));

  const Snapshot& out = s_probes[1];
  EXPECT_EQ(0, out.callDepth);
  EXPECT_EQ(0, out.script);
  EXPECT_EQ(3, out.frame.mReturnCount);
  EXPECT_EQ(7, out.frame.mIntReturns[1]);
  EXPECT_EQ(1.5, out.frame.mRealReturns[2]);
  EXPECT_EQ("xyz", out.returnTexts[3]);
  EXPECT_EQ((std::vector<uint8_t>{1, 1, 1}),
            std::vector<uint8_t>(out.frame.mReturnPresent, out.frame.mReturnPresent + 3));
  EXPECT_EQ(1, out.frame.mCallLine);  // line of the call command

  // A second call clears the positions it does not pass.
  const Snapshot& again = s_probes[2];
  EXPECT_EQ(2, again.frame.mArgCount);
  EXPECT_EQ(0, again.frame.mArgPresent[0]);
  EXPECT_EQ(0, again.frame.mIntArgs[1]);
  EXPECT_EQ(-7, again.frame.mIntArgs[2]);
  EXPECT_EQ(1, again.frame.mArgPresent[1]);
  const Snapshot& last = s_probes[3];
  EXPECT_EQ(0, last.frame.mReturnCount);
}

// The RETURN at index 7 sits inside the routine's IF and endless loop. It drops both and restores
// the depths saved at the call: one IF and no loop.
TEST_F(ControlFlow, ReturnRestoresTheDepthsOfTheCall) {
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  s.Command(CMD_IF, IfArgs(IntExpr(1), 0, 4));  // 0
  s.Command(CMD_CALL, Label("R"));              // 1
  s.Command(PROBE, {}, 2);                      // 2
  s.Command(HALT);                              // 3
  s.Command(CMD_END_IF);                        // 4
  s.Label("R");
  s.Command(CMD_IF, IfArgs(IntExpr(1), 0, 9));  // 5
  s.Command(CMD_LOOP, LoopArgs(-1, 8));         // 6
  s.Command(CMD_RETURN);                        // 7: inside both blocks
  s.Command(CMD_LOOP_END);                      // 8
  s.Command(CMD_END_IF);                        // 9
  RunToHalt();
  ASSERT_EQ((std::vector<int>{2}), Markers());
  EXPECT_EQ(1, s_probes[0].ifDepth);
  EXPECT_EQ(0, s_probes[0].loopDepth);
  EXPECT_EQ(0, s_probes[0].callDepth);
}

// INNER is declared one IF and zero loops deep within the routine. The jump sets the depths to
// those saved at the call (one IF, one loop) plus the label's, giving an IF depth of 2 and a loop
// depth of 1. The END_IF at 13 then leaves only the caller's IF.
TEST_F(ControlFlow, JumpInsideARoutineAddsTheSavedDepths) {
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  s.Command(CMD_LOOP, LoopArgs(1, 5));          // 0
  s.Command(CMD_IF, IfArgs(IntExpr(1), 0, 4));  // 1
  s.Command(CMD_CALL, Label("R"));              // 2
  s.Command(PROBE, {}, 2);                      // 3
  s.Command(CMD_END_IF);                        // 4
  s.Command(CMD_LOOP_END);                      // 5
  s.Command(PROBE, {}, 3);                      // 6
  s.Command(HALT);                              // 7
  s.Label("R");
  s.Command(CMD_IF, IfArgs(IntExpr(1), 0, 11));  // 8
  s.Command(CMD_JUMP, Label("INNER"));           // 9
  s.Command(PROBE, {}, 9);                       // 10: never
  s.Command(CMD_END_IF);                         // 11
  s.Label("INNER", 1, 0);
  s.Command(PROBE, {}, 1);                       // 12
  s.Command(CMD_END_IF);                         // 13 closes R's IF
  s.Command(CMD_RETURN);                         // 14
  RunToHalt();
  ASSERT_EQ((std::vector<int>{1, 2, 3}), Markers());
  EXPECT_EQ(2, s_probes[0].ifDepth);  // 1 in the routine + 1 at the call
  EXPECT_EQ(1, s_probes[0].loopDepth);
  EXPECT_EQ(1, s_probes[1].ifDepth);
  EXPECT_EQ(0, s_probes[2].ifDepth);
  EXPECT_EQ(0, s_probes[2].loopDepth);
}

// Jumping to DEEP sets the depths to the label's 2 IFs and 1 loop, although no IF or LOOP ran. The
// following LOOP_END and two END_IFs must close those frames without a report and reach the second
// probe.
TEST_F(ControlFlow, JumpToDeeperLabelGivesUsableEmptyFrames) {
  // A label inside two ifs and a loop that this task never opened: closing
  // those blocks reads frames that exist.
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  s.Command(CMD_JUMP, Label("DEEP"));  // 0
  s.Command(HALT);                     // 1
  s.Label("DEEP", 2, 1);
  s.Command(PROBE, {}, 1);             // 2
  s.Command(CMD_LOOP_END);             // 3: an empty frame (limit 0) closes
  s.Command(CMD_END_IF);               // 4
  s.Command(CMD_END_IF);               // 5
  s.Command(PROBE, {}, 2);             // 6
  s.Command(HALT);                     // 7
  RunToHalt();
  ASSERT_EQ((std::vector<int>{1, 2}), Markers());
  EXPECT_EQ(2, s_probes[0].ifDepth);
  EXPECT_EQ(1, s_probes[0].loopDepth);
  EXPECT_EQ(0, s_probes[1].ifDepth);
  EXPECT_EQ(0, s_probes[1].loopDepth);
}

// The second JUMP builds "C" plus the counter as text. The counter is 0, so it jumps to C0.
TEST_F(ControlFlow, JumpLabelsResolvedAtLoadAndAtRunTime) {
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  // A label text built from two parts is still a constant; one that reads
  // a variable is looked up when the jump runs.
  s.Command(CMD_JUMP, {ExprArg(0, Expr().Text("A").Text("B").Add())});              // 0
  s.Command(HALT);                                                                   // 1
  s.Label("AB");
  s.Command(PROBE, {}, 1);                                                           // 2
  s.Command(CMD_JUMP, {ExprArg(0, Expr().Text("C").IntVar(COUNTER).ToText().Add())});  // 3
  s.Command(HALT);                                                                   // 4
  s.Label("C0");
  s.Command(PROBE, {}, 2);                                                           // 5
  s.Command(HALT);                                                                   // 6
  Start();
  // Argument records are indexed by command. RESOLVED_LABEL_MASK in a record's length word is set
  // when the label was resolved at load, so it is checked before any pass runs.
  const uint8_t* first = g_Scripts[0]->mArgRecords[0];
  EXPECT_NE(0u, LoadU32(first + ARG_REC_LENGTH) & RESOLVED_LABEL_MASK);
  const uint8_t* second = g_Scripts[0]->mArgRecords[3];
  EXPECT_EQ(0u, LoadU32(second + ARG_REC_LENGTH) & RESOLVED_LABEL_MASK);
  Run();
  EXPECT_TRUE(s_halted);
  EXPECT_EQ((std::vector<int>{1, 2}), Markers());
}

// Cases: a missing label reports 108180 with its name. A label 30 IFs or 30 loops deep gives 70
// and reports 101600 for that stack. A label at 23 and 23 gives 63 in both stacks, which fits. On
// failure, SYSTEM keeps the 40 and 40 it had before the jump.
TEST_F(ControlFlow, MissingLabelsAndTooDeepJumpsAreReported) {
  // The jump runs in a routine called inside 40 ifs and 40 loops; a label
  // 30 blocks deep in the routine lies 70 deep in the task.
  struct Case {
    std::string label;
    uint8_t ifDepth, loopDepth;
    uint32_t code;
    std::string text;
  } cases[] = {
      {"NOPE", 0, 0, 108180, "label [NOPE]"},
      {"DEEP_IF", 30, 0, 101600, "if|if|64"},
      {"DEEP_LOOP", 0, 30, 101600, "loop|loop|64"},
      {"FITS", 23, 23, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ResetEngineForTest();
    s_halted = false;
    s_probes.clear();
    fixture::GameBuilder fresh;
    fresh.Declare(fixture::IntDecl(COUNTER, 0));
    fresh.ErrorTexts() = game.ErrorTexts();
    game = fresh;
    ScriptBuilder& s = Main();
    s.Label("SYSTEM_START");
    // Targets of 0 are never reached here, because no block closes before the call.
    for (int i = 0; i < 40; ++i) s.Command(CMD_IF, IfArgs(IntExpr(1), 0, 0));
    for (int i = 0; i < 40; ++i) s.Command(CMD_LOOP, LoopArgs(-1, 0));
    s.Command(CMD_CALL, Label("R"));
    s.Command(HALT);
    s.Label("R");
    s.Command(CMD_JUMP, Label(c.label));
    s.Command(HALT);
    if (c.label != "NOPE") s.Label(c.label, c.ifDepth, c.loopDepth);
    s.Command(PROBE, {}, 1);
    s.Command(HALT);
    Start();
    Run();
    if (c.code == 0) {
      ASSERT_EQ(1u, s_probes.size());
      EXPECT_EQ(63, s_probes[0].ifDepth);
      EXPECT_EQ(63, s_probes[0].loopDepth);
      continue;
    }
    EXPECT_FALSE(s_halted);
    EXPECT_EQ(c.code, LastCode());
    EXPECT_EQ(c.text, LastError());
    EXPECT_EQ(40, system->mIfDepth);
    EXPECT_EQ(40, system->mLoopDepth);
  }
}

// A call to an unknown label reports 108180 and leaves the call depth at 0, so no frame was
// pushed.
TEST_F(ControlFlow, CallToAMissingLabelReports) {
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  s.Command(CMD_CALL, Label("NOWHERE"));
  s.Command(HALT);
  Start();
  Run();
  EXPECT_EQ(108180u, LastCode());
  EXPECT_EQ("label [NOWHERE]", LastError());
  EXPECT_EQ(0, system->mCallDepth);
}

// The script holding ELSEWHERE is left out of the folder. The task is still switched to script 1
// and its command count is 0, so no command of script 0 runs in its place. The first report is
// 104060, and the engine ends before any probe.
TEST_F(ControlFlow, JumpIntoAScriptThatCannotBeLoadedEndsSafely) {
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  s.Command(CMD_JUMP, Label("ELSEWHERE"));
  s.Command(HALT);
  ScriptBuilder& other = game.Script(1);
  other.Label("ELSEWHERE");
  other.Command(PROBE, {}, 1);
  other.Command(HALT);
  game.OmitFile(fixture::ScriptFileName(1));
  Start();
  Run(5);
  EXPECT_FALSE(s_halted);
  EXPECT_TRUE(s_probes.empty());
  EXPECT_EQ(1, g_Ending.load());
  ASSERT_FALSE(GetErrorReportLog().empty());
  EXPECT_EQ(104060u, GetErrorReportLog().front().mCode);
  EXPECT_EQ(1, system->mScriptIndex);
  EXPECT_EQ(0, system->mCommandCount);  // nothing of the old script runs
}

// A RETURN at call depth 0 in a task other than SYSTEM removes the task's node from the tree
// without a report. The probe after the return never runs.
TEST_F(ControlFlow, ReturnAtDepthZeroEndsATaskOtherThanSystem) {
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  s.Command(HALT);
  s.Label("WORKER");
  s.Command(PROBE, {}, 1);
  s.Command(CMD_RETURN);
  s.Command(PROBE, {}, 9);
  Start();
  // SYSTEM's mEnableA is cleared before the worker is created, so the markers come from the worker
  // alone.
  system->mEnableA = 0;
  NamedNode* node = CreateNamedNode(g_TaskTreeRoot, "worker", 5, 0);
  TaskContext* worker = CreateTaskContext(node);
  ASSERT_TRUE(SwitchTaskScript(worker, 0));
  // The worker starts at the WORKER label's command index, looked up through g_Labels.
  worker->mProgramCounter = g_Labels[FindLabel("WORKER", 6)].mCommandIndex;
  Run(3);
  EXPECT_EQ((std::vector<int>{1}), Markers());
  EXPECT_EQ(nullptr, FindNodeByPath(g_TaskTreeRoot, "worker", FIND_LEAF));
  EXPECT_TRUE(GetErrorReportLog().empty());
  EXPECT_EQ(0, g_Ending.load());
}

// The parked task's loop body counts its runs; a runaway loop inside one
// pass ends the run instead of hanging the test.
constexpr uint8_t PARK_TICK = CMD_UNBOUND_106;
constexpr uint8_t END_PARKED = CMD_UNBOUND_107;
// Counts PARK_TICK runs. Once it passes 100, g_Ending is set and Run stops.
int s_parkRuns = 0;
int32_t ParkTick() {
  if (++s_parkRuns > 100) g_Ending = 1;
  return 0;
}
// Ends the task "parked" the way the task-end command does.
int32_t EndParked() {
  // Retires the task node named "parked", which ends that task from inside another task's command.
  RetireTaskNode(FindNodeByPath(g_TaskTreeRoot, "parked", FIND_LEAF));
  return 0;
}

// WAIT -1 sets the wait count to -1 and ends the turn. Each later pass lowers the count by one,
// and the task runs again only when a pass brings it to 0. After four passes the count is -4 with
// one tick. INT32_MIN wraps to INT32_MAX in one pass. From 1, the first pass reaches 0 and runs
// the loop in that same pass, so three passes end at -3 with two ticks.
TEST_F(ControlFlow, AWaitOfMinusOneParksTheTaskUntilAnotherTaskEndsIt) {
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  s.Command(HALT);
  s.Label("PARK");
  s.Command(PARK_TICK);                    // 1
  s.Command(CMD_WAIT, Count(-1));          // 2
  s.Command(CMD_JUMP, Label("PARK"));      // 3
  s.Label("ENDER");
  s.Command(END_PARKED);                   // 4
  s.Command(HALT);                         // 5
  BindCommandHandler(PARK_TICK, &ParkTick);
  BindCommandHandler(END_PARKED, &EndParked);
  Start();
  s_parkRuns = 0;
  system->mEnableA = 0;
  NamedNode* node = CreateNamedNode(g_TaskTreeRoot, "parked", 5, 0);
  TaskContext* parked = CreateTaskContext(node);
  ASSERT_TRUE(SwitchTaskScript(parked, 0));
  // Command index 1 is PARK_TICK, the command after the PARK label.
  parked->mProgramCounter = 1;

  // The wait ends the turn and the count runs down through the 32-bit wrap:
  // the task stays parked, pass after pass.
  Run(4);
  EXPECT_EQ(1, s_parkRuns);
  EXPECT_EQ(-4, parked->mWaitFrames);
  EXPECT_EQ(3, parked->mProgramCounter);  // the jump back comes next
  parked->mWaitFrames = INT32_MIN;
  Run(1);
  EXPECT_EQ(INT32_MAX, parked->mWaitFrames);
  EXPECT_EQ(1, s_parkRuns);
  // Once the count does reach 0 the loop runs once and parks again.
  parked->mWaitFrames = 1;
  Run(3);
  EXPECT_EQ(2, s_parkRuns);
  EXPECT_EQ(-3, parked->mWaitFrames);

  // Another task ends it.
  NamedNode* enderNode = CreateNamedNode(g_TaskTreeRoot, "ender", 9, 0);
  TaskContext* ender = CreateTaskContext(enderNode);
  ASSERT_TRUE(SwitchTaskScript(ender, 0));
  // Index 4 is END_PARKED, which removes "parked". The HALT after it ends the run with no further
  // ticks and no reports.
  ender->mProgramCounter = 4;
  Run();
  EXPECT_TRUE(s_halted);
  EXPECT_EQ(nullptr, FindNodeByPath(g_TaskTreeRoot, "parked", FIND_LEAF));
  EXPECT_EQ(2, s_parkRuns);
  EXPECT_TRUE(GetErrorReportLog().empty());
  EXPECT_EQ(0, g_Ending.load());
}

// An IF record with no target arguments reports 900000 and opens no IF. The engine stops before
// HALT.
TEST_F(ControlFlow, MalformedControlRecordsAreRefused) {
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  s.Command(CMD_IF, {ExprArg(0, IntExpr(1))});  // no targets
  s.Command(HALT);
  Start();
  Run();
  EXPECT_FALSE(s_halted);
  EXPECT_EQ(900000u, LastCode());
  EXPECT_EQ(0, system->mIfDepth);
}

// The capacity counts the terminating byte, so "abc" needs 4. A shorter text keeps the buffer, and
// a longer one grows it. A null source writes "" into an existing buffer but leaves a null slot
// null. Every call here returns 0.
TEST(GrowableString, GrowsKeepsAndEmpties) {
  char* slot = nullptr;
  uint32_t capacity = 0;
  ASSERT_EQ(0, CopyToGrowableString(&slot, &capacity, "abc"));
  EXPECT_STREQ("abc", slot);
  EXPECT_EQ(4u, capacity);
  ASSERT_EQ(0, CopyToGrowableString(&slot, &capacity, "a"));
  EXPECT_STREQ("a", slot);
  EXPECT_EQ(4u, capacity);  // a shorter text reuses the buffer
  ASSERT_EQ(0, CopyToGrowableString(&slot, &capacity, "abcdefgh"));
  EXPECT_STREQ("abcdefgh", slot);
  ASSERT_EQ(0, CopyToGrowableString(&slot, &capacity, nullptr));
  EXPECT_STREQ("", slot);
  // The slot is released with std::free once the test is done with it.
  std::free(slot);
  char* none = nullptr;
  ASSERT_EQ(0, CopyToGrowableString(&none, &capacity, nullptr));
  EXPECT_EQ(nullptr, none);
}

}  // namespace
}  // namespace orv
