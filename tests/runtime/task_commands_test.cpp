// Commands 83 to 86 in games run through the task runner, and the task state
// text on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/assign_op.h"
#include "common/engine_state.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "platform/fs.h"
#include "runtime/command_table.h"
#include "runtime/compiled_data.h"
#include "runtime/control_flow.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/script.h"
#include "runtime/task.h"
#include "runtime/task_commands.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "support/test_support.h"

namespace orv {
namespace {

using fixture::ArgDesc;
using fixture::Expr;
using fixture::ExprArg;
using fixture::ScriptBuilder;
using fixture::TextExpr;

constexpr uint8_t PROBE = CMD_UNBOUND_102;
constexpr uint8_t HALT = CMD_UNBOUND_104;
constexpr uint16_t TEXT = 1000;
constexpr uint16_t NUMBER = 1001;

struct Seen {
  std::string name;
  int64_t intArg1 = 0;
  double realArg1 = 0;
  int64_t key = 0;
  uint8_t enableA = 0;
  int32_t pc = 0;
  int callDepth = 0;
  int loopDepth = 0;
  uint16_t script = 0;
};
std::vector<Seen> s_seen;
bool s_halted = false;

int32_t Probe() {
  const TaskContext* t = g_CurrentTask;
  s_seen.push_back({g_CurrentTaskNode->mName, t->mIntArgs[1], t->mRealArgs[1], g_CurrentTaskNode->mOrderKey,
                    t->mEnableA, g_CurrentCommand, t->mCallDepth, t->mLoopDepth, t->mScriptIndex});
  // A resumed copy parks here, so that it does not run on into commands
  // that would start it again.
  if (s_seen.back().name.rfind("copy", 0) == 0) {
    g_CurrentTask->mProgramCounter = g_CurrentCommand;
    return -1;
  }
  return 0;
}
int32_t Halt() {
  s_halted = true;
  g_CurrentTask->mProgramCounter = g_CurrentCommand;
  return -1;
}

// Opens the deepest stacks a state text holds after its checks: 63 if
// frames, 62 call and 62 loop frames, each with its own values.
int32_t Deepen() {
  TaskContext* t = g_CurrentTask;
  for (int d = 0; d < 63; ++d) {
    if (!EnsureIfFrame(t, d)) return -1;
    *t->mIfFrames[d] = {static_cast<uint8_t>(d % 7), 3 * d, 3 * d + 100};
  }
  for (int d = 0; d < 62; ++d) {
    if (!EnsureCallFrame(t, d) || !EnsureLoopFrame(t, d)) return -1;
    CallFrame* c = t->mCallFrames[d];
    c->mIfDepth = static_cast<uint8_t>(d);
    c->mLoopDepth = static_cast<uint8_t>(d / 2);
    c->mReturnCommand = d;
    c->mReturnScript = 0;
    *t->mLoopFrames[d] = {static_cast<uint8_t>(d), d, d + 50, 1000 * d, d - 1};
  }
  t->mIfDepth = 63;
  t->mCallDepth = 62;
  t->mLoopDepth = 62;
  t->mTextRecordA = 0xABCDEF;
  return 0;
}

using fixture::Num;
using fixture::Text;
ArgDesc Into(uint8_t id, char sigil, uint16_t var) { return ExprArg(id, Expr().Ref(sigil, var)); }

struct TaskCommands : ::testing::Test {
  fixture::GameBuilder game;
  test::TempDir dir;

  void SetUp() override {
    s_seen.clear();
    s_halted = false;
    game.Declare(fixture::StringDecl(TEXT, TextExpr("")));
    game.Declare(fixture::IntDecl(NUMBER, 0));
    game.ErrorTexts() = {{101293, "folder %s %s"}, {101400, "no task %s %s"}, {101420, "system %s"},
                         {108180, "label [%s]"}, {102130, "script %s %s"}, {900000, "bad"}};
  }
  void TearDown() override { PlatformSetGameFolder(""); }

  ScriptBuilder& Main() { return game.Script(0); }
  void Start() {
    game.WriteLoose(dir.Path());
    PlatformSetGameFolder(dir.Str());
    PlatformForgetFolderListings();
    CreateObjectTrees();
    InitExpressionEvaluator();
    BindControlFlowCommands();
    BindVariableCommands();
    BindTaskCommands();
    BindCommandHandler(PROBE, &Probe);
    BindCommandHandler(HALT, &Halt);
    ASSERT_EQ(0, StartScripts());
  }
  void Run(int passes = 50) {
    for (int i = 0; i < passes && g_Ending == 0; ++i) {
      ++g_TaskTick;
      RunTaskTree(g_TaskTreeRoot);
    }
  }
  std::vector<uint32_t> Codes() {
    std::vector<uint32_t> codes;
    for (const ErrorReportRecord& r : GetErrorReportLog()) codes.push_back(r.mCode);
    return codes;
  }
  NamedNode* Task(const char* name) { return FindNodeByPath(g_TaskTreeRoot, name, FIND_LEAF); }
};

TEST_F(TaskCommands, StartRestartAndEndTasks) {
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  // A new task at a label: key 1, its arguments, enable A's low byte.
  s.Command(CMD_TASK_START, {Text(0, "w"), Text(34, "work"), Num(4, 5), Num(14, 7), Num(1, 0x1FF)});
  // With a key; then -= below 1 floors at 1; then += with "run again" moves
  // it once.
  s.Command(CMD_TASK_START, {Text(0, "w2"), Text(34, "work"), Num(3, 4)});
  s.Command(CMD_TASK_START, {Text(0, "w2"), Num(3, 10, ASSIGN_SUB)});
  s.Command(CMD_TASK_START, {Text(0, "w2"), Num(3, 5, ASSIGN_ADD), Num(37, 1)});
  s.Command(HALT);
  s.Label("work");
  s.Command(PROBE);
  s.Command(CMD_TASK_END);  // a task ending itself ends its turn
  s.Command(PROBE);
  Start();
  Run(3);
  EXPECT_TRUE(GetErrorReportLog().empty());
  // Each started task ran once, up to its own end.
  ASSERT_EQ(s_seen.size(), 2u);
  const Seen& w = s_seen[0].name == "w" ? s_seen[0] : s_seen[1];
  const Seen& w2 = s_seen[0].name == "w" ? s_seen[1] : s_seen[0];
  EXPECT_EQ(w.name, "w");
  EXPECT_EQ(w.intArg1, 5);
  EXPECT_EQ(w.realArg1, 7.0);
  EXPECT_EQ(w.key, 1);
  EXPECT_EQ(w.enableA, 0xFF);
  EXPECT_EQ(w2.name, "w2");
  EXPECT_EQ(w2.key, 6);
  EXPECT_EQ(w2.intArg1, 0);
  EXPECT_EQ(Task("w"), nullptr);
  EXPECT_EQ(Task("w2"), nullptr);
  EXPECT_NE(Task("SYSTEM"), nullptr);
}

TEST_F(TaskCommands, RefusalsEndTheGameWithTheirCodes) {
  struct Case {
    const char* what;
    uint8_t command;
    std::vector<ArgDesc> args;
    uint32_t code;
  } cases[] = {
      {"a missing task without a label", CMD_TASK_START, {Text(0, "nobody")}, 101400},
      {"a folder name", CMD_TASK_START, {Text(0, "group/")}, 101293},
      {"a missing label", CMD_TASK_START, {Text(0, "x"), Text(34, "nowhere")}, 108180},
      {"ending SYSTEM by name", CMD_TASK_END, {Text(0, "SYSTEM")}, 101420},
      {"SYSTEM ending itself", CMD_TASK_END, {}, 101420},
      {"ending a missing task", CMD_TASK_END, {Text(0, "ghost")}, 101400},
      {"a state text that is no state", CMD_TASK_START, {Text(35, "garbage text")}, 900000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetEngineForTest();
    fixture::GameBuilder fresh;
    fresh.ErrorTexts() = game.ErrorTexts();
    game = fresh;
    Main().Label("SYSTEM_START");
    Main().Command(c.command, c.args);
    Main().Command(HALT);
    Start();
    Run(1);
    EXPECT_EQ(Codes(), std::vector<uint32_t>{c.code});
    EXPECT_NE(g_Ending.load(), 0);
    EXPECT_NE(Task("SYSTEM"), nullptr);
  }
}

TEST_F(TaskCommands, AStateTextResumesATaskWhereItWas) {
  // SYSTEM calls into script 1, opens a loop there and takes its own state;
  // back in script 0 it starts a new task from that text, which resumes
  // inside the loop, in the call.
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  s.Command(CMD_CALL, {Text(0, "sub")});  // 0
  s.Command(CMD_TASK_START, {Text(0, "copy"), Text(34, "idle"), ExprArg(35, Expr().TextVar(TEXT))});  // 1
  s.Command(HALT);  // 2
  s.Label("idle");
  s.Command(HALT);  // 3
  ScriptBuilder& sub = game.Script(1);
  game.SetScriptSourceName(1, "Dir\\Sub.txt");
  sub.Label("sub");
  sub.Command(CMD_LOOP, {Num(0, -1), fixture::TargetArg(1, 4)});                // 0
  sub.Command(CMD_TASK_INFO, {Into(1, fixture::SIGIL_STRING, TEXT), Num(19, 1)});  // 1
  sub.Command(PROBE);                                                           // 2
  sub.Command(CMD_RETURN);                                                      // 3
  sub.Command(CMD_LOOP_END);                                                    // 4
  Start();
  Run(2);
  EXPECT_TRUE(GetErrorReportLog().empty());
  const char* state = GetStringElement(TEXT, 0);
  ASSERT_NE(state, nullptr);
  // 38 + one call frame + one loop frame + the name.
  EXPECT_EQ(std::strlen(state), 38u + 20 + 34 + std::strlen("Dir\\Sub.txt"));
  ASSERT_GE(s_seen.size(), 2u);
  EXPECT_EQ(s_seen[0].name, "SYSTEM");
  const Seen& copy = s_seen[1];
  EXPECT_EQ(copy.name, "copy");
  EXPECT_EQ(copy.pc, 2);
  EXPECT_EQ(copy.script, 1);
  EXPECT_EQ(copy.callDepth, 1);
  EXPECT_EQ(copy.loopDepth, 1);
}

TEST_F(TaskCommands, TheLongestStateTextResumesATaskThroughAVariable) {
  // The deepest stacks make a state text longer than any text argument; it
  // comes back whole from a text variable or one element of a text array,
  // while a text computed from it is still cut like every other.
  constexpr uint8_t DEEPEN = CMD_UNBOUND_103;
  constexpr uint16_t STATES = 1002;
  game.Declare(fixture::StringDecl(STATES, TextExpr("")));
  game.Declare(fixture::VarDecl{1, 0, STATES, 3, {2}, 0, 0, TextExpr("")});
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  const auto element = fixture::ElementExpr(fixture::SIGIL_STRING, STATES, {1});
  // Each copy resumes after the command that took its text and parks at 3.
  s.Command(DEEPEN);
  s.Command(CMD_TASK_INFO, {ExprArg(1, element), Num(19, 1)});
  s.Command(CMD_TASK_INFO, {Into(1, fixture::SIGIL_STRING, TEXT), Num(19, 1)});
  s.Command(PROBE);
  s.Command(CMD_TASK_START, {Text(0, "copy"), Text(34, "idle"), ExprArg(35, Expr().TextVar(TEXT))});
  s.Command(CMD_TASK_START, {Text(0, "copy2"), Text(34, "idle"), ExprArg(35, element)});
  s.Command(CMD_TASK_START, {Text(0, "copy3"), Text(34, "idle"), ExprArg(35, Expr().TextVar(TEXT).Text("").Add())});
  s.Command(HALT);
  s.Label("idle");
  s.Command(HALT);
  BindCommandHandler(DEEPEN, &Deepen);
  Start();
  // One call and one loop frame short of the longest.
  const size_t longest = TASK_STATE_MAX_FIXED - 20 - 34 + std::strlen("script0.txt");
  Run(3);
  EXPECT_EQ(std::strlen(GetStringElement(TEXT, 0)), longest);
  // The computed text was cut and refused; the two before it resumed.
  EXPECT_EQ(Codes(), std::vector<uint32_t>{900000});
  // Every stack of each copy is the system task's (the program counters
  // differ: each copy has run on to where it parks).
  auto stacks = [](NamedNode* node) {
    TaskContext* t = static_cast<TaskContext*>(node->mPayload);
    const int32_t pc = t->mProgramCounter;
    t->mProgramCounter = 0;
    std::string state;
    BuildTaskState(state, t);
    t->mProgramCounter = pc;
    return state;
  };
  const std::string expected = stacks(Task("SYSTEM"));
  EXPECT_EQ(expected.size(), longest);
  for (const char* copy : {"copy", "copy2"}) {
    SCOPED_TRACE(copy);
    ASSERT_NE(Task(copy), nullptr);
    EXPECT_EQ(stacks(Task(copy)), expected);
  }
}

TEST_F(TaskCommands, InfoCommandsReportTheListAndTasks) {
  constexpr uint16_t OUT = 1002;
  game.Declare(fixture::IntDecl(OUT, 0));
  game.Declare(fixture::StringDecl(1003, TextExpr("")));
  game.Declare(fixture::StringDecl(1004, TextExpr("stale")));
  game.SetScriptValue(1, 44);
  ScriptBuilder& s = Main();
  s.Label("SYSTEM_START");
  s.Command(CMD_SCRIPT_LIST_INFO, {Num(1, 0), Into(5, fixture::SIGIL_INT, NUMBER)});
  s.Command(CMD_SCRIPT_LIST_INFO, {Num(0, 0), Num(4, 2), Into(5, fixture::SIGIL_STRING, TEXT)});
  s.Command(CMD_SCRIPT_LIST_INFO, {Num(0, 0), Num(4, 0), Into(5, fixture::SIGIL_STRING, 1004)});
  s.Command(CMD_SCRIPT_LIST_INFO, {Num(2, 0), Num(4, 2), Into(5, fixture::SIGIL_INT, OUT)});
  // A missing task reads as 0; the current one's script name and line.
  s.Command(CMD_TASK_INFO, {Text(0, "ghost"), Into(1, fixture::SIGIL_INT, 1005), Num(2, 0)});
  s.Command(CMD_TASK_INFO, {Into(1, fixture::SIGIL_STRING, 1003), Num(6, 0)}, 0, 40);
  s.Command(CMD_TASK_INFO, {Into(1, fixture::SIGIL_INT, 1006), Num(8, 0)}, 0, 41);
  s.Command(HALT);
  game.Declare(fixture::IntDecl(1005, 9));
  game.Declare(fixture::IntDecl(1006, 0));
  game.Script(1).Label("other");
  game.Script(1).Command(HALT);
  game.SetScriptSourceName(1, "two.txt");
  Start();
  Run(1);
  EXPECT_TRUE(GetErrorReportLog().empty());
  EXPECT_EQ(GetIntElement(NUMBER, 0), 2);
  EXPECT_STREQ(GetStringElement(TEXT, 0), "two.txt");
  EXPECT_STREQ(GetStringElement(1004, 0), "");  // position 0: the empty text
  EXPECT_EQ(GetIntElement(OUT, 0), 44);
  EXPECT_EQ(GetIntElement(1005, 0), 0);
  EXPECT_STREQ(GetStringElement(1003, 0), "script0.txt");
  EXPECT_EQ(GetIntElement(1006, 0), 41);
}

// ---- the state text alone ----

// A task context that frees its frames with it.
using OwnedTask = std::unique_ptr<TaskContext, void (*)(TaskContext*)>;
OwnedTask NewTask() { return OwnedTask(new TaskContext(), &FreeTaskContext); }

struct TaskState : ::testing::Test {
  std::vector<ScriptRecord> records = std::vector<ScriptRecord>(3);
  void SetUp() override {
    g_ScriptFileNames = {"a.txt", "Sub\\B.txt", "c.txt"};
    g_ScriptValues = {0, 0, 0};
    g_ScriptCount = 3;
    g_Scripts.clear();
    for (ScriptRecord& r : records) {
      r.mCommandCount = 40;
      g_Scripts.push_back(&r);
    }
  }
  void TearDown() override {
    g_Scripts.clear();
    g_ScriptFileNames.clear();
    g_ScriptCount = 0;
  }
  // A task with two if frames, one call frame and a loop whose limit is -1.
  static void Fill(TaskContext& t) {
    for (int d = 0; d < 2; ++d) ASSERT_TRUE(EnsureIfFrame(&t, d));
    ASSERT_TRUE(EnsureCallFrame(&t, 0));
    ASSERT_TRUE(EnsureLoopFrame(&t, 0));
    t.mIfDepth = 2;
    *t.mIfFrames[0] = {1, 3, 9};
    *t.mIfFrames[1] = {0, 0x7FFFFFF0, 0x12345678};
    t.mCallDepth = 1;
    t.mCallFrames[0]->mIfDepth = 1;
    t.mCallFrames[0]->mLoopDepth = 0;
    t.mCallFrames[0]->mReturnCommand = 17;
    t.mCallFrames[0]->mReturnScript = 2;
    t.mLoopDepth = 1;
    t.mLoopFrames[0]->mIfDepth = 2;
    t.mLoopFrames[0]->mStart = 4;
    t.mLoopFrames[0]->mEnd = 30;
    t.mLoopFrames[0]->mCounter = 0x100000005LL;  // the high half is not kept
    t.mLoopFrames[0]->mLimit = -1;
    t.mTextRecordA = 0xDEADBEEF;
    t.mProgramCounter = 21;
    t.mScriptIndex = 1;
  }
};

TEST_F(TaskState, RoundTripsEveryStackExactly) {
  OwnedTask owned = NewTask();
  TaskContext& source = *owned;
  Fill(source);
  std::string text;
  const int32_t length = BuildTaskState(text, &source);
  ASSERT_EQ(length, static_cast<int32_t>(text.size()));
  EXPECT_EQ(text.size(), 38u + 2 * 18 + 20 + 34 + 9);
  EXPECT_EQ(text.substr(0, 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  EXPECT_EQ(text.substr(8, 2), "ac");  // if depth 2
  // The script name is matched without regard to case.
  text.replace(text.size() - 9, 9, "sub\\b.TXT");
  OwnedTask ownedTarget = NewTask();
  TaskContext& target = *ownedTarget;
  ASSERT_EQ(ParseTaskState(text.data(), text.size(), &target), static_cast<int32_t>(text.size()));
  EXPECT_EQ(target.mIfDepth, 2);
  EXPECT_EQ(target.mIfFrames[1]->mStart, 0x7FFFFFF0);
  EXPECT_EQ(target.mIfFrames[1]->mEnd, 0x12345678);
  EXPECT_EQ(target.mIfFrames[0]->mLoopDepth, 1);
  EXPECT_EQ(target.mCallDepth, 1);
  EXPECT_EQ(target.mCallFrames[0]->mReturnCommand, 17);
  EXPECT_EQ(target.mCallFrames[0]->mReturnScript, 2);
  EXPECT_EQ(target.mCallFrames[0]->mIfDepth, 1);
  EXPECT_EQ(target.mLoopDepth, 1);
  EXPECT_EQ(target.mLoopFrames[0]->mCounter, 5);
  EXPECT_EQ(target.mLoopFrames[0]->mLimit, -1);
  EXPECT_EQ(target.mLoopFrames[0]->mEnd, 30);
  EXPECT_EQ(target.mTextRecordA, 0xDEADBEEFu);
  EXPECT_EQ(target.mProgramCounter, 21);
  EXPECT_EQ(target.mScriptIndex, 1);
  EXPECT_EQ(ParseTaskState(nullptr, 0, &target), -1);
}

TEST_F(TaskState, ARefusedTextLeavesTheTaskUnchanged) {
  OwnedTask owned = NewTask();
  TaskContext& source = *owned;
  Fill(source);
  std::string good;
  BuildTaskState(good, &source);
  auto with = [&](size_t at, const std::string& letters) {
    std::string t = good;
    t.replace(at, letters.size(), letters);
    return t;
  };
  struct Case {
    std::string what;
    std::string text;
    uint32_t code;
  };
  std::vector<Case> cases = {
      {"a wrong header", with(0, "X"), 900000},
      {"if depth 64", with(8, "ea"), 900000},
      {"call depth 64", with(10 + 36, "ea"), 900000},
      {"a return script past the list", with(10 + 36 + 2 + 12, "aaaaaaad"), 900000},
      {"a program counter past the script", with(good.size() - 9 - 16, "aaaaaacj"), 900000},
      {"an unknown script name", with(good.size() - 9, "zzz"), 102130},
  };
  for (size_t n = 0; n < good.size(); n += 7) cases.push_back({"cut at " + std::to_string(n), good.substr(0, n), 900000});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearErrorReportLog();
    OwnedTask ownedTarget = NewTask();
    TaskContext& target = *ownedTarget;
    target.mProgramCounter = 3;
    target.mIfDepth = 0;
    EXPECT_EQ(ParseTaskState(c.text.data(), c.text.size(), &target), 0);
    ASSERT_EQ(GetErrorReportLog().size(), 1u);
    EXPECT_EQ(GetErrorReportLog()[0].mCode, c.code);
    EXPECT_EQ(target.mProgramCounter, 3);
    EXPECT_EQ(target.mIfDepth, 0);
    EXPECT_EQ(target.mCallDepth, 0);
    EXPECT_EQ(target.mScriptIndex, 0);
  }
}

}  // namespace
}  // namespace orv
